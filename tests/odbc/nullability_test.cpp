// Nullability as the driver describes it, through unixODBC: a column that cannot hold NULL (a
// binary number I, Y or B, or a Visual FoxPro memo, without a null flag: a NULL written is
// stored as the empty value and reads back as 0 or '') is SQL_NO_NULLS in SQLColumns,
// SQLDescribeCol and SQLColAttribute, with that empty value as COLUMN_DEF; columns with a null
// flag, and columns whose empty value reads as NULL, are SQL_NULLABLE. Writing NULL stores the
// empty value, as python3-dbfread reads it too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "odbc/odbc_test_support.h"

namespace {

// T (Visual FoxPro, with an .fpt): ID I, CUR Y, DBL B, NOTE M, NAME C without null flags; N2 I
// and M2 M with them.
const char* const kFixture =
    "import sys; sys.path.insert(0, '" DBF_SOURCE_DIR "/tests/odbc'); import write_kit as k; k.DIR = sys.argv[1]; "
    "k.make_table('T', 0x30, [('ID', 'I', 4), ('CUR', 'Y', 8, 4), ('DBL', 'B', 8, 2), ('NOTE', 'M', 4), "
    "('NAME', 'C', 6), ('N2', 'I', 4, 0, k.NULLABLE), ('M2', 'M', 4, 0, k.NULLABLE)], memo='fpt', vfp=True)";

struct Expected {
  const char* Column;
  SQLSMALLINT Nullable;
  const char* IsNullable;
  const char* Default;  // COLUMN_DEF, "NULL" for none
  const char* Stored;   // what the row of NULLs reads back as
};

const Expected kColumns[] = {
    {"ID", SQL_NO_NULLS, "NO", "0", "0"},
    {"CUR", SQL_NO_NULLS, "NO", "0", "0"},
    {"DBL", SQL_NO_NULLS, "NO", "0", "0"},
    {"NOTE", SQL_NO_NULLS, "NO", "''", ""},
    {"NAME", SQL_NULLABLE, "YES", "NULL", "NULL"},
    {"N2", SQL_NULLABLE, "YES", "NULL", "NULL"},
    {"M2", SQL_NULLABLE, "YES", "NULL", "NULL"},
};

class NullabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = odbcTestRoot() + "/nullability/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    ASSERT_EQ("rc=0\n", odbcRunCommand(std::string("/usr/bin/python3 -c \"") + kFixture + "\" " + Dir +
                                       " 2>&1; echo rc=$?"));
    ASSERT_TRUE(SQL_SUCCEEDED(Con.driverConnect(std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir +
                                                ";CreateType=FOXPRO30;")))
        << odbcDiagnostics(SQL_HANDLE_DBC, Con.Dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con.Dbc, &St));
  }
  void TearDown() override {
    if (St) SQLFreeHandle(SQL_HANDLE_STMT, St);
  }
  std::string state() { return odbcState(SQL_HANDLE_STMT, St); }
  SQLRETURN exec(const char* sql) { return SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS); }
  std::string text(SQLUSMALLINT column) {
    char buf[64];
    SQLLEN ind = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(St, column, SQL_C_CHAR, buf, sizeof buf, &ind))) << state();
    return ind == SQL_NULL_DATA ? "NULL" : std::string(buf);
  }

  std::string Dir;
  OdbcConnection Con;
  SQLHSTMT St = SQL_NULL_HSTMT;
};

TEST_F(NullabilityTest, SqlColumnsSaysWhichColumnsHoldNull) {
  ASSERT_EQ(SQL_SUCCESS, SQLColumns(St, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("T")),
                                    SQL_NTS, nullptr, 0))
      << state();
  for (const Expected& e : kColumns) {
    SCOPED_TRACE(e.Column);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(St)) << state();
    EXPECT_EQ(e.Column, text(4));
    EXPECT_EQ(std::to_string(e.Nullable), text(11));
    EXPECT_EQ(e.Default, text(13));
    EXPECT_EQ(e.IsNullable, text(18));
  }
  EXPECT_EQ(SQL_NO_DATA, SQLFetch(St));
}

TEST_F(NullabilityTest, QueryColumnsAreDescribedAlike) {
  ASSERT_EQ(SQL_SUCCESS, exec("SELECT ID, CUR, DBL, NOTE, NAME, N2, M2 FROM T")) << state();
  for (SQLUSMALLINT c = 1; c <= 7; ++c) {
    const Expected& e = kColumns[c - 1];
    SCOPED_TRACE(e.Column);
    SQLSMALLINT nullable = -1;
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(St, c, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &nullable));
    EXPECT_EQ(e.Nullable, nullable);
    SQLLEN attribute = -1;
    ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(St, c, SQL_DESC_NULLABLE, nullptr, 0, nullptr, &attribute));
    EXPECT_EQ(e.Nullable, attribute);
  }
}

// NULL written, and a column left out of an insert, store the empty value: the columns that
// cannot hold NULL read it as a value, the others as NULL.
TEST_F(NullabilityTest, NullWrittenStoresTheEmptyValue) {
  ASSERT_EQ(SQL_SUCCESS, exec("INSERT INTO T VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL)")) << state();
  ASSERT_EQ(SQL_SUCCESS, exec("INSERT INTO T (NAME) VALUES ('x')")) << state();
  ASSERT_EQ(SQL_SUCCESS, exec("SELECT ID, CUR, DBL, NOTE, NAME, N2, M2 FROM T")) << state();
  for (int row = 0; row < 2; ++row) {
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(St)) << state();
    for (SQLUSMALLINT c = 1; c <= 7; ++c) {
      const Expected& e = kColumns[c - 1];
      const std::string want = row == 1 && c == 5 ? "x     " : e.Stored;
      EXPECT_EQ(want, text(c)) << e.Column << " row " << row;
    }
  }
  SQLCloseCursor(St);
  EXPECT_EQ("0 0 0.0|0 0 0.0|\n",
            odbcRunCommand("/usr/bin/python3 -c \"import dbfread; print('|'.join('%s %s %s' % (r['ID'], r['CUR'], "
                           "r['DBL']) for r in dbfread.DBF('" +
                           Dir + "/T.DBF')) + '|')\" 2>&1"));
}

}  // namespace
