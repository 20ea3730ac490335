// The wide (W) entry points. Each opens a wide string scope and runs the same framework
// operation as its ANSI twin in odbc_entry_points.cpp / odbc_statement_entry_points.cpp: the
// operation reads its string arguments as UTF-16 SQLWCHARs and writes its string answers so,
// with lengths in characters (names, statement text, connection strings) or in bytes
// (attributes, descriptor fields, column attributes, information values), as ODBC says.
#include "dbase/frame/odbc_entry_calls.h"

namespace {

// Runs the framework operations with wide strings by setting the string form first and making the
// ordinary call second. A function creates a BaseAppStringsScope, then enters through dbfDbcCall,
// dbfDescCall or dbfStmtCall with a function number that has no W variant. The form follows the
// signature: functions with SQLWCHAR* parameters use WIDE_CHARS and convert those pointers with
// dbfWideText, while functions passing strings through an SQLPOINTER use WIDE_BYTES and forward
// the pointer as it is. Choosing the wrong form would still compile but would make lengths wrong
// by a factor of two.
constexpr BaseAppStringForm WIDE_CHARS = BaseAppStringForm::WideChars;
// A UTF-16 SQLWCHAR takes two bytes, so a ten-unit name has length 10 under WIDE_CHARS and 20
// under WIDE_BYTES.
constexpr BaseAppStringForm WIDE_BYTES = BaseAppStringForm::WideBytes;

}  // namespace

// ---- connection ------------------------------------------------------------------------

DBF_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC h, SQLWCHAR* dsn, SQLSMALLINT dsnLength, SQLWCHAR* user,
                                         SQLSMALLINT userLength, SQLWCHAR* auth, SQLSMALLINT authLength) {
  // The scope must be a named local opened before the call: it then lasts until the return value
  // has been computed. An unnamed temporary would end at its own semicolon, before the operation
  // ran.
  BaseAppStringsScope wide(WIDE_CHARS);
  return dbfDbcCall(h, SQL_API_SQLCONNECT, [&](BaseConnection& c) {
    // The operation takes the same parameters for narrow and wide callers, so dbfWideText only
    // makes the pointer fit; it is the open scope that tells the operation to read UTF-16.
    SQLRETURN rc = c.SQLConnect(dbfWideText(dsn), dsnLength, dbfWideText(user), userLength, dbfWideText(auth),
                                authLength);
    // SQL_SUCCEEDED accepts SQL_SUCCESS (0) and SQL_SUCCESS_WITH_INFO (1), so a connection that
    // came with a warning is remembered too, and a failed one is not.
    if (SQL_SUCCEEDED(rc)) dbfRememberForReuse(c);
    return rc;
  });
}

DBF_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC h, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength,
                                               SQLWCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                                               SQLUSMALLINT completion) {
  BaseAppStringsScope wide(WIDE_CHARS);
  // Both strings are covered by one scope: the incoming connection string is read as UTF-16 and
  // the completed one is written as UTF-16, with outMax and outLength in characters.
  return dbfDbcCall(h, SQL_API_SQLDRIVERCONNECT, [&](BaseConnection& c) {
    SQLRETURN rc =
        c.SQLDriverConnect(window, dbfWideText(in), inLength, dbfWideText(out), outMax, outLength, completion);
    // Success is tested, not merely the absence of SQL_ERROR, because a cancelled dialog yields
    // SQL_NO_DATA (100) and must not be remembered as a connection.
    if (SQL_SUCCEEDED(rc)) dbfRememberForReuse(c);
    return rc;
  });
}

// Browsing may take several calls on one handle: SQL_NEED_DATA means that out describes what is
// still wanted. Each round opens its own scope, so no string form is carried over between rounds.
DBF_EXPORT SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC h, SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                               SQLSMALLINT outMax, SQLSMALLINT* outLength) {
  BaseAppStringsScope wide(WIDE_CHARS);
  return dbfDbcCall(h, SQL_API_SQLBROWSECONNECT, [&](BaseConnection& c) {
    return c.SQLBrowseConnect(dbfWideText(in), inLength, dbfWideText(out), outMax, outLength);
  });
}

// Many connection attributes are integers, for which the string form does not matter. For string
// attributes bufferLength and stringLength are bytes, so a buffer of 128 SQLWCHARs is announced as
// 256.
DBF_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC h, SQLINTEGER attribute, SQLPOINTER value,
                                                SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  BaseAppStringsScope wide(WIDE_BYTES);
  return dbfDbcCall(h, SQL_API_SQLGETCONNECTATTR, [&](BaseConnection& c) {
    return c.SQLGetConnectAttr(attribute, value, bufferLength, stringLength);
  });
}

// The value stays an SQLPOINTER without dbfWideText because it may hold an integer instead of an
// address; only the attribute code tells which.
DBF_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC h, SQLINTEGER attribute, SQLPOINTER value,
                                                SQLINTEGER stringLength) {
  BaseAppStringsScope wide(WIDE_BYTES);
  return dbfDbcCall(h, SQL_API_SQLSETCONNECTATTR,
                    [&](BaseConnection& c) { return c.SQLSetConnectAttr(attribute, value, stringLength); });
}

// The byte length is an SQLSMALLINT, so the largest buffer that can be announced is 32767 bytes,
// which holds 16383 whole SQLWCHARs including the terminator.
DBF_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC h, SQLUSMALLINT infoType, SQLPOINTER value,
                                         SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
  BaseAppStringsScope wide(WIDE_BYTES);
  return dbfDbcCall(h, SQL_API_SQLGETINFO,
                    [&](BaseConnection& c) { return c.SQLGetInfo(infoType, value, bufferLength, stringLength); });
}

// Here the lengths are SQLINTEGER, wider than in the connection calls, since they measure whole
// statements; they still count characters.
DBF_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC h, SQLWCHAR* in, SQLINTEGER inLength, SQLWCHAR* out,
                                           SQLINTEGER outMax, SQLINTEGER* outLength) {
  BaseAppStringsScope wide(WIDE_CHARS);
  return dbfDbcCall(h, SQL_API_SQLNATIVESQL, [&](BaseConnection& c) {
    return c.SQLNativeSql(dbfWideText(in), inLength, dbfWideText(out), outMax, outLength);
  });
}

// ---- descriptors -----------------------------------------------------------------------

DBF_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC h, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                              SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  BaseAppStringsScope wide(WIDE_BYTES);
  return dbfDescCall(h, SQL_API_SQLGETDESCFIELD, [&](BaseDescriptor& d) {
    return d.SQLGetDescField(record, field, value, bufferLength, stringLength);
  });
}

// The bufferLength describes the incoming value. For string fields it is a byte count, and for
// other fields ODBC also allows special negative codes, so it is passed on without being halved or
// checked.
DBF_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC h, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                              SQLINTEGER bufferLength) {
  BaseAppStringsScope wide(WIDE_BYTES);
  return dbfDescCall(h, SQL_API_SQLSETDESCFIELD,
                     [&](BaseDescriptor& d) { return d.SQLSetDescField(record, field, value, bufferLength); });
}

DBF_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC h, SQLSMALLINT record, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                            SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                            SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                            SQLSMALLINT* nullable) {
  // Only the name is text; the remaining outputs are numbers that the string form does not affect.
  // The name is typed SQLWCHAR*, hence characters and not the bytes used by the field functions
  // above.
  BaseAppStringsScope wide(WIDE_CHARS);
  return dbfDescCall(h, SQL_API_SQLGETDESCREC, [&](BaseDescriptor& d) {
    return d.SQLGetDescRec(record, dbfWideText(name), bufferLength, stringLength, type, subType, length, precision,
                           scale, nullable);
  });
}

// ---- statements ------------------------------------------------------------------------

DBF_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT h, SQLWCHAR* text, SQLINTEGER length) {
  BaseAppStringsScope wide(WIDE_CHARS);
  return dbfStmtCall(h, SQL_API_SQLEXECDIRECT,
                     [&](BaseStatement& s) { return s.SQLExecDirect(dbfWideText(text), length); });
}

DBF_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT h, SQLWCHAR* text, SQLINTEGER length) {
  BaseAppStringsScope wide(WIDE_CHARS);
  return dbfStmtCall(h, SQL_API_SQLPREPARE, [&](BaseStatement& s) { return s.SQLPrepare(dbfWideText(text), length); });
}

// Both bufferLength and nameLength are characters here, while size describes the column and has
// nothing to do with the name buffer.
DBF_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT h, SQLUSMALLINT column, SQLWCHAR* name,
                                             SQLSMALLINT bufferLength, SQLSMALLINT* nameLength, SQLSMALLINT* type,
                                             SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  BaseAppStringsScope wide(WIDE_CHARS);
  return dbfStmtCall(h, SQL_API_SQLDESCRIBECOL, [&](BaseStatement& s) {
    return s.SQLDescribeCol(column, dbfWideText(name), bufferLength, nameLength, type, size, digits, nullable);
  });
}

// Asking for the same ten-unit column name gives 20 here and 10 from SQLDescribeColW, because this
// function counts bytes. Numeric fields come back through number and are not touched by the form.
DBF_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT h, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                              SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* number) {
  BaseAppStringsScope wide(WIDE_BYTES);
  return dbfStmtCall(h, SQL_API_SQLCOLATTRIBUTE, [&](BaseStatement& s) {
    return s.SQLColAttribute(column, field, text, bufferLength, stringLength, number);
  });
}

DBF_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT h, SQLINTEGER attribute, SQLPOINTER value,
                                             SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  BaseAppStringsScope wide(WIDE_BYTES);
  return dbfStmtCall(h, SQL_API_SQLGETSTMTATTR,
                     [&](BaseStatement& s) { return s.SQLGetStmtAttr(attribute, value, bufferLength, stringLength); });
}

DBF_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT h, SQLINTEGER attribute, SQLPOINTER value,
                                             SQLINTEGER stringLength) {
  BaseAppStringsScope wide(WIDE_BYTES);
  return dbfStmtCall(h, SQL_API_SQLSETSTMTATTR,
                     [&](BaseStatement& s) { return s.SQLSetStmtAttr(attribute, value, stringLength); });
}

DBF_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT h, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                               SQLSMALLINT* nameLength) {
  BaseAppStringsScope wide(WIDE_CHARS);
  return dbfStmtCall(h, SQL_API_SQLGETCURSORNAME,
                     [&](BaseStatement& s) { return s.SQLGetCursorName(dbfWideText(name), bufferLength, nameLength); });
}

// A cursor name set here and one set through the narrow function reach the same SQLSetCursorName
// operation; the scope is the only thing that tells it which encoding to read.
DBF_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT h, SQLWCHAR* name, SQLSMALLINT length) {
  BaseAppStringsScope wide(WIDE_CHARS);
  return dbfStmtCall(h, SQL_API_SQLSETCURSORNAME,
                     [&](BaseStatement& s) { return s.SQLSetCursorName(dbfWideText(name), length); });
}

// ---- catalog ---------------------------------------------------------------------------

DBF_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT h, SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                        SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                        SQLWCHAR* types, SQLSMALLINT typesLength) {
  BaseAppStringsScope wide(WIDE_CHARS);
  return dbfStmtCall(h, SQL_API_SQLTABLES, [&](BaseStatement& s) {
    return s.SQLTables(dbfWideText(catalog), catalogLength, dbfWideText(schema), schemaLength, dbfWideText(table),
                       tableLength, dbfWideText(types), typesLength);
  });
}

DBF_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT h, SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                         SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                         SQLWCHAR* column, SQLSMALLINT columnLength) {
  BaseAppStringsScope wide(WIDE_CHARS);
  return dbfStmtCall(h, SQL_API_SQLCOLUMNS, [&](BaseStatement& s) {
    return s.SQLColumns(dbfWideText(catalog), catalogLength, dbfWideText(schema), schemaLength, dbfWideText(table),
                        tableLength, dbfWideText(column), columnLength);
  });
}

// The unique and reserved arguments are plain codes and bypass dbfWideText; only the three names
// are text.
DBF_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT h, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                            SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                            SQLSMALLINT tableLength, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  BaseAppStringsScope wide(WIDE_CHARS);
  return dbfStmtCall(h, SQL_API_SQLSTATISTICS, [&](BaseStatement& s) {
    return s.SQLStatistics(dbfWideText(catalog), catalogLength, dbfWideText(schema), schemaLength, dbfWideText(table),
                           tableLength, unique, reserved);
  });
}

DBF_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT h, SQLUSMALLINT identifierType, SQLWCHAR* catalog,
                                                SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                                                SQLWCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                                SQLUSMALLINT nullable) {
  BaseAppStringsScope wide(WIDE_CHARS);
  return dbfStmtCall(h, SQL_API_SQLSPECIALCOLUMNS, [&](BaseStatement& s) {
    return s.SQLSpecialColumns(identifierType, dbfWideText(catalog), catalogLength, dbfWideText(schema), schemaLength,
                               dbfWideText(table), tableLength, scope, nullable);
  });
}

DBF_EXPORT SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT h, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                             SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                             SQLSMALLINT tableLength) {
  BaseAppStringsScope wide(WIDE_CHARS);
  return dbfStmtCall(h, SQL_API_SQLPRIMARYKEYS, [&](BaseStatement& s) {
    return s.SQLPrimaryKeys(dbfWideText(catalog), catalogLength, dbfWideText(schema), schemaLength,
                            dbfWideText(table), tableLength);
  });
}

// All six names pass through dbfWideText in primary-then-foreign order, matching SQLForeignKeys
// for narrow callers. One missed conversion or a swapped group would change what the operation
// looks up.
DBF_EXPORT SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT h, SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength,
                                             SQLWCHAR* pkSchema, SQLSMALLINT pkSchemaLength, SQLWCHAR* pkTable,
                                             SQLSMALLINT pkTableLength, SQLWCHAR* fkCatalog,
                                             SQLSMALLINT fkCatalogLength, SQLWCHAR* fkSchema,
                                             SQLSMALLINT fkSchemaLength, SQLWCHAR* fkTable, SQLSMALLINT fkTableLength) {
  BaseAppStringsScope wide(WIDE_CHARS);
  return dbfStmtCall(h, SQL_API_SQLFOREIGNKEYS, [&](BaseStatement& s) {
    return s.SQLForeignKeys(dbfWideText(pkCatalog), pkCatalogLength, dbfWideText(pkSchema), pkSchemaLength,
                            dbfWideText(pkTable), pkTableLength, dbfWideText(fkCatalog), fkCatalogLength,
                            dbfWideText(fkSchema), fkSchemaLength, dbfWideText(fkTable), fkTableLength);
  });
}

// No string is passed in, so there is nothing to convert, yet the scope is still opened so that
// the operation runs in wide form like the other catalog calls. With no length arguments, the
// choice of characters over bytes affects none of the parameters.
DBF_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT h, SQLSMALLINT dataType) {
  BaseAppStringsScope wide(WIDE_CHARS);
  return dbfStmtCall(h, SQL_API_SQLGETTYPEINFO, [&](BaseStatement& s) { return s.SQLGetTypeInfo(dataType); });
}
