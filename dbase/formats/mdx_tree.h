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

  // Changes (the caller holds the file's write lock; the handle is open for writing). Each
  // re-reads the file and tag headers first and writes them afterwards: the tag header's
  // RootNode, NumBlocks and ModificationCount (+1) every time, the file header's NextNode when
  // blocks were added. New nodes come from NextNode; emptied nodes are not reused.
  // Adds (key, recno) after the entries of equal keys that come before it in index order; in a
  // unique tag a key already present adds nothing; the same key and record is 1238.
  UtStatus insert(std::string_view key, U32 recno);
  // Removes (key, recno); a missing entry is 1225 (nothing in a unique tag). A leaf emptied is
  // taken out of its parent; an inner node left with one child borrows one from a neighbour or
  // merges into it; a root left with one child gives way to it.
  UtStatus remove(std::string_view key, U32 recno);
  // Checks the whole tag: every leaf at one depth, keys in index order (equal keys by record
  // number, descending in a descending tag), each inner key the greatest key of its child, no
  // inner node without a key, no node reached twice. A fault is 1238; `keyCount` gets the keys.
  UtStatus verify(U64* keyCount);

 // Re-reads the file and tag headers (another process may have changed the tag).
  UtStatus refresh();

 private:
  UtStatus readNode(U32 block, MdxNode* node);
  UtStatus writeNode(U32 block, const MdxNode& node);
  UtStatus allocBlock(U32* block);
  UtStatus greatestKey(U32 block, std::string* key);
  UtStatus refreshKeys(MdxNode* node);
  UtStatus refreshKeyAt(MdxTagCursor::Step* step);
  UtStatus writeHeaders();
  int compareEntry(const MdxEntry& e, std::string_view key, U32 recno) const;
  UtStatus fixUpper(MdxTagCursor* cursor, size_t level);
  struct VerifyState;
  UtStatus verifyNode(U32 block, U32 level, VerifyState* state, std::string* greatest);

  UtStatus push(MdxTagCursor* cursor, U32 block);
  UtStatus leftmost(MdxTagCursor* cursor, U32 block);
  UtStatus settle(MdxTagCursor* cursor);

  BosFile* Handle = nullptr;
  std::string FileName;
  std::string Name;
  MdxFileHeader File;
  MdxTagHeader Header;
  U64 FileSize = 0;
  U32 HeaderBlock = 0;     // the tag header's block
  U32 AddedBlocks = 0;     // during a change: blocks taken from NextNode
};
