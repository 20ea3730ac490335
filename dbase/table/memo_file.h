// A table's memo file (.dbt in both dBASE layouts, .fpt, .dct) opened for reading values in
// pieces. Offsets are 64-bit; every block reference and length is checked against the file
// before use, and a damaged file or value records error 1213 with the file name.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "dbase/table/dbf_format.h"
#include "dbase/table/memo_format.h"
#include "dbase/table/table_file_access.h"
#include "util/status.h"
#include "util/types.h"

// The memo file's path: the table path with its extension (".xxx") replaced, or with one
// appended, by dbt / fpt / dct in the connection's extension case.
std::string dbfMemoFilePath(std::string_view tablePath, MemoType memoType, bool upperCaseExtensions);

// The block number held in a record: 4 bytes little-endian for FOXPRO3 and FOXPRO3_DB tables,
// else decimal digits (other bytes skipped). 0 means no value. 1213 when it exceeds 32 bits.
UtStatus dbfMemoBlockFromField(std::span<const U8> bytes, MemoType memoType, U32& block);

// Progress of one value read in pieces (kept by the cursor).
struct DbfMemoReadState {
  U64 MemoLeftOff = 0;     // file offset of the next byte to deliver; 0 when no value is in progress
  U64 LastMemoLen = 0;     // bytes of the value already delivered
  U64 MemoTotalLen = 0;    // data length of the value
  bool Dbase3MemoIn4Dbt = false;  // dBASE III text inside a dBASE IV file
  bool isInProgress() const { return MemoLeftOff != 0; }
};

struct DbfMemoPiece {
  size_t Length = 0;         // bytes placed in the buffer
  U64 BytesRemaining = 0;    // bytes of the value still to come after this piece
  bool NoValue = false;      // the column holds no value
  bool more() const { return BytesRemaining != 0; }
};

class DbfMemoFile;

// Told before every write of a memo file, so that the bytes it overwrites (and the size it had)
// can be kept for taking the change back.
class DbfMemoWriteGuard {
 public:
  virtual ~DbfMemoWriteGuard() = default;
  virtual UtStatus beforeMemoWrite(DbfMemoFile& memo, U64 offset, std::span<const U8> bytes) = 0;
};

class DbfMemoFile {
 public:
  // Finds and opens the memo file of `tablePath` (trying the other extension case when the
  // connection's is not there) and reads its header. `memoType` is the table's memo type;
  // a .dbt whose header says dBASE IV raises it to DBASE4. Warning 1203 when a dBASE IV
  // header names another table.
  UtStatus open(std::string_view tablePath, MemoType memoType, bool upperCaseExtensions, bool readOnly);
  // Opens a memo file by its own path. A header that is refused (1213: short, block size 0)
  // leaves the file closed.
  UtStatus openPath(std::string_view memoPath, MemoType memoType, bool readOnly);
  bool isOpen() const { return File.isOpen(); }

  MemoType getMemoVersion() const { return MemoVersion; }
  U32 getBlockSize() const { return MemoBlockSize; }
  U64 getFileSize() const { return FileSize; }
  const std::string& getPath() const { return File.getPath(); }

  // Reads the header of the value at `offset`: its data length, or that it is dBASE III text.
  UtStatus ascertainMemoLength(U64 offset, U8 fieldType, U64& length, bool& isDbase3Text);

  // block != 0 starts the value at that block; block == 0 continues the value in `state`.
  // Delivers min(buffer size, bytes remaining) bytes; soft line breaks (0x8D 0x0A) of text
  // values are dropped and do not count in the lengths.
  UtStatus readPiece(DbfMemoReadState& state, U32 block, U8 fieldType, std::span<U8> buffer, DbfMemoPiece& piece);

  // Reads a whole value (tests and small values); `NoValue` values give an empty string.
  UtStatus readValue(U32 block, U8 fieldType, std::string& value);

  // ---- Access for the memo writer (dbase/table/memo_writer.h) ----
  // The open file (null when closed): the memo header lock is taken on it.
  BosFile* getBosFile() const { return File.getBosFile(); }
  // Reads up to buffer.size() bytes at `offset`; fewer only at the end of the file.
  UtStatus readAt(U64 offset, std::span<U8> buffer, size_t& count);
  // Writes all bytes at `offset`, extending the file; the known file size follows. The write
  // guard (when set) is told first; its failure fails the write.
  UtStatus writeAt(U64 offset, std::span<const U8> bytes);
  void setWriteGuard(DbfMemoWriteGuard* guard) { Guard = guard; }
  // The next free block this connection last wrote into the header (0: none yet).
  U32 getLastWrittenNextBlock() const { return LastWrittenNextBlock; }
  // The header was put back (a change taken back): it holds `next` as this connection wrote it.
  void setLastWrittenNextBlock(U32 next) { LastWrittenNextBlock = next; }
  // Re-reads the file size (another process may have appended values).
  UtStatus refreshFileSize();
  // The next free block number kept at offset 0 (little-endian in .dbt, big-endian in .fpt);
  // a header shorter than 4 bytes is 1213.
  UtStatus readHeaderNextBlock(U32& next);
  UtStatus writeHeaderNextBlock(U32 next);
  // Records error 1213 naming the memo file, with `why` in the text; returns UTFAILURE.
  UtStatus memoError(std::string_view why);
  UtStatus blockSizeError(U32 size, U32 minimum);  // 1213: a block size the layout cannot have

 private:
  UtStatus readHeader(MemoType memoType);
  UtStatus scanText(U64 offset, U64& length, bool& noValue);
  UtStatus copyText(DbfMemoReadState& state, std::span<U8> buffer, size_t count);

  DbfFileHandle File;
  MemoType MemoVersion = DBASE3;
  U32 MemoBlockSize = DBF_DEFAULT_MEMO_BLOCK_SIZE;
  U64 FileSize = 0;
  DbfMemoWriteGuard* Guard = nullptr;
  U32 LastWrittenNextBlock = 0;
};
