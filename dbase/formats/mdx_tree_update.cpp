// Insertion and deletion in one .mdx tag (see mdx_tree.h).
#include <array>
#include <set>
#include <vector>

#include "dbase/formats/mdx_tree.h"
#include "util/endian.h"
#include "util/error.h"

namespace {
constexpr U32 ERR_MDX_KEY_NOT_FOUND = 1225;
}

// Each change and verify starts here, so that it works on the headers as they are on disk. The
// file size is taken before the tag header is checked, since the root block is tested against it.
// Name and HeaderBlock still come from open.
UtStatus MdxTag::refresh() {
  std::array<U8, MDX_FILE_HEADER_LENGTH> file{};
  U32 count = 0;
  if (bosFileRead(Handle, 0, file.data(), MDX_FILE_HEADER_LENGTH, &count) != UTSUCCESS) return UTFAILURE;
  MdxFileHeader header;
  if (header.decode(std::span<const U8>(file.data(), count), FileName) != UTSUCCESS ||
      mdxCheckFileHeader(header, FileName) != UTSUCCESS)
    return UTFAILURE;
  File = header;
  if (bosFileSize(Handle, &FileSize) != UTSUCCESS) return UTFAILURE;
  std::array<U8, MDX_TAG_HEADER_LENGTH> bytes{};
  if (bosFileRead(Handle, static_cast<U64>(HeaderBlock) * MDX_UNIT, bytes.data(), MDX_TAG_HEADER_LENGTH, &count) !=
      UTSUCCESS)
    return UTFAILURE;
  MdxTagHeader tag;
  if (tag.decode(std::span<const U8>(bytes.data(), count), FileName) != UTSUCCESS ||
      mdxCheckTagHeader(tag, File, FileSize, Name, FileName) != UTSUCCESS)
    return UTFAILURE;
  Header = tag;
  // Drops the count left by an earlier change that failed before writeHeaders.
  AddedBlocks = 0;
  return UTSUCCESS;
}

UtStatus MdxTag::readNode(U32 block, MdxNode* node) {
  std::vector<U8> bytes(File.BlockBytes);
  U32 count = 0;
  if (bosFileRead(Handle, static_cast<U64>(block) * MDX_UNIT, bytes.data(), File.BlockBytes, &count) != UTSUCCESS)
    return UTFAILURE;
  return mdxDecodeNode(std::span<const U8>(bytes.data(), count), Header, File.BlockBytes, FileSize, block, FileName,
                       node);
}

UtStatus MdxTag::writeNode(U32 block, const MdxNode& node) {
  std::vector<U8> bytes(File.BlockBytes);
  mdxEncodeNode(node, Header, bytes);
  if (bosFileWrite(Handle, static_cast<U64>(block) * MDX_UNIT, bytes.data(), File.BlockBytes) != UTSUCCESS)
    return UTFAILURE;
  // Node checks reject children outside the file, so the size must grow with each node added
  // during a change, or reading a parent of the new node would fail.
  FileSize = std::max<U64>(FileSize, static_cast<U64>(block) * MDX_UNIT + File.BlockBytes);
  return UTSUCCESS;
}

// Takes the later of NextNode and the end of the file rounded up to a unit, so a NextNode that
// lags behind the file does not lead into existing data. With 10240 bytes, NextNode 20 and
// BlockSize 2, the node gets block 20 and NextNode becomes 22. The limit keeps the file below 2
// GB. NextNode reaches the disk in writeHeaders.
UtStatus MdxTag::allocBlock(U32* block) {
  U64 at = std::max<U64>(File.NextNode, (FileSize + MDX_UNIT - 1) / MDX_UNIT);
  if (at + File.BlockSize > 0x7FFFFFFF / MDX_UNIT) return mdxCorrupt(FileName, "the file is full");
  *block = static_cast<U32>(at);
  File.NextNode = static_cast<U32>(at + File.BlockSize);
  AddedBlocks += File.BlockSize;
  return UTSUCCESS;
}

// The greatest key of the subtree at `block`: down the tail children to a leaf's last key.
UtStatus MdxTag::greatestKey(U32 block, std::string* key) {
  // The greatest key is read from the leaf itself, not from inner keys, so it is right even while
  // the inner keys on the way are out of date. The nodes below must already be written.
  for (U32 depth = 0; depth < MDX_MAX_DEPTH; ++depth) {
    MdxNode node;
    if (readNode(block, &node) != UTSUCCESS) return UTFAILURE;
    if (node.isLeaf()) {
      *key = node.Entries.empty() ? std::string(Header.KeyLength, '\0') : node.Entries.back().Key;
      return UTSUCCESS;
    }
    block = node.Tail;
  }
  return mdxCorrupt(FileName, "tag " + Name + ": the tree is too deep");
}

// Sets every key of an inner node to the greatest key of its child.
UtStatus MdxTag::refreshKeys(MdxNode* node) {
  for (MdxEntry& e : node->Entries)
    if (greatestKey(e.Number, &e.Key) != UTSUCCESS) return UTFAILURE;
  return UTSUCCESS;
}

// Sets the key of the path entry at the step's position (not the tail) to its child's greatest
// key, writing the node when it changed.
UtStatus MdxTag::refreshKeyAt(MdxTagCursor::Step* step) {
  // The tail has no key of its own; its greatest key shows up in an ancestor instead, so callers
  // go on to the levels above.
  if (step->Pos >= step->Node.Entries.size()) return UTSUCCESS;
  MdxEntry& e = step->Node.Entries[step->Pos];
  std::string key;
  if (greatestKey(e.Number, &key) != UTSUCCESS) return UTFAILURE;
  if (key == e.Key) return UTSUCCESS;
  e.Key = key;
  return writeNode(step->Block, step->Node);
}

// Patches the root, block count and modification count into the header bytes read back from disk,
// so the key expression and other fields stay as stored. The modification count is one byte and
// wraps from 255 to 0.
UtStatus MdxTag::writeHeaders() {
  std::array<U8, MDX_TAG_HEADER_LENGTH> bytes{};
  U64 at = static_cast<U64>(HeaderBlock) * MDX_UNIT;
  if (bosFileRead(Handle, at, bytes.data(), MDX_TAG_HEADER_LENGTH, nullptr) != UTSUCCESS) return UTFAILURE;
  utStoreLe32(bytes.data(), Header.RootNode);
  Header.NumBlocks += AddedBlocks;
  utStoreLe32(bytes.data() + 4, Header.NumBlocks);
  bytes[20] = ++Header.ModificationCount;
  if (bosFileWrite(Handle, at, bytes.data(), MDX_TAG_HEADER_LENGTH) != UTSUCCESS) return UTFAILURE;
  if (AddedBlocks == 0) return UTSUCCESS;
  U8 next[4];
  utStoreLe32(next, File.NextNode);
  AddedBlocks = 0;
  return bosFileWrite(Handle, 32, next, 4);
}

// Orders entries of equal keys by record number, reversed in a descending tag. This suits leaf
// entries only, because the number of an inner entry is a block.
int MdxTag::compareEntry(const MdxEntry& e, std::string_view key, U32 recno) const {
  int c = compare(e.Key, key);
  if (c != 0) return c;
  if (e.Number == recno) return 0;
  bool less = e.Number < recno;
  if (Header.isDescending()) less = !less;
  return less ? -1 : 1;
}

UtStatus MdxTag::insert(std::string_view keyIn, U32 recno) {
  if (refresh() != UTSUCCESS) return UTFAILURE;
  // Cuts or pads the key to the stored length: with KeyLength 5, the character key AB becomes AB
  // and three spaces.
  std::string key(keyIn.substr(0, Header.KeyLength));
  key.resize(Header.KeyLength, Header.KeyType == 'C' ? ' ' : '\0');
  MdxTagCursor cursor;
  if (seek(&cursor, key) != UTSUCCESS) return UTFAILURE;
  // Returns before anything is written, so the modification count stays unchanged as well.
  if (Header.isUnique() && !cursor.atEnd() && compare(cursor.key(), key) == 0) return UTSUCCESS;
  // Down to the first leaf that can hold the key, then on across leaves of equal keys that come
  // before (key, recno).
  cursor.Path.clear();
  // The path from seek cannot be reused: it ignores record numbers, and it is empty when the key
  // lies past the last entry, while the insertion needs a leaf even then.
  U32 block = Header.RootNode;
  for (;;) {
    if (push(&cursor, block) != UTSUCCESS) return UTFAILURE;
    MdxTagCursor::Step& top = cursor.Path.back();
    U32 pos = 0;
    if (top.Node.isLeaf()) {
      while (pos < top.Node.Entries.size() && compareEntry(top.Node.Entries[pos], key, recno) < 0) ++pos;
      top.Pos = pos;
      break;
    }
    while (pos < top.Node.Entries.size() && compare(top.Node.Entries[pos].Key, key) < 0) ++pos;
    top.Pos = pos;
    block = top.Node.child(pos);
  }
  for (;;) {
    MdxTagCursor::Step& leaf = cursor.Path.back();
    if (leaf.Pos < leaf.Node.Entries.size()) {
      if (compareEntry(leaf.Node.Entries[leaf.Pos], key, recno) == 0)
        return mdxCorrupt(FileName, "tag " + Name + ": record " + std::to_string(recno) + " is already there");
      break;
    }
    // Equal keys may run over several leaves. If this leaf ends with B/1, B/3 and the next holds
    // B/5, B/9, then B/4 stays here at the end, while B/7 moves on to position 1 of the next leaf.
    // The probe is a copy, so this path is kept when the next leaf starts too late. An exact match
    // also moves on, and the next pass reports it.
    MdxTagCursor probe = cursor;
    if (settle(&probe) != UTSUCCESS) return UTFAILURE;
    if (probe.atEnd() || compareEntry(probe.Path.back().Node.Entries[0], key, recno) > 0) break;
    cursor = std::move(probe);
    MdxTagCursor::Step& next = cursor.Path.back();
    while (next.Pos < next.Node.Entries.size() && compareEntry(next.Node.Entries[next.Pos], key, recno) < 0) ++next.Pos;
  }
  auto& path = cursor.Path;
  MdxEntry entry{recno, key};
  U32 right = 0;  // in an inner node: the child after the new entry
  // Going up, entry holds the left half of the child just split and its new greatest key. The old
  // entry for that child slides one place right and is pointed at the new node, keeping its key,
  // which is still the greatest of the right half. For example (20, M) becomes (20, F), (30, M).
  // If the child was the tail, the new node becomes the tail.
  for (size_t level = path.size(); level-- > 0;) {
    MdxTagCursor::Step& step = path[level];
    MdxNode& node = step.Node;
    node.Entries.insert(node.Entries.begin() + step.Pos, entry);
    if (!node.isLeaf()) {
      if (step.Pos + 1 < node.Entries.size()) node.Entries[step.Pos + 1].Number = right;
      else node.Tail = right;
    }
    // The climb ends at the first node with room. Ancestors need no new keys: an entry placed
    // under a keyed child does not sort after that child's key, and the tail has none.
    if (node.Entries.size() <= Header.MaxKeys) {
      if (writeNode(step.Block, node) != UTSUCCESS) return UTFAILURE;
      return writeHeaders();
    }
    // Split: the left half stays, the right half moves to a new node after it.
    MdxNode rightNode;
    // A leaf of 5 entries splits into 2 and 3. An inner node of 5 keys keeps 2, passes key 2 (from
    // 0) up to the parent and gives 2 to the new node. The child of the key passed up becomes the
    // left tail, so each side has 3 children.
    size_t half = node.Entries.size() / 2;
    U32 newBlock = 0;
    if (allocBlock(&newBlock) != UTSUCCESS) return UTFAILURE;
    std::string leftGreatest;
    if (node.isLeaf()) {
      rightNode.Entries.assign(node.Entries.begin() + static_cast<long>(half), node.Entries.end());
      node.Entries.resize(half);
      leftGreatest = node.Entries.back().Key;
    } else {
      rightNode.Entries.assign(node.Entries.begin() + static_cast<long>(half) + 1, node.Entries.end());
      rightNode.Tail = node.Tail;
      node.Tail = node.Entries[half].Number;
      leftGreatest = node.Entries[half].Key;
      node.Entries.resize(half);
    }
    rightNode.PrevBlock = step.Block;
    if (writeNode(newBlock, rightNode) != UTSUCCESS || writeNode(step.Block, node) != UTSUCCESS) return UTFAILURE;
    entry = MdxEntry{step.Block, leftGreatest};
    right = newBlock;
    // A split root needs a new root above it, with the left half as its one entry and the right
    // half as tail. The old root keeps its block.
    if (level == 0) {
      MdxNode root;
      root.Entries.push_back(entry);
      root.Tail = newBlock;
      U32 rootBlock = 0;
      if (allocBlock(&rootBlock) != UTSUCCESS || writeNode(rootBlock, root) != UTSUCCESS) return UTFAILURE;
      Header.RootNode = rootBlock;
    }
  }
  return writeHeaders();
}

UtStatus MdxTag::remove(std::string_view keyIn, U32 recno) {
  if (refresh() != UTSUCCESS) return UTFAILURE;
  std::string key(keyIn.substr(0, Header.KeyLength));
  key.resize(Header.KeyLength, Header.KeyType == 'C' ? ' ' : '\0');
  MdxTagCursor cursor;
  if (seek(&cursor, key) != UTSUCCESS) return UTFAILURE;
  // Steps through the equal keys one by one, because seek stops at the first of them whatever its
  // record number.
  while (!cursor.atEnd() && compare(cursor.key(), key) == 0 && cursor.recno() != recno)
    if (next(&cursor) != UTSUCCESS) return UTFAILURE;
  if (cursor.atEnd() || compare(cursor.key(), key) != 0) {
    // A unique tag holds one record per key, so a record whose key was not added on insertion has
    // nothing to remove.
    if (Header.isUnique()) return UTSUCCESS;
    utAddError(ERR_MDX_KEY_NOT_FOUND) << ": " << FileName << ": tag " << Name << ": record " << recno;
    return UTFAILURE;
  }
  auto& path = cursor.Path;
  MdxTagCursor::Step& leaf = path.back();
  leaf.Node.Entries.erase(leaf.Node.Entries.begin() + leaf.Pos);
  // The leaf has to be on disk before the parents' keys are renewed, since greatestKey reads it
  // from there. An emptied leaf that is also the root stays as an empty tree.
  if (writeNode(leaf.Block, leaf.Node) != UTSUCCESS) return UTFAILURE;
  if (leaf.Node.Entries.empty() && path.size() > 1) {
    if (fixUpper(&cursor, path.size() - 2) != UTSUCCESS) return UTFAILURE;
  } else {
    // The parents' keys of this leaf follow its new greatest key.
    for (size_t level = path.size() - 1; level-- > 0;) {
      MdxTagCursor::Step& step = path[level];
      if (refreshKeyAt(&step) != UTSUCCESS) return UTFAILURE;
    }
  }
  return writeHeaders();
}

// The inner node at `level` loses its child at its position (emptied). A node left with one
// child borrows from or merges with a neighbour; the root left with one child gives way to it.
UtStatus MdxTag::fixUpper(MdxTagCursor* cursor, size_t level) {
  auto& path = cursor->Path;
  for (;; --level) {
    MdxTagCursor::Step& step = path[level];
    MdxNode& node = step.Node;
    size_t s = step.Pos;
    // Removing a keyed child drops its entry. Removing the tail makes the last entry's child the
    // new tail and drops that key: (20, F), (22, M), tail 24 becomes (20, F), tail 22.
    if (s < node.Entries.size()) {
      node.Entries.erase(node.Entries.begin() + static_cast<long>(s));
    } else {
      node.Tail = node.Entries.back().Number;
      node.Entries.pop_back();
    }
    bool stillOne = node.Entries.empty();  // one child left
    if (!stillOne || level == 0) {
      if (stillOne && level == 0) {
        // This changes the header in memory; remove stores it through writeHeaders. The old root
        // block is simply left behind.
        Header.RootNode = node.Tail;  // the tree loses a level
      } else {
        if (refreshKeys(&node) != UTSUCCESS || writeNode(step.Block, node) != UTSUCCESS) return UTFAILURE;
      }
      for (size_t up = level; up-- > 0;) {
        MdxTagCursor::Step& p = path[up];
        if (refreshKeyAt(&p) != UTSUCCESS) return UTFAILURE;
      }
      return UTSUCCESS;
    }
    // One child left, below the root: take a neighbour through the parent.
    MdxTagCursor::Step& parentStep = path[level - 1];
    MdxNode& parent = parentStep.Node;
    size_t at = parentStep.Pos;
    // The left neighbour is used if there is one, otherwise the right. The parent has at least two
    // children at this point, so one of them exists.
    bool fromLeft = at > 0;
    size_t siblingAt = fromLeft ? at - 1 : at + 1;
    U32 siblingBlock = parent.child(siblingAt);
    MdxNode sibling;
    if (readNode(siblingBlock, &sibling) != UTSUCCESS) return UTFAILURE;
    U32 only = node.Tail;
    // With two keys the neighbour has three children and can give one away. With fewer it could
    // not, so the nodes are merged instead.
    if (sibling.Entries.size() >= 2) {
      // Borrow the neighbour's nearest child.
      if (fromLeft) {
        U32 moved = sibling.Tail;
        sibling.Tail = sibling.Entries.back().Number;
        sibling.Entries.pop_back();
        node.Entries.insert(node.Entries.begin(), MdxEntry{moved, std::string()});
      } else {
        MdxEntry moved = sibling.Entries.front();
        sibling.Entries.erase(sibling.Entries.begin());
        node.Entries.push_back(MdxEntry{only, std::string()});
        node.Tail = moved.Number;
      }
      // Entries moved between the nodes were given empty keys, and the old tail had none, so the
      // keys are read again from the children before either node is written.
      if (refreshKeys(&node) != UTSUCCESS || refreshKeys(&sibling) != UTSUCCESS ||
          writeNode(step.Block, node) != UTSUCCESS || writeNode(siblingBlock, sibling) != UTSUCCESS)
        return UTFAILURE;
      for (size_t up = level; up-- > 0;) {
        MdxTagCursor::Step& p = path[up];
        if (refreshKeyAt(&p) != UTSUCCESS) return UTFAILURE;
      }
      return UTSUCCESS;
    }
    // Merge: the only child joins the neighbour; this node leaves its parent.
    if (fromLeft) {
      sibling.Entries.push_back(MdxEntry{sibling.Tail, std::string()});
      sibling.Tail = only;
    } else {
      sibling.Entries.insert(sibling.Entries.begin(), MdxEntry{only, std::string()});
    }
    if (refreshKeys(&sibling) != UTSUCCESS || writeNode(siblingBlock, sibling) != UTSUCCESS) return UTFAILURE;
    // The merged node is written out empty and its block is not reused. The loop then goes up one
    // level, where the parent's position still points at this node and its entry is taken out in
    // the same way, which may leave the parent with one child in turn.
    node.Entries.clear();
    node.Tail = 0;
    if (writeNode(step.Block, node) != UTSUCCESS) return UTFAILURE;
    if (level == 0) return UTSUCCESS;  // not reached: level 0 is handled above
  }
}

// Shared by the whole recursion. Previous carries the last entry from one leaf to the next, so
// order is checked across leaf borders too, and LeafLevel holds the first leaf's level plus one,
// with 0 meaning none met yet.
struct MdxTag::VerifyState {
  U32 LeafLevel = 0;
  bool HavePrevious = false;
  MdxEntry Previous;
  std::set<U32> Seen;
  U64 Keys = 0;
};

UtStatus MdxTag::verify(U64* keyCount) {
  *keyCount = 0;
  if (refresh() != UTSUCCESS) return UTFAILURE;
  VerifyState state;
  std::string greatest;
  if (verifyNode(Header.RootNode, 0, &state, &greatest) != UTSUCCESS) return UTFAILURE;
  *keyCount = state.Keys;
  return UTSUCCESS;
}

UtStatus MdxTag::verifyNode(U32 block, U32 level, VerifyState* state, std::string* greatest) {
  auto fault = [&](const std::string& what) {
    return mdxCorrupt(FileName, "tag " + Name + ": node " + std::to_string(block) + ": " + what);
  };
  if (level >= MDX_MAX_DEPTH) return fault("the tree is too deep");
  // Catches both a loop and a node shared by two parents, which the path check in push would not
  // see.
  if (!state->Seen.insert(block).second) return fault("reached twice");
  MdxNode node;
  if (readNode(block, &node) != UTSUCCESS) return UTFAILURE;
  if (node.isLeaf()) {
    if (node.Entries.empty() && level > 0) return fault("an empty leaf below the root");
    if (state->LeafLevel == 0) state->LeafLevel = level + 1;
    else if (!node.Entries.empty() && state->LeafLevel != level + 1) return fault("leaves at different depths");
    for (const MdxEntry& e : node.Entries) {
      if (state->HavePrevious && compareEntry(state->Previous, e.Key, e.Number) > 0) return fault("keys out of order");
      state->Previous = e;
      state->HavePrevious = true;
      ++state->Keys;
    }
    *greatest = node.Entries.empty() ? std::string() : node.Entries.back().Key;
    return UTSUCCESS;
  }
  if (node.Entries.empty()) return fault("an inner node without a key");
  // The count runs to n inclusive to take in the tail, which has no key to compare. Its greatest
  // key is what this node hands up, since the last pass sets the result.
  for (size_t i = 0; i <= node.Entries.size(); ++i) {
    std::string below;
    if (verifyNode(node.child(i), level + 1, state, &below) != UTSUCCESS) return UTFAILURE;
    if (i < node.Entries.size() && compare(below, node.Entries[i].Key) != 0)
      return fault("an inner key is not the greatest key of its child");
    *greatest = below;
  }
  return UTSUCCESS;
}
