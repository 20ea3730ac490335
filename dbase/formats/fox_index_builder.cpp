/*
 * Builds the tree bottom up while holding just one open node per level in Levels. add() checks
 * each item's order and passes it to addAt(), which appends it to the open leaf and asks
 * fitsAfterAppend() whether it still fits. When it does not, the full node is written and addAt()
 * calls itself one level up with a separator for that node. finish() sends the remaining open
 * nodes up the same way and must come last, since the new root and the key counts are set there.
 */
#include "dbase/formats/fox_index_builder.h"

#include "util/error.h"

UtStatus FoxIndexBuilder::add(std::string_view key, U32 recordNumber) {
  if (key.size() != Desc.getKeyLength() || recordNumber == 0) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": " << Desc.getFileName() << ": a key of the wrong length or record number 0";
    return UTFAILURE;
  }
  if (HaveLast) {
    if (foxCompareItems(key, recordNumber, LastKey, LastRecno) <= 0) {
      utAddError(UT_ERR_BAD_ARGUMENT) << ": " << Desc.getFileName() << ": keys given to the build out of order";
      return UTFAILURE;
    }
    // A skipped record leaves LastRecno at the record that was kept, so later items are compared
    // with that one.
    if (Desc.isDistinct() && key == LastKey) return UTSUCCESS;
  }
  // Counts key changes: items A/1, A/2, B/3 give KeyCount 3 and UniqueCount 2, while a distinct
  // index skips A/2 above and gets 2 and 2.
  if (!HaveLast || key != LastKey) ++UniqueCount;
  ++KeyCount;
  LastKey.assign(key);
  LastRecno = recordNumber;
  HaveLast = true;
  FoxNodeItem item;
  item.Key.assign(key);
  item.RecordNumber = recordNumber;
  return addAt(0, std::move(item));
}

UtStatus FoxIndexBuilder::addAt(size_t level, FoxNodeItem item) {
  const FoxNodeFormat& format = Desc.getFormat();
  if (Levels.size() <= level) {
    OpenNode open;
    if (level == 0)
      open.Offset = Desc.getRootNode();  // the new tree's empty root leaf becomes the first leaf
    else if (utFailed(Desc.allocNode(&open.Offset)))
      return UTFAILURE;
    open.Node = foxNewNode(format, level == 0 ? FOX_LEAF_NODE : FOX_INDEX_NODE);
    Levels.push_back(std::move(open));
  }
  FoxNode& node = Levels[level].Node;
  // The item is appended first and tested in place; if it does not fit, it is taken off again and
  // opens the next node.
  node.Items.push_back(std::move(item));
  if (fitsAfterAppend(Levels[level])) return UTSUCCESS;
  FoxNodeItem moved = std::move(node.Items.back());
  node.Items.pop_back();
  if (node.Items.empty()) return foxIndexCorrupt(Desc.getFileName(), "an item does not fit in an empty node");
  // The next node's offset is needed before the full node is written, because it goes into that
  // node's RightSibling.
  U32 nextOffset = 0;
  if (utFailed(Desc.allocNode(&nextOffset))) return UTFAILURE;
  node.RightSibling = nextOffset;
  U32 fullOffset = Levels[level].Offset;
  if (utFailed(Desc.writeNode(fullOffset, node))) return UTFAILURE;
  FoxNodeItem separator;
  separator.Key = node.Items.back().Key;
  separator.RecordNumber = node.Items.back().RecordNumber;
  separator.Child = fullOffset;
  FoxNode fresh = foxNewNode(format, node.NodeType);
  fresh.Meta = node.Meta;  // a leaf keeps the widened locators of its left neighbour
  fresh.LeftSibling = fullOffset;
  fresh.Items.push_back(std::move(moved));
  Levels[level].Offset = nextOffset;
  Levels[level].Node = std::move(fresh);
  Levels[level].Used = 0;
  Levels[level].LastTrail = 0;
  // Besides the check, this call sets Used and LastTrail for the moved item when the fresh node is
  // a compact leaf.
  if (!fitsAfterAppend(Levels[level])) return foxIndexCorrupt(Desc.getFileName(), "an item does not fit in an empty node");
  return addAt(level + 1, std::move(separator));
}

// Whether the node still fits with its last item appended. A compact leaf counts its bytes as it
// grows (the whole leaf is counted again only when its locators must widen); other nodes count
// items.
bool FoxIndexBuilder::fitsAfterAppend(OpenNode& open) {
  const FoxNodeFormat& format = Desc.getFormat();
  FoxNode& node = open.Node;
  if (!(format.Compact && node.isLeaf())) return foxNodeFits(node, format);
  const FoxNodeItem& item = node.Items.back();
  // With a mask of 0xFFF, record 4095 still fits, but 5000 (0x1388) has a bit outside it and needs
  // wider locators.
  if (item.RecordNumber & ~node.Meta.RecordNumberMask) {
    // Wider locators for the new item: when the node does not fit with them, it is written
    // without the item, and so with the locators it had.
    const auto narrower = node.Meta;
    U32 needed = 0;
    if (!foxPrepareNode(node, format, &needed) || needed > CDX_BODY_BYTES) {
      node.Meta = narrower;
      return false;
    }
    open.Used = needed;
  } else {
    const std::string* previous = node.Items.size() > 1 ? &node.Items[node.Items.size() - 2].Key : nullptr;
    CdxItemCounts c = cdxItemCountsAfter(item.Key, previous, open.LastTrail, format, node.Meta);
    // A locator plus the key bytes that are neither duplicate nor trailing: with key length 10,
    // locator 3, Dup 4 and Trail 2 the item adds 7 bytes.
    open.Used += node.Meta.LocatorBytes + format.KeyLength - c.Dup - c.Trail;
  }
  if (open.Used > CDX_BODY_BYTES) return false;
  open.LastTrail = cdxItemCounts(item.Key, nullptr, format, node.Meta).Trail;
  return true;
}

UtStatus FoxIndexBuilder::finish() {
  // Levels.size() is read again on each pass because addAt() may add a level. That can also move
  // the elements, so `open` is not used after the call. With no items the loop does nothing and
  // the root stays as it was.
  for (size_t level = 0; level < Levels.size(); ++level) {
    OpenNode& open = Levels[level];
    if (level + 1 == Levels.size()) {
      open.Node.NodeType = static_cast<U16>(open.Node.NodeType | FOX_ROOT_NODE);
      if (utFailed(Desc.writeNode(open.Offset, open.Node))) return UTFAILURE;
      Desc.setRootNode(open.Offset);
      break;
    }
    if (utFailed(Desc.writeNode(open.Offset, open.Node))) return UTFAILURE;
    FoxNodeItem separator;
    separator.Key = open.Node.Items.back().Key;
    separator.RecordNumber = open.Node.Items.back().RecordNumber;
    separator.Child = open.Offset;
    if (utFailed(addAt(level + 1, std::move(separator)))) return UTFAILURE;
  }
  Levels.clear();
  Desc.setBuildCounts(KeyCount, UniqueCount);
  return Desc.updateHeader(Desc.isCompact());
}
