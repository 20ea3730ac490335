// Data definition through the driver manager and pyodbc, checked by independent tools: a table
// of every column kind of each create type, made and filled by the driver, read by
// python3-dbfread, python3-dbf and DBD::XBase with its memo file (python3-dbf has no dBASE IV
// memo support and says so; dbfread reads dBASE IV memo values 8 bytes too long, DBD::XBase
// reads them right); DDL built from SQLGetTypeInfo rows round-tripping a row of every type;
// generic-suite round trips; DROP TABLE with UTDBF.INI entries and another program holding
// the table; PACK keeping exactly the live records and memo values, refused while another program
// holds the table and for a table with a damaged index; ALTER TABLE adding and dropping columns
// keeping every value, refused while another program holds the table; open cursors told and
// prepared statements kept across PACK and ALTER TABLE. The scenarios are those of tests/interop/ddl_kit.py.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Runs a shell command and returns what it prints to standard output. The exit status from pclose
// is dropped, so a failing command shows itself only through its text; callers that want error
// messages too must redirect them in the command itself.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A pipe that cannot be opened gives an empty string, which equals none of the expected outputs
  // below, so the comparison fails instead of passing unnoticed.
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  // Holds the bytes of the latest read. The buffer is not null-terminated, so each append takes
  // exactly this many bytes, and a count of 0 (end of output or a read error) ends the loop.
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

// One run of the script: the first two members become its arguments and the third is the whole
// text it must print. The comparison is exact, so a line missing, added or in another order fails
// the case, as does a lost final newline.
struct Case {
  const char* Scenario;
  const char* CreateType;
  const char* Expected;
};

// Each row starts from an emptied directory, so rows can be added or reordered freely. In the
// "peers" rows a memo shows its length first: "short" is 5 on the xbase line, and alpha's 799
// agrees across readers. DBASE4 and DBASE5 expect a refusal from dbf in place of its two value
// lines. Scenarios whose text depends on the memo file's extension are built in the test body
// instead.
const Case CASES[] = {
    {"peers", "DBASE3",
      "files PEERS.DBF PEERS.DBT\n"
      "dbfread alpha -12.25 2024-02-29 True 799:d89559ac2b05\n"
      "dbfread beta None None None short\n"
      "dbf alpha -12.25 2024-02-29 True 799:d89559ac2b05\n"
      "dbf beta None None None short\n"
      "xbase alpha -12.25 20240229 1 799\n"
      "xbase beta - - - 5\n"},
    {"peers", "DBASE4",
      "files PEERS.DBF PEERS.DBT\n"
      "dbfread alpha -12.25 2024-02-29 True 799:d89559ac2b05 1.125\n"
      "dbfread beta None None None short None\n"
      "dbf Tables of type (139, 'dBase IV w/memos') not supported\n"
      "xbase alpha -12.25 20240229 1 799\n"
      "xbase beta - - - 5\n"},
    {"peers", "DBASE5",
      "files PEERS.DBF PEERS.DBT\n"
      "dbfread alpha -12.25 2024-02-29 True 799:d89559ac2b05 1.125\n"
      "dbfread beta None None None short None\n"
      "dbf Tables of type (139, 'dBase IV w/memos') not supported\n"
      "xbase alpha -12.25 20240229 1 799\n"
      "xbase beta - - - 5\n"},
    {"peers", "CLIPPER",
      "files PEERS.DBF PEERS.DBT\n"
      "dbfread alpha -12.25 2024-02-29 True 799:d89559ac2b05\n"
      "dbfread beta None None None short\n"
      "dbf alpha -12.25 2024-02-29 True 799:d89559ac2b05\n"
      "dbf beta None None None short\n"
      "xbase alpha -12.25 20240229 1 799\n"
      "xbase beta - - - 5\n"},
    {"peers", "FOXPRO25",
      "files PEERS.DBF PEERS.FPT\n"
      "dbfread alpha -12.25 2024-02-29 True 799:d89559ac2b05\n"
      "dbfread beta None None None short\n"
      "dbf alpha -12.25 2024-02-29 True 799:d89559ac2b05\n"
      "dbf beta None None None short\n"
      "xbase alpha -12.25 20240229 1 799\n"
      "xbase beta - - - 5\n"},
    {"peers", "FOXPRO30",
      "files PEERS.DBF PEERS.FPT\n"
      "dbfread alpha -12.25 2024-02-29 True 799:d89559ac2b05 42 12.3456 0.5 2024-02-29 23:59:58\n"
      "dbfread beta None None None short 0 0 0.0 None\n"
      "dbf alpha -12.25 2024-02-29 True 799:d89559ac2b05\n"
      "dbf beta None None None short\n"
      "xbase alpha -12.25 20240229 1 799\n"
      "xbase beta - - - 5\n"},
    {"typeinfo", "DBASE3",
      "ok\n"
      "ok\n"
      "LOGICAL same\n"
      "MEMO same\n"
      "CHAR same\n"
      "NUMERIC same\n"
      "DATE same\n"
      "ok\n"
      "left \n"},
    {"typeinfo", "DBASE4",
      "ok\n"
      "ok\n"
      "LOGICAL same\n"
      "MEMO same\n"
      "CHAR same\n"
      "NUMERIC same\n"
      "FLOAT same\n"
      "DATE same\n"
      "ok\n"
      "left \n"},
    {"typeinfo", "DBASE5",
      "ok\n"
      "ok\n"
      "LOGICAL same\n"
      "GENERAL same\n"
      "BINARY same\n"
      "MEMO same\n"
      "CHAR same\n"
      "NUMERIC same\n"
      "FLOAT same\n"
      "DATE same\n"
      "ok\n"
      "left \n"},
    {"typeinfo", "CLIPPER",
      "ok\n"
      "ok\n"
      "LOGICAL same\n"
      "MEMO same\n"
      "CHAR same\n"
      "NUMERIC same\n"
      "DATE same\n"
      "ok\n"
      "left \n"},
    {"typeinfo", "FOXPRO25",
      "ok\n"
      "ok\n"
      "LOGICAL same\n"
      "PICTURE same\n"
      "GENERAL same\n"
      "MEMO same\n"
      "CHAR same\n"
      "NUMERIC same\n"
      "FLOAT same\n"
      "DATE same\n"
      "ok\n"
      "left \n"},
    {"typeinfo", "FOXPRO30",
      "ok\n"
      "ok\n"
      "LOGICAL same\n"
      "PICTURE same\n"
      "GENERAL same\n"
      "MEMO BINARY same\n"
      "MEMO same\n"
      "CHAR same\n"
      "CHAR BINARY same\n"
      "NUMERIC same\n"
      "FLOAT same\n"
      "INTEGER same\n"
      "DOUBLE same\n"
      "CURRENCY same\n"
      "DATE same\n"
      "TIMESTAMP same\n"
      "ok\n"
      "left \n"},
    {"generic", "DBASE3",
      "(5, 2.5)\n"
      "('row3                ', Decimal('0.75'), datetime.date(2020, 1, 4))\n"
      "(5, 2.5)\n"
      "('row3                ', Decimal('0.75'), datetime.date(2020, 1, 4))\n"
      "42S02 30040\n"
      "42S02 4036\n"
      "42S01 4010\n"
      "['T2']\n"
      "left \n"},
    {"generic", "FOXPRO30",
      "(5, 2.5)\n"
      "('row3                ', Decimal('0.75'), datetime.date(2020, 1, 4))\n"
      "(5, 2.5)\n"
      "('row3                ', Decimal('0.75'), datetime.date(2020, 1, 4))\n"
      "42S02 30040\n"
      "42S02 4036\n"
      "42S01 4010\n"
      "['T2']\n"
      "left \n"},
    {"drop", "DBASE4",
      "held HY000 1510\n"
      "unchanged True\n"
      "still read x\n"
      "free ok\n"
      "warnings 0\n"
      "left KEEP.DBF OTHER.TXT UTDBF.INI sub C.NDX\n"
      "[KEEP.DBF] MAINTAIN0=K.NDX\n"
      "42S02 30040\n"},
    {"drop", "FOXPRO25",
      "held HY000 1510\n"
      "unchanged True\n"
      "still read x\n"
      "free ok\n"
      "warnings 0\n"
      "left KEEP.DBF OTHER.TXT UTDBF.INI sub C.NDX\n"
      "[KEEP.DBF] MAINTAIN0=K.NDX\n"
      "42S02 30040\n"},
};

// All scenarios run one after another in a single test because they share one scratch directory.
// Mismatches are recorded with EXPECT_EQ, so one failing scenario does not hide the results of the
// later ones.
TEST(DdlInterop, TablesTheDriverMakesReadTheSameInIndependentTools) {
  // Tests the first character of the macro's string, so an empty one leaves the environment alone.
  // The variables must be set before the first scenario: LD_PRELOAD takes effect when a program
  // starts, so it reaches the shell and Python children but not this process.
  if (*DBF_SUBPROCESS_PRELOAD) {
    setenv("LD_PRELOAD", DBF_SUBPROCESS_PRELOAD, 1);
    // A leak report at Python's exit would go to standard error, which the scenarios merge into
    // the compared text.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
  // A writable array, because mkdtemp replaces the six X characters in place.
  char tmpl[] = "/tmp/dbf-ddl-XXXXXX";
  const std::string dir = mkdtemp(tmpl) ? tmpl : "";
  // Has to stop the test: with an empty directory name the shell would see one argument fewer, and
  // the create type would slide into the directory's position.
  ASSERT_FALSE(dir.empty());
  auto scenario = [&](const std::string& name, const std::string& createType) {
    // Clears what the previous scenario left, since the "files" and "left" lines list directory
    // contents. This removes the directory itself too, hence the creation that follows.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The arguments are positional: scenario, driver, directory, create type. They are not quoted,
    // so none may contain a space. With 2>&1 a Python traceback appears in the failure message.
    return run("/usr/bin/python3 " DBF_SOURCE_DIR "/tests/interop/ddl_kit.py " + name + " " DBF_DRIVER_PATH " " + dir +
               " " + createType + " 2>&1");
  };
  for (const Case& c : CASES) EXPECT_EQ(scenario(c.Scenario, c.CreateType), c.Expected) << c.Scenario << " " << c.CreateType;
  // PACK, ALTER TABLE and DROP TABLE each succeed with a cursor 10 rows in, and that cursor then
  // gets state 24000. The prepared statement still gives 29 after the first two. Inside a
  // transaction all three are refused with 25000, and the last DROP TABLE succeeds only because
  // the refused one left T in place.
  EXPECT_EQ(scenario("cursors", "DBASE4"),
            "29\n"
            "PACK T ok after reading 10\n"
            "told 24000\n"
            "prepared before 29\n"
            "ALTER TABLE T ADD B CHAR(2) ok after reading 10\n"
            "told 24000\n"
            "prepared before 29\n"
            "in transaction PACK T 25000 3966\n"
            "in transaction ALTER TABLE T ADD D CHAR(2) 25000 5110\n"
            "in transaction DROP TABLE T 25000 5110\n"
            "DROP TABLE T ok after reading 10\n"
            "told 24000\n");
  for (const char* createType : {"DBASE3", "DBASE4", "DBASE5", "CLIPPER", "FOXPRO25", "FOXPRO30"}) {
    // rfind from position 0 can match only at the start, so this is a prefix test: FOXPRO25 gives
    // FPT, CLIPPER gives DBT.
    const std::string memo = std::string(createType).rfind("FOX", 0) == 0 ? "FPT" : "DBT";
    // The refusal while the table is held comes first, so "unchanged" is checked before the
    // successful pack. The damaged-index error number follows the memo format: 1238 for the two
    // FoxPro types, 1222 for the other four.
    EXPECT_EQ(scenario("pack", createType),
              "held HY000 1510\n"
              "unchanged True\n"
              "pack ok\n"
              "same rows True 8\n"
              "memo shrinks True\n"
              "dbfread True 0\n"
              "files P.DBF P." + memo + "\n"
              "damaged index HY000 " + (memo == "FPT" ? "1238" : "1222") + " True\n")
        << createType;
    // Each step works on the table the previous one left, so the order matters. Row 3 shows it:
    // its memo "short" survives the loss of the name column, then 1.50 and True join it, and both
    // outlast the memo column. Dropping that column also removes the memo file, leaving A.DBF
    // alone. dbfread prints 1.5 for the same value the driver gives as 1.50.
    EXPECT_EQ(scenario("alter", createType),
              "add memo ok\n"
              "files A.DBF A." + memo + "\n"
              "[(Decimal('0'), 'n0      ', None, None), (Decimal('1'), 'n1      ', None, None), (Decimal('3'), 'n3      ', None, None)]\n"
              "drop name ok\n"
              "[(0, 'None', None), (1, '999:5377b867f966', datetime.date(2024, 2, 29)), (3, 'short', None)]\n"
              "add ok\n"
              "[('0', 'None', 'None', 'None', 'None'), ('1', '999:5377b867f966', '2024-02-29', 'None', 'None'), ('3', 'short', 'None', '1.50', 'True')]\n"
              "dbfread [('0', 'None', 'None', 'None', 'None'), ('1', '999:5377b867f966', '2024-02-29', 'None', 'None'), ('3', 'short', 'None', '1.5', 'True')] 1\n"
              "held HY000 1510 True\n"
              "errors 42000 3822 42000 3822\n"
              "drop memo ok\n"
              "files A.DBF\n"
              "[(Decimal('0'), None, None, None), (Decimal('1'), datetime.date(2024, 2, 29), None, None), (Decimal('3'), None, Decimal('1.50'), True)]\n")
        << createType;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
