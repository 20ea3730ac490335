// A minimal ODBC client for the benchmarks: connects with a connection string, runs one
// statement, fetches every row and prints the first column of the last row.
//   odbc_client "DRIVER=...;Database=..." "SELECT COUNT(*) FROM emp3 WHERE AMOUNT > 5000"
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <string>

static int fail(SQLSMALLINT type, SQLHANDLE h, const char* what) {
  SQLCHAR state[6] = {0}, text[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len);
  std::fprintf(stderr, "%s failed: %s (%d) %s\n", what, state, static_cast<int>(native), text);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: odbc_client CONNECTION-STRING STATEMENT\n");
    return 2;
  }
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLCHAR out[1024];
  SQLSMALLINT outLen;
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(argv[1]), SQL_NTS, out,
                                      sizeof out, &outLen, SQL_DRIVER_NOPROMPT)))
    return fail(SQL_HANDLE_DBC, dbc, "connect");
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(argv[2]), SQL_NTS)))
    return fail(SQL_HANDLE_STMT, stmt, "execute");
  std::string last;
  char buf[256];
  SQLLEN ind;
  long rows = 0;
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    ++rows;
    if (SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind)))
      last = ind == SQL_NULL_DATA ? "NULL" : buf;
  }
  std::printf("%s\n", rows ? last.c_str() : "(no rows)");
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
