// One tag of an open .mdx file, read: its directory entry and header checked (1238), the tree
// walked from the root with every node checked and the depth bounded. A seek finds the first
// entry not before a key in index order (greatest first in a descending tag, whose equal keys
// run by descending record number); next steps on in that order.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "dbase/formats/mdx_tags.h"

class MdxTagCursor {
 public:
  bool atEnd() const { return Path.empty(); }
  std::string_view key() const { return Path.back().Node.Entries[Path.back().Pos].Key; }
  U32 recno() const { return Path.back().Node.Entries[Path.back().Pos].Number; }

 private:
  friend class MdxTag;
  struct Step {
    U32 Block = 0;
    U32 Pos = 0;
    MdxNode Node;
  };
  std::vector<Step> Path;
};

class MdxTag {
 public:
  // Opens tag `tagNumber` (0 to NumTags - 1) of `directory`, read from `handle` (not owned).
  UtStatus open(BosFile* handle, const MdxDirectory& directory, U32 tagNumber);
  const MdxTagHeader& header() const { return Header; }
  const std::string& name() const { return Name; }
  // Comparison in index order: key order, reversed in a descending tag.
  int compare(std::string_view a, std::string_view b) const;

  UtStatus first(MdxTagCursor* cursor);
  UtStatus seek(MdxTagCursor* cursor, std::string_view key);
  UtStatus next(MdxTagCursor* cursor);

 private:
  UtStatus push(MdxTagCursor* cursor, U32 block);
  UtStatus leftmost(MdxTagCursor* cursor, U32 block);
  UtStatus settle(MdxTagCursor* cursor);

  BosFile* Handle = nullptr;
  std::string FileName;
  std::string Name;
  MdxFileHeader File;
  MdxTagHeader Header;
  U64 FileSize = 0;
};
