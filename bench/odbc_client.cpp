// A minimal ODBC client for the benchmarks: connects with a connection string, runs one
// statement, fetches every row and prints the first column of the last row.
//   odbc_client "DRIVER=...;Database=..." "SELECT COUNT(*) FROM emp3 WHERE AMOUNT > 5000"
// With a third argument "char" it binds every column as SQL_C_CHAR (as generic clients and
// report tools read) and prints a digest of every value (FNV-1a) and the number of rows; with
// "rows" it binds them the same way and prints every row, its values joined by '|' (NULL
// as nothing), as the SQLite CLI prints a result: for small results whose values are compared.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

static int fail(SQLSMALLINT type, SQLHANDLE h, const char* what) {
  SQLCHAR state[6] = {0}, text[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len);
  std::fprintf(stderr, "%s failed: %s (%d) %s\n", what, state, static_cast<int>(native), text);
  return 1;
}

int main(int argc, char** argv) {
  const bool printRows = argc == 4 && std::string(argv[3]) == "rows";
  const bool bindChar = (argc == 4 && std::string(argv[3]) == "char") || printRows;
  if (argc != 3 && !bindChar) {
    std::fprintf(stderr, "usage: odbc_client CONNECTION-STRING STATEMENT [char|rows]\n");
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
  if (bindChar) {
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    std::vector<std::array<char, 256>> values(static_cast<size_t>(columns));
    std::vector<SQLLEN> lengths(static_cast<size_t>(columns));
    for (SQLUSMALLINT i = 0; i < static_cast<SQLUSMALLINT>(columns); ++i)
      SQLBindCol(stmt, i + 1, SQL_C_CHAR, values[i].data(), 256, &lengths[i]);
    long rows = 0;
    unsigned long long digest = 1469598103934665603ULL;
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
      ++rows;
      if (printRows) {
        for (size_t i = 0; i < values.size(); ++i)
          std::printf("%s%.*s", i ? "|" : "", lengths[i] == SQL_NULL_DATA ? 0 : static_cast<int>(std::min<SQLLEN>(lengths[i], 255)),
                      values[i].data());
        std::printf("\n");
        continue;
      }
      for (size_t i = 0; i < values.size(); ++i) {
        const SQLLEN n = lengths[i] == SQL_NULL_DATA ? 0 : std::min<SQLLEN>(lengths[i], 255);
        for (SQLLEN k = 0; k < n; ++k) digest = (digest ^ static_cast<unsigned char>(values[i][k])) * 1099511628211ULL;
        digest = (digest ^ (lengths[i] == SQL_NULL_DATA ? 0xFFu : 0u)) * 1099511628211ULL;
      }
    }
    if (rc != SQL_NO_DATA) return fail(SQL_HANDLE_STMT, stmt, "fetch");
    if (!printRows) std::printf("digest %016llx rows %ld\n", digest, rows);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
  }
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
