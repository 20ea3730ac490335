// The lock state of one open table (owned by its shared descriptor) and the record, file,
// table header and memo header locks it takes on the table's and memo's BosFile. Not
// synchronised: the owner serialises calls (the table semaphore). Every UtStatus call records
// exactly one error on failure; releaseAllLocks, releaseDbfFileLock, unlockDbfHeader and
// unlockDbtHeader never fail and record nothing.
//
// Locks exclude every other open of the file: other processes and other connections of this
// process alike (each connection opens its own BosFile; the locks are open-file-description
// locks, util/region_lock.h). Locks of this one object nest and are counted per byte by the
// BosFile, so releasing an inner lock (the classic header lock 0..12 inside the classic file
// lock 0..0x7FFFFFFF, a record byte inside a file lock) never frees bytes an outer lock holds.
//
// Waiting: record and file locks never wait. The header locks wait without a limit while
// another owner holds the region (the table header lock not while a transaction of this
// process keeps it), pausing 20, 80, 320, 320 ... ms between attempts (never a busy
// loop). An unbounded wait cannot outlive a dead holder: the kernel drops the locks of a
// process that dies, and of an open that is closed.
#pragma once
#include "dbase/table/lock_scheme.h"
#include "util/file.h"
#include "util/status.h"
#include "util/types.h"

// Error numbers and texts of the table locks.
constexpr U32 DBF_ERR_LOCK_CONFLICT = 3961;   // a record or file lock another owner holds
constexpr U32 DBF_MSG_RECORD_IN_USE = 1245;   // the text appended for a record lock conflict
constexpr const char* DBF_TEXT_RECORD_IN_USE = ": the record is in use by another user";
constexpr const char* DBF_TEXT_APPEND_LOCK_KEPT =
    ": another connection's transaction holds the table's append lock (commit or roll it back first)";

class DbfTableLocks {
 public:
  DbfTableLocks() = default;
  DbfTableLocks(BosFile* dataFile, const DbfLockLayout& layout) : DataFile(dataFile), Layout(layout) {}
  // Releases the file and header locks still held. The files must outlive this object, or be
  // given to forgetFile before they are closed.
  ~DbfTableLocks();
  DbfTableLocks(const DbfTableLocks&) = delete;
  DbfTableLocks& operator=(const DbfTableLocks&) = delete;

  // The table's file and the header values the lock positions depend on. The layout may
  // change while locks are held (a production index is added): held locks are released
  // where they were taken.
  void setDataFile(BosFile* dataFile) { DataFile = dataFile; }
  void setLayout(const DbfLockLayout& layout) { Layout = layout; }
  const DbfLockLayout& getLayout() const { return Layout; }

  // Record granularity: locks the record's byte, `lockHandle` receives its offset; a byte
  // another owner holds fails at once with 3961. File granularity: takes the file lock when
  // it is not held (lockDbfFile), then counts; `lockHandle` receives 0. None: nothing
  // (`lockHandle` 0). A record number without a lock byte in the scheme fails with 1511.
  UtStatus lockRecord(DbfLockingGranularity granularity, U32 recordNumber, U32* lockHandle);
  // Record granularity: unlocks the byte at `lockHandle` (1514 when it is not held). File
  // granularity: the last of the counted locks releases the file lock. None: nothing.
  UtStatus releaseRecordLock(DbfLockingGranularity granularity, U32 lockHandle);
  // Releases the file lock if held; the region and the count become 0.
  void releaseAllLocks();

  // Locks the scheme's file region once (succeeds at once when held); a conflict fails with
  // 3961 (no text), another failure with the utility's error; either way FileLockBytes is 0.
  UtStatus lockDbfFile();
  void releaseDbfFileLock();
  bool isFileLocked() const { return FileLockBytes != 0; }

  // The table header lock around appends: waits while another owner holds it (1512 or 1508).
  // While a transaction of another connection of this process keeps it (below) there is no
  // wait: that fails at once with 3961, since the wait could be for this very thread.
  UtStatus lockDbfHeader();
  // Releases the header lock, unless a transaction keeps it.
  void unlockDbfHeader();
  // The header lock (held) stays held until releaseKeptDbfHeader: a transaction's appends keep
  // it until the transaction ends. Noted in the process's registry (kept_header_locks.h).
  UtStatus keepDbfHeader();
  void releaseKeptDbfHeader();
  bool isDbfHeaderKept() const { return HeaderKept; }
  // The memo header lock on `memoFile` (opened by the caller) while memo blocks are
  // allocated; a null `memoFile` (a table without memo columns) succeeds at once. Waits
  // while another owner holds it.
  UtStatus lockDbtHeader(BosFile* memoFile);
  void unlockDbtHeader();

  // The owner is about to close `file`: releases what this object holds on it and forgets
  // it (closing would drop the kernel locks anyway; this keeps the state true).
  void forgetFile(BosFile* file);

  U32 getFileLockOffset() const { return FileLockOffset; }
  U32 getFileLockBytes() const { return FileLockBytes; }
  U32 getFileLockCount() const { return FileLockCount; }
  bool isDbfSysLocked() const { return DbfSysLocked; }
  bool isDbtSysLocked() const { return DbtSysLocked; }

 private:
  BosFile* DataFile = nullptr;
  BosFile* MemoFile = nullptr;  // the memo file while DbtSysLocked
  DbfLockLayout Layout;
  U32 FileLockOffset = 0;
  U32 FileLockBytes = 0;  // non-zero while the file lock is held
  U32 FileLockCount = 0;  // file-granularity record locks
  DbfLockRegion HeaderRegion;  // the table header region held while DbfSysLocked
  DbfLockRegion MemoRegion;    // the memo header region held while DbtSysLocked
  BosFileIdentityKey KeptFile;  // the registry entry while HeaderKept
  bool DbfSysLocked = false;
  bool DbtSysLocked = false;
  bool HeaderKept = false;
};

// Locks the region of `handle`, waiting without a limit while another owner holds it (1512;
// with `alsoWhileRegionLocked` also 1508): the error is cleared and the attempt repeated after
// a pause of 20, 80, 320, 320 ... ms. Any other failure fails at once with its error.
UtStatus dbfLockRegionWaiting(BosFile* handle, U64 offset, U64 length, bool alsoWhileRegionLocked);

// Test hook: the function the waiting locks pause with (bossleep by default); returns the
// previous one. A null function restores bossleep.
using DbfLockSleepFunction = void (*)(U32 milliseconds);
DbfLockSleepFunction dbfSetLockSleep(DbfLockSleepFunction sleep);
