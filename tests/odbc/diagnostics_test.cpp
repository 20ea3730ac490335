// Diagnostics as applications read them through the driver manager: errors ranked before
// warnings (applications that show one record show the error), conversion errors that name
// their column or parameter (and the row of an array) in the text and in SQL_DIAG_ROW_NUMBER /
// SQL_DIAG_COLUMN_NUMBER, and tables of a version or column type
// the driver does not read reported as not supported, with the byte or letter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "odbc/odbc_test_support.h"

namespace {

// T.DBF: ID N(4), NAME C(8), two records; T.NDX beside it. V5.DBF: a copy whose version byte
// is 0x05; TZ.DBF: a copy whose NAME column has type 'Z'.
const char* const kFixtureScript = R"PY(
import os, sys
sys.path.insert(0, sys.argv[1])
import dbf_writer as w
d = sys.argv[2]
t = w.DbfWriter(os.path.join(d, "T.DBF"), [w.Column("ID", "N", 4), w.Column("NAME", "C", 8)], w.DBASE3)
t.add([1, "one"]); t.add([2, "x"]); t.close()
open(os.path.join(d, "T.NDX"), "wb").write(b"index")
data = bytearray(open(os.path.join(d, "T.DBF"), "rb").read())
v5 = bytearray(data); v5[0] = 0x05
open(os.path.join(d, "V5.DBF"), "wb").write(v5)
tz = bytearray(data); tz[32 + 32 + 11] = ord("Z")
open(os.path.join(d, "TZ.DBF"), "wb").write(tz)
)PY";

struct Record {
  std::string State;
  SQLINTEGER Native = 0;
  std::string Text;
  SQLLEN Row = 0;         // SQL_DIAG_ROW_NUMBER
  SQLINTEGER Column = 0;  // SQL_DIAG_COLUMN_NUMBER
};

std::vector<Record> recordsOf(SQLSMALLINT type, SQLHANDLE h) {
  std::vector<Record> records;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = "";
    SQLCHAR text[1024] = "";
    Record r;
    SQLSMALLINT n = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &r.Native, text, sizeof text, &n))) break;
    r.State = reinterpret_cast<char*>(state);
    r.Text = reinterpret_cast<char*>(text);
    SQLGetDiagField(type, h, i, SQL_DIAG_ROW_NUMBER, &r.Row, 0, nullptr);
    SQLGetDiagField(type, h, i, SQL_DIAG_COLUMN_NUMBER, &r.Column, 0, nullptr);
    records.push_back(r);
  }
  return records;
}

class DiagnosticsTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    Dir = odbcTestRoot() + "/diagnostics";
    std::filesystem::create_directories(Dir);
    const std::string script = Dir + "/make.py";
    std::ofstream(script) << kFixtureScript;
    Built = odbcRunCommand("/usr/bin/python3 " + script + " " DBF_SOURCE_DIR "/scripts " + Dir + " 2>&1; echo rc=$?");
    std::filesystem::remove(script);
  }

 protected:
  void SetUp() override {
    ASSERT_NE(std::string::npos, Built.find("rc=0")) << Built;
    ASSERT_TRUE(SQL_SUCCEEDED(Con.driverConnect(std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir)));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con.Dbc, &St));
  }
  void TearDown() override { SQLFreeHandle(SQL_HANDLE_STMT, St); }
  SQLRETURN exec(const std::string& sql) {
    SQLFreeStmt(St, SQL_CLOSE);
    return SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  }
  std::vector<Record> records() { return recordsOf(SQL_HANDLE_STMT, St); }

  static std::string Dir;
  static std::string Built;
  OdbcConnection Con;
  SQLHSTMT St = SQL_NULL_HSTMT;
};

std::string DiagnosticsTest::Dir;
std::string DiagnosticsTest::Built;

TEST_F(DiagnosticsTest, ErrorsComeBeforeWarnings) {
  // Opening T with its index warns twice (no index named NOTAG orders the scan; T.NDX is not
  // kept current, so this statement may not write T); the missing table fails.
  ASSERT_EQ(SQL_ERROR, exec("SELECT * FROM T (T.NDX, / NOTAG), NOSUCH"));
  const std::vector<Record> r = records();
  ASSERT_EQ(3u, r.size());
  EXPECT_EQ("42S02", r[0].State) << r[0].Text;
  EXPECT_EQ("01000", r[1].State) << r[1].Text;
  EXPECT_EQ("01000", r[2].State) << r[2].Text;
}

TEST_F(DiagnosticsTest, ConversionErrorsNameTheirColumnOrParameterAndRow) {
  struct Case {
    std::string Sql;
    std::string State;
    std::string Names;
  };
  for (const Case& c : {Case{"INSERT INTO T (ID, NAME) VALUES ('abc', 'x')", "22018", "column ID"},
                        Case{"INSERT INTO T (ID, NAME) VALUES (99999, 'x')", "22003", "column ID"},
                        Case{"UPDATE T SET NAME = 'much too long' WHERE ID = 1", "22001", "column NAME"}}) {
    ASSERT_EQ(SQL_ERROR, exec(c.Sql)) << c.Sql;
    const std::vector<Record> r = records();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(c.State, r[0].State) << c.Sql << ": " << r[0].Text;
    EXPECT_NE(std::string::npos, r[0].Text.find(c.Names)) << c.Sql << ": " << r[0].Text;
  }

  // A parameter: text that is no number, bound as an integer.
  SQLFreeStmt(St, SQL_CLOSE);
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT ID FROM T WHERE ID = ?")), SQL_NTS));
  char text[16] = "twelve";
  SQLLEN length = SQL_NTS;
  SQLBindParameter(St, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, text, sizeof text, &length);
  ASSERT_EQ(SQL_ERROR, SQLExecute(St));
  std::vector<Record> r = records();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ("22018", r[0].State);
  EXPECT_NE(std::string::npos, r[0].Text.find("parameter 1")) << r[0].Text;
  EXPECT_EQ(1, r[0].Row);  // SQL_DIAG_ROW_NUMBER and SQL_DIAG_COLUMN_NUMBER say the same
  EXPECT_EQ(1, r[0].Column);

  // An array of parameter sets: the second set's value is out of range.
  SQLFreeStmt(St, SQL_CLOSE);
  SQLFreeStmt(St, SQL_RESET_PARAMS);
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>("UPDATE T SET ID = ID WHERE ID = ?")), SQL_NTS));
  char values[3][32] = {"1", "99999999999999999999999", "2"};
  SQLLEN lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  SQLUSMALLINT status[3] = {};
  SQLSetStmtAttr(St, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
  SQLSetStmtAttr(St, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLBindParameter(St, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, values, sizeof values[0], lengths);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(St)));
  EXPECT_EQ(SQL_PARAM_ERROR, status[1]);
  r = records();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ("22003", r[0].State) << r[0].Text;
  EXPECT_NE(std::string::npos, r[0].Text.find("parameter 1, row 2")) << r[0].Text;
  EXPECT_EQ(2, r[0].Row);
  EXPECT_EQ(1, r[0].Column);
  SQLSetStmtAttr(St, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);

  // A bound result column fetched in a block of two rows: the second row's NAME is no number.
  SQLFreeStmt(St, SQL_RESET_PARAMS);
  SQLSetStmtAttr(St, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
  ASSERT_TRUE(SQL_SUCCEEDED(exec("SELECT ID, CASE ID WHEN 1 THEN '7' ELSE NAME END FROM T ORDER BY ID")));
  SQLINTEGER numbers[2] = {};
  SQLLEN indicators[2] = {};
  SQLBindCol(St, 2, SQL_C_SLONG, numbers, 0, indicators);
  SQLUSMALLINT rowStatus[2] = {};
  SQLSetStmtAttr(St, SQL_ATTR_ROW_STATUS_PTR, rowStatus, 0);
  SQLFetch(St);
  r = records();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ("22018", r[0].State) << r[0].Text;
  EXPECT_NE(std::string::npos, r[0].Text.find("column 2, row 2")) << r[0].Text;
  EXPECT_EQ(2, r[0].Row);
  EXPECT_EQ(2, r[0].Column);
  // SQLGetData of the first row's NAME into an integer (a rowset of one).
  SQLFreeStmt(St, SQL_UNBIND);
  SQLSetStmtAttr(St, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  SQLSetStmtAttr(St, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
  ASSERT_TRUE(SQL_SUCCEEDED(exec("SELECT ID, NAME FROM T ORDER BY ID")));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(St)));
  SQLINTEGER number = 0;
  EXPECT_EQ(SQL_ERROR, SQLGetData(St, 2, SQL_C_SLONG, &number, 0, nullptr));
  r = records();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ("22018", r[0].State) << r[0].Text;
  EXPECT_EQ(1, r[0].Row);
  EXPECT_EQ(2, r[0].Column);
  // An error about no row or column says so.
  ASSERT_EQ(SQL_ERROR, exec("SELECT * FROM NOSUCH"));
  r = records();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(SQL_NO_ROW_NUMBER, r[0].Row);
  EXPECT_EQ(SQL_NO_COLUMN_NUMBER, r[0].Column);
}

TEST_F(DiagnosticsTest, UnsupportedVersionsAndColumnTypesSayNotSupported) {
  struct Case {
    const char* Table;
    const char* Says;
  };
  for (const Case& c : {Case{"V5", "version byte 0x05"}, Case{"TZ", "column type 'Z' (0x5A) of column NAME"}}) {
    ASSERT_EQ(SQL_ERROR, exec(std::string("SELECT * FROM ") + c.Table));
    const std::vector<Record> r = records();
    ASSERT_FALSE(r.empty());
    EXPECT_NE(std::string::npos, r[0].Text.find("not supported")) << r[0].Text;
    EXPECT_NE(std::string::npos, r[0].Text.find(c.Says)) << r[0].Text;
    EXPECT_EQ(std::string::npos, r[0].Text.find("damaged")) << r[0].Text;
  }
}

}  // namespace
