// One FoxPro index node decoded into a view of whole items, and encoded back.
//
// Compact leaf (CdxExteriorNode):
//   offset size field                   meaning
//   0      12   node header             NodeType 2 or 3, NumKeys, LeftSibling, RightSibling
//   12     2    AvailFreeSpace          free bytes of the body
//   14     4    RecordNumberMask        (1 << R) - 1, 0xFFFFFFFF from 32 bits on
//   18     1    DuplicateByteCountMask  (1 << D) - 1
//   19     1    TrailingByteCountMask   (1 << T) - 1
//   20     1    BitsForRecordNumber     R
//   21     1    BitsForDuplicateCount   D
//   22     1    BitsForTrailCount       T
//   23     1    LocatorBytes            L (1..6; new leaves 2..4), R + D + T = 8 x L
//   24     488  Body                    locators from the front, key bytes from the back
// Locator i (at body offset i x L, L bytes little-endian): record number in the low R bits, the
// duplicate count in the next D bits, the trailing count in the top T bits. Item i stores the
// KeyLength - dup - trail bytes between the dup bytes it shares with item i - 1 and its trail of
// trailing characters (blank for character keys, 0 otherwise); item 0's bytes end at body offset
// 488 and each later item's bytes lie directly below its predecessor's.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "dbase/formats/fox_index_format.h"
#include "util/status.h"
#include "util/types.h"

struct FoxNodeItem {
  std::string Key;       // KeyLength bytes, expanded
  U32 RecordNumber = 0;  // leaves and compact interior items
  U32 Child = 0;         // interior items: the child node's offset
};

struct CdxMetaData {
  U32 RecordNumberMask = 0;
  U8 DuplicateByteCountMask = 0;
  U8 TrailingByteCountMask = 0;
  U8 BitsForRecordNumber = 0;
  U8 BitsForDuplicateCount = 0;
  U8 BitsForTrailCount = 0;
  U8 LocatorBytes = 0;

  static CdxMetaData initial(U16 keyLength);
  // Widens the locators so that `recordNumber` fits: by one byte when it needs at most 8 bits
  // more than R, else by two. False when that would pass 6 locator bytes.
  bool growFor(U32 recordNumber);
};

// How the nodes of one index are laid out.
struct FoxNodeFormat {
  bool Compact = false;
  U16 KeyLength = 0;
  U8 TrailByte = ' ';  // compact leaves: blank for character keys, 0 for all others

  U16 entryLength() const { return static_cast<U16>(KeyLength + (Compact ? 8 : 4)); }
  U16 maxKeys() const { return static_cast<U16>(IDX_BODY_BYTES / entryLength()); }
};

struct FoxNode {
  U16 NodeType = FOX_ROOT_LEAF;  // as read: Visual FoxPro also sets bit 2 (7 for a root leaf)
  U32 LeftSibling = FOX_NO_NODE;
  U32 RightSibling = FOX_NO_NODE;
  CdxMetaData Meta;  // compact leaves
  std::vector<FoxNodeItem> Items;

  bool isLeaf() const { return (NodeType & FOX_LEAF_NODE) != 0; }
  bool isRoot() const { return (NodeType & FOX_ROOT_NODE) != 0; }
};

// A fresh empty node (both siblings -1; compact leaves with the initial metadata).
FoxNode foxNewNode(const FoxNodeFormat& format, U16 nodeType);

// Decodes one 512-byte node, checking every count and length against the page: NumKeys within
// the node's capacity, compact leaf metadata (L 1..6, R + D + T = 8L, masks that match the bit
// counts, locators and free space inside the body, dup + trail within the key,
// stored bytes never reaching the locators). A fault is 1238 naming `fileName` and `offset`.
UtStatus foxDecodeNode(std::span<const U8> page, const FoxNodeFormat& format, U32 offset, const std::string& fileName,
                       FoxNode* node);

// The bytes the node's items need in its body (compact leaves: locators plus stored key bytes;
// otherwise entries), after widening a compact leaf's metadata for its record numbers. False
// when a record number cannot be held at all.
bool foxPrepareNode(FoxNode& node, const FoxNodeFormat& format, U32* needed);
// True when the node's items fit in one page (after foxPrepareNode's widening).
bool foxNodeFits(FoxNode& node, const FoxNodeFormat& format);

// Encodes the node into 512 bytes; the items must fit (foxNodeFits). Unused bytes are zero.
void foxEncodeNode(const FoxNode& node, const FoxNodeFormat& format, std::span<U8> page);

// The compression of one compact leaf item against its predecessor (null for item 0).
struct CdxItemCounts {
  U32 Dup = 0;
  U32 Trail = 0;
};
CdxItemCounts cdxItemCounts(const std::string& key, const std::string* previous, const FoxNodeFormat& format,
                            const CdxMetaData& meta);
// The same with the predecessor's trailing count already known (walks over a whole leaf).
CdxItemCounts cdxItemCountsAfter(const std::string& key, const std::string* previous, U32 previousTrail,
                                 const FoxNodeFormat& format, const CdxMetaData& meta);
