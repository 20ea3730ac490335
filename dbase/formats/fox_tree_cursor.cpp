#include "dbase/formats/fox_tree_cursor.h"

UtStatus FoxTreeCursor::pushNode(U32 offset) {
  if (Path.size() >= FOX_MAX_TREE_DEPTH)
    return foxIndexCorrupt(Desc.getFileName(), "the tree is deeper than 50 levels (a cycle?)");
  for (const FoxTreeInfo& ti : Path)
    if (ti.Offset == offset)
      return foxIndexCorrupt(Desc.getFileName(), "node " + std::to_string(offset) + " is its own descendant");
  FoxTreeInfo ti;
  ti.Offset = offset;
  if (utFailed(Desc.readNode(offset, &ti.Node))) return UTFAILURE;
  if (!ti.Node.isLeaf() && ti.Node.Items.empty())
    return foxIndexCorrupt(Desc.getFileName(), "interior node " + std::to_string(offset) + " holds no items");
  Path.push_back(std::move(ti));
  return UTSUCCESS;
}

// From the node on top of the path down to a leaf, choosing each child as `how` says.
UtStatus FoxTreeCursor::descend(Descent how, std::string_view key, U32 recordNumber) {
  const bool compact = Desc.isCompact();
  for (;;) {
    FoxTreeInfo& top = Path.back();
    const auto& items = top.Node.Items;
    U32 n = static_cast<U32>(items.size());
    U32 p = 0;
    if (how == Descent::Rightmost) {
      p = top.Node.isLeaf() ? (n ? n - 1 : 0) : n - 1;
    } else if (how == Descent::Seek) {
      while (p < n) {
        int c = (compact || top.Node.isLeaf()) ? foxCompareItems(items[p].Key, items[p].RecordNumber, key, recordNumber)
                                               : foxCompareItems(items[p].Key, 0, key, 0);
        if (c >= 0) break;
        ++p;
      }
      if (!top.Node.isLeaf() && p == n) p = n - 1;  // past this subtree: settled by stepping on
    }
    top.Position = p;
    if (top.Node.isLeaf()) return UTSUCCESS;
    if (utFailed(pushNode(items[p].Child))) return UTFAILURE;
  }
}

// Sets the off state from the leaf position: past the leaf's items means past the last item.
void FoxTreeCursor::settleOff() {
  Off = leaf().Position < leaf().Node.Items.size() ? OffState::None : OffState::AfterLast;
}

UtStatus FoxTreeCursor::firstPhysical() {
  Path.clear();
  if (utFailed(pushNode(Desc.getRootNode())) || utFailed(descend(Descent::Leftmost, {}, 0))) return UTFAILURE;
  settleOff();
  return UTSUCCESS;
}

UtStatus FoxTreeCursor::lastPhysical() {
  Path.clear();
  if (utFailed(pushNode(Desc.getRootNode())) || utFailed(descend(Descent::Rightmost, {}, 0))) return UTFAILURE;
  settleOff();
  return UTSUCCESS;
}

UtStatus FoxTreeCursor::seekPhysical(std::string_view key, U32 recordNumber) {
  Path.clear();
  if (utFailed(pushNode(Desc.getRootNode())) || utFailed(descend(Descent::Seek, key, recordNumber))) return UTFAILURE;
  // The sought item may lie in a later leaf (a separator without record numbers, or a key past
  // the subtree): step on until an item at or after it, or the end.
  while (leaf().Position >= leaf().Node.Items.size()) {
    bool end = false;
    if (utFailed(nextSubtree(Descent::Seek, key, recordNumber, &end))) return UTFAILURE;
    if (end) {
      Off = OffState::AfterLast;
      return UTSUCCESS;
    }
  }
  Off = OffState::None;
  return UTSUCCESS;
}

// Moves the path to the leaf after the current one: up to the nearest ancestor with a later
// child, then down that child as `how` says. With no later leaf `end` is set and the path stays.
UtStatus FoxTreeCursor::nextSubtree(Descent how, std::string_view key, U32 recordNumber, bool* end) {
  size_t level = Path.size() - 1;
  while (level > 0 && Path[level - 1].Position + 1 >= Path[level - 1].Node.Items.size()) --level;
  *end = level == 0;
  if (*end) return UTSUCCESS;
  Path.resize(level);
  ++Path.back().Position;
  if (utFailed(pushNode(Path.back().Node.Items[Path.back().Position].Child))) return UTFAILURE;
  return descend(how, key, recordNumber);
}

UtStatus FoxTreeCursor::stepForward() {
  if (Off == OffState::BeforeFirst || Path.empty()) return firstPhysical();
  if (Off == OffState::AfterLast) return UTSUCCESS;
  if (++Path.back().Position < leaf().Node.Items.size()) return UTSUCCESS;
  bool end = false;
  if (utFailed(nextSubtree(Descent::Leftmost, {}, 0, &end))) return UTFAILURE;
  if (end)
    Off = OffState::AfterLast;
  else
    settleOff();
  return UTSUCCESS;
}

UtStatus FoxTreeCursor::stepBackward() {
  if (Off == OffState::BeforeFirst) return UTSUCCESS;
  if (Path.empty()) return lastPhysical();
  FoxTreeInfo& l = Path.back();
  if (Off == OffState::AfterLast && l.Position >= l.Node.Items.size() && !l.Node.Items.empty() &&
      l.Position == l.Node.Items.size()) {
    l.Position = static_cast<U32>(l.Node.Items.size() - 1);
    Off = OffState::None;
    return UTSUCCESS;
  }
  if (l.Position > 0 && l.Position <= l.Node.Items.size()) {
    --l.Position;
    Off = OffState::None;
    return UTSUCCESS;
  }
  size_t level = Path.size() - 1;
  while (level > 0 && Path[level - 1].Position == 0) --level;
  if (level == 0) {
    Off = OffState::BeforeFirst;
    return UTSUCCESS;
  }
  Path.resize(level);
  --Path.back().Position;
  if (utFailed(pushNode(Path.back().Node.Items[Path.back().Position].Child))) return UTFAILURE;
  if (utFailed(descend(Descent::Rightmost, {}, 0))) return UTFAILURE;
  Off = leaf().Node.Items.empty() ? OffState::BeforeFirst : OffState::None;
  return UTSUCCESS;
}

UtStatus FoxTreeCursor::first() { return Desc.isDescending() ? lastPhysical() : firstPhysical(); }

UtStatus FoxTreeCursor::next() { return Desc.isDescending() ? stepBackward() : stepForward(); }

UtStatus FoxTreeCursor::previous() { return Desc.isDescending() ? stepForward() : stepBackward(); }

UtStatus FoxTreeCursor::seek(std::string_view key) {
  if (!Desc.isDescending()) return seekPhysical(key, 0);
  if (utFailed(seekPhysical(key, 0xFFFFFFFFu))) return UTFAILURE;
  return stepBackward();
}
