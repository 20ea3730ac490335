// Bookmarks through the driver manager: SQL_ATTR_USE_BOOKMARKS (variable and fixed), column 0
// bound and read with SQLGetData, SQL_FETCH_BOOKMARK with offsets, SQLBulkOperations by
// bookmark (update, delete, fetch), as a client that edits through bookmarks uses them: a
// bookmark names the record whatever the query's order or filter, and changes by bookmark are
// read back by python3-dbfread.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "odbc/odbc_test_support.h"

namespace {

// PEOPLE (dBASE III): ID N(4), NAME C(8); records 1..4 hold IDs 10, 20, 30, 40.
const char* const kFixtureScript = R"PY(
import os, sys
sys.path.insert(0, sys.argv[1])
import dbf_writer as w
t = w.DbfWriter(os.path.join(sys.argv[2], "PEOPLE.DBF"), [w.Column("ID", "N", 4), w.Column("NAME", "C", 8)], w.DBASE3)
for i, n in [(10, "Ann"), (20, "Bob"), (30, "Cyd"), (40, "Dan")]:
    t.add([i, n])
t.close()
)PY";

const char* const kReadScript = R"PY(
import sys, dbfread
print(" ".join("%s=%s" % (r["ID"], r["NAME"]) for r in dbfread.DBF(sys.argv[1] + "/PEOPLE.DBF")))
)PY";

using Bookmark = unsigned char[4];

long long bookmarkValue(const Bookmark& b) {
  unsigned long long v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[i];
  return static_cast<long long>(v);
}

class BookmarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = odbcTestRoot() + "/bookmark/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    const std::string script = Dir + "/../make_fixture.py";
    std::ofstream(script) << kFixtureScript;
    const std::string built =
        odbcRunCommand("/usr/bin/python3 " + script + " " + DBF_SOURCE_DIR "/scripts " + Dir + " 2>&1; echo rc=$?");
    ASSERT_NE(std::string::npos, built.find("rc=0")) << built;
    ASSERT_TRUE(SQL_SUCCEEDED(Con.driverConnect(std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir + ";")))
        << odbcDiagnostics(SQL_HANDLE_DBC, Con.Dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con.Dbc, &St));
  }
  void TearDown() override {
    if (St) SQLFreeHandle(SQL_HANDLE_STMT, St);
  }
  void setAttr(SQLINTEGER a, SQLULEN v) {
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, a, reinterpret_cast<SQLPOINTER>(v), 0)) << state();
  }
  // A static, changeable cursor with variable bookmarks over `sql`.
  void open(const std::string& sql, SQLULEN cursor = SQL_CURSOR_STATIC) {
    setAttr(SQL_ATTR_CURSOR_TYPE, cursor);
    setAttr(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
    setAttr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))
        << state();
  }
  std::string state() { return odbcState(SQL_HANDLE_STMT, St); }
  std::string readWithDbfread() {
    const std::string script = Dir + "/../read.py";
    std::ofstream(script) << kReadScript;
    return odbcRunCommand("/usr/bin/python3 " + script + " " + Dir + " 2>&1");
  }
  // SQLGetData(0) of the current row.
  long long currentBookmark() {
    Bookmark b = {};
    SQLLEN len = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(St, 0, SQL_C_VARBOOKMARK, b, sizeof b, &len)) << state();
    EXPECT_EQ(4, len);
    return bookmarkValue(b);
  }

  std::string Dir;
  OdbcConnection Con;
  SQLHSTMT St = SQL_NULL_HSTMT;
};

TEST_F(BookmarkTest, InfoAdvertisesWhatWorks) {
  SQLUINTEGER persistence = 0, staticCa1 = 0, forwardCa1 = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(Con.Dbc, SQL_BOOKMARK_PERSISTENCE, &persistence, sizeof persistence, nullptr));
  EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_BP_SCROLL | SQL_BP_UPDATE), persistence);
  ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(Con.Dbc, SQL_STATIC_CURSOR_ATTRIBUTES1, &staticCa1, sizeof staticCa1, nullptr));
  for (SQLUINTEGER bit : {SQL_CA1_BOOKMARK, SQL_CA1_BULK_UPDATE_BY_BOOKMARK, SQL_CA1_BULK_DELETE_BY_BOOKMARK,
                          SQL_CA1_BULK_FETCH_BY_BOOKMARK})
    EXPECT_TRUE(staticCa1 & bit) << bit;
  ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(Con.Dbc, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &forwardCa1, sizeof forwardCa1, nullptr));
  EXPECT_TRUE(forwardCa1 & SQL_CA1_BULK_UPDATE_BY_BOOKMARK);
  EXPECT_FALSE(forwardCa1 & SQL_CA1_BOOKMARK);  // no SQL_FETCH_BOOKMARK without scrolling
  EXPECT_FALSE(forwardCa1 & SQL_CA1_BULK_FETCH_BY_BOOKMARK);
}

// The attribute's values, column 0 without bookmarks, the bookmark column's C type and its
// description.
TEST_F(BookmarkTest, AttributeBindingAndDescription) {
  Bookmark b = {};
  SQLLEN len = 0;
  EXPECT_EQ(SQL_ERROR, SQLBindCol(St, 0, SQL_C_VARBOOKMARK, b, sizeof b, &len));
  EXPECT_EQ("07009", state().substr(0, 5));
  EXPECT_EQ(SQL_ERROR, SQLSetStmtAttr(St, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(7), 0));
  EXPECT_EQ("HY024", state().substr(0, 5));
  setAttr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
  SQLULEN v = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(St, SQL_ATTR_USE_BOOKMARKS, &v, 0, nullptr));
  EXPECT_EQ(static_cast<SQLULEN>(SQL_UB_VARIABLE), v);
  EXPECT_EQ(SQL_ERROR, SQLBindCol(St, 0, SQL_C_CHAR, b, sizeof b, &len));
  EXPECT_EQ("HY003", state().substr(0, 5));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 0, SQL_C_VARBOOKMARK, b, sizeof b, &len));
  open("SELECT ID, NAME FROM PEOPLE WHERE ID > 10 ORDER BY ID DESC");
  SQLSMALLINT type = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(St, 0, nullptr, 0, nullptr, &type, &size, nullptr, &nullable));
  EXPECT_EQ(SQL_BINARY, type);
  EXPECT_EQ(4u, size);
  EXPECT_EQ(SQL_NO_NULLS, nullable);
  // The cursor is open: the attribute stays.
  EXPECT_EQ(SQL_ERROR, SQLSetStmtAttr(St, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_OFF), 0));
  // Bookmarks are record numbers, whatever the order and filter.
  std::vector<long long> bound, read;
  while (SQL_SUCCEEDED(SQLFetch(St))) {
    EXPECT_EQ(4, len);
    bound.push_back(bookmarkValue(b));
    read.push_back(currentBookmark());
  }
  EXPECT_EQ((std::vector<long long>{4, 3, 2}), bound);
  EXPECT_EQ(bound, read);
}

// Fixed bookmarks are 32-bit integers.
TEST_F(BookmarkTest, FixedBookmarks) {
  setAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  setAttr(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
  setAttr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON);
  SQLUINTEGER b = 0;
  SQLLEN len = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 0, SQL_C_BOOKMARK, &b, sizeof b, &len));
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(St, (SQLCHAR*)"SELECT NAME FROM PEOPLE WHERE ID = 30", SQL_NTS)) << state();
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St)) << state();
  EXPECT_EQ(3u, b);
  SQLUINTEGER again = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(St, 0, SQL_C_BOOKMARK, &again, sizeof again, nullptr));
  EXPECT_EQ(3u, again);
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_FETCH_BOOKMARK_PTR, &again, 0));
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_BOOKMARK, 0)) << state();
}

// SQL_FETCH_BOOKMARK with offsets, past the ends, and with a bookmark no row has.
TEST_F(BookmarkTest, FetchByBookmarkWithOffsets) {
  open("SELECT ID FROM PEOPLE ORDER BY ID DESC");  // records 4, 3, 2, 1
  SQLINTEGER id = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_SLONG, &id, 0, nullptr));
  Bookmark target = {};
  target[0] = 2;  // record 2, the third row
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_FETCH_BOOKMARK_PTR, target, 0));
  struct Case {
    SQLLEN Offset;
    SQLRETURN Rc;
    SQLINTEGER Id;
  };
  for (const Case& c : {Case{0, SQL_SUCCESS, 20}, Case{-2, SQL_SUCCESS, 40}, Case{1, SQL_SUCCESS, 10},
                        Case{2, SQL_NO_DATA, 0}, Case{-3, SQL_NO_DATA, 0}}) {
    id = 0;
    EXPECT_EQ(c.Rc, SQLFetchScroll(St, SQL_FETCH_BOOKMARK, c.Offset)) << c.Offset << " " << state();
    EXPECT_EQ(c.Id, id) << c.Offset;
  }
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_BOOKMARK, 0));
  EXPECT_EQ(2, currentBookmark());
  target[0] = 9;
  EXPECT_EQ(SQL_ERROR, SQLFetchScroll(St, SQL_FETCH_BOOKMARK, 0));
  EXPECT_EQ("HY111", state().substr(0, 5));
  // A forward-only cursor has no fetch by bookmark.
  SQLFreeStmt(St, SQL_CLOSE);
  open("SELECT ID FROM PEOPLE", SQL_CURSOR_FORWARD_ONLY);
  EXPECT_EQ(SQL_ERROR, SQLFetchScroll(St, SQL_FETCH_BOOKMARK, 0));
}

// The way a client edits a row it shows: its bookmark and new values bound in row 0, an update
// by bookmark, then the cursor back on it by SQL_FETCH_BOOKMARK; a delete by bookmark; a row
// array of bookmarks fetched, one of them not the cursor's.
TEST_F(BookmarkTest, BulkOperationsByBookmark) {
  open("SELECT ID, NAME FROM PEOPLE ORDER BY ID");
  SQLUSMALLINT status[2] = {};
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROW_STATUS_PTR, status, 0));
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_ABSOLUTE, 3));
  Bookmark b[2] = {};
  SQLLEN bLen[2] = {4, 4};
  SQLLEN len = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(St, 0, SQL_C_VARBOOKMARK, b[0], sizeof b[0], &len));
  char name[2][9] = {"Cydney", ""};
  SQLLEN nameLen[2] = {SQL_NTS, SQL_NTS};
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 0, SQL_C_VARBOOKMARK, b, sizeof b[0], bLen));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 2, SQL_C_CHAR, name, sizeof name[0], nameLen));
  ASSERT_EQ(SQL_SUCCESS, SQLBulkOperations(St, SQL_UPDATE_BY_BOOKMARK)) << state();
  EXPECT_EQ(SQL_ROW_UPDATED, status[0]);
  SQLLEN count = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLRowCount(St, &count));
  EXPECT_EQ(1, count);
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_FETCH_BOOKMARK_PTR, b[0], 0));
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_BOOKMARK, 0)) << state();
  EXPECT_EQ(3, currentBookmark());
  // Delete record 1 by bookmark; the bookmark is read from the bound buffer.
  std::memset(b, 0, sizeof b);
  b[0][0] = 1;
  ASSERT_EQ(SQL_SUCCESS, SQLBulkOperations(St, SQL_DELETE_BY_BOOKMARK)) << state();
  EXPECT_EQ(SQL_ROW_DELETED, status[0]);
  EXPECT_EQ("20=Bob 30=Cydney 40=Dan\n", readWithDbfread());
  // Fetch records 4 and 9 (no such row) into a row array of two.
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0));
  b[0][0] = 4;
  b[1][0] = 9;
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLBulkOperations(St, SQL_FETCH_BY_BOOKMARK)) << state();
  EXPECT_EQ(SQL_ROW_SUCCESS, status[0]);
  EXPECT_EQ(SQL_ROW_ERROR, status[1]);
  EXPECT_STREQ("Dan     ", name[0]);
  // Updates of both rows, one of which no longer exists: a conflict for that row only.
  std::strcpy(name[0], "Daniel");
  b[1][0] = 1;  // deleted above
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLBulkOperations(St, SQL_UPDATE_BY_BOOKMARK)) << state();
  EXPECT_EQ(SQL_ROW_UPDATED, status[0]);
  EXPECT_EQ(SQL_ROW_ERROR, status[1]);
  EXPECT_EQ("20=Bob 30=Cydney 40=Daniel\n", readWithDbfread());
}

// The sequence of calls LibreOffice Base makes to edit a table (read from a driver-manager
// trace): update by bookmark and back to the row, add a row and go to it by its bookmark, then
// delete another row through SQLSetPos after positioning by bookmark.
TEST_F(BookmarkTest, EditSequenceOfABookmarkClient) {
  setAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetStmtAttr(St, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
  setAttr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(St, (SQLCHAR*)"SELECT * FROM PEOPLE", SQL_NTS)) << state();
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_FIRST, 0));
  Bookmark first = {}, second = {}, added = {};
  SQLLEN len = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(St, 0, SQL_C_VARBOOKMARK, first, sizeof first, &len));
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_NEXT, 0));
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(St, 0, SQL_C_VARBOOKMARK, second, sizeof second, &len));
  char name[9] = "Anna";
  SQLLEN nameLen = SQL_NTS, bLen = 4;
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 2, SQL_C_CHAR, name, 0, &nameLen));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 0, SQL_C_VARBOOKMARK, first, sizeof first, &bLen));
  ASSERT_EQ(SQL_SUCCESS, SQLBulkOperations(St, SQL_UPDATE_BY_BOOKMARK)) << state();
  ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(St, SQL_UNBIND));
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_FETCH_BOOKMARK_PTR, first, 0));
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_BOOKMARK, 0)) << state();
  // A new row; its bookmark comes back in the bound column 0.
  SQLINTEGER id = 50;
  std::strcpy(name, "Eve");
  SQLLEN idLen = 0, addedLen = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 1, SQL_C_SLONG, &id, 0, &idLen));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 2, SQL_C_CHAR, name, 0, &nameLen));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 0, SQL_C_VARBOOKMARK, added, 20, &addedLen));
  ASSERT_EQ(SQL_SUCCESS, SQLBulkOperations(St, SQL_ADD)) << state();
  EXPECT_EQ(4, addedLen);
  EXPECT_EQ(5, bookmarkValue(added));
  ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(St, SQL_UNBIND));
  // The static cursor shows the row it added, and the one it changed, as they are now.
  char got[9] = {};
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_FETCH_BOOKMARK_PTR, added, 0));
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_BOOKMARK, 0)) << state();
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(St, 2, SQL_C_CHAR, got, sizeof got, nullptr));
  EXPECT_STREQ("Eve     ", got);
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_FIRST, 0));
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(St, 2, SQL_C_CHAR, got, sizeof got, nullptr));
  EXPECT_STREQ("Anna    ", got);
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_FETCH_BOOKMARK_PTR, second, 0));
  ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(St, SQL_FETCH_BOOKMARK, 0)) << state();
  ASSERT_EQ(SQL_SUCCESS, SQLSetPos(St, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << state();
  // A bookmark no row has leaves the cursor where it was.
  Bookmark none = {99};
  ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(St, SQL_ATTR_FETCH_BOOKMARK_PTR, none, 0));
  EXPECT_EQ(SQL_ERROR, SQLFetchScroll(St, SQL_FETCH_BOOKMARK, 0));
  EXPECT_EQ(2, currentBookmark());
  EXPECT_EQ("10=Anna 30=Cyd 40=Dan 50=Eve\n", readWithDbfread());
}

// A read-only cursor and a result without row identities refuse changes by bookmark.
TEST_F(BookmarkTest, ChangesNeedAChangeableResult) {
  Bookmark b = {1};
  SQLLEN len = 4;
  setAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  setAttr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(St, (SQLCHAR*)"SELECT ID FROM PEOPLE", SQL_NTS));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(St, 0, SQL_C_VARBOOKMARK, b, sizeof b, &len));
  EXPECT_EQ(SQL_ERROR, SQLBulkOperations(St, SQL_DELETE_BY_BOOKMARK));
  EXPECT_EQ("HY092", state().substr(0, 5));
  SQLFreeStmt(St, SQL_CLOSE);
  open("SELECT COUNT(*) FROM PEOPLE");
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));
  EXPECT_EQ(1, currentBookmark());  // its place in the result
  EXPECT_EQ(SQL_ERROR, SQLBulkOperations(St, SQL_DELETE_BY_BOOKMARK));
  EXPECT_EQ("HYC00", state().substr(0, 5));
  EXPECT_EQ("10=Ann 20=Bob 30=Cyd 40=Dan\n", readWithDbfread());
}

}  // namespace
