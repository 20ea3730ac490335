// Keyset-driven cursors through the driver manager: what SQLGetInfo and the cursor attributes
// say, a result without row identities getting a static cursor, and how a keyset-driven cursor
// over one table differs from a static one when another program (a child process through
// pyodbc) changes, deletes and adds rows: it shows their changes and deletions but not their
// additions, and a positioned change keeps what the other program wrote, where a static cursor
// refuses the change (01001). Its own deletions leave the result, its own additions join it.
// The files are read back by python3-dbfread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "odbc/odbc_test_support.h"

namespace {

// PEOPLE (dBASE III): ID N(4), NAME C(8), CITY C(8); records 1..4.
const char* const kFixtureScript = R"PY(
import os, sys
sys.path.insert(0, sys.argv[1])
import dbf_writer as w
t = w.DbfWriter(os.path.join(sys.argv[2], "PEOPLE.DBF"),
                [w.Column("ID", "N", 4), w.Column("NAME", "C", 8), w.Column("CITY", "C", 8)], w.DBASE3)
for row in [(10, "Ann", "Oslo"), (20, "Bob", "Rome"), (30, "Cyd", "Kiev"), (40, "Dan", "Lima")]:
    t.add(list(row))
t.close()
)PY";

// Another program: runs each statement argument through the driver in autocommit mode.
const char* const kOtherProgram = R"PY(
import sys, pyodbc
c = pyodbc.connect("DRIVER={%s};Database=%s;" % (sys.argv[1], sys.argv[2]), autocommit=True)
for sql in sys.argv[3:]:
    c.execute(sql)
print("done")
)PY";

const char* const kReadScript = R"PY(
import sys, dbfread
print(" ".join("%s=%s/%s" % (r["ID"], r["NAME"], r["CITY"]) for r in dbfread.DBF(sys.argv[1] + "/PEOPLE.DBF")))
)PY";

class KeysetCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = odbcTestRoot() + "/keyset/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    std::ofstream(Dir + "/../make_fixture.py") << kFixtureScript;
    std::ofstream(Dir + "/../other.py") << kOtherProgram;
    std::ofstream(Dir + "/../read.py") << kReadScript;
    const std::string built = odbcRunCommand("/usr/bin/python3 " + Dir + "/../make_fixture.py " + DBF_SOURCE_DIR
                                             "/scripts " + Dir + " 2>&1; echo rc=$?");
    ASSERT_NE(std::string::npos, built.find("rc=0")) << built;
    ASSERT_TRUE(SQL_SUCCEEDED(Con->driverConnect(std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir + ";")))
        << odbcDiagnostics(SQL_HANDLE_DBC, Con->Dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con->Dbc, &St));
  }
  void TearDown() override {
    if (St) SQLFreeHandle(SQL_HANDLE_STMT, St);
    St = SQL_NULL_HSTMT;
  }
  // A new connection over fresh files.
  void restart() {
    TearDown();
    Con = std::make_unique<OdbcConnection>();
    SetUp();
  }
  std::string state() { return odbcState(SQL_HANDLE_STMT, St); }
  void setAttr(SQLINTEGER a, SQLULEN v) {
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, a, reinterpret_cast<SQLPOINTER>(v), 0)) << state();
  }
  // Opens `sql` with the cursor type and concurrency, one row a rowset, ID/NAME/CITY bound.
  void open(const std::string& sql, SQLULEN cursor, SQLULEN concurrency = SQL_CONCUR_LOCK) {
    setAttr(SQL_ATTR_CURSOR_TYPE, cursor);
    setAttr(SQL_ATTR_CONCURRENCY, concurrency);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROW_STATUS_PTR, &Status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))
        << state();
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_SLONG, &Id, 0, &IdInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 2, SQL_C_CHAR, Name, sizeof Name, &NameInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 3, SQL_C_CHAR, City, sizeof City, &CityInd));
  }
  // The fetched row as "ID=NAME/CITY" (trailing blanks cut), "deleted", or the return code.
  std::string fetch(SQLSMALLINT orientation = SQL_FETCH_NEXT, SQLLEN offset = 0) {
    Status = 0;
    const SQLRETURN rc = SQLFetchScroll(St, orientation, offset);
    if (rc == SQL_NO_DATA) return "no data";
    if (!SQL_SUCCEEDED(rc)) return "error " + state();
    if (Status == SQL_ROW_DELETED) return "deleted";
    return row();
  }
  std::string row() {
    auto cut = [](const char* s) {
      std::string t(s);
      while (!t.empty() && t.back() == ' ') t.pop_back();
      return t;
    };
    return std::to_string(Id) + "=" + cut(Name) + "/" + cut(City);
  }
  // Runs the statements in another process through the driver.
  void otherProgram(const std::vector<std::string>& statements) {
    std::string command = "/usr/bin/python3 " + Dir + "/../other.py " + DBF_DRIVER_PATH + " " + Dir;
    for (const std::string& s : statements) command += " \"" + s + "\"";
    ASSERT_EQ("done\n", odbcRunCommand(command + " 2>&1"));
  }
  std::string readWithDbfread() { return odbcRunCommand("/usr/bin/python3 " + Dir + "/../read.py " + Dir + " 2>&1"); }

  std::string Dir;
  std::unique_ptr<OdbcConnection> Con = std::make_unique<OdbcConnection>();
  SQLHSTMT St = SQL_NULL_HSTMT;
  SQLUSMALLINT Status = 0;
  SQLINTEGER Id = 0;
  char Name[16] = {};
  char City[16] = {};
  SQLLEN IdInd = 0, NameInd = 0, CityInd = 0;
};

TEST_F(KeysetCursorTest, InfoAndAttributesSayWhatWorks) {
  SQLUINTEGER options = 0, ca1 = 0, ca2 = 0, dynamicCa1 = 1;
  ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(Con->Dbc, SQL_SCROLL_OPTIONS, &options, sizeof options, nullptr));
  EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_SO_FORWARD_ONLY | SQL_SO_STATIC | SQL_SO_KEYSET_DRIVEN), options);
  ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(Con->Dbc, SQL_KEYSET_CURSOR_ATTRIBUTES1, &ca1, sizeof ca1, nullptr));
  for (SQLUINTEGER bit : {SQL_CA1_BOOKMARK, SQL_CA1_POS_UPDATE, SQL_CA1_POS_DELETE, SQL_CA1_POS_REFRESH,
                          SQL_CA1_BULK_ADD, SQL_CA1_BULK_UPDATE_BY_BOOKMARK, SQL_CA1_ABSOLUTE})
    EXPECT_TRUE(ca1 & bit) << bit;
  ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(Con->Dbc, SQL_KEYSET_CURSOR_ATTRIBUTES2, &ca2, sizeof ca2, nullptr));
  for (SQLUINTEGER bit : {SQL_CA2_SENSITIVITY_ADDITIONS, SQL_CA2_SENSITIVITY_DELETIONS, SQL_CA2_SENSITIVITY_UPDATES,
                          SQL_CA2_LOCK_CONCURRENCY, SQL_CA2_READ_ONLY_CONCURRENCY})
    EXPECT_TRUE(ca2 & bit) << bit;
  EXPECT_FALSE(ca2 & SQL_CA2_OPT_VALUES_CONCURRENCY);
  ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(Con->Dbc, SQL_DYNAMIC_CURSOR_ATTRIBUTES1, &dynamicCa1, sizeof dynamicCa1, nullptr));
  EXPECT_EQ(0u, dynamicCa1);

  SQLULEN type = 0;
  setAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  // A dynamic cursor is asked for: the cursor is keyset-driven instead.
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO,
            SQLSetStmtAttr(St, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_DYNAMIC), 0));
  EXPECT_EQ("01S02", state().substr(0, 5));
  ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(St, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
  EXPECT_EQ(static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN), type);

  // ODBC's interplay: an insensitive cursor is static and read-only; asking for a concurrency
  // that changes rows afterwards (as LibreOffice's insensitive RowSet does) keeps it static.
  SQLULEN concurrency = 0, sensitivity = 0;
  setAttr(SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE);
  ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(St, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
  ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(St, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr));
  EXPECT_EQ(static_cast<SQLULEN>(SQL_CURSOR_STATIC), type);
  EXPECT_EQ(static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY), concurrency);
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO,
            SQLSetStmtAttr(St, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0));
  ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(St, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
  ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(St, SQL_ATTR_CURSOR_SENSITIVITY, &sensitivity, 0, nullptr));
  EXPECT_EQ(static_cast<SQLULEN>(SQL_CURSOR_STATIC), type);
  EXPECT_EQ(static_cast<SQLULEN>(SQL_UNSPECIFIED), sensitivity);
  EXPECT_EQ(SQL_ERROR, SQLSetStmtAttr(St, SQL_ATTR_CURSOR_SENSITIVITY, reinterpret_cast<SQLPOINTER>(SQL_SENSITIVE), 0));
  EXPECT_EQ("HYC00", state().substr(0, 5));  // others' additions are never seen
  setAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);

  // A result without row identities (an aggregate, a join) gets a static cursor when it runs.
  for (const char* sql : {"SELECT COUNT(*) FROM PEOPLE", "SELECT a.ID, b.NAME FROM PEOPLE a, PEOPLE b"}) {
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS))
        << sql;
    EXPECT_EQ("01S02", state().substr(0, 5)) << sql;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(St, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
    EXPECT_EQ(static_cast<SQLULEN>(SQL_CURSOR_STATIC), type) << sql;
    EXPECT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_LAST, 0)) << sql;
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(St));
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(St, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
    EXPECT_EQ(static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN), type) << sql;
  }
}

// Another program changes record 2, deletes record 3 and adds one after the cursor opened: a
// keyset-driven cursor shows the change and the deletion (a hole once, gone after it moves
// on) but not the addition; a static cursor shows the rows as they were when it opened.
TEST_F(KeysetCursorTest, OtherProgramsChangesAsEachCursorShowsThem) {
  struct Case {
    SQLULEN Cursor;
    std::vector<std::string> Rows;       // FETCH_FIRST, then NEXT to the end
    std::vector<std::string> RowsAgain;  // scrolled through again
  };
  const Case cases[] = {
      {SQL_CURSOR_KEYSET_DRIVEN,
       {"10=Ann/Oslo", "20=Bobby/Rome", "deleted", "40=Dan/Lima", "no data"},
       {"10=Ann/Oslo", "20=Bobby/Rome", "40=Dan/Lima", "no data"}},
      {SQL_CURSOR_STATIC,
       {"10=Ann/Oslo", "20=Bob/Rome", "30=Cyd/Kiev", "40=Dan/Lima", "no data"},
       {"10=Ann/Oslo", "20=Bob/Rome", "30=Cyd/Kiev", "40=Dan/Lima", "no data"}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Cursor);
    if (round++) restart();
    open("SELECT ID, NAME, CITY FROM PEOPLE", c.Cursor, SQL_CONCUR_READ_ONLY);
    otherProgram({"UPDATE PEOPLE SET NAME = 'Bobby' WHERE ID = 20", "DELETE FROM PEOPLE WHERE ID = 30",
                  "INSERT INTO PEOPLE VALUES (50, 'Eve', 'Faro')"});
    std::vector<std::string> seen{fetch(SQL_FETCH_FIRST)};
    while (seen.back() != "no data" && seen.size() < 8) seen.push_back(fetch());
    EXPECT_EQ(c.Rows, seen);
    seen = {fetch(SQL_FETCH_FIRST)};
    while (seen.back() != "no data" && seen.size() < 8) seen.push_back(fetch());
    EXPECT_EQ(c.RowsAgain, seen);
  }
}

// A row another program changed after the cursor opened, then changed through the cursor: the
// keyset-driven cursor read it again under its lock, so the change keeps the other program's
// CITY; the static cursor's copy is stale, and the change is refused rather than overwriting.
TEST_F(KeysetCursorTest, PositionedChangeAfterAnotherProgramsChangeLosesNothing) {
  struct Case {
    SQLULEN Cursor;
    std::string Fetched;
    SQLRETURN Update;
    std::string State;
    std::string File;
  };
  const Case cases[] = {
      {SQL_CURSOR_KEYSET_DRIVEN, "20=Bob/Pisa", SQL_SUCCESS, "",
       "10=Ann/Oslo 20=Bea/Pisa 30=Cyd/Kiev 40=Dan/Lima"},
      {SQL_CURSOR_STATIC, "20=Bob/Rome", SQL_SUCCESS_WITH_INFO, "01001",
       "10=Ann/Oslo 20=Bob/Pisa 30=Cyd/Kiev 40=Dan/Lima"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Cursor);
    if (round++) restart();
    open("SELECT ID, NAME, CITY FROM PEOPLE", c.Cursor);
    EXPECT_EQ("10=Ann/Oslo", fetch());  // record 1 locked; record 2 is free
    otherProgram({"UPDATE PEOPLE SET CITY = 'Pisa' WHERE ID = 20"});
    EXPECT_EQ(c.Fetched, fetch());
    std::strcpy(Name, "Bea");
    NameInd = SQL_NTS;
    CityInd = SQL_NTS;
    EXPECT_EQ(c.Update, SQLSetPos(St, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    if (!c.State.empty()) {
      EXPECT_EQ(c.State, state().substr(0, 5));
    }
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(St));
    EXPECT_EQ(c.File + "\n", readWithDbfread());
  }
}

// The cursor's own changes with bookmarks, as an editing client makes them: a deleted row is a
// hole until the cursor moves on and then leaves the result; an added row joins it at the end;
// SQL_REFRESH reads the row again from the table.
TEST_F(KeysetCursorTest, OwnDeletionsLeaveAndAdditionsJoin) {
  setAttr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
  open("SELECT ID, NAME, CITY FROM PEOPLE WHERE ID > 10", SQL_CURSOR_KEYSET_DRIVEN);
  EXPECT_EQ("20=Bob/Rome", fetch());
  EXPECT_EQ("30=Cyd/Kiev", fetch());
  ASSERT_EQ(SQL_SUCCESS, SQLSetPos(St, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << state();
  EXPECT_EQ(SQL_ROW_DELETED, Status);
  EXPECT_EQ(SQL_ERROR, SQLSetPos(St, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));  // the row is gone
  EXPECT_EQ("40=Dan/Lima", fetch());
  EXPECT_EQ("20=Bob/Rome", fetch(SQL_FETCH_PRIOR));  // the deleted row left the result
  EXPECT_EQ("40=Dan/Lima", fetch(SQL_FETCH_ABSOLUTE, 2));

  Id = 50;
  std::strcpy(Name, "Eve");
  std::strcpy(City, "Faro");
  IdInd = 0;
  NameInd = CityInd = SQL_NTS;
  unsigned char bookmark[4] = {};
  SQLLEN bookmarkLen = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 0, SQL_C_VARBOOKMARK, bookmark, sizeof bookmark, &bookmarkLen));
  ASSERT_EQ(SQL_SUCCESS, SQLBulkOperations(St, SQL_ADD)) << state();
  EXPECT_EQ(5, bookmark[0]);  // the new record's number
  EXPECT_EQ("50=Eve/Faro", fetch(SQL_FETCH_LAST));
  EXPECT_EQ("40=Dan/Lima", fetch(SQL_FETCH_PRIOR));

  // Refresh: the rowset's row (not locked by a read-only cursor) read again from the file.
  ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(St));
  SQLBindCol(St, 0, SQL_C_VARBOOKMARK, nullptr, 0, nullptr);
  open("SELECT ID, NAME, CITY FROM PEOPLE WHERE ID = 40", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY);
  EXPECT_EQ("40=Dan/Lima", fetch());
  otherProgram({"UPDATE PEOPLE SET CITY = 'Baku' WHERE ID = 40"});
  ASSERT_EQ(SQL_SUCCESS, SQLSetPos(St, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << state();
  EXPECT_EQ("40=Dan/Baku", row());
  otherProgram({"DELETE FROM PEOPLE WHERE ID = 40"});
  ASSERT_EQ(SQL_SUCCESS, SQLSetPos(St, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << state();
  EXPECT_EQ(SQL_ROW_DELETED, Status);
  char name[16];
  SQLLEN nameLen = 0;
  EXPECT_EQ(SQL_ERROR, SQLGetData(St, 2, SQL_C_CHAR, name, sizeof name, &nameLen));  // its values are gone
  EXPECT_EQ("HY109", state().substr(0, 5));
  ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(St));
  EXPECT_EQ("10=Ann/Oslo 20=Bob/Rome 50=Eve/Faro\n", readWithDbfread());
}

// A static cursor that has changed one row (and read it again) and then fetches a row another
// program changed meanwhile: the change of that row is still refused (01001), and the other
// program's value stays. The same when another statement of the connection has queried the
// table in between.
TEST_F(KeysetCursorTest, StaticCursorRefusesAStaleRowAfterItsOwnChanges) {
  for (const bool otherQuery : {false, true}) {
    SCOPED_TRACE(otherQuery);
    restart();
    open("SELECT ID, NAME, CITY FROM PEOPLE", SQL_CURSOR_STATIC);
    EXPECT_EQ("10=Ann/Oslo", fetch());
    if (otherQuery) {
      SQLHSTMT q = SQL_NULL_HSTMT;
      ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con->Dbc, &q));
      SQLSetStmtAttr(q, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0);
      ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(q, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT NAME FROM PEOPLE")),
                                           SQL_NTS));
      while (SQL_SUCCEEDED(SQLFetch(q))) {
      }
      SQLFreeHandle(SQL_HANDLE_STMT, q);
    } else {
      std::strcpy(Name, "Ada");
      NameInd = CityInd = SQL_NTS;
      ASSERT_EQ(SQL_SUCCESS, SQLSetPos(St, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << state();
    }
    otherProgram({"UPDATE PEOPLE SET CITY = 'Pisa' WHERE ID = 20"});
    EXPECT_EQ("20=Bob/Rome", fetch());  // the static copy
    std::strcpy(Name, "Bea");
    NameInd = CityInd = SQL_NTS;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(St, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("01001", state().substr(0, 5));
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(St));
    EXPECT_EQ(std::string(otherQuery ? "10=Ann/Oslo" : "10=Ada/Oslo") + " 20=Bob/Pisa 30=Cyd/Kiev 40=Dan/Lima\n",
              readWithDbfread());
  }
}

// A rowset of three, column-wise: the row another program deleted is a hole in its rowset
// (SQL_ROW_DELETED, its buffers untouched), the next rowset starts after it, and once the cursor
// has moved on the result closes up.
TEST_F(KeysetCursorTest, RowArrayWithARowDeletedElsewhere) {
  setAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  setAttr(SQL_ATTR_ROW_ARRAY_SIZE, 3);
  SQLUSMALLINT status[3] = {};
  SQLULEN fetched = 0;
  SQLINTEGER ids[3] = {};
  SQLLEN idInd[3] = {};
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROW_STATUS_PTR, status, 0));
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
  ASSERT_EQ(SQL_SUCCESS,
            SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT ID FROM PEOPLE")), SQL_NTS));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_SLONG, ids, 0, idInd));
  otherProgram({"DELETE FROM PEOPLE WHERE ID = 20"});
  // "id", or "-" for a deleted row, per row fetched.
  auto rowset = [&](SQLSMALLINT orientation, SQLLEN offset) {
    std::fill(std::begin(ids), std::end(ids), 0);
    const SQLRETURN rc = SQLFetchScroll(St, orientation, offset);
    if (rc == SQL_NO_DATA) return std::string("no data");
    std::string out;
    for (SQLULEN i = 0; i < fetched; ++i)
      out += (i ? " " : "") + (status[i] == SQL_ROW_DELETED ? std::string("-") : std::to_string(ids[i]));
    return out;
  };
  EXPECT_EQ("10 - 30", rowset(SQL_FETCH_FIRST, 0));
  EXPECT_EQ(SQL_ROW_DELETED, status[1]);
  EXPECT_EQ("40", rowset(SQL_FETCH_NEXT, 0));
  EXPECT_EQ("10 30 40", rowset(SQL_FETCH_FIRST, 0));
  EXPECT_EQ("30 40", rowset(SQL_FETCH_ABSOLUTE, 2));
  EXPECT_EQ("no data", rowset(SQL_FETCH_ABSOLUTE, 4));
}

}  // namespace
