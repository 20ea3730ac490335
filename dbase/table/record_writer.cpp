// Record writing on the table cursor: record locks, inserts (appended under the table header
// lock), updates, deletes and the deletion of all records under the file lock, with the
// maintenance of the table's indexes (DbfRecordIndex) and their uniqueness checks.
//
// An append writes the record with the end-of-file byte after it, then the index keys, then
// the header (date of last update and record count in one write). When a step after the
// record write fails, the append is undone while the header lock is still held: keys already
// added are removed, the bytes the record overwrote are written back and the file is cut to
// its old size, so no reader ever counts a half-inserted record. Only if that undo fails too
// is the record marked deleted where it lies.
//
// Inside a manual-commit transaction (from its second statement on, the descriptor's
// isInTransaction) an append on a locking cursor keeps the header lock until the transaction
// ends, as the desktop programs do for appends in their transactions. While it is kept no
// cooperating writer can append: the count and the file's end are this connection's own, so
// later appends neither re-read the count nor look at the file's end, and their records are
// buffered in the descriptor and written in one run (see dbf_shared_desc.h). Every other
// write of a record flushes that buffer first, so nothing written is overwritten by it.
#include <algorithm>
#include <cstring>

#include "base/native_errors.h"
#include "dbase/index/table_index_set.h"
#include "dbase/table/dbf_cursor.h"
#include "flat/engine_errors.h"
#include "util/endian.h"
#include "util/error.h"

namespace {

constexpr S32 DBF_STATE_CLASS_INTEGRITY = 43;
constexpr U32 DBF_ERR_NOT_NULL = 4050;       // NOT NULL column without a value; name appended
constexpr U32 DBF_ERR_DUPLICATE_KEY = 4042;  // a duplicate key in a unique index
constexpr U32 DBF_NEW_RECORD = 0xFFFFFFFF;   // the own record number of a record not yet written
constexpr size_t DBF_DELETE_ALL_CHUNK = 64 * 1024;
constexpr size_t DBF_APPEND_BUFFER_LIMIT = 1024 * 1024;  // buffered appends are written beyond this
constexpr U8 DELETED_FLAG = DB_DELETED;

UtStatus noCurrentRecord(const char* operation) {
  flatAddError(FLAT_ERR_NOT_SUPPORTED, "no current record to ") << operation;
  return UTFAILURE;
}

UtStatus readOnlyTable(const DbfSharedDesc& desc, const std::string& cursorReason = {}) {
  flatAddError(FLAT_ERR_READ_ONLY, "table is read only: ")
      << desc.getTableName() << (desc.isReadOnly() ? desc.getReadOnlyReason() : cursorReason);
  return UTFAILURE;
}

}  // namespace

// ---- Locks ---------------------------------------------------------------------------------

UtStatus DbfCursor::lockRecord(U8* lockHandle) {
  if (!Desc || RecordNumber == 0) return noCurrentRecord("lock");
  if (Desc->flushAppendBuffer()) return UTFAILURE;
  U32 offset = 0;
  if (Desc->getLocks().lockRecord(LockingGranularity, RecordNumber, &offset)) return UTFAILURE;
  utStoreLe32(lockHandle, offset);
  utStoreLe32(lockHandle + 4, 0);
  if (LockingGranularity == DBF_LOCK_NONE) return UTSUCCESS;
  std::memcpy(LockHandle, lockHandle, DBF_LOCK_HANDLE_SIZE);
  OwnLockHeld = true;
  OwnLockRecord = RecordNumber;
  // The record as it is now in the file (another process may have changed it since it was
  // read): the change is made on this copy.
  if (readLockedRecord()) {
    const size_t mark = utCurrentErrors().getCount();
    (void)releaseOwnRecordLock();
    utCurrentErrors().truncate(mark);
    return UTFAILURE;
  }
  return UTSUCCESS;
}

// An append locks its new record before writing it, as the desktop programs do: the file lock
// of another program (which does not cover the header byte) refuses the append at once, and
// the record stays locked until the statement ends, or the transaction that appended it.
UtStatus DbfCursor::lockAppendedRecord(U32 recordNumber) {
  releaseAppendLock();
  U32 offset = 0;
  if (Desc->getLocks().lockAppendedRecord(recordNumber, &offset)) return UTFAILURE;
  AppendLockHeld = true;
  AppendLockOffset = offset;
  return UTSUCCESS;
}

void DbfCursor::releaseAppendLock() {
  if (!AppendLockHeld) return;
  AppendLockHeld = false;
  const size_t mark = utCurrentErrors().getCount();
  (void)Desc->getLocks().releaseRecordLock(DBF_LOCK_RECORD, AppendLockOffset);
  utCurrentErrors().truncate(mark);
}

void DbfCursor::takeAppendLock(U8* lockHandle, bool& taken) {
  taken = AppendLockHeld;
  if (!taken) return;
  utStoreLe32(lockHandle, AppendLockOffset);
  utStoreLe32(lockHandle + 4, DBF_LOCK_HANDLE_RECORD_BYTE);
  AppendLockHeld = false;
}

UtStatus DbfCursor::readLockedRecord() {
  const U32 n = RecordNumber;
  U8 status = DBF_READ_NO_RECORD;
  if (readRecord(n, status, VM_READ_RANDOM)) return UTFAILURE;
  if (status == DBF_READ_NO_RECORD) {
    flatAddError(FLAT_ERR_NOT_SUPPORTED, "the record is no longer in the table: ") << n;
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus DbfCursor::releaseOwnRecordLock() {
  if (!OwnLockHeld) return UTSUCCESS;
  OwnLockHeld = false;
  OwnLockRecord = 0;
  return Desc->releaseRecordLock(LockHandle);
}

// ---- Indexes -------------------------------------------------------------------------------

void DbfCursor::collectIndexes(DbfRecordIndexList& list, bool onlyModified, bool onlyNoDeleted) const {
  list.clear();
  DbfRecordIndexList all = Desc->WriteIndexes;
  if (NamedIndexes) all.insert(all.end(), NamedIndexes->writeIndexes().begin(), NamedIndexes->writeIndexes().end());
  for (DbfRecordIndex* index : all) {
    if (!index || index->isIndexReadOnly()) continue;
    if (onlyNoDeleted && !index->noDeletedRecords()) continue;
    if (onlyModified) {
      bool touched = false;
      for (U16 c = 0; c < Desc->getNumFields() && !touched; ++c)
        touched = getModifiedColumn(c) != 0 && index->isFieldInIndex(c);
      if (!touched) continue;
    }
    if (std::find(list.begin(), list.end(), index) == list.end()) list.push_back(index);
  }
}

void DbfCursor::abortIndexLocks(const DbfRecordIndexList& list) {
  for (DbfRecordIndex* index : list) index->abortIndexLocks(*this);
}

UtStatus DbfCursor::checkKeyInIndex(const U8* key, DbfRecordIndex& index, U32& recordNumber, bool& found) {
  found = false;
  recordNumber = 0;
  const bool readLock = isLocking() && !index.isWriteLocked();
  if (readLock && index.readLockIndex(*this)) return UTFAILURE;
  UtStatus st = index.findIndex(*this, key, recordNumber);
  while (st == UTSUCCESS && recordNumber != 0) {
    bool deleted = false;
    if ((st = Desc->deletedRecord(recordNumber, deleted)) != UTSUCCESS) break;
    if (!deleted) {
      found = true;
      break;
    }
    // Keys of deleted records never count as duplicates: look at the next equal key.
    if ((st = index.indexTree(*this, recordNumber)) != UTSUCCESS || recordNumber == 0) break;
    int cmp = 0;
    if ((st = index.compareKey(*this, key, cmp)) != UTSUCCESS) break;
    if (cmp != 0) recordNumber = 0;
  }
  if (!found) recordNumber = 0;
  index.freeIndex(*this);
  if (readLock) index.freeIndexReadLock(*this);
  return st;
}

UtStatus DbfCursor::checkKeyIsUnique(DbfRecordIndex& index, const U8* key, U32 ownRecordNumber) {
  U32 holder = 0;
  bool found = false;
  if (checkKeyInIndex(key, index, holder, found)) return UTFAILURE;
  if (found && holder != ownRecordNumber) {
    addNativeResourceError(DBF_STATE_CLASS_INTEGRITY, DBF_ERR_DUPLICATE_KEY);
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus DbfCursor::checkForKeyViolation(DbfRecordIndex& index, U32 ownRecordNumber) {
  bool passes = true;
  if (index.checkRecordAgainstFilter(*this, passes)) return UTFAILURE;
  if (!passes) return UTSUCCESS;
  std::vector<U8> key(index.getKeyLength());
  if (index.computeIndexKey(*this, key.data())) return UTFAILURE;
  return checkKeyIsUnique(index, key.data(), ownRecordNumber);
}

// ---- Insert --------------------------------------------------------------------------------

UtStatus DbfCursor::prepareForInsert() {
  if (!Desc) return noCurrentRecord("insert");
  // Refused before any value is stored: a memo value goes to the memo file as it is set.
  if (Desc->isReadOnly() || !NamedIndexReadOnlyReason.empty()) return readOnlyTable(*Desc, NamedIndexReadOnlyReason);
  setRecordNumber(0);
  const U16 width = Desc->RecWidth;
  std::fill(RecordBuffer.begin(), RecordBuffer.begin() + width, U8{' '});
  RecordBuffer[width] = DB_D3EOF;
  RecordBuffer[width + 1] = 0;
  for (U16 i = 0; i < Desc->getNumFields(); ++i) {
    const DbfSharedField* f = Desc->getDbfFileField(i);
    std::span<U8> bytes(RecordBuffer.data() + f->FieldOffset, f->Width);
    // Binary columns and Visual FoxPro memo references start as zero bytes; so do the binary
    // numbers and timestamps of Visual FoxPro tables (blanks there would read as a value).
    dbfFillNullField(*f, Desc->MemoVersion, bytes);
    if (Desc->IsVfp && std::strchr("IYbT", f->NativeType) != nullptr) std::fill(bytes.begin(), bytes.end(), U8{0});
  }
  if (HasNullFlags) {
    std::fill(NullFlags.nullFlags.begin(), NullFlags.nullFlags.end(), U8{0});
    for (U16 i = 0; i < Desc->getNumFields(); ++i) {
      const DbfSharedField* f = Desc->getDbfFileField(i);
      if (f->NullFlagNum != 0) NullFlags.setValueNull(f->NullFlagNum, true);
    }
  }
  if (Desc->pNullInsertFlags) NullInsertPending.assign(Desc->getNumFields(), 1);
  else NullInsertPending.clear();
  clearModifiedColumn(Desc->getNumFields());
  std::fill(CheckedColumns.begin(), CheckedColumns.end(), U8{0});
  IsDel = false;
  MemoState = DbfMemoReadState{};
  if (MemoWriter && MemoWriter->isInProgress()) MemoWriter->abandon();
  return UTSUCCESS;
}

UtStatus DbfCursor::checkNullColumnsForInsert() {
  for (U16 i = 0; i < NullInsertPending.size(); ++i) {
    const DbfSharedField* f = Desc->getDbfFileField(i);
    if (NullInsertPending[i] && f && !f->Nullable) {
      addNativeResourceError(DBF_STATE_CLASS_INTEGRITY, DBF_ERR_NOT_NULL) << " " << f->Name;
      return UTFAILURE;
    }
  }
  return UTSUCCESS;
}

UtStatus DbfCursor::writeAppendHeader(U32 count) { return Desc->writeDateAndCount(count); }

UtStatus DbfCursor::undoAppend(U32 recordNumber, const std::vector<U8>& oldTail, U64 oldSize,
                               const DbfKeyChanges& keysAdded) {
  UtStatus st = undoKeyChanges(keysAdded);
  const U64 offset = Desc->recordOffset(recordNumber);
  BosFile* file = Desc->DataFileId.get();
  if (st == UTSUCCESS && !oldTail.empty() && bosFileWrite(file, offset, oldTail.data(), static_cast<U32>(oldTail.size())))
    st = UTFAILURE;
  if (st == UTSUCCESS && bosFileSetSize(file, oldSize)) st = UTFAILURE;
  if (st != UTSUCCESS) {
    // The record could not be taken back: mark it deleted where it lies.
    const U8 flag = DB_DELETED;
    (void)bosFileWrite(file, offset, &flag, 1);
  }
  return st;
}

UtStatus DbfCursor::insertRecord() {
  if (!Desc) return noCurrentRecord("insert");
  if (Desc->isReadOnly() || !NamedIndexReadOnlyReason.empty()) return readOnlyTable(*Desc, NamedIndexReadOnlyReason);
  DbfRecordIndexList indexes;
  collectIndexes(indexes, false, false);
  const U16 width = Desc->RecWidth;
  if (HasNullFlags) NullFlags.storeToRecord(std::span<U8>(RecordBuffer.data(), width));
  // Keys are computed from the record's file bytes, here as under the write locks.
  convertToDataSource();
  for (DbfRecordIndex* index : indexes) {
    if (index->isAnsiUnique() && checkForKeyViolation(*index, DBF_NEW_RECORD)) {
      convertToDriver();
      return UTFAILURE;
    }
  }
  const bool locking = isLocking();
  DbfTableLocks& locks = Desc->getLocks();
  bool headerLocked = false;
  bool written = false;
  U32 n = 0;
  U64 oldSize = 0;
  std::vector<U8> oldTail;
  const bool oldRecUpdated = Desc->RecUpdated;
  DbfKeyChanges keysAdded;
  auto fail = [&]() {
    const size_t mark = utCurrentErrors().getCount();
    abortIndexLocks(indexes);
    if (written) {
      (void)undoAppend(n + 1, oldTail, oldSize, keysAdded);
      Desc->MaxNumRecs = n;
      Desc->setRecordCount(n);
      Desc->noteRecordWritten();  // cursors drop what they read ahead
      Desc->RecUpdated = oldRecUpdated;
      setRecordNumber(0);
    }
    releaseAppendLock();  // the record is taken back while still locked
    Desc->KnownAppendEnd = 0;
    if (headerLocked) locks.unlockDbfHeader();
    utCurrentErrors().truncate(mark);  // the first failure is the one reported
    convertToDriver();
    return UTFAILURE;
  };

  if (checkNullColumnsForInsert()) return fail();
  // Whether this append keeps the header lock for the transaction (no index: their keys are
  // written under their own locks, record by record).
  const bool keepLock = locking && Desc->isInTransaction() && indexes.empty();
  if (keepLock && locks.isDbfHeaderKept() && Desc->MaxNumRecs != 0xFFFFFFFFu &&
      Desc->KnownAppendEnd == Desc->recordOffset(Desc->MaxNumRecs + 1) + 1) {
    // The file ends with this connection's last append (written or buffered) and its
    // end-of-file byte: the record joins the buffer.
    if (Desc->getBufferedAppendBytes() + width > DBF_APPEND_BUFFER_LIMIT && Desc->flushAppendBuffer()) return fail();
    n = Desc->MaxNumRecs;
    if (lockAppendedRecord(n + 1)) return fail();
    Desc->bufferAppend(n + 1, RecordBuffer.data());
    Desc->noteRecordWritten();
    Desc->DbfFileSizeChanged = true;
    Desc->MaxNumRecs = n + 1;
    Desc->setRecordCount(n + 1);
    Desc->KnownAppendEnd += width;
    setRecordNumber(n + 1);
    convertToDriver();
    return UTSUCCESS;
  }
  if (locking) {
    if (locks.lockDbfHeader()) return fail();
    headerLocked = true;
  }
  // Under the header lock the count is the file's: appends of other processes are counted.
  if (getNumRecords(&n)) return fail();
  if (n == 0xFFFFFFFFu) {
    flatAddError(FLAT_ERR_RANGE, "the table holds the largest number of records");
    return fail();
  }
  if (locking && lockAppendedRecord(n + 1)) return fail();
  const U64 offset = Desc->recordOffset(n + 1);
  BosFile* file = Desc->DataFileId.get();
  // KnownAppendEnd can only equal offset + 1 when the count is the one this connection's last
  // append left: then the file ends with the end-of-file byte it wrote.
  if (Desc->KnownAppendEnd == offset + 1) {
    oldSize = offset + 1;  // the end-of-file byte this connection wrote after its last append
    oldTail.assign(1, DB_D3EOF);
  } else if (bosFileSize(file, &oldSize)) {
    return fail();
  } else if (oldSize < offset) {
    // The count promises records the file does not hold (damaged since it was opened): the
    // record would land past a gap.
    utAddError(DBF_ERR_INVALID_FILE) << " " << Desc->getFileName() << " (the header counts " << n
                                     << " records, the file ends before them)";
    return fail();
  } else if (oldSize > offset) {
    oldTail.resize(static_cast<size_t>(std::min<U64>(oldSize - offset, width + 1u)));
    size_t got = 0;
    if (Desc->readAt(offset, oldTail, got)) return fail();
    oldTail.resize(got);
  }
  if (noteAppendTail(n, offset, oldSize, oldTail)) return fail();
  if (Desc->getJournal().isStatementOpen() && Desc->getJournalFile().isOn()) {
    // How the file ended and what the record will be, in the journal before the record.
    DbfTableJournal& journal = Desc->getJournalFile();
    journal.stageAppendRun(n + 1, oldSize, oldTail);
    journal.stageAppendCount(n + 1, n + 1, dbfJournalRecordCheck(std::span<const U8>(RecordBuffer.data(), width)));
    if (journal.flush()) return fail();
  }
  written = true;  // from here a failure takes the bytes back
  if (bosFileWrite(file, offset, RecordBuffer.data(), width + 1u)) return fail();
  Desc->noteRecordWritten();
  Desc->DbfFileSizeChanged = true;
  Desc->MaxNumRecs = n + 1;
  Desc->setRecordCount(n + 1);
  setRecordNumber(n + 1);

  // The tags stay locked until the count is written: no reader of an index meets a key of a
  // record that is not counted yet.
  if (maintainKeys(indexes, DbfKeyWork::Add, n + 1, true, keysAdded, true)) return fail();
  if (writeAppendHeader(n + 1)) return fail();
  if (locking)
    for (DbfRecordIndex* index : indexes) index->releaseLockAllTags(*this);
  // The record went out with the end-of-file byte after it (RecordBuffer's last byte); when
  // that is now the file's last byte, the next append knows the file's end.
  const U64 newEnd = offset + width + 1u;
  Desc->KnownAppendEnd = RecordBuffer[width] == DB_D3EOF && oldSize <= newEnd ? newEnd : 0;
  if (headerLocked && keepLock) {
    // Kept until the transaction ends (DbfSharedDesc::endTransaction); if it cannot be
    // kept, the append is done all the same and the lock released as usual.
    const size_t mark = utCurrentErrors().getCount();
    if (locks.keepDbfHeader()) utCurrentErrors().truncate(mark);
  }
  if (headerLocked) locks.unlockDbfHeader();
  convertToDriver();
  return UTSUCCESS;
}

// ---- Update --------------------------------------------------------------------------------

UtStatus DbfCursor::prepareForUpdate() {
  if (!Desc || RecordNumber == 0) return noCurrentRecord("update");
  if (Desc->isReadOnly() || !NamedIndexReadOnlyReason.empty()) return readOnlyTable(*Desc, NamedIndexReadOnlyReason);
  OldRecordBuffer = RecordBuffer;
  if (HasNullFlags) OldNullFlags = NullFlags;
  clearModifiedColumn(Desc->getNumFields());
  std::fill(CheckedColumns.begin(), CheckedColumns.end(), U8{0});
  NullInsertPending.clear();
  if (MemoWriter && MemoWriter->isInProgress()) MemoWriter->abandon();
  return UTSUCCESS;
}

void DbfCursor::swapRecordBuffers() {
  std::swap(RecordBuffer, OldRecordBuffer);
  if (HasNullFlags) std::swap(NullFlags, OldNullFlags);
}

UtStatus DbfCursor::updateRecord() {
  if (!Desc || RecordNumber == 0) return noCurrentRecord("update");
  if (Desc->isReadOnly() || !NamedIndexReadOnlyReason.empty()) return readOnlyTable(*Desc, NamedIndexReadOnlyReason);
  if (Desc->flushAppendBuffer()) return UTFAILURE;
  DbfRecordIndexList indexes;
  collectIndexes(indexes, true, false);
  const U16 width = Desc->RecWidth;
  if (HasNullFlags) NullFlags.storeToRecord(std::span<U8>(RecordBuffer.data(), width));
  // Both records in their file bytes: the old keys, the new keys and both uniqueness checks
  // are computed from what the file holds.
  convertToDataSource();
  swapRecordBuffers();
  convertToDataSource();
  swapRecordBuffers();
  auto toDriverForm = [&]() {
    convertToDriver();
    swapRecordBuffers();
    convertToDriver();
    swapRecordBuffers();
  };
  for (DbfRecordIndex* index : indexes) {
    if (index->isAnsiUnique() && checkForKeyViolation(*index, RecordNumber)) {
      toDriverForm();
      return UTFAILURE;
    }
  }
  BosFile* file = Desc->DataFileId.get();
  const U64 offset = Desc->recordOffset(RecordNumber);
  DbfKeyChanges changes;
  if (Desc->journalTableWrite(offset, std::span<const U8>(RecordBuffer.data(), width), false) ||
      bosFileWrite(file, offset, RecordBuffer.data(), width)) {
    toDriverForm();
    return UTFAILURE;
  }
  Desc->noteRecordWritten();
  if (maintainKeys(indexes, DbfKeyWork::Replace, RecordNumber, true, changes)) {
    // The keys are as before: the old record goes back too, so that file and indexes agree.
    const size_t mark = utCurrentErrors().getCount();
    swapRecordBuffers();
    (void)bosFileWrite(file, offset, RecordBuffer.data(), width);
    swapRecordBuffers();
    Desc->noteRecordWritten();
    utCurrentErrors().truncate(mark);
    toDriverForm();
    return UTFAILURE;
  }
  toDriverForm();
  return UTSUCCESS;
}

// ---- Index keys ----------------------------------------------------------------------------

UtStatus DbfCursor::maintainKeys(const DbfRecordIndexList& indexes, DbfKeyWork work, U32 ownRecordNumber,
                                 bool checkUnique, DbfKeyChanges& done, bool keepTagLocks) {
  done.clear();
  if (indexes.empty()) return UTSUCCESS;
  const bool locking = isLocking();
  bool swapped = false;  // the old record is in RecordBuffer (Replace)
  auto fail = [&]() {
    const size_t mark = utCurrentErrors().getCount();
    if (swapped) swapRecordBuffers();
    (void)undoKeyChanges(done);
    done.clear();
    abortIndexLocks(indexes);
    utCurrentErrors().truncate(mark);  // the first failure is the one reported
    return UTFAILURE;
  };
  if (locking)
    for (DbfRecordIndex* index : indexes)
      if (index->writeLockAllTags(*this)) return fail();
  for (DbfRecordIndex* index : indexes) {
    if (locking && index->writeLockIndex(*this)) return fail();
    DbfKeyChange change{index, std::vector<U8>(index->getKeyLength(), 0), std::vector<U8>(index->getKeyLength(), 0)};
    bool newPasses = false, oldPasses = false;
    // A deleted record has no key in an index that leaves out deleted records: an update of
    // one changes nothing there (the deletion itself removed the key).
    const bool deletedLeftOut = work != DbfKeyWork::Remove && index->noDeletedRecords() && RecordBuffer[0] == DB_DELETED;
    if (deletedLeftOut) {
      if (locking) index->releaseIndexWriteLock(*this);
      continue;
    }
    if (work != DbfKeyWork::Remove) {
      if (index->checkRecordAgainstFilter(*this, newPasses)) return fail();
      if (newPasses && index->computeIndexKey(*this, change.NewKey.data())) return fail();
    }
    if (work != DbfKeyWork::Add) {
      // The old record: the copy prepareForUpdate kept, or the current one when removing.
      if (work == DbfKeyWork::Replace) {
        swapRecordBuffers();
        swapped = true;
      }
      if (index->checkRecordAgainstFilter(*this, oldPasses)) return fail();
      if (oldPasses && index->computeIndexKey(*this, change.OldKey.data())) return fail();
    }
    if (work == DbfKeyWork::Replace && oldPasses && newPasses && change.OldKey == change.NewKey &&
        !index->isForExpression()) {
      swapRecordBuffers();
      swapped = false;
      if (locking) index->releaseIndexWriteLock(*this);
      continue;
    }
    if (checkUnique && newPasses && index->isAnsiUnique()) {
      // Checked again under the write lock, before anything changes: another writer may have
      // added the key since the check before the record was written.
      if (swapped) swapRecordBuffers();
      swapped = false;
      if (checkKeyIsUnique(*index, change.NewKey.data(), ownRecordNumber)) return fail();
      if (work == DbfKeyWork::Replace) {
        swapRecordBuffers();
        swapped = true;
      }
    }
    done.push_back(change);
    if (oldPasses) {
      if (index->deleteKey(*this, change.OldKey.data())) return fail();
      done.back().OldRemoved = true;
    }
    if (swapped) swapRecordBuffers();
    swapped = false;
    if (newPasses) {
      if (index->addKey(*this, change.NewKey.data())) return fail();
      done.back().NewAdded = true;
    }
    if (!done.back().OldRemoved && !done.back().NewAdded) done.pop_back();
    if (locking) index->releaseIndexWriteLock(*this);
  }
  if (locking && !keepTagLocks)
    for (DbfRecordIndex* index : indexes) index->releaseLockAllTags(*this);
  return UTSUCCESS;
}

UtStatus DbfCursor::undoKeyChanges(const DbfKeyChanges& done) {
  UtStatus st = UTSUCCESS;
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    if (it->NewAdded && it->Index->deleteKey(*this, it->NewKey.data())) st = UTFAILURE;
    if (it->OldRemoved && it->Index->addKey(*this, it->OldKey.data())) st = UTFAILURE;
  }
  return st;
}

// ---- Delete --------------------------------------------------------------------------------

UtStatus DbfCursor::deleteRecordKeys() {
  DbfRecordIndexList indexes;
  collectIndexes(indexes, false, true);
  return changeKeys(indexes, false);
}

UtStatus DbfCursor::changeKeys(const DbfRecordIndexList& indexes, bool add) {
  if (indexes.empty()) return UTSUCCESS;
  // No uniqueness check here: deleting needs none, and adding is for restoring.
  DbfKeyChanges done;
  convertToDataSource();
  const UtStatus st = maintainKeys(indexes, add ? DbfKeyWork::Add : DbfKeyWork::Remove, RecordNumber, false, done);
  convertToDriver();
  return st;
}

UtStatus DbfCursor::deleteRecord() {
  if (!Desc || RecordNumber == 0) return noCurrentRecord("delete");
  if (Desc->isReadOnly() || !NamedIndexReadOnlyReason.empty()) return readOnlyTable(*Desc, NamedIndexReadOnlyReason);
  if (Desc->flushAppendBuffer()) return UTFAILURE;
  const U8 flag = DB_DELETED;
  const U8 oldFlag = RecordBuffer[0];
  // The flag first, then the keys of indexes that leave out deleted records. The record lock
  // stays held: the engine releases it through its lock handle once the statement (or, with
  // manual commit, the transaction) ends, so no other writer sees the record half deleted.
  const U64 offset = Desc->recordOffset(RecordNumber);
  // A whole-file delete journalled the flags of its chunk already.
  if (!DeleteAllJournalled && Desc->journalTableWrite(offset, std::span<const U8>(&flag, 1), false)) return UTFAILURE;
  if (bosFileWrite(Desc->DataFileId.get(), offset, &flag, 1)) return UTFAILURE;
  RecordBuffer[0] = DB_DELETED;
  IsDel = true;
  Desc->noteRecordWritten();
  if (OwnLockHeld && OwnLockRecord == RecordNumber) {
    OwnLockHeld = false;
    OwnLockRecord = 0;
  }
  if (!(Desc->IndexesNeedDeletes || (NamedIndexes && NamedIndexes->needsDeletes()))) return UTSUCCESS;
  if (deleteRecordKeys() == UTSUCCESS) return UTSUCCESS;
  // The keys are as before (maintainKeys took its changes back): so goes the flag, so that the
  // record and its keys agree for whatever takes the statement back.
  const size_t mark = utCurrentErrors().getCount();
  (void)bosFileWrite(Desc->DataFileId.get(), offset, &oldFlag, 1);
  RecordBuffer[0] = oldFlag;
  IsDel = oldFlag == DB_DELETED;
  Desc->noteRecordWritten();
  utCurrentErrors().truncate(mark);
  return UTFAILURE;
}

UtStatus DbfCursor::noteDeleteAllImages(const std::vector<U8>& chunk, U32 first, U32 records) {
  FlatChangeJournal& journal = Desc->getJournal();
  if (!journal.isStatementOpen()) return UTSUCCESS;
  // Only the deletion flag changes: it is all a record's before-image needs to hold.
  const U16 width = Desc->RecWidth;
  DbfTableJournal& file = Desc->getJournalFile();
  U8 info = 0;
  getTransactionInfo(info);
  for (U32 i = 0; i < records; ++i) {
    const U8 flag = chunk[static_cast<size_t>(i) * width];
    if (!((ShowUnDel && flag == DB_UNDELETED) || (ShowDel && flag == DB_DELETED))) continue;
    if (flag == DB_DELETED) continue;
    // Every flag written is journalled (the journal file holds one entry per write); the
    // statement's journal keeps the oldest image only.
    if (file.isOn()) file.stageRecordBytes(Desc->recordOffset(first + i), std::span<const U8>(&flag, 1),
                                           std::span<const U8>(&DELETED_FLAG, 1));
    if (journal.needsImage(first + i)) journal.noteUpdate(first + i, std::vector<U8>(1, flag), info);
  }
  return file.flush();
}

UtStatus DbfCursor::deleteAllRecords(U32& count, bool& notLocked) {
  count = 0;
  notLocked = false;
  if (!Desc) return noCurrentRecord("delete");
  if (Desc->isReadOnly() || !NamedIndexReadOnlyReason.empty()) return readOnlyTable(*Desc, NamedIndexReadOnlyReason);
  if (Desc->flushAppendBuffer()) return UTFAILURE;
  DbfTableLocks& locks = Desc->getLocks();
  const bool heldBefore = locks.isFileLocked();
  const size_t mark = utCurrentErrors().getCount();
  if (locks.lockDbfFile()) {
    // Someone holds a lock in the table: the engine deletes record by record instead.
    utCurrentErrors().truncate(mark);
    notLocked = true;
    return UTSUCCESS;
  }
  const DbfLockingGranularity saved = LockingGranularity;
  LockingGranularity = DBF_LOCK_NONE;
  UtStatus st = getNumRecords(nullptr);
  // Records are read in chunks of their own (the scan's read-ahead would be dropped by every
  // deletion), then deleted one by one so that index keys go with them.
  const U16 width = Desc->RecWidth;
  const U32 perChunk = static_cast<U32>(std::max<size_t>(DBF_DELETE_ALL_CHUNK / width, 1));
  std::vector<U8> chunk(static_cast<size_t>(perChunk) * width);
  for (U32 first = 1; st == UTSUCCESS && first <= Desc->MaxNumRecs && first != 0;) {
    const U32 records = std::min<U32>(perChunk, Desc->MaxNumRecs - first + 1);
    size_t got = 0;
    if ((st = Desc->readAt(Desc->recordOffset(first), std::span<U8>(chunk.data(), static_cast<size_t>(records) * width),
                           got)) != UTSUCCESS)
      break;
    U32 whole = static_cast<U32>(got / width);
    if (got % width + 1 == width && whole < records) ++whole;  // a last record cut short by one byte
    if ((st = noteDeleteAllImages(chunk, first, whole)) != UTSUCCESS) break;
    DeleteAllJournalled = Desc->getJournal().isStatementOpen();
    for (U32 i = 0; i < whole && st == UTSUCCESS; ++i) {
      const U8* rec = chunk.data() + static_cast<size_t>(i) * width;
      const U8 flag = rec[0];
      if (!((ShowUnDel && flag == DB_UNDELETED) || (ShowDel && flag == DB_DELETED))) continue;
      const size_t have = std::min<size_t>(width, got - static_cast<size_t>(i) * width);
      std::memcpy(RecordBuffer.data(), rec, have);
      if (have < width) RecordBuffer[width - 1] = ' ';
      convertToDriver();
      if (HasNullFlags) NullFlags.loadFromRecord(std::span<const U8>(RecordBuffer.data(), width));
      setRecordNumber(first + i);
      if ((st = deleteRecord()) == UTSUCCESS) ++count;
    }
    if (whole < records) break;  // the file ends early
    first += records;
  }
  DeleteAllJournalled = false;
  LockingGranularity = saved;
  if (!heldBefore) locks.releaseDbfFileLock();
  setRecordNumber(0);
  return st;
}
