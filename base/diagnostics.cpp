/*
 * Answers the diagnostics functions from one handle's error list and shapes stored entries into
 * what an application reads. Entries are added through baseAddState while a call runs; rankRecords
 * then puts errors ahead of warnings, and later calls read records by number or step through them
 * with getNextError. Stored states stay in ODBC 3 form and are translated only while being copied
 * out, so one list serves both behaviours.
 */
#include "base/diagnostics.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/app_strings.h"
#include "base/output_buffers.h"
#include "base/sqlstate_odbc2.h"

namespace {

// ODBC 3 defines these state classes itself; everything else comes from ISO 9075.
bool isOdbcClass(const char* state) {
  // Matching is by prefix, and the three-character entries pick out part of a class: 01S02 matches
  // 01S, while 01004 matches nothing and counts as ISO 9075.
  static const char* const OdbcClasses[] = {"IM", "HY", "01S", "07S", "08S", "21S", "25S", "42S", "HYT"};
  for (const char* c : OdbcClasses) {
    if (std::strncmp(state, c, std::strlen(c)) == 0) return true;
  }
  return false;
}

std::string messageOf(const UtError& e) { return std::string(BASE_MESSAGE_PREFIX) + e.Text; }

}  // namespace

std::string baseReportedState(const char* state3, bool odbc2) {
  char state[6] = {};
  // Exactly five characters are read, so state3 must hold at least that many; the zeroed sixth
  // byte ends the string.
  std::memcpy(state, state3, 5);
  if (odbc2) translate3SQLStateTo2SQLState(state);
  return state;
}

UtError& baseAddState(std::string_view state, std::string_view text) {
  return utCurrentErrors().addErrorWithState(state, 0, text);
}

UtError& baseAddStateWarning(std::string_view state, std::string_view text) {
  return utCurrentErrors().addErrorWithState(state, 0, text, UtErrorKind::Warning);
}

void BaseDiagnostics::clear() {
  Errors.clear();
  ReturnCode = SQL_SUCCESS;
  // Restarts SQLError at the first record; a position kept from the previous call would skip
  // records of the new one.
  LastErrorReturned = 0;
}

void BaseDiagnostics::rankRecords() {
  const std::vector<UtError>& entries = Errors.entries();
  if (std::is_partitioned(entries.begin(), entries.end(), [](const UtError& e) { return !e.isWarning(); })) return;
  // The entries are visible here only as const, so a copy is reordered and written back by index.
  // The partition must be stable: warning A, error B, warning C, error D becomes B, D, A, C.
  std::vector<UtError> ranked(entries);
  std::stable_partition(ranked.begin(), ranked.end(), [](const UtError& e) { return !e.isWarning(); });
  for (size_t i = 0; i < ranked.size(); ++i) Errors.at(i) = std::move(ranked[i]);
}

SQLRETURN BaseDiagnostics::getDiagRec(SQLSMALLINT record, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* text,
                                      SQLSMALLINT bufferLength, SQLSMALLINT* textLength, bool odbc2) const {
  if (record <= 0 || bufferLength < 0) return SQL_ERROR;
  if (static_cast<size_t>(record) > Errors.getCount()) return SQL_NO_DATA;
  const UtError& e = Errors.at(static_cast<size_t>(record) - 1);
  if (state) baseCopyOutState(baseReportedState(e.State, odbc2), state);
  if (native) *native = static_cast<SQLINTEGER>(e.Number);
  SQLLEN full = 0;
  bool truncated = baseCopyOutAppString(messageOf(e), text, bufferLength, full);
  if (textLength) *textLength = static_cast<SQLSMALLINT>(full);
  return truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN BaseDiagnostics::getNextError(SQLCHAR* state, SQLINTEGER* native, SQLCHAR* text, SQLSMALLINT bufferLength,
                                        SQLSMALLINT* textLength, bool odbc2) {
  if (LastErrorReturned >= Errors.getCount()) {
    baseCopyOutState("00000", state);
    return SQL_NO_DATA;
  }
  SQLRETURN rc = getDiagRec(static_cast<SQLSMALLINT>(LastErrorReturned + 1), state, native, text, bufferLength,
                            textLength, odbc2);
  // A shortened text still counts as returned, since SQL_SUCCESS_WITH_INFO passes SQL_SUCCEEDED;
  // after a failed call the same record is offered again.
  if (SQL_SUCCEEDED(rc)) ++LastErrorReturned;
  return rc;
}

SQLRETURN BaseDiagnostics::getDiagField(SQLSMALLINT record, SQLSMALLINT identifier, SQLPOINTER info,
                                        SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, bool odbc2) const {
  auto putInt = [&](SQLINTEGER v) {
    if (info) *static_cast<SQLINTEGER*>(info) = v;
    return SQL_SUCCESS;
  };
  auto putString = [&](std::string_view s) -> SQLRETURN {
    if (bufferLength < 0 && info) return SQL_ERROR;
    SQLLEN full = 0;
    bool truncated = baseCopyOutAppString(s, info, bufferLength, full);
    if (stringLength) *stringLength = static_cast<SQLSMALLINT>(full);
    return truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  };
  switch (identifier) {  // header fields
    case SQL_DIAG_NUMBER:
      return putInt(static_cast<SQLINTEGER>(Errors.getCount()));
    case SQL_DIAG_RETURNCODE:
      // Written as a SQLRETURN, and the row counts below as SQLLEN, instead of through putInt: a
      // four-byte SQLINTEGER would overrun the caller's two-byte SQLRETURN.
      if (info) *static_cast<SQLRETURN*>(info) = ReturnCode;
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
      if (info) *static_cast<SQLLEN*>(info) = RowCount;
      return SQL_SUCCESS;
    case SQL_DIAG_CURSOR_ROW_COUNT:
      if (info) *static_cast<SQLLEN*>(info) = CursorRowCount;
      return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION:
      return putString(DynamicFunction);
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      return putInt(DynamicFunctionCode);
    default:
      break;
  }
  // Header fields have been answered by now whatever the record number, so record 0 is an error
  // only for what follows.
  if (record <= 0) return SQL_ERROR;
  if (static_cast<size_t>(record) > Errors.getCount()) return SQL_NO_DATA;
  const UtError& e = Errors.at(static_cast<size_t>(record) - 1);
  switch (identifier) {
    case SQL_DIAG_SQLSTATE:
      return putString(baseReportedState(e.State, odbc2));
    case SQL_DIAG_NATIVE:
      return putInt(static_cast<SQLINTEGER>(e.Number));
    case SQL_DIAG_MESSAGE_TEXT:
      return putString(messageOf(e));
    case SQL_DIAG_CLASS_ORIGIN:
      // The class origin looks at the class alone, the subclass origin at the longer list: 42S02
      // gives ISO 9075 for the class and ODBC 3.0 for the subclass. Both use the stored ODBC 3
      // state, even when odbc2 is set.
      return putString(std::strncmp(e.State, "HY", 2) == 0 || std::strncmp(e.State, "IM", 2) == 0 ? "ODBC 3.0"
                                                                                               : "ISO 9075");
    case SQL_DIAG_SUBCLASS_ORIGIN:
      return putString(isOdbcClass(e.State) ? "ODBC 3.0" : "ISO 9075");
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
      return putString("");
    case SQL_DIAG_COLUMN_NUMBER:
      return putInt(e.Column > 0 ? static_cast<SQLINTEGER>(e.Column) : SQL_NO_COLUMN_NUMBER);
    case SQL_DIAG_ROW_NUMBER:
      if (info) *static_cast<SQLLEN*>(info) = e.Row > 0 ? static_cast<SQLLEN>(e.Row) : SQL_NO_ROW_NUMBER;
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
}
