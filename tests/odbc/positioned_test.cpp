// Positioned changes through the driver manager: SQLSetPos SQL_UPDATE / SQL_DELETE /
// SQL_REFRESH, SQLBulkOperations SQL_ADD and UPDATE/DELETE ... WHERE CURRENT OF on results over
// one table, with column-wise and row-wise binding, bind offsets, SQL_COLUMN_IGNORE,
// SQL_NULL_DATA, the row operation and row status arrays, static and forward-only cursors; what
// results and settings refuse them; the concurrency attribute and what SQLGetInfo and
// SQLGetFunctions say. The changed tables are read back through the driver and by
// python3-dbfread.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "odbc/odbc_test_support.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// PEOPLE (dBASE III with a .dbt): ID N(4), NAME C(8), BORN D, NOTE M; four records.
// TEAMS (FoxPro 2): ID N(3), TITLE C(6).
// CODES (dBASE III): ROWID N(3) (a column of that name, not the record number), CODE C(4).
const char* const kFixtureScript = R"PY(
import datetime, os, sys
sys.path.insert(0, sys.argv[1])
import dbf_writer as w
out = sys.argv[2]
t = w.DbfWriter(os.path.join(out, "PEOPLE.DBF"),
    [w.Column("ID", "N", 4), w.Column("NAME", "C", 8), w.Column("BORN", "D", 8), w.Column("NOTE", "M", 10)],
    w.DBASE3)
t.add([1, "Ann", datetime.date(1990, 4, 1), "first"])
t.add([2, "Bob", datetime.date(1985, 12, 24), None])
t.add([3, "Cyd", datetime.date(2001, 1, 31), "third"])
t.add([4, "Dan", None, None])
t.close()
t = w.DbfWriter(os.path.join(out, "TEAMS.DBF"), [w.Column("ID", "N", 3), w.Column("TITLE", "C", 6)], w.FOXPRO2)
t.add([1, "Red"])
t.close()
t = w.DbfWriter(os.path.join(out, "CODES.DBF"), [w.Column("ROWID", "N", 3), w.Column("CODE", "C", 4)], w.DBASE3)
for r in [(3, "c"), (1, "a"), (2, "b")]:
    t.add(list(r))
t.close()
)PY";

// Reads PEOPLE with python3-dbfread: "ID|NAME|BORN" per live record.
const char* const kReadScript = R"PY(
import sys, dbfread
for r in dbfread.DBF(sys.argv[1] + "/PEOPLE.DBF", char_decode_errors="replace"):
    print("%s|%s|%s" % (r["ID"], r["NAME"], r["BORN"]))
)PY";

// Gives each test its own directory with new tables, one connection and one statement. Tests
// change rows through St and its cursor, then check the table with query, which uses a second
// statement, and with readWithDbfread, which reads the file without the driver.
class PositionedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests never share tables; removing the directory
    // first drops what an earlier run left there.
    Dir = odbcTestRoot() + "/positioned/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    // The script lies one level up, beside the test directories, so only tables are in the
    // directory the driver opens as its database.
    const std::string script = Dir + "/../make_fixture.py";
    std::ofstream(script) << kFixtureScript;
    // odbcRunCommand returns output only, so the shell prints the exit status, and Python's error
    // text is merged in to appear in the failure message.
    const std::string built =
        odbcRunCommand("/usr/bin/python3 " + script + " " + DBF_SOURCE_DIR "/scripts " + Dir + " 2>&1; echo rc=$?");
    ASSERT_NE(std::string::npos, built.find("rc=0")) << built;
    ASSERT_TRUE(SQL_SUCCEEDED(Con.driverConnect(std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir + ";")))
        << odbcDiagnostics(SQL_HANDLE_DBC, Con.Dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con.Dbc, &St));
  }
  void TearDown() override {
    // The statement is freed here because the destructor of Con, which disconnects, runs only
    // after TearDown.
    if (St) SQLFreeHandle(SQL_HANDLE_STMT, St);
  }

  // Sets the cursor type and SQL_CONCUR_LOCK, then runs `sql`.
  SQLRETURN open(const std::string& sql, SQLULEN cursorType = SQL_CURSOR_STATIC,
                 SQLULEN concurrency = SQL_CONCUR_LOCK) {
    // Cursor type and concurrency cannot be changed while a cursor is open. SQL_CLOSE does nothing
    // when there is none, where SQLCloseCursor would report an error, and it keeps the column
    // bindings, so a second open still fills the buffers of the first.
    SQLFreeStmt(St, SQL_CLOSE);
    EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursorType), 0));
    EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(concurrency), 0));
    return SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  }
  std::string state() { return odbcState(SQL_HANDLE_STMT, St); }

  // The rows of `sql` on a statement of its own, as text ("NULL" for NULL).
  Rows query(const std::string& sql) {
    // A separate statement leaves the cursor, bindings and attributes of St untouched, so the
    // rowset size or bind offset a test has set does not affect this read.
    SQLHSTMT q = SQL_NULL_HSTMT;
    EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con.Dbc, &q));
    Rows rows;
    SQLRETURN rc = SQLExecDirect(q, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << "\n" << odbcDiagnostics(SQL_HANDLE_STMT, q);
    SQLSMALLINT cols = 0;
    SQLNumResultCols(q, &cols);
    // After a failed execution the loop is skipped and the result is empty, so the caller's
    // comparison fails as well as the expectation above.
    while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLFetch(q))) {
      std::vector<std::string> row;
      for (SQLUSMALLINT c = 1; c <= cols; ++c) {
        char buf[256];
        SQLLEN ind = 0;
        SQLGetData(q, c, SQL_C_CHAR, buf, sizeof buf, &ind);
        // Character values keep their padding: NAME is eight wide, so "Ann" comes back as "Ann"
        // and five blanks. A value longer than 255 characters would be cut to the buffer.
        row.push_back(ind == SQL_NULL_DATA ? "NULL" : buf);
      }
      rows.push_back(row);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, q);
    return rows;
  }
  std::string readWithDbfread() {
    const std::string script = Dir + "/../read.py";
    std::ofstream(script) << kReadScript;
    return odbcRunCommand("/usr/bin/python3 " + script + " " + Dir + " 2>&1");
  }

  std::string Dir;
  OdbcConnection Con;
  SQLHSTMT St = SQL_NULL_HSTMT;
};

TEST_F(PositionedTest, InfoAndFunctionsTellWhatIsSupported) {
  SQLUINTEGER ops = 0, ca1 = 0, ca2 = 0, fwd1 = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(Con.Dbc, SQL_POS_OPERATIONS, &ops, sizeof ops, nullptr));
  // The whole mask is compared, so an operation more or less fails the test; SQL_POS_LOCK is not
  // among them, which agrees with the refused lock type in ChangesThatAreRefused. The cursor
  // attribute masks below are checked bit by bit.
  EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_POS_POSITION | SQL_POS_REFRESH | SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD),
            ops);
  ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(Con.Dbc, SQL_STATIC_CURSOR_ATTRIBUTES1, &ca1, sizeof ca1, nullptr));
  EXPECT_TRUE(ca1 & SQL_CA1_POS_UPDATE);
  EXPECT_TRUE(ca1 & SQL_CA1_POS_DELETE);
  EXPECT_TRUE(ca1 & SQL_CA1_BULK_ADD);
  EXPECT_TRUE(ca1 & SQL_CA1_POSITIONED_UPDATE);
  EXPECT_TRUE(ca1 & SQL_CA1_SELECT_FOR_UPDATE);
  EXPECT_TRUE(ca1 & SQL_CA1_BULK_UPDATE_BY_BOOKMARK);  // bookmark_test.cpp
  SQLUINTEGER positioned = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(Con.Dbc, SQL_POSITIONED_STATEMENTS, &positioned, sizeof positioned, nullptr));
  EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_PS_POSITIONED_DELETE | SQL_PS_POSITIONED_UPDATE | SQL_PS_SELECT_FOR_UPDATE),
            positioned);
  ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(Con.Dbc, SQL_STATIC_CURSOR_ATTRIBUTES2, &ca2, sizeof ca2, nullptr));
  EXPECT_TRUE(ca2 & SQL_CA2_LOCK_CONCURRENCY);
  EXPECT_FALSE(ca2 & SQL_CA2_OPT_VALUES_CONCURRENCY);
  ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(Con.Dbc, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &fwd1, sizeof fwd1, nullptr));
  EXPECT_TRUE(fwd1 & SQL_CA1_POS_UPDATE);
  SQLUSMALLINT has = SQL_FALSE;
  ASSERT_EQ(SQL_SUCCESS, SQLGetFunctions(Con.Dbc, SQL_API_SQLSETPOS, &has));
  EXPECT_EQ(SQL_TRUE, has);
  ASSERT_EQ(SQL_SUCCESS, SQLGetFunctions(Con.Dbc, SQL_API_SQLBULKOPERATIONS, &has));
  EXPECT_EQ(SQL_TRUE, has);
}

TEST_F(PositionedTest, ConcurrencyAttribute) {
  SQLULEN v = 0;
  EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0));
  ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(St, SQL_ATTR_CONCURRENCY, &v, 0, nullptr));
  EXPECT_EQ(static_cast<SQLULEN>(SQL_CONCUR_LOCK), v);
  // Optimistic concurrency is not offered: the driver says what it uses instead.
  for (SQLULEN asked : {static_cast<SQLULEN>(SQL_CONCUR_VALUES), static_cast<SQLULEN>(SQL_CONCUR_ROWVER)}) {
    // A substituted value is a success with the warning 01S02, so the application has to read the
    // attribute back to learn that it got SQL_CONCUR_LOCK.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetStmtAttr(St, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(asked), 0));
    EXPECT_EQ("01S02", state().substr(0, 5));
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(St, SQL_ATTR_CONCURRENCY, &v, 0, nullptr));
    EXPECT_EQ(static_cast<SQLULEN>(SQL_CONCUR_LOCK), v);
  }
  // A number that is no concurrency value at all is an error, not a substitution.
  EXPECT_EQ(SQL_ERROR, SQLSetStmtAttr(St, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(99), 0));
}

// Column-wise binding, a rowset of three: the second row's NAME changes, its ID is ignored and
// BORN (not bound) stays; the row status array says which row changed.
TEST_F(PositionedTest, UpdateOneRowOfAStaticRowsetColumnWise) {
  SQLUSMALLINT status[3] = {};
  SQLULEN fetched = 0;
  // The rowset size and the two pointers are set before the cursor opens. The driver keeps the
  // addresses, so status and fetched must live as long as the statement uses them.
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0));
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROW_STATUS_PTR, status, 0));
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
  ASSERT_EQ(SQL_SUCCESS, open("SELECT ID, NAME FROM PEOPLE ORDER BY ID")) << state();
  SQLINTEGER id[3] = {};
  char name[3][16] = {};
  SQLLEN idLen[3] = {}, nameLen[3] = {};
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_SLONG, id, 0, idLen));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 2, SQL_C_CHAR, name, sizeof name[0], nameLen));
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_NEXT, 0));
  ASSERT_EQ(3u, fetched);
  EXPECT_STREQ("Bob     ", name[1]);
  std::strcpy(name[1], "Bobby");
  nameLen[1] = SQL_NTS;
  // The buffer holds a wrong value on purpose: were the ignore indicator overlooked, ID would
  // become 99 and the checks below would show it.
  id[1] = 99;
  idLen[1] = SQL_COLUMN_IGNORE;
  // Rows are numbered from 1 within the rowset, so row 2 takes its values from index 1 of the
  // arrays.
  ASSERT_EQ(SQL_SUCCESS, SQLSetPos(St, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << state();
  // Rows the call does not address keep the status the fetch gave them.
  EXPECT_EQ(SQL_ROW_SUCCESS, status[0]);
  EXPECT_EQ(SQL_ROW_UPDATED, status[1]);
  EXPECT_EQ(SQL_ROW_SUCCESS, status[2]);
  SQLLEN count = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLRowCount(St, &count));
  EXPECT_EQ(1, count);
  // The cursor is on the changed row.
  char got[16] = {};
  SQLLEN ind = 0;
  // SQLSetPos moved the cursor to row 2 of the rowset, and SQLGetData reads from there. It returns
  // "2", the stored ID, not the 99 left in the bound buffer.
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(St, 1, SQL_C_CHAR, got, sizeof got, &ind));
  EXPECT_STREQ("2", got);
  SQLCloseCursor(St);
  EXPECT_EQ((Rows{{"1", "Ann     ", "1990-04-01"}, {"2", "Bobby   ", "1985-12-24"}, {"3", "Cyd     ", "2001-01-31"},
                  {"4", "Dan     ", "NULL"}}),
            query("SELECT ID, NAME, BORN FROM PEOPLE ORDER BY ID"));
  // Python reads the file itself, so this shows that the change reached the disk and that the
  // neighbouring records are intact; dbfread strips the padding the driver keeps.
  EXPECT_EQ("1|Ann|1990-04-01\n2|Bobby|1985-12-24\n3|Cyd|2001-01-31\n4|Dan|None\n", readWithDbfread());
}

// Row-wise binding with a bind offset; SQLSetPos row 0 changes every row of the rowset but the
// one the row operation array ignores; NULL through the indicator; a date and a memo.
TEST_F(PositionedTest, UpdateWholeRowsetRowWiseWithOffsetAndIgnoredRow) {
  // With row-wise binding one row's values and indicators lie together, and the driver steps from
  // row to row by sizeof(Row), the size given as the bind type.
  struct Row {
    SQLINTEGER Id;
    SQLLEN IdInd;
    char Name[16];
    SQLLEN NameInd;
    SQL_DATE_STRUCT Born;
    SQLLEN BornInd;
    char Note[32];
    SQLLEN NoteInd;
  };
  Row rows[4] = {};  // rows[0] is skipped by the bind offset
  // The driver adds this to every bound address, values and indicators alike. The bindings name
  // rows[0], so rowset rows 1 to 3 land in rows[1] to rows[3]. It is read through the pointer at
  // fetch and at SQLSetPos, so it must stay alive and unchanged between them.
  SQLLEN offset = sizeof(Row);
  SQLUSMALLINT status[3] = {};
  // Index 1 is the second row of the rowset, ID 3.
  SQLUSMALLINT operations[3] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED};
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0));
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0));
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0));
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROW_STATUS_PTR, status, 0));
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROW_OPERATION_PTR, operations, 0));
  ASSERT_EQ(SQL_SUCCESS, open("SELECT ID, NAME, BORN, NOTE FROM PEOPLE WHERE ID > 1 ORDER BY ID")) << state();
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_SLONG, &rows[0].Id, 0, &rows[0].IdInd));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 2, SQL_C_CHAR, rows[0].Name, sizeof rows[0].Name, &rows[0].NameInd));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 3, SQL_C_TYPE_DATE, &rows[0].Born, 0, &rows[0].BornInd));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 4, SQL_C_CHAR, rows[0].Note, sizeof rows[0].Note, &rows[0].NoteInd));
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_NEXT, 0)) << state();
  EXPECT_EQ(2, rows[1].Id);
  EXPECT_EQ(4, rows[3].Id);
  // The ignored row's buffer is changed too: if the operation array were overlooked, a record with
  // ID 103 would appear in the result below.
  for (Row* r : {&rows[1], &rows[2], &rows[3]}) {
    r->Id += 100;
    // The ID was raised just before, so ID 2 becomes 102 and its name "N102".
    std::snprintf(r->Name, sizeof r->Name, "N%d", static_cast<int>(r->Id));
    r->NameInd = SQL_NTS;
    r->Born = SQL_DATE_STRUCT{2020, 2, 29};
    r->BornInd = 0;
    // The indicator alone makes the value NULL; whatever the fetch left in Note is not looked at.
    r->NoteInd = SQL_NULL_DATA;
  }
  // Row 0 means the whole rowset, and the operation array is consulted for such a call.
  ASSERT_EQ(SQL_SUCCESS, SQLSetPos(St, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << state();
  EXPECT_EQ(SQL_ROW_UPDATED, status[0]);
  EXPECT_EQ(SQL_ROW_SUCCESS, status[1]);
  EXPECT_EQ(SQL_ROW_UPDATED, status[2]);
  SQLLEN count = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLRowCount(St, &count));
  // The count covers the rows changed, without the ignored one: 2 of the 3 in the rowset.
  EXPECT_EQ(2, count);
  SQLCloseCursor(St);
  // ID 3 keeps its name, date and memo, while the rows that were 2 and 4 sort last under their new
  // numbers.
  EXPECT_EQ((Rows{{"1", "Ann     ", "1990-04-01", "first"},
                  {"3", "Cyd     ", "2001-01-31", "third"},
                  {"102", "N102    ", "2020-02-29", "NULL"},
                  {"104", "N104    ", "2020-02-29", "NULL"}}),
            query("SELECT ID, NAME, BORN, NOTE FROM PEOPLE ORDER BY ID"));
}

// A forward-only cursor of single rows: delete the fetched row; a second change of it fails.
TEST_F(PositionedTest, DeleteTheCurrentRowOfAForwardOnlyCursor) {
  ASSERT_EQ(SQL_SUCCESS, open("SELECT NAME FROM PEOPLE", SQL_CURSOR_FORWARD_ONLY)) << state();
  SQLUSMALLINT status = 0;
  // The status pointer may be set while the cursor is open; the fetches and SQLSetPos calls that
  // follow fill it.
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROW_STATUS_PTR, &status, 0));
  char name[16];
  SQLLEN ind = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_CHAR, name, sizeof name, &ind));
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));
  EXPECT_STREQ("Bob     ", name);
  ASSERT_EQ(SQL_SUCCESS, SQLSetPos(St, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << state();
  EXPECT_EQ(SQL_ROW_DELETED, status);
  // The cursor still stands on the deleted row, which can no longer be changed: HY109 is an
  // invalid cursor position.
  EXPECT_EQ(SQL_ERROR, SQLSetPos(St, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ("HY109", state().substr(0, 5));
  EXPECT_EQ(SQL_ERROR, SQLSetPos(St, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  // The cursor goes on past the deleted row.
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St)) << state();
  EXPECT_STREQ("Cyd     ", name);
  // The buffer and its indicator are as the fetch left them, so the update writes the value it
  // read. It shows that the refused changes did not spoil the cursor for later rows.
  ASSERT_EQ(SQL_SUCCESS, SQLSetPos(St, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << state();  // same value again
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));
  // Four records were read although one was deleted on the way: Ann, Bob, Cyd and Dan, then the
  // end.
  EXPECT_EQ(SQL_NO_DATA, SQLFetch(St));
  SQLCloseCursor(St);
  EXPECT_EQ((Rows{{"1"}, {"3"}, {"4"}}), query("SELECT ID FROM PEOPLE ORDER BY ID"));
  EXPECT_EQ("1|Ann|1990-04-01\n3|Cyd|2001-01-31\n4|Dan|None\n", readWithDbfread());
}

// SQLBulkOperations(SQL_ADD) of a rowset of two bound rows, one with a NULL and an ignored
// column; the table's other columns stay blank.
TEST_F(PositionedTest, BulkAddInsertsTheBoundRows) {
  SQLUSMALLINT status[2] = {};
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0));
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROW_STATUS_PTR, status, 0));
  // Nothing is fetched from this result. It only names the table and columns for the insert, and
  // the new rows need not satisfy its WHERE clause.
  ASSERT_EQ(SQL_SUCCESS, open("SELECT ID, NAME, BORN FROM PEOPLE WHERE ID = 1", SQL_CURSOR_FORWARD_ONLY)) << state();
  SQLINTEGER id[2] = {7, 8};
  char name[2][10] = {"Gus", "Hal"};
  char born[2][12] = {"2010-10-10", "ignored"};
  // The indicators decide over the buffers: "Hal" is not stored because its length is
  // SQL_NULL_DATA, and "ignored", which is no date, is never converted because its column is
  // skipped.
  SQLLEN idLen[2] = {0, 0}, nameLen[2] = {SQL_NTS, SQL_NULL_DATA}, bornLen[2] = {SQL_NTS, SQL_COLUMN_IGNORE};
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_SLONG, id, 0, idLen));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 2, SQL_C_CHAR, name, sizeof name[0], nameLen));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 3, SQL_C_CHAR, born, sizeof born[0], bornLen));
  // The number of rows comes from the row array size, 2, and not from what the query returns.
  ASSERT_EQ(SQL_SUCCESS, SQLBulkOperations(St, SQL_ADD)) << state();
  EXPECT_EQ(SQL_ROW_ADDED, status[0]);
  EXPECT_EQ(SQL_ROW_ADDED, status[1]);
  SQLLEN count = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLRowCount(St, &count));
  EXPECT_EQ(2, count);
  SQLCloseCursor(St);
  EXPECT_EQ((Rows{{"7", "Gus     ", "2010-10-10"}, {"8", "NULL", "NULL"}}),
            query("SELECT ID, NAME, BORN FROM PEOPLE WHERE ID > 4 ORDER BY ID"));
  // The same blank fields look different here: dbfread gives an empty string for the NAME and None
  // for the BORN of record 8, where the driver gives NULL for both.
  EXPECT_NE(std::string::npos, readWithDbfread().find("4|Dan|None\n7|Gus|2010-10-10\n8||None\n"))
      << readWithDbfread();
}

// A value fetched truncated is not written back cut short: the row fails, the memo stays.
TEST_F(PositionedTest, TruncatedBufferIsNotWrittenBack) {
  ASSERT_EQ(SQL_SUCCESS, open("SELECT ID, NOTE FROM PEOPLE WHERE ID = 1")) << state();
  SQLINTEGER id = 0;
  // Room for three characters and the terminator, so the memo "first" is fetched as "fir".
  char note[4];
  SQLLEN idInd = 0, noteInd = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_SLONG, &id, 0, &idInd));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 2, SQL_C_CHAR, note, sizeof note, &noteInd));
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLFetch(St));
  // The indicator holds the full length, 5, against the 3 characters that fit; this is how a cut
  // value can be told from a whole one.
  EXPECT_EQ(5, noteInd);
  // A valid change to another column is made as well, to show that the row fails as a whole: ID
  // must still be 1 afterwards.
  id = 11;
  EXPECT_EQ(SQL_ERROR, SQLSetPos(St, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ("22001", state().substr(0, 5));
  SQLCloseCursor(St);
  // PEOPLE has no column named ROWID, so the name means the record number and finds the row
  // whatever its ID became.
  EXPECT_EQ((Rows{{"1", "first"}}), query("SELECT ID, NOTE FROM PEOPLE WHERE ROWID = 1"));
}

// The row identity the engine reads with a changeable query is not a result column.
TEST_F(PositionedTest, ChangeableQueryHasOnlyItsOwnColumns) {
  SQLSMALLINT cols = 0;
  // Set before the prepare, so the statement is prepared as a changeable query and the column
  // count is tested in that state, both before and after execution.
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0));
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT * FROM PEOPLE")), SQL_NTS));
  ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(St, &cols));
  EXPECT_EQ(4, cols);
  ASSERT_EQ(SQL_SUCCESS, SQLExecute(St)) << state();
  ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(St, &cols));
  EXPECT_EQ(4, cols);
  char buf[16];
  SQLLEN ind = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));
  // Column 5 is the first number past the four fields of PEOPLE; it must be refused as an invalid
  // index (07009) and not reveal the row identity.
  EXPECT_EQ(SQL_ERROR, SQLGetData(St, 5, SQL_C_CHAR, buf, sizeof buf, &ind));
  EXPECT_EQ("07009", state().substr(0, 5));
  // The delete shows that the identity is there all the same: the first record goes, and IDs 2 to
  // 4 remain.
  ASSERT_EQ(SQL_SUCCESS, SQLSetPos(St, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << state();
  SQLCloseCursor(St);
  EXPECT_EQ((Rows{{"2"}, {"3"}, {"4"}}), query("SELECT ID FROM PEOPLE ORDER BY ID"));
}

// An ODBC 2 application: SQLSetScrollOptions, SQLExtendedFetch and SQLSetPos SQL_ADD.
TEST_F(PositionedTest, Odbc2ApplicationAddsThroughSetPos) {
  // The ODBC version belongs to the environment, so an ODBC 2 application needs an environment and
  // connection of its own beside Con.
  OdbcConnection con2(SQL_OV_ODBC2);
  ASSERT_TRUE(SQL_SUCCEEDED(con2.driverConnect(std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir + ";")));
  SQLHSTMT st = SQL_NULL_HSTMT;
  ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, con2.Dbc, &st));
  // One call sets the concurrency, the cursor type and a rowset of one row, which ODBC 3 sets as
  // separate statement attributes.
  ASSERT_EQ(SQL_SUCCESS, SQLSetScrollOptions(st, SQL_CONCUR_LOCK, SQL_SCROLL_STATIC, 1));
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT ID, NAME FROM PEOPLE")),
                                       SQL_NTS))
      << odbcDiagnostics(SQL_HANDLE_STMT, st);
  SQLINTEGER id = 0;
  char name[16];
  SQLLEN idInd = 0, nameInd = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &idInd));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(st, 2, SQL_C_CHAR, name, sizeof name, &nameInd));
  SQLULEN fetched = 0;
  SQLUSMALLINT status = 0;
  // The row count and status array are arguments here, not statement attributes.
  ASSERT_EQ(SQL_SUCCESS, SQLExtendedFetch(st, SQL_FETCH_NEXT, 0, &fetched, &status));
  id = 50;
  std::strcpy(name, "Ida");
  nameInd = SQL_NTS;
  // The row number selects the buffers that supply the new record; the fetched row itself is not
  // changed.
  ASSERT_EQ(SQL_SUCCESS, SQLSetPos(st, 1, SQL_ADD, SQL_LOCK_NO_CHANGE)) << odbcDiagnostics(SQL_HANDLE_STMT, st);
  // Freed before con2 goes out of scope, since its destructor disconnects.
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  // The read goes through Con, the other connection, so the new record is visible beyond the
  // connection that added it.
  EXPECT_EQ((Rows{{"50", "Ida     "}}), query("SELECT ID, NAME FROM PEOPLE WHERE ID = 50"));
}

// UPDATE and DELETE ... WHERE CURRENT OF a cursor opened with FOR UPDATE (the concurrency is
// left read-only) change that cursor's current row; the wrong table, an unknown cursor or a
// cursor without a current row change nothing.
TEST_F(PositionedTest, WhereCurrentOfChangesTheNamedCursorsRow) {
  SQLULEN concurrency = 0;
  // The name is given before the cursor opens, and the statements below refer to the cursor by it.
  ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>("C1")), SQL_NTS));
  ASSERT_EQ(SQL_SUCCESS,
            open("SELECT ID, NAME FROM PEOPLE WHERE ID >= 2 ORDER BY ID FOR UPDATE OF NAME", SQL_CURSOR_FORWARD_ONLY,
                 SQL_CONCUR_READ_ONLY))
      << state();
  ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(St, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr));
  EXPECT_EQ(static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY), concurrency);
  SQLHSTMT change = SQL_NULL_HSTMT;
  // St is busy with its open cursor, so the changes run on a second statement. It is on the same
  // connection because a cursor name is known only within its connection.
  ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con.Dbc, &change));
  auto run = [&](const char* sql) {
    return SQLExecDirect(change, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
  };
  auto changeState = [&] { return odbcState(SQL_HANDLE_STMT, change).substr(0, 5); };
  // An open cursor has no current row until the first fetch, hence 24000.
  EXPECT_EQ(SQL_ERROR, run("UPDATE PEOPLE SET NAME = 'x' WHERE CURRENT OF C1"));  // not fetched yet
  EXPECT_EQ("24000", changeState());
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));  // ID 2
  EXPECT_EQ(SQL_ERROR, run("UPDATE PEOPLE SET NAME = 'x' WHERE CURRENT OF NOSUCH"));
  EXPECT_EQ("34000", changeState());
  // C1 is on a row of PEOPLE, so a change of TEAMS through it is refused.
  EXPECT_EQ(SQL_ERROR, run("UPDATE TEAMS SET TITLE = 'x' WHERE CURRENT OF C1"));
  EXPECT_EQ("HY000", changeState());
  // A parameter of the statement, then the cursor's row.
  SQLCHAR value[] = "Bix";
  SQLLEN valueLen = SQL_NTS;
  ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(change, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 8, 0, value, 0, &valueLen));
  // Table and cursor names match without regard to case. The statement has one parameter of its
  // own, bound as number 1; finding the cursor's row takes none from the application.
  ASSERT_EQ(SQL_SUCCESS, run("UPDATE people SET NAME = ? WHERE CURRENT OF c1")) << odbcDiagnostics(SQL_HANDLE_STMT, change);
  SQLLEN count = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLRowCount(change, &count));
  EXPECT_EQ(1, count);
  // The bindings point at local variables and would otherwise remain for the statements that
  // follow.
  SQLFreeStmt(change, SQL_RESET_PARAMS);
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));  // ID 3
  // The closing semicolon after the cursor name is accepted.
  ASSERT_EQ(SQL_SUCCESS, run("DELETE FROM PEOPLE WHERE CURRENT OF C1;")) << odbcDiagnostics(SQL_HANDLE_STMT, change);
  ASSERT_EQ(SQL_SUCCESS, SQLRowCount(change, &count));
  EXPECT_EQ(1, count);
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));  // ID 4
  // The current row deleted by a change of its own cursor's rows: nothing to change.
  ASSERT_EQ(SQL_SUCCESS, run("DELETE FROM PEOPLE WHERE ID = 4"));
  // A vanished row is a warning, 01001, and not an error: the statement ran but changed nothing.
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, run("UPDATE PEOPLE SET NAME = 'x' WHERE CURRENT OF C1"));
  EXPECT_EQ("01001", changeState());
  EXPECT_EQ(SQL_NO_DATA, SQLFetch(St));
  SQLFreeHandle(SQL_HANDLE_STMT, change);
  SQLCloseCursor(St);
  // ID 2 was renamed through the cursor, ID 3 deleted through it and ID 4 deleted by the search;
  // ID 1 was never in the result.
  EXPECT_EQ((Rows{{"1", "Ann     "}, {"2", "Bix     "}}),
            query("SELECT ID, NAME FROM PEOPLE ORDER BY ID"));
  EXPECT_EQ((Rows{{"1", "Red   "}}), query("SELECT ID, TITLE FROM TEAMS"));
}

// A table with a column named ROWID: changes still find the row by its record number.
TEST_F(PositionedTest, TableWithARowidColumnIsChangedByRecordNumber) {
  // The records were added with ROWID 3, 1 and 2 in that order, so the column value 1 and the
  // record number 2 differ. A change that took the column for the record number would hit the
  // wrong record.
  ASSERT_EQ(SQL_SUCCESS, open("SELECT ROWID, CODE FROM CODES WHERE ROWID = 1")) << state();  // record 2
  SQLINTEGER rowid = 0;
  char code[8];
  SQLLEN rowidInd = 0, codeInd = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_SLONG, &rowid, 0, &rowidInd));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 2, SQL_C_CHAR, code, sizeof code, &codeInd));
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));
  EXPECT_EQ(1, rowid);
  // This ROWID is an ordinary field and is written. The delete after the update must still find
  // the record although the field now holds 7.
  rowid = 7;
  std::strcpy(code, "z");
  codeInd = SQL_NTS;
  ASSERT_EQ(SQL_SUCCESS, SQLSetPos(St, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << state();
  ASSERT_EQ(SQL_SUCCESS, SQLSetPos(St, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << state();
  SQLCloseCursor(St);
  // _ROWID_ gives the record number where a field hides the name ROWID. Records 1 and 3 remain
  // with their numbers, so the deleted one was record 2.
  EXPECT_EQ((Rows{{"1", "3", "c   "}, {"3", "2", "b   "}}), query("SELECT _ROWID_, ROWID, CODE FROM CODES ORDER BY 1"));
}

TEST_F(PositionedTest, RefreshRestoresTheBuffersFromTheRowsetOfAStaticCursor) {
  ASSERT_EQ(SQL_SUCCESS, open("SELECT NAME FROM PEOPLE ORDER BY ID")) << state();
  char name[16];
  SQLLEN ind = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_CHAR, name, sizeof name, &ind));
  // Row 3 in the order of ID is Cyd. It becomes the only row of the rowset, so the refresh below
  // addresses it as row 1.
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_ABSOLUTE, 3));
  std::strcpy(name, "scribble");
  // Refresh copies from the rowset to the bound buffers, the opposite way to an update, so the
  // overwritten text is lost and the table is not touched.
  ASSERT_EQ(SQL_SUCCESS, SQLSetPos(St, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << state();
  EXPECT_STREQ("Cyd     ", name);
}

// What refuses a positioned change: a read-only cursor, results that are not plain columns of
// one table, lock types, bookmarks, bad operations and rows.
TEST_F(PositionedTest, ChangesThatAreRefused) {
  SQLINTEGER id = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQL_SUCCESS, open("SELECT ID FROM PEOPLE", SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_SLONG, &id, 0, &ind));
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));
  // A read-only cursor gives HY092 for a change of a row and for an insert alike, while the
  // results listed below give HYC00 under a cursor that allows changes.
  EXPECT_EQ(SQL_ERROR, SQLSetPos(St, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ("HY092", state().substr(0, 5));
  EXPECT_EQ(SQL_ERROR, SQLBulkOperations(St, SQL_ADD));
  EXPECT_EQ("HY092", state().substr(0, 5));

  // In turn: an explicit join, a join by WHERE, an aggregate, a grouping, DISTINCT, an expression,
  // a union and a subquery as a column. ID 1 is in both PEOPLE and TEAMS, so the joins too return
  // the row that the loop fetches.
  const char* const notUpdatable[] = {
      "SELECT P.ID FROM PEOPLE P JOIN TEAMS T ON P.ID = T.ID",
      "SELECT P.ID FROM PEOPLE P, TEAMS T WHERE P.ID = T.ID",
      "SELECT COUNT(*) FROM PEOPLE",
      "SELECT ID FROM PEOPLE GROUP BY ID",
      "SELECT DISTINCT ID FROM PEOPLE",
      "SELECT ID + 1 FROM PEOPLE",
      "SELECT ID FROM PEOPLE UNION SELECT ID FROM TEAMS",
      "SELECT (SELECT ID FROM TEAMS) FROM PEOPLE",
  };
  for (const char* sql : notUpdatable) {
    SCOPED_TRACE(sql);
    // The query itself opens and can be read even though changes were asked for; the refusal comes
    // with the change. Column 1 is still bound to id, because open keeps the bindings.
    ASSERT_TRUE(SQL_SUCCEEDED(open(sql))) << state();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(St)) << state();
    EXPECT_EQ(SQL_ERROR, SQLSetPos(St, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("HYC00", state().substr(0, 5));
    EXPECT_EQ(SQL_ERROR, SQLSetPos(St, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(St, SQL_ADD));
    EXPECT_EQ("HYC00", state().substr(0, 5));
  }
  ASSERT_EQ(SQL_SUCCESS, open("SELECT ID FROM PEOPLE"));
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));
  EXPECT_EQ(SQL_ERROR, SQLSetPos(St, 1, SQL_DELETE, SQL_LOCK_EXCLUSIVE));
  EXPECT_EQ("HYC00", state().substr(0, 5));
  // The rowset has one row, so row 2 is out of range although the table holds four records.
  EXPECT_EQ(SQL_ERROR, SQLSetPos(St, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ("HY107", state().substr(0, 5));
  EXPECT_EQ(SQL_ERROR, SQLBulkOperations(St, SQL_UPDATE_BY_BOOKMARK));
  EXPECT_EQ("HY092", state().substr(0, 5));  // SQL_ATTR_USE_BOOKMARKS is off
  SQLCloseCursor(St);
  // Counting the records shows that none of the refused deletes and inserts took effect.
  EXPECT_EQ(4u, query("SELECT ID FROM PEOPLE").size());  // nothing changed
  EXPECT_EQ(1u, query("SELECT ID FROM TEAMS").size());
}

// A row that someone else deleted after the static cursor read it: the change finds no row.
TEST_F(PositionedTest, ChangeOfARowDeletedMeanwhileIsAConflict) {
  SQLUSMALLINT status = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROW_STATUS_PTR, &status, 0));
  ASSERT_EQ(SQL_SUCCESS, open("SELECT NAME FROM PEOPLE WHERE ID = 3")) << state();
  char name[16];
  SQLLEN ind = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_CHAR, name, sizeof name, &ind));
  // The fetch comes before the delete below, so the cursor holds a row whose record then
  // disappears.
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));
  SQLHSTMT other = SQL_NULL_HSTMT;
  ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con.Dbc, &other));
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(other, reinterpret_cast<SQLCHAR*>(const_cast<char*>("DELETE FROM PEOPLE WHERE ID = 3")),
                                       SQL_NTS));
  SQLFreeHandle(SQL_HANDLE_STMT, other);
  std::strcpy(name, "Zed");
  // The call succeeds with a warning, so a caller that tests only for failure would miss the
  // conflict; the row status, SQL_ROW_ERROR, tells that this row was not changed.
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(St, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ("01001", state().substr(0, 5));
  EXPECT_EQ(SQL_ROW_ERROR, status);
  SQLCloseCursor(St);
  // Cyd is gone and no record is named "Zed": the update neither revived the deleted record nor
  // touched another.
  EXPECT_EQ((Rows{{"Ann     "}, {"Bob     "}, {"Dan     "}}), query("SELECT NAME FROM PEOPLE ORDER BY ID"));
}

// Selecting the record number with the columns keeps the result changeable; the record number
// itself is read, not written.
TEST_F(PositionedTest, RecordNumberColumnIsNotWritten) {
  ASSERT_EQ(SQL_SUCCESS, open("SELECT ROWID, NAME FROM PEOPLE WHERE ID = 2")) << state();
  SQLINTEGER rowid = 0;
  char name[16];
  SQLLEN rowidInd = 0, nameInd = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_SLONG, &rowid, 0, &rowidInd));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 2, SQL_C_CHAR, name, sizeof name, &nameInd));
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));
  EXPECT_EQ(2, rowid);
  // The buffer is changed without SQL_COLUMN_IGNORE, as a client that writes back all its bound
  // columns would do; the update must still succeed and leave the record number alone.
  rowid = 9;
  std::strcpy(name, "Bea");
  nameInd = SQL_NTS;
  ASSERT_EQ(SQL_SUCCESS, SQLSetPos(St, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << state();
  SQLCloseCursor(St);
  // The record number and the ID are still 2, and only the name changed.
  EXPECT_EQ((Rows{{"2", "2", "Bea     "}}), query("SELECT ROWID, ID, NAME FROM PEOPLE WHERE ID = 2"));
}

}  // namespace
