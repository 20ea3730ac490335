// DbfCursor: the engine's view of one table in one statement. openTable composes the path,
// parses the legacy clause, attaches to (or creates) the connection's shared descriptor; the
// cursor then reads records in file order (sequential reads go through a read-ahead buffer)
// or by record number, and converts column values (memo values in pieces). The cursor is
// owned by the engine; it releases its descriptor when destroyed.
#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/table/dbf_cursor_settings.h"
#include "dbase/table/dbf_shared_desc.h"
#include "dbase/table/field_codec.h"
#include "dbase/table/memo_file.h"
#include "dbase/table/memo_writer.h"
#include "dbase/table/dbf_index_plan.h"
#include "dbase/table/record_index.h"
#include "flat/cursor.h"
#include "util/status.h"
#include "util/types.h"

class DbfTableSource;
class DbfTableIndexSet;

// readRecord results and access hints.
enum DbfRecordStatus : U8 { DBF_READ_VISIBLE = 0, DBF_READ_DELETED_HIDDEN = 1, DBF_READ_NO_RECORD = 3 };
enum DbfReadHint : U8 { VM_READ_SEQUENTIAL = 0, VM_READ_RANDOM = 1 };

// Transaction information bit: the record is deleted.
constexpr U8 DBF_REC_IS_DELETED = 4;
// Bytes read ahead by a sequential scan (whole records, at least one).
constexpr size_t DBF_READ_AHEAD_SIZE = 128 * 1024;

// Error and warning numbers of opening.
constexpr U32 DBF_WARN_TILDE_NAME = 1204;          // table name with '~'; name appended
constexpr U32 DBF_ERR_EXCLUSIVE_IN_USE = 1234;     // exclusive open of an open table; path appended
constexpr U32 DBF_WARN_GRANULARITY = 1240;         // the descriptor's locking granularity is used
constexpr U32 DBF_ERR_LEGACY_KEYWORD = 3805;       // unknown keyword in the legacy clause
constexpr U32 DBF_ERR_LEGACY_SEPARATOR = 3900;     // bad separator; ")" or "USE" appended
constexpr U32 DBF_ERR_INDEX_FILE_MISSING = 3811;   // an index file named in the clause is missing
constexpr U32 DBF_ERR_PATH_OUTSIDE = 4060;         // a table path outside the database directory
constexpr U32 DBF_WARN_CHARSET = 4048;             // character set without a translation library
constexpr U32 DBF_WARN_INDEXES_NOT_SUPPORTED = 5102;  // index named in the clause: file order is used

// An index named in the legacy clause: a file to open, or (UseIndex) an index to order by.
struct DbfIndexName {
  std::string IndexName;
  bool UseIndex = false;
};

// Scratch for one converted value (valid until the next conversion on the cursor).
union DbfColumnBuffer {
  BaseDate Date;
  U8 Logical;
  F64 Double;
  BaseTimestamp Timestamp;
  S32 Integer;
  DbfColumnBuffer() : Timestamp() {}
};

class DbfCursor : public FlatFileCursor {
 public:
  explicit DbfCursor(DbfTableSource* source);
  ~DbfCursor() override;

  UtStatus getFieldData(U16 column, FlatDataValue& value) override;
  UtStatus getNewFirstRecord(bool& atEnd, FlatIndexRange* range) override;
  UtStatus getNextRecord(bool& atEnd) override;
  UtStatus getRandomRecord(const U8* handle, U8& status) override;
  void getRecordHandle(U8* buffer) override;
  std::span<const U8> getRecordBytes() const override;
  FlatStoredColumn describeStoredColumn(U16 column) const override;
  void setReadOnly() override { ReadsInPlace = true; }
  void getTransactionInfo(U8& info) override;
  UtStatus openTable(std::string_view qualifier, std::string_view owner, std::string_view tableName,
                     FlatGlobalInfo& globalInfo, std::string_view legacyText) override;
  void optimizeDbaseJoins(U8& joinInfo) override;
  void releaseDbaseJoinLock() override {
    if (PlanIndexes) PlanIndexes->releaseReadLocks();
  }
  UtStatus resetCursor() override;
  void setTransactionInfo(U8 info) override;
  // The table's indexes for the planner, and index-ordered scans (dbf_cursor_index_scan.cpp).
  UtStatus listIndexes(std::vector<FlatFileIndex*>& indexes) override;

  // ---- Writing (record_writer.cpp: records and locks; field_writer.cpp: column values) ----
  using FlatFileCursor::checkKeyInIndex;
  UtStatus checkFieldValue(U16 column, FlatDataValue& value) override;
  UtStatus updateField(U16 column, FlatDataValue& value) override;
  UtStatus lockRecord(U8* lockHandle) override;
  void takeAppendLock(U8* lockHandle, bool& taken) override;
  UtStatus prepareForInsert() override;
  UtStatus insertRecord() override;
  UtStatus prepareForUpdate() override;
  UtStatus updateRecord() override;
  UtStatus deleteRecord() override;
  UtStatus deleteAllRecords(U32& count, bool& notLocked) override;
  // ---- Taking changes back (record_rollback.cpp; see FlatCursor) ----
  bool supportsRollback() const override { return true; }
  UtStatus getRecordImage(std::vector<U8>& image) override;
  UtStatus restoreRecord(U32 recordNumber, const U8* image, size_t length) override;
  UtStatus removeAppendedRecords(U32 first, U32 last) override;
  UtStatus restoreFileBytes(U8 file, U64 offset, const U8* bytes, size_t length) override;
  UtStatus restoreFileSize(U8 file, U64 size) override;
  // The whole-file delete keeps the deletion flags of the `records` records of `chunk` (from
  // record `first` on) that it is about to delete, in memory and in the journal file.
  UtStatus noteDeleteAllImages(const std::vector<U8>& chunk, U32 first, U32 records);
  // Attaches this new cursor to `desc` with a record buffer and the descriptor's locking
  // granularity (the commit cursor of DbfTableSource::prepareToCommit).
  UtStatus attachForCommit(DbfSharedDesc& desc);
  // A NOT NULL column that got no value since prepareForInsert: 4050 with its name.
  UtStatus checkNullColumnsForInsert();
  // Whether `key` is held by a record that is not deleted (its number in `recordNumber`).
  UtStatus checkKeyInIndex(const U8* key, DbfRecordIndex& index, U32& recordNumber, bool& found);
  // 4042 when the current record's key is held by a live record other than `ownRecordNumber`.
  // 4042 when a record other than `ownRecordNumber` holds `key` in the unique index; also run
  // again under the index's write lock right before the key is added.
  UtStatus checkKeyIsUnique(DbfRecordIndex& index, const U8* key, U32 ownRecordNumber);
  UtStatus checkForKeyViolation(DbfRecordIndex& index, U32 ownRecordNumber);
  // Exchanges the record (and its null flags) with the copy kept by prepareForUpdate.
  void swapRecordBuffers();
  void setModifiedColumn(U16 value, U16 column);
  U16 getModifiedColumn(U16 column) const;
  void clearModifiedColumn(U16 count);

  // Attaches to the connection's descriptor of `path` or creates it. `exclusive` is for the
  // statements that rebuild or remove a table's files (error 1234 while the connection has
  // the table open).
  UtStatus openDbfFile(std::string_view path, bool exclusive, U32 objectId);
  // Parses the text after the table name: options (COMPATIBILITY, CHARSET, LOCKING, RECORDS)
  // and index items, collected in IndexNames.
  UtStatus parseLegacyFromClause(std::string_view path, FlatGlobalInfo& globalInfo, std::string_view legacyText);
  void dbfAddIndexName(std::string_view name, bool useFlag);
  // Reads record n into RecordBuffer; status DBF_READ_*.
  UtStatus readRecord(U32 recordNumber, U8& status, DbfReadHint hint);
  // Refreshes the record count from the file; `count` may be null.
  UtStatus getNumRecords(U32* count);

  // Character translation. The record buffer always holds the stored bytes (keys, record
  // images and writes need them); text crosses between the table's code page and the
  // application's character set column by column as values are read (getFieldData) and
  // stored (updateField), so these two have nothing to do to the record.
  void convertToDriver() {}
  void convertToDataSource() {}
  // Whether a column's text is translated: character and memo text of a table whose code
  // page is known, unless the column is binary.
  bool translates(const DbfSharedField& field) const {
    return Translating && field.ApplyTranslation && (field.NativeType == 'C' || field.NativeType == 'M');
  }
  // Appends the application form of stored text / the stored form of application text; 5103
  // (22018) with the column name for a character that has no form on the other side.
  UtStatus toDriver(std::span<const U8> stored, std::string& out, const DbfSharedField& field);
  UtStatus toDataSource(std::span<const U8> text, std::string& out, const DbfSharedField& field);

  DbfSharedDesc* getDbfSharedDesc() const { return Desc; }
  U32 getRecordNumber() const { return RecordNumber; }
  void setRecordNumber(U32 n);
  DbfLockingGranularity getLockingGranularity() const { return LockingGranularity; }
  void setLockingGranularity(DbfLockingGranularity g) { LockingGranularity = g; }
  bool isLocking() const { return LockingGranularity != DBF_LOCK_NONE; }
  bool isShowDeleted() const { return ShowDel; }
  bool isShowUndeleted() const { return ShowUnDel; }
  bool isDeletedRecord() const { return IsDel; }
  bool isRetainIndexLock() const { return RetainIndexLock; }
  const std::vector<DbfIndexName>& getIndexNames() const { return IndexNames; }
  const std::string& getNamedIndexReadOnlyReason() const { return NamedIndexReadOnlyReason; }
  std::span<const U8> getRecordBuffer() const { return {RecordBuffer.data(), RecordBuffer.size()}; }
  // The current record's bytes: in the read-ahead buffer after a sequential read of a cursor
  // that only reads (setReadOnly), else RecordBuffer.
  const U8* currentRecord() const { return InPlace ? InPlace : RecordBuffer.data(); }

 private:
  UtStatus allocateRecordBuffer();
  UtStatus initializeIndexes();
  UtStatus readSequential(U32 n, size_t& count);
  UtStatus readDirect(U32 n, size_t& count);
  UtStatus getLongField(const DbfSharedField& field, U32 block, FlatDataValue& value);
  void releaseDesc();
  // Writing helpers (record_writer.cpp, field_writer.cpp).
  UtStatus encodeValue(const DbfSharedField& field, FlatDataValue& value, std::span<U8> column);
  UtStatus storeLongField(const DbfSharedField& field, FlatDataValue& value);
  UtStatus readLockedRecord();
  UtStatus releaseOwnRecordLock();
  UtStatus lockAppendedRecord(U32 recordNumber);
  void releaseAppendLock();  // an append lock nobody took over
  UtStatus undoAppend(U32 recordNumber, const std::vector<U8>& oldTail, U64 oldSize, const DbfKeyChanges& keysAdded);
  UtStatus writeAppendHeader(U32 count);
  // Before record count + 1 is appended at `offset`: how the file ends now (`oldTail`, the
  // bytes the append overwrites, read further when the file holds more) goes to the
  // descriptor's AppendTails.
  UtStatus noteAppendTail(U32 count, U64 offset, U64 oldSize, const std::vector<U8>& oldTail);
  // Removes the current record's keys from every maintained index (restoreRecord and
  // removeAppendedRecords); `add` adds them instead. Indexes that leave out deleted records
  // hold no key of a deleted record.
  UtStatus changeRecordKeys(bool add);
  UtStatus deleteRecordKeys();
  // Deletes (or adds) the current record's keys in each of `indexes`, under their write locks.
  UtStatus changeKeys(const DbfRecordIndexList& indexes, bool add);
  // The one routine that changes index keys, under the indexes' write locks, with the record
  // buffers in their file bytes: Add adds the current record's keys, Remove removes them,
  // Replace removes the keys of the copy prepareForUpdate kept and adds the current record's
  // (an unchanged key of an index without a FOR condition is left alone). With `checkUnique`
  // an ANSI-unique index refuses a key another live record holds (4042). `done` lists what
  // was changed; on failure it is taken back and the locks dropped. With `keepTagLocks` the
  // locks of all tags stay held on success, for the caller to release.
  UtStatus maintainKeys(const DbfRecordIndexList& indexes, DbfKeyWork work, U32 ownRecordNumber, bool checkUnique,
                        DbfKeyChanges& done, bool keepTagLocks = false);
  // Takes back what maintainKeys did (last change first).
  UtStatus undoKeyChanges(const DbfKeyChanges& done);
  void collectIndexes(DbfRecordIndexList& list, bool onlyModified, bool onlyNoDeleted) const;
  void abortIndexLocks(const DbfRecordIndexList& list);

  DbfTableSource* Source;
  DbfSharedDesc* Desc = nullptr;
  std::vector<U8> RecordBuffer;           // RecWidth + 2 bytes, the last two 0x1A 0x00
  DbfNullFlagsField NullFlags;            // _NullFlags of the record in RecordBuffer
  DbfMemoReadState MemoState;             // progress of a long value read in pieces
  std::vector<DbfIndexName> IndexNames;
  // Why this cursor may not write although its table may: an index file named with the table in
  // this statement that writes would leave stale. Empty otherwise.
  std::string NamedIndexReadOnlyReason;
  // The index files named with the table in this statement that the table does not keep
  // already: this cursor's writes keep them current too.
  std::unique_ptr<DbfTableIndexSet> NamedIndexes;
  U32 RidLowerBound = 0;
  U32 RidUpperBound = 0;
  U32 RecordNumber = 0;
  DbfColumnBuffer ColumnBuffer;
  DbfLockingGranularity LockingGranularity = DBF_LOCK_NONE;
  U32 LastRecNum = 0;
  std::vector<U8> LongFieldBuffer;
  std::vector<U16> ModifiedColumns;
  DbfDecodeContext Decode;
  // Translation of the table's text (translates()); TextBuffer holds the last value read.
  DbfTextCodec Codec;
  bool Translating = false;
  std::string TextBuffer;
  std::string MemoPending;                // a translated memo value arriving in pieces
  // Read-ahead of sequential scans: records [ReadAheadFirst, ...) as ReadAheadBytes bytes.
  std::vector<U8> ReadAhead;
  U32 ReadAheadFirst = 0;
  size_t ReadAheadBytes = 0;
  U64 ReadAheadGeneration = 0;
  bool ReadsInPlace = false;              // setReadOnly: sequential reads leave the record ...
  const U8* InPlace = nullptr;            // ... here in ReadAhead (null: in RecordBuffer)
  bool ShowDel = false;
  bool ShowUnDel = true;
  bool IsDel = false;
  bool RetainIndexLock = false;
  bool HasNullFlags = false;
  // Writing state.
  std::vector<U8> OldRecordBuffer;        // the record before an update
  DbfNullFlagsField OldNullFlags;         // its null flags
  std::vector<U8> NullInsertPending;      // per column: no value given since prepareForInsert
  // checkFieldValue encodes each value it accepts into CheckedRecord (at the column's place in
  // a record) and marks the column; updateField then copies those bytes instead of encoding
  // the same value again. A mark is used once.
  std::vector<U8> CheckedRecord;
  std::vector<U8> CheckedColumns;
  std::unique_ptr<DbfMemoWriter> MemoWriter;  // memo values of this cursor, made on first use
  bool OwnLockHeld = false;               // LockHandle holds a lock lockRecord took ...
  U32 OwnLockRecord = 0;                  // ... on this record
  bool DeleteAllJournalled = false;       // deleteAllRecords journalled the flags deleteRecord writes
  bool AppendLockHeld = false;            // the last insert's lock on its new record ...
  U32 AppendLockOffset = 0;               // ... at this offset, until takeAppendLock
  // Index-ordered scans: the planner's view of the indexes (made on first use), and the record
  // numbers of the running range scan in index order (IndexOrder set), taken from IndexSlot on.
  std::unique_ptr<DbfPlanIndexes> PlanIndexes;
  std::vector<U32> IndexRecords;
  size_t IndexSlot = 0;
  bool IndexOrder = false;
  // Starts an index-ordered scan of `range`; `served` false when the index cannot serve it.
  UtStatus startIndexScan(FlatIndexRange& range, bool& served);
  // The keys of the visible records for an ordered scan whose index cannot be read.
  UtStatus computeOrderKeys(const DbfPlanIndex& index, DbfComputedKeys& keys);
  // The next record of the running index-ordered scan.
  UtStatus nextIndexRecord(bool& atEnd);
  // A scan without a range in the order of the index a "/ tag" item of the legacy clause
  // selects; `served` false (file order, with warning 5102 once) when no usable index has
  // that name.
  UtStatus startOrderScan(bool& served);
  // At the open: warning 5102 (once) when the "/ tag" item names no index this driver can read.
  UtStatus warnUnknownOrders();
  // The usable index of that name, or null.
  UtStatus findOrderIndex(std::string_view name, FlatFileIndex*& index);
  bool OrderWarned = false;
};
