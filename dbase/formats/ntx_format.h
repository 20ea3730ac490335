// The Clipper index file (.ntx): one index of one table as a B-tree of 1024-byte pages whose
// interior pages hold real entries. Page pointers are byte offsets (0: none); all integers are
// little-endian.
//
// Header (NtxFileHeader), the first 540 bytes of page 0; the rest of the page is zero here:
//   offset size field        meaning
//   0      1    Flags        6 in files written here; 0x01 Descending and ForExpr are valid;
//                            0x10 the alternative lock byte (0x7FFFFFFF) is used
//   1      1    Reserved     0
//   2      2    Version      change counter, +1 on every header update
//   4      4    RootNode     offset of the root page
//   8      4    NextNode     offset of the first free page, 0 when none
//   12     2    EntryLength  KeyLength + 8
//   14     2    KeyLength    key length, 1 to 250
//   16     2    KeyDec       decimals of a numeric key
//   18     2    MaxKeys      entries per page
//   20     2    MinKeys      fewest entries of a page other than the root (MaxKeys / 2 here)
//   22     256  KeyExpr      key expression, NUL-terminated
//   278    2    Unique       non-zero: only the first record of each key is indexed
//   280    2    Descending   non-zero: keys compare in reverse (only with flag 0x01)
//   282    256  ForExpr      FOR expression, NUL-terminated (only with flag 0x01)
//
// Page: a 2-byte entry count n at 0, then an offset table of MaxKeys + 1 slots (2 bytes each)
// at 2: slot i holds the page offset of the i-th entry in key order. Entry storage starts at
// 2 x (MaxKeys + 2). Entry: NextBlock (4, the page of the keys below this key, 0 in a leaf),
// Recno (4), Key (KeyLength). Slot n holds one more entry of which only NextBlock counts: the
// page of the keys above all n. A free page's first 4 bytes link the previous free page.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "util/status.h"
#include "util/types.h"

constexpr U32 NTX_PAGE_SIZE = 1024;          // CLIP_BLK_SIZE
constexpr U32 NTX_HEADER_LENGTH = 540;
constexpr U32 NTX_MAX_KEY = 250;             // CLIP_MAX_KEY
constexpr U32 NTX_EXPR_LENGTH = 256;
constexpr U32 NTX_KEY_EXPR_OFFSET = 22;
constexpr U32 NTX_UNIQUE_OFFSET = 278;
constexpr U32 NTX_DESCENDING_OFFSET = 280;
constexpr U32 NTX_FOR_EXPR_OFFSET = 282;
constexpr U32 NTX_ENTRY_OVERHEAD = 8;        // NextBlock and Recno before the key
constexpr U8 NTX_IS_A_NTX = 6;
constexpr U8 NTX_FOR_OR_DESCEND = 0x01;
constexpr U8 NTX_ALT_LOCK = 0x10;
constexpr U32 NTX_LOCK_OFFSET = 1000000000;  // CLIPPER_LOCK_OFFSET: the index's read/write byte
constexpr U32 NTX_ALT_LOCK_OFFSET = 0x7FFFFFFF;
// Deepest tree walked: a tree of 2^32 records with the fewest entries per page (1) is 32 deep.
constexpr U32 NTX_MAX_DEPTH = 40;

constexpr U32 ERR_NTX_CORRUPT = 1260;        // the Clipper index is damaged
constexpr U32 ERR_NTX_VERIFY = 1238;         // a structural fault found by verification
constexpr U32 ERR_NTX_KEY_NOT_FOUND = 1225;  // the entry to delete is not in the index

struct NtxFileHeader {
  U8 Flags = NTX_IS_A_NTX;
  U16 Version = 0;
  U32 RootNode = 0;
  U32 NextNode = 0;
  U16 EntryLength = 0;
  U16 KeyLength = 0;
  U16 KeyDec = 0;
  U16 MaxKeys = 0;
  U16 MinKeys = 0;
  std::string KeyExpr;  // without the NUL, at most 255 bytes
  U16 Unique = 0;
  U16 Descending = 0;
  std::string ForExpr;

  bool isDescending() const { return (Flags & NTX_FOR_OR_DESCEND) != 0 && Descending != 0; }
  U32 lockOffset() const { return (Flags & NTX_ALT_LOCK) != 0 ? NTX_ALT_LOCK_OFFSET : NTX_LOCK_OFFSET; }

  // Reads the fields from `bytes` (at least NTX_HEADER_LENGTH, else 1260 with `fileName`).
  UtStatus decode(std::span<const U8> bytes, const std::string& fileName);
  // Writes the fields into the first NTX_HEADER_LENGTH bytes of `bytes`.
  void encode(std::span<U8> bytes) const;
};

// A header for a new index of `keyLength`-byte keys with the capacity the Clipper creator
// gives: c = keyLength + 10, MinKeys = ((1022 - c) / c) / 2, MaxKeys = 2 x MinKeys. The root is
// at 1024 (an empty leaf). A FOR text or `descending` sets flag 0x01.
NtxFileHeader ntxNewHeader(U16 keyLength, U16 keyDec, const std::string& keyExpr, bool unique,
                           bool descending, const std::string& forExpr);

// Checks the header's values before any is used, against the file's length: EntryLength =
// KeyLength + 8, 1 <= KeyLength <= 250, 1 <= MinKeys <= MaxKeys / 2, the offset table and
// MaxKeys + 1 entries inside a page, the root and the free-list head page offsets inside the
// file. A fault is 1260 with `fileName` and what is wrong.
UtStatus ntxCheckHeader(const NtxFileHeader& header, U64 fileSize, const std::string& fileName);

// Records 1260 (the Clipper index is damaged) with the file name and what was found.
UtStatus ntxCorrupt(const std::string& fileName, const std::string& what);

// One entry of a page: the child left of the key, the record number and the key bytes.
struct NtxEntry {
  U32 Child = 0;
  U32 Recno = 0;
  std::string Key;  // KeyLength bytes
};

// One page decoded: Entries in key order and Tail, the child right of the last key.
struct NtxNode {
  std::vector<NtxEntry> Entries;
  U32 Tail = 0;
  bool isLeaf() const { return Entries.empty() ? Tail == 0 : Entries[0].Child == 0; }
  U32 child(size_t i) const { return i < Entries.size() ? Entries[i].Child : Tail; }
  void setChild(size_t i, U32 offset) {
    if (i < Entries.size()) Entries[i].Child = offset;
    else Tail = offset;
  }
};

// Decodes and checks one page: n <= MaxKeys; every used slot's offset (slots 0 to n) at or
// after the table (2 x (MaxKeys + 2)) with its entry inside the page; every child either 0 in
// all slots (a leaf) or a page offset inside the file (`fileSize`), never the header page.
// A fault is 1260 with `fileName`, the page offset and what is wrong.
UtStatus ntxDecodePage(std::span<const U8> page, const NtxFileHeader& header, U64 fileSize, U32 pageOffset,
                       const std::string& fileName, NtxNode* node);
// Encodes `node` (at most MaxKeys entries) into a whole page with a fresh offset table: slot i
// names storage 2 x (MaxKeys + 2) + i x EntryLength.
void ntxEncodePage(const NtxNode& node, const NtxFileHeader& header, std::span<U8> page);
