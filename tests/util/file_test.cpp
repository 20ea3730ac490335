/*
 * Runs the file calls against real files in the temporary directory of the fixture and checks both
 * the status and the recorded error number. resultOf turns a status into 0 or the last recorded
 * number, so it has to be applied before another call records an error. Sharing is tested with
 * childOpen, which opens the file in a forked process, and also with a second handle in the same
 * process. The fault tests arm a hook that makes a chosen write, read or sync fail; the fixture
 * disarms it in TearDown, so a fault that did not fire cannot reach the next test.
 */
#include "util/file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "file_test_support.h"
#include "util/path.h"

namespace {

class BosFileTest : public UtTempDirTest {
 protected:
  // Reads through a standard stream and not through the calls under test, so the contents are
  // checked independently. A file that cannot be opened reads as an empty string.
  std::string readAll(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(BosFileTest, OpenFailuresMapToClearNumbers) {
  makeFile("emp.dbf", "abc");
  ::mkdir(path("sub").c_str(), 0755);
  struct Case {
    std::string Name;
    U32 Mode;
    U32 Expected;
  };
  // A missing last component gives file not found, while a missing or unusable directory before it
  // gives path not found, even when creating. The two bad modes are tried on a file that exists,
  // so the mode alone causes the refusal.
  const Case cases[] = {
      {path("missing.dbf"), BOS_OPEN_READ, UT_ERR_FILE_NOT_FOUND},
      {path("missing.dbf"), BOS_OPEN_READ_WRITE, UT_ERR_FILE_NOT_FOUND},
      {path("nodir/emp.dbf"), BOS_OPEN_READ, UT_ERR_PATH_NOT_FOUND},
      {path("nodir/emp.dbf"), BOS_OPEN_CREATE, UT_ERR_PATH_NOT_FOUND},
      {path("emp.dbf/x.dbf"), BOS_OPEN_READ, UT_ERR_PATH_NOT_FOUND},  // a file used as a directory
      {path("sub"), BOS_OPEN_READ, UT_ERR_CANNOT_OPEN},
      {path("emp.dbf"), 4, UT_ERR_BAD_ARGUMENT},
      {path("emp.dbf"), 64 | BOS_OPEN_READ, UT_ERR_BAD_ARGUMENT},
      {Dir + "/" + std::string(UT_MAX_PATH, 'a'), BOS_OPEN_READ, UT_ERR_PATH_TOO_LONG},
  };
  for (const Case& c : cases) {
    // Starting from an empty list lets the count below prove that one failed open records exactly
    // one error.
    utCurrentErrors().clear();
    BosFilePtr file;
    EXPECT_EQ(resultOf(bosFileOpen(c.Name, c.Mode, &file)), c.Expected) << c.Name.substr(0, 80) << " mode " << c.Mode;
    EXPECT_FALSE(file);
    EXPECT_EQ(utCurrentErrors().getCount(), 1u);
    // The message has to contain the full path except when the path is too long or an argument is
    // bad.
    if (c.Expected != UT_ERR_PATH_TOO_LONG && c.Expected != UT_ERR_BAD_ARGUMENT) {
      EXPECT_NE(utCurrentErrors().getLastError()->Text.find(c.Name), std::string::npos);
    }
  }
}

TEST_F(BosFileTest, ReadWriteSeekAndSize) {
  std::string name = path("t.dbf");
  BosFilePtr file;
  ASSERT_EQ(bosFileOpen(name, BOS_OPEN_CREATE, &file), UTSUCCESS);
  ASSERT_EQ(bosFileWrite(file.get(), 0, "header", 6), UTSUCCESS);
  ASSERT_EQ(bosFileWrite(file.get(), 10, "tail", 4), UTSUCCESS);  // leaves a hole of zeros
  U64 position = 0;
  // The last write covered bytes 10 to 13, so the end is at 14. Going back 4 gives 10, and going
  // back 11 from there would land at -1, which is refused.
  ASSERT_EQ(bosFileSeek(file.get(), 0, BOS_SEEK_END, &position), UTSUCCESS);
  EXPECT_EQ(position, 14u);
  ASSERT_EQ(bosFileSeek(file.get(), -4, BOS_SEEK_CURRENT, &position), UTSUCCESS);
  EXPECT_EQ(position, 10u);
  EXPECT_EQ(resultOf(bosFileSeek(file.get(), -11, BOS_SEEK_CURRENT, &position)), UT_ERR_BAD_ARGUMENT);

  char buffer[32] = {};
  U32 count = 0;
  ASSERT_EQ(bosFileRead(file.get(), 4, buffer, 32, &count), UTSUCCESS);  // short at end: not an error
  EXPECT_EQ(count, 10u);
  // Reading from 4 yields 14 - 4 = 10 bytes: "er", the four zeros of the hole at 6 to 9, and
  // "tail". The length is passed explicitly because a plain C string would stop at the first zero.
  EXPECT_EQ(std::string(buffer, count), std::string("er\0\0\0\0tail", 10));
  ASSERT_EQ(bosFileRead(file.get(), 100, buffer, 8, &count), UTSUCCESS);
  EXPECT_EQ(count, 0u);
  // Without a count the caller cannot learn of a short read, so one is an error: 8 bytes are
  // wanted at 10 and just 4 are there.
  EXPECT_EQ(resultOf(bosFileRead(file.get(), 10, buffer, 8, nullptr)), UT_ERR_IO);  // exact read wanted

  // Cutting at 6 drops the hole and the tail, which leaves the header alone for the read after the
  // close.
  ASSERT_EQ(bosFileSetSize(file.get(), 6), UTSUCCESS);
  U64 size = 0;
  ASSERT_EQ(bosFileSize(file.get(), &size), UTSUCCESS);
  EXPECT_EQ(size, 6u);
  ASSERT_EQ(bosFileClose(&file), UTSUCCESS);
  EXPECT_FALSE(file);
  EXPECT_EQ(bosFileClose(&file), UTSUCCESS);  // closing an empty handle
  EXPECT_EQ(readAll(name), "header");

  ASSERT_EQ(bosFileOpen(name, BOS_OPEN_READ, &file), UTSUCCESS);
  // The handle was opened for reading, so changing the contents or the size is denied although the
  // file itself is writable.
  EXPECT_EQ(resultOf(bosFileWrite(file.get(), 0, "x", 1)), UT_ERR_ACCESS_DENIED);
  EXPECT_EQ(resultOf(bosFileSetSize(file.get(), 0)), UT_ERR_ACCESS_DENIED);
  EXPECT_EQ(resultOf(bosFileRead(nullptr, 0, buffer, 1, &count)), UT_ERR_BAD_ARGUMENT);
}

TEST_F(BosFileTest, CreatingEmptiesAnExistingFile) {
  std::string name = makeFile("t.ndx", "old contents");
  BosFilePtr file;
  ASSERT_EQ(bosFileOpen(name, BOS_OPEN_EXCLUSIVE | BOS_OPEN_CREATE_READ_WRITE, &file), UTSUCCESS);
  // Starts at a value other than the expected one, so the zero below must have come from the call.
  U64 size = 1;
  ASSERT_EQ(bosFileSize(file.get(), &size), UTSUCCESS);
  EXPECT_EQ(size, 0u);
}

TEST_F(BosFileTest, ShareModesExcludeAcrossProcessesBothWays) {
  std::string name = makeFile("emp.dbf", "data");
  {
    BosFilePtr exclusive;
    ASSERT_EQ(bosFileOpen(name, BOS_OPEN_EXCLUSIVE | BOS_OPEN_READ_WRITE, &exclusive), UTSUCCESS);
    // While the exclusive handle is open, even a plain read from another process is turned away.
    EXPECT_EQ(childOpen(name, BOS_OPEN_READ), UT_ERR_CANNOT_OPEN);
    EXPECT_EQ(childOpen(name, BOS_OPEN_EXCLUSIVE | BOS_OPEN_READ_WRITE), UT_ERR_CANNOT_OPEN);
    // A second handle in this process is refused too (two connections).
    BosFilePtr shared;
    EXPECT_EQ(resultOf(bosFileOpen(name, BOS_OPEN_READ, &shared)), UT_ERR_CANNOT_OPEN);
    EXPECT_NE(utCurrentErrors().getLastError()->Text.find("file in use"), std::string::npos);
  }
  EXPECT_EQ(childOpen(name, BOS_OPEN_EXCLUSIVE | BOS_OPEN_READ), 0u);  // released on close

  BosFilePtr shared;
  ASSERT_EQ(bosFileOpen(name, BOS_OPEN_READ_WRITE, &shared), UTSUCCESS);
  // Opens without the exclusive flag coexist, even beside a read-write handle, but one such handle
  // is enough to keep an exclusive open out.
  EXPECT_EQ(childOpen(name, BOS_OPEN_READ), 0u);
  EXPECT_EQ(childOpen(name, BOS_OPEN_EXCLUSIVE | BOS_OPEN_READ_WRITE), UT_ERR_CANNOT_OPEN);
  // A creating open of a file in use fails before it empties the file.
  EXPECT_EQ(childOpen(name, BOS_OPEN_EXCLUSIVE | BOS_OPEN_CREATE_READ_WRITE), UT_ERR_CANNOT_OPEN);
  EXPECT_EQ(readAll(name), "data");
}

TEST_F(BosFileTest, FaultHookFailsTheNthWriteAndRead) {
  BosFilePtr file;
  ASSERT_EQ(bosFileOpen(path("f.dbt"), BOS_OPEN_CREATE, &file), UTSUCCESS);
  // The count starts when the fault is armed: the first write passes, the second fails with
  // ENOSPC, which is reported as disk full, and the third passes.
  bosSetFault(BosFault::Write, 2, ENOSPC);
  EXPECT_EQ(bosFileWrite(file.get(), 0, "a", 1), UTSUCCESS);
  EXPECT_EQ(resultOf(bosFileWrite(file.get(), 1, "b", 1)), UT_ERR_DISK_FULL);
  EXPECT_EQ(bosFileWrite(file.get(), 1, "c", 1), UTSUCCESS);  // one shot
  bosSetFault(BosFault::Read, 1, EIO);
  char buffer[2];
  U32 count = 0;
  EXPECT_EQ(resultOf(bosFileRead(file.get(), 0, buffer, 2, &count)), UT_ERR_IO);
  EXPECT_NE(utCurrentErrors().getLastError()->Text.find("f.dbt"), std::string::npos);
  EXPECT_EQ(bosFileRead(file.get(), 0, buffer, 2, &count), UTSUCCESS);
  // The failed write left nothing behind, so offset 1 holds the "c" of the retry and not the "b".
  EXPECT_EQ(std::string(buffer, count), "ac");
}

TEST_F(BosFileTest, FaultHookArmedFromTextFailsASync) {
  BosFilePtr file;
  ASSERT_EQ(bosFileOpen(path("s.dbt"), BOS_OPEN_CREATE, &file), UTSUCCESS);
  // The text is a comma-separated list of operation, count and errno name. Operations are counted
  // separately: the failing write does not use up one of the two syncs, so the first sync passes
  // and the second fails.
  ASSERT_TRUE(bosSetFaultsFromText("sync:2:EIO,write:1:ENOSPC"));
  EXPECT_EQ(resultOf(bosFileWrite(file.get(), 0, "a", 1)), UT_ERR_DISK_FULL);
  EXPECT_EQ(bosFileSync(file.get()), UTSUCCESS);
  EXPECT_EQ(resultOf(bosFileSync(file.get())), UT_ERR_IO);
  EXPECT_EQ(bosFileSync(file.get()), UTSUCCESS);
  ASSERT_TRUE(bosSetFaultsFromText("sync:1:EIO"));
  // Disarms the sync fault set just before; otherwise the next sync would be the one to fail.
  ASSERT_TRUE(bosSetFaultsFromText("off"));
  EXPECT_EQ(bosFileSync(file.get()), UTSUCCESS);
  // In turn: missing fields, a count that is no number, a count of zero, an unknown operation and
  // an errno name that is not accepted.
  for (const char* bad : {"sync", "sync:x:EIO", "sync:0:EIO", "flush:1:EIO", "write:1:EPERM"})
    EXPECT_FALSE(bosSetFaultsFromText(bad)) << bad;
}

TEST_F(BosFileTest, DeleteRenameAndExistence) {
  // Deleting what is not there counts as success, even when its directory is missing too, so
  // callers need no existence check first.
  EXPECT_EQ(bosFileDelete(path("missing.dbf")), UTSUCCESS);
  EXPECT_EQ(bosFileDelete(path("nodir/missing.dbf")), UTSUCCESS);
  std::string a = makeFile("a.dbf", "A");
  std::string b = makeFile("b.dbf", "B");
  EXPECT_TRUE(bosexist(a));
  EXPECT_TRUE(bosexist(Dir));
  EXPECT_FALSE(bosexist(path("c.dbf")));

  ASSERT_EQ(bosFileExchange(a, b), UTSUCCESS);
  EXPECT_EQ(readAll(a), "B");
  EXPECT_EQ(readAll(b), "A");
  // After the exchange a holds "B", so replacing b with it leaves "B" under the name b and nothing
  // under a.
  ASSERT_EQ(bosrname(a, b), UTSUCCESS);  // replaces b
  EXPECT_FALSE(bosexist(a));
  EXPECT_EQ(readAll(b), "B");
  EXPECT_EQ(resultOf(bosrname(a, path("c.dbf"))), UT_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(resultOf(bosrname(b, path("nodir/c.dbf"))), UT_ERR_PATH_NOT_FOUND);
  // The missing directory belongs to the target, so the message has to name the target path.
  EXPECT_NE(utCurrentErrors().getLastError()->Text.find("nodir/c.dbf"), std::string::npos);

  ASSERT_EQ(bosFileDelete(b), UTSUCCESS);
  EXPECT_FALSE(bosexist(b));
}

TEST_F(BosFileTest, AttributesAndDates) {
  std::string name = makeFile("emp.dbf", "12345");
  BosFileAttributes attributes;
  ASSERT_EQ(bosfattr(name, &attributes), UTSUCCESS);
  EXPECT_EQ(attributes.Kind, BOS_KIND_FILE);
  EXPECT_EQ(attributes.Size, 5u);
  EXPECT_FALSE(attributes.IsReadOnly);
  ASSERT_EQ(bosfattr(Dir, &attributes), UTSUCCESS);
  EXPECT_EQ(attributes.Kind, BOS_KIND_DIRECTORY);
  EXPECT_EQ(resultOf(bosfattr(path("missing.cdx"), &attributes)), UT_ERR_FILE_NOT_FOUND);
  // Asking for the kind of a missing file gives a value of its own, where bosfattr fails with an
  // error.
  EXPECT_EQ(bosFileKind(path("missing.cdx")), BOS_KIND_MISSING);
  if (::geteuid() != 0) {  // root may write anything
    ::chmod(name.c_str(), 0444);
    ASSERT_EQ(bosfattr(name, &attributes), UTSUCCESS);
    EXPECT_TRUE(attributes.IsReadOnly);
    BosFilePtr file;
    EXPECT_EQ(resultOf(bosFileOpen(name, BOS_OPEN_READ_WRITE, &file)), UT_ERR_ACCESS_DENIED);
  }

  // A known modification time: 15 June 2021, noon local time.
  struct tm noon {};
  // tm_year counts from 1900 and tm_mon from 0, so 121 and 5 mean June 2021. BosDate holds the
  // full year and months from 1, hence 2021 and 6 below.
  noon.tm_year = 121;
  noon.tm_mon = 5;
  noon.tm_mday = 15;
  noon.tm_hour = 12;
  // A negative value makes mktime work out whether daylight saving time applies on that day.
  noon.tm_isdst = -1;
  // utimensat takes the access time first and the modification time second; both get the same
  // value.
  struct timespec times[2] = {{::mktime(&noon), 0}, {::mktime(&noon), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  BosDate modified;
  ASSERT_EQ(bosFileDate(name, &modified), UTSUCCESS);
  EXPECT_EQ(modified.Year, 2021);
  EXPECT_EQ(modified.Month, 6);
  EXPECT_EQ(modified.Day, 15);

  // Today, unless the day changed while the test looked.
  auto localDay = [] {
    time_t now = ::time(nullptr);
    struct tm parts {};
    localtime_r(&now, &parts);
    return parts;
  };
  struct tm before = localDay();
  BosDate today;
  bosdate(&today);
  struct tm after = localDay();
  if (before.tm_mday == after.tm_mday) {
    EXPECT_EQ(today.Year, before.tm_year + 1900);
    EXPECT_EQ(today.Month, before.tm_mon + 1);
    EXPECT_EQ(today.Day, before.tm_mday);
  }
  bossleep(1);
}

}  // namespace
