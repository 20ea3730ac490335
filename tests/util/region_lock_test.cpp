/*
 * Tests byte-range locks on an open file, mostly by trying to lock the same bytes from a forked
 * child, which opens the file itself and reports the error number. Locks belong to a handle, so
 * two handles in one process conflict as two processes would. A handle counts nested and
 * overlapping locks by byte in its region table, and a byte is given back to the kernel when its
 * last lock ends. Read-only handles take shared locks and read-write handles exclusive ones,
 * unless a shared lock is requested from the table directly. The last test compares the kernel's
 * view with a simple model.
 */
#include "util/region_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <vector>

#include "file_test_support.h"
#include "util/file.h"

namespace {

class RegionLockTest : public UtTempDirTest {
 protected:
  void SetUp() override {
    UtTempDirTest::SetUp();
    Table = makeFile("emp.dbf", std::string(200, 'x'));
  }
  // A failed open is reported as a test failure here but does not end the test; the returned
  // pointer is then empty.
  BosFilePtr open(U32 mode = BOS_OPEN_READ_WRITE) {
    BosFilePtr file;
    EXPECT_EQ(bosFileOpen(Table, mode, &file), UTSUCCESS);
    return file;
  }
  // These give 0 or the error number, so a test can state the expected outcome in one comparison.
  U32 lock(BosFile* f, U64 offset, U64 length) { return resultOf(bosRegionLock(f, BOS_REGION_LOCK, offset, length)); }
  U32 unlock(BosFile* f, U64 offset, U64 length) { return resultOf(bosRegionLock(f, BOS_REGION_UNLOCK, offset, length)); }
  std::string Table;
};

TEST_F(RegionLockTest, AnotherProcessConflictsAtOnceUntilReleased) {
  BosFilePtr file = open();
  // An offset and a length give bytes 100 to 109, which is why a lock at 110 below meets no
  // conflict.
  ASSERT_EQ(lock(file.get(), 100, 10), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 105, 1), UT_ERR_LOCK_CONFLICT);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 90, 11), UT_ERR_LOCK_CONFLICT);  // overlaps byte 100
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 110, 5), 0u);                    // just after the range
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ, 100, 1), UT_ERR_LOCK_CONFLICT);        // a shared lock too
  ASSERT_EQ(unlock(file.get(), 100, 10), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 105, 1), 0u);
}

TEST_F(RegionLockTest, LocksLieBeyondTheEndOfTheFile) {
  BosFilePtr file = open();
  // The Borland-style file lock of a 65-byte header, 99-byte records, and the FoxPro record
  // lock area next to 2^31.
  ASSERT_EQ(lock(file.get(), 0x6EE147AE, 18790481), 0u);
  ASSERT_EQ(lock(file.get(), 0x7FFFFFFE - 1, 1), 0u);
  // 0x6EE147AE plus 18790481 is 0x6FFFFFFF, the first byte after the range. So 0x6FFFFFFD is still
  // locked and 0x6FFFFFFF is free, while 0x7FFFFFFD is the single byte locked second.
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 0x6FFFFFFD, 1), UT_ERR_LOCK_CONFLICT);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 0x7FFFFFFD, 1), UT_ERR_LOCK_CONFLICT);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 0x6FFFFFFF, 1), 0u);
  U64 size = 0;
  ASSERT_EQ(bosFileSize(file.get(), &size), UTSUCCESS);
  EXPECT_EQ(size, 200u);  // locking never grows the file
}

TEST_F(RegionLockTest, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
  BosFilePtr file = open();
  ASSERT_EQ(lock(file.get(), 10, 1), 0u);
  // With classic fcntl locks, closing any descriptor of a file drops all locks the process holds
  // on it. These locks must stay with the handle that took them.
  BosFilePtr other = open(BOS_OPEN_READ);
  ASSERT_EQ(bosFileClose(&other), UTSUCCESS);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 10, 1), UT_ERR_LOCK_CONFLICT);
}

TEST_F(RegionLockTest, TwoHandlesInOneProcessConflictLikeTwoProcesses) {
  BosFilePtr first = open();
  BosFilePtr second = open();
  ASSERT_EQ(lock(first.get(), 0, 10), 0u);
  EXPECT_EQ(lock(second.get(), 5, 1), UT_ERR_LOCK_CONFLICT);
  EXPECT_NE(utCurrentErrors().getLastError()->Text.find(Table), std::string::npos);
  ASSERT_EQ(unlock(first.get(), 0, 10), 0u);
  EXPECT_EQ(lock(second.get(), 5, 1), 0u);
  // Closing a handle drops its own locks, and only those.
  ASSERT_EQ(bosFileClose(&second), UTSUCCESS);
  // Byte 5 was held by the second handle, so this succeeds because the close released it.
  EXPECT_EQ(lock(first.get(), 5, 1), 0u);
}

TEST_F(RegionLockTest, NestedLocksOfOneHandleReleaseOnlyUncoveredBytes) {
  BosFilePtr file = open();
  ASSERT_EQ(lock(file.get(), 0, 101), 0u);  // bytes 0-100
  ASSERT_EQ(lock(file.get(), 10, 11), 0u);  // bytes 10-20, inside
  ASSERT_EQ(unlock(file.get(), 10, 11), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 15, 1), UT_ERR_LOCK_CONFLICT);
  EXPECT_TRUE(file->getRegions().holds(0, 101));
  // The inner range must leave no split behind: with the count equal everywhere again, bytes 0 to
  // 100 are one piece.
  EXPECT_EQ(file->getRegions().getPieceCount(), 1u);

  // The same byte locked twice (one read-lock byte shared by two cursors).
  ASSERT_EQ(lock(file.get(), 300, 1), 0u);
  ASSERT_EQ(lock(file.get(), 300, 1), 0u);
  // Two locks need two unlocks. The first lowers the count from 2 to 1 and the byte stays locked;
  // the second frees it.
  ASSERT_EQ(unlock(file.get(), 300, 1), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 300, 1), UT_ERR_LOCK_CONFLICT);
  ASSERT_EQ(unlock(file.get(), 300, 1), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 300, 1), 0u);

  // Overlapping ranges: releasing 0-100 frees 0-49 and keeps 50-150 held.
  ASSERT_EQ(lock(file.get(), 50, 101), 0u);
  ASSERT_EQ(unlock(file.get(), 0, 101), 0u);
  // Bytes 20 to 49 end right before the part that the second range still covers.
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 20, 30), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 50, 1), UT_ERR_LOCK_CONFLICT);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 150, 1), UT_ERR_LOCK_CONFLICT);
  // Byte 50 is held but byte 49 is not, and a range counts as held when all of it is.
  EXPECT_FALSE(file->getRegions().holds(49, 2));
  ASSERT_EQ(unlock(file.get(), 50, 101), 0u);
  EXPECT_EQ(file->getRegions().getPieceCount(), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 0, 200), 0u);
}

TEST_F(RegionLockTest, UnlockingWhatIsNotHeldFailsAndChangesNothing) {
  BosFilePtr file = open();
  EXPECT_EQ(unlock(file.get(), 0, 1), UT_ERR_UNLOCK_FAILED);
  ASSERT_EQ(lock(file.get(), 10, 10), 0u);
  // Asks for 15 to 24 while 10 to 19 is held. The request is refused as a whole: byte 19, which
  // lies in both ranges, must still be locked afterwards.
  EXPECT_EQ(unlock(file.get(), 15, 10), UT_ERR_UNLOCK_FAILED);  // runs past the held range
  EXPECT_TRUE(file->getRegions().holds(10, 10));
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 19, 1), UT_ERR_LOCK_CONFLICT);
}

TEST_F(RegionLockTest, InvalidRequestsAreRefused) {
  BosFilePtr file = open();
  EXPECT_EQ(lock(nullptr, 0, 1), UT_ERR_LOCK_INVALID);
  // A length of 0 must be caught before it reaches the kernel, where it means everything up to the
  // largest offset.
  EXPECT_EQ(lock(file.get(), 0, 0), UT_ERR_LOCK_INVALID);
  // An offset of 2 to the 63rd does not fit the signed 64-bit offset of a kernel lock.
  EXPECT_EQ(lock(file.get(), U64(1) << 63, 1), UT_ERR_LOCK_INVALID);
  EXPECT_EQ(resultOf(bosRegionLock(file.get(), 7, 0, 1)), UT_ERR_LOCK_INVALID);
  EXPECT_EQ(file->getRegions().getPieceCount(), 0u);
}

TEST_F(RegionLockTest, ReadOnlyHandlesShareAndWritersExclude) {
  BosFilePtr reader = open(BOS_OPEN_READ);
  // The handle cannot write, so the lock is shared: another reader may lock the same byte, but a
  // writer may not.
  ASSERT_EQ(lock(reader.get(), 40, 1), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ, 40, 1), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 40, 1), UT_ERR_LOCK_CONFLICT);
}

// Other programs take classic process-owned fcntl locks; ours must meet them.
TEST_F(RegionLockTest, SharedLocksOfAWriterNeverWeakenItsExclusiveOnes) {
  BosFilePtr file = open();
  // Going to the table directly allows a shared lock on a read-write handle; the third argument of
  // lock asks for it.
  BosRegionTable& regions = file->getRegions();
  // Shared alone: another reader shares the byte, a writer is refused.
  ASSERT_EQ(resultOf(regions.lock(0, 1, true)), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ, 0, 1), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 0, 1), UT_ERR_LOCK_CONFLICT);
  // An exclusive lock over it keeps readers out, and the byte stays locked after it ends.
  ASSERT_EQ(lock(file.get(), 0, 1), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ, 0, 1), UT_ERR_LOCK_CONFLICT);
  // An unlock does not say which kind it ends. One of the two locks on byte 0 is left, which is
  // enough to refuse a writer until the second unlock.
  ASSERT_EQ(unlock(file.get(), 0, 1), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 0, 1), UT_ERR_LOCK_CONFLICT);
  ASSERT_EQ(unlock(file.get(), 0, 1), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 0, 1), 0u);

  // A shared range over an exclusive byte: that byte stays exclusive, the rest is shared.
  ASSERT_EQ(lock(file.get(), 10, 1), 0u);
  // Covers 5 to 14 with the exclusive byte 10 in the middle, so readers are admitted to 5 to 9 and
  // 11 to 14 but not to 10.
  ASSERT_EQ(resultOf(regions.lock(5, 10, true)), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ, 10, 1), UT_ERR_LOCK_CONFLICT);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ, 5, 5), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ, 11, 4), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 12, 1), UT_ERR_LOCK_CONFLICT);
  // Ends the shared range on all ten bytes; byte 10 keeps the exclusive lock taken for it before.
  ASSERT_EQ(unlock(file.get(), 5, 10), 0u);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ, 10, 1), UT_ERR_LOCK_CONFLICT);
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 12, 1), 0u);
  ASSERT_EQ(unlock(file.get(), 10, 1), 0u);
  EXPECT_EQ(regions.getPieceCount(), 0u);
}

TEST_F(RegionLockTest, ClassicLocksOfAnotherProgramConflict) {
  // Two pipes keep the processes in step: the child reports on the first that it has its lock, and
  // waits on the second until the parent has tried its own.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(Table.c_str(), O_RDWR);
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0x40000000;
    request.l_len = 1;
    // F_SETLK returns at once and does not wait, so the child can report "n" when the lock is
    // refused.
    char c = ::fcntl(fd, F_SETLK, &request) == 0 ? 'y' : 'n';
    ssize_t ignored = ::write(ready[1], &c, 1);
    // Blocks while the lock is held; leaving earlier would end the process and release the lock
    // before the parent's attempt.
    ignored = ::read(done[0], &c, 1);
    (void)ignored;
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  BosFilePtr file = open();
  EXPECT_EQ(lock(file.get(), 0x40000000, 1), UT_ERR_LOCK_CONFLICT);
  ASSERT_EQ(::write(done[1], &c, 1), 1);
  ::waitpid(pid, nullptr, 0);
  // The wait above comes first because the child's lock disappears when the child exits, not when
  // the byte is sent.
  EXPECT_EQ(lock(file.get(), 0x40000000, 1), 0u);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST_F(RegionLockTest, GuardReleasesAtScopeEndUnlessDismissed) {
  BosFilePtr file = open();
  {
    BosRegionLockGuard guard;
    ASSERT_EQ(guard.lock(file.get(), 7, 1), UTSUCCESS);
    EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 7, 1), UT_ERR_LOCK_CONFLICT);
    // The move hands the duty to unlock to the new guard, so the range is released once, although
    // two guards go out of scope here.
    BosRegionLockGuard moved(std::move(guard));
    EXPECT_FALSE(guard.isHeld());
    EXPECT_TRUE(moved.isHeld());
  }
  EXPECT_EQ(childLock(Table, BOS_OPEN_READ_WRITE, 7, 1), 0u);
  {
    BosRegionLockGuard guard;
    ASSERT_EQ(guard.lock(file.get(), 8, 1), UTSUCCESS);
    // After this the guard leaves the lock alone, and the byte stays locked through the file
    // handle.
    guard.dismiss();
  }
  EXPECT_TRUE(file->getRegions().holds(8, 1));
  BosFilePtr other = open();
  BosRegionLockGuard failed;
  // The byte is still held through the first handle. A failed attempt leaves the guard empty, so
  // its destructor has nothing to unlock.
  EXPECT_EQ(failed.lock(other.get(), 8, 1), UTFAILURE);
  EXPECT_FALSE(failed.isHeld());
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
}


// Bookkeeping against a per-byte model: after every step of a fixed pseudo-random sequence of
// nested and overlapping locks and unlocks, the kernel holds exactly the bytes the model counts
// (probed with F_OFD_GETLK from a second description of the file).
TEST_F(RegionLockTest, KernelLocksFollowTheCountsThroughRandomNesting) {
  BosFilePtr file = open();
  // F_OFD_GETLK reports locks of other open file descriptions and not those of the one asked
  // through, so the query needs a second handle.
  BosFilePtr probe = open();
  constexpr U64 SPAN = 48;
  std::vector<U32> model(SPAN, 0);
  std::vector<std::pair<U64, U64>> held;
  // A fixed start value repeats the same sequence on each run, so the step number in a failure
  // message can be reproduced.
  U32 seed = 12345;
  auto next = [&seed](U32 bound) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short cycles, so the result is taken from the
    // upper half. It lies between 0 and bound - 1.
    return (seed >> 16) % bound;
  };
  for (int step = 0; step < 400; ++step) {
    // About two steps in three add a lock, so ranges pile up and overlap; with none held, a lock
    // is the one possible step.
    if (held.empty() || next(3) != 0) {
      U64 offset = next(SPAN - 1);
      // Keeps the range inside the model: an offset of 46 allows a length of 1 or 2, so the last
      // byte is at most 47.
      U64 length = 1 + next(static_cast<U32>(SPAN - offset));
      ASSERT_EQ(lock(file.get(), offset, length), 0u);
      held.emplace_back(offset, length);
      for (U64 b = offset; b < offset + length; ++b) ++model[b];
    } else {
      size_t which = next(static_cast<U32>(held.size()));
      // Copies the pair, because the erase on the next line would invalidate a reference to it.
      auto [offset, length] = held[which];
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(which));
      ASSERT_EQ(unlock(file.get(), offset, length), 0u);
      for (U64 b = offset; b < offset + length; ++b) --model[b];
    }
    for (U64 b = 0; b < SPAN; ++b) {
      struct flock request {};
      // A write lock conflicts with shared and exclusive locks alike, so asking for one finds
      // either kind. The kernel sets the type to F_UNLCK when nothing stands in the way.
      request.l_type = F_WRLCK;
      request.l_whence = SEEK_SET;
      request.l_start = static_cast<off_t>(b);
      request.l_len = 1;
      ASSERT_EQ(::fcntl(probe->getDescriptor(), F_OFD_GETLK, &request), 0);
      ASSERT_EQ(request.l_type != F_UNLCK, model[b] != 0) << "byte " << b << " at step " << step;
      // The table has to agree with the model too, so an error in the counts shows even where the
      // kernel state happens to be right.
      ASSERT_EQ(file->getRegions().holds(b, 1), model[b] != 0);
    }
  }
}

}  // namespace
