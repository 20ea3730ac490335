// The exported diagnostics functions, ANSI and wide. They read a handle's list without
// clearing it and record nothing themselves; the W twins run the same body inside a wide
// string scope (lengths in characters for SQLGetDiagRecW and SQLErrorW, bytes for
// SQLGetDiagFieldW, as ODBC says).
#include "dbase/frame/odbc_entry_calls.h"

namespace {

// Yields null for a type outside the four handle kinds and for a handle that is not live as that
// type. The cast comes only after the live check, so a stale pointer is not dereferenced here.
BaseHandle* diagHandle(SQLSMALLINT type, SQLHANDLE h) {
  if (type < SQL_HANDLE_ENV || type > SQL_HANDLE_DESC) return nullptr;
  return baseIsLiveHandle(h, type) ? static_cast<BaseHandle*>(h) : nullptr;
}

SQLRETURN getDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, SQLCHAR* state, SQLINTEGER* native,
                     SQLCHAR* text, SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  // diagHandle returns null for a bad type as well as for a dead handle. Testing the type first
  // keeps the two results apart: SQL_ERROR for the type, SQL_INVALID_HANDLE for the handle.
  if (type < SQL_HANDLE_ENV || type > SQL_HANDLE_DESC) return SQL_ERROR;
  BaseHandle* handle = diagHandle(type, h);
  if (!handle) return SQL_INVALID_HANDLE;
  // These functions take the handle's mutex themselves instead of going through baseCall, because
  // entering there clears the very diagnostics the caller wants to read.
  std::lock_guard<std::recursive_mutex> lock(handle->getSerialMutex());
  return handle->getDiagnostics().getDiagRec(record, state, native, text, bufferLength, textLength,
                                             handle->getOdbc2Behavior());
}

SQLRETURN getDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, SQLSMALLINT identifier, SQLPOINTER info,
                       SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
  if (type < SQL_HANDLE_ENV || type > SQL_HANDLE_DESC) return SQL_ERROR;
  BaseHandle* handle = diagHandle(type, h);
  if (!handle) return SQL_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> lock(handle->getSerialMutex());
  // These four header fields exist only for statements. The type test must come before the cast to
  // BaseStatement, since the handle may be an environment, connection or descriptor.
  if (identifier == SQL_DIAG_ROW_COUNT || identifier == SQL_DIAG_CURSOR_ROW_COUNT ||
      identifier == SQL_DIAG_DYNAMIC_FUNCTION || identifier == SQL_DIAG_DYNAMIC_FUNCTION_CODE) {
    if (type != SQL_HANDLE_STMT) return SQL_ERROR;
    auto* s = static_cast<BaseStatement*>(handle);
    // A statement that is only allocated or prepared has not been executed, so there is no row
    // count to report.
    if (identifier == SQL_DIAG_ROW_COUNT &&
        (s->getState() == BaseStmtState::Allocated || s->getState() == BaseStmtState::Prepared)) {
      return SQL_ERROR;
    }
  }
  return handle->getDiagnostics().getDiagField(record, identifier, info, bufferLength, stringLength,
                                               handle->getOdbc2Behavior());
}

SQLRETURN getNextError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* text,
                       SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  // The innermost handle given wins: with all three passed, only the statement's list is read. A
  // statement handle that is no longer live gives SQL_INVALID_HANDLE and does not fall back to the
  // connection.
  BaseHandle* handle = stmt ? diagHandle(SQL_HANDLE_STMT, stmt)
                       : dbc ? diagHandle(SQL_HANDLE_DBC, dbc)
                             : diagHandle(SQL_HANDLE_ENV, env);
  if (!handle) return SQL_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> lock(handle->getSerialMutex());
  // No record number is passed, unlike getDiagRec; the diagnostics object itself decides which
  // entry comes next.
  return handle->getDiagnostics().getNextError(state, native, text, bufferLength, textLength,
                                               handle->getOdbc2Behavior());
}

}  // namespace

DBF_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, SQLCHAR* state,
                                           SQLINTEGER* native, SQLCHAR* text, SQLSMALLINT bufferLength,
                                           SQLSMALLINT* textLength) {
  return getDiagRec(type, h, record, state, native, text, bufferLength, textLength);
}

DBF_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, SQLWCHAR* state,
                                            SQLINTEGER* native, SQLWCHAR* text, SQLSMALLINT bufferLength,
                                            SQLSMALLINT* textLength) {
  // The scope has to be open before the body runs. dbfWideText changes only the pointer type, so
  // without the scope the body would treat the SQLWCHAR buffers as single-byte text.
  BaseAppStringsScope wide(BaseAppStringForm::WideChars);
  return getDiagRec(type, h, record, dbfWideText(state), native, dbfWideText(text), bufferLength, textLength);
}

DBF_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, SQLSMALLINT identifier,
                                             SQLPOINTER info, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
  return getDiagField(type, h, record, identifier, info, bufferLength, stringLength);
}

DBF_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record,
                                              SQLSMALLINT identifier, SQLPOINTER info, SQLSMALLINT bufferLength,
                                              SQLSMALLINT* stringLength) {
  // info needs no cast because it is untyped and may receive a number instead of text. The byte
  // form matters for text: with two-byte SQLWCHARs a bufferLength of 20 has room for ten
  // characters, terminator included.
  BaseAppStringsScope wide(BaseAppStringForm::WideBytes);
  return getDiagField(type, h, record, identifier, info, bufferLength, stringLength);
}

DBF_EXPORT SQLRETURN SQL_API SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state, SQLINTEGER* native,
                                      SQLCHAR* text, SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  return getNextError(env, dbc, stmt, state, native, text, bufferLength, textLength);
}

DBF_EXPORT SQLRETURN SQL_API SQLErrorW(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLWCHAR* state, SQLINTEGER* native,
                                       SQLWCHAR* text, SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  // Lengths count characters here, so a bufferLength of 20 means twenty SQLWCHARs, not twenty
  // bytes.
  BaseAppStringsScope wide(BaseAppStringForm::WideChars);
  return getNextError(env, dbc, stmt, dbfWideText(state), native, dbfWideText(text), bufferLength, textLength);
}
