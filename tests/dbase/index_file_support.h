// Test support for the index format tests: a temporary directory, whole files read and
// written, and small .ntx files made through the builder.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbase/formats/ntx_builder.h"
#include "dbase/formats/ntx_tree.h"
#include "util/error.h"
#include "util/file.h"

namespace dbftest {

class IndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "dbfidxXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    utCurrentErrors().clear();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
    utCurrentErrors().clear();
  }
  std::string path(const std::string& name) const { return Dir + "/" + name; }

  static std::string readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void writeAll(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Writes an .ntx file from `sorted` entries with `header` through the builder.
  static void buildNtx(const std::string& file, const NtxFileHeader& header, const std::vector<NtxEntry>& sorted) {
    BosFilePtr handle;
    ASSERT_EQ(bosFileOpen(file, BOS_OPEN_CREATE_READ_WRITE, &handle), UTSUCCESS);
    ASSERT_EQ(ntxBuildIndex(handle.get(), header, sorted), UTSUCCESS);
  }

  std::string Dir;
};

// A key of `length` bytes: `text` blank-padded.
inline std::string padKey(const std::string& text, size_t length) {
  std::string key = text.substr(0, length);
  key.resize(length, ' ');
  return key;
}

}  // namespace dbftest
