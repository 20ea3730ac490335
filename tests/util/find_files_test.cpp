/*
 * Fills a temporary directory with files, links and a subdirectory and checks which names a
 * pattern finds and in what order. The wildcard matcher is then tested alone, on plain strings.
 * Extensions are compared without regard to case and base names exactly.
 */
#include "util/find_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_test_support.h"

namespace {

class FindFilesTest : public UtTempDirTest {};

TEST_F(FindFilesTest, MatchesRegularFilesSortedWithExtensionsIgnoringCase) {
  for (const char* name : {"emp.dbf", "EMP.DBF", "dept.Dbf", "emp.dbf.bak", "notes.txt", "README"}) makeFile(name);
  ::mkdir(path("dir.dbf").c_str(), 0755);                                        // not a file
  ASSERT_EQ(::symlink(path("notes.txt").c_str(), path("link.dbf").c_str()), 0);  // to a file
  ASSERT_EQ(::symlink(path("nowhere").c_str(), path("dangling.dbf").c_str()), 0);

  struct Case {
    const char* Pattern;
    std::vector<std::string> Expected;
  };
  // Names come back in byte order, so capitals sort before small letters. The link to a file is
  // listed; the directory and the dangling link are not, although their names fit. "*.*" also
  // finds README, which has no period.
  const Case cases[] = {
      {"*.DBF", {"EMP.DBF", "dept.Dbf", "emp.dbf", "link.dbf"}},
      {"e?p.dbf", {"emp.dbf"}},  // base names match exactly
      {"*.d?f", {"EMP.DBF", "dept.Dbf", "emp.dbf", "link.dbf"}},
      {"*.bak", {"emp.dbf.bak"}},
      {"*.*", {"EMP.DBF", "README", "dept.Dbf", "emp.dbf", "emp.dbf.bak", "link.dbf", "notes.txt"}},
      {"README", {"README"}},
      {"*.ndx", {}},
  };
  for (const Case& c : cases) {
    // The old element must be gone afterwards: results replace what the vector held.
    std::vector<std::string> names{"stale"};
    ASSERT_EQ(bosFindFiles(Dir, c.Pattern, &names), UTSUCCESS) << c.Pattern;
    EXPECT_EQ(names, c.Expected) << c.Pattern;
  }
}

TEST_F(FindFilesTest, MissingDirectoryIsAnError) {
  std::vector<std::string> names;
  // A missing directory is itself the file not found; with its parent missing as well, the path is
  // at fault.
  EXPECT_EQ(resultOf(bosFindFiles(path("nodir"), "*.dbf", &names)), UT_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(resultOf(bosFindFiles(path("nodir/deeper"), "*.dbf", &names)), UT_ERR_PATH_NOT_FOUND);
  EXPECT_NE(utCurrentErrors().getLastError()->Text.find("nodir/deeper"), std::string::npos);
}

TEST(BosMatchFileName, Wildcards) {
  EXPECT_TRUE(bosMatchFileName("*", "anything.at.all"));
  EXPECT_TRUE(bosMatchFileName("a*b*c.x", "aXXbYYc.X"));
  EXPECT_FALSE(bosMatchFileName("a*b*c.x", "aXXbYYd.x"));
  // A question mark stands for exactly one character, so two letters do not fit.
  EXPECT_FALSE(bosMatchFileName("?.dbf", "ab.dbf"));
  EXPECT_TRUE(bosMatchFileName("*.", "README"));  // an empty extension
  EXPECT_FALSE(bosMatchFileName("*.", "emp.dbf"));
}

}  // namespace
