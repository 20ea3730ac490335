#include "dbase/formats/dbase_btree.h"

#include "util/error.h"

namespace {
constexpr U32 ERR_KEY_NOT_FOUND = 1225;
}  // namespace

UtStatus DbfBtreeWriter::write(size_t level) {
  const DbfBtreeCursor::Level& lv = Cursor.Path[level];
  return Store.writeNode(lv.Block, lv.Node);
}

UtStatus DbfBtreeWriter::finish(UtStatus result) {
  Cursor.reset();
  const size_t errors = utCurrentErrors().getCount();
  UtStatus header = Store.flushHeader();
  if (result == UTSUCCESS) return header;
  utCurrentErrors().truncate(errors);  // the first failure is the one reported
  return UTFAILURE;
}

// Sets the separator above the node at `level` to `key`, its new greatest key: the parent's
// key for it, or, for a tail child, the key above its parent, and so on up.
UtStatus DbfBtreeWriter::setMaximum(size_t level, const std::string& key) {
  for (size_t l = level; l > 0; --l) {
    DbfBtreeCursor::Level& up = Cursor.Path[l - 1];
    if (up.Position < up.Node.Keys.size()) {
      up.Node.Keys[up.Position] = key;
      return write(l - 1);
    }
  }
  return UTSUCCESS;
}

UtStatus DbfBtreeWriter::locateForInsert(const std::string& key, U32 recordNumber, bool* exact, bool* keyPresent) {
  Cursor.reset();
  Cursor.startWalk();
  if (Cursor.descend(Store.getRootBlock(), DbfBtreeCursor::Edge::Search, &key)) return UTFAILURE;
  for (;;) {
    DbfBtreeCursor::Level& leaf = Cursor.Path.back();
    while (leaf.Position < leaf.Node.Keys.size()) {
      if (Store.compareKeys(leaf.Node.Keys[leaf.Position], key) != 0) return UTSUCCESS;
      *keyPresent = true;
      const U32 existing = leaf.Node.RecNos[leaf.Position];
      if (existing == recordNumber) {
        *exact = true;
        return UTSUCCESS;
      }
      if (existing > recordNumber) return UTSUCCESS;
      ++leaf.Position;
    }
    // Past this leaf's end: equal keys with smaller record numbers may go on in the next leaf.
    // Only the last leaf of the tree takes a key at its end, so no separator above must grow.
    std::vector<DbfBtreeCursor::Level> saved = Cursor.Path;
    bool found = false;
    if (Cursor.stepForward(&found)) return UTFAILURE;
    if (!found) {
      Cursor.Path = std::move(saved);
      return UTSUCCESS;
    }
  }
}

UtStatus DbfBtreeWriter::insert(const std::string& key, U32 recordNumber, bool unique, bool* inserted) {
  *inserted = false;
  bool exact = false;
  bool present = false;
  if (locateForInsert(key, recordNumber, &exact, &present)) return finish(UTFAILURE);
  if (exact) return finish(Store.corrupt("the key is already present with this record number"));
  if (unique && present) return finish(UTSUCCESS);
  if (insertInto(Cursor.Path.size() - 1, key, recordNumber)) return finish(UTFAILURE);
  *inserted = true;
  return finish(UTSUCCESS);
}

// Leaf: inserts (key, value = record number) at the level's position. Inner: inserts `key` (the
// greatest key of the child at the position, which split) and `value` (its new right half) as
// the child after it.
UtStatus DbfBtreeWriter::insertInto(size_t level, const std::string& key, U32 value) {
  DbfBtreeCursor::Level& lv = Cursor.Path[level];
  DbfBtreeNode& node = lv.Node;
  const size_t position = lv.Position;
  node.Keys.insert(node.Keys.begin() + static_cast<std::ptrdiff_t>(position), key);
  if (node.Leaf) {
    node.RecNos.insert(node.RecNos.begin() + static_cast<std::ptrdiff_t>(position), value);
  } else {
    node.Children.insert(node.Children.begin() + static_cast<std::ptrdiff_t>(position) + 1, value);
  }
  if (node.Keys.size() > Store.getMaxKeys()) return splitAndPromote(level);
  if (write(level)) return UTFAILURE;
  if (node.Leaf && position + 1 == node.Keys.size()) return setMaximum(level, key);
  return UTSUCCESS;
}

// The node at `level` holds one key more than a node may: its upper part moves to a new block
// and the old node's new greatest key goes up with the new block (a new root above the old one
// when it was the root).
UtStatus DbfBtreeWriter::splitAndPromote(size_t level) {
  DbfBtreeCursor::Level& lv = Cursor.Path[level];
  DbfBtreeNode& node = lv.Node;
  const size_t maxKeys = Store.getMaxKeys();
  DbfBtreeNode right;
  right.Leaf = node.Leaf;
  std::string promoted;
  if (node.Leaf) {
    // The old leaf keeps half of its former keys; the new key stays with the half it fell in.
    const size_t keep = lv.Position < maxKeys / 2 ? maxKeys / 2 + 1 : maxKeys / 2;
    right.Keys.assign(node.Keys.begin() + static_cast<std::ptrdiff_t>(keep), node.Keys.end());
    right.RecNos.assign(node.RecNos.begin() + static_cast<std::ptrdiff_t>(keep), node.RecNos.end());
    node.Keys.resize(keep);
    node.RecNos.resize(keep);
    promoted = node.Keys.back();
  } else {
    // Key `keep` goes up: its child becomes the old node's tail.
    const size_t keep = node.Keys.size() / 2;
    promoted = node.Keys[keep];
    right.Keys.assign(node.Keys.begin() + static_cast<std::ptrdiff_t>(keep) + 1, node.Keys.end());
    right.Children.assign(node.Children.begin() + static_cast<std::ptrdiff_t>(keep) + 1, node.Children.end());
    node.Keys.resize(keep);
    node.Children.resize(keep + 1);
  }
  U32 rightBlock = 0;
  if (Store.allocateBlock(&rightBlock) || Store.writeNode(rightBlock, right) || write(level)) return UTFAILURE;
  if (level == 0) {
    DbfBtreeNode root;
    root.Leaf = false;
    root.Keys.push_back(promoted);
    root.Children = {lv.Block, rightBlock};
    U32 rootBlock = 0;
    if (Store.allocateBlock(&rootBlock) || Store.writeNode(rootBlock, root)) return UTFAILURE;
    Store.setRootBlock(rootBlock);
    return UTSUCCESS;
  }
  return insertInto(level - 1, promoted, rightBlock);
}

UtStatus DbfBtreeWriter::remove(const std::string& key, U32 recordNumber, bool unique, bool* removed) {
  *removed = false;
  bool found = false;
  if (Cursor.seek(key, &found)) return finish(UTFAILURE);
  while (found && Store.compareKeys(Cursor.key(), key) == 0 && Cursor.recordNumber() != recordNumber) {
    if (Cursor.next(&found)) return finish(UTFAILURE);
  }
  if (!found || Store.compareKeys(Cursor.key(), key) != 0) {
    if (unique) return finish(UTSUCCESS);
    utAddError(ERR_KEY_NOT_FOUND) << ": " << Store.getFileName() << ": record " << recordNumber;
    return finish(UTFAILURE);
  }
  const size_t leafLevel = Cursor.Path.size() - 1;
  DbfBtreeCursor::Level& leaf = Cursor.Path[leafLevel];
  const size_t position = leaf.Position;
  leaf.Node.Keys.erase(leaf.Node.Keys.begin() + static_cast<std::ptrdiff_t>(position));
  leaf.Node.RecNos.erase(leaf.Node.RecNos.begin() + static_cast<std::ptrdiff_t>(position));
  *removed = true;
  if (write(leafLevel)) return finish(UTFAILURE);
  if (leafLevel == 0) return finish(UTSUCCESS);
  if (leaf.Node.Keys.empty()) return finish(removeChild(leafLevel - 1));  // the emptied block is not reused
  if (position == leaf.Node.Keys.size()) return finish(setMaximum(leafLevel, leaf.Node.Keys.back()));
  return finish(UTSUCCESS);
}

// Removes the child at the position of the inner node at `level` (an emptied leaf, or a node
// merged into its sibling).
UtStatus DbfBtreeWriter::removeChild(size_t level) {
  DbfBtreeCursor::Level& lv = Cursor.Path[level];
  DbfBtreeNode& node = lv.Node;
  const size_t n = node.Keys.size();
  if (n == 0) return Store.corrupt("an inner node has no keys");
  const size_t position = lv.Position;
  const bool tail = position >= n;
  std::string newMaximum;
  if (!tail) {
    node.Keys.erase(node.Keys.begin() + static_cast<std::ptrdiff_t>(position));
    node.Children.erase(node.Children.begin() + static_cast<std::ptrdiff_t>(position));
  } else {
    newMaximum = node.Keys.back();  // the child before the tail becomes the tail
    node.Keys.pop_back();
    node.Children.pop_back();
  }
  if (!node.Keys.empty()) {
    if (write(level)) return UTFAILURE;
    return tail ? setMaximum(level, newMaximum) : UTSUCCESS;
  }
  if (level == 0) {  // a root with one child left: the child becomes the root
    Store.setRootBlock(node.Children[0]);
    return UTSUCCESS;
  }
  if (tail && setMaximum(level, newMaximum)) return UTFAILURE;
  return fixUnderflow(level);
}

// The inner node at `level` (not the root) has one child and no key left: it borrows a child
// from a sibling that has two keys or more, or else gives its child to the sibling and leaves
// its parent, which may underflow in turn.
UtStatus DbfBtreeWriter::fixUnderflow(size_t level) {
  DbfBtreeCursor::Level& lv = Cursor.Path[level];
  DbfBtreeCursor::Level& up = Cursor.Path[level - 1];
  DbfBtreeNode& parent = up.Node;
  const size_t j = up.Position;
  const U32 child = lv.Node.Children[0];
  const bool fromLeft = j > 0;
  if (!fromLeft && j + 1 >= parent.Children.size()) return Store.corrupt("an inner node has no keys");
  const U32 siblingBlock = parent.Children[fromLeft ? j - 1 : j + 1];
  DbfBtreeNode sibling;
  if (Store.readNode(siblingBlock, &sibling)) return UTFAILURE;
  if (sibling.Leaf || sibling.Keys.empty()) return Store.corrupt("sibling nodes lie at different depths");
  DbfBtreeNode& node = lv.Node;
  if (sibling.Keys.size() >= 2) {
    if (fromLeft) {
      const U32 moved = sibling.Children.back();
      const std::string movedMaximum = parent.Keys[j - 1];
      sibling.Children.pop_back();
      parent.Keys[j - 1] = sibling.Keys.back();
      sibling.Keys.pop_back();
      node.Keys = {movedMaximum};
      node.Children = {moved, child};
    } else {
      const U32 moved = sibling.Children.front();
      const std::string childMaximum = parent.Keys[j];
      parent.Keys[j] = sibling.Keys.front();
      sibling.Keys.erase(sibling.Keys.begin());
      sibling.Children.erase(sibling.Children.begin());
      node.Keys = {childMaximum};
      node.Children = {child, moved};
    }
    if (Store.writeNode(siblingBlock, sibling) || write(level)) return UTFAILURE;
    return write(level - 1);
  }
  if (fromLeft) {
    sibling.Keys.push_back(parent.Keys[j - 1]);  // the greatest key of its former tail
    sibling.Children.push_back(child);
    parent.Keys.erase(parent.Keys.begin() + static_cast<std::ptrdiff_t>(j) - 1);
  } else {
    sibling.Keys.insert(sibling.Keys.begin(), parent.Keys[j]);
    sibling.Children.insert(sibling.Children.begin(), child);
    parent.Keys.erase(parent.Keys.begin() + static_cast<std::ptrdiff_t>(j));
  }
  parent.Children.erase(parent.Children.begin() + static_cast<std::ptrdiff_t>(j));
  if (Store.writeNode(siblingBlock, sibling)) return UTFAILURE;
  if (!parent.Keys.empty()) return write(level - 1);
  if (level - 1 == 0) {
    Store.setRootBlock(parent.Children[0]);
    return UTSUCCESS;
  }
  return fixUnderflow(level - 1);
}
