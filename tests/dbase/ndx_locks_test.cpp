// The .ndx locks against other processes, per locking scheme: the write lock's bytes (one at
// 0x6FFFFFFE, or the 64 from 384 / 0x6FFFFFFF), readers' bytes (shared by the cursors of one
// process, or one of the first 63 of the region), the writer waiting for readers, and the root
// and next free block re-read from the header under each lock.
#include <gtest/gtest.h>

#include "dbase/formats/ndx_builder.h"
#include "lock_test_support.h"
#include "ndx_test_support.h"
#include "util/endian.h"

namespace {

using dbftest::NdxFixture;

struct SchemeCase {
  const char* Name;
  DbfLockingScheme Scheme;
  U32 WriteOffset;
  U32 WriteLength;
};

void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.Name; }

const SchemeCase SCHEMES[] = {
    {"Borland", BORLAND_LOCKING, 0x6FFFFFFE, 1},
    {"Clipper", CLIPPER_LOCKING, 0x6FFFFFFE, 1},
    {"Fox", FOX_LOCKING, 0x6FFFFFFE, 1},
    {"Classic", UT_CLASSIC_LOCKING, 384, 64},
    {"Virtual", UT_VIRTUAL_LOCKING, 0x6FFFFFFF, 64},
};

class NdxLocksTest : public DbfLockTest, public ::testing::WithParamInterface<SchemeCase> {
 protected:
  void SetUp() override {
    DbfLockTest::SetUp();
    Path = Dir + "/T.NDX";
    ASSERT_TRUE(dbftest::makeNdx(Path, 20, NdxKeyKind::Character, 0, &Ndx));
    NdxBuilder builder(*Ndx.Index, false);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(builder.add(dbftest::ndxTestKey(i, 20, NdxKeyKind::Character), i + 1), UTSUCCESS);
    ASSERT_EQ(builder.finish(), UTSUCCESS);
  }
  U32 childLocks(U32 offset, U32 length = 1) { return dbfChildLock(Path, offset, length); }

  std::string Path;
  NdxFixture Ndx;
};

TEST_P(NdxLocksTest, WriteLockHoldsItsRegionUntilReleased) {
  const SchemeCase& c = GetParam();
  ASSERT_EQ(Ndx.Index->writeLockIndex(c.Scheme), UTSUCCESS) << dbftest::lastErrorText();
  EXPECT_TRUE(Ndx.Index->isWriteLocked());
  EXPECT_EQ(childLocks(c.WriteOffset), UT_ERR_LOCK_CONFLICT);
  EXPECT_EQ(childLocks(c.WriteOffset + c.WriteLength - 1), UT_ERR_LOCK_CONFLICT);
  Ndx.Index->releaseIndexWriteLock();
  EXPECT_FALSE(Ndx.Index->isWriteLocked());
  EXPECT_EQ(childLocks(c.WriteOffset, c.WriteLength), 0u);
}

TEST_P(NdxLocksTest, ReadLocksTakeTheSchemesBytes) {
  const SchemeCase& c = GetParam();
  U32 first = 0, second = 0;
  ASSERT_EQ(Ndx.Index->readLockIndex(c.Scheme, &first), UTSUCCESS) << dbftest::lastErrorText();
  ASSERT_EQ(Ndx.Index->readLockIndex(c.Scheme, &second), UTSUCCESS) << dbftest::lastErrorText();
  EXPECT_EQ(first, c.WriteOffset);
  if (c.WriteLength == 1) {
    EXPECT_EQ(second, first);  // one byte for every cursor of the process
    Ndx.Index->releaseReadLock(c.Scheme, second);
    EXPECT_EQ(childLocks(first), UT_ERR_LOCK_CONFLICT);  // still one reader
    Ndx.Index->releaseReadLock(c.Scheme, first);
    EXPECT_EQ(childLocks(first), 0u);
  } else {
    EXPECT_EQ(second, first);  // the same owner: its byte nests
    EXPECT_EQ(childLocks(first), UT_ERR_LOCK_CONFLICT);
    EXPECT_EQ(childLocks(first + 1), 0u);            // other readers take the next bytes
    EXPECT_EQ(childLocks(c.WriteOffset + 63), 0u);   // and a writer may start waiting
    Ndx.Index->releaseReadLock(c.Scheme, second);
    Ndx.Index->releaseReadLock(c.Scheme, first);
    EXPECT_EQ(childLocks(c.WriteOffset, c.WriteLength), 0u);
  }
}

TEST_P(NdxLocksTest, ReaderInAnotherProcess) {
  const SchemeCase& c = GetParam();
  if (c.WriteLength == 1) {
    // The single byte: another process's reader keeps a writer waiting until it goes.
    DbfLockHolder reader(Path, c.WriteOffset, 1, 200);
    ASSERT_TRUE(reader.isLocked());
    ASSERT_EQ(Ndx.Index->writeLockIndex(c.Scheme), UTSUCCESS) << dbftest::lastErrorText();
    EXPECT_TRUE(reader.releaseAnnounced());
    Ndx.Index->releaseIndexWriteLock();
    return;
  }
  {
    // A reader elsewhere holds the first byte: this process's reader takes the next one.
    DbfLockHolder reader(Path, c.WriteOffset, 1);
    ASSERT_TRUE(reader.isLocked());
    U32 byte = 0;
    ASSERT_EQ(Ndx.Index->readLockIndex(c.Scheme, &byte), UTSUCCESS) << dbftest::lastErrorText();
    EXPECT_EQ(byte, c.WriteOffset + 1);
    Ndx.Index->releaseReadLock(c.Scheme, byte);
  }
  // A writer meeting a reader stops new readers (the last byte) and waits for the reader.
  DbfLockHolder reader(Path, c.WriteOffset + 5, 1, 300);
  ASSERT_TRUE(reader.isLocked());
  ASSERT_EQ(Ndx.Index->writeLockIndex(c.Scheme), UTSUCCESS) << dbftest::lastErrorText();
  EXPECT_TRUE(reader.releaseAnnounced());
  EXPECT_EQ(childLocks(c.WriteOffset + 63), UT_ERR_LOCK_CONFLICT);
  EXPECT_EQ(childLocks(c.WriteOffset), UT_ERR_LOCK_CONFLICT);
  Ndx.Index->releaseIndexWriteLock();
  EXPECT_EQ(childLocks(c.WriteOffset, 64), 0u);
}

// Another process changed the tree: a lock re-reads the root (and for a writer the next free
// block); a header it left damaged fails the lock with 1238 and leaves nothing locked.
TEST_P(NdxLocksTest, LocksRereadTheHeader) {
  const SchemeCase& c = GetParam();
  BosFilePtr other;
  ASSERT_EQ(bosFileOpen(Path, BOS_OPEN_READ_WRITE, &other), UTSUCCESS);
  const U32 root = Ndx.Index->getRootBlock();
  const U32 next = Ndx.Index->getBlockLimit();
  U8 start[8];
  utStoreLe32(start, root - 1);  // a leaf of the same file is a sound root
  utStoreLe32(start + 4, next + 3);
  ASSERT_EQ(bosFileWrite(other.get(), 0, start, 8), UTSUCCESS);
  U32 byte = 0;
  ASSERT_EQ(Ndx.Index->readLockIndex(c.Scheme, &byte), UTSUCCESS);
  EXPECT_EQ(Ndx.Index->getRootBlock(), root - 1);
  EXPECT_EQ(Ndx.Index->getBlockLimit(), next);  // a reader keeps its next free block
  Ndx.Index->releaseReadLock(c.Scheme, byte);
  ASSERT_EQ(Ndx.Index->writeLockIndex(c.Scheme), UTSUCCESS);
  EXPECT_EQ(Ndx.Index->getBlockLimit(), next + 3);
  Ndx.Index->releaseIndexWriteLock();

  // Without a lock, a refresh sees what the other process left.
  utStoreLe32(start, root);
  utStoreLe32(start + 4, next + 5);
  ASSERT_EQ(bosFileWrite(other.get(), 0, start, 8), UTSUCCESS);
  ASSERT_EQ(Ndx.Index->refreshHeader(), UTSUCCESS);
  EXPECT_EQ(Ndx.Index->getRootBlock(), root);
  EXPECT_EQ(Ndx.Index->getBlockLimit(), next + 5);

  utStoreLe32(start, 0);
  ASSERT_EQ(bosFileWrite(other.get(), 0, start, 8), UTSUCCESS);
  EXPECT_EQ(Ndx.Index->refreshHeader(), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), 1238u);
  utCurrentErrors().clear();
  EXPECT_EQ(Ndx.Index->writeLockIndex(c.Scheme), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), 1238u);
  EXPECT_NE(dbftest::lastErrorText().find("T.NDX"), std::string::npos);
  utCurrentErrors().clear();
  EXPECT_FALSE(Ndx.Index->isWriteLocked());
  EXPECT_EQ(childLocks(c.WriteOffset, c.WriteLength), 0u);
  EXPECT_EQ(Ndx.Index->readLockIndex(c.Scheme, &byte), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), 1238u);
  utCurrentErrors().clear();
  EXPECT_EQ(childLocks(c.WriteOffset, c.WriteLength), 0u);
}

INSTANTIATE_TEST_SUITE_P(Schemes, NdxLocksTest, ::testing::ValuesIn(SCHEMES),
                         [](const ::testing::TestParamInfo<SchemeCase>& info) { return std::string(info.param.Name); });

}  // namespace
