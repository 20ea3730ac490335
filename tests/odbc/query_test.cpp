// SQL through the driver manager: queries over small tables of three dialects written by the
// project's independent Python table writer into a temporary directory (every column type
// described and fetched, padded CHAR, NULLs, parameters, joins, aggregates, ORDER BY, static
// cursors), row counts, SQLNativeSql, the catalog functions, the statements that are routed
// but not supported yet, errors, isql and pyodbc, and two connections on two threads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "odbc/odbc_test_support.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// PEOPLE (dBASE III with a .dbt): ID N(4), NAME C(12), TEAM N(3), BORN D, ACTIVE L,
//   SCORE N(7,2), NOTE M; the fourth record is deleted, the fifth has blank (NULL) values.
// TEAMS (FoxPro 2): ID N(3), TITLE C(10).
// ALLTYPES (Visual FoxPro with a .fpt): one column of each type.
const char* const kFixtureScript = R"PY(
import datetime, os, sys
sys.path.insert(0, sys.argv[1])
import dbf_writer as w
out = sys.argv[2]
t = w.DbfWriter(os.path.join(out, "PEOPLE.DBF"),
    [w.Column("ID", "N", 4), w.Column("NAME", "C", 12), w.Column("TEAM", "N", 3),
     w.Column("BORN", "D", 8), w.Column("ACTIVE", "L", 1), w.Column("SCORE", "N", 7, 2),
     w.Column("NOTE", "M", 10)], w.DBASE3)
t.add([1, "Ann", 10, datetime.date(1990, 4, 1), True, 12.5, "first note"])
t.add([2, "Bob", 20, datetime.date(1985, 12, 24), False, 7.25, None])
t.add([3, "Cyd", 10, datetime.date(2001, 1, 31), True, 30.0, "third"])
t.add([4, "Gone", 20, datetime.date(1970, 1, 1), True, 1.0, None], deleted=True)
t.add([5, "Eve", None, None, None, None, None])
t.add([6, "Flo", 30, datetime.date(1999, 9, 9), True, -2.5, "x" * 700])
t.close()
t = w.DbfWriter(os.path.join(out, "TEAMS.DBF"), [w.Column("ID", "N", 3), w.Column("TITLE", "C", 10)], w.FOXPRO2)
for i, n in [(10, "Red"), (20, "Blue"), (30, "Green"), (40, "Empty")]:
    t.add([i, n])
t.close()
t = w.DbfWriter(os.path.join(out, "ALLTYPES.DBF"),
    [w.Column("I", "I", 4), w.Column("C", "C", 5), w.Column("N", "N", 8, 3), w.Column("F", "F", 10, 2),
     w.Column("D", "D", 8), w.Column("L", "L", 1), w.Column("Y", "Y", 8, 4), w.Column("B", "B", 8, 2),
     w.Column("T", "T", 8), w.Column("M", "M", 4)], w.VFP)
t.add([-7, "ab", 12.125, 3.5, datetime.date(2024, 2, 29), True, 12.3456, 0.25,
       datetime.datetime(2024, 2, 29, 23, 59, 58), "memo text"])
t.close()
)PY";

// Builds the tables once for the whole suite, then gives each test its own connection and
// statement. The tests share one directory and its files, and the catalog tests expect exactly
// three tables there, so a test that adds a table file to it or changes a record would break
// others.
class QueryTest : public ::testing::Test {
 public:
  // Runs once, before the first test. It makes no assertion itself: the outcome goes into Built,
  // and SetUp checks it for each test.
  static void SetUpTestSuite() {
    Dir = odbcTestRoot() + "/query";
    std::filesystem::create_directories(Dir);
    const std::string script = Dir + "/make_fixture.py";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before Python opens it.
    std::ofstream(script) << kFixtureScript;
    // The shell appends the exit status to whatever Python printed, so one string carries both the
    // verdict (rc=0) and the error text to show when it is something else.
    Built = odbcRunCommand("/usr/bin/python3 " + script + " " + DBF_SOURCE_DIR "/scripts " + Dir + " 2>&1; echo rc=$?");
    std::filesystem::remove(script);
  }
  // Static, because the worker threads and the tests with a second connection use it too. The text
  // ends in a semicolon, so extra is given without a leading one.
  static std::string connectString(const std::string& extra = "") {
    return std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir + ";" + extra;
  }

  // Every remaining row as text (SQL_C_CHAR), "NULL" for NULL.
  static Rows fetchAllOf(SQLHSTMT st) {
    Rows rows;
    SQLSMALLINT cols = 0;
    // The column count comes from the result open on the statement, so fetchAllOf serves SELECTs
    // and catalog functions alike.
    SQLNumResultCols(st, &cols);
    // Any result other than success ends the loop, the end of the data as well as an error. The
    // cursor stays open afterwards, so the caller must close it before running the statement
    // again.
    while (SQL_SUCCEEDED(SQLFetch(st))) {
      std::vector<std::string> row;
      for (SQLUSMALLINT c = 1; c <= cols; ++c) {
        std::string value;
        char buf[256];
        SQLLEN ind = 0;
        SQLRETURN rc;
        // A value longer than the buffer arrives in pieces: each call but the last returns
        // SQL_SUCCESS_WITH_INFO with 255 characters and a terminator. The 700-character memo is
        // read as 255, 255 and 190, and SQL_SUCCESS marks the last piece.
        while (SQL_SUCCEEDED(rc = SQLGetData(st, c, SQL_C_CHAR, buf, sizeof buf, &ind))) {
          // Tested before the buffer is used, since a NULL leaves no text in it. The result cannot
          // be told from a column that holds the word NULL.
          if (ind == SQL_NULL_DATA) {
            value = "NULL";
            break;
          }
          value += buf;
          if (rc == SQL_SUCCESS) break;
        }
        row.push_back(value);
      }
      rows.push_back(row);
    }
    return rows;
  }

 protected:
  Rows fetchAll() { return fetchAllOf(St); }
  void SetUp() override {
    // A fixture that could not be built stops the test here and prints Python's output, instead of
    // letting each query fail on missing tables.
    ASSERT_NE(std::string::npos, Built.find("rc=0")) << Built;
    ASSERT_TRUE(SQL_SUCCEEDED(Con.driverConnect(connectString()))) << odbcDiagnostics(SQL_HANDLE_DBC, Con.Dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con.Dbc, &St));
  }
  // Called even when SetUp stopped early, hence the null test. The statement belongs to the
  // connection, so it is freed here, before the destructor of Con runs.
  void TearDown() override {
    if (St) SQLFreeHandle(SQL_HANDLE_STMT, St);
  }

  SQLRETURN exec(const std::string& sql) {
    // Discards the cursor of the previous statement, which would otherwise make the next execution
    // fail. SQL_CLOSE does nothing when no cursor is open, where SQLCloseCursor would report an
    // error. Column bindings and statement attributes survive it.
    SQLFreeStmt(St, SQL_CLOSE);
    return SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  }
  // The rows of a statement that must succeed.
  Rows query(const std::string& sql) {
    SQLRETURN rc = exec(sql);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return rows. A failed statement gives an empty set, but the test is already marked as failed
    // by then.
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << "\n" << odbcDiagnostics(SQL_HANDLE_STMT, St);
    return SQL_SUCCEEDED(rc) ? fetchAll() : Rows{};
  }
  std::string state() { return odbcState(SQL_HANDLE_STMT, St); }
  // The native error number of the first diagnostic record, or 0 if there is none. It must be read
  // before the next call on the statement, which clears the records.
  SQLINTEGER native() {
    SQLCHAR s[6];
    SQLINTEGER n = 0;
    SQLCHAR text[512];
    SQLSMALLINT len = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, St, 1, s, &n, text, sizeof text, &len);
    return n;
  }

  static std::string Dir;
  // What the fixture script printed, followed by its exit status as rc=N.
  static std::string Built;
  OdbcConnection Con;
  // Stays null until SetUp has allocated it; TearDown depends on that.
  SQLHSTMT St = SQL_NULL_HSTMT;
};

std::string QueryTest::Dir;
std::string QueryTest::Built;

// What SQLDescribeCol should report for one column. Size is the ODBC column size, which can differ
// from the width stored in the file.
struct Described {
  std::string Name;
  SQLSMALLINT Type;
  SQLULEN Size;
  SQLSMALLINT Digits;
};

TEST_F(QueryTest, EveryColumnTypeIsDescribedAndFetched) {
  ASSERT_EQ(SQL_SUCCESS, exec("SELECT * FROM ALLTYPES"));
  // The dBASE 5 type-information rows describe the columns (the default create type); the
  // precision of N and F counts the digits (the width less the decimal point).
  const std::vector<Described> expected = {
      {"I", SQL_INTEGER, 10, 0},        {"C", SQL_CHAR, 5, 0},       {"N", SQL_DECIMAL, 7, 3},
      {"F", SQL_DECIMAL, 9, 2},        {"D", SQL_TYPE_DATE, 10, 0}, {"L", SQL_BIT, 1, 0},
      {"Y", SQL_DOUBLE, 21, 4},         {"B", SQL_DOUBLE, 15, 0},    {"T", SQL_TYPE_TIMESTAMP, 19, 0},
      {"M", SQL_LONGVARCHAR, 2147483647, 0}};
  SQLSMALLINT cols = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(St, &cols));
  ASSERT_EQ(expected.size(), static_cast<size_t>(cols));
  for (SQLUSMALLINT i = 0; i < cols; ++i) {
    SQLCHAR name[64];
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    // ODBC numbers columns from 1, while expected is indexed from 0.
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(St, i + 1, name, sizeof name, &nameLength, &type, &size, &digits, &nullable));
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(expected[i].Name, reinterpret_cast<char*>(name));
    EXPECT_EQ(expected[i].Type, type);
    EXPECT_EQ(expected[i].Size, size);
    EXPECT_EQ(expected[i].Digits, digits);
  }
  SQLCHAR typeName[64];
  SQLSMALLINT length = 0;
  // Column 9 is T and column 2, below, is C. Both attributes are text and come back in the buffer,
  // so no numeric target is passed.
  ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(St, 9, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &length, nullptr));
  EXPECT_STREQ("TIMESTAMP", reinterpret_cast<char*>(typeName));
  ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(St, 2, SQL_DESC_BASE_TABLE_NAME, typeName, sizeof typeName, &length, nullptr));
  EXPECT_STREQ("ALLTYPES", reinterpret_cast<char*>(typeName));

  const Rows rows = fetchAll();
  ASSERT_EQ(1u, rows.size());
  // Numbers keep the decimals of their column, so 3.5 in F(10,2) reads 3.50. The two-letter text
  // is padded to the width of C(5), and a true logical reads 1.
  const std::vector<std::string> values = {"-7",         "ab   ", "12.125",    "3.50",
                                           "2024-02-29", "1",     "12.3456",   "0.25",
                                           "2024-02-29 23:59:58", "memo text"};
  EXPECT_EQ(values, rows[0]);

  // Typed targets: integer, date and timestamp structures, a double.
  ASSERT_EQ(SQL_SUCCESS, exec("SELECT I, D, T, B, L FROM ALLTYPES"));
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));
  SQLINTEGER i = 0;
  SQL_DATE_STRUCT d{};
  SQL_TIMESTAMP_STRUCT ts{};
  double b = 0;
  unsigned char l = 0;
  SQLLEN ind = 0;
  // The columns are read in ascending order, as SQLGetData requires of a portable caller. The
  // buffer length is 0 because it is ignored for targets of fixed size.
  EXPECT_EQ(SQL_SUCCESS, SQLGetData(St, 1, SQL_C_SLONG, &i, 0, &ind));
  EXPECT_EQ(SQL_SUCCESS, SQLGetData(St, 2, SQL_C_TYPE_DATE, &d, 0, &ind));
  EXPECT_EQ(SQL_SUCCESS, SQLGetData(St, 3, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind));
  EXPECT_EQ(SQL_SUCCESS, SQLGetData(St, 4, SQL_C_DOUBLE, &b, 0, &ind));
  EXPECT_EQ(SQL_SUCCESS, SQLGetData(St, 5, SQL_C_BIT, &l, 0, &ind));
  EXPECT_EQ(-7, i);
  EXPECT_EQ(2024, d.year);
  EXPECT_EQ(29, d.day);
  EXPECT_EQ(23, ts.hour);
  EXPECT_EQ(58, ts.second);
  // 0.25 has an exact binary form, so no rounding can blur the comparison.
  EXPECT_DOUBLE_EQ(0.25, b);
  EXPECT_EQ(1, l);
}

TEST_F(QueryTest, CharIsBlankPaddedAndBlankValuesAreNull) {
  // File order, the deleted record left out; the blank values of record 5 are NULL.
  const Rows rows = query("SELECT ID, NAME, TEAM, BORN, ACTIVE, SCORE, NOTE FROM PEOPLE");
  // Six records less the deleted one. From there on the index no longer matches the ID less one:
  // rows[3] is ID 5 and rows[4] is ID 6.
  ASSERT_EQ(5u, rows.size());
  EXPECT_EQ((std::vector<std::string>{"1", "Ann         ", "10", "1990-04-01", "1", "12.50", "first note"}), rows[0]);
  EXPECT_EQ("NULL", rows[1][6]);  // no memo
  EXPECT_EQ((std::vector<std::string>{"5", "Eve         ", "NULL", "NULL", "NULL", "NULL", "NULL"}), rows[3]);
  EXPECT_EQ(std::string(700, 'x'), rows[4][6]);  // a memo longer than one block, read in pieces
  // Padding is for output only: comparisons see the text without the blanks.
  EXPECT_EQ((Rows{{"1"}}), query("SELECT ID FROM PEOPLE WHERE NAME = 'Ann'"));
  // LENGTH gives 3 although the same column is fetched as 12 characters: the engine works on the
  // trimmed text, and the blanks are added when the value is handed out.
  EXPECT_EQ((Rows{{"3"}}), query("SELECT LENGTH(NAME) FROM PEOPLE WHERE ID = 1"));
  // A bound CHAR target gets the padded value too.
  ASSERT_EQ(SQL_SUCCESS, exec("SELECT NAME FROM PEOPLE WHERE ID = 2"));
  char name[32] = "";
  SQLLEN ind = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_CHAR, name, sizeof name, &ind));
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));
  EXPECT_STREQ("Bob         ", name);
  // The indicator reports the padded length, 12, and not the 3 letters stored.
  EXPECT_EQ(12, ind);
}

TEST_F(QueryTest, WhereClausesTakeParameters) {
  const std::string sql = "SELECT NAME FROM PEOPLE WHERE ID >= ? AND NAME LIKE ? ORDER BY ID";
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS));
  SQLSMALLINT params = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLNumParams(St, &params));
  EXPECT_EQ(2, params);
  // Described before execution.
  SQLSMALLINT cols = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(St, &cols));
  EXPECT_EQ(1, cols);
  SQLINTEGER id = 2;
  char pattern[16] = "%";
  SQLLEN patternInd = SQL_NTS;
  // The binding keeps the address of id and the value is read at each SQLExecute, so assigning a
  // new value later is enough. An integer needs no length, hence the null indicator.
  ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(St, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr));
  ASSERT_EQ(SQL_SUCCESS,
            SQLBindParameter(St, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, pattern, sizeof pattern, &patternInd));
  ASSERT_EQ(SQL_SUCCESS, SQLExecute(St));
  // ID >= 2 with a pattern that matches any text leaves 2, 3, 5 and 6; record 4 is deleted.
  EXPECT_EQ((Rows{{"Bob         "}, {"Cyd         "}, {"Eve         "}, {"Flo         "}}), fetchAll());
  // Executed again with other values.
  SQLCloseCursor(St);
  id = 1;
  // The new pattern must fit the 16 bytes that were bound. With ID >= 1 all five names are
  // candidates, and Cyd is the one containing a y.
  std::strcpy(pattern, "%y%");
  ASSERT_EQ(SQL_SUCCESS, SQLExecute(St));
  EXPECT_EQ((Rows{{"Cyd         "}}), fetchAll());
  // A NULL parameter matches nothing.
  SQLCloseCursor(St);
  // The indicator overrides the text still in pattern. NAME LIKE NULL is unknown for each row, and
  // WHERE keeps rows for which the condition is true.
  patternInd = SQL_NULL_DATA;
  ASSERT_EQ(SQL_SUCCESS, SQLExecute(St));
  EXPECT_TRUE(fetchAll().empty());

  // Parameters of other types: a date and a value sent at execution time.
  SQLFreeStmt(St, SQL_CLOSE);
  // Drops the bindings to id and pattern, which SQL_CLOSE leaves in place; the next statement has
  // parameters of other types.
  SQLFreeStmt(St, SQL_RESET_PARAMS);
  const std::string byDate = "SELECT ID FROM PEOPLE WHERE BORN > ? AND NAME <> ? ORDER BY ID";
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(byDate.c_str())), SQL_NTS));
  // Ann (1990), Cyd (2001) and Flo (1999) were born later. Bob (1985) was not, and Eve's NULL date
  // compares as unknown. The second parameter then removes Flo, which leaves 1 and 3.
  SQL_DATE_STRUCT since{1989, 1, 1};
  SQLLEN dae = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQL_SUCCESS,
            SQLBindParameter(St, 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &since, 0, nullptr));
  // For a value sent at execution time the pointer is a token and is not dereferenced.
  // SQLParamData hands it back to say which parameter is wanted. The indicator dae is read at
  // SQLExecute, so it must still be in scope then.
  ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(St, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0,
                                          reinterpret_cast<SQLPOINTER>(2), 0, &dae));
  // Nothing has run yet. The first SQLParamData names the parameter, the two SQLPutData calls join
  // up to Flo, and the second SQLParamData ends the value and runs the query.
  ASSERT_EQ(SQL_NEED_DATA, SQLExecute(St));
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQL_NEED_DATA, SQLParamData(St, &token));
  EXPECT_EQ(reinterpret_cast<SQLPOINTER>(2), token);
  ASSERT_EQ(SQL_SUCCESS, SQLPutData(St, const_cast<char*>("Fl"), 2));
  ASSERT_EQ(SQL_SUCCESS, SQLPutData(St, const_cast<char*>("o"), 1));
  ASSERT_EQ(SQL_SUCCESS, SQLParamData(St, &token));
  EXPECT_EQ((Rows{{"1"}, {"3"}}), fetchAll());
}

TEST_F(QueryTest, JoinsAggregatesAndOrdering) {
  // Red adds Ann's 12.5 and Cyd's 30 to 42.5. Blue counts one person because the deleted record is
  // skipped, and Eve has no team and drops out. A sum is an expression and not a column, so it
  // prints -2.5 where the column SCORE would print -2.50.
  EXPECT_EQ((Rows{{"Blue      ", "1", "7.25"}, {"Green     ", "1", "-2.5"}, {"Red       ", "2", "42.5"}}),
            query("SELECT t.TITLE, COUNT(*), SUM(p.SCORE) FROM PEOPLE p JOIN TEAMS t ON t.ID = p.TEAM "
                  "GROUP BY t.TITLE ORDER BY t.TITLE"));
  // The outer join keeps team 40, which has no people, with a NULL name.
  EXPECT_EQ((Rows{{"Empty     ", "NULL"}, {"Green     ", "Flo         "}}),
            query("SELECT t.TITLE, p.NAME FROM TEAMS t LEFT JOIN PEOPLE p ON p.TEAM = t.ID "
                  "WHERE t.ID >= 30 ORDER BY t.TITLE"));
  // COUNT(*) includes Eve, but the aggregates skip her NULL score: 12.5 + 7.25 + 30 - 2.5 = 47.25,
  // divided by 4 is 11.8125, rounded to 11.81.
  EXPECT_EQ((Rows{{"5", "-2.5", "30", "11.81"}}),
            query("SELECT COUNT(*), MIN(SCORE), MAX(SCORE), ROUND(AVG(SCORE), 2) FROM PEOPLE"));
  EXPECT_EQ((Rows{{"3"}, {"6"}, {"1"}, {"2"}}),
            query("SELECT ID FROM PEOPLE WHERE BORN IS NOT NULL ORDER BY BORN DESC"));
  // ODBC escapes: a date literal, a scalar function, an outer join.
  EXPECT_EQ((Rows{{"CYD"}, {"FLO"}}),
            query("SELECT {fn UCASE(NAME)} FROM PEOPLE WHERE BORN > {d '1995-01-01'} ORDER BY 1"));
  EXPECT_EQ((Rows{{"Empty     "}}),
            query("SELECT t.TITLE FROM {oj TEAMS t LEFT OUTER JOIN PEOPLE p ON p.TEAM = t.ID} WHERE p.ID IS NULL"));
  // The record number is the row id.
  EXPECT_EQ((Rows{{"5", "Eve         "}}), query("SELECT ROWID, NAME FROM PEOPLE WHERE ROWID = 5"));
}

TEST_F(QueryTest, CursorsOfOneConnectionInterleaveAndCloseWithTheirHandles) {
  // Two statements read the same table at once; one is freed mid-scan, the connection is
  // closed with the other still open.
  OdbcConnection c;
  ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(connectString())));
  SQLHSTMT a = SQL_NULL_HSTMT, b = SQL_NULL_HSTMT;
  ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, c.Dbc, &a));
  ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, c.Dbc, &b));
  const char* sql = "SELECT ID FROM PEOPLE ORDER BY ID";
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(a, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS));
  // Takes one of the five rows, so four must be left after b has scanned the whole table. A read
  // position shared by the two statements would change that number.
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(a));
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(b, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS));
  EXPECT_EQ(5u, fetchAllOf(b).size());
  EXPECT_EQ(4u, fetchAllOf(a).size());  // a goes on where it was
  SQLCloseCursor(b);
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(b, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS));
  // Leaves b in the middle of its scan, so that the disconnect below meets an open cursor.
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(b));
  EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, a));
  // Disconnecting also frees the statements still allocated on the connection. The handle b is
  // invalid from here on and must not be freed or used again.
  EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(c.Dbc));
  // SQLDisconnect was called directly, so the flag is brought in line by hand before the object
  // connects again.
  c.Connected = false;
  // Connected again, the same handle works.
  ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(connectString())));
  // The old handle a was freed above, so a new one is allocated on the new connection.
  ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, c.Dbc, &a));
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(a, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS));
  EXPECT_EQ(5u, fetchAllOf(a).size());
}

TEST_F(QueryTest, StaticCursorsScroll) {
  // The cursor type has to be set before the statement runs, and it outlasts the SQL_CLOSE in
  // exec.
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0));
  ASSERT_EQ(SQL_SUCCESS, exec("SELECT ID FROM PEOPLE ORDER BY ID"));
  SQLINTEGER id = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_SLONG, &id, 0, &ind));
  // The rows are 1, 2, 3, 5 and 6, so the last is 6. Positions count rows, not IDs: absolute 2 is
  // the second row. From the first row, one more step back falls before the start and gives
  // SQL_NO_DATA.
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_LAST, 0));
  EXPECT_EQ(6, id);
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_ABSOLUTE, 2));
  EXPECT_EQ(2, id);
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_PRIOR, 0));
  EXPECT_EQ(1, id);
  EXPECT_EQ(SQL_NO_DATA, SQLFetchScroll(St, SQL_FETCH_PRIOR, 0));
  SQLLEN count = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLRowCount(St, &count));
  // -1 means that the count is not known. A SELECT reports it even after the cursor has been moved
  // to the last row.
  EXPECT_EQ(-1, count);
}

TEST_F(QueryTest, RowCountsNativeSqlAndMoreResults) {
  // Data changes are run by SQLite; changes that touch no record need no writing.
  ASSERT_EQ(SQL_SUCCESS, exec("DELETE FROM PEOPLE WHERE ID = -5"));
  // Starts at -2, a value different from both 0 and the -1 for an unknown count, so a call that
  // writes nothing is noticed.
  SQLLEN count = -2;
  ASSERT_EQ(SQL_SUCCESS, SQLRowCount(St, &count));
  EXPECT_EQ(0, count);
  ASSERT_EQ(SQL_SUCCESS, exec("UPDATE PEOPLE SET NAME = 'x' WHERE 1 = 0"));
  ASSERT_EQ(SQL_SUCCESS, SQLRowCount(St, &count));
  EXPECT_EQ(0, count);
  ASSERT_EQ(SQL_SUCCESS, exec("SELECT ID FROM PEOPLE"));
  ASSERT_EQ(SQL_SUCCESS, SQLRowCount(St, &count));
  EXPECT_EQ(-1, count);
  EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(St));  // one result only; the cursor is closed
  // With the cursor closed by SQLMoreResults there is nothing to fetch from, which is an error and
  // not the end of the data.
  EXPECT_EQ(SQL_ERROR, SQLFetch(St));

  // SQLNativeSql gives the text as the engine runs it: escape clauses translated.
  const char* in = "SELECT {fn UCASE(NAME)} FROM PEOPLE WHERE BORN > {d '1995-01-01'}";
  SQLCHAR out[256];
  SQLINTEGER length = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLNativeSql(Con.Dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(in)), SQL_NTS, out,
                                      sizeof out, &length));
  const std::string native(reinterpret_cast<char*>(out));
  // One search for the brace covers both escapes, the function and the date literal.
  EXPECT_EQ(std::string::npos, native.find('{')) << native;
  EXPECT_NE(std::string::npos, native.find("'1995-01-01'")) << native;
  // The reported length leaves out the terminator.
  EXPECT_EQ(static_cast<SQLINTEGER>(native.size()), length);
  // Text without escapes comes back as it was.
  const char* plain = "SELECT * FROM PEOPLE";
  ASSERT_EQ(SQL_SUCCESS, SQLNativeSql(Con.Dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(plain)), SQL_NTS, out,
                                      sizeof out, &length));
  EXPECT_STREQ(plain, reinterpret_cast<char*>(out));
  // A bad escape is an error of the call.
  const char* bad = "SELECT {zz 1}";
  EXPECT_EQ(SQL_ERROR, SQLNativeSql(Con.Dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(bad)), SQL_NTS, out,
                                    sizeof out, &length));
}

TEST_F(QueryTest, ErrorsAndStatementsNotSupportedYet) {
  struct Case {
    const char* Sql;
    const char* State;
    SQLINTEGER Native;  // 0: any
  };
  // Each case must be refused before anything is written, because many name the shared table
  // PEOPLE. HYC00 stands for a statement that is recognised but not carried out, 42000 for text
  // that is refused. The last case shows that one call takes one statement.
  const Case cases[] = {
      {"SELECT * FROM NOSUCHTABLE", "42S02", 0},
      {"SELECT NOSUCHCOLUMN FROM PEOPLE", "42S22", 0},
      {"SELECT FROM WHERE", "42000", 0},
      {"SELEC 1", "42000", 3800},
      {"VERIFY TABLE PEOPLE", "42000", 3800},
      {"CREATE VIEW V AS SELECT 1", "42000", 3800},
      {"PACK NOSUCHTABLE", "42S02", 4036},
      {"pack PEOPLE junk", "42000", 0},
      {"VERIFY INDEX PEOPLE", "42000", 4032},
      {"VERIFY INDEX PEOPLE.NOSUCH", "42S12", 0},
      {"CREATE DATABASE X", "HYC00", 0},
      {"ADD TABLE PEOPLE", "HYC00", 0},
      {"REMOVE TABLE PEOPLE", "HYC00", 0},
      {"CREATE TABLE PEOPLE (A CHAR(10))", "42S01", 4010},
      {"CREATE TABLE NEWONE (A CHAR(10) PRIMARY KEY)", "HYC00", 0},
      {"CREATE UNIQUE INDEX X ON PEOPLE (NOSUCHCOLUMN)", "42S22", 4020},
      {"DROP TABLE NOSUCHTABLE", "42S02", 4036},
      {"DROP INDEX PEOPLE.X", "42S12", 0},
      {"ALTER TABLE NOSUCHTABLE ADD COLUMN X CHAR(3)", "42S02", 4036},
      {"USE OTHER", "HYC00", 0},
      {"SELECT 1; SELECT 2", "42000", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(SQL_ERROR, exec(c.Sql));
    EXPECT_EQ(c.State, state()) << odbcDiagnostics(SQL_HANDLE_STMT, St);
    // A zero in the table leaves the native number unchecked; the SQLSTATE is compared in each
    // case.
    if (c.Native) {
      EXPECT_EQ(c.Native, native());
    }
  }
  // Nothing was changed: the tables read as before.
  EXPECT_EQ((Rows{{"5"}}), query("SELECT COUNT(*) FROM PEOPLE"));
  EXPECT_TRUE(std::filesystem::exists(Dir + "/PEOPLE.DBF"));
  EXPECT_FALSE(std::filesystem::exists(Dir + "/NEWONE.DBF"));
}

TEST_F(QueryTest, LegacyClausesAfterATableName) {
  // An index file name, in any case, is a legacy list: indexes are not opened yet, so the scan
  // runs in file order with a warning (once per open table).
  std::ofstream(Dir + "/PEOPLE.NDX") << "index";
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO, exec("SELECT COUNT(*) FROM PEOPLE (PEOPLE.NDX)"));
  EXPECT_EQ((Rows{{"5"}}), fetchAll());
  for (const char* clause : {"(people.ndx)", "(People.Ndx)"}) {
    // Accepts success with or without a warning: the table may still be open from the first query,
    // and then the warning is not repeated.
    ASSERT_TRUE(SQL_SUCCEEDED(exec(std::string("SELECT COUNT(*) FROM PEOPLE ") + clause))) << clause;
    EXPECT_EQ((Rows{{"5"}}), fetchAll()) << clause;
  }
  // An index that does not exist is an error naming it.
  EXPECT_EQ(SQL_ERROR, exec("SELECT COUNT(*) FROM PEOPLE (nosuch.ndx)"));
  EXPECT_EQ("42S12", state());
  EXPECT_NE(std::string::npos, odbcDiagnostics(SQL_HANDLE_STMT, St).find("nosuch.ndx"));
  // The directory is shared, so the index file must not outlive this test.
  std::filesystem::remove(Dir + "/PEOPLE.NDX");
  // A keyword list (second token "=") is one too.
  EXPECT_TRUE(SQL_SUCCEEDED(exec("SELECT COUNT(*) FROM PEOPLE (COMPATIBILITY = DBASE)")));
  EXPECT_EQ((Rows{{"5"}}), fetchAll());
  // Other parenthesised text stays SQL (here an argument naming no column, which SQLite refuses).
  EXPECT_EQ(SQL_ERROR, exec("SELECT COUNT(*) FROM PEOPLE (people)"));
  EXPECT_EQ("42S22", state());
}

TEST_F(QueryTest, CatalogFunctions) {
  // SQLTables: every table file, patterns, types and the enumerations.
  ASSERT_EQ(SQL_SUCCESS, SQLTables(St, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
  Rows rows = fetchAll();
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ((std::vector<std::string>{Dir, "NULL", "ALLTYPES", "TABLE", "NULL"}), rows[0]);
  EXPECT_EQ("PEOPLE", rows[1][2]);
  EXPECT_EQ("TEAMS", rows[2][2]);
  struct TableCase {
    const char* Pattern;
    const char* Types;
    std::vector<std::string> Names;
  };
  // Matching ignores case. The underscore stands for exactly one character, so T_ finds no name
  // here, and %E%S finds the two names that have an E and end in S. Types may be quoted or bare,
  // in a list with commas. The doubled backslash reaches the driver as one, the escape before the
  // underscore.
  const TableCase tables[] = {
      {"PEO%", nullptr, {"PEOPLE"}},   {"p_ople", nullptr, {"PEOPLE"}},        {"%E%S", nullptr, {"ALLTYPES", "TEAMS"}},
      {"T_", nullptr, {}},             {"%", "'TABLE'", {"ALLTYPES", "PEOPLE", "TEAMS"}},
      {"%", "VIEW,SYSTEM TABLE", {}},  {"ALL\\_TYPES", nullptr, {}},
  };
  for (const TableCase& c : tables) {
    SCOPED_TRACE(c.Pattern);
    // Catalog functions open a cursor like a query does, and these calls do not go through exec,
    // so the previous result is closed by hand.
    SQLFreeStmt(St, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLTables(St, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>(c.Pattern)),
                                     SQL_NTS, reinterpret_cast<SQLCHAR*>(const_cast<char*>(c.Types)),
                                     c.Types ? SQL_NTS : 0));
    std::vector<std::string> names;
    for (const auto& r : fetchAll()) names.push_back(r[2]);
    EXPECT_EQ(c.Names, names);
  }
  SQLFreeStmt(St, SQL_CLOSE);
  // A % for the types alone asks for the list of table types instead of tables, so TABLE_TYPE is
  // the one column filled in.
  ASSERT_EQ(SQL_SUCCESS, SQLTables(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>("")), 0,
                                   reinterpret_cast<SQLCHAR*>(const_cast<char*>("")), 0,
                                   reinterpret_cast<SQLCHAR*>(const_cast<char*>("")), 0,
                                   reinterpret_cast<SQLCHAR*>(const_cast<char*>("%")), SQL_NTS));
  EXPECT_EQ((Rows{{"NULL", "NULL", "NULL", "TABLE", "NULL"}}), fetchAll());
  SQLFreeStmt(St, SQL_CLOSE);
  // A % for the catalog alone lists the catalogs, here just the directory.
  ASSERT_EQ(SQL_SUCCESS, SQLTables(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>("%")), SQL_NTS,
                                   reinterpret_cast<SQLCHAR*>(const_cast<char*>("")), 0,
                                   reinterpret_cast<SQLCHAR*>(const_cast<char*>("")), 0, nullptr, 0));
  EXPECT_EQ((Rows{{Dir, "NULL", "NULL", "NULL", "NULL"}}), fetchAll());

  // SQLColumns: types from the type-information rows, sizes, positions.
  SQLFreeStmt(St, SQL_CLOSE);
  ASSERT_EQ(SQL_SUCCESS, SQLColumns(St, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("PEOPLE")),
                                    SQL_NTS, nullptr, 0));
  rows = fetchAll();
  ASSERT_EQ(7u, rows.size());
  // TABLE_NAME COLUMN_NAME DATA_TYPE TYPE_NAME COLUMN_SIZE BUFFER_LENGTH DECIMAL_DIGITS RADIX NULLABLE
  auto head = [](const std::vector<std::string>& r) {
    return std::vector<std::string>(r.begin() + 2, r.begin() + 11);
  };
  // The buffer length of a decimal is its digits plus 2, for a sign and a point: 4 gives 6 here,
  // and the 6 digits of SCORE N(7,2) give 8.
  EXPECT_EQ((std::vector<std::string>{"PEOPLE", "ID", "3", "NUMERIC", "4", "6", "0", "10", "1"}), head(rows[0]));
  // NAME C(12) of code page 1252: 12 characters, 36 bytes as UTF-8.
  EXPECT_EQ((std::vector<std::string>{"PEOPLE", "NAME", "1", "CHAR", "12", "36", "NULL", "NULL", "1"}), head(rows[1]));
  // The size 10 is the length of the date as text; the 6 bytes are the three 16-bit fields of
  // SQL_DATE_STRUCT.
  EXPECT_EQ((std::vector<std::string>{"PEOPLE", "BORN", "91", "DATE", "10", "6", "NULL", "NULL", "1"}), head(rows[3]));
  EXPECT_EQ((std::vector<std::string>{"PEOPLE", "ACTIVE", "-7", "LOGICAL", "1", "1", "NULL", "NULL", "1"}),
            head(rows[4]));
  EXPECT_EQ((std::vector<std::string>{"PEOPLE", "SCORE", "3", "NUMERIC", "6", "8", "2", "10", "1"}), head(rows[5]));
  EXPECT_EQ((std::vector<std::string>{"PEOPLE", "NOTE", "-1", "MEMO", "2147483647", "2147483647", "NULL", "NULL", "1"}),
            head(rows[6]));
  EXPECT_EQ("9", rows[3][13]);   // SQL_DATA_TYPE of a date: SQL_DATETIME
  EXPECT_EQ("1", rows[3][14]);   // SQL_DATETIME_SUB: SQL_CODE_DATE
  EXPECT_EQ("36", rows[1][15]);  // CHAR_OCTET_LENGTH: 12 characters of code page 1252 as UTF-8
  EXPECT_EQ("7", rows[6][16]);   // ORDINAL_POSITION
  EXPECT_EQ("YES", rows[6][17]);
  // A column pattern over all tables.
  SQLFreeStmt(St, SQL_CLOSE);
  ASSERT_EQ(SQL_SUCCESS, SQLColumns(St, nullptr, 0, nullptr, 0, nullptr, 0,
                                    reinterpret_cast<SQLCHAR*>(const_cast<char*>("ID")), SQL_NTS));
  rows = fetchAll();
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("PEOPLE", rows[0][2]);
  EXPECT_EQ("TEAMS", rows[1][2]);

  // SQLStatistics: the table's cardinality (records in the file); no indexes yet.
  SQLFreeStmt(St, SQL_CLOSE);
  ASSERT_EQ(SQL_SUCCESS, SQLStatistics(St, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("people")),
                                       SQL_NTS, SQL_INDEX_ALL, SQL_QUICK));
  SQLSMALLINT cols = 0;
  SQLNumResultCols(St, &cols);
  EXPECT_EQ(13, cols);
  rows = fetchAll();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("PEOPLE", rows[0][2]);
  EXPECT_EQ("0", rows[0][6]);    // SQL_TABLE_STAT
  // Six and not five: the deleted record is still in the file, and the cardinality counts it,
  // unlike COUNT(*).
  EXPECT_EQ("6", rows[0][10]);   // CARDINALITY
  SQLFreeStmt(St, SQL_CLOSE);
  // A table that does not exist gives an empty result, not an error.
  ASSERT_EQ(SQL_SUCCESS, SQLStatistics(St, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("NONE")),
                                       SQL_NTS, SQL_INDEX_UNIQUE, SQL_ENSURE));
  EXPECT_TRUE(fetchAll().empty());

  // SQLSpecialColumns: the record number is the best row id, for a transaction.
  SQLFreeStmt(St, SQL_CLOSE);
  ASSERT_EQ(SQL_SUCCESS, SQLSpecialColumns(St, SQL_BEST_ROWID, nullptr, 0, nullptr, 0,
                                           reinterpret_cast<SQLCHAR*>(const_cast<char*>("TEAMS")), SQL_NTS,
                                           SQL_SCOPE_CURROW, SQL_NULLABLE));
  // The request was for the narrowest scope, the current row. The answer is 1, the wider
  // transaction scope, which satisfies it. The final 2 marks ROWID as a pseudo-column.
  EXPECT_EQ((Rows{{"1", "ROWID", "4", "INTEGER", "10", "4", "0", "2"}}), fetchAll());
  SQLFreeStmt(St, SQL_CLOSE);
  ASSERT_EQ(SQL_SUCCESS, SQLSpecialColumns(St, SQL_ROWVER, nullptr, 0, nullptr, 0,
                                           reinterpret_cast<SQLCHAR*>(const_cast<char*>("TEAMS")), SQL_NTS,
                                           SQL_SCOPE_CURROW, SQL_NULLABLE));
  EXPECT_TRUE(fetchAll().empty());

  // No keys: empty sets of the standard shapes.
  SQLFreeStmt(St, SQL_CLOSE);
  ASSERT_EQ(SQL_SUCCESS, SQLPrimaryKeys(St, nullptr, 0, nullptr, 0,
                                        reinterpret_cast<SQLCHAR*>(const_cast<char*>("PEOPLE")), SQL_NTS));
  SQLNumResultCols(St, &cols);
  // An empty result must still have the right number of columns, since applications bind them
  // without looking at the rows.
  EXPECT_EQ(6, cols);
  EXPECT_TRUE(fetchAll().empty());
  SQLFreeStmt(St, SQL_CLOSE);
  ASSERT_EQ(SQL_SUCCESS, SQLForeignKeys(St, nullptr, 0, nullptr, 0,
                                        reinterpret_cast<SQLCHAR*>(const_cast<char*>("PEOPLE")), SQL_NTS, nullptr, 0,
                                        nullptr, 0, nullptr, 0));
  SQLNumResultCols(St, &cols);
  EXPECT_EQ(14, cols);
  EXPECT_TRUE(fetchAll().empty());
}

TEST_F(QueryTest, DataFileExtensionNamesTheTableFiles) {
  // A directory of its own, because the extra files would spoil the table lists that other tests
  // expect from Dir.
  const std::string other = Dir + "-txt";
  std::filesystem::create_directories(other);
  // The same table under both extensions: TEAMS.TXT must be found and NOTME.DBF ignored, although
  // its content is valid. Overwriting lets the test run again in a directory left from an earlier
  // run.
  std::filesystem::copy_file(Dir + "/TEAMS.DBF", other + "/TEAMS.TXT", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(Dir + "/TEAMS.DBF", other + "/NOTME.DBF", std::filesystem::copy_options::overwrite_existing);
  OdbcConnection c;
  // The extension is given in lower case while the file has it in upper case, so matching must
  // ignore case.
  ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + other +
                                            ";DataFileExtension=txt")));
  SQLHSTMT st = SQL_NULL_HSTMT;
  ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, c.Dbc, &st));
  ASSERT_EQ(SQL_SUCCESS, SQLTables(st, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
  Rows rows = fetchAllOf(st);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("TEAMS", rows[0][2]);
  SQLFreeStmt(st, SQL_CLOSE);
  const char* sql = "SELECT COUNT(*) FROM teams";
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS));
  EXPECT_EQ((Rows{{"4"}}), fetchAllOf(st));
  SQLFreeStmt(st, SQL_CLOSE);
  const char* notMe = "SELECT COUNT(*) FROM NOTME";
  EXPECT_EQ(SQL_ERROR, SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(notMe)), SQL_NTS));
  EXPECT_EQ("42S02", odbcState(SQL_HANDLE_STMT, st));
  // A file that is not a table: left out of a column search with a warning, an error when named.
  std::ofstream(other + "/BROKEN.TXT") << "not a table at all";
  SQLFreeStmt(st, SQL_CLOSE);
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLColumns(st, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
  rows = fetchAllOf(st);
  // The two columns of TEAMS; the broken file adds a warning but no row.
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("TEAMS", rows[0][2]);
  SQLFreeStmt(st, SQL_CLOSE);
  EXPECT_EQ(SQL_ERROR, SQLColumns(st, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("BROKEN")),
                                  SQL_NTS, nullptr, 0));
  const char* broken = "SELECT * FROM BROKEN";
  EXPECT_EQ(SQL_ERROR, SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(broken)), SQL_NTS));
  EXPECT_NE("", odbcState(SQL_HANDLE_STMT, st));
  std::filesystem::remove(other + "/BROKEN.TXT");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

TEST_F(QueryTest, IsqlRunsQueries) {
  if (odbcRunCommand("command -v isql").empty()) GTEST_SKIP() << "isql is not installed";
  // The query goes to isql on standard input. The connection string is in single quotes because
  // the shell would otherwise split it at its semicolons.
  const std::string out = odbcRunCommand("printf 'SELECT NAME, SCORE FROM PEOPLE WHERE ID = 3\\n' | isql -k -b -d'|' '" +
                                         connectString() + "' 2>&1");
  // The blanks are those of C(12), and 30.00 has the two decimals of SCORE N(7,2).
  EXPECT_NE(std::string::npos, out.find("Cyd         |30.00")) << out;
}

TEST_F(QueryTest, PyodbcRunsQueriesWithParameters) {
  // The exit status is printed after any error text, so a 0 at the very start means that the
  // import succeeded without output.
  if (odbcRunCommand("/usr/bin/python3 -c 'import pyodbc' 2>&1; echo $?").find("0") != 0)
    GTEST_SKIP() << "python3-pyodbc is not installed";
  // The connection string is pasted into a Python literal in single quotes, so it must hold
  // neither a quote nor a backslash. Autocommit is requested because pyodbc otherwise switches it
  // off when connecting.
  const std::string script =
      "import pyodbc\n"
      "c = pyodbc.connect('" + connectString() + "', autocommit=True)\n"
      "r = c.execute('SELECT NAME, BORN, SCORE FROM PEOPLE WHERE TEAM = ? ORDER BY ID', 10).fetchall()\n"
      "print([(x[0].rstrip(), x[1].isoformat(), float(x[2])) for x in r])\n"
      "print([t.table_name for t in c.cursor().tables()])\n"
      "print([x.column_name for x in c.cursor().columns(table='TEAMS')])\n";
  const std::string path = Dir + "/check.py";
  std::ofstream(path) << script;
  const std::string out = odbcRunCommand("/usr/bin/python3 " + path + " 2>&1");
  std::filesystem::remove(path);
  // The script strips the padding and converts the decimal to a float, so the expected text does
  // not depend on how Python prints either.
  EXPECT_NE(std::string::npos, out.find("[('Ann', '1990-04-01', 12.5), ('Cyd', '2001-01-31', 30.0)]")) << out;
  EXPECT_NE(std::string::npos, out.find("['ALLTYPES', 'PEOPLE', 'TEAMS']")) << out;
  EXPECT_NE(std::string::npos, out.find("['ID', 'TITLE']")) << out;
}

TEST_F(QueryTest, TwoConnectionsQueryOnTwoThreadsAtOnce) {
  // The workers count their failures here, and the main thread makes the assertion once both have
  // ended.
  std::atomic<int> failures{0};
  // Each thread has a connection and a statement of its own; what the two share is the driver and
  // the table files. The counter is captured by reference, so both threads must be joined before
  // it goes out of scope.
  auto work = [&failures](int which) {
    OdbcConnection c;
    if (!SQL_SUCCEEDED(c.driverConnect(connectString()))) {
      ++failures;
      return;
    }
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, c.Dbc, &st);
    const char* sql = which == 0 ? "SELECT p.NAME, t.TITLE FROM PEOPLE p JOIN TEAMS t ON t.ID = p.TEAM ORDER BY p.ID"
                                 : "SELECT COUNT(*), SUM(SCORE) FROM PEOPLE";
    // Eve has no team and is missing from the join, while the ORDER BY makes the row order fixed.
    // The sum is 12.5 + 7.25 + 30 - 2.5, each exact in binary, so its text is the same on each
    // run.
    const Rows expected = which == 0 ? Rows{{"Ann         ", "Red       "},
                                            {"Bob         ", "Blue      "},
                                            {"Cyd         ", "Red       "},
                                            {"Flo         ", "Green     "}}
                                     : Rows{{"5", "47.25"}};
    // Many rounds make it likely that the two threads are inside the driver at the same moment.
    // The first wrong result ends the loop, so a thread adds at most one failure.
    for (int i = 0; i < 200; ++i) {
      SQLFreeStmt(st, SQL_CLOSE);
      if (!SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS)) ||
          QueryTest::fetchAllOf(st) != expected) {
        ++failures;
        break;
      }
    }
    // Freed before c is destroyed at the end of the lambda, since the statement belongs to that
    // connection.
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
