/*
 * Opens one tag and walks its B-tree in index order. A cursor holds the path from the root to a
 * leaf, with a decoded copy of each node and the position taken in it, and an empty path means the
 * end. Both first and seek build the path through push, and settle then moves it off a leaf that
 * has no entry at the position; next advances the leaf position and settles again. A failed walk
 * also empties the path, so callers must test the status before atEnd.
 */
#include "dbase/formats/mdx_tree.h"

#include <vector>

#include "util/error.h"

// Header fields are copied from the directory, which need not outlive the tag, but the handle is
// kept as a pointer and must. No tree node is read here.
UtStatus MdxTag::open(BosFile* handle, const MdxDirectory& directory, U32 tagNumber) {
  Handle = handle;
  FileName = handle->getName();
  File = directory.Header;
  FileSize = directory.FileSize;
  if (tagNumber >= directory.Tags.size()) return mdxCorrupt(FileName, "tag " + std::to_string(tagNumber));
  const MdxTagDirEntry& entry = directory.Tags[tagNumber];
  Name = entry.TagName;
  HeaderBlock = entry.NdxNode;
  std::vector<U8> bytes(MDX_TAG_HEADER_LENGTH);
  U32 count = 0;
  if (bosFileRead(handle, static_cast<U64>(entry.NdxNode) * MDX_UNIT, bytes.data(), MDX_TAG_HEADER_LENGTH, &count) !=
      UTSUCCESS)
    return UTFAILURE;
  if (Header.decode(std::span<const U8>(bytes.data(), count), FileName) != UTSUCCESS) return UTFAILURE;
  return mdxCheckTagHeader(Header, File, FileSize, Name, FileName);
}

int MdxTag::compare(std::string_view a, std::string_view b) const {
  int c = mdxCompareKeys(Header.KeyType, a, b);
  return Header.isDescending() ? -c : c;
}

UtStatus MdxTag::push(MdxTagCursor* cursor, U32 block) {
  if (cursor->Path.size() >= MDX_MAX_DEPTH) return mdxCorrupt(FileName, "tag " + Name + ": the tree is too deep");
  // A block already on the path would be its own ancestor, and the descent would go round until
  // the depth limit.
  for (const MdxTagCursor::Step& s : cursor->Path)
    if (s.Block == block) return mdxCorrupt(FileName, "tag " + Name + ": node " + std::to_string(block) + " loops");
  MdxTagCursor::Step step;
  step.Block = block;
  std::vector<U8> bytes(File.BlockBytes);
  U32 count = 0;
  if (bosFileRead(Handle, static_cast<U64>(block) * MDX_UNIT, bytes.data(), File.BlockBytes, &count) != UTSUCCESS)
    return UTFAILURE;
  if (mdxDecodeNode(std::span<const U8>(bytes.data(), count), Header, File.BlockBytes, FileSize, block, FileName,
                    &step.Node) != UTSUCCESS)
    return UTFAILURE;
  cursor->Path.push_back(std::move(step));
  return UTSUCCESS;
}

UtStatus MdxTag::leftmost(MdxTagCursor* cursor, U32 block) {
  for (;;) {
    if (push(cursor, block) != UTSUCCESS) return UTFAILURE;
    const MdxTagCursor::Step& top = cursor->Path.back();
    if (top.Node.isLeaf()) return UTSUCCESS;
    block = top.Node.child(0);
  }
}

// Moves a leaf position past its last key on to the next leaf's first key (or the end).
UtStatus MdxTag::settle(MdxTagCursor* cursor) {
  // Nodes carry no link to the next leaf, so the way on leads up to the nearest ancestor with a
  // child to the right and then down its left edge. The outer loop repeats in case that leaf is
  // empty.
  while (!cursor->Path.empty() && cursor->Path.back().Pos >= cursor->Path.back().Node.Entries.size()) {
    cursor->Path.pop_back();
    while (!cursor->Path.empty() && cursor->Path.back().Pos >= cursor->Path.back().Node.Entries.size())
      cursor->Path.pop_back();  // past the tail child: climb on
    if (cursor->Path.empty()) break;
    MdxTagCursor::Step& parent = cursor->Path.back();
    ++parent.Pos;
    if (leftmost(cursor, parent.Node.child(parent.Pos)) != UTSUCCESS) return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus MdxTag::first(MdxTagCursor* cursor) {
  cursor->Path.clear();
  if (leftmost(cursor, Header.RootNode) != UTSUCCESS || settle(cursor) != UTSUCCESS) {
    cursor->Path.clear();
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus MdxTag::seek(MdxTagCursor* cursor, std::string_view key) {
  cursor->Path.clear();
  U32 block = Header.RootNode;
  for (;;) {
    if (push(cursor, block) != UTSUCCESS) {
      cursor->Path.clear();
      return UTFAILURE;
    }
    MdxTagCursor::Step& top = cursor->Path.back();
    U32 low = 0, high = static_cast<U32>(top.Node.Entries.size());
    // Finds the first entry not before the key. With keys F, M, S and a search for K, low ends at
    // 1, the child whose greatest key is M. If all are before the key, low is n and child(n) is
    // the tail.
    while (low < high) {
      U32 mid = (low + high) / 2;
      if (compare(top.Node.Entries[mid].Key, key) >= 0) high = mid;
      else low = mid + 1;
    }
    top.Pos = low;
    if (top.Node.isLeaf()) break;
    block = top.Node.child(low);
  }
  if (settle(cursor) != UTSUCCESS) {
    cursor->Path.clear();
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus MdxTag::next(MdxTagCursor* cursor) {
  if (cursor->Path.empty()) return UTSUCCESS;
  ++cursor->Path.back().Pos;
  if (settle(cursor) != UTSUCCESS) {
    cursor->Path.clear();
    return UTFAILURE;
  }
  return UTSUCCESS;
}
