// The dBASE III index file (.ndx): one index of one table as a B-tree of 512-byte blocks.
// Block n starts at byte n x 512; block 0 is the header. All integers are little-endian.
//
// Header (NdxFileHeader), the first 248 bytes of block 0 (the rest is zero in files made here):
//   offset width field        meaning
//   0      4     RootNode     block number of the root node
//   4      4     NextNode     next free block number (the number of blocks in the file)
//   8      1     Flags4       descriptor flags (0x40 unique, 0x80 read only) when Version is 2
//   9      1     DataType     not read
//   10     2     Unused1      not read
//   12     2     KeyLength    key length in bytes
//   14     2     MaxKeys      most keys in one node
//   16     2     KeyType      0 character key; non-zero numeric or date key (an 8-byte double)
//   18     2     EntryLength  bytes per entry: 8 + key length rounded up to a multiple of 4
//   20     2     Version      2: Flags4 holds the flags
//   22     1     Unused2      not read
//   23     1     Flags        non-zero: unique (only the first record of each key is indexed)
//   24     221   KeyExpr      key expression text, NUL-terminated
//
// Node block: a 4-byte key count n at offset 0, then entries of EntryLength bytes from offset 4:
//   4 + i x EntryLength    4          NextBlock  child block of entry i; 0 in every leaf entry
//   8 + i x EntryLength    4          Recno      record number of entry i in a leaf
//   12 + i x EntryLength   KeyLength  Key        the key; the rest of the entry is padding
// An inner node with n keys has n + 1 entries: entry n holds only NextBlock (the tail child, for
// keys greater than key n - 1). A node is a leaf when entry 0's NextBlock is 0. The key of an
// inner entry is the greatest key in its child's subtree.
#pragma once
#include <span>
#include <string>

#include "util/status.h"
#include "util/types.h"

constexpr U32 NDX_BLOCK_SIZE = 512;
constexpr U32 NDX_HEADER_LENGTH = 248;
constexpr U32 NDX_LEADER_LENGTH = 8;  // the key count plus the tail child of a full inner node
constexpr U32 NDX_KEY_EXPR_OFFSET = 24;
constexpr U32 NDX_KEY_EXPR_LENGTH = 221;
constexpr U32 NDX_ENTRY_CHILD_OFFSET = 4;   // within a node: entry i's fields at these + i x EntryLength
constexpr U32 NDX_ENTRY_RECNO_OFFSET = 8;
constexpr U32 NDX_ENTRY_KEY_OFFSET = 12;
constexpr U32 NDX_NUMERIC_KEY_LENGTH = 8;   // numeric and date keys: a little-endian double
constexpr U8 NDX_FLAG_UNIQUE = 0x40;
constexpr U8 NDX_READONLY = 0x80;
constexpr U16 NDX_VERSION_WITH_FLAGS = 2;

// The stored key types the header distinguishes.
enum class NdxKeyKind : U8 { Character = 0, Numeric = 1 };

// The header of an .ndx file, decoded field by field.
struct NdxFileHeader {
  U32 RootNode = 0;
  U32 NextNode = 0;
  U8 Flags4 = 0;
  U16 KeyLength = 0;
  U16 MaxKeys = 0;
  U16 KeyType = 0;
  U16 EntryLength = 0;
  U16 Version = 0;
  U8 Flags = 0;
  std::string KeyExpr;  // without the NUL, at most NDX_KEY_EXPR_LENGTH - 1 bytes

  NdxKeyKind keyKind() const { return KeyType == 0 ? NdxKeyKind::Character : NdxKeyKind::Numeric; }
  // The descriptor flags: Flags4 when Version is 2, else 0x40 when Flags is non-zero.
  U8 descriptorFlags() const;
  bool isUnique() const { return (descriptorFlags() & NDX_FLAG_UNIQUE) != 0; }

  // Reads the fields from `bytes` (at least NDX_HEADER_LENGTH, else 1222 with `fileName`). The
  // values are not checked here: see ndxCheckHeader.
  UtStatus decode(std::span<const U8> bytes, const std::string& fileName);
  // Writes the fields into the first NDX_HEADER_LENGTH bytes of `bytes` (at least that long);
  // bytes of the expression area past the text are zeroed.
  void encode(std::span<U8> bytes) const;
};

// The header of a new file for keys of `keyLength` bytes: EntryLength and MaxKeys as dBASE
// computes them, root block 1 (an empty leaf) and next free block 2.
NdxFileHeader ndxNewHeader(U16 keyLength, NdxKeyKind kind, bool unique, const std::string& keyExpr);

// Checks the header's values before any is used, against the file's size in bytes:
// EntryLength >= KeyLength + 8 and a multiple of 4, 8 + MaxKeys x EntryLength <= 512, MaxKeys of
// at least 2, a numeric key of 8 bytes, and a non-zero root below NextNode that starts inside
// the file. A fault is 1238 with `fileName` and what is wrong.
UtStatus ndxCheckHeader(const NdxFileHeader& header, U64 fileSize, const std::string& fileName);

// Records 1238 (the index file is damaged) with the file name and what was found.
UtStatus ndxCorrupt(const std::string& fileName, const char* what);

// The 8-byte key of a numeric or date value: the little-endian double, with -0.0 stored as 0.0
// so that the two zeros are one key.
std::string ndxNumericKey(F64 value);
