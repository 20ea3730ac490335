// Positioned changes whose bound columns are sent at execution, through the driver manager, as
// editing clients send memos: SQLSetPos SQL_UPDATE, SQLBulkOperations SQL_ADD (a row array,
// column-wise) and SQL_UPDATE_BY_BOOKMARK return SQL_NEED_DATA; SQLParamData names each column
// by its bound address, row by row; SQLPutData sends the value in pieces or NULL; the last
// SQLParamData makes the change. SQLCancel drops a change waiting for data, other calls meanwhile
// are sequence errors, and a read-only table refuses the change before any value is asked for.
// The files are read back by python3-dbfread.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "odbc/odbc_test_support.h"

namespace {

// PEOPLE (dBASE III with a .dbt): ID N(4), NAME C(8), NOTE M; records 1..2.
const char* const kFixtureScript = R"PY(
import os, sys
sys.path.insert(0, sys.argv[1])
import dbf_writer as w
t = w.DbfWriter(os.path.join(sys.argv[2], "PEOPLE.DBF"),
                [w.Column("ID", "N", 4), w.Column("NAME", "C", 8), w.Column("NOTE", "M", 10)], w.DBASE3)
t.add([10, "Ann", "first"])
t.add([20, "Bob", "second"])
t.close()
)PY";

const char* const kReadScript = R"PY(
import sys, dbfread
print(" ".join("%s=%s/%s" % (r["ID"], r["NAME"], r["NOTE"]) for r in dbfread.DBF(sys.argv[1] + "/PEOPLE.DBF")))
)PY";

class PositionedDataTest : public ::testing::Test {
 protected:
  void SetUp() override { connect(""); }
  void TearDown() override {
    if (St) SQLFreeHandle(SQL_HANDLE_STMT, St);
  }
  void connect(const std::string& extra) {
    Dir = odbcTestRoot() + "/positioned_data/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    std::ofstream(Dir + "/../make_fixture.py") << kFixtureScript;
    std::ofstream(Dir + "/../read.py") << kReadScript;
    const std::string built = odbcRunCommand("/usr/bin/python3 " + Dir + "/../make_fixture.py " + DBF_SOURCE_DIR
                                             "/scripts " + Dir + " 2>&1; echo rc=$?");
    ASSERT_NE(std::string::npos, built.find("rc=0")) << built;
    ASSERT_TRUE(SQL_SUCCEEDED(
        Con->driverConnect(std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir + ";" + extra)))
        << odbcDiagnostics(SQL_HANDLE_DBC, Con->Dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con->Dbc, &St));
  }
  std::string state() { return odbcState(SQL_HANDLE_STMT, St); }
  void setAttr(SQLINTEGER a, SQLULEN v) {
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, a, reinterpret_cast<SQLPOINTER>(v), 0)) << state();
  }
  // A keyset-driven, locking cursor with bookmarks over PEOPLE, ID and NAME bound (NOTE is bound
  // by bindNoteAtExecution, to be sent at execution).
  void open() {
    setAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    setAttr(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
    setAttr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROW_STATUS_PTR, Status, 0));
    ASSERT_EQ(SQL_SUCCESS,
              SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT ID, NAME, NOTE FROM PEOPLE")),
                            SQL_NTS))
        << state();
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_SLONG, Id, 0, IdInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 2, SQL_C_CHAR, Name, sizeof Name[0], NameInd));
  }
  void bindNoteAtExecution() {
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 3, SQL_C_CHAR, NoteToken, 64, NoteInd));
    NoteInd[0] = NoteInd[1] = SQL_LEN_DATA_AT_EXEC(0);
  }
  // SQLParamData: the address it names (SQL_NEED_DATA expected).
  char* nextColumn() {
    SQLPOINTER at = nullptr;
    EXPECT_EQ(SQL_NEED_DATA, SQLParamData(St, &at)) << state();
    return static_cast<char*>(at);
  }
  void put(const char* text) {
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(St, const_cast<char*>(text), static_cast<SQLLEN>(std::strlen(text)))) << state();
  }
  std::string readWithDbfread() { return odbcRunCommand("/usr/bin/python3 " + Dir + "/../read.py " + Dir + " 2>&1"); }

  std::string Dir;
  std::unique_ptr<OdbcConnection> Con = std::make_unique<OdbcConnection>();
  SQLHSTMT St = SQL_NULL_HSTMT;
  SQLUSMALLINT Status[2] = {};
  SQLINTEGER Id[2] = {};
  char Name[2][16] = {};
  char Note[2][64] = {};
  char* NoteToken = Note[0];  // the data comes by SQLPutData; a later fetch fills the buffer
  SQLLEN IdInd[2] = {}, NameInd[2] = {}, NoteInd[2] = {};
};

TEST_F(PositionedDataTest, SetPosUpdateTakesTheMemoInPieces) {
  open();
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_NEXT, 0)) << state();
  bindNoteAtExecution();
  std::strcpy(Name[0], "Ada");
  NameInd[0] = SQL_NTS;
  ASSERT_EQ(SQL_NEED_DATA, SQLSetPos(St, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << state();
  EXPECT_EQ(SQL_ERROR, SQLFetchScroll(St, SQL_FETCH_NEXT, 0));  // the change waits for its data
  EXPECT_EQ("HY010", state().substr(0, 5));
  EXPECT_EQ(NoteToken, nextColumn());
  put("a long ");
  put("memo");
  ASSERT_EQ(SQL_SUCCESS, SQLParamData(St, nullptr)) << state();
  EXPECT_EQ(SQL_ROW_UPDATED, Status[0]);
  EXPECT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_NEXT, 0)) << state();  // the cursor goes on
  ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(St));
  EXPECT_EQ("10=Ada/a long memo 20=Bob/second\n", readWithDbfread());
}

// Two new rows, column-wise: SQLParamData names row 1's buffer, then row 2's (one element on).
TEST_F(PositionedDataTest, BulkAddOfARowArrayAsksRowByRow) {
  open();
  setAttr(SQL_ATTR_ROW_ARRAY_SIZE, 2);
  bindNoteAtExecution();
  Id[0] = 30;
  Id[1] = 40;
  std::strcpy(Name[0], "Cyd");
  std::strcpy(Name[1], "Dan");
  NameInd[0] = NameInd[1] = SQL_NTS;
  ASSERT_EQ(SQL_NEED_DATA, SQLBulkOperations(St, SQL_ADD)) << state();
  EXPECT_EQ(NoteToken, nextColumn());
  put("third");
  EXPECT_EQ(NoteToken + 64, nextColumn());
  ASSERT_EQ(SQL_SUCCESS, SQLPutData(St, nullptr, SQL_NULL_DATA)) << state();
  ASSERT_EQ(SQL_SUCCESS, SQLParamData(St, nullptr)) << state();
  EXPECT_EQ(SQL_ROW_ADDED, Status[0]);
  EXPECT_EQ(SQL_ROW_ADDED, Status[1]);
  ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(St));
  EXPECT_EQ("10=Ann/first 20=Bob/second 30=Cyd/third 40=Dan/None\n", readWithDbfread());
}

TEST_F(PositionedDataTest, UpdateByBookmarkAndCancel) {
  open();
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_LAST, 0)) << state();
  unsigned char bookmark[4] = {};
  SQLLEN bookmarkLen = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(St, 0, SQL_C_VARBOOKMARK, bookmark, sizeof bookmark, &bookmarkLen));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 0, SQL_C_VARBOOKMARK, bookmark, sizeof bookmark, &bookmarkLen));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 2, SQL_C_CHAR, nullptr, 0, nullptr));  // only NOTE is written
  bindNoteAtExecution();
  // Cancelled while it waits: nothing is written and the cursor is where it was.
  ASSERT_EQ(SQL_NEED_DATA, SQLBulkOperations(St, SQL_UPDATE_BY_BOOKMARK)) << state();
  EXPECT_EQ(NoteToken, nextColumn());
  put("never");
  ASSERT_EQ(SQL_SUCCESS, SQLCancel(St));
  EXPECT_EQ("10=Ann/first 20=Bob/second\n", readWithDbfread());
  ASSERT_EQ(SQL_NEED_DATA, SQLBulkOperations(St, SQL_UPDATE_BY_BOOKMARK)) << state();
  EXPECT_EQ(NoteToken, nextColumn());
  put("changed by bookmark");
  ASSERT_EQ(SQL_SUCCESS, SQLParamData(St, nullptr)) << state();
  ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(St));
  EXPECT_EQ("10=Ann/first 20=Bob/changed by bookmark\n", readWithDbfread());
}

// A connection that only reads: the change fails at once, before it asks for the memo.
TEST_F(PositionedDataTest, ReadOnlyTableRefusesBeforeAskingForData) {
  SQLFreeHandle(SQL_HANDLE_STMT, St);
  St = SQL_NULL_HSTMT;
  Con = std::make_unique<OdbcConnection>();
  connect("ReadOnly=1;");
  open();
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_NEXT, 0)) << state();
  bindNoteAtExecution();
  EXPECT_EQ(SQL_ERROR, SQLSetPos(St, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  const std::string diagnostics = odbcDiagnostics(SQL_HANDLE_STMT, St);
  EXPECT_NE(std::string::npos, diagnostics.find("read only")) << diagnostics;
  EXPECT_EQ(SQL_ERROR, SQLParamData(St, nullptr));  // nothing waits for data
  EXPECT_EQ("HY010", state().substr(0, 5));
  ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(St));
  EXPECT_EQ("10=Ann/first 20=Bob/second\n", readWithDbfread());
}

}  // namespace
