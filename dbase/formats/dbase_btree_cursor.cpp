/*
 * Moves through a B-tree while holding decoded copies of just the nodes from the root to one leaf.
 * seek(), first() and last() drop that path, restart the damage counters and descend from the
 * root. next() and previous() move inside the leaf and, at its edge, climb to the nearest node
 * with another child on that side and descend again. The copies do not follow later writes to the
 * tree, so a cursor must be positioned anew after a change.
 */
#include "dbase/formats/dbase_btree.h"

#include "util/error.h"

namespace {
constexpr U32 ERR_INDEX_CORRUPT = 1238;
}  // namespace

UtStatus DbfBtreeStore::corrupt(const char* what) const {
  utAddError(ERR_INDEX_CORRUPT) << ": " << getFileName() << ": " << what;
  return UTFAILURE;
}

void DbfBtreeCursor::reset() { Path.clear(); }

bool DbfBtreeCursor::atEntry() const {
  // A walk that failed can leave an inner node on top of the path, so the leaf test is needed
  // before RecNos may be used.
  return !Path.empty() && Path.back().Node.Leaf && Path.back().Position < Path.back().Node.Keys.size();
}

const std::string& DbfBtreeCursor::key() const { return Path.back().Node.Keys[Path.back().Position]; }

U32 DbfBtreeCursor::recordNumber() const { return Path.back().Node.RecNos[Path.back().Position]; }

// Returns the first position whose key is not smaller: in 10, 20, 20, 30, key 20 gives 1 and key
// 35 gives 4. In an inner node this picks the leftmost child that can hold the key, and 4 would be
// the tail.
size_t DbfBtreeCursor::lowerBound(const DbfBtreeNode& node, const std::string& key) const {
  size_t lower = 0;
  size_t upper = node.Keys.size();
  while (lower < upper) {
    size_t middle = lower + (upper - lower) / 2;
    if (Store.compareKeys(node.Keys[middle], key) < 0) {
      lower = middle + 1;
    } else {
      upper = middle;
    }
  }
  return lower;
}

UtStatus DbfBtreeCursor::enter(U32 block) {
  if (Path.size() >= DBF_BTREE_MAX_DEPTH) return Store.corrupt("the tree is deeper than any sound index");
  for (const Level& level : Path) {
    if (level.Block == block) return Store.corrupt("a child block refers back to a node above it");
  }
  // Catches what the path test cannot see, such as a block shared by two parents.
  if (++NodesEntered > Store.getBlockLimit()) return Store.corrupt("a walk enters more nodes than the file holds");
  Level level;
  level.Block = block;
  // The level is pushed only after a successful read, so the path holds no undecoded node.
  if (Store.readNode(block, &level.Node)) return UTFAILURE;
  Path.push_back(std::move(level));
  return UTSUCCESS;
}

UtStatus DbfBtreeCursor::descend(U32 block, Edge edge, const std::string* key) {
  for (;;) {
    if (enter(block)) return UTFAILURE;
    Level& top = Path.back();
    const size_t n = top.Node.Keys.size();
    if (top.Node.Leaf) {
      // The first leaf of a walk fixes the depth that later leaves must match.
      if (LeafDepth == 0) {
        LeafDepth = Path.size();
      } else if (LeafDepth != Path.size()) {
        return Store.corrupt("leaves lie at different depths");
      }
      if (edge == Edge::Search) {
        top.Position = lowerBound(top.Node, *key);
      } else {
        top.Position = (edge == Edge::Rightmost && n > 0) ? n - 1 : 0;
      }
      return UTSUCCESS;
    }
    if (edge == Edge::Search) {
      top.Position = lowerBound(top.Node, *key);  // n: the tail child
    } else {
      top.Position = edge == Edge::Rightmost ? n : 0;
    }
    block = top.Node.Children[top.Position];
  }
}

UtStatus DbfBtreeCursor::stepForward(bool* found) {
  for (;;) {
    // A node whose Position equals its key count was left through its tail and has nothing further
    // right, so it is dropped as well. With 2 keys and Position 1, the walk goes on to child 2,
    // the tail.
    Path.pop_back();  // the leaf is done
    while (!Path.empty() && Path.back().Position >= Path.back().Node.Keys.size()) Path.pop_back();
    if (Path.empty()) {
      *found = false;
      return UTSUCCESS;
    }
    Level& up = Path.back();
    ++up.Position;
    // The block number is passed by value because descend() grows Path, after which `up` may no
    // longer be valid.
    if (descend(up.Node.Children[up.Position], Edge::Leftmost, nullptr)) return UTFAILURE;
    if (!Path.back().Node.Keys.empty()) {
      *found = true;
      return UTSUCCESS;
    }
  }
}

UtStatus DbfBtreeCursor::stepBackward(bool* found) {
  for (;;) {
    Path.pop_back();
    while (!Path.empty() && Path.back().Position == 0) Path.pop_back();
    if (Path.empty()) {
      *found = false;
      return UTSUCCESS;
    }
    Level& up = Path.back();
    // Position 0 was dropped above, so the decrement cannot wrap.
    --up.Position;
    if (descend(up.Node.Children[up.Position], Edge::Rightmost, nullptr)) return UTFAILURE;
    if (!Path.back().Node.Keys.empty()) {
      *found = true;
      return UTSUCCESS;
    }
  }
}

UtStatus DbfBtreeCursor::seek(const std::string& key, bool* found) {
  reset();
  startWalk();
  *found = false;
  if (descend(Store.getRootBlock(), Edge::Search, &key)) return UTFAILURE;
  if (atEntry()) {
    *found = true;
    return UTSUCCESS;
  }
  // A separator may exceed the keys really below it: with separator 50 over a leaf ending in 40, a
  // seek for 45 lands past that leaf.
  return stepForward(found);  // past this leaf: the next one holds the first greater key
}

UtStatus DbfBtreeCursor::first(bool* found) {
  reset();
  startWalk();
  *found = false;
  if (descend(Store.getRootBlock(), Edge::Leftmost, nullptr)) return UTFAILURE;
  if (atEntry()) {
    *found = true;
    return UTSUCCESS;
  }
  return stepForward(found);
}

UtStatus DbfBtreeCursor::last(bool* found) {
  reset();
  startWalk();
  *found = false;
  if (descend(Store.getRootBlock(), Edge::Rightmost, nullptr)) return UTFAILURE;
  if (atEntry()) {
    *found = true;
    return UTSUCCESS;
  }
  return stepBackward(found);
}

UtStatus DbfBtreeCursor::next(bool* found) {
  // Running off the end empties the path, so another call starts over at the first entry; a loop
  // must stop when `found` is false.
  if (!atEntry()) return first(found);
  Level& leaf = Path.back();
  if (++leaf.Position < leaf.Node.Keys.size()) {
    *found = true;
    return UTSUCCESS;
  }
  return stepForward(found);
}

UtStatus DbfBtreeCursor::previous(bool* found) {
  if (!atEntry()) return last(found);
  Level& leaf = Path.back();
  if (leaf.Position > 0) {
    --leaf.Position;
    *found = true;
    return UTSUCCESS;
  }
  return stepBackward(found);
}
