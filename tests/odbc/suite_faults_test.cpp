// Faults that generic ODBC test suites (pyodbc's, DBD::ODBC's, nanodbc's, node-odbc's) found,
// each as the small sequence of ODBC calls through unixODBC that the suite makes: what
// SQLGetInfo advertises about block SQLGetData, name lengths, isolation and parameter arrays
// with SELECT holds; the processed-sets counter during data at execution; character data for
// binary and integer parameters; SQLDescribeParam.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "odbc/odbc_test_support.h"

namespace {

// T.DBF (Visual FoxPro): ID N(4), NAME C(12), AMOUNT N(8,2), BORN D, BLOB G; three records.
const char* const kFixtureScript = R"PY(
import datetime, os, sys
sys.path.insert(0, sys.argv[1])
import dbf_writer as w
t = w.DbfWriter(os.path.join(sys.argv[2], "T.DBF"),
    [w.Column("ID", "N", 4), w.Column("NAME", "C", 12), w.Column("AMOUNT", "N", 8, 2), w.Column("BORN", "D", 8),
     w.Column("BLOB", "G", 4)], w.VFP)
for i in range(1, 4):
    t.add([i, "n%d" % i, i * 1.5, datetime.date(2000, 1, i), None])
t.close()
)PY";

// The cast drops const because the ODBC prototypes take a non-const SQLCHAR*. The pointer points
// into s, so with a literal argument it lives only to the end of the full expression. That covers
// the ODBC call it is passed to, but the result must not be stored.
SQLCHAR* sql(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

// The tests share one T on disk, built once, while each test gets its own connection and
// statement. A test that adds rows or leaves work uncommitted therefore has to undo it, but
// bindings and statement attributes die with its St.
class SuiteFaultsTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    Dir = odbcTestRoot() + "/suite_faults";
    std::filesystem::create_directories(Dir);
    const std::string script = Dir + "/make.py";
    std::ofstream(script) << kFixtureScript;
    // The shell appends the exit status to the script's own output, so Built holds either rc=0 or
    // the Python error text. Nothing is asserted here; SetUp checks the string.
    Built = odbcRunCommand("/usr/bin/python3 " + script + " " DBF_SOURCE_DIR "/scripts " + Dir + " 2>&1; echo rc=$?");
    std::filesystem::remove(script);
  }
  static std::string connectString() {
    return std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir + ";CreateType=FOXPRO30";
  }

 protected:
  void SetUp() override {
    // Checked before connecting, so a table that could not be built fails each test with the
    // script's output as the message.
    ASSERT_NE(std::string::npos, Built.find("rc=0")) << Built;
    ASSERT_TRUE(SQL_SUCCEEDED(Con.driverConnect(connectString()))) << odbcDiagnostics(SQL_HANDLE_DBC, Con.Dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con.Dbc, &St));
  }
  void TearDown() override { SQLFreeHandle(SQL_HANDLE_STMT, St); }
  // Only for information types whose value is 32 bits wide. A failed call is recorded without
  // ending the test, and v starts at zero so the caller then normally gets 0.
  SQLUINTEGER info32(SQLUSMALLINT type) {
    SQLUINTEGER v = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetInfo(Con.Dbc, type, &v, sizeof v, nullptr)));
    return v;
  }
  // Makes St usable for an unrelated statement. The three SQLFreeStmt options leave statement
  // attributes alone, so the parameter set size has to go back to 1 by hand; otherwise the next
  // execute would still run as an array. The processed-sets pointer also stays set, so its
  // variable must outlive later executes.
  void reset() {
    SQLFreeStmt(St, SQL_CLOSE);
    SQLFreeStmt(St, SQL_UNBIND);
    SQLFreeStmt(St, SQL_RESET_PARAMS);
    SQLSetStmtAttr(St, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  }

  // Static because SetUpTestSuite fills them before any fixture object exists.
  static std::string Dir;
  static std::string Built;
  OdbcConnection Con;
  SQLHSTMT St = SQL_NULL_HSTMT;
};

std::string SuiteFaultsTest::Dir;
std::string SuiteFaultsTest::Built;

// node-odbc: positions on each row of a block when GD_BLOCK is advertised.
TEST_F(SuiteFaultsTest, BlockGetDataIsAdvertisedOnlyWhereItWorks) {
  const SQLUINTEGER extensions = info32(SQL_GETDATA_EXTENSIONS);
  if (!(extensions & SQL_GD_BLOCK)) return;  // not advertised: nothing to hold to
  // Integer attributes travel in the pointer argument itself. With three records in T, one
  // SQLFetch fills the whole block. Only ID is bound, which leaves NAME to be read by SQLGetData.
  SQLSetStmtAttr(St, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
  SQLINTEGER ids[3];
  SQLLEN ind[3];
  SQLBindCol(St, 1, SQL_C_SLONG, ids, 0, ind);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(St, sql("SELECT ID, NAME FROM T"), SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(St)));
  // Row numbers in SQLSetPos count from 1 within the block, so this selects the second of the
  // three rows; after the fetch alone the position would be the first.
  EXPECT_TRUE(SQL_SUCCEEDED(SQLSetPos(St, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE))) << odbcDiagnostics(SQL_HANDLE_STMT, St);
  char name[32];
  SQLLEN n = 0;
  EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(St, 2, SQL_C_CHAR, name, sizeof name, &n))) << odbcDiagnostics(SQL_HANDLE_STMT, St);
}

// DBD::ODBC sizes its column-name buffers by SQL_MAX_COLUMN_NAME_LEN.
TEST_F(SuiteFaultsTest, MaxColumnNameLengthCoversTheNamesReturned) {
  // This information type is a 16-bit value, so it is read directly and not through info32.
  SQLUSMALLINT maxName = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(Con.Dbc, SQL_MAX_COLUMN_NAME_LEN, &maxName, sizeof maxName, nullptr)));
  size_t longest = 0;
  std::string which;
  // Takes the return code of a call already made on St and measures the result set that call left
  // there. The ASSERT returns from the lambda only, so after one failure the remaining calls are
  // still measured.
  auto measure = [&](SQLRETURN rc, const char* what) {
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << what << odbcDiagnostics(SQL_HANDLE_STMT, St);
    SQLSMALLINT cols = 0;
    SQLNumResultCols(St, &cols);
    for (SQLUSMALLINT c = 1; c <= cols; ++c) {
      SQLCHAR name[512];
      SQLSMALLINT length = 0;
      SQLDescribeCol(St, c, name, sizeof name, &length, nullptr, nullptr, nullptr, nullptr);
      // SQLDescribeCol reports the full length of the name even if the buffer cut it short. The
      // comma keeps both assignments under the if, so which always names the longest column.
      if (static_cast<size_t>(length) > longest) longest = static_cast<size_t>(length), which = reinterpret_cast<char*>(name);
    }
    // The next call uses the same statement and needs the cursor closed first.
    SQLFreeStmt(St, SQL_CLOSE);
  };
  measure(SQLTables(St, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), "SQLTables");
  measure(SQLColumns(St, nullptr, 0, nullptr, 0, sql("T"), SQL_NTS, nullptr, 0), "SQLColumns");
  measure(SQLGetTypeInfo(St, SQL_ALL_TYPES), "SQLGetTypeInfo");
  measure(SQLStatistics(St, nullptr, 0, nullptr, 0, sql("T"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK), "SQLStatistics");
  // An alias is also a returned column name. This one has 21 characters, so an advertised maximum
  // of 10, for example, would fail the check below.
  measure(SQLExecDirect(St, sql("SELECT ID AS IDENTIFIER_OF_THE_ROW FROM T"), SQL_NTS), "alias");
  EXPECT_GE(maxName, longest) << which;
}

// pyodbc fast_executemany with long values: the counter says which set is asked for.
TEST_F(SuiteFaultsTest, ProcessedSetsCounterNamesTheSetAskedForDuringDataAtExecution) {
  // The fixture's IDs are 1 to 3, so this touches only rows that this test itself inserts.
  // SQL_SUCCESS is expected even when no row matches.
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(St, sql("DELETE FROM T WHERE ID >= 100"), SQL_NTS));
  reset();
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(St, sql("INSERT INTO T (ID, NAME) VALUES (?, ?)"), SQL_NTS));
  SQLINTEGER ids[3] = {100, 101, 102};
  SQLLEN idInd[3] = {0, 0, 0};
  SQLLEN nameInd[3] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
  char tokens[3][4] = {"a", "b", "c"};  // what SQLParamData hands back: the bound address of the set
  SQLULEN processed = 0;
  SQLSetStmtAttr(St, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
  SQLSetStmtAttr(St, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  SQLBindParameter(St, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, idInd);
  // The buffer length is the step between sets: 4 bytes, so the sets' addresses are tokens, tokens
  // + 4 and tokens + 8. That is why each token can be read below as the string a, b or c.
  SQLBindParameter(St, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, tokens, sizeof tokens[0], nameInd);
  ASSERT_EQ(SQL_NEED_DATA, SQLExecute(St)) << odbcDiagnostics(SQL_HANDLE_STMT, St);
  SQLPOINTER token = nullptr;
  std::vector<SQLULEN> askedFor;
  SQLRETURN rc;
  // Each SQLParamData call completes the value sent before it and asks for the next. Three calls
  // return SQL_NEED_DATA, and the fourth returns the result of the whole execute. The counter must
  // be copied straight after the call, before the next one moves it on.
  while ((rc = SQLParamData(St, &token)) == SQL_NEED_DATA) {
    askedFor.push_back(processed);
    const std::string value = std::string("set") + static_cast<char*>(token);
    SQLPutData(St, const_cast<char*>(value.c_str()), static_cast<SQLLEN>(value.size()));
  }
  EXPECT_EQ(SQL_SUCCESS, rc) << odbcDiagnostics(SQL_HANDLE_STMT, St);
  EXPECT_EQ((std::vector<SQLULEN>{1, 2, 3}), askedFor);
  EXPECT_EQ(3u, processed);
  // Without this the DELETE would run with a parameter set size of 3. Deleting the new rows gives
  // the other tests their three records back.
  reset();
  SQLExecDirect(St, sql("DELETE FROM T WHERE ID >= 100"), SQL_NTS);
}

// pyodbc and DBD::ODBC bind hex text for binary columns.
TEST_F(SuiteFaultsTest, CharacterDataForBinaryParametersIsHexadecimal) {
  char hex[16] = "666f6f0001";
  SQLLEN length = SQL_NTS;
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(St, sql("UPDATE T SET BLOB = ? WHERE ID = 1"), SQL_NTS));
  // The column size counts bytes, not digits: the ten hex digits make the five bytes 66 6f 6f 00
  // 01.
  SQLBindParameter(St, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_BINARY, 5, 0, hex, sizeof hex, &length);
  ASSERT_EQ(SQL_SUCCESS, SQLExecute(St)) << odbcDiagnostics(SQL_HANDLE_STMT, St);
  reset();
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(St, sql("SELECT BLOB FROM T WHERE ID = 1"), SQL_NTS));
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));
  unsigned char bytes[16];
  SQLLEN n = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(St, 1, SQL_C_BINARY, bytes, sizeof bytes, &n)));
  // Both strings are built with an explicit length because the value contains a zero byte, at
  // which a plain C string would end.
  EXPECT_EQ(std::string("foo\0\1", 5), std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(n)));
  reset();
  std::strcpy(hex, "not hex!");
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(St, sql("UPDATE T SET BLOB = ? WHERE ID = 1"), SQL_NTS));
  // The reset dropped the earlier binding, so the same buffer is bound again. SQL_NTS makes the
  // driver take the new text's length from its terminator. Preparing succeeds, and the bad digits
  // are reported only at execute, as 22018, invalid character value for cast.
  SQLBindParameter(St, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_BINARY, 5, 0, hex, sizeof hex, &length);
  EXPECT_EQ(SQL_ERROR, SQLExecute(St));
  EXPECT_EQ("22018", odbcState(SQL_HANDLE_STMT, St));
}

// dbapi20: an integer parameter from text too large for it.
TEST_F(SuiteFaultsTest, IntegerOverflowFromTextIs22003) {
  char text[32] = "99999999999999999999999";
  SQLLEN length = SQL_NTS;
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(St, sql("SELECT ID FROM T WHERE ID = ?"), SQL_NTS));
  // The text is too long even for a 64-bit integer. It is bound by address and read at execute, so
  // that is where the out-of-range error is expected.
  SQLBindParameter(St, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, text, sizeof text, &length);
  EXPECT_EQ(SQL_ERROR, SQLExecute(St));
  EXPECT_EQ("22003", odbcState(SQL_HANDLE_STMT, St));
}

// The isolation level advertised is the one another connection observes.
TEST_F(SuiteFaultsTest, AdvertisedIsolationIsWhatAnotherConnectionSees) {
  // The option is a bit mask, so equality also says that no other level is offered.
  EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_TXN_READ_UNCOMMITTED), info32(SQL_TXN_ISOLATION_OPTION));
  EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_TXN_READ_UNCOMMITTED), info32(SQL_DEFAULT_TXN_ISOLATION));
  SQLUINTEGER level = 0;
  SQLGetConnectAttr(Con.Dbc, SQL_ATTR_TXN_ISOLATION, &level, sizeof level, nullptr);
  EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_TXN_READ_UNCOMMITTED), level);
  // Uncommitted work of this connection is visible to the other one.
  SQLSetConnectAttr(Con.Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  // Autocommit is already off, so the change stays in an open transaction while the second
  // connection reads the row.
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(St, sql("UPDATE T SET NAME = 'dirty' WHERE ID = 2"), SQL_NTS));
  OdbcConnection other;
  ASSERT_TRUE(SQL_SUCCEEDED(other.driverConnect(connectString())));
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, other.Dbc, &st);
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(st, sql("SELECT NAME FROM T WHERE ID = 2"), SQL_NTS));
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(st));
  char name[32] = "";
  SQLLEN n = 0;
  SQLGetData(st, 1, SQL_C_CHAR, name, sizeof name, &n);
  // NAME is a 12-character field, so only the first five characters are compared and any blank
  // padding after them does not matter.
  EXPECT_EQ("dirty", std::string(name).substr(0, 5));
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  // Rolling back restores the name in record 2 for the other tests that share T.
  EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, Con.Dbc, SQL_ROLLBACK));
}

// nanodbc: parameter arrays with a SELECT behave as SQL_PARAM_ARRAY_SELECTS says.
TEST_F(SuiteFaultsTest, ParameterArraysWithSelectAsAdvertised) {
  ASSERT_EQ(static_cast<SQLUINTEGER>(SQL_PAS_NO_SELECT), info32(SQL_PARAM_ARRAY_SELECTS));
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(St, sql("SELECT NAME FROM T WHERE ID = ?"), SQL_NTS));
  SQLINTEGER ids[2] = {1, 2};
  SQLSetStmtAttr(St, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
  SQLBindParameter(St, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
  // SQL_PAS_NO_SELECT means a SELECT cannot run with an array of parameters. The size of 2 is thus
  // refused at execute with HYC00, optional feature not implemented, while the prepare still
  // succeeds.
  EXPECT_EQ(SQL_ERROR, SQLExecute(St));
  EXPECT_EQ("HYC00", odbcState(SQL_HANDLE_STMT, St));
}

// nanodbc's bind() and node-odbc describe every parameter first.
TEST_F(SuiteFaultsTest, DescribeParamTakesTheColumnOfTheComparisonAssignmentOrInsert) {
  // The -1 defaults differ from ordinary digits and nullability values, so a field that the driver
  // leaves unwritten shows up.
  struct Described {
    SQLSMALLINT Type = 0;
    SQLULEN Size = 0;
    SQLSMALLINT Digits = -1;
    SQLSMALLINT Nullable = -1;
    bool operator==(const Described&) const = default;
  };
  // Asks the driver to describe the column itself from a prepared, unexecuted SELECT. The expected
  // values are thus whatever SQLDescribeCol reports, and the test checks that the two calls agree.
  auto column = [&](const char* name) {
    Described d;
    SQLFreeStmt(St, SQL_CLOSE);
    EXPECT_EQ(SQL_SUCCESS, SQLPrepare(St, sql(std::string("SELECT ") + name + " FROM T"), SQL_NTS));
    SQLDescribeCol(St, 1, nullptr, 0, nullptr, &d.Type, &d.Size, &d.Digits, &d.Nullable);
    return d;
  };
  const Described id = column("ID"), name = column("NAME"), amount = column("AMOUNT"), born = column("BORN");
  const Described fallback{SQL_VARCHAR, 255, 0, SQL_NULLABLE_UNKNOWN};
  struct Case {
    const char* Sql;
    SQLUSMALLINT Number;
    Described Expected;
  };
  // Number counts the question marks from 1, not the list items: in IN (1, ?, ?) marker 2 is the
  // third item. With a column list, markers follow that list, so marker 2 of (NAME, ID) is ID.
  // Without one they follow the table's order, so marker 3 is AMOUNT.
  const std::vector<Case> cases = {
      {"SELECT * FROM T WHERE ID = ?", 1, id},
      {"SELECT * FROM T WHERE ? < AMOUNT", 1, amount},
      {"SELECT * FROM T WHERE NAME LIKE ?", 1, name},
      {"SELECT * FROM T WHERE ID IN (1, ?, ?)", 2, id},
      {"SELECT * FROM T WHERE BORN NOT BETWEEN ? AND ?", 2, born},
      {"SELECT * FROM T x WHERE x.AMOUNT >= ?", 1, amount},
      {"UPDATE T SET NAME = ? WHERE ID = ?", 1, name},
      {"UPDATE T SET NAME = ? WHERE ID = ?", 2, id},
      {"INSERT INTO T (NAME, ID) VALUES (?, ?)", 1, name},
      {"INSERT INTO T (NAME, ID) VALUES (?, ?)", 2, id},
      {"INSERT INTO T VALUES (?, ?, ?, ?, NULL)", 3, amount},
      {"DELETE FROM T WHERE ID <> ?", 1, id},
      {"SELECT ? + 1 FROM T", 1, fallback},  // nothing to go by: the documented default
      {"SELECT * FROM T WHERE upper(NAME) = ?", 1, fallback},
  };
  for (const Case& c : cases) {
    SQLFreeStmt(St, SQL_CLOSE);
    // The statements are prepared and described but never executed, so the UPDATE, INSERT and
    // DELETE cases leave T unchanged.
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(St, sql(c.Sql), SQL_NTS)) << c.Sql << odbcDiagnostics(SQL_HANDLE_STMT, St);
    Described d;
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeParam(St, c.Number, &d.Type, &d.Size, &d.Digits, &d.Nullable))
        << c.Sql << odbcDiagnostics(SQL_HANDLE_STMT, St);
    EXPECT_EQ(c.Expected.Type, d.Type) << c.Sql << " #" << c.Number;
    EXPECT_EQ(c.Expected.Size, d.Size) << c.Sql << " #" << c.Number;
    EXPECT_EQ(c.Expected.Digits, d.Digits) << c.Sql << " #" << c.Number;
  }
  SQLFreeStmt(St, SQL_CLOSE);
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(St, sql("SELECT * FROM T WHERE ID = ?"), SQL_NTS));
  SQLSMALLINT type = 0;
  // The statement has a single marker, so number 2 is out of range and gives 07009, invalid
  // descriptor index.
  EXPECT_EQ(SQL_ERROR, SQLDescribeParam(St, 2, &type, nullptr, nullptr, nullptr));
  EXPECT_EQ("07009", odbcState(SQL_HANDLE_STMT, St));
}

}  // namespace
