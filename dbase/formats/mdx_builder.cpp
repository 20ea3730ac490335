/*
 * Writes a whole index file front to back in growing block numbers, returning to offset 0 at the
 * end. For each tag mdxBuildFile reserves a header block, lets MdxWriter write the leaves and then
 * the inner levels above them, and only then writes the header, which needs the root and block
 * count. linkName threads the directory entries into a binary tree by name. The file header and
 * directory come last, because NextNode and the tags' header blocks are known only then. Nothing
 * here sorts, so the entries must arrive in order.
 */
#include "dbase/formats/mdx_builder.h"

#include <algorithm>
#include <ctime>

namespace {

constexpr U16 BUILD_BLOCK_BYTES = 1024;
constexpr U32 BLOCKS_PER_NODE = BUILD_BLOCK_BYTES / MDX_UNIT;

class MdxWriter {
 public:
  explicit MdxWriter(BosFile* handle) : Handle(handle) {}

  // Reserves the blocks of one node and returns the first. Numbers count units of MDX_UNIT bytes,
  // so they advance by BLOCKS_PER_NODE, not by one.
  U32 take() {
    U32 block = NextBlock;
    NextBlock += BLOCKS_PER_NODE;
    return block;
  }
  UtStatus writeNode(U32 block, const MdxNode& node, const MdxTagHeader& tag) {
    std::vector<U8> bytes(BUILD_BLOCK_BYTES);
    mdxEncodeNode(node, tag, bytes);
    return bosFileWrite(Handle, static_cast<U64>(block) * MDX_UNIT, bytes.data(), BUILD_BLOCK_BYTES);
  }
  // Writes the tree of `sorted` and returns its root block.
  UtStatus writeTree(const std::vector<MdxEntry>& sorted, const MdxTagHeader& tag, U32* root) {
    struct Child {
      U32 Block;
      std::string LastKey;
    };
    std::vector<Child> level;
    U32 previous = 0;
    // 150 entries with MaxKeys 63 give leaves of 63, 63 and 24. The level.empty() test lets an
    // empty list through once, so a tag without entries still gets a leaf as its root. PrevBlock
    // chains the leaves backward, with 0 in the first.
    for (size_t at = 0; at < sorted.size() || level.empty(); at += tag.MaxKeys) {
      MdxNode leaf;
      for (size_t i = at; i < sorted.size() && i < at + tag.MaxKeys; ++i) leaf.Entries.push_back(sorted[i]);
      leaf.PrevBlock = previous;
      U32 block = take();
      if (writeNode(block, leaf, tag) != UTSUCCESS) return UTFAILURE;
      level.push_back(Child{block, leaf.Entries.empty() ? std::string() : leaf.Entries.back().Key});
      previous = block;
      if (sorted.empty()) break;
    }
    // Inner levels: groups of at most MaxKeys + 1 children; a lone last child takes one more
    // from the group before it, so that every node holds a key and a tail.
    size_t fanout = tag.MaxKeys + 1u;
    // Repeats until one node is left; a single leaf skips the loop and is the root itself. With a
    // fanout of 64, 129 children first give groups of 64, 64 and 1, which become 64, 63 and 2.
    while (level.size() > 1) {
      std::vector<size_t> sizes(level.size() / fanout, fanout);
      if (level.size() % fanout != 0) sizes.push_back(level.size() % fanout);
      if (sizes.size() > 1 && sizes.back() == 1) {
        --sizes[sizes.size() - 2];
        ++sizes.back();
      }
      std::vector<Child> up;
      previous = 0;
      size_t at = 0;
      for (size_t size : sizes) {
        MdxNode inner;
        inner.PrevBlock = previous;
        // The last child of the group is left out here and becomes the tail, which has no key in
        // the node. Its LastKey is still passed up in `up`, since the next level needs it as the
        // separator.
        for (size_t i = at; i + 1 < at + size; ++i) inner.Entries.push_back(MdxEntry{level[i].Block, level[i].LastKey});
        inner.Tail = level[at + size - 1].Block;
        U32 block = take();
        if (writeNode(block, inner, tag) != UTSUCCESS) return UTFAILURE;
        up.push_back(Child{block, level[at + size - 1].LastKey});
        previous = block;
        at += size;
      }
      level = std::move(up);
    }
    *root = level.front().Block;
    return UTSUCCESS;
  }

  BosFile* Handle;
  U32 NextBlock = MDX_TAG_DIR_END / MDX_UNIT;
};

// Inserts `slot` into the name tree rooted at the head's NextTag.
void linkName(std::vector<MdxTagDirEntry>& entries, MdxTagDirEntry& head, U8 slot) {
  // Slots count from 1, so 0 can mean no link, and slot s is entries[s - 1].
  if (head.NextTag == 0) {
    head.NextTag = slot;
    return;
  }
  U8 at = head.NextTag;
  const std::string& name = entries[slot - 1].TagName;
  for (;;) {
    MdxTagDirEntry& e = entries[at - 1];
    // Smaller names go to PrevTag, equal or greater ones to NextTag. Names B, A, C in slots 1 to 3
    // give slot 1 PrevTag 2 and NextTag 3, and both children ParentTag 1. TagName must be set
    // before the call.
    U8& link = name < e.TagName ? e.PrevTag : e.NextTag;
    if (link == 0) {
      link = slot;
      entries[slot - 1].ParentTag = at;
      return;
    }
    at = link;
  }
}

}  // namespace

UtStatus mdxBuildFile(BosFile* handle, const std::string& tableName, bool production,
                      const std::vector<MdxNewTag>& tags) {
  MdxWriter writer(handle);
  std::vector<MdxTagDirEntry> entries(tags.size());
  MdxTagDirEntry head;
  head.Flag = 0;
  head.DataType = 0;
  for (size_t t = 0; t < tags.size() && t < MDX_MAX_TAGS; ++t) {
    const MdxNewTag& newTag = tags[t];
    MdxTagHeader tag;
    tag.Flags = newTag.Flags;
    tag.KeyType = newTag.KeyType;
    tag.KeyLength = newTag.KeyLength;
    // An entry is a 4-byte number and the key, rounded up to a multiple of 4. The 12 bytes are the
    // count, the previous block and the tail. A key of 10 bytes gives entries of 16 and (1024 -
    // 12) / 16 = 63 keys.
    tag.EntryLength = static_cast<U16>((newTag.KeyLength + 4u + 3u) / 4u * 4u);
    tag.MaxKeys = static_cast<U16>((BUILD_BLOCK_BYTES - 12u) / tag.EntryLength);
    tag.NumericKey = newTag.KeyType == 'D' ? 1 : 0;
    tag.KeyExpr = newTag.KeyExpr;
    U32 headerBlock = writer.take();
    U32 firstBlock = writer.NextBlock;
    if (writer.writeTree(newTag.Sorted, tag, &tag.RootNode) != UTSUCCESS) return UTFAILURE;
    // Counts the blocks of the tree only; the header's own were taken before firstBlock was read.
    tag.NumBlocks = writer.NextBlock - firstBlock;
    tag.ForExpr = newTag.ForExpr.empty() ? 0 : 1;
    std::vector<U8> bytes(BUILD_BLOCK_BYTES);
    tag.encode(bytes);
    // The FOR text lies after the header in the tag's block run, with its terminating zero.
    const std::string forText = newTag.ForExpr.substr(0, MDX_FOR_EXPR_LENGTH - 1);
    std::copy(forText.begin(), forText.end(), bytes.begin() + MDX_FOR_EXPR_OFFSET);
    if (bosFileWrite(handle, static_cast<U64>(headerBlock) * MDX_UNIT, bytes.data(), BUILD_BLOCK_BYTES) != UTSUCCESS)
      return UTFAILURE;
    MdxTagDirEntry& e = entries[t];
    e.NdxNode = headerBlock;
    e.TagName = newTag.Name.substr(0, MDX_TAG_NAME_LENGTH - 1);
    e.SqlDbase = (newTag.Flags & MDX_SIMPLE) != 0 ? 0x10 : 0;
    e.DataType = newTag.KeyType;
    linkName(entries, head, static_cast<U8>(t + 1));
  }
  MdxFileHeader file;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900, so 2024 is stored as 124; tm_mon counts from 0, hence the added 1.
  file.Year = static_cast<U8>(local.tm_year);
  file.Month = static_cast<U8>(local.tm_mon + 1);
  file.Day = static_cast<U8>(local.tm_mday);
  file.Name = tableName.substr(0, 16);
  file.ProductionMdx = production ? 1 : 0;
  file.NumTags = static_cast<U8>(entries.size());
  file.NextNode = writer.NextBlock;
  std::vector<U8> start(MDX_TAG_DIR_END);
  file.encode(start);
  head.encode(std::span<U8>(start).subspan(MDX_TAG_DIR_START, MDX_TAG_SLOT_SIZE));
  for (size_t t = 0; t < entries.size(); ++t)
    entries[t].encode(std::span<U8>(start).subspan(MDX_TAG_DIR_OFFSET + MDX_TAG_SLOT_SIZE * t, MDX_TAG_SLOT_SIZE));
  return bosFileWrite(handle, 0, start.data(), MDX_TAG_DIR_END);
}
