// Table locks between processes (fork) and between two opens in one process: record, file,
// header and memo header locks, nesting, waiting, and the refusal paths.
#include "dbase/table/table_locks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lock_test_support.h"

namespace {

// Record n starts at 65 + (n - 1) * 99, so the three records of the test table start at 65, 164
// and 263 and the file ends at 362. The tests work out lock offsets from these two numbers.
constexpr U16 BEGIN_DATA = 65;
constexpr U16 REC_WIDTH = 99;

// Gives each test a table file, a memo file and one open handle on the table. A test builds
// DbfTableLocks over that handle, then probes single bytes from a child process to see what is
// really locked. Locks built over TableFile hold only a raw pointer to it, and as locals of the
// test they go away before the fixture closes the file.
class DbfTableLocksTest : public DbfLockTest {
 protected:
  void SetUp() override {
    DbfLockTest::SetUp();
    // The header is filler, since lock offsets come from the layout passed in and not from the
    // file's bytes. Each record is a blank deletion flag and 98 equal letters, so a record that is
    // read back can be recognised.
    std::string content(BEGIN_DATA, 'H');
    for (char c : {'a', 'b', 'c'}) content += ' ' + std::string(REC_WIDTH - 1, c);
    Table = makeFile("t.dbf", content);
    Memo = makeFile("t.dbt", std::string(512, '\0'));
    ASSERT_EQ(bosFileOpen(Table, BOS_OPEN_READ_WRITE, &TableFile), UTSUCCESS);
  }
  static DbfLockLayout layout(DbfLockingScheme scheme, bool production = false) {
    return DbfLockLayout{scheme, BEGIN_DATA, REC_WIDTH, production};
  }
  // Gives the byte that stands for record n under a scheme, so that a test can hold or probe it
  // without going through DbfTableLocks.
  static U32 recordByte(DbfLockingScheme scheme, U32 n) {
    U32 offset = 0;
    EXPECT_TRUE(dbfRecordLockOffset(layout(scheme), n, &offset));
    return offset;
  }
  std::string Table;
  std::string Memo;
  BosFilePtr TableFile;
};

TEST_F(DbfTableLocksTest, ClassicRecordLockExcludesAnotherProcessWhichStillReadsTheRecord) {
  DbfTableLocks locks(TableFile.get(), layout(UT_CLASSIC_LOCKING));
  U32 handle = 0;
  ASSERT_EQ(locks.lockRecord(DBF_LOCK_RECORD, 2, &handle), UTSUCCESS);
  // With classic locking the handle is the record's own place in the file: 65 + 99 = 164 for
  // record 2.
  EXPECT_EQ(handle, BEGIN_DATA + REC_WIDTH);  // the record's first byte (its deletion flag)

  // The child reports through its return value: 0 means that every step went as expected, and each
  // other number names the step that did not.
  U32 child = inChild([&]() -> U32 {
    BosFilePtr file;
    if (bosFileOpen(Table, BOS_OPEN_READ_WRITE, &file)) return 1;
    DbfTableLocks other(file.get(), layout(UT_CLASSIC_LOCKING));
    U32 otherHandle = 0;
    if (other.lockRecord(DBF_LOCK_RECORD, 2, &otherHandle) == UTSUCCESS) return 2;
    if (utLastErrorNumber() != DBF_ERR_LOCK_CONFLICT || utCurrentErrors().getCount() != 1) return 3;
    if (utCurrentErrors().getLastError()->Text.find(DBF_TEXT_RECORD_IN_USE) == std::string::npos) return 4;
    std::string record(REC_WIDTH, '?');  // the locks are advisory: reading goes on
    if (bosFileRead(file.get(), handle, record.data(), REC_WIDTH, nullptr)) return 5;
    // Record 2 was filled with 'b', so matching it proves that the read reached the locked record.
    return record == ' ' + std::string(REC_WIDTH - 1, 'b') ? 0 : 6;
  });
  EXPECT_EQ(child, 0u);

  ASSERT_EQ(locks.releaseRecordLock(DBF_LOCK_RECORD, handle), UTSUCCESS);
  // dbfChildLock tries the range from another process: 0 means it was free, UT_ERR_LOCK_CONFLICT
  // that it was held.
  EXPECT_EQ(dbfChildLock(Table, handle, 1), 0u);
}

TEST_F(DbfTableLocksTest, TwoOpensInOneProcessExcludeEachOther) {
  BosFilePtr second;
  ASSERT_EQ(bosFileOpen(Table, BOS_OPEN_READ_WRITE, &second), UTSUCCESS);
  // Each open has its own lock object and file handle, so the conflict has to be found inside the
  // process and not only between processes.
  DbfTableLocks first(TableFile.get(), layout(BORLAND_LOCKING));
  DbfTableLocks other(second.get(), layout(BORLAND_LOCKING));
  U32 handle = 0, otherHandle = 0;
  ASSERT_EQ(first.lockRecord(DBF_LOCK_RECORD, 1, &handle), UTSUCCESS);
  EXPECT_EQ(other.lockRecord(DBF_LOCK_RECORD, 1, &otherHandle), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), DBF_ERR_LOCK_CONFLICT);
  utCurrentErrors().clear();

  // A record lock meets the other's file lock; the refused file lock leaves no region behind.
  EXPECT_EQ(other.lockDbfFile(), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), DBF_ERR_LOCK_CONFLICT);
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
  // After a refusal the object must not believe it holds the file, or a later request would count
  // on a lock that is not there.
  EXPECT_FALSE(other.isFileLocked());
  utCurrentErrors().clear();

  ASSERT_EQ(first.releaseRecordLock(DBF_LOCK_RECORD, handle), UTSUCCESS);
  EXPECT_EQ(other.lockRecord(DBF_LOCK_RECORD, 1, &otherHandle), UTSUCCESS);
  // Under this scheme record 1 is locked at a byte far past the 362 bytes of the file, unlike
  // classic locking, which locks the record's own first byte.
  EXPECT_EQ(otherHandle, 0x6FFFFFFDu);
}

TEST_F(DbfTableLocksTest, RecordLockHeldByAnotherProcessFailsAtOnce) {
  DbfLockHolder holder(Table, recordByte(BORLAND_LOCKING, 1), 1);
  ASSERT_TRUE(holder.isLocked());
  DbfTableLocks locks(TableFile.get(), layout(BORLAND_LOCKING));
  // The starting value is neither 0 nor a real offset, so the 0 checked below shows that the
  // refused call reset the handle itself.
  U32 handle = 99;
  EXPECT_EQ(locks.lockRecord(DBF_LOCK_RECORD, 1, &handle), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), DBF_ERR_LOCK_CONFLICT);
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
  EXPECT_EQ(handle, 0u);
  EXPECT_TRUE(dbfRecordedPauses().empty());  // no waiting
  utCurrentErrors().clear();
  EXPECT_EQ(locks.lockRecord(DBF_LOCK_RECORD, 2, &handle), UTSUCCESS);  // only that record
}

TEST_F(DbfTableLocksTest, FileGranularityLocksOnceAndTheLastReleaseUnlocks) {
  DbfTableLocks locks(TableFile.get(), layout(BORLAND_LOCKING));
  // The byte of a record that is never locked by itself: while it is refused to a child, the whole
  // file is locked.
  const U32 record5 = recordByte(BORLAND_LOCKING, 5);
  U32 handle = 0;
  ASSERT_EQ(locks.lockRecord(DBF_LOCK_FILE, 1, &handle), UTSUCCESS);
  ASSERT_EQ(locks.lockRecord(DBF_LOCK_FILE, 2, &handle), UTSUCCESS);
  EXPECT_EQ(locks.getFileLockCount(), 2u);
  EXPECT_EQ(locks.getFileLockOffset(), 0x6EE147AEu);
  // The range runs from 0x6EE147AE through 0x6FFFFFFE, which takes in the record byte 0x6FFFFFFD
  // used for record 1.
  EXPECT_EQ(locks.getFileLockBytes(), 18790481u);
  EXPECT_EQ(TableFile->getRegions().getPieceCount(), 1u);  // one region, counted once
  EXPECT_EQ(dbfChildLock(Table, record5, 1), UT_ERR_LOCK_CONFLICT);

  // At file granularity a release lowers the count from 2 to 1 and keeps the region; only the step
  // from 1 to 0 unlocks it. The lock is not tied to a record, so 0 is passed as the handle.
  ASSERT_EQ(locks.releaseRecordLock(DBF_LOCK_FILE, 0), UTSUCCESS);
  EXPECT_TRUE(locks.isFileLocked());
  EXPECT_EQ(dbfChildLock(Table, record5, 1), UT_ERR_LOCK_CONFLICT);
  ASSERT_EQ(locks.releaseRecordLock(DBF_LOCK_FILE, 0), UTSUCCESS);
  EXPECT_FALSE(locks.isFileLocked());
  EXPECT_EQ(locks.getFileLockCount(), 0u);
  EXPECT_EQ(dbfChildLock(Table, record5, 1), 0u);
  ASSERT_EQ(locks.releaseRecordLock(DBF_LOCK_FILE, 0), UTSUCCESS);  // one too many: no underflow
  EXPECT_EQ(locks.getFileLockCount(), 0u);
}

TEST_F(DbfTableLocksTest, ReleasingANestedLockKeepsTheOuterFileLock) {
  // Classic: the header region 0..12 lies inside the file lock 0..0x7FFFFFFF.
  DbfTableLocks classic(TableFile.get(), layout(UT_CLASSIC_LOCKING));
  ASSERT_EQ(classic.lockDbfFile(), UTSUCCESS);
  ASSERT_EQ(classic.lockDbfHeader(), UTSUCCESS);
  EXPECT_TRUE(dbfRecordedPauses().empty());  // its own file lock does not make it wait
  // The header region is part of the file lock's range, so freeing it bluntly would open a hole
  // from 0 to 12 while the file lock is still held.
  classic.unlockDbfHeader();
  EXPECT_FALSE(classic.isDbfSysLocked());
  // Byte 5 lies inside the header region and byte 1000 outside it; both must still be held by the
  // file lock.
  EXPECT_EQ(dbfChildLock(Table, 5, 1), UT_ERR_LOCK_CONFLICT);
  EXPECT_EQ(dbfChildLock(Table, 1000, 1), UT_ERR_LOCK_CONFLICT);
  // A record lock inside the file lock, released, leaves the file lock too.
  U32 handle = 0;
  ASSERT_EQ(classic.lockRecord(DBF_LOCK_RECORD, 1, &handle), UTSUCCESS);
  ASSERT_EQ(classic.releaseRecordLock(DBF_LOCK_RECORD, handle), UTSUCCESS);
  // The handle is byte 65, also inside the file lock, which has to survive the release of the
  // record lock.
  EXPECT_EQ(dbfChildLock(Table, handle, 1), UT_ERR_LOCK_CONFLICT);
  classic.releaseDbfFileLock();
  EXPECT_EQ(dbfChildLock(Table, 5, 1), 0u);
  EXPECT_EQ(utCurrentErrors().getCount(), 0u);
}

TEST_F(DbfTableLocksTest, HeaderLocksWaitUntilAnotherProcessReleases) {
  struct Case {
    const char* Name;
    bool Memo;
    DbfLockLayout Layout;
  };
  for (const Case& c : {Case{"table header", false, layout(BORLAND_LOCKING)},
                        Case{"memo header", true, layout(FOX_LOCKING, true)}}) {
    SCOPED_TRACE(c.Name);
    // The recorded pauses are shared by all cases, so each one starts from an empty list.
    dbfRecordedPauses().clear();
    BosFilePtr memoFile;
    ASSERT_EQ(bosFileOpen(Memo, BOS_OPEN_READ_WRITE, &memoFile), UTSUCCESS);
    DbfLockRegion region = c.Memo ? dbfMemoHeaderRegion(c.Layout) : dbfTableHeaderRegion(c.Layout);
    // This holder lets go by itself after a delay, which allows the waiting header lock below to
    // succeed.
    DbfLockHolder holder(c.Memo ? Memo : Table, region.Offset, region.Length, 300);
    ASSERT_TRUE(holder.isLocked());
    DbfTableLocks locks(TableFile.get(), c.Layout);
    ASSERT_EQ(c.Memo ? locks.lockDbtHeader(memoFile.get()) : locks.lockDbfHeader(), UTSUCCESS);
    EXPECT_TRUE(holder.releaseAnnounced());  // it succeeded only after the other let go
    EXPECT_TRUE(dbfIsPauseSequence(dbfRecordedPauses()));  // it paused, 20, 80, 320 ...
    EXPECT_TRUE(c.Memo ? locks.isDbtSysLocked() : locks.isDbfSysLocked());
    EXPECT_EQ(utCurrentErrors().getCount(), 0u);
    // The child has to be finished before the probe, so that the conflict found next can only come
    // from the lock under test.
    holder.release();
    EXPECT_EQ(dbfChildLock(c.Memo ? Memo : Table, region.Offset, region.Length), UT_ERR_LOCK_CONFLICT);
    if (c.Memo) {
      locks.unlockDbtHeader();
    } else {
      locks.unlockDbfHeader();
    }
    EXPECT_EQ(dbfChildLock(c.Memo ? Memo : Table, region.Offset, region.Length), 0u);
  }
}

TEST_F(DbfTableLocksTest, HeaderLockFlagsPreventDoubleLocking) {
  BosFilePtr memoFile;
  ASSERT_EQ(bosFileOpen(Memo, BOS_OPEN_READ_WRITE, &memoFile), UTSUCCESS);
  DbfTableLocks locks(TableFile.get(), layout(CLIPPER_LOCKING));
  ASSERT_EQ(locks.lockDbfHeader(), UTSUCCESS);
  ASSERT_EQ(locks.lockDbfHeader(), UTSUCCESS);
  ASSERT_EQ(locks.lockDbtHeader(memoFile.get()), UTSUCCESS);
  ASSERT_EQ(locks.lockDbtHeader(memoFile.get()), UTSUCCESS);
  // A repeated header lock succeeds without taking anything more, so callers must not pair one
  // unlock with each lock: the first unlock frees the region.
  locks.unlockDbfHeader();  // one unlock frees each: the second lock did not count again
  locks.unlockDbtHeader();
  EXPECT_EQ(dbfChildLock(Table, CLIPPER_LOCK_OFFSET, 1), 0u);
  EXPECT_EQ(dbfChildLock(Memo, CLIPPER_LOCK_OFFSET, 1), 0u);
  locks.unlockDbfHeader();  // not held: nothing happens, nothing recorded
  EXPECT_EQ(utCurrentErrors().getCount(), 0u);
  // Without a memo file the call reports success but sets no flag, so a caller cannot take success
  // as proof that a region is held.
  EXPECT_EQ(locks.lockDbtHeader(nullptr), UTSUCCESS);  // no memo file: nothing to lock
  EXPECT_FALSE(locks.isDbtSysLocked());
}

TEST_F(DbfTableLocksTest, ReleaseAllAndDestructionFreeTheFileLock) {
  {
    DbfTableLocks locks(TableFile.get(), layout(FOX_LOCKING, true));
    U32 handle = 0;
    ASSERT_EQ(locks.lockRecord(DBF_LOCK_FILE, 1, &handle), UTSUCCESS);
    ASSERT_EQ(locks.lockRecord(DBF_LOCK_FILE, 1, &handle), UTSUCCESS);
    // Frees the file lock at once although its count is 2, where releaseRecordLock would have
    // needed two calls.
    locks.releaseAllLocks();
    EXPECT_EQ(locks.getFileLockCount(), 0u);
    EXPECT_FALSE(locks.isFileLocked());
    EXPECT_EQ(dbfChildLock(Table, 0x7FFFFFFD, 1), 0u);
    // File lock and header lock are both left held on purpose; the end of this block has to free
    // them through the destructor.
    ASSERT_EQ(locks.lockDbfFile(), UTSUCCESS);
    ASSERT_EQ(locks.lockDbfHeader(), UTSUCCESS);
    EXPECT_EQ(dbfChildLock(Table, 0x7FFFFFFD, 1), UT_ERR_LOCK_CONFLICT);
  }
  // The regions belong to the file object, which outlives the locks, so anything left here would
  // go on blocking other programs.
  EXPECT_EQ(TableFile->getRegions().getPieceCount(), 0u);
  EXPECT_EQ(dbfChildLock(Table, 0x7FFFFFFD, 1), 0u);
}

TEST_F(DbfTableLocksTest, RefusedRequestsFailAtOnceWithOneError) {
  DbfTableLocks locks(TableFile.get(), layout(BORLAND_LOCKING));
  U32 handle = 0;
  // Record numbers start at 1, so 0 has no byte to lock and is refused as an invalid request, not
  // as a conflict.
  EXPECT_EQ(locks.lockRecord(DBF_LOCK_RECORD, 0, &handle), UTFAILURE);  // no record 0
  EXPECT_EQ(utLastErrorNumber(), UT_ERR_LOCK_INVALID);
  utCurrentErrors().clear();
  // This is the byte of record 1, a valid place that this object does not hold, so the release
  // must fail.
  EXPECT_EQ(locks.releaseRecordLock(DBF_LOCK_RECORD, 0x6FFFFFFD), UTFAILURE);  // not held
  EXPECT_EQ(utLastErrorNumber(), UT_ERR_UNLOCK_FAILED);
  utCurrentErrors().clear();
  // Asking for no lock is a success that takes no region.
  EXPECT_EQ(locks.lockRecord(DBF_LOCK_NONE, 1, &handle), UTSUCCESS);
  EXPECT_EQ(TableFile->getRegions().getPieceCount(), 0u);

  // Without a file the header lock fails at once instead of waiting forever.
  DbfTableLocks noFile(nullptr, layout(BORLAND_LOCKING));
  EXPECT_EQ(noFile.lockDbfHeader(), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), UT_ERR_LOCK_INVALID);
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
  // No amount of waiting would make a missing file lockable, so this failure must not enter the
  // retry loop.
  EXPECT_TRUE(dbfRecordedPauses().empty());
  EXPECT_FALSE(noFile.isDbfSysLocked());
}

TEST_F(DbfTableLocksTest, ForgettingAFileDropsItsLocksAndState) {
  BosFilePtr memoFile;
  ASSERT_EQ(bosFileOpen(Memo, BOS_OPEN_READ_WRITE, &memoFile), UTSUCCESS);
  DbfTableLocks locks(TableFile.get(), layout(BORLAND_LOCKING));
  ASSERT_EQ(locks.lockDbtHeader(memoFile.get()), UTSUCCESS);
  ASSERT_EQ(locks.lockDbfFile(), UTSUCCESS);
  // Forgetting the memo file clears the memo header state and leaves the table's file lock alone.
  // It comes before the close, because the lock object was given a plain pointer to a file that is
  // about to go away.
  locks.forgetFile(memoFile.get());
  EXPECT_FALSE(locks.isDbtSysLocked());
  EXPECT_TRUE(locks.isFileLocked());
  EXPECT_EQ(bosFileClose(&memoFile), UTSUCCESS);
  locks.forgetFile(TableFile.get());
  EXPECT_FALSE(locks.isFileLocked());
  // The table file is still open here, so the region has gone because forgetFile released it and
  // not because of a close.
  EXPECT_EQ(TableFile->getRegions().getPieceCount(), 0u);
}

}  // namespace

namespace {

TEST_F(DbfTableLocksTest, AKeptHeaderLockRefusesOtherOpensOfThisProcessAtOnceAndWaitsForNoOne) {
  // A second open under another name of the same file (a symbolic link): the registry knows
  // files by device and inode.
  const std::string alias = Table + ".alias";
  std::filesystem::create_symlink(Table, alias);
  BosFilePtr second;
  ASSERT_EQ(bosFileOpen(alias, BOS_OPEN_READ_WRITE, &second), UTSUCCESS);
  for (DbfLockingScheme scheme : {BORLAND_LOCKING, UT_CLASSIC_LOCKING, FOX_LOCKING, CLIPPER_LOCKING}) {
    SCOPED_TRACE(static_cast<int>(scheme));
    dbfRecordedPauses().clear();
    const DbfLockRegion region = dbfTableHeaderRegion(layout(scheme));
    // Held by pointer so that the keeper can be destroyed halfway through the loop while the table
    // file stays open.
    auto keeper = std::make_unique<DbfTableLocks>(TableFile.get(), layout(scheme));
    DbfTableLocks other(second.get(), layout(scheme));
    // Keeping marks a lock that is already held; it does not take one, so lockDbfHeader has to
    // come first.
    EXPECT_EQ(keeper->keepDbfHeader(), UTFAILURE);  // only a held lock can be kept
    EXPECT_EQ(utCurrentErrors().getCount(), 1u);
    utCurrentErrors().clear();
    ASSERT_EQ(keeper->lockDbfHeader(), UTSUCCESS);
    ASSERT_EQ(keeper->keepDbfHeader(), UTSUCCESS);
    keeper->unlockDbfHeader();  // an append's unlock leaves a kept lock held
    EXPECT_TRUE(keeper->isDbfSysLocked());
    EXPECT_EQ(dbfChildLock(Table, region.Offset, region.Length), UT_ERR_LOCK_CONFLICT);

    // The keeper belongs to this same process and could not let go while this call waited, so the
    // request is refused at once instead of using up the wait bound.
    EXPECT_EQ(other.lockDbfHeader(), UTFAILURE);
    EXPECT_EQ(utLastErrorNumber(), DBF_ERR_LOCK_CONFLICT);
    EXPECT_EQ(utCurrentErrors().getCount(), 1u);
    EXPECT_NE(utCurrentErrors().getLastError()->Text.find(DBF_TEXT_APPEND_LOCK_KEPT), std::string::npos);
    EXPECT_TRUE(dbfRecordedPauses().empty());  // refused without waiting
    EXPECT_FALSE(other.isDbfSysLocked());
    utCurrentErrors().clear();

    // The transaction ends: the lock is free for the other open (and every other process).
    keeper->releaseKeptDbfHeader();
    EXPECT_FALSE(keeper->isDbfSysLocked());
    // Success here shows that releasing the kept lock cleared both the region and the mark that
    // refused the other open.
    ASSERT_EQ(other.lockDbfHeader(), UTSUCCESS);
    other.unlockDbfHeader();
    EXPECT_EQ(dbfChildLock(Table, region.Offset, region.Length), 0u);

    // Destroying the keeper (the descriptor closing) releases the lock and the registry entry.
    ASSERT_EQ(keeper->lockDbfHeader(), UTSUCCESS);
    ASSERT_EQ(keeper->keepDbfHeader(), UTSUCCESS);
    // The lock is still marked as kept, and destruction must free it all the same; a leftover mark
    // would make the next lockDbfHeader fail.
    keeper.reset();
    ASSERT_EQ(other.lockDbfHeader(), UTSUCCESS);
    other.unlockDbfHeader();
    EXPECT_EQ(utCurrentErrors().getCount(), 0u);
  }
}

TEST_F(DbfTableLocksTest, WaitingLocksEndAfterTheBoundWith3961) {
  BosFilePtr memoFile;
  ASSERT_EQ(bosFileOpen(Memo, BOS_OPEN_READ_WRITE, &memoFile), UTSUCCESS);
  const DbfLockLayout clipper = layout(CLIPPER_LOCKING);
  // These holders are not released during the test, so every wait below can end only by reaching
  // its bound.
  DbfLockHolder header(Table, CLIPPER_LOCK_OFFSET, 1);
  DbfLockHolder memoByteZero(Memo, 0, 1);  // what a Clipper-compatible runtime holds while allocating
  ASSERT_TRUE(header.isLocked() && memoByteZero.isLocked());
  struct Case {
    const char* Name;
    // The connection bound is set on the lock object, the statement bound through a scope object.
    // In the second case 200 has to win over 600000.
    U32 ConnectionBound;
    int StatementBound;  // -1: none
    bool Memo;
  };
  for (const Case& c : {Case{"table header, connection bound", 150, -1, false},
                        Case{"table header, statement bound", 600000, 200, false},
                        Case{"memo byte 0, connection bound", 150, -1, true}}) {
    SCOPED_TRACE(c.Name);
    dbfRecordedPauses().clear();
    utCurrentErrors().clear();
    DbfTableLocks locks(TableFile.get(), clipper);
    locks.setWaitBound(c.ConnectionBound);
    std::unique_ptr<DbfLockWaitScope> scope;
    // The scope applies while it exists and ends with the loop pass, so the next case falls back
    // to its connection bound.
    if (c.StatementBound >= 0) scope = std::make_unique<DbfLockWaitScope>(c.StatementBound);
    EXPECT_EQ(c.Memo ? locks.lockDbtHeader(memoFile.get()) : locks.lockDbfHeader(), UTFAILURE);
    EXPECT_EQ(utLastErrorNumber(), DBF_ERR_LOCK_CONFLICT);
    EXPECT_EQ(utCurrentErrors().getCount(), 1u);
    U32 slept = 0;
    // The time waited is the sum of the recorded pauses and is not read from a clock.
    for (U32 pause : dbfRecordedPauses()) slept += pause;
    const U32 bound = c.StatementBound >= 0 ? static_cast<U32>(c.StatementBound) : c.ConnectionBound;
    EXPECT_LE(slept, bound);
    // The last pause may stop up to 25 short of the bound: for 150 the sum must lie between 125
    // and 150, for 200 between 175 and 200.
    EXPECT_GE(slept + 25, bound);  // it did wait, up to the bound
    EXPECT_FALSE(locks.isDbfSysLocked() || locks.isDbtSysLocked());
    // The memo's own header byte was let go when byte 0 could not be had.
    if (c.Memo) {
      EXPECT_EQ(dbfChildLock(Memo, CLIPPER_LOCK_OFFSET, 1), 0u);
    }
  }
}

TEST_F(DbfTableLocksTest, RecordLocksPastTheThresholdBecomeTheFileLockOrFailWithNothingChanged) {
  for (DbfLockingScheme scheme : {BORLAND_LOCKING, UT_CLASSIC_LOCKING, CLIPPER_LOCKING, FOX_LOCKING}) {
    SCOPED_TRACE(scheme);
    std::vector<U32> handles;
    {
      // Another program holds record 50: the fourth lock would need the file lock: 3961, and
      // the three record locks stay as they were.
      DbfLockHolder holder(Table, recordByte(scheme, 50), 1);
      ASSERT_TRUE(holder.isLocked());
      DbfTableLocks locks(TableFile.get(), layout(scheme));
      // Three record locks may be held one by one; the fourth request has to turn them into a
      // single file lock.
      locks.setEscalationThreshold(3);
      for (U32 n = 1; n <= 3; ++n) {
        U32 handle = 0;
        ASSERT_EQ(locks.lockRecord(DBF_LOCK_RECORD, n, &handle), UTSUCCESS);
      }
      U32 handle = 0;
      EXPECT_EQ(locks.lockRecord(DBF_LOCK_RECORD, 4, &handle), UTFAILURE);
      EXPECT_EQ(utLastErrorNumber(), DBF_ERR_LOCK_CONFLICT);
      // Cleared so that the check at the end of the loop pass, which expects no errors, does not
      // count this refusal.
      utCurrentErrors().clear();
      EXPECT_FALSE(locks.isEscalated());
      EXPECT_EQ(locks.getHeldRecordCount(), 3u);
      // Record 4 must not stay locked after the failed attempt, while record 2 must still be held
      // from before it.
      EXPECT_EQ(dbfChildLock(Table, recordByte(scheme, 4), 1), 0u);
      EXPECT_EQ(dbfChildLock(Table, recordByte(scheme, 2), 1), UT_ERR_LOCK_CONFLICT);
    }
    // The holder ended with the block above, so nothing stands in the way of the file lock now.
    DbfTableLocks locks(TableFile.get(), layout(scheme));
    locks.setEscalationThreshold(3);
    // Records 1 to 3 get their own locks, the request for 4 brings in the file lock, and 5 and 6
    // are covered by it. Each still returns a handle that must be released later.
    for (U32 n = 1; n <= 6; ++n) {
      U32 handle = 0;
      ASSERT_EQ(locks.lockRecord(DBF_LOCK_RECORD, n, &handle), UTSUCCESS);
      handles.push_back(handle);
    }
    U32 appended = 0;
    // An appended record joins the same accounting, which makes seven handles to give back.
    ASSERT_EQ(locks.lockAppendedRecord(7, &appended), UTSUCCESS);
    handles.push_back(appended);
    EXPECT_TRUE(locks.isEscalated());
    // The record locks were merged into the file lock, so none is counted separately any more.
    EXPECT_EQ(locks.getHeldRecordCount(), 0u);
    EXPECT_EQ(dbfChildLock(Table, recordByte(scheme, 40), 1), UT_ERR_LOCK_CONFLICT);  // the file lock
    // The kernel holds one range, not a byte per record.
    EXPECT_EQ(TableFile->getRegions().getPieceCount(), 1u);
    for (U32 handle : handles) {
      // Record 40 was never requested. It is probed before each of the seven releases, which shows
      // that the file lock stays until the last handle is given back.
      EXPECT_EQ(dbfChildLock(Table, recordByte(scheme, 40), 1), UT_ERR_LOCK_CONFLICT);
      EXPECT_EQ(locks.releaseRecordLock(DBF_LOCK_RECORD, handle), UTSUCCESS);
    }
    // The last release ends the escalation and frees the whole range, so the next scheme starts
    // with an unlocked table.
    EXPECT_FALSE(locks.isEscalated());
    EXPECT_EQ(TableFile->getRegions().getPieceCount(), 0u);
    EXPECT_EQ(dbfChildLock(Table, recordByte(scheme, 1), 1), 0u);
    EXPECT_EQ(utCurrentErrors().getCount(), 0u);
  }
}

}  // namespace
