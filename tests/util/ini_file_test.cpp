/*
 * Tests reading and rewriting an INI file on disk, comparing the whole text of the file where
 * layout matters. An object reads the file in open, answers lookups by section and key, and
 * rewrites the file on a change by filling a temporary file that then replaces the old one.
 * Several tests use a second object or other processes on the same path, because a write must keep
 * what others have stored since the open. Failures are checked three ways: the status, the number
 * of recorded errors and the unchanged file.
 */
#include "util/ini_file.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/file_test_support.h"

namespace {

// Gives a test its own directory, with Path naming an INI file that does not exist until writeFile
// or the code under test makes it.
class IniDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ut_ini_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
    Path = Dir + "/UTDBF.INI";
    utCurrentErrors().clear();
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + Dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void writeFile(const std::string& text) {
    // Binary mode keeps line ends exactly as given, which the CR LF test relies on.
    std::ofstream out(Path, std::ios::binary);
    out << text;
  }
  std::string readFile() {
    std::ifstream in(Path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Shows whether a rewrite left a temporary file behind. Names that begin with a period are not
  // counted, which also leaves out the "." and ".." entries.
  size_t filesInDir() {
    size_t n = 0;
    DIR* d = opendir(Dir.c_str());
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
  }
  std::string Dir;
  std::string Path;
};

// Fails every rewrite just before the new file would replace the old one.
class InterruptedIni : public UtIni {
 protected:
  // Runs when the temporary file is complete but the old file is still in place. Returning failure
  // has to stop the replacement; the caller must then remove the temporary file and add no error
  // of its own, since the test expects one error for one failed call.
  UtStatus beforeReplace(const std::string& tempPath) override {
    struct stat st;
    EXPECT_EQ(stat(tempPath.c_str(), &st), 0);  // the new content was written in full
    utAddError(UT_ERR_IO) << ": simulated interruption";
    return UTFAILURE;
  }
};

// Mixes what a rewrite has to preserve: comments inside and between sections, blanks around an
// equals sign, an empty value and a blank line before the next section.
const char* const SAMPLE =
    "; index associations\n"
    "[EMP.DBF]\n"
    "NUMMAINTAINED=2\n"
    "MAINTAIN0 = EMPNAME.NDX\n"
    "# keep this\n"
    "MAINTAIN1=EMPDEPT.NDX\n"
    "EMPTY=\n"
    "\n"
    "; the next table\n"
    "[dept.dbf]\n"
    "CHARSET=IBMPC\n";

TEST_F(IniDir, RoundTripKeepsCommentsAndOrder) {
  writeFile(SAMPLE);
  UtIni ini;
  ASSERT_EQ(ini.open(Path), UTSUCCESS);
  EXPECT_EQ(ini.getEntry("emp.dbf", "maintain0"), "EMPNAME.NDX");  // names ignore case, values trimmed
  EXPECT_EQ(ini.getEntry("EMP.DBF", "EMPTY"), "");                 // empty is not absent
  EXPECT_EQ(ini.getEntry("EMP.DBF", "MAINTAIN2"), std::nullopt);
  EXPECT_EQ(ini.getEntry("NONE.DBF", "MAINTAIN0"), std::nullopt);
  // The third argument selects the numeric lookup; it is the result when there is no usable
  // number.
  EXPECT_EQ(ini.getEntry("EMP.DBF", "NUMMAINTAINED", 0), 2);

  // The end of the section is right after its last entry, so the new line goes before the blank
  // line and the comment that lead into the next section.
  ASSERT_EQ(ini.writeEntry("EMP.DBF", "MAINTAIN2", "EMPID.NDX"), UTSUCCESS);  // new key: end of its section
  // The replaced line takes the spelling of the key passed in, while the section header keeps the
  // spelling it has in the file.
  ASSERT_EQ(ini.writeEntry("Emp.Dbf", "NumMaintained", 3), UTSUCCESS);        // existing key replaced in place
  ASSERT_EQ(ini.writeEntry("NEW.DBF", "CHARSET", "ANSI"), UTSUCCESS);         // new section at the end
  EXPECT_EQ(readFile(),
            "; index associations\n"
            "[EMP.DBF]\n"
            "NumMaintained=3\n"
            "MAINTAIN0 = EMPNAME.NDX\n"
            "# keep this\n"
            "MAINTAIN1=EMPDEPT.NDX\n"
            "EMPTY=\n"
            "MAINTAIN2=EMPID.NDX\n"
            "\n"
            "; the next table\n"
            "[dept.dbf]\n"
            "CHARSET=IBMPC\n"
            "\n"
            "[NEW.DBF]\n"
            "CHARSET=ANSI\n");

  UtIni again;
  ASSERT_EQ(again.open(Path), UTSUCCESS);
  EXPECT_EQ(again.getEntry("EMP.DBF", "MAINTAIN2"), "EMPID.NDX");
  EXPECT_EQ(again.getSections(), (std::vector<std::string>{"EMP.DBF", "dept.dbf", "NEW.DBF"}));
  auto entries = again.getEntries("emp.dbf");
  // NumMaintained, MAINTAIN0, MAINTAIN1, EMPTY and MAINTAIN2, in file order; the comment line is
  // not an entry.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"NumMaintained", "3"}));
  EXPECT_EQ(entries[4], (std::pair<std::string, std::string>{"MAINTAIN2", "EMPID.NDX"}));

  ASSERT_EQ(again.deleteEntry("EMP.DBF", "maintain1"), UTSUCCESS);
  // Deleting an absent key or section succeeds and records nothing, as the error count at the end
  // confirms.
  ASSERT_EQ(again.deleteEntry("EMP.DBF", "NOSUCHKEY"), UTSUCCESS);
  // Takes the header, the entries and the comment between them, but leaves the blank line and the
  // comment that stand before the next section.
  ASSERT_EQ(again.deleteSection("EMP.DBF"), UTSUCCESS);
  ASSERT_EQ(again.deleteSection("NOSUCH.DBF"), UTSUCCESS);
  EXPECT_EQ(again.getEntry("EMP.DBF", "MAINTAIN0"), std::nullopt);
  EXPECT_EQ(readFile(),
            "; index associations\n"
            "\n"
            "; the next table\n"
            "[dept.dbf]\n"
            "CHARSET=IBMPC\n"
            "\n"
            "[NEW.DBF]\n"
            "CHARSET=ANSI\n");
  EXPECT_EQ(utCurrentErrors().getCount(), 0u);
}

TEST_F(IniDir, MissingFileIsEmptyAndFirstWriteCreatesIt) {
  UtIni ini;
  // A missing file opens as an empty one, so a lookup gives the default and no error is raised.
  ASSERT_EQ(ini.open(Path), UTSUCCESS);
  EXPECT_TRUE(ini.getSections().empty());
  EXPECT_EQ(ini.getEntry("T.DBF", "NUMUNIQUE", 7), 7);
  ASSERT_EQ(ini.deleteSection("T.DBF"), UTSUCCESS);  // nothing to do: no file made
  EXPECT_EQ(filesInDir(), 0u);
  ASSERT_EQ(ini.writeEntry("T.DBF", "UNIQUE0", "T.MDX,ID"), UTSUCCESS);
  EXPECT_EQ(readFile(), "[T.DBF]\nUNIQUE0=T.MDX,ID\n");
  EXPECT_EQ(filesInDir(), 1u);  // no temporary file left behind
}

TEST_F(IniDir, ChangesByAnotherWriterAreKept) {
  UtIni first, second;
  ASSERT_EQ(first.open(Path), UTSUCCESS);
  // Both objects have read an empty state by now. The later write by second must pick up the entry
  // of first from the disk; writing back just its own view would lose it.
  ASSERT_EQ(second.open(Path), UTSUCCESS);
  ASSERT_EQ(first.writeEntry("A.DBF", "MAINTAIN0", "A.NDX"), UTSUCCESS);
  ASSERT_EQ(second.writeEntry("B.DBF", "MAINTAIN0", "B.NDX"), UTSUCCESS);
  UtIni check;
  ASSERT_EQ(check.open(Path), UTSUCCESS);
  EXPECT_EQ(check.getEntry("A.DBF", "MAINTAIN0"), "A.NDX");
  EXPECT_EQ(check.getEntry("B.DBF", "MAINTAIN0"), "B.NDX");
}

TEST_F(IniDir, WritersInSeveralProcessesAtOnceLoseNoEntry) {
  // Each process adds its own entries, one rewrite each, all at the same time; every entry is
  // there at the end (without the writers' lock most are lost: read, edit and rename race).
  constexpr int kProcesses = 4, kEntries = 40;
  // The helper counts the children whose step returned true, so a result of 4 means that not one
  // write failed. The process number in the key keeps the entries distinct.
  EXPECT_EQ(kProcesses, inChildrenAtOnce(kProcesses, [&](int p) {
              UtIni ini;
              bool ok = ini.open(Path) == UTSUCCESS;
              for (int e = 0; e < kEntries && ok; ++e)
                ok = ini.writeEntry("T.DBF", "K" + std::to_string(p) + "_" + std::to_string(e), "v") == UTSUCCESS;
              return ok;
            }));
  UtIni check;
  ASSERT_EQ(check.open(Path), UTSUCCESS);
  // 4 processes with 40 entries each make 160; a smaller number would mean that one rewrite
  // overwrote another.
  EXPECT_EQ(check.getEntries("T.DBF").size(), static_cast<size_t>(kProcesses * kEntries));
  EXPECT_EQ(filesInDir(), 1u);
}

TEST_F(IniDir, InterruptedRewriteLeavesTheOldFileWhole) {
  writeFile(SAMPLE);
  InterruptedIni ini;
  ASSERT_EQ(ini.open(Path), UTSUCCESS);
  EXPECT_EQ(ini.writeEntry("EMP.DBF", "MAINTAIN0", "OTHER.NDX"), UTFAILURE);
  EXPECT_EQ(ini.deleteSection("EMP.DBF"), UTFAILURE);
  // One error for the write and one for the deletion, both added by the override above.
  EXPECT_EQ(utCurrentErrors().getCount(), 2u);
  EXPECT_EQ(readFile(), SAMPLE);
  EXPECT_EQ(filesInDir(), 1u);                                      // the temporary file is gone
  EXPECT_EQ(ini.getEntry("EMP.DBF", "MAINTAIN0"), "EMPNAME.NDX");  // the object still shows the file
}

TEST_F(IniDir, NumbersFallBackToTheDefault) {
  writeFile("[T]\nA=12\nB=-3\nC=12x\nD=\nE=+4\nF=99999999999999999999\n");
  UtIni ini;
  ASSERT_EQ(ini.open(Path), UTSUCCESS);
  // Signs are accepted, so "+4" gives 4. Text after the digits, an empty value, a number too large
  // for 64 bits and an absent key all give the default of -1, which none of the valid entries
  // holds.
  const std::pair<const char*, S64> cases[] = {{"A", 12}, {"B", -3}, {"C", -1}, {"D", -1}, {"E", 4}, {"F", -1}, {"G", -1}};
  for (const auto& [key, expected] : cases) EXPECT_EQ(ini.getEntry("T", key, -1), expected) << key;
}

TEST_F(IniDir, CrLfLineEndsAreKept) {
  writeFile("[T]\r\nA=1\r\n");
  UtIni ini;
  ASSERT_EQ(ini.open(Path), UTSUCCESS);
  EXPECT_EQ(ini.getEntry("T", "A"), "1");
  // The added line takes over the CR LF ending of the file, and the CR does not become part of a
  // value on reading.
  ASSERT_EQ(ini.writeEntry("T", "B", "2"), UTSUCCESS);
  EXPECT_EQ(readFile(), "[T]\r\nA=1\r\nB=2\r\n");
}

TEST_F(IniDir, UnusableNamesAndValuesAreRejectedAndChangeNothing) {
  writeFile(SAMPLE);
  UtIni ini;
  ASSERT_EQ(ini.open(Path), UTSUCCESS);
  const std::string longValue(UT_INI_MAX_VALUE + 1, 'x');
  const std::string longName(UT_INI_MAX_NAME + 1, 'k');
  // The rows cover a value or name one character too long, a line break or a zero byte in the
  // value, an equals sign in a key, a closing bracket in a section name, empty names, keys that
  // would read as a header or a comment, and a leading blank that trimming would lose. What these
  // have in common is that the text could not be read back as it was written.
  struct Case {
    std::string Section, Key, Value;
  } cases[] = {
      {"T", "K", longValue},   {"T", longName, "v"}, {longName, "K", "v"}, {"T", "K", "a\nb"},
      {"T", "K=", "v"},        {"T]", "K", "v"},     {"", "K", "v"},       {"T", "", "v"},
      {"T", "[K]", "v"},       {"T", "K", " v"},     {"T", ";K", "v"},     {"T", "K", std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    // The list is emptied so that the count shows one error for this case alone.
    utCurrentErrors().clear();
    EXPECT_EQ(ini.writeEntry(c.Section, c.Key, c.Value), UTFAILURE) << c.Key;
    EXPECT_EQ(utLastErrorNumber(), UT_ERR_BAD_ARGUMENT);
    EXPECT_EQ(utCurrentErrors().getCount(), 1u);
  }
  EXPECT_EQ(readFile(), SAMPLE);
  // The longest allowed value goes in and comes back.
  const std::string maxValue(UT_INI_MAX_VALUE, 'v');
  ASSERT_EQ(ini.writeEntry("T", "K", maxValue), UTSUCCESS);
  UtIni again;
  ASSERT_EQ(again.open(Path), UTSUCCESS);
  EXPECT_EQ(again.getEntry("T", "K"), maxValue);
}

TEST_F(IniDir, OverLongLineInTheFileFailsTheOpen) {
  // "A=" makes the line two characters longer than the limit. The message gives the line number,
  // counted from 1.
  writeFile("[T]\nA=" + std::string(UT_INI_MAX_LINE, 'x') + "\n");
  UtIni ini;
  EXPECT_EQ(ini.open(Path), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), UT_ERR_INI_SYNTAX);
  EXPECT_NE(utCurrentErrors().getLastError()->Text.find("line 2"), std::string::npos);
}

TEST_F(IniDir, WriteIntoAMissingDirectoryFails) {
  UtIni ini;
  // Opening succeeds because a missing directory looks the same as a missing file; the problem
  // shows when the write has to create something there.
  ASSERT_EQ(ini.open(Dir + "/nodir/UTDBF.INI"), UTSUCCESS);
  EXPECT_EQ(ini.writeEntry("T", "A", "1"), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), UT_ERR_PATH_NOT_FOUND);
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
}

}  // namespace
