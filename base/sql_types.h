// Facts about ODBC SQL types that describing a column needs: the verbose type and subcode of
// a concise type, display size, octet length, number radix. Derived from BaseColumnInfo.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include "base/result_set.h"

// SQL_DATETIME for date/time types (with `code` set to the subcode), else the type itself.
SQLSMALLINT baseVerboseType(SQLSMALLINT conciseType, SQLSMALLINT* code);
// The concise type for a verbose type and subcode.
SQLSMALLINT baseConciseType(SQLSMALLINT verboseType, SQLSMALLINT code);
bool baseIsCharacterType(SQLSMALLINT sqlType);
bool baseIsBinaryType(SQLSMALLINT sqlType);
bool baseIsNumericType(SQLSMALLINT sqlType);
// SQL_DESC_DISPLAY_SIZE, SQL_DESC_OCTET_LENGTH, SQL_DESC_LENGTH, SQL_DESC_PRECISION,
// SQL_DESC_NUM_PREC_RADIX of a column.
SQLLEN baseDisplaySize(const BaseColumnInfo& c);
SQLLEN baseOctetLength(const BaseColumnInfo& c);
SQLULEN baseLength(const BaseColumnInfo& c);
SQLSMALLINT basePrecision(const BaseColumnInfo& c);
SQLINTEGER baseNumPrecRadix(const BaseColumnInfo& c);
// The octet length of a fixed-size C type (0 for character and binary types).
SQLLEN baseCTypeSize(SQLSMALLINT cType);

// SQLColAttribute for one column: strings go to `text`, numbers to `number`.
SQLRETURN baseColumnAttribute(const BaseColumnInfo& c, SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT bufferLength,
                              SQLSMALLINT* stringLength, SQLLEN* number);
