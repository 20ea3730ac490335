// One .ndx node block to and from the tree's node view (byte layout in ndx_format.h).
// Decoding checks the block's length, the key count against MaxKeys, that every entry lies
// inside the block and that no inner entry has child 0; it never reads past the block.
#pragma once
#include <span>
#include <string>

#include "dbase/formats/dbase_btree.h"
#include "util/status.h"
#include "util/types.h"

// The entry layout of one file, taken from its checked header.
struct NdxNodeLayout {
  U16 KeyLength = 0;
  U16 EntryLength = 0;
  U16 MaxKeys = 0;
};

// Decodes `block` into `node`. Errors name `fileName` and `blockNumber`: 1201 for fewer than 512
// bytes, 1238 for a damaged node.
UtStatus ndxDecodeNode(std::span<const U8> block, const NdxNodeLayout& layout, const std::string& fileName,
                       U32 blockNumber, DbfBtreeNode* node);

// Encodes `node` (at most MaxKeys keys of KeyLength bytes) into the 512 bytes of `block`; the
// bytes past the last entry are zero.
void ndxEncodeNode(const DbfBtreeNode& node, const NdxNodeLayout& layout, std::span<U8> block);
