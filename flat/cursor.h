// The cursor contract between the engine and a table format: FlatCursor (the virtual
// operations, in slot order), FlatFileCursor (a cursor over a file, holding the shared
// descriptor, the record handle and the lock handle), and FlatCursorSource, through which the
// engine gets cursors (the connection implements it). The engine owns the cursors it
// allocates and deletes them; every operation returns UtStatus after recording one error.
#pragma once
#include <span>
#include <string_view>
#include <vector>

#include "base/result_set.h"
#include "flat/data_value.h"
#include "flat/file_index.h"
#include "flat/index_range.h"
#include "flat/shared_desc.h"
#include "util/status.h"
#include "util/types.h"

// Statement-wide information a cursor's legacy clause may change.
class FlatGlobalInfo {
 public:
  void setAnsiSql(bool on) { AnsiSql = on; }
  bool isAnsiSql() const { return AnsiSql; }

 private:
  bool AnsiSql = true;
};

// Result of getRandomRecord.
constexpr U8 FLAT_RECORD_OK = 0;       // the record was read and is visible
constexpr U8 FLAT_RECORD_DELETED = 1;  // deleted and not shown
constexpr U8 FLAT_RECORD_MISSING = 3;  // no such record

// Bit of the join-information byte that optimizeDbaseJoins sets when index locks are kept.
constexpr U8 FLAT_JOIN_KEEP_INDEX_LOCK = 0x04;

constexpr size_t FLAT_RECORD_HANDLE_SIZE = 4;  // a record handle is the 4-byte record number

// How a column's value is stored in the record bytes (describeStoredColumn): the forms whose
// value getFieldData would give unchanged from those bytes alone.
enum class FlatStoredForm : U8 {
  None,        // read it through getFieldData
  NumberText,  // N/F text: the value is flatParseNumber of the bytes (Empty/Invalid: NULL)
  Text,        // character bytes, blank-padded; all blanks is NULL when BlankIsNull
  DateText,    // YYYYMMDD (8 bytes): the date when those are the digits of a real date, else NULL
};
struct FlatStoredColumn {
  FlatStoredForm Form = FlatStoredForm::None;
  U32 Offset = 0;  // in getRecordBytes()
  U32 Width = 0;
  bool BlankIsNull = false;
  bool AsciiOnly = false;  // Text that is its own value only when every byte is below 0x80
};

class FlatCursor {
 public:
  FlatCursor() = default;
  virtual ~FlatCursor() = default;
  FlatCursor(const FlatCursor&) = delete;
  FlatCursor& operator=(const FlatCursor&) = delete;

  // Pre-checks a value before updateField (insert and update). The default accepts every
  // value that converts to the column's type and fits a character column's width.
  virtual UtStatus checkFieldValue(U16 column, FlatDataValue& value);
  // Looks up a native key in an index: the record holding it, if any.
  virtual UtStatus checkKeyInIndex(const U8* key, FlatFileIndex* index, U32& recordNumber, bool& found);
  // Deletes every record at once when the table can be locked; `notLocked` tells the engine to
  // delete record by record instead.
  virtual UtStatus deleteAllRecords(U32& count, bool& notLocked);
  // Deletes the current record.
  virtual UtStatus deleteRecord();
  // A column value of the current record.
  virtual UtStatus getFieldData(U16 column, FlatDataValue& value) = 0;
  // Starts a scan (in file order without a range) and moves to the first qualifying record;
  // `atEnd` is true when there is none.
  virtual UtStatus getNewFirstRecord(bool& atEnd, FlatIndexRange* range) = 0;
  virtual UtStatus getNextRecord(bool& atEnd) = 0;
  // Reads the record with the given handle; `status` is FLAT_RECORD_OK, _DELETED or _MISSING.
  virtual UtStatus getRandomRecord(const U8* handle, U8& status);
  // Copies the current record's handle (FLAT_RECORD_HANDLE_SIZE bytes) to `buffer`.
  virtual void getRecordHandle(U8* buffer) = 0;
  // The current record's bytes as this cursor last read them (what getFieldData decodes);
  // empty when there is no current record or the format keeps no such bytes. The engine
  // compares the bytes a scan read with those read again under the record's lock, so that no
  // change rests on bytes another program replaced in between.
  virtual std::span<const U8> getRecordBytes() const { return {}; }
  // Where a column's value lies in getRecordBytes() when it can be read from those bytes
  // without the cursor: a scan tests its comparisons there (see FlatStoredColumn). The default
  // is FlatStoredForm::None (read through getFieldData).
  virtual FlatStoredColumn describeStoredColumn(U16 column) const {
    (void)column;
    return {};
  }
  // The one byte of transaction information of the current record, and its restoration.
  virtual void getTransactionInfo(U8& info) { info = 0; }
  // The engine will only read through this cursor (no change, lock or record image): a format
  // may then hand out records in place, where its sequential reads put them.
  virtual void setReadOnly() {}
  // The index selected as ordering index; null for file order.
  virtual FlatFileIndex* getUseIndex() { return nullptr; }
  // The table's indexes as the planner sees them (file_index.h), owned by the cursor and valid
  // until the next call or the cursor's end. A range over one of them goes to getNewFirstRecord;
  // a format that cannot serve the range reads in file order instead (the SQL layer checks
  // every row against its constraints again). The default has none.
  virtual UtStatus listIndexes(std::vector<FlatFileIndex*>& indexes) {
    indexes.clear();
    return UTSUCCESS;
  }
  // Appends the record built by prepareForInsert and updateField.
  virtual UtStatus insertRecord();
  // Locks the current record; the lock is described in `lockHandle` (getLockHandleSize bytes)
  // and released through the shared descriptor's releaseRecordLock.
  virtual UtStatus lockRecord(U8* lockHandle);
  // After insertRecord: hands over the lock the insert holds on its new record (described in
  // `lockHandle` like lockRecord's), for the statement to release when it ends or to keep for
  // its transaction; `taken` is false when the insert holds none.
  virtual void takeAppendLock(U8* lockHandle, bool& taken) {
    (void)lockHandle;
    taken = false;
  }
  // Opens the table: `qualifier` (a directory or container, may be empty), `owner` (unused by
  // file formats), the table name and the legacy clause text (empty when none).
  virtual UtStatus openTable(std::string_view qualifier, std::string_view owner, std::string_view tableName,
                             FlatGlobalInfo& globalInfo, std::string_view legacyText) = 0;
  virtual void optimizeDbaseJoins(U8& joinInfo) { joinInfo &= static_cast<U8>(~FLAT_JOIN_KEEP_INDEX_LOCK); }
  // Starts a new record (insert) or keeps a copy of the current one (update).
  virtual UtStatus prepareForInsert();
  virtual UtStatus prepareForUpdate();
  virtual void releaseDbaseJoinLock() {}
  // Refreshes what other processes may have changed (record count, cached blocks).
  virtual UtStatus resetCursor() { return UTSUCCESS; }
  virtual void setTransactionInfo(U8 info) { (void)info; }
  // Stores a value into the current record buffer.
  virtual UtStatus updateField(U16 column, FlatDataValue& value);
  // Writes the record changed by prepareForUpdate and updateField.
  virtual UtStatus updateRecord();

  // The columns and record count of the open table (what the SQL bridge declares).
  virtual FlatSharedDesc* getSharedDesc() = 0;

  // ---- Taking changes back (statement atomicity, savepoints, ODBC rollback) ----
  // A format that supplies these four lets the engine undo its changes: before it updates or
  // deletes the current record (after lockRecord) the engine asks for the record's stored
  // bytes, and after an append it notes the new record number (getRecordHandle). To undo, it
  // calls restoreRecord and removeAppendedRecords on the cursor that prepareToCommit made,
  // newest change first, after setTransactionInfo with the byte getTransactionInfo gave when
  // the change was made. Without them a statement that fails part-way keeps the rows it
  // wrote, and changes inside a manual-commit transaction are refused.
  virtual bool supportsRollback() const { return false; }
  // The current record's bytes exactly as they are stored in the file.
  virtual UtStatus getRecordImage(std::vector<U8>& image);
  // Writes `image` (from getRecordImage) back as record n, and brings every index along: the
  // keys of the record as it is now go, those of the image come (no uniqueness check: an
  // earlier state of the table is being restored, and other records may still be on their way
  // back). Cursors reading the table must not keep the replaced bytes.
  virtual UtStatus restoreRecord(U32 recordNumber, const U8* image, size_t length);
  // Takes back the records first..last that this connection appended, with their index keys.
  // When `last` is still the last record of the file (the count re-read under the header
  // lock), the record count becomes first - 1 and the file ends as it did with that many
  // records (its end-of-file byte, or the bytes that followed the last record before the first
  // append, which the format keeps for this); when another program has appended since, the
  // records are marked deleted instead.
  virtual UtStatus removeAppendedRecords(U32 first, U32 last);
  // Puts back bytes of another file of the table (FLAT_FILE_MEMO, change_journal.h) that a
  // change overwrote, and the size such a file had before a change grew it. A format may leave
  // a file as it is when another program has taken space in it since (the size then stays).
  virtual UtStatus restoreFileBytes(U8 file, U64 offset, const U8* bytes, size_t length);
  virtual UtStatus restoreFileSize(U8 file, U64 size);

 protected:
  // Records "not supported" for `operation` and returns UTFAILURE.
  static UtStatus notSupported(const char* operation);
};

// A cursor over a table file: the shared descriptor (File), the current record handle and the
// lock handle of the current record.
class FlatFileCursor : public FlatCursor {
 public:
  FlatSharedDesc* getSharedDesc() override { return File; }
  void setFile(FlatSharedDesc* file) { File = file; }
  FlatSharedDesc* getFile() const { return File; }
  void getRecordHandle(U8* buffer) override;
  U8* getLockHandle() { return LockHandle; }

 protected:
  FlatSharedDesc* File = nullptr;
  U8 RecordHandle[FLAT_RECORD_HANDLE_SIZE] = {};
  U8 LockHandle[8] = {};
};

// Where the engine gets its cursors: the connection implements it.
class FlatCursorSource {
 public:
  virtual ~FlatCursorSource() = default;
  // A new cursor, not yet opened; the engine owns it.
  virtual UtStatus allocCursor(FlatCursor*& cursor) = 0;
  // The cursor through which the engine takes back or applies the changes of `descriptor`
  // (one of this source's descriptors), attached to it with its record buffer; the engine owns
  // it and deletes it when done. The default has none (not supported).
  virtual UtStatus prepareToCommit(FlatSharedDesc* descriptor, FlatCursor*& cursor);
  // How ODBC describes a result column that is the table column `field`. The default maps the
  // column's type letter, width and scale to standard SQL types.
  virtual void describeColumn(const FlatSharedField& field, BaseColumnInfo& info);
};

// The standard description of a column of type letter `type` (see FlatCursorSource).
void flatDescribeColumn(char type, U32 width, S16 scale, bool nullable, BaseColumnInfo& info);
