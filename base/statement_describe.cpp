// Result descriptions: SQLNumResultCols, SQLDescribeCol, SQLColAttribute, from the IRD.
#include "base/output_buffers.h"
#include "base/sql_types.h"
#include "base/statement.h"

// Answers questions about a statement's result columns from the records of the IRD. Each entry
// point first refuses while the statement still needs data, then requires Described to be set, and
// only then checks its arguments. Columns count from 1; column 0 has no IRD record and is
// described by bookmarkColumnInfo, provided bookmarks are switched on.
SQLRETURN BaseStatement::SQLNumResultCols(SQLSMALLINT* count) {
  if (!checkNotNeedingData()) return SQL_ERROR;
  if (!Described) {
    baseAddState("HY010", "Function sequence error: the statement is neither prepared nor executed");
    return SQL_ERROR;
  }
  if (!count) {
    baseAddState("HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  *count = ImplicitIrd->getCount();
  return SQL_SUCCESS;
}

SQLRETURN BaseStatement::SQLDescribeCol(SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT bufferLength,
                                        SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                                        SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  if (!checkNotNeedingData()) return SQL_ERROR;
  if (!Described) {
    baseAddState("HY010", "Function sequence error: the statement is neither prepared nor executed");
    return SQL_ERROR;
  }
  if (bufferLength < 0) {
    baseAddState("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  BaseDescRecord* r = column == 0 ? nullptr : ImplicitIrd->getRecord(static_cast<SQLSMALLINT>(column), false);
  const BaseColumnInfo bookmark = bookmarkColumnInfo();
  // A null record means either column 0 or a number the IRD does not hold. Only column 0 with
  // bookmarks on passes: with SQL_UB_OFF, column 0 fails with 07009 just as a column past the last
  // one does.
  if (!r && (column != 0 || UseBookmarks == SQL_UB_OFF)) {
    baseAddState("07009", "Invalid descriptor index: column ") << column;
    return SQL_ERROR;
  }
  const BaseColumnInfo& c = r ? r->Column : bookmark;
  if (type) *type = c.SqlType;
  if (size) *size = static_cast<SQLULEN>(c.ColumnSize);
  if (digits) *digits = c.DecimalDigits;
  if (nullable) *nullable = c.Nullable;
  // The name goes last and alone decides the return code, so the type, size, digits and
  // nullability are already stored whatever becomes of the name.
  return baseCopyOutString(c.Name, name, bufferLength, nameLength);
}

SQLRETURN BaseStatement::SQLColAttribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                         SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* number) {
  if (!checkNotNeedingData()) return SQL_ERROR;
  if (!Described) {
    baseAddState("HY010", "Function sequence error: the statement is neither prepared nor executed");
    return SQL_ERROR;
  }
  // The count belongs to the whole result, so it is answered before the column is looked up: any
  // column number will do here, even 0 with bookmarks off.
  if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
    if (number) *number = ImplicitIrd->getCount();
    return SQL_SUCCESS;
  }
  BaseDescRecord* r = column == 0 ? nullptr : ImplicitIrd->getRecord(static_cast<SQLSMALLINT>(column), false);
  if (!r && (column != 0 || UseBookmarks == SQL_UB_OFF)) {
    baseAddState("07009", "Invalid descriptor index: column ") << column;
    return SQL_ERROR;
  }
  return baseColumnAttribute(r ? r->Column : bookmarkColumnInfo(), field, text, bufferLength, stringLength, number);
}

BaseColumnInfo BaseStatement::bookmarkColumnInfo() const {
  BaseColumnInfo c;
  c.Name = "BOOKMARK";
  c.Nullable = SQL_NO_NULLS;
  c.Updatable = SQL_ATTR_READONLY;
  c.Searchable = SQL_PRED_NONE;
  // The described type follows the bookmark setting: variable bookmarks are 4 bytes of binary, the
  // others an unsigned integer of up to 10 digits.
  if (UseBookmarks == SQL_UB_VARIABLE) {
    c.TypeName = "BINARY";
    c.SqlType = SQL_BINARY;
    c.ColumnSize = 4;
    c.FixedLength = true;
  } else {
    c.TypeName = "INTEGER";
    c.SqlType = SQL_INTEGER;
    c.ColumnSize = 10;
    c.Unsigned = true;
  }
  return c;
}
