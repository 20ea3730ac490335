// The shared table descriptor: opening and validation, header upkeep, memo file on demand.
#include "dbase/table/dbf_shared_desc.h"

#include <algorithm>

#include "dbase/index/table_index_set.h"
#include "dbase/types/type_info_tables.h"
#include "util/endian.h"
#include "util/error.h"
#include "util/path.h"

namespace {

constexpr S32 DBF_STATE_CLASS_NOT_FOUND = 53;

bool isMissingFileError(U32 number) {
  return number == UT_ERR_FILE_NOT_FOUND || number == UT_ERR_PATH_NOT_FOUND;
}

}  // namespace

void dbfMarkMissingFileState() {
  UtError* e = utCurrentErrors().getLastError();
  if (!e || !isMissingFileError(e->Number)) return;
  const UtErrorCatalog* catalog = utGetErrorCatalog();
  const char* state = catalog ? catalog->stateForClass(DBF_STATE_CLASS_NOT_FOUND) : nullptr;
  e->setState(state ? state : "42S02");
}

DbfSharedDesc::DbfSharedDesc(const DbfCursorSettings& settings, DbfLockingGranularity granularity)
    : LockingGranularity(granularity), Settings(settings) {
  setTxnInfoSize(DBF_TXN_INFO_SIZE);
  if (granularity == DBF_LOCK_RECORD) setCanUnlockAll(false);
  setLockHandleSize(DBF_LOCK_HANDLE_SIZE);
}

DbfSharedDesc::~DbfSharedDesc() {
  {
    const size_t mark = utCurrentErrors().getCount();
    (void)flushAppendBuffer();
    utCurrentErrors().truncate(mark);  // a destructor reports nothing
  }
  if (RecUpdated) (void)writeUpdateDate();
  // Changes that nothing could take back stay covered by the journal for the next opener.
  if (getJournal().hasEntries())
    JournalFile.abandon();
  else
    JournalFile.close();
  if (MemoFileId) MemoFileId->setWriteGuard(nullptr);
  // Members close the memo file and the data file.
}

UtStatus DbfSharedDesc::writeUpdateDate() {
  if (!isDataFileWritable()) return UTSUCCESS;
  BosDate today;
  bosdate(&today);
  DbfFileHeader h;
  h.setUpdateDate(today);
  U8 date[DBF_HEADER_DATE_SIZE];
  (void)h.encodeDate(date);
  const size_t mark = utCurrentErrors().getCount();
  const UtStatus st = bosFileWrite(DataFileId.get(), DBF_HEADER_UPDATE_DATE_OFFSET, date, sizeof date);
  utCurrentErrors().truncate(mark);  // a destructor reports nothing
  return st;
}

UtStatus DbfSharedDesc::writeDateAndCount(U32 count) const {
  BosDate today;
  bosdate(&today);
  DbfFileHeader h;
  h.setUpdateDate(today);
  h.NumRecords = count;
  U8 bytes[DBF_HEADER_DATE_AND_COUNT_SIZE];
  (void)h.encodeDateAndCount(bytes);
  return bosFileWrite(DataFileId.get(), DBF_HEADER_UPDATE_DATE_OFFSET, bytes, sizeof bytes);
}

UtStatus DbfSharedDesc::flushAppendBuffer() const {
  if (AppendBuffer.empty()) return UTSUCCESS;
  BosFile* file = DataFileId.get();
  if (JournalFile.isOn()) {
    // The records and their count are journalled before they reach the table.
    const U32 last = AppendBufferFirst - 1 + static_cast<U32>(AppendBuffer.size() / RecWidth);
    const std::span<const U8> lastRecord(AppendBuffer.data() + AppendBuffer.size() - RecWidth, RecWidth);
    JournalFile.stageAppendCount(AppendBufferFirst, last, dbfJournalRecordCheck(lastRecord));
    if (JournalFile.flush()) return UTFAILURE;
  }
  // The records with the end-of-file byte after them, then the header's date and count.
  AppendBuffer.push_back(DB_D3EOF);
  const UtStatus written =
      bosFileWrite(file, recordOffset(AppendBufferFirst), AppendBuffer.data(), static_cast<U32>(AppendBuffer.size()));
  AppendBuffer.pop_back();
  if (written) return UTFAILURE;
  const U32 count = AppendBufferFirst - 1 + static_cast<U32>(AppendBuffer.size() / RecWidth);
  if (writeDateAndCount(count)) return UTFAILURE;
  AppendBuffer.clear();
  AppendBufferFirst = 0;
  return UTSUCCESS;
}

void DbfSharedDesc::bufferAppend(U32 recordNumber, const U8* record) {
  if (AppendBuffer.empty()) AppendBufferFirst = recordNumber;
  AppendBuffer.insert(AppendBuffer.end(), record, record + RecWidth);
}

void DbfSharedDesc::dropBufferedAppends(U32 first) {
  if (AppendBuffer.empty() || first >= AppendBufferFirst + AppendBuffer.size() / RecWidth) return;
  if (first <= AppendBufferFirst) {
    AppendBuffer.clear();
    AppendBufferFirst = 0;
  } else {
    AppendBuffer.resize(static_cast<size_t>(first - AppendBufferFirst) * RecWidth);
  }
}

UtStatus DbfSharedDesc::journalTableWrite(U64 offset, std::span<const U8> after, bool takingBack) {
  if (!JournalFile.isOn()) return UTSUCCESS;
  // A write that takes a change back is journalled only while the journal holds the change
  // (so that its entries go on to the older state); a change only while it can be taken back.
  if (takingBack ? !JournalFile.holdsEntries() : !getJournal().isStatementOpen()) return UTSUCCESS;
  std::vector<U8> before(after.size());
  size_t got = 0;
  if (readAt(offset, before, got)) return UTFAILURE;
  before.resize(got);
  JournalFile.stageRecordBytes(offset, before, after);
  return JournalFile.flush();
}

UtStatus DbfSharedDesc::journalMemoRestore(DbfMemoFile& memo, U64 offset, std::span<const U8> after) {
  if (!JournalFile.holdsEntries()) return UTSUCCESS;
  std::vector<U8> before(after.size());
  size_t got = 0;
  if (memo.readAt(offset, before, got)) return UTFAILURE;
  before.resize(got);
  JournalFile.stageMemoBytes(memo.getPath(), offset, before, after);
  return JournalFile.flush();
}

void DbfSharedDesc::journalEnded() {
  AppendTails.clear();  // committed appends are never taken back
  const size_t mark = utCurrentErrors().getCount();
  // A journal that cannot be emptied must not outlive the changes it covers: a later opener
  // would take committed changes back. It is deleted instead.
  if (JournalFile.reset()) JournalFile.close();
  utCurrentErrors().truncate(mark);
}

UtStatus DbfSharedDesc::beforeMemoWrite(DbfMemoFile& memo, U64 offset, std::span<const U8> bytes) {
  const size_t length = bytes.size();
  SyncDue = true;
  FlatChangeJournal& journal = getJournal();
  if (!journal.isStatementOpen()) return UTSUCCESS;  // nothing can take the change back
  // The size the file has now (another program may have added values since it was read).
  if (journal.needsFileImage(FlatChangeJournal::Kind::FileSize, FLAT_FILE_MEMO, 0) && memo.refreshFileSize())
    return UTFAILURE;
  const U64 size = memo.getFileSize();
  const U64 end = offset + length;
  if (offset < size) {
    // The header's next free block is kept once per mark; value bytes at every write (a value
    // rewritten in place again may be longer than the first time).
    const bool header = offset == 0;
    if (!header || journal.needsFileImage(FlatChangeJournal::Kind::FileBytes, FLAT_FILE_MEMO, 0)) {
      std::vector<U8> old(static_cast<size_t>(std::min(end, size) - offset));
      size_t got = 0;
      if (memo.readAt(offset, old, got)) return UTFAILURE;
      old.resize(got);
      // The header is not journalled in the file: after a crash other programs may have taken
      // blocks since, and the blocks this writer took simply stay unused.
      if (!header && JournalFile.isOn()) {
        JournalFile.stageMemoBytes(memo.getPath(), offset, old, bytes);
        if (JournalFile.flush()) return UTFAILURE;
      }
      journal.noteFileBytes(FLAT_FILE_MEMO, offset, std::move(old));
    }
  }
  if (end > size && journal.needsFileImage(FlatChangeJournal::Kind::FileSize, FLAT_FILE_MEMO, 0))
    journal.noteFileSize(FLAT_FILE_MEMO, size);
  return UTSUCCESS;
}

UtStatus DbfSharedDesc::syncFiles() {
  if (JournalFile.getDurability() != DbfDurability::Full || !isDataFileWritable() || !SyncDue) return UTSUCCESS;
  if (bosFileSync(DataFileId.get())) return UTFAILURE;
  if (MemoFileId && MemoFileId->getBosFile() && bosFileSync(MemoFileId->getBosFile())) return UTFAILURE;
  SyncDue = false;
  return UTSUCCESS;
}

UtStatus DbfSharedDesc::endTransaction() {
  UtStatus st = flushAppendBuffer();
  if (st != UTSUCCESS) {
    // The records cannot be written: they are dropped, and the count is the file's again.
    AppendBuffer.clear();
    AppendBufferFirst = 0;
    KnownAppendEnd = 0;
    const size_t mark = utCurrentErrors().getCount();
    if (Locks.isDbfHeaderKept()) (void)refreshRecordCount();
    utCurrentErrors().truncate(mark);
  }
  if (LocksReady) Locks.releaseKeptDbfHeader();
  return st;
}

UtStatus DbfSharedDesc::readAt(U64 offset, std::span<U8> buffer, size_t& count) const {
  U32 got = 0;
  count = 0;
  if (flushAppendBuffer()) return UTFAILURE;
  if (bosFileRead(DataFileId.get(), offset, buffer.data(), static_cast<U32>(buffer.size()), &got)) return UTFAILURE;
  count = got;
  return UTSUCCESS;
}

UtStatus DbfSharedDesc::initialize(std::string_view path, bool exclusive) {
  U32 mode = Settings.OpenReadOnly ? BOS_OPEN_READ : BOS_OPEN_READ_WRITE;
  if (exclusive) {
    mode |= BOS_OPEN_EXCLUSIVE;
    setExLock(true);
  }
  if (bosFileOpen(path, mode, &DataFileId) != UTSUCCESS) {
    // A file that cannot be opened for writing is opened read-only instead.
    if ((mode & BOS_OPEN_ACCESS_MASK) == BOS_OPEN_READ_WRITE) {
      utCurrentErrors().clearLastError();
      mode &= ~BOS_OPEN_ACCESS_MASK;
      if (bosFileOpen(path, mode, &DataFileId) != UTSUCCESS) {
        dbfMarkMissingFileState();
        return UTFAILURE;
      }
    } else {
      dbfMarkMissingFileState();
      return UTFAILURE;
    }
  }
  const bool fileReadOnly = !DataFileId->isWritable();
  // What a writer that died left half done goes back before anything is read.
  if (recoverJournals(path, exclusive)) return UTFAILURE;

  // The header: 32 bytes, then everything up to the first record.
  U8 first[DBF_HEADER_SIZE] = {};
  size_t count = 0;
  if (readAt(0, first, count)) return UTFAILURE;
  DbfFileHeader fh;
  size_t wanted = DBF_HEADER_SIZE;
  const bool decoded = fh.decode(std::span<const U8>(first, count));
  if (decoded) wanted = std::max<size_t>(fh.HeaderLength, DBF_HEADER_SIZE);
  std::vector<U8> header(wanted);
  if (readAt(0, header, count)) return UTFAILURE;
  // A file that ends inside its own header is cut short: its records are gone.
  if (decoded && count < wanted) {
    utAddError(DBF_ERR_INVALID_FILE) << " " << path << " (the file ends inside its header)";
    return UTFAILURE;
  }
  header.resize(count);

  DbfLayoutOptions options;
  options.ReadOnly = fileReadOnly;
  options.InsideDatabaseContainer = Settings.InsideDatabaseContainer;
  options.SupportsNotNull = Settings.SupportsNotNull;
  options.UpperCaseNames = dbfCaseInsensitiveFieldNames(Settings.CreateType);
  options.AlwaysApplyTranslation = Settings.AlwaysApplyTranslation;
  options.ExtraPrecisionForDecimals = Settings.ExtraPrecisionForDecimals;
  DbfTableLayout layout;
  if (dbfParseTableLayout(path, header, options, layout)) return UTFAILURE;
  if (settleCodePage(path, header[DBF_HEADER_LANGUAGE_DRIVER_OFFSET], layout)) return UTFAILURE;

  RecWidth = layout.RecWidth;
  BeginData = layout.BeginData;
  MaxNumRecs = layout.MaxNumRecs;
  MemoVersion = layout.MemoVersion;
  // A dBASE IV table with a memo: its memo values carry block headers even when the memo file's
  // header lacks the dBASE IV version mark (some writers leave it zero).
  if (layout.Version == (DBF_DBT_ATTACHED | DBF_DBT_DBASE4 | DBF_DBASE3_FILE) && MemoVersion == DBASE3)
    MemoVersion = DBASE4;
  ProductionIndex = layout.ProductionIndex;
  HasMemo = layout.HasMemo;
  IsVfp = layout.IsVfp;
  // Copied, not moved: the index sets below read the null flags of `layout` for their keys.
  pNullFlags = layout.pNullFlags ? std::make_unique<DbfNullFlagsField>(*layout.pNullFlags) : nullptr;
  pNullInsertFlags =
      layout.pNullInsertFlags ? std::make_unique<DbfNullFlagsField>(*layout.pNullInsertFlags) : nullptr;
  pOwnerDatabase = std::move(layout.pOwnerDatabase);
  setReadOnly(layout.ReadOnly || fileReadOnly);
  if (checkRecordsPresent(path)) return UTFAILURE;
  // The indexes writes keep current; one that they cannot keep current makes the table read
  // only (its warnings name it).
  std::string indexReason;
  IndexSet = std::make_unique<DbfTableIndexSet>(layout);
  DbfTableIndexOptions indexOptions;
  indexOptions.Production = ProductionIndex;
  indexOptions.Writable = !isReadOnly();
  indexOptions.Scheme = Settings.LockingScheme;
  indexOptions.IgnoreIndexes = Settings.IgnoreIndexes;
  if (IndexSet->openTableIndexes(path, indexOptions, indexReason)) return UTFAILURE;
  // A dead writer's records were put back: its keys go too.
  if (JournalsRolledBack && indexOptions.Writable) {
    IndexSet->repairFromTable(path, DataFileId.get(), MaxNumRecs, indexOptions, indexReason);
  } else if (JournalsRolledBack) {
    // An opener that only reads put the records back through a writable open of the table;
    // the indexes follow through writable opens of their own (where the files allow it).
    UtErrorKeeper& errors = utCurrentErrors();
    const size_t mark = errors.getCount();
    DbfTableIndexSet repairing(layout);
    DbfTableIndexOptions writable = indexOptions;
    writable.Writable = true;
    std::string ignored;
    if (repairing.openTableIndexes(path, writable, ignored) == UTSUCCESS)
      repairing.repairFromTable(path, DataFileId.get(), MaxNumRecs, writable, ignored);
    errors.truncate(mark);  // the read-only open's own warnings stand
  }
  WriteIndexes = IndexSet->writeIndexes();
  IndexesNeedDeletes = IndexSet->needsDeletes();
  if (!indexReason.empty()) {
    setReadOnly(true);
    if (getReadOnlyReason().empty()) setReadOnlyReason(std::move(indexReason));
  }

  U16 visible = 0, total = 0;
  const BaseTypeInfo* rows = dbfTypeInfoTable(Settings.CreateType, visible, total);
  for (DbfSharedField& f : layout.Fields) {
    const U16 row = dbfTypeInfoIndex(Settings.CreateType, static_cast<char>(f.NativeType));
    const U32 rowPrecision = rows && row < total ? rows[row].ColumnSize : 0;
    f.publishToEngine(rowPrecision, !isReadOnly());
    auto owned = std::make_unique<DbfSharedField>(std::move(f));
    DbfFields.push_back(owned.get());
    addField(std::move(owned));
  }
  setIdentifiers(path);
  setRecordCount(MaxNumRecs);
  if (!isReadOnly()) JournalFile.configure(path, Settings.Durability, BeginData, RecWidth);
  setInitialized(true);
  return UTSUCCESS;
}

UtStatus DbfSharedDesc::recoverJournals(std::string_view path, bool exclusive) {
  DbfJournalRecoveryLocks how;
  // Other programs may work on the table meanwhile: its locks keep them off the bytes being
  // put back (a table opened exclusively, or without locking, is this connection's alone).
  how.Locking = !exclusive && LockingGranularity != DBF_LOCK_NONE;
  how.Scheme = Settings.LockingScheme;
  how.WaitBound = Settings.LockTimeout;
  how.EscalationThreshold = Settings.LockEscalation;
  U8 first[DBF_HEADER_SIZE] = {};
  U32 got = 0;
  if (bosFileRead(DataFileId.get(), 0, first, sizeof first, &got)) return UTFAILURE;
  DbfFileHeader fh;
  how.HasProductionIndex = fh.decode(std::span<const U8>(first, got)) && (fh.TableFlags & DBF_TABLE_HAS_PRODUCTION);
  return dbfRecoverTableJournals(path, DataFileId.get(), how, &JournalsRolledBack);
}

UtStatus DbfSharedDesc::checkRecordsPresent(std::string_view path) {
  // A file that ends before the records its header counts lost them (a cut copy, a torn
  // write): an append would land past a gap of NULs, an update would write into a torn
  // record. It is read only, and reads show the whole records there are. A file that only
  // lacks the end-of-file byte, or holds records past the count (an interrupted append),
  // is as the desktop programs leave it and stays writable.
  U64 size = 0;
  if (bosFileSize(DataFileId.get(), &size)) return UTFAILURE;
  const U64 counted = BeginData + static_cast<U64>(MaxNumRecs) * RecWidth;
  if (size >= counted) return UTSUCCESS;
  const U64 whole = RecWidth ? (size - std::min<U64>(size, BeginData)) / RecWidth : 0;
  std::string reason = " (damaged: the header counts " + std::to_string(MaxNumRecs) + " records, the file holds " +
                       std::to_string(whole) + " whole ones)";
  utAddWarning(DBF_WARN_DAMAGED_TABLE) << " " << path << reason;
  setReadOnly(true);
  setReadOnlyReason(std::move(reason));
  return UTSUCCESS;
}

UtStatus DbfSharedDesc::flushChanges() {
  if (flushAppendBuffer() || syncFiles()) return UTFAILURE;
  DbfFileSizeChanged = false;
  if (MemoFileId) MemoFileSizeChanged = false;
  NdxBlkAdded = false;
  return UTSUCCESS;
}

UtStatus DbfSharedDesc::setRecordCnt() {
  if (flushAppendBuffer()) return UTFAILURE;
  DbfFileHeader h;
  h.NumRecords = MaxNumRecs;
  U8 bytes[DBF_HEADER_DATE_AND_COUNT_SIZE];
  (void)h.encodeDateAndCount(bytes);
  return bosFileWrite(DataFileId.get(), DBF_HEADER_NUM_RECORDS_OFFSET, bytes + DBF_HEADER_DATE_SIZE,
                      DBF_HEADER_DATE_AND_COUNT_SIZE - DBF_HEADER_DATE_SIZE);
}

UtStatus DbfSharedDesc::refreshRecordCount() {
  if (flushAppendBuffer()) return UTFAILURE;
  U32 records = 0;
  if (Settings.LockingScheme == CLIPPER_LOCKING) {
    U64 size = 0;
    if (bosFileSize(DataFileId.get(), &size)) return UTFAILURE;
    const U64 body = size > BeginData ? size - BeginData : 0;
    records = static_cast<U32>(std::min<U64>(RecWidth ? body / RecWidth : 0, 0xFFFFFFFFu));
  } else {
    U8 raw[4];
    size_t count = 0;
    if (readAt(DBF_HEADER_NUM_RECORDS_OFFSET, raw, count)) return UTFAILURE;
    if (count != sizeof raw) {
      utAddError(DBF_ERR_INVALID_FILE) << " " << getFileName() << " (header shorter than 32 bytes)";
      return UTFAILURE;
    }
    records = utLoadLe32(raw);
  }
  MaxNumRecs = records;
  setRecordCount(records);
  return UTSUCCESS;
}

UtStatus DbfSharedDesc::deletedRecord(U32 n, bool& isDeleted) const {
  isDeleted = false;
  if (n == 0) return UTSUCCESS;
  U8 flag = 0;
  size_t count = 0;
  if (readAt(recordOffset(n), std::span<U8>(&flag, 1), count)) return UTFAILURE;
  isDeleted = count == 1 && flag == DB_DELETED;
  return UTSUCCESS;
}

UtStatus DbfSharedDesc::openMemoFile(DbfMemoFile*& memo) {
  memo = nullptr;
  enterTableSemaphore();
  UtStatus st = UTSUCCESS;
  if (!MemoFileId) {
    auto m = std::make_unique<DbfMemoFile>();
    if (m->open(getFileName(), MemoVersion, Settings.UpperCaseExtensions, !isDataFileWritable())) {
      dbfMarkMissingFileState();
      st = UTFAILURE;
    } else {
      MemoVersion = m->getMemoVersion();
      MemoBlockSize = m->getBlockSize();
      m->setWriteGuard(this);
      MemoFileId = std::move(m);
    }
  }
  memo = MemoFileId.get();
  exitTableSemaphore();
  return st;
}

const DbfSharedField* DbfSharedDesc::getFieldFromName(std::string_view name) const {
  for (const DbfSharedField* f : DbfFields)
    if (bosEqualsAsciiCi(f->Name, name)) return f;
  return nullptr;
}
