// The tree of one open .ntx file over raw key bytes: seeks (first entry not below a key),
// steps both ways, insertion with splits around the middle entry, deletion through the
// predecessor with borrowing and merging, and verification. The caller holds the index lock
// (NtxIndexLock) around every call; each call re-reads the header first, so changes other
// processes made under that lock are seen. Pages are decoded and checked as they are read
// (1260); every walk is bounded by NTX_MAX_DEPTH.
//
// Order: keys compare byte-wise (reversed when the header says descending); entries with equal
// keys are inserted in ascending record order, in both directions. Entries with equal keys
// that another program stored in another order are still found by deletion, which scans
// across them. New pages come from the free list or the end of the file: the root page never
// moves while a key is inserted, and a root emptied by a merge takes its child's content in
// place.
#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/formats/ntx_format.h"
#include "util/file.h"
#include "util/status.h"

// A position in the tree: the pages from the root down to the page holding the current entry.
// In every page but the last, Pos is the child that the path went down; in the last, the entry.
class NtxCursor {
 public:
  bool atEnd() const { return Path.empty(); }
  const NtxEntry& current() const { return Path.back().Node.Entries[Path.back().Pos]; }
  void reset() { Path.clear(); }

 private:
  friend class NtxTree;
  struct Step {
    U32 Page = 0;
    U32 Pos = 0;
    NtxNode Node;
    bool Dirty = false;
  };
  std::vector<Step> Path;
};

class NtxTree {
 public:
  // Opens the tree over `handle` (not owned, open for as long as the tree is used): reads and
  // checks the header (1260).
  UtStatus open(BosFile* handle);
  const NtxFileHeader& header() const { return Header; }
  const std::string& fileName() const { return FileName; }

  // Byte-wise comparison over the key length, reversed in a descending index.
  int compareKeys(std::string_view a, std::string_view b) const;

  // Positions `cursor` on the first entry whose key is not below `key` (and, with `recno` not
  // 0, whose record number is not below `recno` among equal keys); at the end when none is.
  UtStatus seek(NtxCursor* cursor, std::string_view key, U32 recno = 0);
  UtStatus first(NtxCursor* cursor);
  UtStatus last(NtxCursor* cursor);
  // Steps to the next or previous entry; past the last or first the cursor is at its end.
  UtStatus next(NtxCursor* cursor);
  UtStatus prev(NtxCursor* cursor);

  // Adds the entry (key, recno). In a unique index a key already present adds nothing. The same
  // key and record number already present is 1260.
  UtStatus insert(std::string_view key, U32 recno);
  // Removes the entry (key, recno). A missing entry is 1225, or nothing in a unique index.
  UtStatus remove(std::string_view key, U32 recno);

  // Checks the whole tree: entry counts (MinKeys outside the root), every leaf at one depth,
  // keys in order, no page reached twice. A fault is 1238; `keyCount` receives the entries.
  UtStatus verify(U64* keyCount);

 private:
  UtStatus refreshHeader();
  UtStatus writeHeader();
  UtStatus readNode(U32 offset, NtxNode* node);
  UtStatus writeNode(U32 offset, const NtxNode& node);
  UtStatus allocPage(U32* offset);
  UtStatus freePage(U32 offset);
  // Walks from the root to a leaf, each page positioned on the lower bound of (key, recno).
  UtStatus descend(NtxCursor* cursor, std::string_view key, U32 recno);
  UtStatus pushPage(NtxCursor* cursor, U32 offset, bool rightmost);
  UtStatus descendEdge(NtxCursor* cursor, U32 offset, bool rightmost);
  void settleForward(NtxCursor* cursor) const;
  U32 lowerBound(const NtxNode& node, std::string_view key, U32 recno) const;
  UtStatus findExact(NtxCursor* cursor, std::string_view key, U32 recno, bool* found);
  UtStatus rebalance(NtxCursor* cursor, size_t level);
  UtStatus verifyPage(U32 offset, U32 level, U32* leafLevel, std::string* previous, bool* havePrevious,
                      std::set<U32>* seen, U64* keyCount);

  BosFile* Handle = nullptr;
  std::string FileName;
  NtxFileHeader Header;
  U64 FileSize = 0;
};
