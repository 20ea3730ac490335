// Table cursor: opening, attaching to the shared descriptor, reading records and scans.
#include "dbase/table/dbf_cursor.h"

#include <algorithm>
#include <cstring>

#include "base/native_errors.h"
#include "dbase/index/table_index_set.h"
#include "dbase/table/dbf_table_source.h"
#include "flat/engine_errors.h"
#include "util/endian.h"
#include "util/error.h"
#include "util/path.h"

DbfCursor::DbfCursor(DbfTableSource* source)
    : Source(source), LockingGranularity(source ? source->getSettings().LockingGranularity : DBF_LOCK_NONE) {}

DbfCursor::~DbfCursor() { releaseDesc(); }

void DbfCursor::releaseDesc() {
  // The memo writer refers to the descriptor's memo file and locks: it goes first (a value
  // in progress is abandoned, its memo header lock released), and so does a memo value being
  // read. The next descriptor gets a writer of its own.
  MemoWriter.reset();
  MemoState = DbfMemoReadState{};
  if (!Desc) return;
  releaseAppendLock();
  FlatSharedDescList& list = Source->getSharedDescList();
  list.enterSharedListSemaphore();
  Desc->releaseUsage();
  // The last cursor of a descriptor closes its files (and writes the update date), unless a
  // change not yet committed keeps it.
  if (Desc->getUsageCount() == 0 && !Desc->isNotCommitted()) list.removeSharedDesc(Desc);
  list.exitSharedListSemaphore();
  Desc = nullptr;
  File = nullptr;
}

void DbfCursor::setRecordNumber(U32 n) {
  RecordNumber = n;
  utStoreLe32(RecordHandle, n);
}

UtStatus DbfCursor::openTable(std::string_view qualifier, std::string_view, std::string_view tableName,
                              FlatGlobalInfo& globalInfo, std::string_view legacyText) {
  if (!Source) return notSupported("a table cursor without a connection");
  std::string path;
  if (Source->composeTablePath(qualifier, tableName, path)) return UTFAILURE;
  if (!legacyText.empty() && parseLegacyFromClause(path, globalInfo, legacyText)) return UTFAILURE;
  if (openDbfFile(path, false, 0)) return UTFAILURE;
  if (tableName.find('~') != std::string_view::npos) addNativeResourceWarning(DBF_WARN_TILDE_NAME) << " " << tableName;
  Desc->enterTableSemaphore();
  const UtStatus st = initializeIndexes();
  Desc->exitTableSemaphore();
  return st;
}

UtStatus DbfCursor::openDbfFile(std::string_view path, bool exclusive, U32 objectId) {
  releaseDesc();
  FlatSharedDescList& list = Source->getSharedDescList();
  list.enterSharedListSemaphore();
  auto* found = static_cast<DbfSharedDesc*>(list.findSharedDesc(path));
  if (found) {
    if (exclusive) {
      list.exitSharedListSemaphore();
      addNativeResourceError(DBF_ERR_EXCLUSIVE_IN_USE) << " " << path;
      return UTFAILURE;
    }
    if (found->LockingGranularity != LockingGranularity) {
      addNativeResourceWarning(DBF_WARN_GRANULARITY) << " " << path;
      LockingGranularity = found->LockingGranularity;
    }
    found->addUsage();
    Desc = found;
    File = found;
    list.exitSharedListSemaphore();
    // Other processes may have appended records since the descriptor was made.
    if (getNumRecords(nullptr)) return UTFAILURE;
    return allocateRecordBuffer();
  }
  auto desc = std::make_unique<DbfSharedDesc>(Source->getSettings(), LockingGranularity);
  desc->setObjectID(objectId);
  if (desc->initialize(path, exclusive)) {
    list.exitSharedListSemaphore();
    return UTFAILURE;
  }
  desc->addUsage();
  Desc = desc.get();
  File = Desc;
  list.addSharedDesc(std::move(desc));
  list.exitSharedListSemaphore();
  // Under Clipper locking the count comes from the file size from the first read on, as it
  // does after every refresh.
  if (Source->getSettings().LockingScheme == CLIPPER_LOCKING && getNumRecords(nullptr)) return UTFAILURE;
  return allocateRecordBuffer();
}

UtStatus DbfCursor::allocateRecordBuffer() {
  RecordBuffer.assign(Desc->getRecordBufferAllocLength(), ' ');
  RecordBuffer[Desc->RecWidth] = DB_D3EOF;
  RecordBuffer[Desc->RecWidth + 1] = 0;
  ModifiedColumns.assign(Desc->getNumFields(), 0);
  HasNullFlags = Desc->pNullFlags != nullptr;
  if (HasNullFlags) NullFlags.initialize(Desc->pNullFlags->FieldOffset, Desc->pNullFlags->Width);
  Decode.MemoVersion = Desc->MemoVersion;
  Decode.SupportsNotNull = Source->getSettings().SupportsNotNull;
  Decode.Vfp = Desc->IsVfp;
  Decode.NullFlags = HasNullFlags ? &NullFlags : nullptr;
  Decode.Logical = &dbfLogicalChars();
  Translating = false;
  if (Desc->isTranslating()) {
    const DbfCursorSettings& settings = Source->getSettings();
    if (Codec.open(Desc->getCodePage().Charset, settings.ApplicationCharset, settings.ReplaceUndefinedCharacters))
      return UTFAILURE;
    Translating = true;
  }
  ReadAhead.clear();
  InPlace = nullptr;
  ReadAheadBytes = 0;
  ReadAheadFirst = 0;
  setRecordNumber(0);
  LastRecNum = 0;
  return UTSUCCESS;
}

UtStatus DbfCursor::initializeIndexes() {
  // The index files named in IndexNames are opened by the planner's view of the indexes
  // (listIndexes); a "/ tag" item orders this cursor's scans (startOrderScan).
  Desc->IndexesInitialized = true;
  if (warnUnknownOrders()) return UTFAILURE;
  // The files named in this statement bind this cursor only: its writes keep them current (one
  // that cannot be kept current makes this cursor read only); other statements' writes do not.
  std::vector<std::string> names;
  for (const DbfIndexName& n : IndexNames) names.push_back(n.IndexName);
  NamedIndexes.reset();
  NamedIndexReadOnlyReason.clear();
  if (names.empty() || !Desc->getIndexSet()) return UTSUCCESS;
  NamedIndexes = std::make_unique<DbfTableIndexSet>(Desc->getIndexSet()->layout());
  DbfTableIndexOptions options;
  options.Writable = !Desc->isReadOnly();
  options.Scheme = Source->getSettings().LockingScheme;
  options.IgnoreIndexes = Source->getSettings().IgnoreIndexes;
  return NamedIndexes->openNamedIndexes(Desc->getFileName(), names, options, Desc->getIndexSet(),
                                        NamedIndexReadOnlyReason);
}

void DbfCursor::dbfAddIndexName(std::string_view name, bool useFlag) {
  IndexNames.push_back({std::string(name.substr(0, UT_MAX_PATH)), useFlag});
}

// ---- Reading records ---------------------------------------------------------------------

UtStatus DbfCursor::readDirect(U32 n, size_t& count) {
  InPlace = nullptr;
  // Other programs' record locks do not keep a read out (advisory locks): the record is read
  // as it stands.
  return Desc->readAt(Desc->recordOffset(n), std::span<U8>(RecordBuffer.data(), Desc->RecWidth), count);
}

UtStatus DbfCursor::readSequential(U32 n, size_t& count) {
  const U16 width = Desc->RecWidth;
  InPlace = nullptr;
  if (ReadAheadGeneration != Desc->getChangeGeneration()) {
    ReadAheadBytes = 0;
    ReadAheadGeneration = Desc->getChangeGeneration();
  }
  if (n < ReadAheadFirst || static_cast<U64>(n - ReadAheadFirst) * width >= ReadAheadBytes) {
    if (ReadAhead.empty()) ReadAhead.resize(std::max<size_t>(DBF_READ_AHEAD_SIZE / width, 1) * width);
    // Whole records up to the record count; the last one may be cut short in the file.
    const U64 records = std::min<U64>(ReadAhead.size() / width, static_cast<U64>(Desc->MaxNumRecs) - n + 1);
    ReadAheadBytes = 0;
    ReadAheadFirst = n;
    size_t got = 0;
    if (Desc->readAt(Desc->recordOffset(n), std::span<U8>(ReadAhead.data(), records * width), got)) return UTFAILURE;
    ReadAheadBytes = got;
  }
  const size_t start = static_cast<size_t>(n - ReadAheadFirst) * width;
  count = std::min<size_t>(width, ReadAheadBytes - start);
  if (ReadsInPlace && count == width) {
    InPlace = ReadAhead.data() + start;  // read where it lies: this cursor changes nothing
    return UTSUCCESS;
  }
  std::memcpy(RecordBuffer.data(), ReadAhead.data() + start, count);
  return UTSUCCESS;
}

UtStatus DbfCursor::readRecord(U32 n, U8& status, DbfReadHint hint) {
  status = DBF_READ_NO_RECORD;
  if (!Desc || n == 0 || n > Desc->MaxNumRecs) return UTSUCCESS;
  const U16 width = Desc->RecWidth;
  size_t count = 0;
  if ((hint == VM_READ_SEQUENTIAL ? readSequential(n, count) : readDirect(n, count))) return UTFAILURE;
  // A last record missing only its final byte is still a record (that byte reads as blank).
  if (count != width && count + 1 != width) return UTSUCCESS;
  if (count + 1 == width) RecordBuffer[width - 1] = ' ';
  convertToDriver();
  const U8* record = currentRecord();
  IsDel = record[0] != DB_UNDELETED;
  if (HasNullFlags) NullFlags.loadFromRecord(std::span<const U8>(record, width));
  setRecordNumber(n);
  MemoState = DbfMemoReadState{};
  status = (IsDel && !ShowDel) ? DBF_READ_DELETED_HIDDEN : DBF_READ_VISIBLE;
  return UTSUCCESS;
}

UtStatus DbfCursor::getNewFirstRecord(bool& atEnd, FlatIndexRange* range) {
  LastRecNum = 0;
  setRecordNumber(0);
  atEnd = true;
  IndexOrder = false;
  if (!Desc) return notSupported("reading a table that is not open");
  if (range && range->getFileIndex()) {
    bool served = false;
    if (startIndexScan(*range, served)) return UTFAILURE;
    if (served) return nextIndexRecord(atEnd);
  } else {
    bool served = false;
    if (startOrderScan(served)) return UTFAILURE;
    if (served) return nextIndexRecord(atEnd);
  }
  return getNextRecord(atEnd);
}

UtStatus DbfCursor::getNextRecord(bool& atEnd) {
  atEnd = true;
  if (!Desc) return notSupported("reading a table that is not open");
  if (IndexOrder) return nextIndexRecord(atEnd);
  while (true) {
    const U32 n = LastRecNum + 1;
    if ((RidUpperBound != 0 && n > RidUpperBound) || n > Desc->MaxNumRecs || n == 0) {
      setRecordNumber(0);
      return UTSUCCESS;
    }
    LastRecNum = n;
    U8 status = DBF_READ_NO_RECORD;
    if (readRecord(n, status, VM_READ_SEQUENTIAL)) return UTFAILURE;
    if (status == DBF_READ_NO_RECORD) {
      setRecordNumber(0);
      return UTSUCCESS;
    }
    const U8 flag = currentRecord()[0];
    if ((ShowUnDel && flag == DB_UNDELETED) || (ShowDel && flag == DB_DELETED)) {
      atEnd = false;
      return UTSUCCESS;
    }
  }
}

UtStatus DbfCursor::getRandomRecord(const U8* handle, U8& status) {
  status = FLAT_RECORD_MISSING;
  if (!Desc) return notSupported("reading a table that is not open");
  const U32 n = utLoadLe32(handle);
  U8 st = DBF_READ_NO_RECORD;
  if (readRecord(n, st, VM_READ_RANDOM)) return UTFAILURE;
  if (st == DBF_READ_NO_RECORD) {
    status = FLAT_RECORD_MISSING;
    return UTSUCCESS;
  }
  // The record is visible exactly when a scan would show it, so that a read by record number
  // never returns a row the same cursor's scan hides (an active record under RECORDS = DELETED,
  // a record whose flag is neither blank nor '*').
  const U8 flag = RecordBuffer[0];
  const bool visible = (ShowUnDel && flag == DB_UNDELETED) || (ShowDel && flag == DB_DELETED);
  status = visible ? FLAT_RECORD_OK : FLAT_RECORD_DELETED;
  return UTSUCCESS;
}

void DbfCursor::getRecordHandle(U8* buffer) { utStoreLe32(buffer, RecordNumber); }

std::span<const U8> DbfCursor::getRecordBytes() const {
  if (!Desc || RecordNumber == 0) return {};
  return std::span<const U8>(currentRecord(), Desc->RecWidth);
}

UtStatus DbfCursor::getNumRecords(U32* count) {
  if (!Desc) return notSupported("reading a table that is not open");
  if (Desc->refreshRecordCount()) return UTFAILURE;
  if (count) *count = Desc->MaxNumRecs;
  return UTSUCCESS;
}

UtStatus DbfCursor::resetCursor() {
  ReadAheadBytes = 0;  // the next reads see other processes' writes
  if (PlanIndexes) PlanIndexes->releaseReadLocks();  // kept across a join's scans
  if (!Desc) return UTSUCCESS;
  return getNumRecords(nullptr);
}

// ---- Join and transaction information ----------------------------------------------------

void DbfCursor::optimizeDbaseJoins(U8& joinInfo) {
  if (Source && Source->getSettings().UseFastJoins) {
    joinInfo |= FLAT_JOIN_KEEP_INDEX_LOCK;
    RetainIndexLock = true;
  } else {
    joinInfo &= static_cast<U8>(~FLAT_JOIN_KEEP_INDEX_LOCK);
    RetainIndexLock = false;
  }
}

void DbfCursor::getTransactionInfo(U8& info) { info = ShowDel ? DBF_REC_IS_DELETED : 0; }

void DbfCursor::setTransactionInfo(U8 info) {
  if (info & DBF_REC_IS_DELETED) IsDel = true;
}

// ---- Character translation ---------------------------------------------------------------

UtStatus DbfCursor::toDriver(std::span<const U8> stored, std::string& out, const DbfSharedField& field) {
  return Codec.toDriver(stored, out, field.Name);
}

UtStatus DbfCursor::toDataSource(std::span<const U8> text, std::string& out, const DbfSharedField& field) {
  return Codec.toDataSource(text, out, field.Name);
}
