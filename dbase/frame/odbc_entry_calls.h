// What every exported ODBC function of the driver is made of: the export attribute and one
// call helper per handle type (check the handle, enter, run the body, exit; see
// base/handle_entry.h). The ANSI and the wide (W) entry points use the same helpers and run the
// same framework operation; a W function only opens the wide string scope first.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "base/app_strings.h"
#include "base/connection.h"
#include "base/descriptor.h"
#include "base/environment.h"
#include "base/handle_entry.h"
#include "base/statement.h"

#define DBF_EXPORT extern "C" __attribute__((visibility("default")))

template <typename Body>
SQLRETURN dbfStmtCall(SQLHSTMT h, U16 fn, Body&& body) {
  return baseCall<BaseStatement>(h, SQL_HANDLE_STMT, fn, body);
}
template <typename Body>
SQLRETURN dbfDbcCall(SQLHDBC h, U16 fn, Body&& body) {
  return baseCall<BaseConnection>(h, SQL_HANDLE_DBC, fn, body);
}
template <typename Body>
SQLRETURN dbfEnvCall(SQLHENV h, U16 fn, Body&& body) {
  return baseCall<BaseEnv>(h, SQL_HANDLE_ENV, fn, body);
}
template <typename Body>
SQLRETURN dbfDescCall(SQLHDESC h, U16 fn, Body&& body) {
  return baseCall<BaseDescriptor>(h, SQL_HANDLE_DESC, fn, body);
}

// A wide argument handed to a framework operation: the operation reads and writes it as
// SQLWCHARs while a wide BaseAppStringsScope is open.
inline SQLCHAR* dbfWideText(SQLWCHAR* text) { return reinterpret_cast<SQLCHAR*>(text); }

// After a successful connect: remembers the connection for reuse when the data source allows
// only one active connection and the connection asked for it.
void dbfRememberForReuse(BaseConnection& c);
