#include "util/strings.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "util/error.h"

namespace {

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(Strings, CompareCi) {
  EXPECT_EQ(strCompareCi("Name", "NAME"), 0);
  EXPECT_EQ(sign(strCompareCi("abc", "ABD")), -1);
  EXPECT_EQ(sign(strCompareCi("abc", "AB")), 1);
  EXPECT_EQ(sign(strCompareCi("", "a")), -1);
  EXPECT_EQ(sign(strCompareCi("\xE9", "a")), 1);  // high bytes compare unsigned, not folded
  EXPECT_EQ(sign(strCompareCi("[", "a")), -1);     // "[" sits between "Z" and "a": folding first matters
  EXPECT_EQ(strCompareCi(static_cast<const char*>(nullptr), ""), 0);
}

struct LikeCase {
  const char* Text;
  const char* Pattern;
  char Escape;
  bool CaseInsensitive;
  bool Expected;
};

TEST(Strings, LikeTable) {
  const LikeCase cases[] = {
      {"SMITH", "SM%", 0, false, true},
      {"SMITH", "%TH", 0, false, true},
      {"SMITH", "S_I%", 0, false, true},
      {"SMITH", "S_I", 0, false, false},
      {"SMITH", "smith", 0, false, false},
      {"SMITH", "sm_th", 0, true, true},
      {"", "%", 0, false, true},
      {"", "_", 0, false, false},
      {"", "", 0, false, true},
      {"a", "", 0, false, false},
      {"abc", "%%%", 0, false, true},
      {"abcabd", "%ab_", 0, false, true},
      {"mississippi", "%iss%ppi", 0, false, true},
      {"mississippi", "%iss%ppix", 0, false, false},
      {"100%", "100\\%", '\\', false, true},
      {"1000", "100\\%", '\\', false, false},
      {"a_b", "a\\_b", '\\', false, true},
      {"axb", "a\\_b", '\\', false, false},
      {"a\\b", "a\\\\b", '\\', false, true},
      {"ab\\", "ab\\", '\\', false, true},   // an escape at the end stands for itself
      {"50%", "50!%", '!', false, true},
      {"50% off", "%!%%", '!', false, true},
      {"AB   ", "AB", 0, false, false},   // blanks are characters: callers trim fixed-width keys
      {"AB   ", "AB%", 0, false, true},
  };
  for (const LikeCase& c : cases)
    EXPECT_EQ(strLike(c.Text, c.Pattern, c.Escape, c.CaseInsensitive), c.Expected)
        << "'" << c.Text << "' LIKE '" << c.Pattern << "'";
}

TEST(Strings, LikeDoesNotBacktrackExponentially) {
  // With naive recursion this pattern against this text takes about 2^30 steps.
  const std::string text(4000, 'a');
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "%a";
  EXPECT_FALSE(strLike(text, pattern + "b"));
  EXPECT_TRUE(strLike(text, pattern));
  EXPECT_TRUE(strLike(text, "%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%a"));
}

TEST(Strings, CaseChangeAndTrim) {
  char s[] = "Abc\xE9z";
  EXPECT_EQ(strUpper(s), s);
  EXPECT_STREQ(s, "ABC\xE9Z");
  EXPECT_STREQ(strLower(s), "abc\xE9z");
  char key[6] = {'a', 'b', '\0', 'c', 'd', 'e'};
  strUpper(key, 4);
  EXPECT_EQ(std::string(key, 6), std::string("AB\0Cde", 6));
  EXPECT_EQ(strUpperCopy("x-y"), "X-Y");
  EXPECT_EQ(strLowerCopy("X-Y"), "x-y");
  char t[] = "NAME  \t  ";
  EXPECT_STREQ(strRightTrim(t), "NAME  \t");
  char blanks[] = "   ";
  EXPECT_STREQ(strRightTrim(blanks), "");
  EXPECT_EQ(strRightTrimmed("AB  "), "AB");
}

TEST(Strings, LeadBytesByCodePage) {
  struct Case {
    U32 CodePage;
    U8 Byte;
    bool Lead;
  };
  const Case cases[] = {
      {932, 0x81, true},  {932, 0x9F, true},  {932, 0xA0, false}, {932, 0xB1, false},  // half-width kana
      {932, 0xE0, true},  {932, 0xFC, true},  {932, 0xFD, false}, {932, 0x41, false},
      {936, 0x80, false}, {936, 0x81, true},  {936, 0xFE, true},  {936, 0xFF, false},
      {949, 0xB0, true},  {950, 0xA4, true},  {950, 0x7F, false},
      {1252, 0x81, false}, {437, 0xE0, false}, {0, 0x81, false},
  };
  for (const Case& c : cases) EXPECT_EQ(utIsLeadByte(c.Byte, c.CodePage), c.Lead) << c.CodePage << " " << int(c.Byte);
  EXPECT_TRUE(utIsDoubleByteCodePage(950));
  EXPECT_FALSE(utIsDoubleByteCodePage(1252));
  EXPECT_EQ(utCharLength("\x83\x5C", 932), 2u);  // the trail byte may be a backslash
  EXPECT_EQ(utCharLength("\x83", 932), 1u);
  EXPECT_EQ(utCharLength("\x83\x5C", 1252), 1u);
}

TEST(Strings, Letters) {
  EXPECT_TRUE(utIsAlpha(U8('q')));
  EXPECT_FALSE(utIsAlpha(U8('1')));
  EXPECT_FALSE(utIsAlpha(U8('_')));
  EXPECT_TRUE(utIsAlphaNumeric(U8('1')));
  EXPECT_TRUE(utIsAlpha("\x82\xA0", 932));    // a double-byte character counts as a letter
  EXPECT_FALSE(utIsAlpha("\x82\xA0", 1252));  // not in a single-byte code page
  EXPECT_FALSE(utIsAlpha("", 932));
  EXPECT_TRUE(utIsAlphaNumeric("7", 936));
}

class Collation : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(utSetCollationLocale(nullptr), UTSUCCESS); }
};

TEST_F(Collation, ByteOrderWithoutALocale) {
  ASSERT_EQ(utSetCollationLocale("C"), UTSUCCESS);
  EXPECT_FALSE(utHasCollationLocale());
  EXPECT_EQ(sign(strCompareIntl("B", "a")), -1);
  EXPECT_EQ(sign(strCompareIntl("ab", "a")), 1);
  EXPECT_EQ(strCompareIntl("same", "same"), 0);
  // Fixed-width keys: the lengths given count, not a NUL.
  EXPECT_EQ(sign(strCompareIntl("abX", 2, "abY", 2)), 0);
}

TEST_F(Collation, UnknownLocaleIsRejectedAndKeepsThePreviousChoice) {
  UtErrorKeeper errors;
  UtErrorListScope scope(errors);
  EXPECT_EQ(utSetCollationLocale("xx_NOWHERE.UTF-8"), UTFAILURE);
  EXPECT_EQ(errors.getLastErrorNumber(), UT_ERR_BAD_ARGUMENT);
  EXPECT_FALSE(utHasCollationLocale());
  EXPECT_EQ(sign(strCompareIntl("B", "a")), -1);
}

// A real collation: builds an English locale from the system's sources in a temporary
// directory when the tools are there; skipped otherwise. The locale is loaded in a child
// process, which keeps the suite's collation untouched (and the C library's LOCPATH
// bookkeeping out of leak checks); the child reports the first failed check as its exit code.
TEST_F(Collation, LocaleOrderIsDictionaryOrderAndTotal) {
  namespace fs = std::filesystem;
  if (!fs::exists("/usr/bin/localedef") || !fs::exists("/usr/share/i18n/locales/en_US"))
    GTEST_SKIP() << "localedef or the locale sources are not installed";
  const fs::path dir = fs::temp_directory_path() / ("ut_collation_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string command =
      "/usr/bin/localedef -i en_US -f ISO-8859-1 " + (dir / "en_US.ISO-8859-1").string() + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0 || !fs::exists(dir / "en_US.ISO-8859-1")) {
    fs::remove_all(dir);
    GTEST_SKIP() << "the locale could not be built";
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("LOCPATH", dir.c_str(), 1);
    int failed = 0;
    auto check = [&failed](int number, bool ok) {
      if (!ok && !failed) failed = number;
    };
    check(1, utSetCollationLocale("en_US.ISO-8859-1") == UTSUCCESS);
    check(2, utHasCollationLocale());
    check(3, sign(strCompareIntl("a", "B")) == -1);          // bytes would put B first
    check(4, sign(strCompareIntl("\xE9t\xE9", "f")) == -1);  // e-acute sorts with e, before f
    check(5, sign(strCompareIntl("b", "\xC1")) == 1);        // A-acute sorts with a
    check(6, strCompareIntl("a", "A") != 0);                 // distinct keys never compare equal
    check(7, sign(strCompareIntl("a", "A")) == -sign(strCompareIntl("A", "a")));
    check(8, strCompareIntl("key", "key") == 0);
    _exit(failed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the first failed check in the child";
}

}  // namespace
