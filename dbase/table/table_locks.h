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
// Waiting: record and file locks never wait (as the desktop programs' record and file locks).
// The header locks (table header, memo header) and the index locks wait while another owner
// holds the region, pausing 20, 80, 320, 320 ... ms between attempts, but never longer than
// the wait bound: the bound of the running statement (DbfLockWaitScope: its query timeout, or
// the connection's LockTimeout), else the bound this object was given (setWaitBound). A wait
// that reaches the bound fails with 3961, so two transactions that each keep a lock the other
// waits for both get an error instead of waiting forever.
//
// Memo files of the Clipper and FoxPro schemes: besides the scheme's memo header byte, the
// memo header lock takes byte 0 of the memo file exclusively, and a reader takes byte 0 shared
// while it reads a value (lockMemoForReading), as the Clipper-compatible runtimes do; so such
// a program and this driver never take the same free block, and neither reads a value the
// other is writing.
//
// Record locks and escalation: the record bytes this object holds are counted per byte in a
// hash map. When a lock would make more than the escalation threshold (setEscalationThreshold)
// of them, the table's file lock is taken instead (refused at once with 3961 while another
// owner holds any record) and the record bytes are let go: the file lock covers them, and a
// kernel with fewer locks on the file stays fast (its per-file lock list is walked on every
// lock and unlock). Later record locks only count; when the last of them is released, so is
// the file lock that replaced them.
#pragma once
#include <string_view>
#include <unordered_map>

#include "dbase/table/lock_scheme.h"
#include "util/file.h"
#include "util/region_lock.h"
#include "util/status.h"
#include "util/types.h"

// Error numbers and texts of the table locks.
constexpr U32 DBF_ERR_LOCK_CONFLICT = 3961;   // a record or file lock another owner holds
constexpr U32 DBF_MSG_RECORD_IN_USE = 1245;   // the text appended for a record lock conflict
constexpr const char* DBF_TEXT_RECORD_IN_USE = ": the record is in use by another user";
constexpr const char* DBF_TEXT_TABLE_LOCKED = ": the table is locked by another user";
constexpr const char* DBF_TEXT_APPEND_LOCK_KEPT =
    ": another connection's transaction holds the table's append lock (commit or roll it back first)";

// While one lives, the lock waits of this thread end after `milliseconds` (a statement's
// bound). Scopes nest; the innermost one counts.
class DbfLockWaitScope {
 public:
  explicit DbfLockWaitScope(U32 milliseconds);
  ~DbfLockWaitScope();
  DbfLockWaitScope(const DbfLockWaitScope&) = delete;
  DbfLockWaitScope& operator=(const DbfLockWaitScope&) = delete;

 private:
  long long Previous;
};
// The bound of this thread's lock waits: the innermost scope's, else `fallback`.
U32 dbfLockWaitBound(U32 fallback);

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
  // How long the header locks wait when no statement bound is set (milliseconds).
  void setWaitBound(U32 milliseconds) { WaitBound = milliseconds; }
  // Record locks held at most before the file lock replaces them; 0: never.
  void setEscalationThreshold(U32 records) { EscalationThreshold = records; }
  bool isEscalated() const { return Escalated; }
  size_t getHeldRecordCount() const { return HeldRecords.size(); }

  // Record granularity: locks the record's byte, `lockHandle` receives its offset; a byte
  // another owner holds fails at once with 3961. File granularity: takes the file lock when
  // it is not held (lockDbfFile), then counts; `lockHandle` receives 0. None: nothing
  // (`lockHandle` 0). A record number without a lock byte in the scheme fails with 1511.
  UtStatus lockRecord(DbfLockingGranularity granularity, U32 recordNumber, U32* lockHandle);
  // Record granularity: unlocks the byte at `lockHandle` (1514 when it is not held). File
  // granularity: the last of the counted locks releases the file lock. None: nothing.
  UtStatus releaseRecordLock(DbfLockingGranularity granularity, U32 lockHandle);
  // Locks the byte of record `recordNumber` whatever the granularity (an append's new record);
  // another owner's lock (a file lock) fails at once with 3961. Released by
  // releaseRecordLock(DBF_LOCK_RECORD, offset).
  UtStatus lockAppendedRecord(U32 recordNumber, U32* offset);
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
  // While a memo value is read under the Clipper and FoxPro schemes: byte 0 of the memo file
  // shared, waiting within the bound while a writer holds it; held until `guard` ends. Other
  // schemes and a null file: nothing. Nothing either while this object holds the memo header.
  UtStatus lockMemoForReading(BosFile* memoFile, BosRegionLockGuard& guard);

  // The owner is about to close `file`: releases what this object holds on it and forgets
  // it (closing would drop the kernel locks anyway; this keeps the state true).
  void forgetFile(BosFile* file);

  U32 getFileLockOffset() const { return FileLockOffset; }
  U32 getFileLockBytes() const { return FileLockBytes; }
  U32 getFileLockCount() const { return FileLockCount; }
  bool isDbfSysLocked() const { return DbfSysLocked; }
  bool isDbtSysLocked() const { return DbtSysLocked; }

 private:
  UtStatus lockRecordByte(U32 recordNumber, U32* offset, const char* conflictText);
  UtStatus escalate();
  void releaseEscalation();
  U32 waitBound() const { return dbfLockWaitBound(WaitBound); }

  BosFile* DataFile = nullptr;
  BosFile* MemoFile = nullptr;  // the memo file while DbtSysLocked
  DbfLockLayout Layout;
  U32 FileLockOffset = 0;
  U32 FileLockBytes = 0;  // non-zero while the file lock is held
  U32 FileLockCount = 0;  // file-granularity record locks
  DbfLockRegion HeaderRegion;  // the table header region held while DbfSysLocked
  DbfLockRegion MemoRegion;    // the memo header region held while DbtSysLocked
  bool MemoByteZero = false;   // byte 0 of the memo file held with it (Clipper, FoxPro)
  std::unordered_map<U32, U32> HeldRecords;  // record bytes held, with their lock counts
  U32 WaitBound = DBF_DEFAULT_LOCK_TIMEOUT;
  U32 EscalationThreshold = DBF_DEFAULT_LOCK_ESCALATION;
  bool Escalated = false;       // the file lock replaces the record locks
  DbfLockRegion EscalatedRegion;
  U64 EscalatedHandles = 0;     // record locks counted under it
  BosFileIdentityKey KeptFile;  // the registry entry while HeaderKept
  bool DbfSysLocked = false;
  bool DbtSysLocked = false;
  bool HeaderKept = false;
};

// Locks the region of `handle`, waiting while another owner holds it (1512; with
// `alsoWhileRegionLocked` also 1508): the error is cleared and the attempt repeated after a
// pause of 20, 80, 320, 320 ... ms, until `boundMilliseconds` have passed: then 3961 naming
// `what`. Any other failure fails at once with its error. `shared`: a shared lock.
UtStatus dbfLockRegionWaiting(BosFile* handle, U64 offset, U64 length, bool alsoWhileRegionLocked,
                              U32 boundMilliseconds, std::string_view what, bool shared = false);

// Test hook: the function the waiting locks pause with (bossleep by default); returns the
// previous one. A null function restores bossleep.
using DbfLockSleepFunction = void (*)(U32 milliseconds);
DbfLockSleepFunction dbfSetLockSleep(DbfLockSleepFunction sleep);
