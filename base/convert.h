// Conversion between the engine's values (BaseValue, described by BaseColumnInfo) and the
// application's C buffers, with the standard ODBC truncation and range diagnostics.
// Diagnostics are recorded on `diag` with their SQLSTATE (01004, 01S07, 22001, 22003, 22007,
// 22018, 07006, HY003 ...); the result says how the call should return.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "base/result_set.h"
#include "base/value.h"
#include "util/error.h"

enum class BaseConvertResult : U8 {
  Success,          // SQL_SUCCESS
  SuccessWithInfo,  // SQL_SUCCESS_WITH_INFO: a warning (01004, 01S07) was recorded
  NoData,           // SQL_NO_DATA: every piece of the value was already returned
  Error,            // SQL_ERROR: an error was recorded, the buffer is unchanged
};

// The C type that SQL_C_DEFAULT means for a column of this SQL type.
SQLSMALLINT baseDefaultCType(SQLSMALLINT sqlType);

// Converts `value` (NULL included) to `cType` into `target`.
// `bufferLength` is the octet length of the buffer (used for character and binary types);
// `indicator` receives the length or SQL_NULL_DATA (a NULL without an indicator is 22002);
// `pieceOffset`, when not null, makes this a piecewise SQLGetData: for character and binary
// results it is the number of bytes of the full converted value already returned; it is
// advanced by what this call returned, and when it already equals the full length the call
// returns NoData. For other types the first call returns the value and later calls NoData.
// `target` may be null (only the length is returned).
// A first call (offset 0) always returns the value, even an empty one or a NULL; when that
// returns all of a value of length 0, a NULL or a non-character value, the offset moves past 0
// so that the next call returns NoData. The offset of SQL_C_WCHAR counts bytes of UTF-16.
BaseConvertResult baseConvertToC(const BaseValue& value, const BaseColumnInfo& column, SQLSMALLINT cType,
                                 SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator,
                                 size_t* pieceOffset, UtErrorKeeper& diag);

// The progress of a piecewise SQLGetData on one column, for a caller that keeps it per column:
// `Offset` is what `pieceOffset` is above; the rest remembers where that offset falls in long
// UTF-8 text, so that reading it as SQL_C_WCHAR in pieces takes linear time. Reset it (= {})
// whenever the column or the row changes. (The `pieceOffset` form keeps one such cache per
// thread, keyed by the value's bytes and the offset, and so is linear too when the pieces of
// one value follow each other.)
struct BaseGetDataState {
  size_t Offset = 0;
  const char* SourceData = nullptr;  // the text the cache belongs to (compared, never read)
  size_t SourceLength = 0;
  size_t CachedOffset = 0;    // the Offset that SourcePosition belongs to
  size_t SourcePosition = 0;  // byte of the UTF-8 text where CachedOffset falls
  size_t TotalUnits = 0;      // UTF-16 code units of the whole text
  bool Cached = false;
};
BaseConvertResult baseConvertToC(const BaseValue& value, const BaseColumnInfo& column, SQLSMALLINT cType,
                                 SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator,
                                 BaseGetDataState& state, UtErrorKeeper& diag);

// Converts an application parameter into a value for the engine.
// `data` and `length` are the parameter's buffer and resolved octet length (the caller has
// already turned SQL_NTS into the string length; SQL_NULL_DATA means NULL). The result's
// bytes live in `storage` when they need converting (WCHAR to UTF-8, numbers to text, ...).
// `sqlType`, `columnSize`, `decimalDigits` are what SQLBindParameter declared.
BaseConvertResult baseConvertFromC(SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                                   SQLSMALLINT decimalDigits, const void* data, SQLLEN length,
                                   std::string& storage, BaseValue& out, UtErrorKeeper& diag);

// UTF-8 <-> UTF-16 (SQLWCHAR, little-endian code units), replacing invalid sequences with U+FFFD.
std::u16string baseUtf8ToUtf16(std::string_view utf8);
std::string baseUtf16ToUtf8(std::u16string_view utf16);
