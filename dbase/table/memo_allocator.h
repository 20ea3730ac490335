// Where a memo value is written: the blocks its old value holds, the next free block of the
// file, and the choice between overwriting the old value in place and taking blocks at the end
// of the file. Block numbers and offsets are 64-bit here; a start or end block that does not
// fit the 32-bit block references is error 1213, as is any damaged header or reference.
#pragma once
#include "dbase/table/dbf_format.h"
#include "dbase/table/memo_file.h"
#include "util/status.h"
#include "util/types.h"

// The announced length of a value whose total is not known before it ends.
constexpr U64 DBF_MEMO_LENGTH_UNKNOWN = ~0ull;
// Every memo file keeps its header in its first 512 bytes: no value starts inside them.
constexpr U32 DBF_MEMO_FILE_HEADER_BYTES = 512;
constexpr U32 DBF_MEMO_VALUE_HEADER_BYTES = 8;  // group, picture or FoxPro block header
constexpr U32 DBF_MEMO_TERMINATOR_BYTES = 2;    // 0x1A 0x1A after dBASE III text

// Blocks needed for `bytes` bytes, rounded up.
constexpr U64 dbfMemoBlocksFor(U64 bytes, U32 blockSize) { return (bytes + blockSize - 1) / blockSize; }

// True when values of `fieldType` are 0x1A-terminated text in this layout (dBASE III, not P).
constexpr bool dbfIsMemoText(MemoType version, U8 fieldType) { return version == DBASE3 && fieldType != 'P'; }

// Bytes a value of `dataLength` data bytes takes in the file: with its 8-byte header, or with
// the two terminator bytes of text.
constexpr U64 dbfMemoStoredLength(MemoType version, U8 fieldType, U64 dataLength) {
  return dataLength + (dbfIsMemoText(version, fieldType) ? DBF_MEMO_TERMINATOR_BYTES : DBF_MEMO_VALUE_HEADER_BYTES);
}

// The first block after the file header.
constexpr U64 dbfFirstMemoDataBlock(U32 blockSize) {
  return dbfMemoBlocksFor(DBF_MEMO_FILE_HEADER_BYTES, blockSize);
}

// The blocks an existing value holds.
struct DbfMemoOldValue {
  U32 Block = 0;   // 0: there is no old value
  U64 Blocks = 0;  // whole blocks it holds; text of unknown length counts as one block
  bool exists() const { return Block != 0; }
};

// Measures the value at `oldBlock` (0: none). A reference past the end of the file or into the
// file header, a damaged value header, and a value running past the end of the file are 1213.
UtStatus dbfMeasureOldMemo(DbfMemoFile& memo, U32 oldBlock, U8 fieldType, DbfMemoOldValue& old);

// The block where new values may start: the largest of the header's next free block, the end
// of the file in whole blocks, and the first block after the file header; so a stale or
// damaged header never makes a new value overwrite live ones. Re-reads the file size.
UtStatus dbfNextFreeMemoBlock(DbfMemoFile& memo, U64& next);

// What the writer asks for.
struct DbfMemoRequest {
  U32 OldBlock = 0;
  U8 FieldType = 'M';
  U64 TotalLength = DBF_MEMO_LENGTH_UNKNOWN;  // data bytes, or DBF_MEMO_LENGTH_UNKNOWN
  bool InPieces = false;         // the value arrives in more than one piece
  bool Locking = false;          // the cursor locks (allocation runs under the memo header lock)
  bool AlwaysNewBlocks = false;  // never overwrite the old value (transactions)
};

// Where the value goes.
struct DbfMemoPlacement {
  U32 Block = 0;             // the value's first block
  bool AtEnd = false;        // taken at the end of the file: the next free block moves on
  U64 CapacityEnd = 0;       // file offset the stored value must not pass; ~0 at the end
  U64 NextFreeAtStart = 0;   // the next free block when the value was placed (AtEnd only)
};

// Decides, without the memo header lock, whether the value fits in its old blocks; when it
// does, `placement` is set and `needsNewBlocks` is false. New blocks are needed when there is
// no old value, when the value needs more blocks than the old one holds (or its length is not
// known), when it arrives in pieces (so that a value left half written never damages the old
// one), and always with AlwaysNewBlocks.
UtStatus dbfPlanMemoBlocks(DbfMemoFile& memo, const DbfMemoRequest& request, DbfMemoOldValue& old,
                           bool& needsNewBlocks, DbfMemoPlacement& placement);

// Places the value at the end of the file (under the memo header lock when the cursor locks).
// When `old` ends exactly at the next free block and `mayGrowOld` is set, the value grows in
// place from the old block; otherwise it starts at the next free block.
UtStatus dbfPlaceMemoAtEnd(DbfMemoFile& memo, const DbfMemoOldValue& old, bool mayGrowOld,
                           DbfMemoPlacement& placement);
