// Handle rules, diagnostics and connection reuse, partly through the driver manager and partly
// by calling the built library directly (the driver manager screens some arguments itself).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "odbc/odbc_test_support.h"

namespace {

// The driver's own entry points, loaded without the driver manager.
struct DirectDriver {
  // RTLD_LOCAL keeps the driver's exported names, which are the same as the driver manager's, out
  // of the global scope. RTLD_NOW resolves every function at load, so an undefined one gives a
  // null Lib here instead of a failure in a later call.
  void* Lib = dlopen(DBF_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
  // Nothing checks F against the real function: the caller must name a pointer type that matches
  // the exported signature. A name the library lacks comes back as a null pointer.
  template <typename F>
  F get(const char* name) {
    return reinterpret_cast<F>(dlsym(Lib, name));
  }
  // Pointers obtained from get() must not be called after this, so the tests declare the loader
  // first and free their handles before leaving scope.
  ~DirectDriver() {
    if (Lib) dlclose(Lib);
  }
};

using AllocFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
using FreeFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
using EndTranFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT);
using DriverConnectFn = SQLRETURN (*)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                      SQLUSMALLINT);
using DisconnectFn = SQLRETURN (*)(SQLHDBC);
using GetDiagFieldFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT,
                                     SQLSMALLINT*);

std::string run(const std::string& command) { return odbcRunCommand(command); }

}  // namespace

// One environment, connection and statement go through their whole life, and each wrong call sits
// where the state reached so far makes it wrong, so the order of the lines matters.
TEST(Handles, DirectCallsFollowTheHandleRules) {
  DirectDriver d;
  // This has to precede the lookups: on Linux a null handle means RTLD_DEFAULT, and dlsym would
  // then search the global scope, where the driver manager's functions may be found.
  ASSERT_NE(nullptr, d.Lib) << dlerror();
  auto alloc = d.get<AllocFn>("SQLAllocHandle");
  auto freeHandle = d.get<FreeFn>("SQLFreeHandle");
  auto endTran = d.get<EndTranFn>("SQLEndTran");
  auto connect = d.get<DriverConnectFn>("SQLDriverConnect");
  auto disconnect = d.get<DisconnectFn>("SQLDisconnect");
  auto diagField = d.get<GetDiagFieldFn>("SQLGetDiagField");
  SQLHANDLE out = nullptr;
  // 0 and 5 lie just outside the ODBC handle types 1 to 4. A bad type is SQL_ERROR, while a bad
  // input handle is SQL_INVALID_HANDLE.
  EXPECT_EQ(SQL_ERROR, alloc(0, SQL_NULL_HANDLE, &out));
  EXPECT_EQ(SQL_ERROR, alloc(5, SQL_NULL_HANDLE, &out));
  SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
  ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
  EXPECT_EQ(SQL_INVALID_HANDLE, alloc(SQL_HANDLE_DBC, nullptr, &dbc));
  EXPECT_EQ(SQL_INVALID_HANDLE, alloc(SQL_HANDLE_DBC, &out, &dbc));  // not a handle
  ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &dbc));
  EXPECT_EQ(SQL_INVALID_HANDLE, alloc(SQL_HANDLE_STMT, env, &stmt));  // wrong handle type
  EXPECT_EQ(SQL_ERROR, alloc(SQL_HANDLE_STMT, dbc, &stmt));          // not connected: 08003
  std::string text = odbcDriverString();
  ASSERT_TRUE(SQL_SUCCEEDED(connect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT)));
  ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_STMT, dbc, &stmt));
  EXPECT_EQ(SQL_SUCCESS, endTran(SQL_HANDLE_STMT, stmt, SQL_COMMIT));
  EXPECT_EQ(SQL_SUCCESS, endTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
  EXPECT_EQ(SQL_SUCCESS, endTran(SQL_HANDLE_ENV, env, SQL_ROLLBACK));
  SQLLEN rows = 0;
  // Record number 0 selects the header fields, where the row count belongs. Nothing has been
  // executed on this statement yet.
  EXPECT_EQ(SQL_ERROR, diagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr));
  // The connection is open by now, so the null output pointer is the only thing wrong with this
  // call.
  EXPECT_EQ(SQL_ERROR, alloc(SQL_HANDLE_STMT, dbc, nullptr));  // HY009, not a crash
  EXPECT_EQ(SQL_SUCCESS, freeHandle(SQL_HANDLE_STMT, stmt));
  EXPECT_EQ(SQL_INVALID_HANDLE, freeHandle(SQL_HANDLE_STMT, stmt));  // already freed
  // The refused free must leave the connection intact, because the disconnect and the second free
  // below still use it.
  EXPECT_EQ(SQL_ERROR, freeHandle(SQL_HANDLE_DBC, dbc));             // still connected: HY010
  EXPECT_EQ(SQL_SUCCESS, disconnect(dbc));
  EXPECT_EQ(SQL_SUCCESS, freeHandle(SQL_HANDLE_DBC, dbc));
  EXPECT_EQ(SQL_ERROR, freeHandle(7, env));
  EXPECT_EQ(SQL_SUCCESS, freeHandle(SQL_HANDLE_ENV, env));
}

TEST(Handles, OneConnectionIsReusedWhenTheDataSourceAllowsOne) {
  DirectDriver d;
  auto alloc = d.get<AllocFn>("SQLAllocHandle");
  auto freeHandle = d.get<FreeFn>("SQLFreeHandle");
  auto connect = d.get<DriverConnectFn>("SQLDriverConnect");
  auto disconnect = d.get<DisconnectFn>("SQLDisconnect");
  SQLHANDLE env = nullptr, other = nullptr, a = nullptr, b = nullptr, c = nullptr;
  ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
  ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &other));
  ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &a));
  // The attributes reach the driver only with this connect, so b has to be allocated after it.
  std::string text = odbcDriverString("WorkArounds=4;MaxConnections=1");
  ASSERT_TRUE(SQL_SUCCEEDED(connect(a, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT)));
  ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &b));
  EXPECT_EQ(a, b);  // the same connection, handed out again
  ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, other, &c));
  EXPECT_NE(a, c);  // never to another environment
  EXPECT_EQ(SQL_SUCCESS, freeHandle(SQL_HANDLE_DBC, c));
  // Freeing the other environment leaves this one's per-task data alone.
  EXPECT_EQ(SQL_SUCCESS, freeHandle(SQL_HANDLE_ENV, other));
  // a and b are the same pointer with two holders, so two disconnects and two frees are needed,
  // and a stays usable after b is freed.
  EXPECT_EQ(SQL_SUCCESS, disconnect(b));  // still used by the first holder: stays open
  EXPECT_EQ(SQL_SUCCESS, freeHandle(SQL_HANDLE_DBC, b));
  EXPECT_EQ(SQL_SUCCESS, disconnect(a));
  EXPECT_EQ(SQL_SUCCESS, freeHandle(SQL_HANDLE_DBC, a));  // the last free deletes it
  SQLHANDLE fresh = nullptr;
  ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &fresh));  // the slot was cleared: a new object
  // No disconnect comes first: a connection that was still open would be refused here, as the
  // direct-call test shows.
  EXPECT_EQ(SQL_SUCCESS, freeHandle(SQL_HANDLE_DBC, fresh));
  EXPECT_EQ(SQL_SUCCESS, freeHandle(SQL_HANDLE_ENV, env));
}

TEST(Handles, Odbc2BehaviourGivesOdbc2States) {
  for (SQLINTEGER version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
    OdbcConnection c(version);
    ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(odbcDriverString())));
    SQLHSTMT st;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, c.Dbc, &st));
    // A statement that is recognised but not supported yet answers HYC00 (ODBC 2: S1C00).
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("CREATE DATABASE X")), SQL_NTS));
    EXPECT_EQ(version == SQL_OV_ODBC2 ? "S1C00" : "HYC00", odbcState(SQL_HANDLE_STMT, st));
    SQLCHAR state[6] = "";
    // SQLError takes the record it returns off the statement, so the odbcState check has to run
    // before it.
    SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, st, state, nullptr, nullptr, 0, nullptr);
    EXPECT_STREQ(version == SQL_OV_ODBC2 ? "S1C00" : "HYC00", reinterpret_cast<char*>(state));
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
}

TEST(Handles, StatementsWithoutTheEngine) {
  OdbcConnection c;
  ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(odbcDriverString())));
  SQLHSTMT st;
  ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, c.Dbc, &st));
  EXPECT_EQ(SQL_ERROR, SQLFetch(st));  // nothing executed: function sequence error
  // The catalog functions answer empty sets of the standard shapes.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(st, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)));
  SQLSMALLINT cols = 0;
  SQLNumResultCols(st, &cols);
  EXPECT_EQ(5, cols);
  EXPECT_EQ(SQL_NO_DATA, SQLFetch(st));
  // The cursor must be closed before the next catalog call on the same statement, or that call
  // fails with an invalid cursor state.
  SQLCloseCursor(st);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(st, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)));
  SQLNumResultCols(st, &cols);
  EXPECT_EQ(18, cols);
  SQLCloseCursor(st);
  // Static cursor over the type information: scroll in every direction, block fetch.
  SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
  SQLULEN fetched = 0;
  SQLUSMALLINT status[4];
  SQLSMALLINT dataTypes[4];
  SQLLEN ind[4];
  // The number itself travels in the pointer argument. The status, data type and indicator arrays
  // need at least this many elements, since a fetch fills one per row.
  SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(4), 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(st, SQL_ALL_TYPES))) << odbcDiagnostics(SQL_HANDLE_STMT, st);
  SQLBindCol(st, 2, SQL_C_SSHORT, dataTypes, 0, ind);
  // With 8 rows and a rowset of 4, the last rowset starts at row 5.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(st, SQL_FETCH_LAST, 0))) << odbcDiagnostics(SQL_HANDLE_STMT, st);
  EXPECT_EQ(4u, fetched);  // dBASE 5: 8 visible rows, the last four
  EXPECT_EQ(SQL_ROW_SUCCESS, status[3]);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(st, SQL_FETCH_FIRST, 0)));
  EXPECT_EQ(-7, dataTypes[0]);  // LOGICAL (SQL_BIT) sorts first
  EXPECT_EQ(SQL_NO_DATA, SQLFetchScroll(st, SQL_FETCH_PRIOR, 0));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 7)));
  // Starting at row 7 of 8, only rows 7 and 8 exist, so status[2] is the first entry without a
  // row.
  EXPECT_EQ(2u, fetched);
  EXPECT_EQ(SQL_ROW_NOROW, status[2]);
  // SQLGetData in pieces: 01004 with the remaining length, then the rest, then SQL_NO_DATA.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(st, SQL_FETCH_FIRST, 0)));
  char piece[4];
  SQLLEN len = 0;
  std::string name;
  SQLRETURN rc;
  // Each call returns at most three characters and a terminator. A value such as LOGICAL arrives
  // as LOG, ICA and L: two calls with 01004, one with SQL_SUCCESS, then SQL_NO_DATA. Column 1 lies
  // before the bound column 2, and the rowset has four rows, so the driver must allow SQLGetData
  // in both situations.
  while ((rc = SQLGetData(st, 1, SQL_C_CHAR, piece, sizeof piece, &len)) != SQL_NO_DATA) {
    ASSERT_TRUE(SQL_SUCCEEDED(rc));
    if (rc == SQL_SUCCESS_WITH_INFO) {
      EXPECT_EQ("01004", odbcState(SQL_HANDLE_STMT, st));
    }
    // Truncated pieces are terminated too, so plain appending rebuilds the value.
    name += piece;
  }
  EXPECT_FALSE(name.empty());
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

TEST(Handles, IsqlConnectsToTheDataSource) {
  std::string out = run("echo quit | isql -v dbftest 2>&1");
  // Both words are required because the shell names the command it could not find; another "not
  // found" message alone does not skip the test.
  if (out.find("not found") != std::string::npos && out.find("isql") != std::string::npos) {
    GTEST_SKIP() << "isql is not installed";
  }
  EXPECT_NE(out.find("Connected!"), std::string::npos) << out;
}

TEST(Handles, PyodbcReadsTheDbmsName) {
  // A successful import prints nothing, so the output starts with the exit status 0. A failed one
  // prints its error text first, and a 0 further on does not count.
  if (run("/usr/bin/python3 -c 'import pyodbc' 2>&1; echo $?").find("0") != 0) {
    GTEST_SKIP() << "python3-pyodbc is not installed";
  }
  // The script sits in double quotes for the shell and the connection string in single quotes for
  // Python, so the string must contain neither kind, nor characters the shell expands.
  std::string script = "import pyodbc; c = pyodbc.connect('" + odbcDriverString() +
                       "'); print(c.getinfo(pyodbc.SQL_DBMS_NAME))";
  std::string out = run("/usr/bin/python3 -c \"" + script + "\" 2>&1");
  // Empty output would pass both searches below, so it is ruled out first.
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  EXPECT_EQ(out.find("Traceback"), std::string::npos) << out;
}
