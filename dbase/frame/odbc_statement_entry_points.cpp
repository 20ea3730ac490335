// The exported statement functions, in the same thin shape as odbc_entry_points.cpp.
#include "dbase/frame/odbc_entry_calls.h"

// Forwards the ODBC statement calls that an application makes on an SQLHSTMT to member functions
// of BaseStatement. An exported function hands dbfStmtCall the handle, the SQL_API number of the
// ODBC function and a lambda holding the real call, and the return code of dbfStmtCall goes
// straight back to the application. Nothing is kept between calls here, so cursors, bindings and
// prepared text live behind the handle. Arguments are passed on unexamined: null pointers,
// negative lengths and unknown codes reach the BaseStatement operation just as the application
// gave them.
DBF_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target,
                                        SQLLEN bufferLength, SQLLEN* indicator) {
  // The lambda captures the parameters by reference, so it is valid only while this function is
  // still running; dbfStmtCall has to run it before returning and must not store it for later.
  return dbfStmtCall(h, SQL_API_SQLBINDCOL,
                     [&](BaseStatement& s) { return s.SQLBindCol(column, cType, target, bufferLength, indicator); });
}

// In ODBC, value and indicator are deferred: they are read when the statement executes, not during
// this call. The pointers themselves must therefore be passed on, never a copy of what they point
// at, because the application may fill the buffers after binding.
DBF_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT h, SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType,
                                              SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits,
                                              SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator) {
  return dbfStmtCall(h, SQL_API_SQLBINDPARAMETER, [&](BaseStatement& s) {
    return s.SQLBindParameter(number, ioType, cType, sqlType, columnSize, digits, value, bufferLength, indicator);
  });
}

// The operation code alone goes through; the rows and data it works on come from the column
// bindings and statement attributes already set on the same handle.
DBF_EXPORT SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT h, SQLSMALLINT operation) {
  return dbfStmtCall(h, SQL_API_SQLBULKOPERATIONS, [&](BaseStatement& s) { return s.SQLBulkOperations(operation); });
}

// With no arguments besides the handle, the lambda needs no capture list. ODBC lets an application
// cancel from a second thread while another call is busy on the same statement, so keep this in
// mind before adding any state or waiting here.
DBF_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT h) {
  return dbfStmtCall(h, SQL_API_SQLCANCEL, [](BaseStatement& s) { return s.SQLCancel(); });
}

// Under ODBC, closing when no cursor is open is an error (SQLSTATE 24000), unlike SQLFreeStmt with
// SQL_CLOSE, so the return code must reach the caller unchanged.
DBF_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT h) {
  return dbfStmtCall(h, SQL_API_SQLCLOSECURSOR, [](BaseStatement& s) { return s.SQLCloseCursor(); });
}

// There are two ways out for the answer: character fields go to text and stringLength, numeric
// fields to number. The field code decides which one is used, so both sets of pointers are passed
// on every call.
DBF_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT h, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                             SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* number) {
  return dbfStmtCall(h, SQL_API_SQLCOLATTRIBUTE, [&](BaseStatement& s) {
    return s.SQLColAttribute(column, field, text, bufferLength, stringLength, number);
  });
}

// Each name travels with its own length, which may be SQL_NTS (-3) for null-terminated text. A
// null name and an empty one mean different things in ODBC catalog calls, so neither may be turned
// into the other here.
DBF_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT h, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                        SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                        SQLCHAR* column, SQLSMALLINT columnLength) {
  return dbfStmtCall(h, SQL_API_SQLCOLUMNS, [&](BaseStatement& s) {
    return s.SQLColumns(catalog, catalogLength, schema, schemaLength, table, tableLength, column, columnLength);
  });
}

DBF_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT h, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT bufferLength,
                                            SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                                            SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  return dbfStmtCall(h, SQL_API_SQLDESCRIBECOL, [&](BaseStatement& s) {
    return s.SQLDescribeCol(column, name, bufferLength, nameLength, type, size, digits, nullable);
  });
}

// The length counts SQLCHARs, or is SQL_NTS for null-terminated text; for example "abc" can come
// with 3 or with -3.
DBF_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT h, SQLCHAR* text, SQLINTEGER length) {
  return dbfStmtCall(h, SQL_API_SQLEXECDIRECT, [&](BaseStatement& s) { return s.SQLExecDirect(text, length); });
}

// The result may be SQL_NEED_DATA rather than success or error, when parameters were bound as
// data-at-execution. The application then continues with SQLParamData and SQLPutData on this
// handle.
DBF_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT h) {
  return dbfStmtCall(h, SQL_API_SQLEXECUTE, [](BaseStatement& s) { return s.SQLExecute(); });
}

// Here the row count and row status array are arguments of the call, while SQLFetchScroll finds
// them through statement attributes. That is why the two have separate operations and separate
// function numbers.
DBF_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT h, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                                              SQLUSMALLINT* rowStatus) {
  return dbfStmtCall(h, SQL_API_SQLEXTENDEDFETCH,
                     [&](BaseStatement& s) { return s.SQLExtendedFetch(orientation, offset, rowCount, rowStatus); });
}

DBF_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT h) {
  return dbfStmtCall(h, SQL_API_SQLFETCH, [](BaseStatement& s) { return s.SQLFetch(); });
}

// The offset is signed, since relative and absolute scrolling can go backwards: -1 with
// SQL_FETCH_ABSOLUTE asks for the last row.
DBF_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT h, SQLSMALLINT orientation, SQLLEN offset) {
  return dbfStmtCall(h, SQL_API_SQLFETCHSCROLL,
                     [&](BaseStatement& s) { return s.SQLFetchScroll(orientation, offset); });
}

// The primary key table's three names come first, then the foreign key table's. The two groups
// have identical types, so swapping them would still compile and would silently ask for the
// opposite relationship.
DBF_EXPORT SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT h, SQLCHAR* pkCatalog, SQLSMALLINT pkCatalogLength,
                                            SQLCHAR* pkSchema, SQLSMALLINT pkSchemaLength, SQLCHAR* pkTable,
                                            SQLSMALLINT pkTableLength, SQLCHAR* fkCatalog, SQLSMALLINT fkCatalogLength,
                                            SQLCHAR* fkSchema, SQLSMALLINT fkSchemaLength, SQLCHAR* fkTable,
                                            SQLSMALLINT fkTableLength) {
  return dbfStmtCall(h, SQL_API_SQLFOREIGNKEYS, [&](BaseStatement& s) {
    return s.SQLForeignKeys(pkCatalog, pkCatalogLength, pkSchema, pkSchemaLength, pkTable, pkTableLength, fkCatalog,
                            fkCatalogLength, fkSchema, fkSchemaLength, fkTable, fkTableLength);
  });
}

DBF_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT h, SQLCHAR* name, SQLSMALLINT bufferLength,
                                              SQLSMALLINT* nameLength) {
  return dbfStmtCall(h, SQL_API_SQLGETCURSORNAME,
                     [&](BaseStatement& s) { return s.SQLGetCursorName(name, bufferLength, nameLength); });
}

// Long values may be read in pieces by calling this repeatedly for one column. No read position is
// kept here; it has to be carried by the statement behind the handle.
DBF_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target,
                                        SQLLEN bufferLength, SQLLEN* indicator) {
  return dbfStmtCall(h, SQL_API_SQLGETDATA,
                     [&](BaseStatement& s) { return s.SQLGetData(column, cType, target, bufferLength, indicator); });
}

DBF_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT h, SQLINTEGER attribute, SQLPOINTER value,
                                            SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  return dbfStmtCall(h, SQL_API_SQLGETSTMTATTR,
                     [&](BaseStatement& s) { return s.SQLGetStmtAttr(attribute, value, bufferLength, stringLength); });
}

DBF_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT h, SQLSMALLINT dataType) {
  return dbfStmtCall(h, SQL_API_SQLGETTYPEINFO, [&](BaseStatement& s) { return s.SQLGetTypeInfo(dataType); });
}

DBF_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT h) {
  return dbfStmtCall(h, SQL_API_SQLMORERESULTS, [](BaseStatement& s) { return s.SQLMoreResults(); });
}

DBF_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT h, SQLSMALLINT* count) {
  return dbfStmtCall(h, SQL_API_SQLNUMPARAMS, [&](BaseStatement& s) { return s.SQLNumParams(count); });
}

DBF_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT h, SQLUSMALLINT number, SQLSMALLINT* type, SQLULEN* size,
                                              SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  return dbfStmtCall(h, SQL_API_SQLDESCRIBEPARAM,
                     [&](BaseStatement& s) { return s.SQLDescribeParam(number, type, size, digits, nullable); });
}

DBF_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* count) {
  return dbfStmtCall(h, SQL_API_SQLNUMRESULTCOLS, [&](BaseStatement& s) { return s.SQLNumResultCols(count); });
}

// Hands back, through value, the pointer that identifies the next parameter needing data. The
// application alternates this with SQLPutData until the result is no longer SQL_NEED_DATA.
DBF_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT h, SQLPOINTER* value) {
  return dbfStmtCall(h, SQL_API_SQLPARAMDATA, [&](BaseStatement& s) { return s.SQLParamData(value); });
}

DBF_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT h, SQLCHAR* text, SQLINTEGER length) {
  return dbfStmtCall(h, SQL_API_SQLPREPARE, [&](BaseStatement& s) { return s.SQLPrepare(text, length); });
}

DBF_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT h, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                            SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength) {
  return dbfStmtCall(h, SQL_API_SQLPRIMARYKEYS, [&](BaseStatement& s) {
    return s.SQLPrimaryKeys(catalog, catalogLength, schema, schemaLength, table, tableLength);
  });
}

// Supplies one piece of the parameter last announced by SQLParamData. The length may also be
// SQL_NULL_DATA (-1), so a negative number is not an error in itself.
DBF_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT h, SQLPOINTER data, SQLLEN length) {
  return dbfStmtCall(h, SQL_API_SQLPUTDATA, [&](BaseStatement& s) { return s.SQLPutData(data, length); });
}

DBF_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT h, SQLLEN* count) {
  return dbfStmtCall(h, SQL_API_SQLROWCOUNT, [&](BaseStatement& s) { return s.SQLRowCount(count); });
}

DBF_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT h, SQLCHAR* name, SQLSMALLINT length) {
  return dbfStmtCall(h, SQL_API_SQLSETCURSORNAME, [&](BaseStatement& s) { return s.SQLSetCursorName(name, length); });
}

// Rows count from 1 within the current rowset, and 0 addresses all its rows. SQLSETPOSIROW keeps
// the width the platform's ODBC headers give this argument.
DBF_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT h, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType) {
  return dbfStmtCall(h, SQL_API_SQLSETPOS, [&](BaseStatement& s) { return s.SQLSetPos(row, operation, lockType); });
}

// An older ODBC call whose settings later became statement attributes. The keyset size is signed
// because its special values are negative.
DBF_EXPORT SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT h, SQLUSMALLINT concurrency, SQLLEN keysetSize,
                                                 SQLUSMALLINT rowsetSize) {
  return dbfStmtCall(h, SQL_API_SQLSETSCROLLOPTIONS,
                     [&](BaseStatement& s) { return s.SQLSetScrollOptions(concurrency, keysetSize, rowsetSize); });
}

// The value parameter is either an integer carried in the pointer itself or a real address,
// depending on the attribute. It must not be dereferenced before the attribute has been examined.
DBF_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT h, SQLINTEGER attribute, SQLPOINTER value,
                                            SQLINTEGER stringLength) {
  return dbfStmtCall(h, SQL_API_SQLSETSTMTATTR,
                     [&](BaseStatement& s) { return s.SQLSetStmtAttr(attribute, value, stringLength); });
}

DBF_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT h, SQLUSMALLINT identifierType, SQLCHAR* catalog,
                                               SQLSMALLINT catalogLength, SQLCHAR* schema, SQLSMALLINT schemaLength,
                                               SQLCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                               SQLUSMALLINT nullable) {
  return dbfStmtCall(h, SQL_API_SQLSPECIALCOLUMNS, [&](BaseStatement& s) {
    return s.SQLSpecialColumns(identifierType, catalog, catalogLength, schema, schemaLength, table, tableLength, scope,
                               nullable);
  });
}

// The unique and reserved arguments share one type and sit side by side, so the compiler would not
// notice if their order were changed.
DBF_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT h, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                           SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                           SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  return dbfStmtCall(h, SQL_API_SQLSTATISTICS, [&](BaseStatement& s) {
    return s.SQLStatistics(catalog, catalogLength, schema, schemaLength, table, tableLength, unique, reserved);
  });
}

DBF_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT h, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                       SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                       SQLCHAR* types, SQLSMALLINT typesLength) {
  return dbfStmtCall(h, SQL_API_SQLTABLES, [&](BaseStatement& s) {
    return s.SQLTables(catalog, catalogLength, schema, schemaLength, table, tableLength, types, typesLength);
  });
}
