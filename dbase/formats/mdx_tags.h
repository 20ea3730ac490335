// The tag directory of an open .mdx file: the file header and every directory entry read and
// checked at once (1222 short, 1238 damaged), the name-tree search (dbfFindTag) bounded to 48
// steps with every slot within NumTags, and the tag names in slot order (mdxGetTagNames).
#pragma once
#include <string>
#include <vector>

#include "dbase/formats/mdx_format.h"
#include "util/file.h"
#include "util/status.h"

struct MdxDirectory {
  MdxFileHeader Header;
  MdxTagDirEntry Head;               // slot 0: NextTag names the root of the name tree
  std::vector<MdxTagDirEntry> Tags;  // tag t is slot t + 1
  U64 FileSize = 0;

  // Reads the header and the NumTags entries of `handle`; each entry's tag-header block must
  // lie past the directory and inside the file, and its tree links within NumTags.
  UtStatus read(BosFile* handle);
  // Writes NumTags (byte 28) and the directory (bytes 512 to 2047, zero past the last slot).
  UtStatus write(BosFile* handle) const;
};

// The result of a name-tree search: the last slot visited and the sign of the last comparison
// (0: found; the wanted name is lower (-1) or higher (1) than that slot's name).
struct MdxTagSearch {
  U32 Slot = 0;
  int Result = 1;
};

// Searches the name tree for `tagName` (byte-wise, as stored). A walk longer than 48 steps is a
// loop in the tree: 1238.
UtStatus dbfFindTag(const MdxDirectory& directory, const std::string& tagName, const std::string& fileName,
                    MdxTagSearch* search);

// The tag names of the file `indexName` in slot order; a file whose extension is not MDX (any
// case) has none.
UtStatus mdxGetTagNames(const std::string& indexName, std::vector<std::string>* names);

// Removes the tag's directory entry (DROP INDEX): a missing name is 4404. The entry leaves the
// name tree (its right child, else its left child, takes its place; with both, the left subtree
// hangs under the left-most entry of the right one); the last slot's entry moves into the freed
// slot (that tag's number changes); NumTags - 1 is written. Tag header blocks are not reclaimed.
UtStatus dbfRemoveTagFromMdx(BosFile* handle, const std::string& tagName, U32* tagsRemaining);
// Success when `mdxFile` does not exist or has no tag `tagName`; a tag of that name is 3838.
UtStatus dbfVerifyMdxTagDoesNotExist(const std::string& mdxFile, const std::string& tagName);
// Zeros over the three directory blocks (512 to 2047).
UtStatus mdxZeroTagDir(BosFile* handle);
// `blockCount` zero blocks of 512 bytes from byte `tagHeadOffset`.
UtStatus mdxZeroTagHeaderBlocks(U32 blockCount, BosFile* handle, U64 tagHeadOffset);
