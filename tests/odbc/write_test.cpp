// Record writing through the unixODBC driver manager and pyodbc: inserts, updates and deletes
// of every column type of each dialect, NULLs in Visual FoxPro nullable columns, memo values
// around the block size and of 10 MB in each memo layout, executemany of 10,000 rows, two
// processes appending at once under each locking scheme, a record held by another program's
// fcntl lock, and values that do not fit (an error each, the files unchanged). The scenarios
// live in write_kit.py beside this file; each prints what it saw, one fact a line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "odbc/odbc_test_support.h"

namespace {

class WriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    Dir = odbcTestRoot() + "/write" + std::to_string(++serial);
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  // What the scenario printed, with "rc=N" last.
  std::string kit(const std::string& scenario, const std::string& args = "") {
    return odbcRunCommand("/usr/bin/python3 " DBF_SOURCE_DIR "/tests/odbc/write_kit.py " + scenario + " " +
                          DBF_DRIVER_PATH + " " + Dir + " " + args + " 2>&1; echo rc=$?");
  }
  std::string Dir;
};

TEST_F(WriteTest, EveryColumnTypeOfEachDialectIsInsertedUpdatedAndDeleted) {
  struct Case {
    const char* CreateType;
    const char* Rows;
  };
  const std::string ops = "insert ok 1\ninsert ok 1\ninsert ok 1\ninsert literal ok 1\nupdate ok 1\ndelete ok 1\n";
  std::string clipper1;
  for (int i = 0; i < 100; ++i) clipper1 += "c1";
  std::string clipper4;
  for (int i = 0; i < 100; ++i) clipper4 += "c4";
  const Case cases[] = {
      {"DBASE3",
       "'row1' Decimal('-12.34') datetime.date(2024, 2, 29) True 'memo of row 1'\n"
       "'row4' Decimal('-49.36') datetime.date(1901, 1, 1) False 'memo of row 4'\n"
       "'lit' Decimal('99.50') datetime.date(2000, 2, 29) True 'literal memo'\n"},
      {"DBASE4",
       "'row1' Decimal('-12.34') Decimal('1.125') datetime.date(2024, 2, 29) True 'memo of row 1'\n"
       "'row4' Decimal('-49.36') Decimal('4.500') datetime.date(1901, 1, 1) False 'memo of row 4'\n"
       "'lit' Decimal('99.50') None datetime.date(2000, 2, 29) True 'literal memo'\n"},
      {"DBASE5",
       "'row1' Decimal('-12.34') Decimal('1.125') datetime.date(2024, 2, 29) True 'memo of row 1' 0x0001021aff01 "
       "0x01ff1a020100\n"
       "'row4' Decimal('-49.36') Decimal('4.500') datetime.date(1901, 1, 1) False 'memo of row 4' 0x0001021aff04 "
       "0x04ff1a020100\n"
       "'lit' Decimal('99.50') None datetime.date(2000, 2, 29) True 'literal memo' None None\n"},
      {"FOXPRO25",
       "'row1' Decimal('-12.34') Decimal('1.125') datetime.date(2024, 2, 29) True 'memo of row 1' 0x0001021aff01 "
       "0x01ff1a020100\n"
       "'row4' Decimal('-49.36') Decimal('4.500') datetime.date(1901, 1, 1) False 'memo of row 4' 0x0001021aff04 "
       "0x04ff1a020100\n"
       "'lit' Decimal('99.50') None datetime.date(2000, 2, 29) True 'literal memo' None None\n"},
      {"FOXPRO30",
       "'row1' Decimal('-12.34') Decimal('1.125') datetime.date(2024, 2, 29) True 'memo of row 1' -2147483646 "
       "922337203685.4775 0.5 datetime.datetime(2024, 2, 29, 23, 59, 58) 0x0001021aff01 'k1'\n"
       "'row4' Decimal('-49.36') Decimal('4.500') datetime.date(1901, 1, 1) False 'memo of row 4' 4 "
       "230584300921.3694 0.125 datetime.datetime(1901, 1, 1, 0, 0, 1) 0x0001021aff04 'k4'\n"
       "'lit' Decimal('99.50') None datetime.date(2000, 2, 29) True 'literal memo' None None None None None None\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(kit("types", c.CreateType), ops + c.Rows + "count 4\nrc=0\n") << c.CreateType;
  }
  SetUp();
  EXPECT_EQ(kit("types", "CLIPPER"), ops + "'" + clipper1 +
                                         "' Decimal('-12.34') datetime.date(2024, 2, 29) True 'memo of row 1'\n'" +
                                         clipper4 +
                                         "' Decimal('-49.36') datetime.date(1901, 1, 1) False 'memo of row 4'\n"
                                         "'lit' Decimal('99.50') datetime.date(2000, 2, 29) True 'literal memo'\n"
                                         "count 4\nrc=0\n");
}

TEST_F(WriteTest, NullsInVisualFoxProNullableColumns) {
  EXPECT_EQ(kit("nulls"),
            "ok 1\nok 1\nok 1\nok 1\nok 1\n"
            "'row2' Decimal('-24.68') Decimal('2.250') datetime.date(1901, 1, 1) False 'memo of row 2' 2 "
            "461168601842.7388 0.25 datetime.datetime(1901, 1, 1, 0, 0, 1) 0x0001021aff02 'none'\n"
            "None None None None None None None None None None None 'all'\n"
            "None None None None None None None None None None None 'k1'\n"
            "'all'\n'k1'\nrc=0\n");
}

TEST_F(WriteTest, MemoValuesAroundTheBlockSizeAndOfTenMegabytesInEachLayout) {
  struct Case {
    const char* CreateType;
    int Block;
    int Overhead;  // what the layout adds to a value inside its blocks
  };
  for (const Case& c : {Case{"DBASE3", 512, 2}, Case{"DBASE4", 512, 8}, Case{"FOXPRO25", 64, 8}}) {
    SetUp();
    const int sizes[] = {0, 1, c.Block - c.Overhead, c.Block, c.Block + 1, 10 * 1024 * 1024};
    std::string expected;
    for (int n : sizes) expected += "insert " + std::to_string(n) + " same\n";
    for (size_t i = 0; i < 6; ++i) expected += "update " + std::to_string(sizes[(i + 1) % 6]) + " same\n";
    EXPECT_EQ(kit("memos", c.CreateType), expected + "rc=0\n") << c.CreateType;
  }
}

TEST_F(WriteTest, ExecutemanyInsertsTenThousandRows) {
  const std::string out = kit("executemany");
  EXPECT_NE(out.find("T3 10000 10000 same\n"), std::string::npos) << out;
  EXPECT_NE(out.find("TV 10000 10000 same\n"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=0\n"), std::string::npos) << out;
}

TEST_F(WriteTest, TwoProcessesAppendingUnderEachLockingSchemeMakeTwentyThousandDistinctRecords) {
  for (const char* scheme : {"dBASE", "U+TVirtual", "U+T", "FOX", "CLIPPER"}) {
    SetUp();
    EXPECT_EQ(kit("concurrent_appends", scheme),
              "exit [0, 0]\nrows 20000 distinct 20000 header 20000\nper process [('A', 10000), ('B', 10000)]\nrc=0\n")
        << scheme;
  }
}

TEST_F(WriteTest, ARecordLockedByAnotherProgramFailsItsUpdateWith3961UnderEachScheme) {
  for (const char* scheme : {"dBASE", "U+TVirtual", "U+T", "FOX", "CLIPPER"}) {
    SetUp();
    // The locked record stays readable (under the classic scheme the lock covers its first byte).
    EXPECT_EQ(kit("record_lock", std::string("'") + scheme + "'"),
              "locked\nr1 ok 1\nr2 HY000 3961\nr3 ok 1\nHY000 3961\n'r1' Decimal('11.00')\n'r2' Decimal('2.00')\n"
              "'r3' Decimal('13.00')\nafter release ok 1\nrc=0\n")
        << scheme;
  }
}

TEST_F(WriteTest, ValuesThatDoNotFitFailAndChangeNothing) {
  EXPECT_EQ(kit("bad_input"),
            // numbers too wide for N(8,2): ODBC error 34
            "22003 0\n22003 0\n22003 0\n22003 0\n22003 0\n"
            // NULL, or no value, for a NOT NULL column
            "23000 4050\n23000 4050\n23000 4050\n"
            // strings longer than their column, memo with them or not
            "22001 5105\n22001 5105\n22001 5105\n22001 5105\n22001 5105\n"
            "files unchanged\n'keep' 'k' 'memo kept'\n'keep' Decimal('1.00') 'memo kept'\nrc=0\n");
}

TEST_F(WriteTest, AMemoFileShorterThanItsBlockReferenceGivesAClearErrorAndChangesNothing) {
  for (const char* createType : {"DBASE3", "DBASE4", "FOXPRO25", "FOXPRO30"}) {
    SetUp();
    EXPECT_EQ(kit("short_memo", createType),
              "HY000 1213\nHY000 1213\nHY000 1213\nHY000 1213\nfiles unchanged\n'a' '" + std::string(100, 'x') +
                  "'\nrc=0\n")
        << createType;
  }
}

}  // namespace
