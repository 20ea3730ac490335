/*
 * Converts between a 512-byte index block and a list of full-length keys with their numbers.
 * Compact leaves are packed: each key drops the bytes it shares with the key before it and its
 * trailing fill bytes, and both counts are stored beside the record number in a small locator.
 * Decoding rebuilds the keys from first to last, since each may need its predecessor. Before
 * encoding, the fit test has to run on the same items, because it widens the locators for large
 * record numbers and the encoder relies on that.
 */
#include "dbase/formats/fox_node_codec.h"

#include <algorithm>
#include <cstring>

#include "util/endian.h"

namespace {

// 12 bits give 0xFFF. Shifting a 32-bit value by 32 is undefined in C++, hence the separate case.
U32 maskOfBits(U32 bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

// Stops at `limit`, the largest count the locator field can hold; fill bytes beyond it are stored
// like other key bytes. "AB" padded with three blanks gives 3, or 1 with a limit of 1.
U32 trailOf(const std::string& key, U8 trailByte, U32 limit) {
  U32 n = 0;
  while (n < key.size() && n < limit && static_cast<U8>(key[key.size() - 1 - n]) == trailByte) ++n;
  return n;
}

UtStatus corrupt(const std::string& fileName, U32 offset, const char* what) {
  return foxIndexCorrupt(fileName, std::string("node at ") + std::to_string(offset) + ": " + what);
}

UtStatus decodeCompactLeaf(std::span<const U8> page, const FoxNodeFormat& format, U32 numKeys, U32 offset,
                           const std::string& fileName, FoxNode* node) {
  CdxMetaData& m = node->Meta;
  U16 avail = utLoadLe16(&page[12]);
  m.RecordNumberMask = utLoadLe32(&page[14]);
  m.DuplicateByteCountMask = page[18];
  m.TrailingByteCountMask = page[19];
  m.BitsForRecordNumber = page[20];
  m.BitsForDuplicateCount = page[21];
  m.BitsForTrailCount = page[22];
  m.LocatorBytes = page[23];
  const U32 L = m.LocatorBytes;
  // Visual FoxPro sizes the locators of a small table's leaves to its record count: a leaf of a
  // two-record table has 1-byte locators (R 2, D 3, T 3).
  if (L < 1 || L > CDX_MAX_LOCATOR_BYTES) return corrupt(fileName, offset, "leaf locator size is not 1 to 6 bytes");
  // The two counts may take at most 8 bits because their masks are single bytes in the page.
  if (U32(m.BitsForRecordNumber) + m.BitsForDuplicateCount + m.BitsForTrailCount != 8 * L || m.BitsForDuplicateCount > 8 ||
      m.BitsForTrailCount > 8)
    return corrupt(fileName, offset, "leaf bit counts do not fill the locator");
  if (m.RecordNumberMask != maskOfBits(m.BitsForRecordNumber) ||
      m.DuplicateByteCountMask != maskOfBits(m.BitsForDuplicateCount) ||
      m.TrailingByteCountMask != maskOfBits(m.BitsForTrailCount))
    return corrupt(fileName, offset, "leaf masks do not match the bit counts");
  // Has to precede the next test, whose subtraction would wrap if the locators alone were larger
  // than the body.
  if (L * numKeys > CDX_BODY_BYTES) return corrupt(fileName, offset, "leaf locators run past the body");
  if (avail > CDX_BODY_BYTES - L * numKeys) return corrupt(fileName, offset, "leaf free space is larger than the body");
  const U8* body = &page[CDX_LEAF_BODY_OFFSET];
  // Moves down from the end of the body as keys are read and never passes below `locatorEnd`; the
  // check on `stored` keeps that true.
  U32 position = CDX_BODY_BYTES;
  const U32 locatorEnd = L * numKeys;
  const U32 kl = format.KeyLength;
  node->Items.resize(numKeys);
  for (U32 i = 0; i < numKeys; ++i) {
    U64 locator = 0;
    // The lowest byte comes first, and 64 bits are needed because a locator can have 6 bytes.
    for (U32 b = 0; b < L; ++b) locator |= static_cast<U64>(body[i * L + b]) << (8 * b);
    FoxNodeItem& item = node->Items[i];
    item.RecordNumber = static_cast<U32>(locator & m.RecordNumberMask);
    U32 dup = static_cast<U32>(locator >> m.BitsForRecordNumber) & m.DuplicateByteCountMask;
    U32 trail = static_cast<U32>(locator >> (m.BitsForRecordNumber + m.BitsForDuplicateCount)) & m.TrailingByteCountMask;
    // Keeps `stored` from wrapping below zero, which would turn into a huge copy length.
    if (dup + trail > kl) return corrupt(fileName, offset, "leaf item's duplicate and trailing counts exceed the key length");
    // Without this, item 0 would copy its shared bytes from an item before the start of the list.
    if (i == 0 && dup != 0) return corrupt(fileName, offset, "the first leaf item shares bytes with no predecessor");
    U32 stored = kl - dup - trail;
    if (stored > position - locatorEnd) return corrupt(fileName, offset, "leaf key bytes run into the locators");
    // With 10-byte keys, "SMITH" for item 0 has 5 trailing blanks and takes body bytes 483 to 487.
    // "SMYTHE" after it shares 2 bytes and has 4 blanks, so its 4 bytes "YTHE" take 479 to 482.
    position -= stored;
    item.Key.resize(kl);
    // The predecessor is already expanded, so the shared bytes may include some that it took from
    // its own predecessor.
    if (dup) std::memcpy(item.Key.data(), node->Items[i - 1].Key.data(), dup);
    std::memcpy(item.Key.data() + dup, body + position, stored);
    std::memset(item.Key.data() + dup + stored, format.TrailByte, trail);
  }
  return UTSUCCESS;
}

}  // namespace

CdxMetaData CdxMetaData::initial(U16 keyLength) {
  const CdxInitRow& row = cdxInitRowFor(keyLength);
  CdxMetaData m;
  m.RecordNumberMask = row.RecordNumberMask;
  // Both counts start with the same width, taken from the table row for the key length. Later
  // widening changes only the record number's part.
  m.DuplicateByteCountMask = m.TrailingByteCountMask = row.TrailAndDupMask;
  m.BitsForRecordNumber = row.BitsForRecordNumber;
  m.BitsForDuplicateCount = m.BitsForTrailCount = row.TrailAndDupBits;
  m.LocatorBytes = row.LocatorBytes;
  return m;
}

bool CdxMetaData::growFor(U32 recordNumber) {
  if ((recordNumber & ~RecordNumberMask) == 0) return true;
  // Finds the number of bits up to the highest one set; 5000 needs 13.
  U32 bits = 32;
  while (bits > 0 && !(recordNumber & (1u << (bits - 1)))) --bits;
  // With R at 12, record 5000 needs 13 bits and adds one byte, making R 20. Record 2000000 needs
  // 21, more than 20, and adds two, making R 28.
  U32 grow = bits <= U32(BitsForRecordNumber) + 8 ? 1 : 2;
  if (LocatorBytes + grow > CDX_MAX_LOCATOR_BYTES) return false;
  LocatorBytes = static_cast<U8>(LocatorBytes + grow);
  // The new bits all go to the record number, so R + D + T stays at 8 for each locator byte.
  BitsForRecordNumber = static_cast<U8>(BitsForRecordNumber + 8 * grow);
  RecordNumberMask = maskOfBits(BitsForRecordNumber);
  // Two bytes may still be too few: from R 12, a 32-bit record number first gets R 28 and then, in
  // the second call, R 36.
  return (recordNumber & ~RecordNumberMask) == 0 || growFor(recordNumber);
}

FoxNode foxNewNode(const FoxNodeFormat& format, U16 nodeType) {
  FoxNode node;
  node.NodeType = nodeType;
  // Other nodes have plain entries and leave the metadata at zero.
  if (format.Compact && (nodeType & FOX_LEAF_NODE)) node.Meta = CdxMetaData::initial(format.KeyLength);
  return node;
}

UtStatus foxDecodeNode(std::span<const U8> page, const FoxNodeFormat& format, U32 offset, const std::string& fileName,
                       FoxNode* node) {
  // The fixed offsets read below are valid only for a full block. When decoding fails, the node
  // may be partly filled and must not be used.
  if (page.size() < FOX_BLOCK_SIZE) return corrupt(fileName, offset, "the node is shorter than a block");
  node->NodeType = utLoadLe16(&page[0]);
  U32 numKeys = utLoadLe16(&page[2]);
  node->LeftSibling = utLoadLe32(&page[4]);
  node->RightSibling = utLoadLe32(&page[8]);
  node->Items.clear();
  // Branches off before the capacity test, as a packed leaf can hold more items than plain entries
  // would allow.
  if (format.Compact && node->isLeaf()) return decodeCompactLeaf(page, format, numKeys, offset, fileName, node);
  if (numKeys > format.maxKeys()) return corrupt(fileName, offset, "more items than the node holds");
  const U32 kl = format.KeyLength;
  node->Items.resize(numKeys);
  for (U32 i = 0; i < numKeys; ++i) {
    const U8* entry = &page[IDX_NODE_HEADER_LENGTH + i * format.entryLength()];
    FoxNodeItem& item = node->Items[i];
    item.Key.assign(reinterpret_cast<const char*>(entry), kl);
    // The 4 bytes after the key are a record number or a child offset, depending on the node. Only
    // compact interior entries have both, with the child last. These numbers are big-endian, while
    // the node header is little-endian.
    U32 number = utLoadBe32(entry + kl);
    if (format.Compact) {
      item.RecordNumber = number;
      item.Child = utLoadBe32(entry + kl + 4);
    } else if (node->isLeaf()) {
      item.RecordNumber = number;
    } else {
      item.Child = number;
    }
  }
  return UTSUCCESS;
}

CdxItemCounts cdxItemCounts(const std::string& key, const std::string* previous, const FoxNodeFormat& format,
                            const CdxMetaData& meta) {
  // The predecessor's trailing count is needed because shared bytes may not reach into its fill.
  // In a loop over a leaf, cdxItemCountsAfter saves counting it again.
  U32 prevTrail = previous ? trailOf(*previous, format.TrailByte, meta.TrailingByteCountMask) : 0;
  return cdxItemCountsAfter(key, previous, prevTrail, format, meta);
}

CdxItemCounts cdxItemCountsAfter(const std::string& key, const std::string* previous, U32 previousTrail,
                                 const FoxNodeFormat& format, const CdxMetaData& meta) {
  CdxItemCounts c;
  c.Trail = trailOf(key, format.TrailByte, meta.TrailingByteCountMask);
  if (previous) {
    // Shared bytes stop before the fill of either key and at the largest count the field holds, so
    // Dup + Trail cannot exceed the key length. For two equal 5-byte keys "AB" with 3 blanks,
    // Trail is 3 and Dup is 2, so the second stores no key bytes.
    U32 limit = std::min<U32>({format.KeyLength - c.Trail, format.KeyLength - previousTrail, meta.DuplicateByteCountMask});
    while (c.Dup < limit && key[c.Dup] == (*previous)[c.Dup]) ++c.Dup;
  }
  return c;
}

bool foxPrepareNode(FoxNode& node, const FoxNodeFormat& format, U32* needed) {
  if (!(format.Compact && node.isLeaf())) {
    *needed = static_cast<U32>(node.Items.size()) * format.entryLength();
    return true;
  }
  // All record numbers are handled before any size is added up, because one large number makes the
  // locators of the whole leaf longer. The metadata may stay widened even when this returns false.
  for (const FoxNodeItem& item : node.Items)
    if (!node.Meta.growFor(item.RecordNumber)) return false;
  U32 total = static_cast<U32>(node.Items.size()) * node.Meta.LocatorBytes;
  U32 previousTrail = 0;
  for (size_t i = 0; i < node.Items.size(); ++i) {
    CdxItemCounts c =
        cdxItemCountsAfter(node.Items[i].Key, i ? &node.Items[i - 1].Key : nullptr, previousTrail, format, node.Meta);
    // "SMITH" and "SMYTHE" as 10-byte keys with 3-byte locators need 6 + 5 + 4 = 15 bytes.
    total += format.KeyLength - c.Dup - c.Trail;
    previousTrail = c.Trail;
  }
  *needed = total;
  return true;
}

bool foxNodeFits(FoxNode& node, const FoxNodeFormat& format) {
  U32 needed = 0;
  if (!foxPrepareNode(node, format, &needed)) return false;
  if (format.Compact && node.isLeaf()) return needed <= CDX_BODY_BYTES;
  // Plain entries all have the same length, so counting them is enough.
  return node.Items.size() <= format.maxKeys();
}

void foxEncodeNode(const FoxNode& node, const FoxNodeFormat& format, std::span<U8> page) {
  // Clears the gap between locators and key bytes, or the space behind the last entry, so nothing
  // left in the caller's buffer reaches the file.
  std::fill(page.begin(), page.begin() + FOX_BLOCK_SIZE, 0);
  utStoreLe16(&page[0], node.NodeType);
  utStoreLe16(&page[2], static_cast<U16>(node.Items.size()));
  utStoreLe32(&page[4], node.LeftSibling);
  utStoreLe32(&page[8], node.RightSibling);
  const U32 kl = format.KeyLength;
  if (!(format.Compact && node.isLeaf())) {
    for (size_t i = 0; i < node.Items.size(); ++i) {
      U8* entry = &page[IDX_NODE_HEADER_LENGTH + i * format.entryLength()];
      const FoxNodeItem& item = node.Items[i];
      // A key shorter than the key length keeps zeros in the rest of its field.
      std::memcpy(entry, item.Key.data(), std::min<size_t>(kl, item.Key.size()));
      if (format.Compact) {
        utStoreBe32(entry + kl, item.RecordNumber);
        utStoreBe32(entry + kl + 4, item.Child);
      } else {
        utStoreBe32(entry + kl, node.isLeaf() ? item.RecordNumber : item.Child);
      }
    }
    return;
  }
  const CdxMetaData& m = node.Meta;
  const U32 L = m.LocatorBytes;
  U8* body = &page[CDX_LEAF_BODY_OFFSET];
  U32 position = CDX_BODY_BYTES;
  U32 previousTrail = 0;
  for (size_t i = 0; i < node.Items.size(); ++i) {
    const FoxNodeItem& item = node.Items[i];
    // Must use the metadata that the fit test left behind; other masks could give other counts and
    // need more room than was measured.
    CdxItemCounts c = cdxItemCountsAfter(item.Key, i ? &node.Items[i - 1].Key : nullptr, previousTrail, format, m);
    previousTrail = c.Trail;
    // Only the record number is masked, as both counts were already limited by their masks.
    U64 locator = static_cast<U64>(item.RecordNumber & m.RecordNumberMask) |
                  (static_cast<U64>(c.Dup) << m.BitsForRecordNumber) |
                  (static_cast<U64>(c.Trail) << (m.BitsForRecordNumber + m.BitsForDuplicateCount));
    for (U32 b = 0; b < L; ++b) body[i * L + b] = static_cast<U8>(locator >> (8 * b));
    U32 stored = kl - c.Dup - c.Trail;
    // Key bytes grow downwards while locators grow upwards. Nothing here stops them from meeting;
    // only the earlier fit test does.
    position -= stored;
    std::memcpy(body + position, item.Key.data() + c.Dup, stored);
  }
  // What is left between the two: for the 15-byte leaf above, 479 - 6 = 473, which equals 488 -
  // 15.
  utStoreLe16(&page[12], static_cast<U16>(position - L * node.Items.size()));
  utStoreLe32(&page[14], m.RecordNumberMask);
  page[18] = m.DuplicateByteCountMask;
  page[19] = m.TrailingByteCountMask;
  page[20] = m.BitsForRecordNumber;
  page[21] = m.BitsForDuplicateCount;
  page[22] = m.BitsForTrailCount;
  page[23] = m.LocatorBytes;
}
