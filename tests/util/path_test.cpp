/*
 * Covers splitting, composing and normalising path names, which is text work apart from making a
 * relative path absolute, where the current directory is needed. Results come back through an
 * output argument, with a status that reports paths over UT_MAX_PATH or a bad argument. A call
 * that fails on length has to leave the output as it was.
 */
#include "util/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "util/error.h"

namespace {

U32 resultOf(UtStatus status) { return status == UTSUCCESS ? 0 : utLastErrorNumber(); }

TEST(BosPath, ParseNameSplitsDirectoryNameAndExtension) {
  struct Case {
    const char* Path;
    const char* Directory;
    const char* Name;
    const char* Extension;
  };
  // The split is at the last slash and then at the last period after it: "/d/a.b.cdx" gives "a.b"
  // and "cdx". A period that begins the name starts no extension, and one that ends it gives an
  // empty extension.
  const Case cases[] = {
      {"/data/emp.dbf", "/data/", "emp", "dbf"},
      {"emp.DBF", "", "emp", "DBF"},
      {"/data.v2/emp", "/data.v2/", "emp", ""},  // a period in a directory is not an extension
      {"/d/a.b.cdx", "/d/", "a.b", "cdx"},
      {"/d/.profile", "/d/", ".profile", ""},
      {"/emp.", "/", "emp", ""},
      {"/d/", "/d/", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    BosPathParts parts;
    ASSERT_EQ(bosParseName(c.Path, &parts), UTSUCCESS) << c.Path;
    EXPECT_EQ(parts.Directory, c.Directory) << c.Path;
    EXPECT_EQ(parts.Name, c.Name) << c.Path;
    EXPECT_EQ(parts.Extension, c.Extension) << c.Path;
  }
  std::string name;
  ASSERT_EQ(bospname("/d/emp.dbf", &name), UTSUCCESS);
  EXPECT_EQ(name, "emp");
}

TEST(BosPath, ComposeAndReplaceExtensions) {
  std::string out;
  ASSERT_EQ(bospath("/data", "emp", "DBF", &out), UTSUCCESS);
  EXPECT_EQ(out, "/data/emp.DBF");
  // A slash or period that is already there is not doubled, so both spellings compose the same
  // way.
  ASSERT_EQ(bospath("/data/", "emp", ".dbf", &out), UTSUCCESS);
  EXPECT_EQ(out, "/data/emp.dbf");
  ASSERT_EQ(bospath("", "UTDBF.INI", "", &out), UTSUCCESS);
  EXPECT_EQ(out, "UTDBF.INI");
  ASSERT_EQ(bosReplaceExtension("/d.x/emp.dbf", "FPT", &out), UTSUCCESS);
  EXPECT_EQ(out, "/d.x/emp.FPT");
  ASSERT_EQ(bosReplaceExtension("/d.x/emp", "cdx", &out), UTSUCCESS);
  EXPECT_EQ(out, "/d.x/emp.cdx");
  // The number counts characters from the end of the path: 1 turns NDX into ND$, and 2 turns DBF
  // into D$F. With "/d/t", position 2 would be the slash.
  ASSERT_EQ(bosTemporaryName("/d/i.NDX", 1, &out), UTSUCCESS);
  EXPECT_EQ(out, "/d/i.ND$");
  ASSERT_EQ(bosTemporaryName("/d/t.DBF", 2, &out), UTSUCCESS);
  EXPECT_EQ(out, "/d/t.D$F");
  EXPECT_EQ(resultOf(bosTemporaryName("/d/t", 2, &out)), UT_ERR_BAD_ARGUMENT);  // would touch the directory
  EXPECT_TRUE(bosHasExtension("/d/EMP.dbf", "DBF"));
  EXPECT_FALSE(bosHasExtension("/d.dbf/EMP", "DBF"));
  EXPECT_EQ(bosGetExtension("a.b.Cdx"), "Cdx");
  EXPECT_FALSE(bosEqualsAsciiCi("\xC4", "\xE4"));  // no case folding beyond ASCII
  utCurrentErrors().clear();
}

TEST(BosPath, PathsAreBoundedAt1024Bytes) {
  // A marker text shows whether a failed call has touched its output.
  std::string out = "unchanged";
  std::string dir(1000, 'd');
  // The sum is 1024, exactly the limit, and passes; one more letter in the name makes 1025 and
  // fails.
  ASSERT_EQ(bospath(dir, std::string(19, 'n'), "dbf", &out), UTSUCCESS);  // 1000 + 1 + 19 + 4
  EXPECT_EQ(out.size(), UT_MAX_PATH);
  out = "unchanged";
  EXPECT_EQ(resultOf(bospath(dir, std::string(20, 'n'), "dbf", &out)), UT_ERR_PATH_TOO_LONG);
  EXPECT_EQ(out, "unchanged");
  BosPathParts parts;
  EXPECT_EQ(resultOf(bosParseName(std::string(UT_MAX_PATH + 1, 'a'), &parts)), UT_ERR_PATH_TOO_LONG);
  // The input of 1022 characters is within the limit, but the period and extension bring it to
  // 1026, so the length of the result is what counts.
  EXPECT_EQ(resultOf(bosReplaceExtension(std::string(UT_MAX_PATH - 2, 'a'), "dbf", &out)), UT_ERR_PATH_TOO_LONG);
  EXPECT_EQ(resultOf(bosfpath("/" + std::string(UT_MAX_PATH, 'a'), &out)), UT_ERR_PATH_TOO_LONG);
  EXPECT_EQ(out, "unchanged");
  utCurrentErrors().clear();
}

TEST(BosPath, FullPathIsAbsoluteAndNormalised) {
  std::string out;
  // The double slash collapses, the single period is dropped and "x" is cancelled by the ".."
  // after it.
  ASSERT_EQ(bosfpath("/data//./x/../emp.dbf", &out), UTSUCCESS);
  EXPECT_EQ(out, "/data/emp.dbf");
  // Going up from the root stays at the root.
  ASSERT_EQ(bosfpath("/../..", &out), UTSUCCESS);
  EXPECT_EQ(out, "/");
  char cwd[UT_MAX_PATH + 1];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(bosfpath("emp.dbf", &out), UTSUCCESS);
  // In the root directory the prefix is left out, or the expected text would begin with two
  // slashes.
  EXPECT_EQ(out, std::string(cwd == std::string("/") ? "" : cwd) + "/emp.dbf");
}

}  // namespace
