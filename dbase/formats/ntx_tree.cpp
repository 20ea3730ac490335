/*
 * Searches, walks, changes and verifies an .ntx B-tree in place. A cursor holds the path from the
 * root to the current page, with a decoded copy of each page and a position in it; an empty path
 * means there is no current entry. In the pages above the last one the position is the child that
 * was followed. Searches and updates begin with refreshHeader, while next and prev go on from the
 * cursor's copies. Insert splits pages upward along the path, and remove borrows or merges through
 * rebalance.
 */
#include "dbase/formats/ntx_tree.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "util/endian.h"
#include "util/error.h"

namespace {

UtStatus verifyFault(const std::string& fileName, const std::string& what) {
  utAddError(ERR_NTX_VERIFY) << ": " << fileName << ": " << what;
  return UTFAILURE;
}

}  // namespace

UtStatus NtxTree::open(BosFile* handle) {
  Handle = handle;
  FileName = handle->getName();
  return refreshHeader();
}

// Re-reads the header and the file length, so a root or free list changed by another program is
// seen. Header is replaced only after the checks pass.
UtStatus NtxTree::refreshHeader() {
  std::array<U8, NTX_HEADER_LENGTH> bytes{};
  U32 count = 0;
  if (bosFileRead(Handle, 0, bytes.data(), NTX_HEADER_LENGTH, &count) != UTSUCCESS) return UTFAILURE;
  if (bosFileSize(Handle, &FileSize) != UTSUCCESS) return UTFAILURE;
  NtxFileHeader header;
  if (header.decode(std::span<const U8>(bytes.data(), count), FileName) != UTSUCCESS) return UTFAILURE;
  if (ntxCheckHeader(header, FileSize, FileName) != UTSUCCESS) return UTFAILURE;
  Header = header;
  return UTSUCCESS;
}

UtStatus NtxTree::writeHeader() {
  // Only the change counter, the root and the free-list head change after creation.
  ++Header.Version;
  // The 10 bytes cover file offsets 2 to 11, where Version, RootNode and NextNode lie next to each
  // other.
  std::array<U8, 10> bytes{};
  utStoreLe16(bytes.data(), Header.Version);
  utStoreLe32(bytes.data() + 2, Header.RootNode);
  utStoreLe32(bytes.data() + 6, Header.NextNode);
  return bosFileWrite(Handle, 2, bytes.data(), static_cast<U32>(bytes.size()));
}

int NtxTree::compareKeys(std::string_view a, std::string_view b) const {
  // Bytes beyond KeyLength do not count. In ascending order a shorter key that matches as far as
  // it goes sorts first: SMI comes before SMITH, so a seek for SMI can land on SMITH.
  size_t n = std::min<size_t>({a.size(), b.size(), Header.KeyLength});
  int c = std::memcmp(a.data(), b.data(), n);
  if (c == 0 && a.size() != b.size() && (a.size() < Header.KeyLength || b.size() < Header.KeyLength))
    c = a.size() < b.size() ? -1 : 1;
  c = c < 0 ? -1 : (c > 0 ? 1 : 0);
  return Header.isDescending() ? -c : c;
}

UtStatus NtxTree::readNode(U32 offset, NtxNode* node) {
  std::array<U8, NTX_PAGE_SIZE> page{};
  U32 count = 0;
  if (bosFileRead(Handle, offset, page.data(), NTX_PAGE_SIZE, &count) != UTSUCCESS) return UTFAILURE;
  return ntxDecodePage(std::span<const U8>(page.data(), count), Header, FileSize, offset, FileName, node);
}

UtStatus NtxTree::writeNode(U32 offset, const NtxNode& node) {
  std::array<U8, NTX_PAGE_SIZE> page{};
  ntxEncodePage(node, Header, page);
  if (bosFileWrite(Handle, offset, page.data(), NTX_PAGE_SIZE) != UTSUCCESS) return UTFAILURE;
  FileSize = std::max<U64>(FileSize, static_cast<U64>(offset) + NTX_PAGE_SIZE);
  return UTSUCCESS;
}

// Takes the head of the free list, or else a page at the end of the file. The caller must fill the
// page and write the header afterwards, as NextNode changes here only in memory.
UtStatus NtxTree::allocPage(U32* offset) {
  if (Header.NextNode != 0) {
    U8 link[4] = {};
    if (bosFileRead(Handle, Header.NextNode, link, 4, nullptr) != UTSUCCESS) return UTFAILURE;
    U32 next = utLoadLe32(link);
    if (next == Header.NextNode || (next != 0 && (next % NTX_PAGE_SIZE != 0 || next + NTX_PAGE_SIZE > FileSize)))
      return ntxCorrupt(FileName, "free page link " + std::to_string(next));
    *offset = Header.NextNode;
    Header.NextNode = next;
    return UTSUCCESS;
  }
  if (FileSize + NTX_PAGE_SIZE > 0xFFFFFFFFull) return ntxCorrupt(FileName, "the file is full");
  *offset = static_cast<U32>(FileSize);
  // Raised at once, so the next call gets a different page even if this one is not written yet.
  FileSize += NTX_PAGE_SIZE;
  return UTSUCCESS;
}

// Pushes the page on the free list: its first 4 bytes take the old head and the rest becomes zero.
// The new head reaches the file with writeHeader.
UtStatus NtxTree::freePage(U32 offset) {
  std::array<U8, NTX_PAGE_SIZE> page{};
  utStoreLe32(page.data(), Header.NextNode);
  if (bosFileWrite(Handle, offset, page.data(), NTX_PAGE_SIZE) != UTSUCCESS) return UTFAILURE;
  Header.NextNode = offset;
  return UTSUCCESS;
}

// Binary search for the first entry not below (key, recno); recno 0 ignores record numbers. In an
// ascending page with A/3, A/7 and B/2, key A gives 1 for recno 5 and 0 for recno 0, and C gives
// 3, the position of the tail child.
U32 NtxTree::lowerBound(const NtxNode& node, std::string_view key, U32 recno) const {
  U32 low = 0;
  U32 high = static_cast<U32>(node.Entries.size());
  while (low < high) {
    U32 mid = (low + high) / 2;
    const NtxEntry& e = node.Entries[mid];
    int c = compareKeys(e.Key, key);
    bool notBelow = c > 0 || (c == 0 && (recno == 0 || e.Recno >= recno));
    if (notBelow) high = mid;
    else low = mid + 1;
  }
  return low;
}

UtStatus NtxTree::pushPage(NtxCursor* cursor, U32 offset, bool rightmost) {
  // This also ends a descent through child pointers that form a cycle.
  if (cursor->Path.size() >= NTX_MAX_DEPTH) return ntxCorrupt(FileName, "the tree is deeper than it can be");
  NtxCursor::Step step;
  step.Page = offset;
  if (readNode(offset, &step.Node) != UTSUCCESS) return UTFAILURE;
  if (step.Node.Entries.empty() && !cursor->Path.empty())
    return ntxCorrupt(FileName, "page " + std::to_string(offset) + " below the root is empty");
  step.Pos = rightmost ? static_cast<U32>(step.Node.Entries.size()) : 0;
  cursor->Path.push_back(std::move(step));
  return UTSUCCESS;
}

UtStatus NtxTree::descendEdge(NtxCursor* cursor, U32 offset, bool rightmost) {
  for (;;) {
    if (pushPage(cursor, offset, rightmost) != UTSUCCESS) return UTFAILURE;
    // Fetched anew each round, because pushPage can reallocate Path and invalidate the earlier
    // reference.
    NtxCursor::Step& top = cursor->Path.back();
    if (top.Node.isLeaf()) {
      if (rightmost) {
        if (top.Pos == 0) cursor->Path.clear();  // an empty root
        else --top.Pos;
      }
      return UTSUCCESS;
    }
    offset = top.Node.child(top.Pos);
  }
}

// Climbs while the position is past the last entry. Where it stops, Pos is the child just finished
// and therefore also the entry that follows it; running out of pages means the end of the index.
void NtxTree::settleForward(NtxCursor* cursor) const {
  while (!cursor->Path.empty() && cursor->Path.back().Pos >= cursor->Path.back().Node.Entries.size())
    cursor->Path.pop_back();
}

// Goes down to a leaf even if an inner page holds the key, since insertion needs the leaf
// position. That position can be one past the last entry, which seek resolves with settleForward.
UtStatus NtxTree::descend(NtxCursor* cursor, std::string_view key, U32 recno) {
  cursor->Path.clear();
  U32 offset = Header.RootNode;
  for (;;) {
    if (pushPage(cursor, offset, false) != UTSUCCESS) return UTFAILURE;
    NtxCursor::Step& top = cursor->Path.back();
    top.Pos = lowerBound(top.Node, key, recno);
    if (top.Node.isLeaf()) return UTSUCCESS;
    offset = top.Node.child(top.Pos);
  }
}

UtStatus NtxTree::seek(NtxCursor* cursor, std::string_view key, U32 recno) {
  if (refreshHeader() != UTSUCCESS || descend(cursor, key, recno) != UTSUCCESS) {
    cursor->Path.clear();
    return UTFAILURE;
  }
  settleForward(cursor);
  return UTSUCCESS;
}

UtStatus NtxTree::first(NtxCursor* cursor) {
  cursor->Path.clear();
  if (refreshHeader() != UTSUCCESS || descendEdge(cursor, Header.RootNode, false) != UTSUCCESS) {
    cursor->Path.clear();
    return UTFAILURE;
  }
  settleForward(cursor);
  return UTSUCCESS;
}

UtStatus NtxTree::last(NtxCursor* cursor) {
  cursor->Path.clear();
  if (refreshHeader() != UTSUCCESS || descendEdge(cursor, Header.RootNode, true) != UTSUCCESS) {
    cursor->Path.clear();
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus NtxTree::next(NtxCursor* cursor) {
  if (cursor->Path.empty()) return UTSUCCESS;
  NtxCursor::Step& top = cursor->Path.back();
  // After an inner entry comes the leftmost entry of the child at the raised position; after a
  // leaf entry comes its neighbour or, through settleForward, an entry of an ancestor.
  ++top.Pos;
  if (!top.Node.isLeaf()) {
    if (descendEdge(cursor, top.Node.child(top.Pos), false) != UTSUCCESS) {
      cursor->Path.clear();
      return UTFAILURE;
    }
  }
  settleForward(cursor);
  return UTSUCCESS;
}

UtStatus NtxTree::prev(NtxCursor* cursor) {
  if (cursor->Path.empty()) return UTSUCCESS;
  NtxCursor::Step& top = cursor->Path.back();
  // The child at Pos holds the keys directly below an inner entry, so the last entry of its
  // rightmost leaf is the predecessor.
  if (!top.Node.isLeaf()) {
    if (descendEdge(cursor, top.Node.child(top.Pos), true) != UTSUCCESS) {
      cursor->Path.clear();
      return UTFAILURE;
    }
    return UTSUCCESS;
  }
  if (top.Pos > 0) {
    --top.Pos;
    return UTSUCCESS;
  }
  // From the first entry of a leaf, climb to the nearest page where Pos is not 0; entry Pos - 1
  // there is the predecessor. If there is none, the path ends up empty.
  cursor->Path.pop_back();
  while (!cursor->Path.empty() && cursor->Path.back().Pos == 0) cursor->Path.pop_back();
  if (!cursor->Path.empty()) --cursor->Path.back().Pos;
  return UTSUCCESS;
}

UtStatus NtxTree::insert(std::string_view key, U32 recno) {
  if (refreshHeader() != UTSUCCESS) return UTFAILURE;
  NtxCursor cursor;
  if (Header.Unique != 0) {
    // Recno 0 finds the key whatever its record number; a further record with that key is left out
    // and counts as success.
    if (seek(&cursor, key, 0) != UTSUCCESS) return UTFAILURE;
    if (!cursor.atEnd() && compareKeys(cursor.current().Key, key) == 0) return UTSUCCESS;
  }
  if (descend(&cursor, key, recno) != UTSUCCESS) return UTFAILURE;
  for (auto it = cursor.Path.rbegin(); it != cursor.Path.rend(); ++it) {
    if (it->Pos < it->Node.Entries.size()) {
      const NtxEntry& e = it->Node.Entries[it->Pos];
      if (compareKeys(e.Key, key) == 0 && e.Recno == recno)
        return ntxCorrupt(FileName, "record " + std::to_string(recno) + " is already in the index under its key");
      break;
    }
  }
  NtxEntry entry;  // Child: the page right of the entry once it moves up from a split
  entry.Recno = recno;
  entry.Key.assign(key.data(), std::min<size_t>(key.size(), Header.KeyLength));
  entry.Key.resize(Header.KeyLength, ' ');
  for (size_t level = cursor.Path.size(); level-- > 0;) {
    NtxCursor::Step& step = cursor.Path[level];
    NtxNode& node = step.Node;
    // The page that split below stays the left child at Pos, and its new right half becomes the
    // child at Pos + 1. In a leaf both are 0.
    U32 right = entry.Child;
    entry.Child = node.child(step.Pos);
    node.Entries.insert(node.Entries.begin() + step.Pos, entry);
    node.setChild(step.Pos + 1, right);
    if (node.Entries.size() <= Header.MaxKeys) {
      if (writeNode(step.Page, node) != UTSUCCESS) return UTFAILURE;
      return writeHeader();
    }
    // Split around the middle entry: MinKeys entries stay, the next goes up, the rest move
    // to a new page on the right.
    size_t m = Header.MinKeys;
    NtxNode rightNode;
    rightNode.Entries.assign(node.Entries.begin() + static_cast<long>(m) + 1, node.Entries.end());
    rightNode.Tail = node.Tail;
    NtxEntry middle = node.Entries[m];
    node.Entries.resize(m);
    node.Tail = middle.Child;
    U32 rightPage = 0;
    if (allocPage(&rightPage) != UTSUCCESS) return UTFAILURE;
    // The new page is written before the old one is shortened, so the moved entries are in the
    // file before they leave their old page.
    if (writeNode(rightPage, rightNode) != UTSUCCESS || writeNode(step.Page, node) != UTSUCCESS) return UTFAILURE;
    entry = middle;
    entry.Child = rightPage;
    if (level == 0) {
      NtxNode root;
      root.Entries.push_back(NtxEntry{step.Page, middle.Recno, middle.Key});
      root.Tail = rightPage;
      U32 rootPage = 0;
      if (allocPage(&rootPage) != UTSUCCESS || writeNode(rootPage, root) != UTSUCCESS) return UTFAILURE;
      Header.RootNode = rootPage;
      return writeHeader();
    }
  }
  return writeHeader();
}

UtStatus NtxTree::findExact(NtxCursor* cursor, std::string_view key, U32 recno, bool* found) {
  *found = false;
  if (seek(cursor, key, recno) != UTSUCCESS) return UTFAILURE;
  if (!cursor->atEnd() && compareKeys(cursor->current().Key, key) == 0 && cursor->current().Recno == recno) {
    *found = true;
    return UTSUCCESS;
  }
  // Equal keys another program stored out of record order: scan them all.
  if (seek(cursor, key, 0) != UTSUCCESS) return UTFAILURE;
  while (!cursor->atEnd() && compareKeys(cursor->current().Key, key) == 0) {
    if (cursor->current().Recno == recno) {
      *found = true;
      return UTSUCCESS;
    }
    if (next(cursor) != UTSUCCESS) return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus NtxTree::remove(std::string_view key, U32 recno) {
  if (refreshHeader() != UTSUCCESS) return UTFAILURE;
  NtxCursor cursor;
  bool found = false;
  if (findExact(&cursor, key, recno, &found) != UTSUCCESS) return UTFAILURE;
  if (!found) {
    // A unique index holds only one record of a key, so the absence of another is normal.
    if (Header.Unique != 0) return UTSUCCESS;
    utAddError(ERR_NTX_KEY_NOT_FOUND) << ": " << FileName << ": record " << recno;
    return UTFAILURE;
  }
  auto& path = cursor.Path;
  NtxCursor::Step& target = path.back();
  target.Dirty = true;
  if (target.Node.isLeaf()) {
    target.Node.Entries.erase(target.Node.Entries.begin() + target.Pos);
  } else {
    // Replace the entry by its predecessor, the last entry of the rightmost leaf on its left.
    size_t targetLevel = path.size() - 1;
    // Growing Path can move its steps, so target must not be used after this call; the entry is
    // reached again through targetLevel.
    if (descendEdge(&cursor, target.Node.child(target.Pos), true) != UTSUCCESS) return UTFAILURE;
    NtxCursor::Step& leaf = path.back();
    NtxEntry predecessor = leaf.Node.Entries.back();
    leaf.Node.Entries.pop_back();
    leaf.Pos = static_cast<U32>(leaf.Node.Entries.size());
    leaf.Dirty = true;
    // Only Recno and Key are replaced: Child still names the subtree the predecessor came from.
    NtxEntry& replaced = path[targetLevel].Node.Entries[path[targetLevel].Pos];
    replaced.Recno = predecessor.Recno;
    replaced.Key = predecessor.Key;
  }
  // Starts at the leaf that lost an entry and stops at the first page with enough entries. The
  // root is exempt from MinKeys.
  for (size_t level = path.size() - 1; level > 0; --level) {
    if (path[level].Node.Entries.size() >= Header.MinKeys) break;
    if (rebalance(&cursor, level) != UTSUCCESS) return UTFAILURE;
  }
  for (auto& step : path)
    if (step.Dirty && writeNode(step.Page, step.Node) != UTSUCCESS) return UTFAILURE;
  NtxNode& root = path.front().Node;
  if (root.Entries.empty() && root.Tail != 0) {
    // The root lost its last entry to a merge: it takes over its only child's content.
    U32 child = root.Tail;
    // The child is read back from the file, so this has to follow the writes above. Copying it
    // into the root page leaves RootNode unchanged.
    NtxNode only;
    if (readNode(child, &only) != UTSUCCESS || writeNode(Header.RootNode, only) != UTSUCCESS ||
        freePage(child) != UTSUCCESS)
      return UTFAILURE;
  }
  return writeHeader();
}

// The page at `level` holds MinKeys - 1 entries: it borrows from a neighbour through the
// separator in the parent, or merges with it. The parent may underflow in turn.
UtStatus NtxTree::rebalance(NtxCursor* cursor, size_t level) {
  NtxCursor::Step& parentStep = cursor->Path[level - 1];
  NtxCursor::Step& childStep = cursor->Path[level];
  NtxNode& parent = parentStep.Node;
  size_t s = parentStep.Pos;
  // Prefers the right neighbour; the last child has none and uses the left one. sep is the parent
  // entry between the two pages.
  bool fromRight = s < parent.Entries.size();
  size_t sep = fromRight ? s : s - 1;
  U32 leftPage = parent.child(sep);
  U32 rightPage = parent.child(sep + 1);
  NtxNode sibling;
  if (readNode(fromRight ? rightPage : leftPage, &sibling) != UTSUCCESS) return UTFAILURE;
  NtxNode& left = fromRight ? childStep.Node : sibling;
  NtxNode& right = fromRight ? sibling : childStep.Node;
  // Half of the sibling's surplus, or 0 for a merge. With MinKeys 25, a sibling of 50 gives (51 -
  // 25) / 2 = 13 and both pages end with 37 entries; a sibling of 25 gives 0, and the merged page
  // has 24 + 1 + 25 = 50.
  size_t k = (sibling.Entries.size() + 1 - std::min<size_t>(sibling.Entries.size() + 1, Header.MinKeys)) / 2;
  // All entries of both pages with the separator between them, in order.
  std::vector<NtxEntry> all = left.Entries;
  NtxEntry separator = parent.Entries[sep];
  // Moved down a level, the separator has the left page's last child on its left instead of the
  // left page itself.
  separator.Child = left.Tail;
  all.push_back(separator);
  all.insert(all.end(), right.Entries.begin(), right.Entries.end());
  U32 tail = right.Tail;
  parentStep.Dirty = true;
  if (k == 0) {
    left.Entries = std::move(all);
    left.Tail = tail;
    parent.Entries.erase(parent.Entries.begin() + static_cast<long>(sep));
    parent.setChild(sep, leftPage);
    parentStep.Pos = static_cast<U32>(sep);
    if (fromRight) {
      childStep.Dirty = true;
      return freePage(rightPage);
    }
    // The page in the path is the one being freed; a later write of it by remove would destroy its
    // free-list link.
    childStep.Dirty = false;
    if (writeNode(leftPage, left) != UTSUCCESS) return UTFAILURE;
    childStep.Page = leftPage;
    return freePage(rightPage);
  }
  size_t leftCount = fromRight ? left.Entries.size() + k : left.Entries.size() - k;
  left.Entries.assign(all.begin(), all.begin() + static_cast<long>(leftCount));
  left.Tail = all[leftCount].Child;
  right.Entries.assign(all.begin() + static_cast<long>(leftCount) + 1, all.end());
  right.Tail = tail;
  NtxEntry up = all[leftCount];
  up.Child = leftPage;
  parent.Entries[sep] = up;
  childStep.Dirty = true;
  // The sibling is not in the path, so it is written here; remove writes the child and the parent.
  return writeNode(fromRight ? rightPage : leftPage, sibling);
}

UtStatus NtxTree::verify(U64* keyCount) {
  *keyCount = 0;
  if (refreshHeader() != UTSUCCESS) return UTFAILURE;
  U32 leafLevel = 0;
  std::string previous;
  bool havePrevious = false;
  std::set<U32> seen;
  return verifyPage(Header.RootNode, 0, &leafLevel, &previous, &havePrevious, &seen, keyCount);
}

// Walks the subtree in key order. The pointers carry one state through the whole recursion, so
// keys are compared across page borders as well. Equal keys pass, and the order of their record
// numbers is not tested.
UtStatus NtxTree::verifyPage(U32 offset, U32 level, U32* leafLevel, std::string* previous, bool* havePrevious,
                             std::set<U32>* seen, U64* keyCount) {
  if (level >= NTX_MAX_DEPTH) return verifyFault(FileName, "the tree is deeper than it can be");
  if (!seen->insert(offset).second)
    return verifyFault(FileName, "page " + std::to_string(offset) + " is reached twice");
  NtxNode node;
  if (readNode(offset, &node) != UTSUCCESS) return UTFAILURE;
  *keyCount += node.Entries.size();
  if (level > 0 && node.Entries.size() < Header.MinKeys)
    return verifyFault(FileName, "page " + std::to_string(offset) + " holds fewer than MinKeys entries");
  if (node.Entries.empty()) return UTSUCCESS;
  bool leaf = node.isLeaf();
  if (leaf) {
    // 0 means that no leaf was met yet, hence the level is stored plus 1.
    if (*leafLevel == 0) *leafLevel = level + 1;
    else if (*leafLevel != level + 1) return verifyFault(FileName, "leaves at different depths");
  }
  for (size_t i = 0; i <= node.Entries.size(); ++i) {
    // Child i is visited before entry i, and the last round visits only the tail child.
    if (!leaf && verifyPage(node.child(i), level + 1, leafLevel, previous, havePrevious, seen, keyCount) != UTSUCCESS)
      return UTFAILURE;
    if (i == node.Entries.size()) break;
    const std::string& key = node.Entries[i].Key;
    if (*havePrevious && compareKeys(*previous, key) > 0)
      return verifyFault(FileName, "keys out of order in page " + std::to_string(offset));
    *previous = key;
    *havePrevious = true;
  }
  return UTSUCCESS;
}
