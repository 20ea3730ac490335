// The diagnostics area of one ODBC handle: its error list (the records) and the header fields
// (return code, row counts, dynamic function), read by SQLGetDiagRec, SQLGetDiagField, SQLError.
// Records are the list's entries, errors before warnings, each in the order they were added; SQLSTATEs are ODBC 3 states and
// are turned into ODBC 2 states on the way out when the environment asked for ODBC 2 behaviour.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>

#include "util/error.h"
#include "util/types.h"

// The prefix of every message text the driver returns.
constexpr const char* BASE_MESSAGE_PREFIX = "[ZMdbf17]";

class BaseDiagnostics {
 public:
  UtErrorKeeper Errors;
  SQLRETURN ReturnCode = SQL_SUCCESS;
  SQLLEN RowCount = -1;
  SQLLEN CursorRowCount = -1;
  std::string DynamicFunction;
  SQLINTEGER DynamicFunctionCode = SQL_DIAG_UNKNOWN_STATEMENT;
  size_t LastErrorReturned = 0;  // how many records SQLError has already returned

  // Clears records and header fields (every function but the diagnostics ones does so first).
  void clear();
  // Orders the records as ODBC ranks them: errors before warnings, each kind in the order
  // recorded (applications that show one record show the error).
  void rankRecords();

  // SQLGetDiagRec for record `record` (from 1). `odbc2` translates the state.
  SQLRETURN getDiagRec(SQLSMALLINT record, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* text,
                       SQLSMALLINT bufferLength, SQLSMALLINT* textLength, bool odbc2) const;
  // SQLGetDiagField for the record fields (record >= 1) and header fields (record 0) that
  // live here; the statement answers row counts itself before calling this.
  SQLRETURN getDiagField(SQLSMALLINT record, SQLSMALLINT identifier, SQLPOINTER info, SQLSMALLINT bufferLength,
                         SQLSMALLINT* stringLength, bool odbc2) const;
  // SQLError: the next record not yet returned; advances the position on success.
  SQLRETURN getNextError(SQLCHAR* state, SQLINTEGER* native, SQLCHAR* text, SQLSMALLINT bufferLength,
                         SQLSMALLINT* textLength, bool odbc2);
};

// The state to report for an ODBC 3 state under the given behaviour.
std::string baseReportedState(const char* state3, bool odbc2);

// Records a framework error with an explicit SQLSTATE on the current thread's list.
UtError& baseAddState(std::string_view state, std::string_view text);
UtError& baseAddStateWarning(std::string_view state, std::string_view text);
