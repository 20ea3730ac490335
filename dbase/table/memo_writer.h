// Writing memo values in pieces (begin, append, finish) into a DbfMemoFile, creating empty memo
// files, and the block reference stored in the record. The writer never publishes a value: it
// returns the value's block and the caller stores it with the record write. A failure records
// one error, releases the memo header lock and leaves the record's old reference valid.
#pragma once
#include <span>
#include <string_view>

#include "dbase/table/dbf_format.h"
#include "dbase/table/memo_allocator.h"
#include "dbase/table/memo_file.h"
#include "dbase/table/table_locks.h"
#include "util/status.h"
#include "util/types.h"

// Block sizes used when the caller gives 0.
constexpr U32 DBF_DEFAULT_DBT4_BLOCK_SIZE = 512;
constexpr U32 FOX_DEFAULT_MEMO_BLOCK_SIZE = 64;

// Creates (or empties) the memo file `path` in the layout of `memoType` with its 512-byte
// header: dBASE III (block size always 512), dBASE IV for DBASE4/DBASE5 (`tableName`, the
// table's base name, is kept in the header, at most 8 characters), FoxPro for FOXPRO, FOXPRO3
// and FOXPRO3_DB. `blockSize` 0 takes the layout's default; else 1-65535. The next free block
// is the first one after the header.
UtStatus dbfCreateMemoFile(std::string_view path, MemoType memoType, U32 blockSize, std::string_view tableName);

// Stores `block` in a record field: 4 bytes little-endian for FOXPRO3/FOXPRO3_DB tables (the
// rest of the field zero), else the decimal number right-aligned with blanks. Block 0 gives
// four zero bytes or blanks (no value). 1213 when the number does not fit the field.
UtStatus dbfMemoBlockToField(U32 block, MemoType memoType, std::span<U8> field);

class DbfMemoWriter {
 public:
  // `locks` is the table's lock state when the cursor locks (allocation then runs under the
  // memo header lock), null when it does not. Both must outlive the writer.
  explicit DbfMemoWriter(DbfMemoFile& memo, DbfTableLocks* locks = nullptr) : Memo(memo), Locks(locks) {}
  ~DbfMemoWriter() { abandon(); }
  DbfMemoWriter(const DbfMemoWriter&) = delete;
  DbfMemoWriter& operator=(const DbfMemoWriter&) = delete;

  // Set by the transaction code: every value takes new blocks, so the old value stays intact
  // for a rollback.
  void setAlwaysNewBlocks(bool on) { AlwaysNewBlocks = on; }
  bool getAlwaysNewBlocks() const { return AlwaysNewBlocks; }

  // Starts a value of column type `fieldType` (M G P B) that replaces the value at `oldBlock`
  // (0: none). `totalLength` is the data length announced, or DBF_MEMO_LENGTH_UNKNOWN;
  // `inPieces` says that more than one append will follow. A value in progress is abandoned.
  //
  // Placement: a value that arrives whole in its first append and fits the old value's blocks
  // overwrites it (header, data and terminator in one write); a whole value that needs more
  // blocks grows in place when the old value is the last one in the file, else it goes to the
  // next free block. A value in pieces (or of unknown length), and every value while
  // setAlwaysNewBlocks is on, takes new blocks at the end: the old value stays intact until the
  // caller stores the new block. New blocks are taken under the memo header lock (when the
  // writer has lock state), held until finish or abandon. dBASE III text cannot hold 0x1A (it
  // ends the text): such data is refused with 1213.
  UtStatus begin(U32 oldBlock, U8 fieldType, U64 totalLength, bool inPieces);
  // Writes the next piece. Data beyond what the chosen blocks hold (more than announced)
  // moves the value to new blocks at the end of the file.
  UtStatus append(std::span<const U8> piece);
  // Ends the value: terminator or final length, the next free block, the header lock.
  // `block` receives the block to store in the record; 0 for an empty value (no block).
  UtStatus finish(U32& block);
  // Drops the value in progress (releasing the memo header lock); the record keeps its old
  // reference. Blocks already written are left behind unused.
  void abandon();
  bool isInProgress() const { return InProgress; }

  // The cursor's updateLongField: `more` is the number of bytes still to come after `data`.
  // The first call (no value in progress) starts the value with the total data + more; a call
  // with no data and nothing more and no value in progress is a NULL or empty value. When
  // `more` is 0 the value ends: `finished` is set and `block` receives the block to store.
  UtStatus updateLongField(U32 oldBlock, U8 fieldType, std::span<const U8> data, U64 more, bool& finished,
                           U32& block);

  // True once a value grew the file (the descriptor's MemoFileSizeChanged).
  bool hasChangedFileSize() const { return FileSizeChanged; }

 private:
  static constexpr U64 NOT_TERMINATED = ~0ull;

  UtStatus place(U64 firstPieceLength);
  UtStatus placeAtEnd(const DbfMemoOldValue& old, bool mayGrowOld);
  UtStatus takeHeaderLock();
  void releaseHeaderLock();
  UtStatus moveToEnd();
  void encodeValueHeader(U64 length, std::span<U8> raw) const;
  UtStatus writeValueHeader(U64 length);
  UtStatus fail();

  DbfMemoFile& Memo;
  DbfTableLocks* Locks;
  bool AlwaysNewBlocks = false;
  bool FileSizeChanged = false;

  // The value in progress.
  bool InProgress = false;
  bool Placed = false;
  bool Text = false;         // 0x1A-terminated dBASE III text (no value header)
  bool HeaderLocked = false; // this writer took the memo header lock
  U8 FieldType = 'M';
  U32 OldBlock = 0;
  U64 Announced = 0;
  bool InPieces = false;
  DbfMemoPlacement Where;
  U64 MemoLeftOff = 0;  // file offset of the next data byte
  U64 Written = 0;      // data bytes written so far
  U64 HeaderLength = 0; // data length in the value header written (or to be written)
  U64 TerminatedAt = NOT_TERMINATED;  // MemoLeftOff where the text terminator was written
};
