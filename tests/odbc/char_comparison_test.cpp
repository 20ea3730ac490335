// Comparisons as xBase makes them, through the unixODBC driver manager: a CHAR value comes back
// blank-padded, and that value (narrow or wide), or a literal with trailing blanks, finds its
// row in =, UPDATE ... WHERE, joins, GROUP BY and DISTINCT, for the C column of every dialect
// (tables made by write_kit.py's builder). A double-quoted name is an identifier: a misspelled
// one fails with 42S22 in SELECT, UPDATE and DELETE and the table file stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "odbc/odbc_test_support.h"

namespace {

class CharComparisonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    Dir = odbcTestRoot() + "/compare" + std::to_string(++serial);
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override {
    if (St) SQLFreeHandle(SQL_HANDLE_STMT, St);
    Connection.reset();
    std::filesystem::remove_all(Dir);
  }
  // Builds the dialect's empty table with write_kit.py and connects with its create type.
  void open(const std::string& createType) {
    const std::string out = odbcRunCommand(
        "/usr/bin/python3 -c \"import sys; sys.argv = ['', '', '', '" + Dir + "']; sys.path.insert(0, '" +
        DBF_SOURCE_DIR "/tests/odbc'); import write_kit; print(write_kit.make_dialect('" + createType +
        "')[1])\" 2>&1");
    Table = out.substr(0, out.find('\n'));
    ASSERT_FALSE(Table.empty()) << out;
    Connection = std::make_unique<OdbcConnection>();
    ASSERT_TRUE(SQL_SUCCEEDED(
        Connection->driverConnect(std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir +
                                  ";CreateType=" + createType + ";")))
        << odbcDiagnostics(SQL_HANDLE_DBC, Connection->Dbc);
    SQLAllocHandle(SQL_HANDLE_STMT, Connection->Dbc, &St);
  }
  SQLRETURN exec(const std::string& sql) {
    SQLFreeStmt(St, SQL_CLOSE);
    SQLFreeStmt(St, SQL_RESET_PARAMS);
    return SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  }
  // The statement run with one parameter of C type `cType` (SQL_C_CHAR or SQL_C_WCHAR).
  SQLRETURN execWith(const std::string& sql, SQLSMALLINT cType, const std::string& bytes) {
    SQLFreeStmt(St, SQL_CLOSE);
    SQLFreeStmt(St, SQL_RESET_PARAMS);
    Param = bytes;
    ParamLength = static_cast<SQLLEN>(Param.size());
    SQLBindParameter(St, 1, SQL_PARAM_INPUT, cType, cType == SQL_C_WCHAR ? SQL_WVARCHAR : SQL_VARCHAR, 300, 0,
                     Param.data(), ParamLength, &ParamLength);
    return SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  }
  // The first column of every row, as text (rows joined by "|", columns by ",").
  std::string rows() {
    std::string all;
    SQLSMALLINT cols = 0;
    SQLNumResultCols(St, &cols);
    while (SQL_SUCCEEDED(SQLFetch(St))) {
      if (!all.empty()) all += "|";
      for (SQLUSMALLINT c = 1; c <= cols; ++c) {
        char buf[512];
        SQLLEN ind = 0;
        SQLGetData(St, c, SQL_C_CHAR, buf, sizeof buf, &ind);
        std::string v = ind == SQL_NULL_DATA ? "NULL" : buf;
        while (!v.empty() && v.back() == ' ') v.pop_back();
        all += (c > 1 ? "," : "") + v;
      }
    }
    return all;
  }
  std::string query(const std::string& sql) {
    EXPECT_TRUE(SQL_SUCCEEDED(exec(sql))) << sql << "\n" << odbcDiagnostics(SQL_HANDLE_STMT, St);
    return rows();
  }
  // The value of C in the row holding `like`, as the driver returns it (padded), in `cType`.
  std::string fetched(const std::string& like, SQLSMALLINT cType) {
    EXPECT_EQ(SQL_SUCCESS, exec("SELECT C FROM " + Table + " WHERE C LIKE '" + like + "'"));
    EXPECT_EQ(SQL_SUCCESS, SQLFetch(St));
    char buf[1024];
    SQLLEN ind = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(St, 1, cType, buf, sizeof buf, &ind));
    return std::string(buf, static_cast<size_t>(ind));
  }
  std::string fileBytes() const {
    std::ifstream in(Dir + "/" + Table + ".DBF", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string Dir;
  std::string Table;
  std::unique_ptr<OdbcConnection> Connection;
  SQLHSTMT St = SQL_NULL_HSTMT;
  std::string Param;
  SQLLEN ParamLength = 0;
};

TEST_F(CharComparisonTest, AFetchedPaddedValueFindsItsRowInEveryDialect) {
  struct Case {
    const char* CreateType;
    size_t Width;
  };
  const Case cases[] = {{"DBASE3", 10}, {"DBASE4", 10}, {"DBASE5", 10}, {"FOXPRO25", 10}, {"FOXPRO30", 10},
                        {"CLIPPER", 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.CreateType);
    TearDown();
    SetUp();
    open(c.CreateType);
    ASSERT_EQ(SQL_SUCCESS, exec("INSERT INTO " + Table + " (C) VALUES ('Lyon')")) << odbcDiagnostics(SQL_HANDLE_STMT, St);
    ASSERT_EQ(SQL_SUCCESS, exec("INSERT INTO " + Table + " (C) VALUES ('a')"));
    const std::string narrow = fetched("Ly%", SQL_C_CHAR);
    ASSERT_EQ("Lyon" + std::string(c.Width - 4, ' '), narrow) << "CHAR values come back padded";
    const std::string wide = fetched("Ly%", SQL_C_WCHAR);
    ASSERT_EQ(2 * c.Width, wide.size());
    const std::string count = "SELECT COUNT(*) FROM " + Table + " WHERE C = ?";
    ASSERT_TRUE(SQL_SUCCEEDED(execWith(count, SQL_C_CHAR, narrow))) << odbcDiagnostics(SQL_HANDLE_STMT, St);
    EXPECT_EQ("1", rows()) << "the narrow padded value";
    ASSERT_TRUE(SQL_SUCCEEDED(execWith(count, SQL_C_WCHAR, wide)));
    EXPECT_EQ("1", rows()) << "the wide padded value";
    ASSERT_TRUE(SQL_SUCCEEDED(execWith("SELECT COUNT(*) FROM " + Table + " WHERE ? = C", SQL_C_CHAR, narrow)));
    EXPECT_EQ("1", rows()) << "the column on the right";
    EXPECT_EQ("1", query("SELECT COUNT(*) FROM " + Table + " WHERE C = 'Lyon '"));
    EXPECT_EQ("1", query("SELECT COUNT(*) FROM " + Table + " WHERE C IN ('Lyon   ', 'x')"));
    EXPECT_EQ("1", query("SELECT COUNT(*) FROM " + Table + " WHERE C >= 'Lyon ' AND C <= 'Lyon'"));
    EXPECT_EQ("2", query("SELECT COUNT(*) FROM " + Table + " x JOIN " + Table + " y ON x.C = y.C"));
    // Joined to a padded value: the CHAR column's comparison (the key lookup of the join trims too).
    EXPECT_EQ("1", query("SELECT COUNT(*) FROM (SELECT 'a  ' AS PADDED) JOIN " + Table + " ON C = PADDED"));
    // A program that fetches a key and updates by it changes that row.
    ASSERT_EQ(SQL_SUCCESS, execWith("UPDATE " + Table + " SET C = 'Lyons' WHERE C = ?", SQL_C_CHAR, narrow));
    SQLLEN changed = 0;
    SQLRowCount(St, &changed);
    EXPECT_EQ(1, changed);
    EXPECT_EQ("Lyons", query("SELECT C FROM " + Table + " WHERE C LIKE 'Ly%'"));
    // 'a' and 'a  ' are one value for GROUP BY and DISTINCT.
    const std::string both = "(SELECT C AS V FROM " + Table + " UNION ALL SELECT 'a  ')";
    EXPECT_EQ("Lyons,1|a,2", query("SELECT V, COUNT(*) FROM " + both + " GROUP BY V ORDER BY V"));
    EXPECT_EQ("2", query("SELECT COUNT(DISTINCT V) FROM " + both));
    EXPECT_EQ("Lyons|a", query("SELECT DISTINCT V FROM " + both + " ORDER BY V"));
    EXPECT_EQ("Lyons|a", query("SELECT C FROM " + Table + " UNION SELECT 'a   ' ORDER BY 1"));
  }
}

TEST_F(CharComparisonTest, AMisspelledQuotedColumnIsAnErrorAndChangesNothing) {
  open("DBASE3");
  for (const char* v : {"one", "two", "three"})
    ASSERT_EQ(SQL_SUCCESS, exec("INSERT INTO " + Table + " (C, N) VALUES ('" + std::string(v) + "', 1)"));
  SQLFreeStmt(St, SQL_CLOSE);
  const std::string before = fileBytes();
  const std::string statements[] = {
      "SELECT \"CC\" FROM " + Table,
      "SELECT C FROM " + Table + " WHERE \"CC\" = 'CC'",
      "UPDATE " + Table + " SET C = 'x' WHERE \"CC\" = 'CC'",
      "UPDATE " + Table + " SET \"CC\" = 'x'",
      "DELETE FROM " + Table + " WHERE \"CC\" = 'CC'",
      "DELETE FROM " + Table + " WHERE \"c\" = \"one\"",
  };
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(SQL_ERROR, exec(sql));
    EXPECT_EQ("42S22", odbcState(SQL_HANDLE_STMT, St)) << odbcDiagnostics(SQL_HANDLE_STMT, St);
  }
  EXPECT_EQ(before, fileBytes());
  EXPECT_EQ("3", query("SELECT COUNT(*) FROM " + Table));
  // A correctly quoted name is the column, in any case; a string takes single quotes.
  EXPECT_EQ("1", query("SELECT COUNT(*) FROM " + Table + " WHERE \"c\" = 'one'"));
}

}  // namespace
