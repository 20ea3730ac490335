/*
 * Works out what ODBC reports about a column or type from the type code and the fields of a
 * BaseColumnInfo, keeping no state between calls. The type predicates steer the size and radix
 * functions, and baseColumnAttribute ties them together: it maps a field identifier to a computed
 * fact or a stored member and writes it to the caller's text or number output. Sizes of character
 * and binary columns are capped at 0x7fffffff, so a huge column reports that limit instead of a
 * wrapped value.
 */
#include "base/sql_types.h"

#include <algorithm>

#include "base/diagnostics.h"
#include "base/output_buffers.h"

// Takes ODBC 3 and ODBC 2 date/time codes alike; the C type names stand for the same numbers as
// the SQL ones. SQL_TYPE_TIMESTAMP gives SQL_DATETIME with subcode SQL_CODE_TIMESTAMP, while
// SQL_INTEGER comes back unchanged with subcode 0. `code` may be null.
SQLSMALLINT baseVerboseType(SQLSMALLINT t, SQLSMALLINT* code) {
  SQLSMALLINT c = 0;
  SQLSMALLINT v = t;
  switch (t) {
    case SQL_TYPE_DATE: case SQL_C_DATE: c = SQL_CODE_DATE; v = SQL_DATETIME; break;
    case SQL_TYPE_TIME: case SQL_C_TIME: c = SQL_CODE_TIME; v = SQL_DATETIME; break;
    case SQL_TYPE_TIMESTAMP: case SQL_C_TIMESTAMP: c = SQL_CODE_TIMESTAMP; v = SQL_DATETIME; break;
    default: break;
  }
  if (code) *code = c;
  return v;
}

// Inverse of baseVerboseType for date/time types. A subcode other than date or time, 0 included,
// yields a timestamp.
SQLSMALLINT baseConciseType(SQLSMALLINT verboseType, SQLSMALLINT code) {
  if (verboseType != SQL_DATETIME) return verboseType;
  switch (code) {
    case SQL_CODE_DATE: return SQL_TYPE_DATE;
    case SQL_CODE_TIME: return SQL_TYPE_TIME;
    default: return SQL_TYPE_TIMESTAMP;
  }
}

bool baseIsCharacterType(SQLSMALLINT t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
         t == SQL_WLONGVARCHAR;
}
bool baseIsBinaryType(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
bool baseIsNumericType(SQLSMALLINT t) {
  switch (t) {
    case SQL_DECIMAL: case SQL_NUMERIC: case SQL_SMALLINT: case SQL_INTEGER: case SQL_REAL: case SQL_FLOAT:
    case SQL_DOUBLE: case SQL_TINYINT: case SQL_BIGINT:
      return true;
    default:
      return false;
  }
}

// Width of the longest text form, signs and separators included: -2147483648 needs 11 characters,
// a NUMERIC of precision 10 needs 12 (sign and decimal point), and a timestamp with 3 fraction
// digits needs 20 + 3 = 23, or 19 without a fraction.
SQLLEN baseDisplaySize(const BaseColumnInfo& c) {
  switch (c.SqlType) {
    case SQL_BIT: return 1;
    case SQL_TINYINT: return 4;
    case SQL_SMALLINT: return 6;
    case SQL_INTEGER: return 11;
    case SQL_BIGINT: return 20;
    case SQL_REAL: return 14;
    case SQL_FLOAT: case SQL_DOUBLE: return 24;
    case SQL_DECIMAL: case SQL_NUMERIC: return static_cast<SQLLEN>(c.ColumnSize) + 2;
    case SQL_TYPE_DATE: case SQL_DATE: return 10;
    case SQL_TYPE_TIME: case SQL_TIME: return 8;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return c.DecimalDigits > 0 ? 20 + c.DecimalDigits : 19;
    default:
      break;
  }
  if (baseIsBinaryType(c.SqlType)) {
    // Binary data is shown as two hex digits per byte. The limit is tested before doubling:
    // 0x3fffffff still doubles to 0x7ffffffe, anything larger reports the cap.
    return c.ColumnSize > 0x3fffffff ? 0x7fffffff : static_cast<SQLLEN>(c.ColumnSize * 2);
  }
  // A character column whose narrow form can take more bytes than it has characters (text of a
  // code page returned as UTF-8) reports those bytes: clients size their SQL_C_CHAR buffers from
  // the display size and would otherwise cut the value.
  const U64 size = baseIsCharacterType(c.SqlType) ? std::max<U64>(c.ColumnSize, c.OctetLength) : c.ColumnSize;
  return size > 0x7fffffff ? 0x7fffffff : static_cast<SQLLEN>(size);
}

// Bytes of the value in its default C form. DECIMAL and NUMERIC travel as text, hence the same + 2
// as in the display size.
SQLLEN baseOctetLength(const BaseColumnInfo& c) {
  switch (c.SqlType) {
    case SQL_BIT: case SQL_TINYINT: return 1;
    case SQL_SMALLINT: return 2;
    case SQL_INTEGER: case SQL_REAL: return 4;
    case SQL_BIGINT: case SQL_FLOAT: case SQL_DOUBLE: return 8;
    case SQL_DECIMAL: case SQL_NUMERIC: return static_cast<SQLLEN>(c.ColumnSize) + 2;
    case SQL_TYPE_DATE: case SQL_DATE: return 6;
    case SQL_TYPE_TIME: case SQL_TIME: return 6;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return 16;
    default:
      break;
  }
  // OctetLength wins when the producer set it: ColumnSize 10 with OctetLength 30 gives 30, and
  // with OctetLength 0 gives 10.
  const U64 bytes = c.OctetLength ? c.OctetLength : c.ColumnSize;
  return bytes > 0x7fffffff ? 0x7fffffff : static_cast<SQLLEN>(bytes);
}

// Characters or bytes for character and binary columns; other types fall back on the display size,
// so an INTEGER reports 11.
SQLULEN baseLength(const BaseColumnInfo& c) {
  if (baseIsCharacterType(c.SqlType) || baseIsBinaryType(c.SqlType)) return c.ColumnSize;
  return static_cast<SQLULEN>(baseDisplaySize(c));
}

// For these time types precision means fraction digits. Elsewhere it is ColumnSize, held to 32767
// because the result is a 16-bit signed number.
SQLSMALLINT basePrecision(const BaseColumnInfo& c) {
  switch (c.SqlType) {
    case SQL_TYPE_TIMESTAMP: case SQL_TYPE_TIME: case SQL_TIMESTAMP:
      return c.DecimalDigits;
    default:
      return static_cast<SQLSMALLINT>(c.ColumnSize > 0x7fff ? 0x7fff : c.ColumnSize);
  }
}

// Approximate types count precision in binary digits, exact ones in decimal digits; 0 marks a type
// that is not numeric.
SQLINTEGER baseNumPrecRadix(const BaseColumnInfo& c) {
  switch (c.SqlType) {
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: return 2;
    default: return baseIsNumericType(c.SqlType) ? 10 : 0;
  }
}

// Parameter code reads 0 as "length varies", so SQL_C_DEFAULT has to be resolved to a real C type
// before the call; it would also give 0.
SQLLEN baseCTypeSize(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_BIT: case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: return 1;
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: return 2;
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_FLOAT: return 4;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: case SQL_C_DOUBLE: return 8;
    case SQL_C_TYPE_DATE: case SQL_C_DATE: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIME: case SQL_C_TIME: return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TYPE_TIMESTAMP: case SQL_C_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_GUID: return sizeof(SQLGUID);
    default: return 0;
  }
}

// Accepts ODBC 3 SQL_DESC_ and ODBC 2 SQL_COLUMN_ identifiers. Numeric fields return SQL_SUCCESS,
// string fields return whatever the copy to the caller's buffer reports, and an unknown identifier
// fails without touching the outputs.
SQLRETURN baseColumnAttribute(const BaseColumnInfo& c, SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT bufferLength,
                              SQLSMALLINT* stringLength, SQLLEN* number) {
  auto num = [&](SQLLEN v) {
    if (number) *number = v;
    return SQL_SUCCESS;
  };
  auto str = [&](std::string_view s) { return baseCopyOutString(s, text, bufferLength, stringLength); };
  switch (field) {
    case SQL_DESC_AUTO_UNIQUE_VALUE: return num(c.AutoUnique ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_BASE_COLUMN_NAME: return str(c.BaseColumnName);
    case SQL_DESC_BASE_TABLE_NAME: case SQL_DESC_TABLE_NAME: return str(c.TableName);
    case SQL_DESC_CASE_SENSITIVE: return num(c.CaseSensitive ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_CATALOG_NAME: case SQL_DESC_SCHEMA_NAME: return str("");
    case SQL_DESC_CONCISE_TYPE: return num(c.SqlType);
    case SQL_DESC_TYPE: return num(baseVerboseType(c.SqlType, nullptr));
    case SQL_DESC_DATETIME_INTERVAL_CODE: {
      SQLSMALLINT code = 0;
      baseVerboseType(c.SqlType, &code);
      return num(code);
    }
    case SQL_DESC_COUNT: return num(0);  // answered by the statement
    case SQL_DESC_DISPLAY_SIZE: return num(baseDisplaySize(c));
    case SQL_DESC_FIXED_PREC_SCALE: return num(c.Money ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_LABEL: case SQL_DESC_NAME: case SQL_COLUMN_NAME: return str(c.Name);
    case SQL_DESC_LENGTH: return num(static_cast<SQLLEN>(baseLength(c)));
    // The ODBC 2 length is in bytes, unlike SQL_DESC_LENGTH: a character column with ColumnSize 10
    // and OctetLength 30 reports 30 here and 10 there.
    case SQL_COLUMN_LENGTH: return num(baseOctetLength(c));
    case SQL_DESC_LITERAL_PREFIX: return str(baseIsCharacterType(c.SqlType) || baseIsBinaryType(c.SqlType) ? "'" : "");
    case SQL_DESC_LITERAL_SUFFIX: return str(baseIsCharacterType(c.SqlType) || baseIsBinaryType(c.SqlType) ? "'" : "");
    case SQL_DESC_LOCAL_TYPE_NAME: case SQL_DESC_TYPE_NAME: return str(c.TypeName);
    case SQL_DESC_NULLABLE: case SQL_COLUMN_NULLABLE: return num(c.Nullable);
    case SQL_DESC_NUM_PREC_RADIX: return num(baseNumPrecRadix(c));
    case SQL_DESC_OCTET_LENGTH: return num(baseOctetLength(c));
    case SQL_DESC_PRECISION: return num(basePrecision(c));
    // Wider than SQL_DESC_PRECISION: a ColumnSize of 100000 is reported in full here but as 32767
    // there.
    case SQL_COLUMN_PRECISION: return num(static_cast<SQLLEN>(c.ColumnSize > 0x7fffffff ? 0x7fffffff : c.ColumnSize));
    case SQL_DESC_SCALE: case SQL_COLUMN_SCALE: return num(c.DecimalDigits);
    case SQL_DESC_SEARCHABLE: return num(c.Searchable);
    case SQL_DESC_UNNAMED: return num(c.Name.empty() ? SQL_UNNAMED : SQL_NAMED);
    // Types that are not numeric count as unsigned, whatever the column's own flag says.
    case SQL_DESC_UNSIGNED: return num(c.Unsigned || !baseIsNumericType(c.SqlType) ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_UPDATABLE: return num(c.Updatable);
    default:
      baseAddState("HY091", "Invalid descriptor field identifier ") << field;
      return SQL_ERROR;
  }
}
