// Insertion with splits and deletion with node release, for every FoxPro node layout. The path
// from the root to the changed leaf comes from a FoxTreeCursor; each level's node is changed as
// decoded items and encoded back, so a compact leaf is always exactly the compressed layout of
// its item list. An interior item's key (and, in compact files, record number) is the last item
// of its child's subtree.
#include <algorithm>

#include "dbase/formats/fox_index_tree.h"
#include "dbase/formats/fox_tree_cursor.h"
#include "util/error.h"

namespace {

// Builds the parent's item for `node` from its last key and record number, with `offset` as the
// child. back() needs at least one item: addKey calls this on nodes that took an item or on the
// non-empty halves of a split, deleteKey only after its branch for emptied nodes.
FoxNodeItem separatorOf(const FoxNode& node, U32 offset) {
  FoxNodeItem item;
  item.Key = node.Items.back().Key;
  item.RecordNumber = node.Items.back().RecordNumber;
  item.Child = offset;
  return item;
}

// The bytes a compact leaf needs for items [from, to) with `from` stored whole.
U32 leafBytes(const FoxNode& node, const FoxNodeFormat& format, size_t from, size_t to) {
  U32 total = static_cast<U32>(to - from) * node.Meta.LocatorBytes;
  U32 previousTrail = 0;
  for (size_t i = from; i < to; ++i) {
    // An item costs its locator plus the key bytes left after Dup and Trail are taken off:
    // KeyLength 10, Dup 4 and Trail 3 leave 3 bytes. The null predecessor for `from` matters for
    // the right half of a split, whose first key loses the neighbour it could share bytes with.
    CdxItemCounts c = cdxItemCountsAfter(node.Items[i].Key, i > from ? &node.Items[i - 1].Key : nullptr,
                                         previousTrail, format, node.Meta);
    total += format.KeyLength - c.Dup - c.Trail;
    previousTrail = c.Trail;
  }
  return total;
}

// How many items stay in the left node of a split; 0 when no split point fits both halves.
size_t splitPoint(FoxNode& node, const FoxNodeFormat& format, bool appendAtEnd) {
  size_t n = node.Items.size();
  if (appendAtEnd) return n - 1;  // ascending appends keep full nodes behind them
  // Outside compact leaves the cut goes by item count alone: three items leave one on the left and
  // two on the right.
  if (!(format.Compact && node.isLeaf())) return n / 2;
  U32 ignored = 0;
  if (!foxPrepareNode(node, format, &ignored)) return 0;
  size_t best = 0;
  U32 bestWorst = 0xFFFFFFFF;
  // Tries each cut that leaves both halves an item and takes the one whose larger half is
  // smallest: 360 and 380 bytes beat 300 and 420. On a tie the earlier cut stays. If nothing fits,
  // `best` remains 0, which addKey reports as an error.
  for (size_t s = 1; s < n; ++s) {
    U32 left = leafBytes(node, format, 0, s), right = leafBytes(node, format, s, n);
    if (left > CDX_BODY_BYTES || right > CDX_BODY_BYTES) continue;
    U32 worst = std::max(left, right);
    if (worst < bestWorst) bestWorst = worst, best = s;
  }
  return best;
}

}  // namespace

UtStatus FoxIdxDesc::addKey(std::string_view key, U32 recordNumber) {
  if (key.size() != Format.KeyLength || recordNumber == 0) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": " << FileName << ": a key of the wrong length or record number 0";
    return UTFAILURE;
  }
  FoxTreeCursor cursor(*this);
  if (isDistinct()) {
    // Record number 0 is refused as input, so it sorts before the stored ones and this seek finds
    // the first item with the key, whichever record it belongs to. That item is kept and nothing
    // is written.
    if (utFailed(cursor.seekPhysical(key, 0))) return UTFAILURE;
    if (!cursor.atEnd() && cursor.key() == key) return UTSUCCESS;
  }
  // Gives the insertion point: the first item at or after the pair, or one past the last leaf's
  // items when there is none.
  if (utFailed(cursor.seekPhysical(key, recordNumber))) return UTFAILURE;
  if (!cursor.atEnd() && cursor.key() == key && cursor.recordNumber() == recordNumber)
    return foxIndexCorrupt(FileName, "the key and record number are in the index already");
  std::vector<FoxTreeInfo>& path = cursor.path();
  size_t level = path.size() - 1;
  FoxNodeItem item;
  item.Key.assign(key);
  item.RecordNumber = recordNumber;
  {
    FoxNode& leaf = path[level].Node;
    U32 p = std::min<U32>(path[level].Position, static_cast<U32>(leaf.Items.size()));
    path[level].Position = p;
    leaf.Items.insert(leaf.Items.begin() + p, std::move(item));
  }
  // True when the node's greatest item is new, which makes the separator above it out of date.
  bool lastChanged = path[level].Position + 1 == path[level].Node.Items.size();
  U32 changedIndex = path[level].Position;
  // Works upward from the leaf. At the start of a turn path[level] holds changed items that are
  // not written yet; the turn writes them, in two nodes if they do not fit, and then stops or
  // hands a change to the parent.
  for (;;) {
    FoxTreeInfo& ti = path[level];
    if (foxNodeFits(ti.Node, Format)) {
      if (utFailed(writeNode(ti.Offset, ti.Node, true))) return UTFAILURE;
      if (!lastChanged || level == 0) break;
      FoxTreeInfo& parent = path[level - 1];
      parent.Node.Items[parent.Position] = separatorOf(ti.Node, ti.Offset);
      // The change climbs on only while the child is its parent's last. A new greatest key under
      // the second of five children replaces one separator, and the parent is the last node
      // written.
      lastChanged = parent.Position + 1 == parent.Node.Items.size();
      changedIndex = parent.Position;
      --level;
      continue;
    }
    // Without a right sibling this is the rightmost node of its level. After a split below,
    // changedIndex is the slot of the right half, so the same test serves interior nodes.
    bool appendAtEnd = changedIndex + 1 == ti.Node.Items.size() && ti.Node.RightSibling == FOX_NO_NODE;
    size_t s = splitPoint(ti.Node, Format, appendAtEnd);
    if (s == 0 || s >= ti.Node.Items.size()) return foxIndexCorrupt(FileName, "a split cannot place the new item");
    FoxNode right = foxNewNode(Format, static_cast<U16>(ti.Node.NodeType & ~FOX_ROOT_NODE));
    right.Meta = ti.Node.Meta;
    right.Items.assign(std::make_move_iterator(ti.Node.Items.begin() + s), std::make_move_iterator(ti.Node.Items.end()));
    ti.Node.Items.resize(s);
    U32 rightOffset = 0;
    if (utFailed(allocNode(&rightOffset))) return UTFAILURE;
    right.LeftSibling = ti.Offset;
    right.RightSibling = ti.Node.RightSibling;
    // The links must run both ways: the node that followed the split one now has the new right
    // half on its left.
    if (right.RightSibling != FOX_NO_NODE) {
      FoxNode neighbour;
      if (utFailed(readNode(right.RightSibling, &neighbour))) return UTFAILURE;
      neighbour.LeftSibling = rightOffset;
      if (utFailed(writeNode(right.RightSibling, neighbour))) return UTFAILURE;
    }
    ti.Node.RightSibling = rightOffset;
    // The old root keeps its offset and becomes the left child, while the new root gets a fresh
    // block, so Leader.RootNode has to move.
    if (level == 0) {
      ti.Node.NodeType = static_cast<U16>(ti.Node.NodeType & ~FOX_ROOT_NODE);
      U32 rootOffset = 0;
      if (utFailed(allocNode(&rootOffset))) return UTFAILURE;
      FoxNode root = foxNewNode(Format, FOX_ROOT_NODE);
      root.Items.push_back(separatorOf(ti.Node, ti.Offset));
      root.Items.push_back(separatorOf(right, rightOffset));
      // The new blocks first: until the old root is rewritten the file still holds the old tree.
      if (utFailed(writeNode(rightOffset, right)) || utFailed(writeNode(rootOffset, root)) ||
          utFailed(writeNode(ti.Offset, ti.Node)))
        return UTFAILURE;
      Leader.RootNode = rootOffset;
      break;
    }
    if (utFailed(writeNode(rightOffset, right)) || utFailed(writeNode(ti.Offset, ti.Node))) return UTFAILURE;
    FoxTreeInfo& parent = path[level - 1];
    U32 pp = parent.Position;
    // The right half takes the old slot, then the left half is inserted before it. With children
    // A, B, C and B split, pp is 1 and the result is A, left B, right B, C.
    parent.Node.Items[pp] = separatorOf(right, rightOffset);
    parent.Node.Items.insert(parent.Node.Items.begin() + pp, separatorOf(ti.Node, ti.Offset));
    // A split alone does not alter the greatest item of the subtree, so the earlier flag still
    // counts. pp + 2 equals the new count only when the right half is the last child.
    lastChanged = lastChanged && pp + 2 == parent.Node.Items.size();
    changedIndex = pp + 1;
    --level;
  }
  return updateHeader();
}

UtStatus FoxIdxDesc::deleteKey(std::string_view key, U32 recordNumber) {
  FoxTreeCursor cursor(*this);
  if (utFailed(cursor.seekPhysical(key, recordNumber))) return UTFAILURE;
  if (cursor.atEnd() || cursor.key() != key || cursor.recordNumber() != recordNumber) {
    // addKey skips a key that a distinct index already has, so a record may rightly have no item
    // here.
    if (isDistinct()) return UTSUCCESS;
    utAddError(1225) << ": " << FileName << ": record " << recordNumber;
    return UTFAILURE;
  }
  std::vector<FoxTreeInfo>& path = cursor.path();
  size_t level = path.size() - 1;
  bool lastChanged = false;
  {
    FoxTreeInfo& leaf = path[level];
    // Must be worked out before the erase, which lowers the count.
    lastChanged = leaf.Position + 1 == leaf.Node.Items.size();
    leaf.Node.Items.erase(leaf.Node.Items.begin() + leaf.Position);
  }
  for (;;) {
    FoxTreeInfo& ti = path[level];
    if (ti.Node.Items.empty() && level > 0) {
      // An emptied node leaves its level and its parent.
      for (int side = 0; side < 2; ++side) {
        // Each neighbour takes over the emptied node's link to the far side: in the chain A, X, B,
        // A's right becomes B and B's left becomes A.
        U32 neighbourOffset = side == 0 ? ti.Node.LeftSibling : ti.Node.RightSibling;
        if (neighbourOffset == FOX_NO_NODE) continue;
        FoxNode neighbour;
        if (utFailed(readNode(neighbourOffset, &neighbour))) return UTFAILURE;
        (side == 0 ? neighbour.RightSibling : neighbour.LeftSibling) =
            side == 0 ? ti.Node.RightSibling : ti.Node.LeftSibling;
        if (utFailed(writeNode(neighbourOffset, neighbour))) return UTFAILURE;
      }
      if (utFailed(releaseNode(ti.Offset))) return UTFAILURE;
      FoxTreeInfo& parent = path[level - 1];
      // Losing its last child lowers the parent's greatest item. If it was the only child, the
      // next turn releases the parent too.
      lastChanged = parent.Position + 1 == parent.Node.Items.size();
      parent.Node.Items.erase(parent.Node.Items.begin() + parent.Position);
      --level;
      continue;
    }
    // With the last key gone the root becomes an empty leaf at the same offset. An interior node
    // without items would be refused by FoxTreeCursor::pushNode.
    if (level == 0 && !ti.Node.isLeaf() && ti.Node.Items.empty()) ti.Node = foxNewNode(Format, FOX_ROOT_LEAF);
    if (utFailed(writeNode(ti.Offset, ti.Node))) return UTFAILURE;
    if (!lastChanged || level == 0) break;
    FoxTreeInfo& parent = path[level - 1];
    parent.Node.Items[parent.Position] = separatorOf(ti.Node, ti.Offset);
    lastChanged = parent.Position + 1 == parent.Node.Items.size();
    --level;
  }
  // A root left with one child hands the root over to it.
  FoxNode root;
  U32 rootOffset = Leader.RootNode;
  // Each turn removes one level: a root over a single node over a single leaf takes two turns. The
  // child is marked and written as root before the old block is released.
  for (U32 depth = 0; depth < FOX_MAX_TREE_DEPTH; ++depth) {
    if (utFailed(readNode(rootOffset, &root))) return UTFAILURE;
    if (root.isLeaf() || root.Items.size() != 1) break;
    U32 childOffset = root.Items[0].Child;
    FoxNode child;
    if (utFailed(readNode(childOffset, &child))) return UTFAILURE;
    child.NodeType = static_cast<U16>(child.NodeType | FOX_ROOT_NODE);
    child.LeftSibling = child.RightSibling = FOX_NO_NODE;
    if (utFailed(writeNode(childOffset, child)) || utFailed(releaseNode(rootOffset))) return UTFAILURE;
    Leader.RootNode = rootOffset = childOffset;
  }
  return updateHeader();
}
