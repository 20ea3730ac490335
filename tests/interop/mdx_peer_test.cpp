// .mdx files the driver's builder writes, read by Perl's XBase::Index (DBD::XBase), which shares
// nothing with the driver: every key of every character tag seeks to its record, also after
// 10,000 random changes made by the driver's tag code. (No Debian tool
// writes .mdx files, and the shared fixtures hold none, so the builder's layout is also pinned
// byte for byte in the dbase tests.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "dbase/formats/mdx_builder.h"
#include "dbase/formats/mdx_tree.h"
#include "util/error.h"

namespace {

std::string runCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::string padded(const std::string& text, size_t length) {
  std::string key = text.substr(0, length);
  key.resize(length, ' ');
  return key;
}

TEST(MdxPeer, EveryKeyOfEveryCharacterTagSeeksInXBaseIndex) {
  if (std::system("perl -MXBase::Index -e 1 2>/dev/null") != 0) GTEST_SKIP() << "DBD::XBase missing";
  std::string pattern = (std::filesystem::temp_directory_path() / "dbfmdxpeerXXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  std::string dir = pattern;
  std::vector<MdxNewTag> tags = {MdxNewTag{"NAME", 'C', 20, "NAME", MDX_SIMPLE, {}},
                                  MdxNewTag{"CODE", 'C', 6, "CODE", MDX_SIMPLE, {}},
                                  MdxNewTag{"LONGKEY", 'C', 90, "NAME+CITY", 0, {}}};
  std::mt19937 rng(3);
  for (U32 r = 1; r <= 5000; ++r) {
    tags[0].Sorted.push_back(MdxEntry{r, padded("N" + std::to_string(rng() % 2000), 20)});
    tags[1].Sorted.push_back(MdxEntry{r, padded(std::to_string(rng() % 300), 6)});
    tags[2].Sorted.push_back(MdxEntry{r, padded("L" + std::to_string(rng() % 4000), 90)});
  }
  for (MdxNewTag& t : tags)
    std::sort(t.Sorted.begin(), t.Sorted.end(), [](const MdxEntry& a, const MdxEntry& b) {
      return a.Key != b.Key ? a.Key < b.Key : a.Number < b.Number;
    });
  std::string file = dir + "/PEOPLE.MDX";
  {
    BosFilePtr handle;
    ASSERT_EQ(bosFileOpen(file, BOS_OPEN_CREATE_READ_WRITE, &handle), UTSUCCESS);
    ASSERT_EQ(mdxBuildFile(handle.get(), "PEOPLE", true, tags), UTSUCCESS);
  }
  auto expectPerlFindsAll = [&](const std::vector<MdxNewTag>& expected) {
    for (const MdxNewTag& t : expected) {
      SCOPED_TRACE(t.Name);
      std::ofstream out(dir + "/list.txt", std::ios::trunc);
      for (const MdxEntry& e : t.Sorted) out << e.Number << '\t' << e.Key << '\n';
      out.close();
      EXPECT_EQ(runCommand("perl " DBF_SOURCE_DIR "/tests/interop/xbase_index_seek.pl " + file + " " + t.Name + " " +
                           dir + "/list.txt"),
                "checked " + std::to_string(t.Sorted.size()) + " missing 0\n");
    }
  };
  expectPerlFindsAll(tags);

  // 10,000 random changes over the tags (a record's key replaced, removed, or put back), made
  // by the driver's tag code; then every remaining key seeks in XBase::Index again.
  {
    BosFilePtr handle;
    ASSERT_EQ(bosFileOpen(file, BOS_OPEN_READ_WRITE, &handle), UTSUCCESS);
    MdxDirectory directory;
    ASSERT_EQ(directory.read(handle.get()), UTSUCCESS);
    std::vector<std::map<U32, std::string>> keyOf(tags.size());
    for (size_t t = 0; t < tags.size(); ++t)
      for (const MdxEntry& e : tags[t].Sorted) keyOf[t][e.Number] = e.Key;
    for (int change = 0; change < 10000; ++change) {
      size_t t = change % 5 < 3 ? 0 : change % 5 - 2;
      MdxTag tag;
      ASSERT_EQ(tag.open(handle.get(), directory, static_cast<U32>(t)), UTSUCCESS);
      U32 recno = 1 + rng() % 5000;
      std::string fresh = padded("R" + std::to_string(rng() % 3000), tags[t].KeyLength);
      auto it = keyOf[t].find(recno);
      if (it == keyOf[t].end()) {
        ASSERT_EQ(tag.insert(fresh, recno), UTSUCCESS);
        keyOf[t][recno] = fresh;
        continue;
      }
      ASSERT_EQ(tag.remove(it->second, recno), UTSUCCESS) << utCurrentErrors().getLastError()->Text;
      keyOf[t].erase(it);
      if (rng() % 4 != 0) {
        ASSERT_EQ(tag.insert(fresh, recno), UTSUCCESS);
        keyOf[t][recno] = fresh;
      }
    }
    for (size_t t = 0; t < tags.size(); ++t) {
      MdxTag tag;
      ASSERT_EQ(tag.open(handle.get(), directory, static_cast<U32>(t)), UTSUCCESS);
      U64 count = 0;
      ASSERT_EQ(tag.verify(&count), UTSUCCESS);
      EXPECT_EQ(count, keyOf[t].size());
      tags[t].Sorted.clear();
      for (const auto& [recno, key] : keyOf[t]) tags[t].Sorted.push_back(MdxEntry{recno, key});
    }
  }
  expectPerlFindsAll(tags);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
