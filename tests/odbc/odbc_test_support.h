// Helpers for tests through the unixODBC driver manager: a private ODBCSYSINI/ODBCINI/HOME
// with the driver and a DSN registered (set up before the first ODBC call), handle wrappers,
// and the diagnostics of a handle as text.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <string>

// The temporary directory holding odbcinst.ini, odbc.ini, .odbc.ini and a data directory.
const std::string& odbcTestRoot();
// A data directory for connections (exists, empty).
const std::string& odbcTestDataDir();
// "DRIVER={<built library>};Database=<data dir>;" + extra
std::string odbcDriverString(const std::string& extra = "");

struct OdbcEnv {
  SQLHENV Env = SQL_NULL_HENV;
  explicit OdbcEnv(SQLINTEGER version = SQL_OV_ODBC3);
  ~OdbcEnv();
};

struct OdbcConnection {
  OdbcEnv Env;
  SQLHDBC Dbc = SQL_NULL_HDBC;
  bool Connected = false;
  explicit OdbcConnection(SQLINTEGER version = SQL_OV_ODBC3);
  ~OdbcConnection();
  SQLRETURN driverConnect(const std::string& text, std::string* out = nullptr);
};

// The first diagnostic record's SQLSTATE and "state native text".
std::string odbcState(SQLSMALLINT type, SQLHANDLE h);
std::string odbcDiagnostics(SQLSMALLINT type, SQLHANDLE h);
