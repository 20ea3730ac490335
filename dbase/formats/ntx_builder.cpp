/*
 * Writes a complete .ntx file bottom-up from sorted entries. ntxBuildIndex drops repeated keys if
 * the index is unique, picks the smallest height whose capacity suffices and lets the recursive
 * build lay out the pages. A page is written after its children because it needs their offsets, so
 * the root is the last page and the header at offset 0 follows it.
 */
#include "dbase/formats/ntx_builder.h"

#include <array>
#include <cstring>

namespace {

class NtxBuilder {
 public:
  NtxBuilder(BosFile* handle, const NtxFileHeader& header, const std::vector<NtxEntry>& entries)
      : Handle(handle), Header(header), Entries(entries) {}

  // Writes the subtree of `height` levels holding entries [first, first + count) and returns
  // its page offset.
  UtStatus build(size_t first, size_t count, U32 height, U32* offset) {
    NtxNode node;
    if (height == 1) {
      node.Entries.assign(Entries.begin() + static_cast<long>(first),
                          Entries.begin() + static_cast<long>(first + count));
      for (NtxEntry& e : node.Entries) e.Child = 0;
    } else {
      // As few children as the subtrees below can hold, but enough that this page holds
      // MinKeys entries; the entries left after the separators are shared out evenly.
      U64 below = capacity(height - 1);
      // Rounded up from count <= children * below + (children - 1). With MaxKeys 4, MinKeys 2, 10
      // entries and height 2, below is 4 and children is 15 / 5 = 3; the leaves share 8 entries as
      // 3, 3 and 2, and entries 3 and 7 become separators.
      U64 children = (count + 1 + below) / (below + 1);
      if (children < 2) children = 2;
      if (!isRoot(first, count) && children < Header.MinKeys + 1u) children = Header.MinKeys + 1u;
      U64 inChildren = count - (children - 1);
      size_t at = first;
      for (U64 c = 0; c < children; ++c) {
        U64 share = inChildren / children + (c < inChildren % children ? 1 : 0);
        U32 child = 0;
        if (build(at, static_cast<size_t>(share), height - 1, &child) != UTSUCCESS) return UTFAILURE;
        at += static_cast<size_t>(share);
        if (c + 1 == children) {
          node.Tail = child;
        } else {
          NtxEntry separator = Entries[at++];
          separator.Child = child;
          node.Entries.push_back(std::move(separator));
        }
      }
    }
    *offset = NextPage;
    NextPage += NTX_PAGE_SIZE;
    std::array<U8, NTX_PAGE_SIZE> page{};
    ntxEncodePage(node, Header, page);
    return bosFileWrite(Handle, *offset, page.data(), NTX_PAGE_SIZE);
  }

  // Most entries a subtree of `height` levels holds: (MaxKeys + 1)^height - 1, saturated.
  U64 capacity(U32 height) const {
    U64 c = 1;
    // Stopping at 2^40 keeps the product within 64 bits, as one factor is at most 65536.
    for (U32 i = 0; i < height && c < (1ull << 40); ++i) c *= Header.MaxKeys + 1u;
    return c - 1;
  }

  // The leftmost subtree also starts at 0 but holds fewer entries, so both tests are needed.
  bool isRoot(size_t first, size_t count) const { return first == 0 && count == Entries.size(); }

 private:
  BosFile* Handle;
  const NtxFileHeader& Header;
  const std::vector<NtxEntry>& Entries;
  U32 NextPage = NTX_PAGE_SIZE;
};

bool sameKey(const NtxEntry& a, const NtxEntry& b, U16 keyLength) {
  return a.Key.compare(0, keyLength, b.Key, 0, keyLength) == 0;
}

}  // namespace

UtStatus ntxBuildIndex(BosFile* handle, NtxFileHeader header, const std::vector<NtxEntry>& sorted) {
  std::vector<NtxEntry> unique;
  const std::vector<NtxEntry>* entries = &sorted;
  if (header.Unique != 0) {
    for (const NtxEntry& e : sorted)
      if (unique.empty() || !sameKey(unique.back(), e, header.KeyLength)) unique.push_back(e);
    entries = &unique;
  }
  NtxBuilder builder(handle, header, *entries);
  U32 height = 1;
  while (builder.capacity(height) < entries->size()) ++height;
  // An empty list gives height 1 and a single empty leaf as the root.
  if (builder.build(0, entries->size(), height, &header.RootNode) != UTSUCCESS) return UTFAILURE;
  header.NextNode = 0;
  std::array<U8, NTX_PAGE_SIZE> page{};
  header.encode(page);
  return bosFileWrite(handle, 0, page.data(), NTX_PAGE_SIZE);
}
