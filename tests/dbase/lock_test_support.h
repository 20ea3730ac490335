// Test support for the lock tests: a temporary directory, a child process that holds a lock
// on its own open of a file while the parent acts, a child that runs one step and reports a
// number, and a recorder of the pauses the waiting locks take.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dbase/table/table_locks.h"
#include "util/error.h"
#include "util/file_test_support.h"  // inChild
#include "util/file.h"
#include "util/types.h"

// The pauses taken by the waiting locks while a test runs (they still sleep).
inline std::vector<U32>& dbfRecordedPauses() {
  static std::vector<U32> pauses;
  return pauses;
}
inline void dbfRecordPause(U32 milliseconds) {
  dbfRecordedPauses().push_back(milliseconds);
  bossleep(milliseconds);
}

// True when `pauses` is a non-empty start of 20, 80, 320, 320 ...
inline bool dbfIsPauseSequence(const std::vector<U32>& pauses) {
  U32 expected = 20;
  for (U32 pause : pauses) {
    if (pause != expected) return false;
    expected = expected < 300 ? expected * 4 : expected;
  }
  return !pauses.empty();
}

class DbfLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "dbflockXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    utCurrentErrors().clear();
    dbfRecordedPauses().clear();
    PreviousSleep = dbfSetLockSleep(dbfRecordPause);
  }
  void TearDown() override {
    dbfSetLockSleep(PreviousSleep);
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
    utCurrentErrors().clear();
  }
  std::string makeFile(const std::string& name, const std::string& content) const {
    std::string path = Dir + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string Dir;
  DbfLockSleepFunction PreviousSleep = nullptr;
};

// In a child: opens `path` read-write and tries to lock the range; 0 or the error number.
inline U32 dbfChildLock(const std::string& path, U64 offset, U64 length) {
  return inChild([&]() -> U32 {
    BosFilePtr file;
    if (bosFileOpen(path, BOS_OPEN_READ_WRITE, &file)) return 100000 + utLastErrorNumber();
    return bosRegionLock(file.get(), BOS_REGION_LOCK, offset, length) == UTSUCCESS ? 0 : utLastErrorNumber();
  });
}

// A child process that opens `path` read-write, locks a range through its own handle and
// holds it: until release() when `holdMilliseconds` is 0, else for that long. Before it
// unlocks it tells the parent (releaseAnnounced), so a parent whose wait ends can check that
// the child had let go first.
class DbfLockHolder {
 public:
  DbfLockHolder(const std::string& path, U64 offset, U64 length, U32 holdMilliseconds = 0)
      : HoldMilliseconds(holdMilliseconds) {
    int ready[2], command[2];
    if (::pipe(ready) != 0 || ::pipe(command) != 0) return;
    Pid = ::fork();
    if (Pid == 0) {
      ::close(ready[0]);
      ::close(command[1]);
      BosFilePtr file;
      char status = 1;
      if (bosFileOpen(path, BOS_OPEN_READ_WRITE, &file) == UTSUCCESS &&
          bosRegionLock(file.get(), BOS_REGION_LOCK, offset, length) == UTSUCCESS)
        status = 0;
      ssize_t ignored = ::write(ready[1], &status, 1);
      if (holdMilliseconds != 0) {
        bossleep(holdMilliseconds);
      } else {
        char byte;
        ignored = ::read(command[0], &byte, 1);  // the parent's release (or its end)
      }
      char releasing = 'r';
      ignored = ::write(ready[1], &releasing, 1);
      (void)ignored;
      if (status == 0) (void)bosRegionLock(file.get(), BOS_REGION_UNLOCK, offset, length);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(command[0]);
    Ready = ready[0];
    Command = command[1];
    char status = 1;
    Locked = ::read(Ready, &status, 1) == 1 && status == 0;
  }
  ~DbfLockHolder() { release(); }
  DbfLockHolder(const DbfLockHolder&) = delete;
  DbfLockHolder& operator=(const DbfLockHolder&) = delete;

  bool isLocked() const { return Locked; }
  // True when the child has announced its release (it unlocks right after).
  bool releaseAnnounced() {
    struct pollfd request{Ready, POLLIN, 0};
    return ::poll(&request, 1, 0) == 1 && (request.revents & POLLIN) != 0;
  }
  // Tells the child to let go and waits until it has ended.
  void release() {
    if (Pid <= 0) return;
    if (HoldMilliseconds == 0) {  // a timed child may be gone: no write into a closed pipe
      char byte = 'x';
      ssize_t ignored = ::write(Command, &byte, 1);
      (void)ignored;
    }
    int status = 0;
    ::waitpid(Pid, &status, 0);
    ::close(Ready);
    ::close(Command);
    Pid = -1;
  }

 private:
  U32 HoldMilliseconds;
  pid_t Pid = -1;
  int Ready = -1;
  int Command = -1;
  bool Locked = false;
};
