// Test support for the file and lock tests: a temporary directory removed afterwards, and a
// way to run a step in a forked child process and get one number back from it, or in several
// at once.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/file.h"
#include "util/types.h"

class UtTempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "utfileXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    utCurrentErrors().clear();
  }
  void TearDown() override {
    bosClearFaults();
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
    utCurrentErrors().clear();
  }
  std::string path(const std::string& name) const { return Dir + "/" + name; }
  std::string makeFile(const std::string& name, const std::string& content = "") const {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }
  std::string Dir;
};

// Runs `step` in a child process; returns what it returns (a utility error number, 0 for
// success), or 0xFFFFFFFF when the child died. The child opens its own files: descriptors
// inherited through fork share their locks with the parent.
inline U32 inChild(const std::function<U32()>& step) {
  int channel[2];
  if (::pipe(channel) != 0) return 0xFFFFFFFF;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    U32 result = step();
    ssize_t ignored = ::write(channel[1], &result, sizeof result);
    (void)ignored;
    ::_exit(0);
  }
  ::close(channel[1]);
  U32 result = 0xFFFFFFFF;
  if (::read(channel[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result = 0xFFFFFFFF;
  ::close(channel[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return result;
}

// Runs `step(i)` for i = 0 .. count - 1 in that many child processes at once; the number of
// children whose step returned true.
inline int inChildrenAtOnce(int count, const std::function<bool(int)>& step) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(step(i) ? 0 : 1);
    if (pid > 0) children.push_back(pid);
  }
  int succeeded = 0;
  for (pid_t pid : children) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) ++succeeded;
  }
  return succeeded;
}

// The error number a call ended with: 0 on success, else the last recorded number.
inline U32 resultOf(UtStatus status) { return status == UTSUCCESS ? 0 : utLastErrorNumber(); }

// In a child: open `name` in `mode` and try to lock the range; the result number.
inline U32 childLock(const std::string& name, U32 mode, U64 offset, U64 length) {
  return inChild([&] {
    BosFilePtr file;
    if (bosFileOpen(name, mode, &file)) return utLastErrorNumber() + 100000;  // open failed
    return resultOf(bosRegionLock(file.get(), BOS_REGION_LOCK, offset, length));
  });
}

// In a child: the result number of opening `name` in `mode`.
inline U32 childOpen(const std::string& name, U32 mode) {
  return inChild([&] {
    BosFilePtr file;
    return resultOf(bosFileOpen(name, mode, &file));
  });
}
