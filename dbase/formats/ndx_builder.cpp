/*
 * Keeps one queue of pending entries per tree level and turns the queues into nodes from the
 * leaves up. Entries enter at level 0 through add, and each node that emit writes puts one entry
 * on the level above, so no written node is ever changed again. finish drains the levels from the
 * bottom until one holds a single child, which becomes the root. Until then the store's root is
 * not moved, so the tree is not complete for readers.
 */
#include "dbase/formats/ndx_builder.h"

#include "util/error.h"

UtStatus NdxBuilder::takeBlock(U32* block) {
  if (!RootBlockUsed) {
    RootBlockUsed = true;
    *block = Store.getRootBlock();
    return UTSUCCESS;
  }
  return Store.allocateBlock(block);
}

// Writes the first `count` items of `level` as one node and passes its greatest key and block
// to the level above.
UtStatus NdxBuilder::emit(size_t level, size_t count) {
  Level& lv = Levels[level];
  DbfBtreeNode node;
  node.Leaf = level == 0;
  const auto keysEnd = lv.Keys.begin() + static_cast<std::ptrdiff_t>(count);
  const auto valuesEnd = lv.Values.begin() + static_cast<std::ptrdiff_t>(count);
  std::string greatest = count > 0 ? lv.Keys[count - 1] : std::string();
  if (node.Leaf) {
    node.Keys.assign(lv.Keys.begin(), keysEnd);
    node.RecNos.assign(lv.Values.begin(), valuesEnd);
  } else {
    node.Keys.assign(lv.Keys.begin(), keysEnd - 1);  // the last child is the tail
    node.Children.assign(lv.Values.begin(), valuesEnd);
  }
  lv.Keys.erase(lv.Keys.begin(), keysEnd);
  lv.Values.erase(lv.Values.begin(), valuesEnd);
  lv.Emitted = true;
  U32 block = 0;
  if (takeBlock(&block) || Store.writeNode(block, node)) return UTFAILURE;
  // Growing the vector may move the levels, so `lv` must not be used from here on.
  if (level + 1 == Levels.size()) Levels.emplace_back();
  Levels[level + 1].Keys.push_back(std::move(greatest));
  Levels[level + 1].Values.push_back(block);
  return UTSUCCESS;
}

UtStatus NdxBuilder::add(const std::string& key, U32 recordNumber) {
  if (HasPrevious) {
    const int c = Store.compareKeys(key, PreviousKey);
    if (c < 0 || (c == 0 && recordNumber <= PreviousRecord)) {
      utAddError(UT_ERR_BAD_ARGUMENT) << ": index keys out of order for " << Store.getFileName();
      return UTFAILURE;
    }
    // A dropped duplicate leaves PreviousRecord at the kept record, and later duplicates are
    // measured against that one.
    if (c == 0 && Unique) return UTSUCCESS;
  }
  PreviousKey = key;
  PreviousRecord = recordNumber;
  HasPrevious = true;
  const size_t maxKeys = Store.getMaxKeys();
  // A full leaf waits for the next key before it is written, so after any accepted key finish
  // still has a leaf with keys to write.
  if (Levels[0].Keys.size() == maxKeys && emit(0, maxKeys)) return UTFAILURE;
  Levels[0].Keys.push_back(key);
  Levels[0].Values.push_back(recordNumber);
  // Inner levels keep two children back, so that the last node of a level never has one.
  for (size_t level = 1; level < Levels.size(); ++level) {
    if (Levels[level].Values.size() == maxKeys + 3 && emit(level, maxKeys + 1)) return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus NdxBuilder::finish() {
  const size_t maxKeys = Store.getMaxKeys();
  if (emit(0, Levels[0].Keys.size())) return UTFAILURE;  // also the empty root of an empty index
  for (size_t level = 1;; ++level) {
    // With maxKeys 25, 60 keys give leaves of 25, 25 and 10; their three entries make one level 1
    // node, whose single entry at level 2 names the root.
    if (Levels[level].Values.size() == 1 && !Levels[level].Emitted) {
      Store.setRootBlock(Levels[level].Values[0]);
      break;
    }
    while (Levels[level].Values.size() > maxKeys + 2) {
      if (emit(level, maxKeys + 1)) return UTFAILURE;
    }
    // Taking maxKeys + 1 children here would leave one child and a node without keys. With maxKeys
    // 25, 27 children are split into 25 and 2.
    if (Levels[level].Values.size() == maxKeys + 2 && emit(level, maxKeys)) return UTFAILURE;
    if (emit(level, Levels[level].Values.size())) return UTFAILURE;
  }
  Levels.assign(1, Level());
  HasPrevious = false;
  return Store.flushHeader();
}
