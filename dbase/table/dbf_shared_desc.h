// DbfSharedDesc: one open .dbf file as all cursors of a connection share it: the data file
// (and its memo file, opened on first use), the validated layout, the record count, the
// read-only state. Its columns are DbfSharedFields (the engine's FlatSharedFields). The
// destructor writes the date of last update into the header when a record was written.
//
// Appends inside a manual-commit transaction: once the transaction keeps the table's append
// lock (the header lock, DbfTableLocks::keepDbfHeader), no cooperating writer can append, so
// the count and the file's end are this connection's own, and appended records are buffered
// here (one run of whole records after the last one written) and written with one write, the
// end-of-file byte and then the header's count and date after them, when the buffer is full,
// when anything of this connection reads the table (readAt, refreshRecordCount) or
// writes it other than by appending (the cursors flush first), when changes are flushed or
// the transaction ends (endTransaction, which also releases the kept lock), and at close.
// Other readers see the count the header holds: it never covers bytes not yet written.
//
// Taking changes back: besides the engine's before-images (FlatChangesFile), the descriptor
// keeps the memo file's overwritten bytes and old size in the same journal (beforeMemoWrite),
// so memo values are rewritten in place when they fit, and, unless the durability is OFF, a
// journal file beside the table (table_journal.h) that holds the bytes before every write of
// a record or memo value, with a check of the bytes written, before the write reaches the
// table (journalTableWrite, beforeMemoWrite); the next opener rolls back what a dead writer
// left, under the table's locks (recoverJournals in initialize, before anything of the table
// is read).
#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/table/append_tails.h"
#include "dbase/table/dbf_cursor_settings.h"
#include "dbase/table/dbf_format.h"
#include "dbase/table/memo_file.h"
#include "dbase/table/record_index.h"
#include "dbase/table/table_journal.h"
#include "dbase/table/table_locks.h"
#include "dbase/table/table_layout.h"
#include "flat/shared_desc.h"
#include "util/file.h"
#include "util/status.h"
#include "util/types.h"

class DbfTableIndexSet;

// Bytes of transaction information per change (the deleted mark).
constexpr U16 DBF_TXN_INFO_SIZE = 1;

// Gives the last error (a failed open of a table or memo file) the state of state class 53
// (table not found) when it is one of the missing-file errors.
void dbfMarkMissingFileState();

// Lock handles: the 32-bit offset of the locked byte, then a 32-bit kind.
constexpr U16 DBF_LOCK_HANDLE_SIZE = 8;
constexpr U32 DBF_LOCK_HANDLE_RECORD_BYTE = 1;  // an appended record's byte, whatever the granularity

class DbfSharedDesc : public FlatChangesFile, private DbfMemoWriteGuard {
 public:
  DbfSharedDesc(const DbfCursorSettings& settings, DbfLockingGranularity granularity);
  ~DbfSharedDesc() override;

  // Opens and validates `path` (exclusively when asked); builds the columns. 0 or 1.
  UtStatus initialize(std::string_view path, bool exclusive);
  UtStatus flushChanges() override;
  // Writes the buffered appends, releases the kept append lock.
  UtStatus endTransaction() override;
  // Before `after` is written over the table's bytes at `offset` (a record, or its deletion
  // flag): the bytes there now and the after-image's check go to the journal file. For a
  // change while it can be taken back; for a write that takes one back (`takingBack`) while
  // the journal file holds the change.
  UtStatus journalTableWrite(U64 offset, std::span<const U8> after, bool takingBack);
  // Before a change's memo bytes at `offset` are written back as `after`.
  UtStatus journalMemoRestore(DbfMemoFile& memo, U64 offset, std::span<const U8> after);
  void journalEnded() override;
  // The journal file (its durability OFF when none is kept).
  DbfTableJournal& getJournalFile() const { return JournalFile; }
  // Drops the buffered appends from record `first` on (they are being taken back).
  void dropBufferedAppends(U32 first);
  // Releases the lock a cursor's lockRecord took (its handle: the offset, then 0), by the
  // descriptor's granularity, or an appended record's byte (the offset, then
  // DBF_LOCK_HANDLE_RECORD_BYTE); all locks of the table (record_writer.cpp).
  UtStatus releaseRecordLock(const U8* lockHandle) override;
  UtStatus releaseAllLocks() override;
  // The table's lock state on this descriptor's own open of the file (set up on first use).
  DbfTableLocks& getLocks();

  // Reads at `offset` into `buffer`; `count` < size only at the end of the file. Byte-range
  // locks on Linux are advisory: a read never meets another program's lock (no 1508), so
  // there is nothing to retry; lock refusals come from the lock calls (1512).
  UtStatus readAt(U64 offset, std::span<U8> buffer, size_t& count) const;
  // Writes the buffered appends (see above); nothing to do when none are buffered. A failed
  // write keeps them buffered (a later flush writes them again).
  UtStatus flushAppendBuffer() const;
  // Buffers record `recordNumber` (`RecWidth` bytes), the one after the last buffered or written.
  void bufferAppend(U32 recordNumber, const U8* record);
  size_t getBufferedAppendBytes() const { return AppendBuffer.size(); }
  // Writes MaxNumRecs to header bytes 4-7 (the date stays).
  UtStatus setRecordCnt();
  // Header bytes 1-7: today's date and `count`, in one write.
  UtStatus writeDateAndCount(U32 count) const;
  // Re-reads the record count (header bytes 4-7, or from the file size under Clipper
  // locking) into MaxNumRecs and the engine's count.
  UtStatus refreshRecordCount();
  // The deletion byte of record n: true only for '*'.
  UtStatus deletedRecord(U32 recordNumber, bool& isDeleted) const;
  // The memo file, opened on first use (state class 53 when it is missing).
  UtStatus openMemoFile(DbfMemoFile*& memo);
  // The table's code page (code_page.h); text is translated when isTranslating().
  const DbfCodePage& getCodePage() const { return CodePage; }
  bool isTranslating() const { return Translating; }

  DbfSharedField* getDbfFileField(size_t i) const { return i < DbfFields.size() ? DbfFields[i] : nullptr; }
  const DbfSharedField* getFieldFromName(std::string_view name) const;
  const DbfCursorSettings& getSettings() const { return Settings; }
  U32 getRecordBufferAllocLength() const { return RecWidth + 2u; }
  U64 recordOffset(U32 n) const { return BeginData + static_cast<U64>(n - 1) * RecWidth; }
  bool isFileLocked() const { return Locks.isFileLocked(); }
  U32 getObjectID() const { return lObjectID; }
  void setObjectID(U32 id) { lObjectID = id; }
  const std::string& getOwnerDatabase() const { return pOwnerDatabase; }
  bool isDataFileWritable() const { return DataFileId && DataFileId->isWritable(); }
  // A record was written: the update date is due at close, and cursors drop what they read ahead.
  void noteRecordWritten() {
    RecUpdated = true;
    SyncDue = true;
    ++ChangeGeneration;
  }
  U64 getChangeGeneration() const { return ChangeGeneration; }

  // Fields in the order of the descriptor's own table.
  U16 RecWidth = 0;
  BosFilePtr DataFileId;
  std::unique_ptr<DbfMemoFile> MemoFileId;
  U32 MemoBlockSize = DBF_DEFAULT_MEMO_BLOCK_SIZE;
  U16 BeginData = 0;
  MemoType MemoVersion = DBASE3;
  U32 FreeMemoBlock = 0;
  ProductionIndexType ProductionIndex = DBF_NO_PRODUCTION;
  DbfLockingGranularity LockingGranularity = DBF_LOCK_NONE;
  U32 FileLockOffset = 0;
  U32 FileLockBytes = 0;
  U32 FileLockCount = 0;
  U32 MaxNumRecs = 0;
  std::unique_ptr<DbfNullFlagsField> pNullFlags;        // where _NullFlags lies; null when none
  std::unique_ptr<DbfNullFlagsField> pNullInsertFlags;  // with NOT NULL support only
  U32 lObjectID = 0;
  std::string pOwnerDatabase;
  bool HasMemo = false;
  bool IsVfp = false;
  bool IndexesInitialized = false;
  bool RecUpdated = false;
  bool MemoFileSizeChanged = false;
  bool DbfFileSizeChanged = false;
  bool NdxBlkAdded = false;
  // The open indexes that record writing maintains (filled by the index layer), and whether
  // one of them leaves out deleted records (deletes then remove keys).
  DbfRecordIndexList WriteIndexes;
  bool IndexesNeedDeletes = false;
  // The table's open indexes (production and UTDBF.INI maintained), opened by initialize;
  // WriteIndexes lists those of them that record writing keeps current.
  std::unique_ptr<DbfTableIndexSet> IndexSet;
  const DbfTableIndexSet* getIndexSet() const { return IndexSet.get(); }
  // How the file ended before this connection's uncommitted appends (for taking them back).
  DbfAppendTails AppendTails;
  // The file's size right after this connection's last append, when that append wrote the
  // file's last byte (its end-of-file byte); 0 when not known. An append that finds the count
  // it left needs no look at the file's end: it is that byte.
  U64 KnownAppendEnd = 0;

 private:
  // A file shorter than its counted records: warning 1296 with the path, read only.
  UtStatus checkRecordsPresent(std::string_view path);
  UtStatus writeUpdateDate();
  // Finds the table's code page (see DbfCursorSettings) and translates the column names.
  UtStatus settleCodePage(std::string_view path, U8 languageDriver, DbfTableLayout& layout);
  UtStatus beforeMemoWrite(DbfMemoFile& memo, U64 offset, std::span<const U8> bytes) override;
  // Rolls back the journals that dead writers left (dbfRecoverTableJournals), under the
  // table's locks unless it is opened exclusively or without locking.
  UtStatus recoverJournals(std::string_view path, bool exclusive);
  // Under FULL durability the table's and memo file's writes reach the device.
  UtStatus syncFiles();

  // Buffered appends: whole records from record AppendBufferFirst on. Mutable: reading the
  // table writes them out first, so that the file holds what this connection counts.
  mutable std::vector<U8> AppendBuffer;
  mutable U32 AppendBufferFirst = 0;

  // Mutable: writing out the buffered appends (flushAppendBuffer) journals their count first.
  mutable DbfTableJournal JournalFile;
  DbfCursorSettings Settings;
  DbfCodePage CodePage;
  bool Translating = false;
  std::vector<DbfSharedField*> DbfFields;  // the engine's fields, as DbfSharedFields
  U64 ChangeGeneration = 0;
  bool SyncDue = false;  // written since the last syncFiles
  // Declared after the files: released before they close.
  DbfTableLocks Locks;
  bool LocksReady = false;
  bool JournalsRolledBack = false;  // initialize put back a dead writer's changes
};
