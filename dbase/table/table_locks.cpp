/*
 * Takes, counts and gives back the byte-range locks through which one open table shares its data
 * and memo files with other users. Record locks are counted per offset in a map; once the
 * escalation threshold is reached, one lock over the file lock region replaces those it covers,
 * and later releases are counted against it. Record and file locks are tried once, while the
 * header and memo locks retry with growing pauses until a bound that a scope object can set per
 * thread. A header lock may also be kept, which turns ordinary unlocking into a no-op until the
 * keep is released. The destructor and the call that forgets a file undo whatever is still held.
 */
#include "dbase/table/table_locks.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "dbase/table/kept_header_locks.h"
#include "util/error.h"

namespace {

std::atomic<DbfLockSleepFunction> LockSleep{nullptr};
// Wider than U32 and signed, so that -1 stays distinct from every bound a caller can set, 0
// included.
thread_local long long ThreadWaitBound = -1;  // -1: no statement bound on this thread

using Clock = std::chrono::steady_clock;

// The time left until a wait that started at `start` reaches `bound` milliseconds.
U32 remaining(Clock::time_point start, U32 bound) {
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // Compared before subtracting, so an overrun gives 0 instead of wrapping: with a bound of 500,
  // 120 ms spent leaves 380, and 620 ms spent leaves 0.
  return spent >= bound ? 0 : static_cast<U32>(bound - spent);
}

UtStatus timedOut(U32 bound, std::string_view what) {
  utAddError(DBF_ERR_LOCK_CONFLICT) << ": waited " << bound << " ms for " << what
                                    << "; another user still holds it (the statement is undone)";
  return UTFAILURE;
}

bool isClipperCompatibleMemo(const DbfLockLayout& layout) {
  return layout.Scheme == CLIPPER_LOCKING || layout.Scheme == FOX_LOCKING;
}

constexpr U64 MEMO_ALLOCATION_BYTE = 0;  // the byte the Clipper-compatible runtimes lock

void pause(U32 milliseconds) {
  DbfLockSleepFunction sleep = LockSleep.load(std::memory_order_relaxed);
  (sleep != nullptr ? sleep : bossleep)(milliseconds);
}

// Unlocks without recording anything (the release calls ignore unlock errors).
void quietUnlock(BosFile* file, U64 offset, U64 length) {
  if (file != nullptr && length != 0) (void)file->getRegions().unlock(offset, length, false);
}

}  // namespace

// Returns the function set before, so a caller can put it back; setting null makes pause use
// bossleep again.
DbfLockSleepFunction dbfSetLockSleep(DbfLockSleepFunction sleep) {
  return LockSleep.exchange(sleep);
}

// Scopes nest: each one remembers the bound it replaces and restores it on destruction, so they
// must end in reverse order and on the thread that created them.
DbfLockWaitScope::DbfLockWaitScope(U32 milliseconds) : Previous(ThreadWaitBound) { ThreadWaitBound = milliseconds; }

DbfLockWaitScope::~DbfLockWaitScope() { ThreadWaitBound = Previous; }

// A thread bound of 0 counts as set: the lock is then tried once and a conflict fails without any
// pause.
U32 dbfLockWaitBound(U32 fallback) {
  return ThreadWaitBound < 0 ? fallback : static_cast<U32>(ThreadWaitBound);
}

// Tries first and looks at the clock only after a conflict, so a free region is locked whatever
// the bound. A region lock conflict is retried, and UT_ERR_REGION_LOCKED only when
// `alsoWhileRegionLocked` is set; any other error ends the wait at once and stays recorded for the
// caller.
UtStatus dbfLockRegionWaiting(BosFile* handle, U64 offset, U64 length, bool alsoWhileRegionLocked,
                              U32 boundMilliseconds, std::string_view what, bool shared) {
  const Clock::time_point start = Clock::now();
  U32 wait = DBF_INIT_SLEEP_TIME;
  for (;;) {
    const UtStatus st = handle == nullptr ? bosRegionLock(handle, BOS_REGION_LOCK, offset, length)
                                          : handle->getRegions().lock(offset, length, shared);
    if (st == UTSUCCESS) return UTSUCCESS;
    U32 error = utLastErrorNumber();
    bool held = error == UT_ERR_LOCK_CONFLICT || (alsoWhileRegionLocked && error == UT_ERR_REGION_LOCKED);
    if (!held) return UTFAILURE;
    // Each failed try records an error; without this a wait that succeeds in the end would leave
    // stale conflicts in the list.
    utCurrentErrors().clearLastError();
    const U32 left = remaining(start, boundMilliseconds);
    if (left == 0) return timedOut(boundMilliseconds, what);
    // The pause is cut to the time left, so one more try is made as the bound runs out: with 10 ms
    // left and a back-off of 64, it sleeps 10.
    pause(std::min(wait, left));
    wait = dbfNextSleepTime(wait);
  }
}

// Each record offset is unlocked as many times as it was locked. The kept header has to be
// released explicitly, because unlockDbfHeader does nothing while HeaderKept is set.
DbfTableLocks::~DbfTableLocks() {
  releaseEscalation();
  for (const auto& [offset, count] : HeldRecords)
    for (U32 i = 0; i < count; ++i) quietUnlock(DataFile, offset, 1);
  HeldRecords.clear();
  releaseKeptDbfHeader();
  releaseAllLocks();
  unlockDbfHeader();
  unlockDbtHeader();
}

// The handle stays 0 for the file and none granularities; releaseRecordLock must be given the same
// granularity to undo the right count.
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
  return lockRecordByte(recordNumber, lockHandle, DBF_TEXT_RECORD_IN_USE);
}

// Goes into the same bookkeeping as any record lock, so `offset` is the handle to release later
// with DBF_LOCK_RECORD; only the conflict text differs.
UtStatus DbfTableLocks::lockAppendedRecord(U32 recordNumber, U32* offset) {
  *offset = 0;
  return lockRecordByte(recordNumber, offset, DBF_TEXT_TABLE_LOCKED);
}

UtStatus DbfTableLocks::lockRecordByte(U32 recordNumber, U32* lockHandle, const char* conflictText) {
  U32 offset = 0;
  if (!dbfRecordLockOffset(Layout, recordNumber, &offset)) {
    utAddError(UT_ERR_LOCK_INVALID) << ": record " << recordNumber << " has no lock position in this locking scheme";
    return UTFAILURE;
  }
  // The lower bound is tested first, since the unsigned subtraction would wrap for an offset
  // before the region. A region at 1000 of length 50 covers 1000 to 1049.
  auto underFileLock = [&] {
    return Escalated && offset >= EscalatedRegion.Offset && offset - EscalatedRegion.Offset < EscalatedRegion.Length;
  };
  // The threshold counts distinct offsets, and 0 turns escalation off. With a threshold of 100,
  // the 101st different record triggers it, while locking one of the 100 again does not.
  if (!underFileLock() && EscalationThreshold != 0 && HeldRecords.size() >= EscalationThreshold &&
      HeldRecords.count(offset) == 0 && escalate())
    return UTFAILURE;
  // Tested again because escalate may just have succeeded; an offset outside the file lock region
  // still gets its own lock below.
  if (underFileLock()) {
    ++EscalatedHandles;  // the file lock holds the byte
    *lockHandle = offset;
    return UTSUCCESS;
  }
  if (bosRegionLock(DataFile, BOS_REGION_LOCK, offset, 1)) {
    if (utLastErrorNumber() == UT_ERR_LOCK_CONFLICT) {
      utCurrentErrors().clearLastError();
      utAddError(DBF_ERR_LOCK_CONFLICT) << conflictText;
    }
    return UTFAILURE;
  }
  ++HeldRecords[offset];
  *lockHandle = offset;
  return UTSUCCESS;
}

// The file lock is taken while the record locks are still held, so there is no moment at which
// another user could slip in. It is tried once, and a refusal leaves the record locks and their
// counts as they were.
UtStatus DbfTableLocks::escalate() {
  const DbfLockRegion region = dbfFileLockRegion(Layout);
  if (bosRegionLock(DataFile, BOS_REGION_LOCK, region.Offset, region.Length)) {
    if (utLastErrorNumber() == UT_ERR_LOCK_CONFLICT) {
      utCurrentErrors().clearLastError();
      utAddError(DBF_ERR_LOCK_CONFLICT) << ": more than " << EscalationThreshold
                                        << " records of the table would be locked, and its file lock is refused: "
                                           "another user holds a record";
    }
    return UTFAILURE;
  }
  Escalated = true;
  EscalatedRegion = region;
  // The bytes the file lock covers go: their count drops, the kernel keeps them locked.
  for (auto it = HeldRecords.begin(); it != HeldRecords.end();) {
    if (it->first >= region.Offset && it->first - region.Offset < region.Length) {
      for (U32 i = 0; i < it->second; ++i) quietUnlock(DataFile, it->first, 1);
      // Handles already given out stay valid: two offsets locked twice and once make 3 handles,
      // and the file lock goes only after that many releases, plus one for each lock granted under
      // it since.
      EscalatedHandles += it->second;
      it = HeldRecords.erase(it);
    } else {
      ++it;
    }
  }
  return UTSUCCESS;
}

void DbfTableLocks::releaseEscalation() {
  if (Escalated) quietUnlock(DataFile, EscalatedRegion.Offset, EscalatedRegion.Length);
  Escalated = false;
  EscalatedRegion = {};
  EscalatedHandles = 0;
}

UtStatus DbfTableLocks::releaseRecordLock(DbfLockingGranularity granularity, U32 lockHandle) {
  switch (granularity) {
    case DBF_LOCK_NONE: return UTSUCCESS;
    case DBF_LOCK_RECORD: {
      auto it = HeldRecords.find(lockHandle);
      // A handle missing from the map while escalated is one that the file lock covers, so only
      // the shared count drops.
      if (it == HeldRecords.end() && Escalated && EscalatedHandles != 0) {
        if (--EscalatedHandles == 0) releaseEscalation();
        return UTSUCCESS;
      }
      // The region is unlocked before the count changes, so a failed unlock leaves the record
      // noted as held.
      if (bosRegionLock(DataFile, BOS_REGION_UNLOCK, lockHandle, 1)) return UTFAILURE;
      if (it != HeldRecords.end() && --it->second == 0) HeldRecords.erase(it);
      return UTSUCCESS;
    }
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

// Not counted: a nonzero FileLockBytes means held, and a second call returns at once.
// FileLockCount is kept by lockRecord and releaseRecordLock.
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

// Has its own retry loop because after every conflict it must check whether a connection of this
// process keeps the lock; that can begin while this call is already waiting.
UtStatus DbfTableLocks::lockDbfHeader() {
  if (DbfSysLocked) return UTSUCCESS;
  DbfLockRegion region = dbfTableHeaderRegion(Layout);
  const U32 bound = waitBound();
  const Clock::time_point start = Clock::now();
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
    const U32 left = remaining(start, bound);
    if (left == 0) return timedOut(bound, "the table's append lock");
    pause(std::min(wait, left));
    wait = dbfNextSleepTime(wait);
  }
  // The locked region is remembered so that unlocking covers exactly the same bytes.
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

// Requires the header lock to be held already. The file's identity is stored so that the release
// removes the same entry that is noted here, and nothing is noted if the identity cannot be read.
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
  // Must be cleared before unlockDbfHeader is called, which would otherwise return without
  // unlocking.
  HeaderKept = false;
  dbfForgetKeptHeaderLock(KeptFile);
  KeptFile = {};
  unlockDbfHeader();
}

// Not counted: a repeated call succeeds without locking again, and a single unlockDbtHeader
// releases everything. The members are set only once all needed regions are held, so a failure has
// to give back the first region itself.
UtStatus DbfTableLocks::lockDbtHeader(BosFile* memoFile) {
  if (memoFile == nullptr || DbtSysLocked) return UTSUCCESS;
  DbfLockRegion region = dbfMemoHeaderRegion(Layout);
  const U32 bound = waitBound();
  if (dbfLockRegionWaiting(memoFile, region.Offset, region.Length, false, bound, "the memo file's header lock"))
    return UTFAILURE;
  // The Clipper-compatible runtimes allocate under byte 0 of the memo file: taken after the
  // scheme's own byte, so two processes of this driver always take them in one order.
  if (isClipperCompatibleMemo(Layout)) {
    if (dbfLockRegionWaiting(memoFile, MEMO_ALLOCATION_BYTE, 1, false, bound, "the memo file's allocation lock")) {
      quietUnlock(memoFile, region.Offset, region.Length);
      return UTFAILURE;
    }
    MemoByteZero = true;
  }
  MemoFile = memoFile;
  MemoRegion = region;
  DbtSysLocked = true;
  return UTSUCCESS;
}

UtStatus DbfTableLocks::lockMemoForReading(BosFile* memoFile, BosRegionLockGuard& guard) {
  if (memoFile == nullptr || !isClipperCompatibleMemo(Layout)) return UTSUCCESS;
  if (DbtSysLocked && MemoFile == memoFile) return UTSUCCESS;  // this table is writing it
  // A shared lock lets readers overlap while keeping out a writer that holds the byte exclusively;
  // the guard then carries it for the caller.
  if (dbfLockRegionWaiting(memoFile, MEMO_ALLOCATION_BYTE, 1, false, waitBound(), "the memo file's read lock", true))
    return UTFAILURE;
  guard.adopt(memoFile, MEMO_ALLOCATION_BYTE, 1);
  return UTSUCCESS;
}

// Releases in the reverse of the order taken, and clears MemoFile last because both unlocks need
// it.
void DbfTableLocks::unlockDbtHeader() {
  if (DbtSysLocked && MemoByteZero) quietUnlock(MemoFile, MEMO_ALLOCATION_BYTE, 1);
  MemoByteZero = false;
  if (DbtSysLocked) quietUnlock(MemoFile, MemoRegion.Offset, MemoRegion.Length);
  DbtSysLocked = false;
  MemoFile = nullptr;
  MemoRegion = {};
}

// Has to run while `file` is still open, since it unlocks regions through it. DataFile becomes
// null only after those calls, and from then on quietUnlock skips it.
void DbfTableLocks::forgetFile(BosFile* file) {
  if (file == nullptr) return;
  if (file == MemoFile) unlockDbtHeader();
  if (file == DataFile) {
    releaseEscalation();
    HeldRecords.clear();  // closing the file drops them in the kernel
    releaseKeptDbfHeader();
    releaseAllLocks();
    unlockDbfHeader();
    DataFile = nullptr;
  }
}
