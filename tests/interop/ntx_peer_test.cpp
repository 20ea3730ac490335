// .ntx files between the driver's index code and independent implementations: an index the
// driver builds over a table xbase64 wrote seeks every key in Perl's XBase::Index (and in
// xbase64 where its .ntx reading works), and still does after 10,000 random changes made by the
// driver's tree; an index xbase64 builds reads with the same keys and records (where its .ntx
// insertion works).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "dbase/formats/ntx_builder.h"
#include "dbase/formats/ntx_tree.h"
#include "util/error.h"

#ifndef DBF_XBASE64_NTX_TOOL
#define DBF_XBASE64_NTX_TOOL ""
#endif

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

class NtxPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(DBF_XBASE64_NTX_TOOL).empty()) GTEST_SKIP() << "xbase64 (libxbase64-dev) is not installed";
    if (std::system("perl -MXBase::Index -e 1 2>/dev/null") != 0) GTEST_SKIP() << "DBD::XBase missing";
    std::string pattern = (std::filesystem::temp_directory_path() / "dbfntxpeerXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    utCurrentErrors().clear();
  }
  void TearDown() override {
    std::error_code ignored;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, ignored);
  }
  // Writes the entries as "recno<TAB>key" lines and has both peers seek every one.
  void expectPeersFindAll(const std::set<std::pair<std::string, U32>>& entries) {
    std::ofstream out(Dir + "/list.txt", std::ios::trunc);
    for (const auto& [key, recno] : entries) out << recno << '\t' << key << '\n';
    out.close();
    std::string expected = "checked " + std::to_string(entries.size()) + " missing 0\n";
    // The packaged xbase64 (3.1.2) cannot read .ntx files on 64-bit hosts: it takes MaxKeys as 0
    // from a sound header ("BUG") and refuses files of other programs. Its answer counts only
    // when it got as far as seeking.
    std::string xbase64 = run(std::string(DBF_XBASE64_NTX_TOOL) + " check " + Dir + "/T.DBF " + Dir + "/T.NTX " +
                              Dir + "/list.txt");
    if (xbase64.rfind("checked ", 0) == 0) EXPECT_EQ(xbase64, expected) << "xbase64";
    else std::cout << "[ NOTE     ] xbase64 could not read the index: " << xbase64.substr(0, 80) << "\n";
    EXPECT_EQ(run("perl " DBF_SOURCE_DIR "/tests/interop/xbase_index_seek.pl " + Dir + "/T.NTX - " + Dir +
                  "/list.txt"),
              expected)
        << "XBase::Index";
  }
  std::string Dir;
};

TEST_F(NtxPeerTest, DriverBuiltAndMaintainedIndexSeeksInXbase64AndPerl) {
  const U32 records = 3000;
  std::istringstream table(run(std::string(DBF_XBASE64_NTX_TOOL) + " table " + Dir + " " + std::to_string(records)));
  std::map<U32, std::string> keyOf;
  std::string line;
  while (std::getline(table, line)) keyOf[static_cast<U32>(std::stoul(line))] = line.substr(line.find('\t') + 1);
  ASSERT_EQ(keyOf.size(), records);
  std::set<std::pair<std::string, U32>> entries;
  for (const auto& [recno, key] : keyOf) entries.insert({key, recno});
  std::vector<NtxEntry> sorted;
  for (const auto& [key, recno] : entries) sorted.push_back(NtxEntry{0, recno, key});
  {
    BosFilePtr handle;
    ASSERT_EQ(bosFileOpen(Dir + "/T.NTX", BOS_OPEN_CREATE_READ_WRITE, &handle), UTSUCCESS);
    ASSERT_EQ(ntxBuildIndex(handle.get(), ntxNewHeader(12, 0, "NAME", false, false, ""), sorted), UTSUCCESS);
  }
  ASSERT_NO_FATAL_FAILURE(expectPeersFindAll(entries));

  // 10,000 random changes: a record's key changed, removed, or a removed record's key back.
  BosFilePtr handle;
  ASSERT_EQ(bosFileOpen(Dir + "/T.NTX", BOS_OPEN_READ_WRITE, &handle), UTSUCCESS);
  NtxTree tree;
  ASSERT_EQ(tree.open(handle.get()), UTSUCCESS);
  std::mt19937 rng(7);
  std::map<U32, bool> removed;
  for (int change = 0; change < 10000; ++change) {
    U32 recno = 1 + rng() % records;
    char name[16];
    snprintf(name, sizeof name, "M%05u", static_cast<unsigned>(rng() % 1500));
    std::string fresh = name;
    fresh.resize(12, ' ');
    if (removed[recno]) {
      ASSERT_EQ(tree.insert(fresh, recno), UTSUCCESS);
      keyOf[recno] = fresh;
      entries.insert({fresh, recno});
      removed[recno] = false;
      continue;
    }
    ASSERT_EQ(tree.remove(keyOf[recno], recno), UTSUCCESS) << utCurrentErrors().getLastError()->Text;
    entries.erase({keyOf[recno], recno});
    if (rng() % 4 == 0) {
      removed[recno] = true;
    } else {
      ASSERT_EQ(tree.insert(fresh, recno), UTSUCCESS);
      keyOf[recno] = fresh;
      entries.insert({fresh, recno});
    }
  }
  U64 count = 0;
  ASSERT_EQ(tree.verify(&count), UTSUCCESS);
  EXPECT_EQ(count, entries.size());
  handle.reset();
  ASSERT_NO_FATAL_FAILURE(expectPeersFindAll(entries));
}

TEST_F(NtxPeerTest, IndexBuiltByXbase64ReadsWithTheSameKeysAndRecords) {
  std::istringstream table(run(std::string(DBF_XBASE64_NTX_TOOL) + " table " + Dir + " 2000"));
  std::set<std::pair<std::string, U32>> entries;
  std::string line;
  while (std::getline(table, line))
    entries.insert({line.substr(line.find('\t') + 1), static_cast<U32>(std::stoul(line))});
  int status = std::system((std::string(DBF_XBASE64_NTX_TOOL) + " index " + Dir + " 2>/dev/null").c_str());
  if (status != 0)
    GTEST_SKIP() << "xbase64's own .ntx insertion fails on this host (status " << status
                 << ")";
  BosFilePtr handle;
  ASSERT_EQ(bosFileOpen(Dir + "/T.NTX", BOS_OPEN_READ_WRITE, &handle), UTSUCCESS);
  NtxTree tree;
  ASSERT_EQ(tree.open(handle.get()), UTSUCCESS);
  U64 count = 0;
  ASSERT_EQ(tree.verify(&count), UTSUCCESS);
  NtxCursor c;
  ASSERT_EQ(tree.first(&c), UTSUCCESS);
  std::set<std::pair<std::string, U32>> seen;
  for (; !c.atEnd(); (void)tree.next(&c)) seen.insert({c.current().Key, c.current().Recno});
  EXPECT_EQ(seen, entries);
}

}  // namespace
