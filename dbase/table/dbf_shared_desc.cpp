// The shared table descriptor: opening and validation, header upkeep, memo file on demand.
#include "dbase/table/dbf_shared_desc.h"

#include <algorithm>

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
  // Members close the memo file and the data file.
}

UtStatus DbfSharedDesc::writeUpdateDate() {
  if (!isDataFileWritable()) return UTSUCCESS;
  BosDate today;
  bosdate(&today);
  const U8 date[3] = {static_cast<U8>(today.Year - 1900), today.Month, today.Day};
  for (U32 attempt = 0;; ++attempt) {
    const size_t mark = utCurrentErrors().getCount();
    if (bosFileWrite(DataFileId.get(), DBF_HEADER_UPDATE_DATE_OFFSET, date, sizeof date) == UTSUCCESS)
      return UTSUCCESS;
    if (utLastErrorNumber() != UT_ERR_REGION_LOCKED || attempt + 1 >= DBF_LOCKED_READ_ATTEMPTS) {
      utCurrentErrors().truncate(mark);  // a destructor reports nothing
      return UTFAILURE;
    }
    utCurrentErrors().truncate(mark);
    bossleep(1);
  }
}

UtStatus DbfSharedDesc::flushAppendBuffer() const {
  if (AppendBuffer.empty()) return UTSUCCESS;
  BosFile* file = DataFileId.get();
  // The records with the end-of-file byte after them, then the header's date and count.
  AppendBuffer.push_back(DB_D3EOF);
  const UtStatus written =
      bosFileWrite(file, recordOffset(AppendBufferFirst), AppendBuffer.data(), static_cast<U32>(AppendBuffer.size()));
  AppendBuffer.pop_back();
  if (written) return UTFAILURE;
  const U32 count = AppendBufferFirst - 1 + static_cast<U32>(AppendBuffer.size() / RecWidth);
  BosDate today;
  bosdate(&today);
  U8 header[7] = {static_cast<U8>(today.Year - 1900), today.Month, today.Day};
  utStoreLe32(header + 3, count);
  if (bosFileWrite(file, DBF_HEADER_UPDATE_DATE_OFFSET, header, sizeof header)) return UTFAILURE;
  AppendBuffer.clear();
  AppendBufferFirst = 0;
  return UTSUCCESS;
}

void DbfSharedDesc::bufferAppend(U32 recordNumber, const U8* record) {
  if (AppendBuffer.empty()) AppendBufferFirst = recordNumber;
  AppendBuffer.insert(AppendBuffer.end(), record, record + RecWidth);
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
  count = 0;
  if (flushAppendBuffer()) return UTFAILURE;
  for (U32 attempt = 0;; ++attempt) {
    U32 got = 0;
    if (bosFileRead(DataFileId.get(), offset, buffer.data(), static_cast<U32>(buffer.size()), &got) == UTSUCCESS) {
      count = got;
      return UTSUCCESS;
    }
    if (utLastErrorNumber() != UT_ERR_REGION_LOCKED || attempt + 1 >= DBF_LOCKED_READ_ATTEMPTS) return UTFAILURE;
    utCurrentErrors().clearLastError();
    bossleep(1);
  }
}

UtStatus DbfSharedDesc::readOnceAt(U64 offset, std::span<U8> buffer, size_t& count) const {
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
  pNullFlags = std::move(layout.pNullFlags);
  pNullInsertFlags = std::move(layout.pNullInsertFlags);
  pOwnerDatabase = std::move(layout.pOwnerDatabase);
  setReadOnly(layout.ReadOnly || fileReadOnly);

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
  setInitialized(true);
  return UTSUCCESS;
}

UtStatus DbfSharedDesc::flushChanges() {
  if (flushAppendBuffer()) return UTFAILURE;
  DbfFileSizeChanged = false;
  if (MemoFileId) MemoFileSizeChanged = false;
  NdxBlkAdded = false;
  AppendTails.clear();  // committed appends are never taken back
  return UTSUCCESS;
}

UtStatus DbfSharedDesc::setRecordCnt() {
  if (flushAppendBuffer()) return UTFAILURE;
  U8 raw[4];
  utStoreLe32(raw, MaxNumRecs);
  return bosFileWrite(DataFileId.get(), DBF_HEADER_NUM_RECORDS_OFFSET, raw, sizeof raw);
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
