/*
 * Handles one FoxPro index tree as checked 512-byte blocks of a borrowed file. Opening it settles
 * the node format and the lowest offset a node may have, and later block reads and writes pass
 * through the node codec with those two values. The root, free list and file size change in memory
 * first, so updateHeader has to follow before they reach the disk, while refresh replaces them
 * from the disk. The verify walk starts at the root held in memory and compares the nodes with
 * their neighbours and parents.
 */
#include "dbase/formats/fox_index_tree.h"

#include <array>
#include <cstring>
#include <vector>

#include "util/endian.h"
#include "util/error.h"

int foxCompareItems(std::string_view key1, U32 recno1, std::string_view key2, U32 recno2) {
  // The record number matters only when the keys tie: ("AB", 9) sorts before ("AC", 1), but after
  // ("AB", 4).
  int c = key1.compare(key2);  // char_traits<char>::compare is unsigned, byte-wise
  if (c != 0) return c < 0 ? -1 : 1;
  return recno1 < recno2 ? -1 : (recno1 > recno2 ? 1 : 0);
}

UtStatus FoxIdxDesc::open(BosFile* file, const std::string& fileName, U32 startBlock, U8 trailByte,
                          std::unique_ptr<FoxIdxDesc>* desc) {
  std::array<U8, CDX_HEADER_LENGTH> bytes{};
  U32 count = 0;
  // Asks for the longer compact header whatever the format is, because the flag that tells them
  // apart lies in these bytes. A short read is no error yet: an uncompressed file may hold less,
  // so `count` goes along to the header decoders.
  if (utFailed(bosFileRead(file, startBlock, bytes.data(), CDX_HEADER_LENGTH, &count))) return UTFAILURE;
  std::unique_ptr<FoxIdxDesc> d(new FoxIdxDesc());
  d->File = file;
  d->FileName = fileName;
  d->StartBlock = startBlock;
  // Must come before the leader is decoded, or the zero fill of a short read would be taken for
  // header fields.
  if (count < FOX_LEADER_LENGTH) return foxIndexCorrupt(fileName, "the index header is too short");
  d->Leader.decode(bytes);
  if (d->Leader.isCompact()) {
    if (utFailed(d->Header.decode(std::span<const U8>(bytes.data(), count), fileName))) return UTFAILURE;
    if (d->Leader.KeyLength == 0 || d->Leader.KeyLength > FOX_CDX_MAX_KEY)
      return foxIndexCorrupt(fileName, "the key length is not 1 to 240");
    d->FirstNodeOffset = CDX_HEADER_LENGTH;
  } else {
    IdxFileHeader h;
    if (utFailed(h.decode(std::span<const U8>(bytes.data(), count), fileName))) return UTFAILURE;
    if (d->Leader.KeyLength == 0 || d->Leader.KeyLength > FOX_IDX_MAX_KEY)
      return foxIndexCorrupt(fileName, "the key length is not 1 to 100");
    // The uncompressed header is copied into the compact header's structure, so the getters for
    // the expressions work the same for both formats.
    d->Header.Leader = d->Leader;
    d->Header.KeyExpr = h.KeyExpr;
    d->Header.ForExpr = h.ForExpr;
    d->FirstNodeOffset = IDX_HEADER_LENGTH;
  }
  d->Format.Compact = d->Leader.isCompact();
  d->Format.KeyLength = d->Leader.KeyLength;
  d->Format.TrailByte = trailByte;
  if (d->Leader.RootNode == 0) return foxIndexCorrupt(fileName, "the root node offset is 0");
  *desc = std::move(d);
  // The caller's pointer is set only here, so a failed open leaves it as it was.
  return UTSUCCESS;
}

// Takes over just the four values that tree updates change; key length, flags and format stay as
// open found them. Root or free-list changes that updateHeader has not yet written are lost here.
UtStatus FoxIdxDesc::refresh() {
  std::array<U8, FOX_LEADER_LENGTH> bytes{};
  U32 count = 0;
  if (utFailed(bosFileRead(File, StartBlock, bytes.data(), FOX_LEADER_LENGTH, &count))) return UTFAILURE;
  if (count < FOX_LEADER_LENGTH) return foxIndexCorrupt(FileName, "the index header is too short");
  FoxIndexLeader fresh;
  fresh.decode(bytes);
  // Tested before any field is copied, so a damaged header leaves the old leader in place.
  if (fresh.RootNode == 0) return foxIndexCorrupt(FileName, "the root node offset is 0");
  Leader.RootNode = fresh.RootNode;
  Leader.FreeList = fresh.FreeList;
  Leader.FileSize = fresh.FileSize;
  Leader.ChangeCount = fresh.ChangeCount;
  return UTSUCCESS;
}

UtStatus FoxIdxDesc::checkNodeOffset(U32 offset) {
  // With a first node offset of 1024, offset 1536 passes, 1000 fails on the remainder and 512
  // fails because it lies inside the header.
  if (offset == FOX_NO_NODE || offset % FOX_BLOCK_SIZE != 0 || offset < FirstNodeOffset)
    return foxIndexCorrupt(FileName, "a node offset " + std::to_string(offset) + " is not a node block");
  return UTSUCCESS;
}

UtStatus FoxIdxDesc::readNode(U32 offset, FoxNode* node) {
  if (utFailed(checkNodeOffset(offset))) return UTFAILURE;
  std::array<U8, FOX_BLOCK_SIZE> page{};
  U32 count = 0;
  if (utFailed(bosFileRead(File, offset, page.data(), FOX_BLOCK_SIZE, &count))) return UTFAILURE;
  // A block cut off by the end of the file is reported as 1201, apart from the 1238 used for bad
  // contents.
  if (count < FOX_BLOCK_SIZE) {
    utAddError(1201) << ": " << FileName << ": node at " << offset;
    return UTFAILURE;
  }
  return foxDecodeNode(page, Format, offset, FileName, node);
}

// The node is not const because the fit test may widen a compact leaf's locators. A caller that
// passes `fitChecked` must not have changed the items since its own test: the encoder checks no
// sizes and would cut a record number to the old mask.
UtStatus FoxIdxDesc::writeNode(U32 offset, FoxNode& node, bool fitChecked) {
  if (utFailed(checkNodeOffset(offset))) return UTFAILURE;
  if (!fitChecked && !foxNodeFits(node, Format)) return foxIndexCorrupt(FileName, "a node's items do not fit in a block");
  std::array<U8, FOX_BLOCK_SIZE> page{};
  foxEncodeNode(node, Format, page);
  return bosFileWrite(File, offset, page.data(), FOX_BLOCK_SIZE);
}

UtStatus FoxIdxDesc::allocNode(U32* offset) {
  std::array<U8, FOX_BLOCK_SIZE> zero{};
  // A free block holds the offset of the next free one in its first 4 bytes, so taking the head
  // means reading that link and making it the new head. FOX_NO_NODE ends the list and is a valid
  // link.
  if (!Format.Compact && Leader.FreeList != FOX_NO_NODE) {
    U32 head = Leader.FreeList;
    if (utFailed(checkNodeOffset(head))) return UTFAILURE;
    std::array<U8, 4> link{};
    U32 count = 0;
    if (utFailed(bosFileRead(File, head, link.data(), 4, &count))) return UTFAILURE;
    U32 next = count == 4 ? utLoadLe32(link.data()) : 0;
    if (count != 4 || (next != FOX_NO_NODE && (next % FOX_BLOCK_SIZE != 0 || next < FirstNodeOffset)))
      return foxIndexCorrupt(FileName, "a free-list link is not a node offset");
    // The block is not touched until its node is written: a failure before then leaves the
    // free list on disk as it was.
    Leader.FreeList = next;
    *offset = head;
    return UTSUCCESS;
  }
  U64 size = 0;
  if (utFailed(bosFileSize(File, &size))) return UTFAILURE;
  if (Format.Compact && size % FOX_BLOCK_SIZE != 0)
    return foxIndexCorrupt(FileName, "the file length is not a multiple of 512");
  // Rounds up to a whole block: a length of 1300 gives 1536, and 1536 stays 1536.
  U64 next = (size + FOX_BLOCK_SIZE - 1) / FOX_BLOCK_SIZE * FOX_BLOCK_SIZE;
  // An uncompressed file appends at its recorded next node, but never over a node that lies
  // beyond a recorded value that is too small.
  if (!Format.Compact && Leader.FileSize % FOX_BLOCK_SIZE == 0 && Leader.FileSize > next) next = Leader.FileSize;
  // A file that ends inside its header area must still not get a node there.
  if (next < FirstNodeOffset) next = FirstNodeOffset;
  // The sum is 64-bit and cannot wrap. The last offset accepted is 0xFFFFFC00, which keeps both
  // the offset and the recorded file size within 32 bits.
  if (next + FOX_BLOCK_SIZE > 0xFFFFFE00u) return foxIndexCorrupt(FileName, "the index file is full");
  *offset = static_cast<U32>(next);
  if (!Format.Compact) Leader.FileSize = static_cast<U32>(next + FOX_BLOCK_SIZE);
  return bosFileWrite(File, next, zero.data(), FOX_BLOCK_SIZE);  // reserves the block
}

UtStatus FoxIdxDesc::releaseNode(U32 offset) {
  if (Format.Compact) return UTSUCCESS;
  std::array<U8, 4> link{};
  // The link overwrites the node's type and item count on disk, so release a node only when
  // nothing in the tree points to it any more. The old head is written before the list moves, so a
  // failed write leaves the list in memory unchanged.
  utStoreLe32(link.data(), Leader.FreeList);
  if (utFailed(bosFileWrite(File, offset, link.data(), 4))) return UTFAILURE;
  Leader.FreeList = offset;
  return UTSUCCESS;
}

UtStatus FoxIdxDesc::updateHeader(bool counts) {
  std::array<U8, FOX_LEADER_LENGTH> bytes{};
  U32 count = 0;
  // The counter continues from the value on disk rather than the one in memory, so changes made by
  // others since the last refresh are counted too.
  if (utFailed(bosFileRead(File, StartBlock, bytes.data(), FOX_LEADER_LENGTH, &count))) return UTFAILURE;
  if (count < FOX_LEADER_LENGTH) return foxIndexCorrupt(FileName, "the index header is too short");
  FoxIndexLeader onDisk;
  onDisk.decode(bytes);
  Leader.ChangeCount = onDisk.ChangeCount + 1;  // wraps from 0xFFFFFFFF to 0
  Leader.encode(bytes);
  if (utFailed(bosFileWrite(File, StartBlock, bytes.data(), FOX_LEADER_LENGTH))) return UTFAILURE;
  if (!Format.Compact) return UTSUCCESS;
  if (counts) {
    std::array<U8, 8> c{};
    utStoreLe32(&c[0], Header.KeyCount);
    utStoreLe32(&c[4], Header.UniqueKeyCount);
    if (utFailed(bosFileWrite(File, StartBlock + 16, c.data(), 8))) return UTFAILURE;
  }
  // The header at offset 0 (a .cdx's directory, or this compact .idx's own) counts every change.
  std::array<U8, 4> counter{};
  if (utFailed(bosFileRead(File, 8, counter.data(), 4, &count))) return UTFAILURE;
  if (count < 4) return foxIndexCorrupt(FileName, "the file header is too short");
  // This counter is big-endian, unlike the two key counts above.
  U32 value = utLoadBe32(counter.data()) + 1;
  // Here the counter just raised is this tree's own, so the copy in memory has to follow it.
  if (StartBlock == 0) Leader.ChangeCount = value;
  utStoreBe32(counter.data(), value);
  return bosFileWrite(File, 8, counter.data(), 4);
}

UtStatus FoxIdxDesc::verify(U64* keyCount) {
  *keyCount = 0;
  // 0xFFFF means no leaf has been met yet; the first leaf sets the level that the others must
  // share.
  U32 leafLevel = 0xFFFF;
  std::string lastKey;
  U32 lastRecno = 0;
  bool haveLast = false;
  // Left over from an earlier walk, these entries would make the first node of a level look as if
  // it had a left neighbour.
  Levels.clear();
  if (utFailed(verifyNode(Leader.RootNode, nullptr, 0, 0, &leafLevel, keyCount, &lastKey, &lastRecno, &haveLast)))
    return UTFAILURE;
  for (const auto& level : Levels)
    if (level.second != FOX_NO_NODE) return foxIndexCorrupt(FileName, "the last node of a level has a right sibling");
  return UTSUCCESS;
}

UtStatus FoxIdxDesc::verifyNode(U32 offset, const std::string* parentKey, U32 parentRecno, U32 level, U32* leafLevel,
                                U64* keyCount, std::string* lastKey, U32* lastRecno, bool* haveLast) {
  // Also ends the recursion when a child link leads back to a node above it.
  if (level >= FOX_MAX_TREE_DEPTH) return foxIndexCorrupt(FileName, "the tree is deeper than 50 levels (a cycle?)");
  FoxNode node;
  if (utFailed(readNode(offset, &node))) return UTFAILURE;
  if ((level == 0) != node.isRoot()) return foxIndexCorrupt(FileName, "a node's root bit does not match its place");
  // Only a root may be empty, and that is a valid tree with no keys. Returning here also keeps the
  // use of the last item below valid.
  if (node.Items.empty()) {
    if (level != 0) return foxIndexCorrupt(FileName, "a node below the root holds no items");
    return UTSUCCESS;
  }
  if (Levels.size() <= level) Levels.resize(level + 1, {FOX_NO_NODE, FOX_NO_NODE});
  auto& [prevOffset, prevRight] = Levels[level];
  // Children are visited left to right, so the node met before on this level must be the left
  // sibling and must have named this one as its right. The first node of a level must have no left
  // sibling.
  if (node.LeftSibling != prevOffset || (prevOffset != FOX_NO_NODE && prevRight != offset))
    return foxIndexCorrupt(FileName, "sibling links of a level do not agree");
  // Both values are stored before the recursion below, since a deeper call may resize Levels and
  // leave these references dangling.
  prevOffset = offset;
  prevRight = node.RightSibling;
  if (node.isLeaf()) {
    if (*leafLevel == 0xFFFF) *leafLevel = level;
    if (*leafLevel != level) return foxIndexCorrupt(FileName, "leaves lie on different levels");
    for (const FoxNodeItem& item : node.Items) {
      if (item.RecordNumber == 0) return foxIndexCorrupt(FileName, "a leaf item has record number 0");
      // The order is strict across leaf borders too: "A" with record 5 and then "A" with record 7
      // passes, a second ("A", 7) does not.
      if (*haveLast && foxCompareItems(item.Key, item.RecordNumber, *lastKey, *lastRecno) <= 0)
        return foxIndexCorrupt(FileName, "keys are out of order");
      *lastKey = item.Key;
      *lastRecno = item.RecordNumber;
      *haveLast = true;
    }
    *keyCount += node.Items.size();
  } else {
    for (const FoxNodeItem& item : node.Items) {
      if (item.Child == 0) return foxIndexCorrupt(FileName, "an interior item has no child");
      if (utFailed(verifyNode(item.Child, &item.Key, item.RecordNumber, level + 1, leafLevel, keyCount, lastKey,
                              lastRecno, haveLast)))
        return UTFAILURE;
    }
  }
  if (parentKey) {
    const FoxNodeItem& last = node.Items.back();
    // Uncompressed interior items carry no record number, so there only the keys can be compared.
    if (last.Key != *parentKey || (Format.Compact && last.RecordNumber != parentRecno))
      return foxIndexCorrupt(FileName, "a parent key is not its child's last key");
  }
  return UTSUCCESS;
}
