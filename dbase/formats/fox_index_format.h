// FoxPro index files: the uncompressed .idx, the compact .idx and the compound .cdx.
// Every file is a sequence of 512-byte blocks; a node pointer is the byte offset of a node (a
// multiple of 512), 0xFFFFFFFF for none. Fields are little-endian unless marked BE.
//
// FoxIndexLeader, the first 16 bytes of every header (an .idx, a compact .idx, a .cdx tag and
// the .cdx tag directory):
//   offset size field       meaning
//   0      4    RootNode    offset of the root node
//   4      4    FreeList    first released node (uncompressed .idx only), -1 when none
//   8      4    FileSize    uncompressed: offset of the next node appended; compact: a BE change
//                           counter, +1 at every header update
//   12     2    KeyLength   key bytes per item (uncompressed at most 100, compact at most 240)
//   14     1    Flags       FOX_* flag bits below
//   15     1    Signature   0 (uncompressed) or 1 (compact) in files written here; not examined
//
// IdxFileHeader (uncompressed .idx, 512 bytes at offset 0): the leader, KeyExpr at 16 (220 bytes,
// NUL-terminated), ForExpr at 236 (220 bytes), zero from 456.
//
// CdxFileHeader (1024 bytes: a compact .idx at 0; the directory of a .cdx at 0, each tag's header
// where the directory points): the leader, KeyCount at 16 and UniqueKeyCount at 20 (counted by
// the last bulk build), three zero counters at 24..35, zero to 501, then
//   502 2 Descending (non-zero: a descending tag)   504 2 ForExprOffset   506 2 ForExprLength
//   508 2 KeyExprOffset   510 2 KeyExprLength (lengths include the NUL)
//   512 512 ExprPool: the key expression at 0, the FOR expression right after its NUL.
//
// Nodes: a 12-byte header (NodeType: bit 0 root, bit 1 leaf; NumKeys; LeftSibling; RightSibling)
// and a 500-byte body. Uncompressed items (leaves and interior): key + BE number (record number in
// a leaf, child offset in an interior node). Compact interior items: key + BE record number + BE
// child. Compact leaves: see fox_node_codec.h.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "util/status.h"
#include "util/types.h"

constexpr U32 FOX_BLOCK_SIZE = 512;
constexpr U32 FOX_NO_NODE = 0xFFFFFFFF;
constexpr U32 FOX_LEADER_LENGTH = 16;
constexpr U32 IDX_HEADER_LENGTH = 512;
constexpr U32 IDX_HEADER_MIN_READ = 456;  // the leader and both expression areas
constexpr U32 IDX_KEY_EXPR_OFFSET = 16;
constexpr U32 IDX_FOR_EXPR_OFFSET = 236;
constexpr U32 IDX_EXPR_AREA = 220;  // at most 219 characters and the NUL
constexpr U32 CDX_HEADER_LENGTH = 1024;
constexpr U32 CDX_EXPR_POOL_OFFSET = 512;
constexpr U32 CDX_EXPR_POOL_LENGTH = 512;
constexpr U32 CDX_MAX_EXPR = 255;  // characters of a key or FOR expression
constexpr U32 CDX_MAX_TAGS = 100;
constexpr U16 CDX_TAG_NAME_LENGTH = 10;  // the directory's key length

constexpr U32 IDX_NODE_HEADER_LENGTH = 12;
constexpr U32 IDX_BODY_BYTES = 500;
constexpr U32 CDX_LEAF_BODY_OFFSET = 24;
constexpr U32 CDX_BODY_BYTES = 488;
constexpr U16 FOX_IDX_MAX_KEY = 100;
constexpr U16 FOX_CDX_MAX_KEY = 240;
constexpr U8 CDX_MAX_LOCATOR_BYTES = 6;
// A path from the root never holds more nodes than this: deeper means a cycle or a damaged file.
constexpr U32 FOX_MAX_TREE_DEPTH = 50;

constexpr U16 FOX_INDEX_NODE = 0;
constexpr U16 FOX_ROOT_NODE = 1;
constexpr U16 FOX_LEAF_NODE = 2;
constexpr U16 FOX_ROOT_LEAF = 3;

constexpr U8 FOX_DISTINCT_INDEX = 0x01;  // only the first record of each key value is held
constexpr U8 FOX_NULL_INDEX = 0x02;
constexpr U8 FOX_UNIQUE_INDEX = 0x04;
constexpr U8 FOX_FOR_CLAUSE = 0x08;
constexpr U8 FOX_READER_LOCK_OUT = 0x10;
constexpr U8 FOX_COMPACT = 0x20;
constexpr U8 FOX_COMPOUND = 0x40;
constexpr U8 FOX_CDX_HEADER = 0x80;

// Index types of the FoxPro files (the engine's DbfIndexType numbers).
enum class FoxIndexKind : U8 { Idx = 3, CompactIdx = 4, Cdx = 5 };

struct FoxIndexLeader {
  U32 RootNode = 0;
  U32 FreeList = FOX_NO_NODE;
  U32 FileSize = 0;     // uncompressed files: the next node offset
  U32 ChangeCount = 0;  // compact files: the same 4 bytes read big-endian
  U16 KeyLength = 0;
  U8 Flags = 0;
  U8 Signature = 0;

  bool isCompact() const { return (Flags & FOX_COMPACT) != 0; }
  // `bytes` holds at least FOX_LEADER_LENGTH bytes (the caller checks the read).
  void decode(std::span<const U8> bytes);
  // Writes FileSize (uncompressed) or ChangeCount (compact) at offset 8, as Flags says.
  void encode(std::span<U8> bytes) const;
};

struct IdxFileHeader {
  FoxIndexLeader Leader;
  std::string KeyExpr;
  std::string ForExpr;  // meaningful with FOX_FOR_CLAUSE

  // At least IDX_HEADER_MIN_READ bytes, else 1238 with `fileName`.
  UtStatus decode(std::span<const U8> bytes, const std::string& fileName);
  // Fills IDX_HEADER_LENGTH bytes; the expressions are cut to 219 characters.
  void encode(std::span<U8> bytes) const;
};

struct CdxFileHeader {
  FoxIndexLeader Leader;
  U32 KeyCount = 0;
  U32 UniqueKeyCount = 0;
  U16 Descending = 0;
  std::string KeyExpr;
  std::string ForExpr;

  // Exactly CDX_HEADER_LENGTH bytes, expressions inside the pool, else 1238 with `fileName`.
  UtStatus decode(std::span<const U8> bytes, const std::string& fileName);
  // Fills CDX_HEADER_LENGTH bytes: the key expression at pool offset 0, the FOR expression right
  // after the key expression's NUL (expressions cut to CDX_MAX_EXPR characters).
  void encode(std::span<U8> bytes) const;
};

// One row of the initial compact-leaf layout, chosen by the key length.
struct CdxInitRow {
  U32 RecordNumberMask;
  U8 BitsForRecordNumber;
  U8 TrailAndDupBits;
  U8 TrailAndDupMask;
  U8 LocatorBytes;
};
const CdxInitRow& cdxInitRowFor(U16 keyLength);

// Records 1238 (the index file is damaged) naming the file and what was found; returns UTFAILURE.
UtStatus foxIndexCorrupt(const std::string& fileName, std::string_view what);
