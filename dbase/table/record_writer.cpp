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

UtStatus noCurrentRecord(const char* operation) {
  flatAddError(FLAT_ERR_NOT_SUPPORTED, "no current record to ") << operation;
  return UTFAILURE;
}

UtStatus readOnlyTable(const DbfSharedDesc& desc) {
  flatAddError(FLAT_ERR_READ_ONLY, "table is read only: ") << desc.getTableName();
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
  if (LockingGranularity == DBF_LOCK_NONE) return UTSUCCESS;
  std::memcpy(LockHandle, lockHandle, 4);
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
  for (DbfRecordIndex* index : Desc->WriteIndexes) {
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

UtStatus DbfCursor::writeAppendHeader(U32 count) {
  // Date of last update and record count: header bytes 1-7 in one write.
  BosDate today;
  bosdate(&today);
  U8 header[7] = {static_cast<U8>(today.Year - 1900), today.Month, today.Day};
  utStoreLe32(header + 3, count);
  return bosFileWrite(Desc->DataFileId.get(), DBF_HEADER_UPDATE_DATE_OFFSET, header, sizeof header);
}

UtStatus DbfCursor::undoAppend(U32 recordNumber, const std::vector<U8>& oldTail, U64 oldSize,
                               const DbfRecordIndexList& keysAdded) {
  UtStatus st = UTSUCCESS;
  std::vector<U8> key;
  for (DbfRecordIndex* index : keysAdded) {
    key.assign(index->getKeyLength(), 0);
    if (index->computeIndexKey(*this, key.data()) || index->deleteKey(*this, key.data())) st = UTFAILURE;
  }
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
  if (Desc->isReadOnly()) return readOnlyTable(*Desc);
  DbfRecordIndexList indexes;
  collectIndexes(indexes, false, false);
  for (DbfRecordIndex* index : indexes)
    if (index->isAnsiUnique() && checkForKeyViolation(*index, DBF_NEW_RECORD)) return UTFAILURE;

  const U16 width = Desc->RecWidth;
  if (HasNullFlags) NullFlags.storeToRecord(std::span<U8>(RecordBuffer.data(), width));
  convertToDataSource();
  const bool locking = isLocking();
  DbfTableLocks& locks = Desc->getLocks();
  bool headerLocked = false;
  bool written = false;
  U32 n = 0;
  U64 oldSize = 0;
  std::vector<U8> oldTail;
  const bool oldRecUpdated = Desc->RecUpdated;
  DbfRecordIndexList keysAdded;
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
  const U64 offset = Desc->recordOffset(n + 1);
  BosFile* file = Desc->DataFileId.get();
  // KnownAppendEnd can only equal offset + 1 when the count is the one this connection's last
  // append left: then the file ends with the end-of-file byte it wrote.
  if (Desc->KnownAppendEnd == offset + 1) {
    oldSize = offset + 1;  // the end-of-file byte this connection wrote after its last append
    oldTail.assign(1, DB_D3EOF);
  } else if (bosFileSize(file, &oldSize)) {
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

  if (locking)
    for (DbfRecordIndex* index : indexes)
      if (index->writeLockAllTags(*this)) return fail();
  std::vector<U8> key;
  for (DbfRecordIndex* index : indexes) {
    if (locking && index->writeLockIndex(*this)) return fail();
    bool passes = true;
    if (index->checkRecordAgainstFilter(*this, passes)) return fail();
    if (passes) {
      key.assign(index->getKeyLength(), 0);
      if (index->computeIndexKey(*this, key.data())) return fail();
      // Checked again under the write lock: another writer may have added the key since the
      // check before the record was written.
      if (index->isAnsiUnique() && checkKeyIsUnique(*index, key.data(), n + 1)) return fail();
      if (index->addKey(*this, key.data())) return fail();
      keysAdded.push_back(index);
    }
    if (locking) index->releaseIndexWriteLock(*this);
  }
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
  if (Desc->isReadOnly()) return readOnlyTable(*Desc);
  if (Desc->flushAppendBuffer()) return UTFAILURE;
  DbfRecordIndexList indexes;
  collectIndexes(indexes, true, false);
  for (DbfRecordIndex* index : indexes)
    if (index->isAnsiUnique() && checkForKeyViolation(*index, RecordNumber)) return UTFAILURE;

  const U16 width = Desc->RecWidth;
  if (HasNullFlags) NullFlags.storeToRecord(std::span<U8>(RecordBuffer.data(), width));
  convertToDataSource();
  const bool locking = isLocking();
  // What has been done to each index so far, so that a failure can take it back.
  struct KeyChange {
    DbfRecordIndex* Index;
    std::vector<U8> OldKey, NewKey;
    bool OldRemoved = false, NewAdded = false;
  };
  std::vector<KeyChange> changes;
  bool written = false;
  auto fail = [&]() {
    const size_t mark = utCurrentErrors().getCount();
    // The old record and its keys again: the file and the indexes agree as before the update.
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
      if (it->NewAdded) (void)it->Index->deleteKey(*this, it->NewKey.data());
      if (it->OldRemoved) (void)it->Index->addKey(*this, it->OldKey.data());
    }
    if (written) {
      convertToDriver();
      swapRecordBuffers();
      convertToDataSource();
      (void)bosFileWrite(Desc->DataFileId.get(), Desc->recordOffset(RecordNumber), RecordBuffer.data(), width);
      Desc->noteRecordWritten();
      convertToDriver();
      swapRecordBuffers();
      convertToDataSource();
    }
    abortIndexLocks(indexes);
    utCurrentErrors().truncate(mark);
    convertToDriver();
    return UTFAILURE;
  };
  if (bosFileWrite(Desc->DataFileId.get(), Desc->recordOffset(RecordNumber), RecordBuffer.data(), width))
    return fail();
  written = true;
  Desc->noteRecordWritten();

  if (locking)
    for (DbfRecordIndex* index : indexes)
      if (index->writeLockAllTags(*this)) return fail();
  std::vector<U8> newKey, oldKey;
  for (DbfRecordIndex* index : indexes) {
    if (locking && index->writeLockIndex(*this)) return fail();
    const size_t length = index->getKeyLength();
    newKey.assign(length, 0);
    oldKey.assign(length, 0);
    if (index->computeIndexKey(*this, newKey.data())) return fail();
    swapRecordBuffers();
    bool oldPasses = true;
    UtStatus st = index->checkRecordAgainstFilter(*this, oldPasses);
    if (st == UTSUCCESS) st = index->computeIndexKey(*this, oldKey.data());
    if (st == UTSUCCESS && newKey == oldKey && !index->isForExpression()) {
      swapRecordBuffers();
      if (locking) index->releaseIndexWriteLock(*this);
      continue;
    }
    if (st == UTSUCCESS && index->isAnsiUnique()) {
      // The new key again under the write lock, before the old one goes: another writer may
      // have added it since the check before the record was written.
      swapRecordBuffers();
      bool newPasses = true;
      if (index->checkRecordAgainstFilter(*this, newPasses) ||
          (newPasses && checkKeyIsUnique(*index, newKey.data(), RecordNumber)))
        return fail();
      swapRecordBuffers();
    }
    if (st == UTSUCCESS && oldPasses) {
      st = index->deleteKey(*this, oldKey.data());
      if (st == UTSUCCESS) changes.push_back({index, oldKey, newKey, true, false});
    }
    swapRecordBuffers();
    if (st) return fail();
    bool newPasses = true;
    if (index->checkRecordAgainstFilter(*this, newPasses)) return fail();
    if (newPasses) {
      if (index->addKey(*this, newKey.data())) return fail();
      if (changes.empty() || changes.back().Index != index) changes.push_back({index, oldKey, newKey, false, false});
      changes.back().NewAdded = true;
    }
    if (locking) index->releaseIndexWriteLock(*this);
  }
  if (locking)
    for (DbfRecordIndex* index : indexes) index->releaseLockAllTags(*this);
  convertToDriver();
  return UTSUCCESS;
}

// ---- Delete --------------------------------------------------------------------------------

UtStatus DbfCursor::deleteRecordKeys() {
  DbfRecordIndexList indexes;
  collectIndexes(indexes, false, true);
  return changeKeys(indexes, false);
}

UtStatus DbfCursor::changeKeys(const DbfRecordIndexList& indexes, bool add) {
  if (indexes.empty()) return UTSUCCESS;
  convertToDataSource();
  const bool locking = isLocking();
  auto fail = [&]() {
    const size_t mark = utCurrentErrors().getCount();
    abortIndexLocks(indexes);
    utCurrentErrors().truncate(mark);
    convertToDriver();
    return UTFAILURE;
  };
  if (locking)
    for (DbfRecordIndex* index : indexes)
      if (index->writeLockAllTags(*this)) return fail();
  std::vector<U8> key;
  for (DbfRecordIndex* index : indexes) {
    if (locking && index->writeLockIndex(*this)) return fail();
    bool passes = true;
    if (index->checkRecordAgainstFilter(*this, passes)) return fail();
    if (passes) {
      key.assign(index->getKeyLength(), 0);
      if (index->computeIndexKey(*this, key.data())) return fail();
      // No uniqueness check here: deleting needs none, and adding is for restoring.
      if (add ? index->addKey(*this, key.data()) : index->deleteKey(*this, key.data())) return fail();
    }
    if (locking) index->releaseIndexWriteLock(*this);
  }
  if (locking)
    for (DbfRecordIndex* index : indexes) index->releaseLockAllTags(*this);
  convertToDriver();
  return UTSUCCESS;
}

UtStatus DbfCursor::deleteRecord() {
  if (!Desc || RecordNumber == 0) return noCurrentRecord("delete");
  if (Desc->isReadOnly()) return readOnlyTable(*Desc);
  if (Desc->flushAppendBuffer()) return UTFAILURE;
  const U8 flag = DB_DELETED;
  // The flag first, then the keys of indexes that leave out deleted records. The record lock
  // stays held: the engine releases it through its lock handle once the statement (or, with
  // manual commit, the transaction) ends, so no other writer sees the record half deleted.
  if (bosFileWrite(Desc->DataFileId.get(), Desc->recordOffset(RecordNumber), &flag, 1)) return UTFAILURE;
  RecordBuffer[0] = DB_DELETED;
  IsDel = true;
  Desc->noteRecordWritten();
  if (OwnLockHeld && OwnLockRecord == RecordNumber) {
    OwnLockHeld = false;
    OwnLockRecord = 0;
  }
  if (Desc->IndexesNeedDeletes) return deleteRecordKeys();
  return UTSUCCESS;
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
    if (flag == DB_DELETED || !journal.needsImage(first + i)) continue;
    file.stageRecordBytes(Desc->recordOffset(first + i), std::span<const U8>(&flag, 1));
    journal.noteUpdate(first + i, std::vector<U8>(1, flag), info);
  }
  return file.flush();
}

UtStatus DbfCursor::deleteAllRecords(U32& count, bool& notLocked) {
  count = 0;
  notLocked = false;
  if (!Desc) return noCurrentRecord("delete");
  if (Desc->isReadOnly()) return readOnlyTable(*Desc);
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
  LockingGranularity = saved;
  if (!heldBefore) locks.releaseDbfFileLock();
  setRecordNumber(0);
  return st;
}
