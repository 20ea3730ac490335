/*
 * Checks how an errno value becomes a utility error number and how it is recorded. The mapping
 * depends on three inputs: the errno, the action that failed and the path, whose directory is
 * looked up on disk to tell a missing file from a missing directory.
 */
#include "util/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "file_test_support.h"

namespace {

class OsErrorTest : public UtTempDirTest {};

TEST_F(OsErrorTest, ErrnoValuesMapByAction) {
  // The directory has to exist: ENOENT would otherwise be reported as path not found in the first
  // case.
  std::string inDir = path("x.dbf");  // its directory exists
  struct Case {
    int Error;
    UtOsAction Action;
    U32 Expected;
  };
  // The same errno can differ by action: EACCES means access denied for an open but a conflict for
  // a region lock, where fcntl may report a held lock with either EACCES or EAGAIN.
  const Case cases[] = {
      {ENOENT, UtOsAction::Open, UT_ERR_FILE_NOT_FOUND},
      {ENOTDIR, UtOsAction::Open, UT_ERR_PATH_NOT_FOUND},
      {EACCES, UtOsAction::Open, UT_ERR_ACCESS_DENIED},
      {EPERM, UtOsAction::Delete, UT_ERR_ACCESS_DENIED},
      {EROFS, UtOsAction::Write, UT_ERR_ACCESS_DENIED},
      {EMFILE, UtOsAction::Open, UT_ERR_CANNOT_OPEN},
      {ENFILE, UtOsAction::Open, UT_ERR_CANNOT_OPEN},
      {EBUSY, UtOsAction::Open, UT_ERR_CANNOT_OPEN},
      {EISDIR, UtOsAction::Open, UT_ERR_CANNOT_OPEN},
      {EWOULDBLOCK, UtOsAction::ShareLock, UT_ERR_CANNOT_OPEN},
      {ENOLCK, UtOsAction::RegionLock, UT_ERR_LOCK_FAILED},
      {EINVAL, UtOsAction::RegionLock, UT_ERR_LOCK_INVALID},
      {EBADF, UtOsAction::RegionUnlock, UT_ERR_LOCK_INVALID},
      {EAGAIN, UtOsAction::RegionLock, UT_ERR_LOCK_CONFLICT},
      {EACCES, UtOsAction::RegionLock, UT_ERR_LOCK_CONFLICT},
      {ENOSPC, UtOsAction::Write, UT_ERR_DISK_FULL},
      {EDQUOT, UtOsAction::Write, UT_ERR_DISK_FULL},
      {EIO, UtOsAction::Read, UT_ERR_IO},
      {ENAMETOOLONG, UtOsAction::Open, UT_ERR_PATH_TOO_LONG},
  };
  for (const Case& c : cases)
    EXPECT_EQ(utOsErrorNumber(c.Error, c.Action, inDir), c.Expected) << "errno " << c.Error;
  EXPECT_EQ(utOsErrorNumber(ENOENT, UtOsAction::Open, path("nodir/x.dbf")), UT_ERR_PATH_NOT_FOUND);
  // A name without a directory part refers to the current directory, so the file is what is
  // missing.
  EXPECT_EQ(utOsErrorNumber(ENOENT, UtOsAction::Open, "x-in-current-dir.dbf"), UT_ERR_FILE_NOT_FOUND);
}

TEST_F(OsErrorTest, TheTextNamesTheFileAndTheReason) {
  // The call returns the failure status itself, so a caller can pass it straight on after
  // recording.
  EXPECT_EQ(utAddOsError(EWOULDBLOCK, UtOsAction::ShareLock, "/d/emp.dbf"), UTFAILURE);
  const UtError* e = utCurrentErrors().getLastError();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Number, UT_ERR_CANNOT_OPEN);
  EXPECT_NE(e->Text.find("/d/emp.dbf"), std::string::npos);
  EXPECT_NE(e->Text.find("file in use"), std::string::npos);
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
}

}  // namespace
