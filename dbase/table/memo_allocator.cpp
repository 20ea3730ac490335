// Block allocation for memo values: measuring the old value, finding the next free block, and
// choosing between the old blocks and the end of the file.
#include "dbase/table/memo_allocator.h"

#include <algorithm>

namespace {

constexpr U64 MAX_BLOCK = 0xFFFFFFFFull;

// The file's block size; 0 (a damaged header) is refused before anything divides by it.
UtStatus blockSizeOf(DbfMemoFile& memo, U32& blockSize) {
  blockSize = memo.getBlockSize();
  if (blockSize == 0) return memo.memoError("memo block size 0");
  return UTSUCCESS;
}

// True when `end` lies within the file, re-reading its size once when the known one is smaller.
UtStatus withinFile(DbfMemoFile& memo, U64 end, bool& within) {
  within = end <= memo.getFileSize();
  if (within) return UTSUCCESS;
  if (utFailed(memo.refreshFileSize())) return UTFAILURE;
  within = end <= memo.getFileSize();
  return UTSUCCESS;
}

}  // namespace

UtStatus dbfMeasureOldMemo(DbfMemoFile& memo, U32 oldBlock, U8 fieldType, DbfMemoOldValue& old) {
  old = DbfMemoOldValue{};
  if (oldBlock == 0) return UTSUCCESS;
  U32 blockSize = 0;
  if (utFailed(blockSizeOf(memo, blockSize))) return UTFAILURE;
  U64 offset = static_cast<U64>(oldBlock) * blockSize;
  if (offset < DBF_MEMO_FILE_HEADER_BYTES) return memo.memoError("memo block reference inside the file header");
  bool within = false;
  if (utFailed(withinFile(memo, offset + 1, within))) return UTFAILURE;
  if (!within) return memo.memoError("memo block reference past the end of the memo file");

  U64 stored = 0;
  bool text = dbfIsMemoText(memo.getMemoVersion(), fieldType);
  if (!text) {
    U64 length = 0;
    bool dbase3Text = false;
    if (utFailed(memo.ascertainMemoLength(offset, fieldType, length, dbase3Text))) return UTFAILURE;
    text = dbase3Text;
    stored = length + DBF_MEMO_VALUE_HEADER_BYTES;
    if (!text) {
      if (utFailed(withinFile(memo, offset + stored, within))) return UTFAILURE;
      if (!within) return memo.memoError("memo value runs past the end of the memo file");
    }
  }
  old.Block = oldBlock;
  // Text carries no length: only its first block is known to be its own.
  old.Blocks = text ? 1 : dbfMemoBlocksFor(stored, blockSize);
  return UTSUCCESS;
}

UtStatus dbfNextFreeMemoBlock(DbfMemoFile& memo, U64& next) {
  next = 0;
  U32 blockSize = 0;
  if (utFailed(blockSizeOf(memo, blockSize))) return UTFAILURE;
  U32 header = 0;
  if (utFailed(memo.refreshFileSize())) return UTFAILURE;
  if (utFailed(memo.readHeaderNextBlock(header))) return UTFAILURE;
  next = std::max({static_cast<U64>(header), dbfMemoBlocksFor(memo.getFileSize(), blockSize),
                   dbfFirstMemoDataBlock(blockSize)});
  return UTSUCCESS;
}

UtStatus dbfPlanMemoBlocks(DbfMemoFile& memo, const DbfMemoRequest& request, DbfMemoOldValue& old,
                           bool& needsNewBlocks, DbfMemoPlacement& placement) {
  needsNewBlocks = true;
  placement = DbfMemoPlacement{};
  U32 blockSize = 0;
  if (utFailed(blockSizeOf(memo, blockSize))) return UTFAILURE;
  if (utFailed(dbfMeasureOldMemo(memo, request.OldBlock, request.FieldType, old))) return UTFAILURE;
  if (!old.exists() || request.AlwaysNewBlocks || request.TotalLength == DBF_MEMO_LENGTH_UNKNOWN) return UTSUCCESS;
  // A value in pieces never overwrites the old one: a value left half written (a failure, an
  // abandoned value) must leave the record's old reference intact, and readers of a locking
  // table must not see a value being written.
  if (request.InPieces) return UTSUCCESS;
  U64 stored = dbfMemoStoredLength(memo.getMemoVersion(), request.FieldType, request.TotalLength);
  if (dbfMemoBlocksFor(stored, blockSize) > old.Blocks) return UTSUCCESS;
  needsNewBlocks = false;
  placement.Block = old.Block;
  placement.CapacityEnd = (static_cast<U64>(old.Block) + old.Blocks) * blockSize;
  return UTSUCCESS;
}

UtStatus dbfPlaceMemoAtEnd(DbfMemoFile& memo, const DbfMemoOldValue& old, bool mayGrowOld,
                           DbfMemoPlacement& placement) {
  placement = DbfMemoPlacement{};
  U64 next = 0;
  if (utFailed(dbfNextFreeMemoBlock(memo, next))) return UTFAILURE;
  U64 start = next;
  if (mayGrowOld && old.exists() && old.Block + old.Blocks == next) start = old.Block;
  if (start >= MAX_BLOCK) return memo.memoError("memo file full: no block number left");
  placement.Block = static_cast<U32>(start);
  placement.AtEnd = true;
  placement.CapacityEnd = ~0ull;
  placement.NextFreeAtStart = next;
  return UTSUCCESS;
}
