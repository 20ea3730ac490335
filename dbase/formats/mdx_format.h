// The dBASE IV multiple-index file (.mdx): up to 47 tags of one table, each a dBASE B-tree.
// Block numbers count 512-byte units (block n at byte n x 512) whatever the node size. All
// integers are little-endian.
//
// File header (MdxFileHeader), the first 48 bytes of block 0:
//   0 Type (2) | 1 Year-1900, Month, Day | 4 Name[16] table base name | 20 BlockSize (node size
//   in 512-byte units) | 22 BlockBytes (node size in bytes) | 24 ProductionMdx | 25 MaxTags (48)
//   | 26 TagSlotSize (32) | 28 NumTags | 29 Damaged, 30 UpdateComplete, 31 reserved |
//   32 NextNode (next free block) | 36 FirstRecycle, 40 NumRecycled (unused) | 44 creation date
// Tag directory: bytes 512 to 2047, 32-byte slots. Slot 0 is the head: its NextTag is the slot
// of the name tree's root. Tag t (from 0) is slot t + 1, at 544 + 32 x t (MdxTagDirEntry):
//   0 NdxNode (block of the tag header) | 4 TagName[11] NUL-terminated | 15 SqlDbase (0x10
//   simple key) | 16 PrevTag (left child slot) | 17 NextTag (right child) | 18 ParentTag |
//   19 Flag (2) | 20 DataType | 21-31 not read
// Tag header (MdxTagHeader), 256 bytes at NdxNode x 512 (the FOR text at +762, 262 bytes):
//   0 RootNode (block) | 4 NumBlocks | 8 Flags (0x08 descending, 0x10 simple, 0x40 unique) |
//   9 KeyType (C, N, D) | 12 KeyLength | 14 MaxKeys | 16 NumericKey (1 for a date key) |
//   18 EntryLength (4 + KeyLength rounded up to 4) | 20 ModificationCount | 24 KeyExpr[221] |
//   245 ForExpr (non-zero: a FOR condition)
// Node (BlockBytes bytes): 0 NumKeys n | 4 PrevBlock | entry i at 8 + i x EntryLength: 4-byte
// number (record number in a leaf, child block in an inner node), then the key. The number of
// entry n is the tail child of an inner node and 0 in a leaf: that is what marks a leaf. The
// key of an inner entry is the greatest key of its child's subtree.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "util/status.h"
#include "util/types.h"

constexpr U32 MDX_UNIT = 512;
constexpr U32 MDX_FILE_HEADER_LENGTH = 48;
constexpr U32 MDX_TAG_DIR_START = 512;
constexpr U32 MDX_TAG_DIR_END = 2048;    // directory blocks 1 to 3
constexpr U32 MDX_TAG_DIR_OFFSET = 544;  // tag 0's slot
constexpr U32 MDX_TAG_SLOT_SIZE = 32;
constexpr U32 MDX_MAX_TAGS = 47;
constexpr U32 MDX_TAG_NAME_LENGTH = 11;  // at most 10 characters and the NUL
constexpr U32 MDX_TAG_HEADER_LENGTH = 256;
constexpr U32 MDX_KEY_EXPR_OFFSET = 24;
constexpr U32 MDX_KEY_EXPR_LENGTH = 221;
constexpr U32 MDX_FOR_EXPR_OFFSET = 762;
constexpr U32 MDX_FOR_EXPR_LENGTH = 262;
constexpr U32 MDX_NODE_LEADER = 8;       // NumKeys and PrevBlock
// Node sizes accepted: whole 512-byte units up to 4096 bytes, the largest that dBASE offers and
// the largest that verification accepts; files written here use 1024.
constexpr U32 MDX_MAX_BLOCK_BYTES = 4096;
constexpr U32 MDX_MAX_KEY = 100;
constexpr U8 MDX_DESC = 0x08;
constexpr U8 MDX_SIMPLE = 0x10;
constexpr U8 MDX_UNIQUE = 0x40;
constexpr U32 MDX_MAX_DEPTH = 32;

constexpr U32 ERR_MDX_SHORT = 1222;    // a short file header, directory entry or tag header
constexpr U32 ERR_MDX_CORRUPT = 1238;  // the index file is damaged

struct MdxFileHeader {
  U8 Type = 2;
  U8 Year = 0, Month = 1, Day = 1;
  std::string Name;  // at most 16 bytes
  U16 BlockSize = 2;
  U16 BlockBytes = 1024;
  U8 ProductionMdx = 0;
  U8 MaxTags = 48;
  U16 TagSlotSize = MDX_TAG_SLOT_SIZE;
  U8 NumTags = 0;
  U32 NextNode = 0;

  UtStatus decode(std::span<const U8> bytes, const std::string& fileName);  // 1222 when short
  void encode(std::span<U8> bytes) const;                                   // 48 bytes
};

// NumTags <= 47, TagSlotSize 32, BlockBytes = BlockSize x 512 within 512 to 4096; 1238 otherwise.
UtStatus mdxCheckFileHeader(const MdxFileHeader& header, const std::string& fileName);

struct MdxTagDirEntry {
  U32 NdxNode = 0;
  std::string TagName;
  U8 SqlDbase = 0;
  U8 PrevTag = 0, NextTag = 0, ParentTag = 0;
  U8 Flag = 2;
  U8 DataType = 'C';

  // Decodes one 32-byte slot; a tag name without its NUL in 11 bytes is 1238.
  UtStatus decode(std::span<const U8> slot, const std::string& fileName);
  void encode(std::span<U8> slot) const;
};

struct MdxTagHeader {
  U32 RootNode = 0;
  U32 NumBlocks = 0;
  U8 Flags = 0;
  U8 KeyType = 'C';
  U16 KeyLength = 0;
  U16 MaxKeys = 0;
  U16 NumericKey = 0;
  U16 EntryLength = 0;
  U8 ModificationCount = 0;
  std::string KeyExpr;
  U8 ForExpr = 0;

  bool isDescending() const { return (Flags & MDX_DESC) != 0; }
  bool isUnique() const { return (Flags & MDX_UNIQUE) != 0; }
  UtStatus decode(std::span<const U8> bytes, const std::string& fileName);  // 1222 when short
  void encode(std::span<U8> bytes) const;                                   // 256 bytes
};

// Checks a tag header against the file: 1 <= KeyLength <= 100 (12 for N, 8 for D), entry
// length >= key length + 4, 1 <= MaxKeys and 12 + MaxKeys x EntryLength within a node, the
// root block inside the file past the directory; 1238 naming `tagName` otherwise.
UtStatus mdxCheckTagHeader(const MdxTagHeader& tag, const MdxFileHeader& file, U64 fileSize,
                           const std::string& tagName, const std::string& fileName);

// Records 1238 with the file name and what was found.
UtStatus mdxCorrupt(const std::string& fileName, const std::string& what);

struct MdxEntry {
  U32 Number = 0;  // record number (leaf) or child block (inner)
  std::string Key;
};

struct MdxNode {
  std::vector<MdxEntry> Entries;
  U32 Tail = 0;  // entry n's number: the tail child, 0 in a leaf
  U32 PrevBlock = 0;
  bool isLeaf() const { return Tail == 0; }
  U32 child(size_t i) const { return i < Entries.size() ? Entries[i].Number : Tail; }
};

// Decodes and checks one node: n <= MaxKeys; in an inner node every child a block past the
// directory whose node lies inside the file and not this node. 1238 otherwise.
UtStatus mdxDecodeNode(std::span<const U8> node, const MdxTagHeader& tag, U32 blockBytes, U64 fileSize, U32 block,
                       const std::string& fileName, MdxNode* out);
void mdxEncodeNode(const MdxNode& node, const MdxTagHeader& tag, std::span<U8> bytes);

// Key comparison in key order (not index order): C byte-wise, D as doubles, N as dBASE IV
// packed decimals, where a zero compares equal to zero whatever its position byte.
int mdxCompareKeys(U8 keyType, std::string_view a, std::string_view b);
// The 12-byte packed decimal of `value` (15 significant digits).
std::string mdxNumericKey(F64 value);
