// The index lock helpers against locks another process holds: the next free byte, the
// no-wait block lock, the waiting block lock (with pauses, not a busy loop), quiet unlocks.
#include "dbase/index/index_locks.h"

#include <gtest/gtest.h>

#include "lock_test_support.h"

namespace {

constexpr U32 BASE = 384;  // the classic reader bytes of an index

class DbfIndexLocksTest : public DbfLockTest {
 protected:
  void SetUp() override {
    DbfLockTest::SetUp();
    Index = makeFile("t.ndx", std::string(512, '\0'));
    ASSERT_EQ(bosFileOpen(Index, BOS_OPEN_READ_WRITE, &IndexFile), UTSUCCESS);
  }
  std::string Index;
  BosFilePtr IndexFile;
};

TEST_F(DbfIndexLocksTest, LockAByteTakesTheNextFreeByte) {
  DbfLockHolder holder(Index, BASE, 2);  // two readers hold 384 and 385
  ASSERT_TRUE(holder.isLocked());
  U32 locked = 0;
  ASSERT_EQ(lockAByte(IndexFile.get(), BASE, 63, &locked), UTSUCCESS);
  EXPECT_EQ(locked, BASE + 2);
  EXPECT_EQ(utCurrentErrors().getCount(), 0u);  // the conflicts on the way leave nothing
  ASSERT_EQ(lockAByte(IndexFile.get(), BASE, 63, &locked), UTSUCCESS);
  EXPECT_EQ(locked, BASE + 2);  // its own byte again: it nests
}

TEST_F(DbfIndexLocksTest, LockAByteFailsWhenAllAreTaken) {
  DbfLockHolder holder(Index, BASE, 3);
  ASSERT_TRUE(holder.isLocked());
  U32 locked = 77;
  EXPECT_EQ(lockAByte(IndexFile.get(), BASE, 3, &locked), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), UT_ERR_LOCK_CONFLICT);
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
  EXPECT_EQ(locked, 77u);
  utCurrentErrors().clear();
  // Errors other than a conflict stop at once, as they stand.
  EXPECT_EQ(lockAByte(nullptr, BASE, 3, &locked), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), UT_ERR_LOCK_INVALID);
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
  utCurrentErrors().clear();
  EXPECT_EQ(lockAByte(IndexFile.get(), BASE, 0, &locked), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), UT_ERR_LOCK_INVALID);
  utCurrentErrors().clear();
  // The range never runs past the last 32-bit offset.
  ASSERT_EQ(lockAByte(IndexFile.get(), 0xFFFFFFFF, 5, &locked), UTSUCCESS);
  EXPECT_EQ(locked, 0xFFFFFFFFu);
}

TEST_F(DbfIndexLocksTest, LockABlockWithoutWaitingReportsAConflict) {
  DbfLockHolder holder(Index, 0x40000000, 1);
  ASSERT_TRUE(holder.isLocked());
  bool locked = true;
  ASSERT_EQ(lockABlock(IndexFile.get(), 0x40000000, 0x3FFFFFFF, true, &locked), UTSUCCESS);
  EXPECT_FALSE(locked);
  EXPECT_EQ(utCurrentErrors().getCount(), 0u);
  EXPECT_TRUE(dbfRecordedPauses().empty());
  ASSERT_EQ(lockABlock(IndexFile.get(), 0x40000001, 0x3FFFFFFE, true, &locked), UTSUCCESS);
  EXPECT_TRUE(locked);
  unlockABlock(IndexFile.get(), 0x40000001, 0x3FFFFFFE);
  EXPECT_EQ(IndexFile->getRegions().getPieceCount(), 0u);
  EXPECT_EQ(lockABlock(nullptr, 1, 1, true, &locked), UTFAILURE);  // not a conflict: fails
  EXPECT_EQ(utLastErrorNumber(), UT_ERR_LOCK_INVALID);
}

TEST_F(DbfIndexLocksTest, LockABlockWaitsWithPausesUntilReleased) {
  DbfLockHolder holder(Index, CLIPPER_LOCK_OFFSET, 1, 300);
  ASSERT_TRUE(holder.isLocked());
  bool locked = false;
  ASSERT_EQ(lockABlock(IndexFile.get(), CLIPPER_LOCK_OFFSET, 1, false, &locked), UTSUCCESS);
  EXPECT_TRUE(locked);
  EXPECT_TRUE(holder.releaseAnnounced());
  EXPECT_TRUE(dbfIsPauseSequence(dbfRecordedPauses()));  // 20, 80, 320 ...: no busy loop
  EXPECT_EQ(utCurrentErrors().getCount(), 0u);
  holder.release();
  EXPECT_EQ(dbfChildLock(Index, CLIPPER_LOCK_OFFSET, 1), UT_ERR_LOCK_CONFLICT);
  unlockABlock(IndexFile.get(), CLIPPER_LOCK_OFFSET, 1);
  EXPECT_EQ(dbfChildLock(Index, CLIPPER_LOCK_OFFSET, 1), 0u);
}

TEST_F(DbfIndexLocksTest, LockABlockWaitsNoLongerThanTheStatementsBound) {
  DbfLockHolder holder(Index, CLIPPER_LOCK_OFFSET, 1);  // held until released
  ASSERT_TRUE(holder.isLocked());
  DbfLockWaitScope bound(150);
  bool locked = true;
  EXPECT_EQ(lockABlock(IndexFile.get(), CLIPPER_LOCK_OFFSET, 1, false, &locked), UTFAILURE);
  EXPECT_FALSE(locked);
  EXPECT_EQ(utLastErrorNumber(), DBF_ERR_LOCK_CONFLICT);
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
  U32 slept = 0;
  for (U32 pause : dbfRecordedPauses()) slept += pause;
  EXPECT_LE(slept, 150u);
  EXPECT_FALSE(holder.releaseAnnounced());
}

TEST_F(DbfIndexLocksTest, UnlockABlockIgnoresWhatIsNotHeld) {
  unlockABlock(IndexFile.get(), BASE, 10);
  unlockABlock(nullptr, BASE, 10);
  unlockABlock(IndexFile.get(), BASE, 0);
  EXPECT_EQ(utCurrentErrors().getCount(), 0u);
}

}  // namespace
