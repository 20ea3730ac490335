#include "dbase/table/table_locks.h"

#include <atomic>

#include "dbase/table/kept_header_locks.h"
#include "util/error.h"

namespace {

std::atomic<DbfLockSleepFunction> LockSleep{nullptr};

void pause(U32 milliseconds) {
  DbfLockSleepFunction sleep = LockSleep.load(std::memory_order_relaxed);
  (sleep != nullptr ? sleep : bossleep)(milliseconds);
}

// Unlocks without recording anything (the release calls ignore unlock errors).
void quietUnlock(BosFile* file, U64 offset, U64 length) {
  if (file != nullptr && length != 0) (void)file->getRegions().unlock(offset, length, false);
}

}  // namespace

DbfLockSleepFunction dbfSetLockSleep(DbfLockSleepFunction sleep) {
  return LockSleep.exchange(sleep);
}

UtStatus dbfLockRegionWaiting(BosFile* handle, U64 offset, U64 length, bool alsoWhileRegionLocked) {
  U32 wait = DBF_INIT_SLEEP_TIME;
  for (;;) {
    if (bosRegionLock(handle, BOS_REGION_LOCK, offset, length) == UTSUCCESS) return UTSUCCESS;
    U32 error = utLastErrorNumber();
    bool held = error == UT_ERR_LOCK_CONFLICT || (alsoWhileRegionLocked && error == UT_ERR_REGION_LOCKED);
    if (!held) return UTFAILURE;
    utCurrentErrors().clearLastError();
    pause(wait);
    wait = dbfNextSleepTime(wait);
  }
}

DbfTableLocks::~DbfTableLocks() {
  releaseKeptDbfHeader();
  releaseAllLocks();
  unlockDbfHeader();
  unlockDbtHeader();
}

UtStatus DbfTableLocks::lockRecord(DbfLockingGranularity granularity, U32 recordNumber, U32* lockHandle) {
  *lockHandle = 0;
  switch (granularity) {
    case DBF_LOCK_NONE: return UTSUCCESS;
    case DBF_LOCK_FILE:
      // Also re-taken when the count is up but the region was released directly.
      if (FileLockBytes == 0 && lockDbfFile()) return UTFAILURE;
      ++FileLockCount;
      return UTSUCCESS;
    case DBF_LOCK_RECORD: break;
  }
  U32 offset = 0;
  if (!dbfRecordLockOffset(Layout, recordNumber, &offset)) {
    utAddError(UT_ERR_LOCK_INVALID) << ": record " << recordNumber << " has no lock position in this locking scheme";
    return UTFAILURE;
  }
  if (bosRegionLock(DataFile, BOS_REGION_LOCK, offset, 1)) {
    if (utLastErrorNumber() == UT_ERR_LOCK_CONFLICT) {
      utCurrentErrors().clearLastError();
      utAddError(DBF_ERR_LOCK_CONFLICT) << DBF_TEXT_RECORD_IN_USE;
    }
    return UTFAILURE;
  }
  *lockHandle = offset;
  return UTSUCCESS;
}

UtStatus DbfTableLocks::releaseRecordLock(DbfLockingGranularity granularity, U32 lockHandle) {
  switch (granularity) {
    case DBF_LOCK_NONE: return UTSUCCESS;
    case DBF_LOCK_RECORD: return bosRegionLock(DataFile, BOS_REGION_UNLOCK, lockHandle, 1);
    case DBF_LOCK_FILE:
      if (FileLockCount == 0) return UTSUCCESS;  // nothing counted: never underflow
      if (FileLockCount == 1) releaseDbfFileLock();
      --FileLockCount;
      return UTSUCCESS;
  }
  return UTSUCCESS;
}

void DbfTableLocks::releaseAllLocks() {
  releaseDbfFileLock();
  FileLockCount = 0;
}

UtStatus DbfTableLocks::lockDbfFile() {
  if (FileLockBytes != 0) return UTSUCCESS;
  DbfLockRegion region = dbfFileLockRegion(Layout);
  FileLockOffset = static_cast<U32>(region.Offset);
  if (bosRegionLock(DataFile, BOS_REGION_LOCK, region.Offset, region.Length)) {
    FileLockBytes = 0;
    if (utLastErrorNumber() == UT_ERR_LOCK_CONFLICT) {
      utCurrentErrors().clearLastError();
      utAddError(DBF_ERR_LOCK_CONFLICT);
    }
    return UTFAILURE;
  }
  FileLockBytes = static_cast<U32>(region.Length);
  return UTSUCCESS;
}

void DbfTableLocks::releaseDbfFileLock() {
  if (FileLockBytes != 0) quietUnlock(DataFile, FileLockOffset, FileLockBytes);
  FileLockBytes = 0;
}

UtStatus DbfTableLocks::lockDbfHeader() {
  if (DbfSysLocked) return UTSUCCESS;
  DbfLockRegion region = dbfTableHeaderRegion(Layout);
  U32 wait = DBF_INIT_SLEEP_TIME;
  for (;;) {
    if (bosRegionLock(DataFile, BOS_REGION_LOCK, region.Offset, region.Length) == UTSUCCESS) break;
    const U32 error = utLastErrorNumber();
    if (error != UT_ERR_LOCK_CONFLICT && error != UT_ERR_REGION_LOCKED) return UTFAILURE;
    utCurrentErrors().clearLastError();
    // Held by a transaction of another connection of this process: waiting could never end
    // when that connection is driven by this thread.
    BosFileIdentityKey identity;
    if (bosFileIdentity(DataFile, &identity)) return UTFAILURE;
    if (dbfIsHeaderLockKept(identity)) {
      utAddError(DBF_ERR_LOCK_CONFLICT) << DBF_TEXT_APPEND_LOCK_KEPT;
      return UTFAILURE;
    }
    pause(wait);
    wait = dbfNextSleepTime(wait);
  }
  HeaderRegion = region;
  DbfSysLocked = true;
  return UTSUCCESS;
}

void DbfTableLocks::unlockDbfHeader() {
  if (HeaderKept) return;
  if (DbfSysLocked) quietUnlock(DataFile, HeaderRegion.Offset, HeaderRegion.Length);
  DbfSysLocked = false;
  HeaderRegion = {};
}

UtStatus DbfTableLocks::keepDbfHeader() {
  if (HeaderKept) return UTSUCCESS;
  if (!DbfSysLocked) {
    utAddError(UT_ERR_LOCK_INVALID) << ": the table header lock is not held";
    return UTFAILURE;
  }
  if (bosFileIdentity(DataFile, &KeptFile)) return UTFAILURE;
  dbfNoteKeptHeaderLock(KeptFile);
  HeaderKept = true;
  return UTSUCCESS;
}

void DbfTableLocks::releaseKeptDbfHeader() {
  if (!HeaderKept) return;
  HeaderKept = false;
  dbfForgetKeptHeaderLock(KeptFile);
  KeptFile = {};
  unlockDbfHeader();
}

UtStatus DbfTableLocks::lockDbtHeader(BosFile* memoFile) {
  if (memoFile == nullptr || DbtSysLocked) return UTSUCCESS;
  DbfLockRegion region = dbfMemoHeaderRegion(Layout);
  if (dbfLockRegionWaiting(memoFile, region.Offset, region.Length, false)) return UTFAILURE;
  MemoFile = memoFile;
  MemoRegion = region;
  DbtSysLocked = true;
  return UTSUCCESS;
}

void DbfTableLocks::unlockDbtHeader() {
  if (DbtSysLocked) quietUnlock(MemoFile, MemoRegion.Offset, MemoRegion.Length);
  DbtSysLocked = false;
  MemoFile = nullptr;
  MemoRegion = {};
}

void DbfTableLocks::forgetFile(BosFile* file) {
  if (file == nullptr) return;
  if (file == MemoFile) unlockDbtHeader();
  if (file == DataFile) {
    releaseKeptDbfHeader();
    releaseAllLocks();
    unlockDbfHeader();
    DataFile = nullptr;
  }
}
