// What the transaction tests through the driver manager share: the fixture tables (made by
// scripts/dbf_writer.py), dbfread's reading of a table, the bytes of a file, and a session of
// one connection with one statement handle.
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "odbc/odbc_test_support.h"

namespace txn_test {

using Rows = std::vector<std::vector<std::string>>;
using Bytes = std::vector<unsigned char>;

// PEOPLE (dBASE III with a .dbt): ID N(4), NAME C(10), NOTE M; six records with memo values
//   (the third none), the file ending in 0x1A.
// VFPT (Visual FoxPro with a .fpt): ID N(4), NAME C(10), NOTE M; no column is nullable.
// BARE (dBASE III): like PEOPLE without the memo and without the end-of-file byte; JUNK the
//   same with the end-of-file byte and 40 more bytes after it (longer than two records).
inline const char* const kFixtureScript = R"PY(
import os, sys
sys.path.insert(0, sys.argv[1])
import dbf_writer as w
out = sys.argv[2]
for name, dialect in (("PEOPLE", w.DBASE3), ("VFPT", w.VFP)):
    t = w.DbfWriter(os.path.join(out, name + ".DBF"),
        [w.Column("ID", "N", 4), w.Column("NAME", "C", 10), w.Column("NOTE", "M", 10 if dialect == w.DBASE3 else 4)],
        dialect)
    for i in range(1, 7):
        t.add([i, "name%d" % i, None if i == 3 else ("note %d " % i) * (i * 20)])
    t.close()
t = w.DbfWriter(os.path.join(out, "BARE.DBF"), [w.Column("ID", "N", 4), w.Column("NAME", "C", 10)], w.DBASE3)
for i in range(1, 7):
    t.add([i, "name%d" % i])
t.close()
path = os.path.join(out, "BARE.DBF")
with open(path, "rb") as f:
    whole = f.read()
with open(os.path.join(out, "JUNK.DBF"), "wb") as f:
    f.write(whole + b"J" * 40)
with open(path, "rb+") as f:
    f.truncate(os.path.getsize(path) - 1)
)PY";

// Every record of a table as dbfread reads it, deleted ones apart, memo values included.
inline const char* const kDumpScript = R"PY(
import sys
from dbfread import DBF
t = DBF(sys.argv[1], char_decode_errors="replace")
print("live", [list(r.values()) for r in t])
print("deleted", [list(r.values()) for r in t.deleted])
)PY";

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The table file without its date of last update (header bytes 1-3).
inline Bytes withoutDate(Bytes b) {
  for (size_t i = 1; i < 4 && i < b.size(); ++i) b[i] = 0;
  return b;
}

// One connection with one statement handle; a transaction left open is rolled back at the end.
struct Session {
  OdbcConnection Con;
  SQLHSTMT St = SQL_NULL_HSTMT;
  SQLRETURN Connect = SQL_ERROR;

  explicit Session(const std::string& connect) {
    Connect = Con.driverConnect(connect);
    if (SQL_SUCCEEDED(Connect)) SQLAllocHandle(SQL_HANDLE_STMT, Con.Dbc, &St);
  }
  ~Session() {
    if (St) SQLFreeHandle(SQL_HANDLE_STMT, St);
    if (Con.Connected) SQLEndTran(SQL_HANDLE_DBC, Con.Dbc, SQL_ROLLBACK);
  }
  SQLRETURN setAutoCommit(bool on) {
    return SQLSetConnectAttr(Con.Dbc, SQL_ATTR_AUTOCOMMIT,
                             reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                             0);
  }
  SQLRETURN exec(const std::string& sql) {
    SQLFreeStmt(St, SQL_CLOSE);
    return SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  }
  // A statement that must succeed.
  void run(const std::string& sql) {
    const SQLRETURN rc = exec(sql);
    expectOk(rc, sql);
  }
  void expectOk(SQLRETURN rc, const std::string& sql) {
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << "\n" << odbcDiagnostics(SQL_HANDLE_STMT, St);
  }
  Rows query(const std::string& sql) {
    Rows rows;
    const SQLRETURN rc = exec(sql);
    expectOk(rc, sql);
    if (!SQL_SUCCEEDED(rc)) return rows;
    SQLSMALLINT cols = 0;
    SQLNumResultCols(St, &cols);
    while (SQL_SUCCEEDED(SQLFetch(St))) {
      std::vector<std::string> row;
      for (SQLUSMALLINT c = 1; c <= cols; ++c) {
        std::string value;
        char buf[256];
        SQLLEN ind = 0;
        SQLRETURN got;
        while (SQL_SUCCEEDED(got = SQLGetData(St, c, SQL_C_CHAR, buf, sizeof buf, &ind))) {
          if (ind == SQL_NULL_DATA) {
            value = "NULL";
            break;
          }
          value += buf;
          if (got == SQL_SUCCESS) break;
        }
        row.push_back(value);
      }
      rows.push_back(row);
    }
    SQLFreeStmt(St, SQL_CLOSE);
    return rows;
  }
  SQLRETURN endTran(SQLSMALLINT completion) { return SQLEndTran(SQL_HANDLE_DBC, Con.Dbc, completion); }
  std::string state() { return odbcState(SQL_HANDLE_STMT, St); }
  std::string diagnostics() { return odbcDiagnostics(SQL_HANDLE_STMT, St); }
  // Ends the connection now (so that its descriptors close and write what they owe).
  SQLRETURN disconnect() {
    if (St) SQLFreeHandle(SQL_HANDLE_STMT, St);
    St = SQL_NULL_HSTMT;
    const SQLRETURN rc = SQLDisconnect(Con.Dbc);
    if (SQL_SUCCEEDED(rc)) Con.Connected = false;
    return rc;
  }
};

}  // namespace txn_test
