/*
 * Converts one .ndx node block between raw bytes and the node view of the B-tree code. The first
 * entry's child field tells a leaf (0) from an inner node, and an inner node has one child more
 * than it has keys. Decoding tests the key count and the extent of the entries before it reads
 * one, whereas encoding relies on a node that already fits.
 */
#include "dbase/formats/ndx_node.h"

#include <algorithm>
#include <cstring>

#include "dbase/formats/ndx_format.h"
#include "util/endian.h"
#include "util/error.h"

namespace {

constexpr U32 ERR_INDEX_READ = 1201;
constexpr U32 ERR_INDEX_CORRUPT = 1238;

UtStatus nodeFault(U32 number, const std::string& fileName, U32 blockNumber, const char* what) {
  utAddError(number) << ": " << fileName << ": block " << blockNumber << ": " << what;
  return UTFAILURE;
}

}  // namespace

UtStatus ndxDecodeNode(std::span<const U8> block, const NdxNodeLayout& layout, const std::string& fileName,
                       U32 blockNumber, DbfBtreeNode* node) {
  if (block.size() < NDX_BLOCK_SIZE) return nodeFault(ERR_INDEX_READ, fileName, blockNumber, "short node");
  const U8* p = block.data();
  const U32 count = utLoadLe32(p);
  if (count > layout.MaxKeys) {
    return nodeFault(ERR_INDEX_CORRUPT, fileName, blockNumber, "more keys than a node holds");
  }
  const U32 entry = layout.EntryLength;
  if (entry < layout.KeyLength + 8U) return nodeFault(ERR_INDEX_CORRUPT, fileName, blockNumber, "entry too short");
  // The last byte read: the key of entry count - 1, or the tail child at entry count.
  const U64 keysEnd = NDX_ENTRY_KEY_OFFSET + static_cast<U64>(count == 0 ? 0 : count - 1) * entry + layout.KeyLength;
  // The tail child is counted for a leaf too, so a leaf whose keys fit but whose slot after the
  // last entry does not is refused. With count 0 this still covers the first child field, which is
  // read below.
  const U64 tailEnd = NDX_ENTRY_CHILD_OFFSET + static_cast<U64>(count) * entry + 4;
  if (std::max(keysEnd, tailEnd) > NDX_BLOCK_SIZE) {
    return nodeFault(ERR_INDEX_CORRUPT, fileName, blockNumber, "entries run past the node");
  }
  node->Keys.clear();
  node->RecNos.clear();
  node->Children.clear();
  node->Leaf = utLoadLe32(p + NDX_ENTRY_CHILD_OFFSET) == 0;
  node->Keys.reserve(count);
  for (U32 i = 0; i < count; ++i) {
    const U8* item = p + static_cast<size_t>(i) * entry;
    node->Keys.emplace_back(reinterpret_cast<const char*>(item + NDX_ENTRY_KEY_OFFSET), layout.KeyLength);
    if (node->Leaf) node->RecNos.push_back(utLoadLe32(item + NDX_ENTRY_RECNO_OFFSET));
  }
  if (!node->Leaf) {
    for (U32 i = 0; i <= count; ++i) {
      const U32 child = utLoadLe32(p + static_cast<size_t>(i) * entry + NDX_ENTRY_CHILD_OFFSET);
      // Returning here leaves the keys and the children read so far in node, so its content counts
      // only on UTSUCCESS.
      if (child == 0) return nodeFault(ERR_INDEX_CORRUPT, fileName, blockNumber, "an inner entry has child 0");
      node->Children.push_back(child);
    }
  }
  return UTSUCCESS;
}

void ndxEncodeNode(const DbfBtreeNode& node, const NdxNodeLayout& layout, std::span<U8> block) {
  U8* p = block.data();
  // Clearing first gives a key shorter than KeyLength its zero padding and a leaf its zero tail
  // child, neither of which is written below.
  std::memset(p, 0, NDX_BLOCK_SIZE);
  const size_t count = node.Keys.size();
  utStoreLe32(p, static_cast<U32>(count));
  for (size_t i = 0; i < count; ++i) {
    U8* item = p + i * layout.EntryLength;
    utStoreLe32(item + NDX_ENTRY_CHILD_OFFSET, node.Leaf ? 0 : node.Children[i]);
    utStoreLe32(item + NDX_ENTRY_RECNO_OFFSET, node.Leaf ? node.RecNos[i] : 0);
    const std::string& key = node.Keys[i];
    std::memcpy(item + NDX_ENTRY_KEY_OFFSET, key.data(), std::min<size_t>(key.size(), layout.KeyLength));
  }
  if (!node.Leaf) utStoreLe32(p + count * layout.EntryLength + NDX_ENTRY_CHILD_OFFSET, node.Children[count]);
}
