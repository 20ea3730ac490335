// Lock waits with a bound, memo block allocation shared with another program's locks, and lock
// escalation, through the unixODBC driver manager and pyodbc in separate processes. The other
// program is played by lock_kit.py with classic fcntl locks where a Clipper-compatible runtime
// takes them; each scenario prints what it saw, one fact a line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "odbc/odbc_test_support.h"

namespace {

class LockBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    Dir = odbcTestRoot() + "/locks" + std::to_string(++serial);
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  // What the scenario printed, with "rc=N" last.
  std::string kit(const std::string& scenario, const std::string& args = "") {
    return odbcRunCommand("PYTHONPATH=" DBF_SOURCE_DIR "/tests/odbc /usr/bin/python3 " DBF_SOURCE_DIR
                          "/tests/odbc/lock_kit.py " +
                          scenario + " " + DBF_DRIVER_PATH + " " + Dir + " " + args + " 2>&1; echo rc=$?");
  }
  std::string Dir;
};

TEST_F(LockBoundsTest, TwoTransactionsWaitingForEachOthersAppendLockBothEndWith3961AndCanEnd) {
  for (const char* scheme : {"dBASE", "CLIPPER", "FOX"}) {
    SetUp();
    // A's bound is LockTimeout (400 ms), B's its query timeout (1 s; its LockTimeout is 10 min).
    EXPECT_EQ(kit("ab_appends", scheme),
              "['ready', 'ready']\nA cross HY000 3961 within bound\nB cross HY000 3961 within bound\n"
              "ended 0\nended 0\nT1 []\nT2 [('T2', 1), ('T2', 2)]\nrc=0\n")
        << scheme;
  }
}

TEST_F(LockBoundsTest, TwoTransactionsAskingForEachOthersRecordBothEndWith3961AndKeepTheirOwnChange) {
  EXPECT_EQ(kit("record_cycle", "CLIPPER"),
            "['first ok 1', 'first ok 1']\nA second HY000 3961 within bound\nB second HY000 3961 within bound\n"
            "committed 0\ncommitted 0\n[('r1', 11), ('r2', 12)]\nrc=0\n");
}

TEST_F(LockBoundsTest, MemoValuesWrittenBesideAClipperCompatibleProgramEachKeepTheirOwn) {
  for (const char* scheme : {"CLIPPER", "FOX"}) {
    SetUp();
    const std::string out = kit("memos_against_other", std::string(scheme) + " 600");
    EXPECT_NE(out.find("exit [0, 0]\n"), std::string::npos) << scheme << out;
    EXPECT_NE(out.find("appends while the file lock was held: 0\n"), std::string::npos) << scheme << out;
    EXPECT_NE(out.find("rows 1200 expected 1200 wrong 0\n"), std::string::npos) << scheme << out;
    EXPECT_NE(out.find("rc=0\n"), std::string::npos) << scheme << out;
  }
}

TEST_F(LockBoundsTest, AnotherProgramMeetsTheAppendedRecordsLockTheMemoLockAndItsOwnFileLock) {
  for (const char* scheme : {"CLIPPER", "FOX"}) {
    SetUp();
    EXPECT_EQ(kit("locks_seen", scheme),
              "appended in a transaction: refused\nafter commit: free\nappended in autocommit: free\n"
              "memo byte 0 locked\nread HY000 3961 write HY000 3961 within bound\n"
              "file lock locked\nappend HY000 3961 update HY000 3961 count 2\n"
              "[('a', 1, 'first'), ('b', 2, 'second')]\nrc=0\n")
        << scheme;
  }
}

TEST_F(LockBoundsTest, MemoValuesWrittenByTwoDriverProcessesEachKeepTheirOwn) {
  for (const char* scheme : {"CLIPPER", "FOX"}) {
    SetUp();
    EXPECT_EQ(kit("memos_two_drivers", std::string(scheme) + " 300"),
              "exit [0, 0]\nrows 600 expected 600 wrong 0\nrc=0\n")
        << scheme;
  }
}

TEST_F(LockBoundsTest, ADeleteOfManyRecordsTakesTheFileLockOrIsRefusedAtOnceChangingNothing) {
  for (const char* scheme : {"CLIPPER", "FOX"}) {
    SetUp();
    EXPECT_EQ(kit("escalation", std::string(scheme) + " 600 50"),
              "locked\nheld HY000 3961 at once\nunchanged True 600\nfree ok 300\n"
              "another program's lock on record 1 (not deleted): refused\nkernel locks on the table: few\n"
              "after rollback: free 600\nautocommit ok 300 300\nrc=0\n")
        << scheme;
  }
}

}  // namespace
