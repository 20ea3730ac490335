// Copying answers into an application's buffers the way ODBC wants it: strings are NUL
// terminated and truncated to the buffer with warning 01004, lengths exclude the terminator,
// and a null buffer pointer only returns the length.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <string_view>

#include "util/types.h"

// Copies UTF-8 `text` into `buffer` of `bufferLength` in the current call's string form
// (base/app_strings.h). Returns SQL_SUCCESS, or SQL_SUCCESS_WITH_INFO after recording 01004 when
// it was truncated (at a character boundary); HY090 for a negative length.
SQLRETURN baseCopyOutString(std::string_view text, SQLPOINTER buffer, SQLLEN bufferLength, SQLSMALLINT* length);
SQLRETURN baseCopyOutString(std::string_view text, SQLPOINTER buffer, SQLLEN bufferLength, SQLINTEGER* length);

// The length of an input string argument: SQL_NTS means NUL terminated. False (HY090 recorded)
// for a negative length that is not SQL_NTS.
bool baseInputLength(const SQLCHAR* text, SQLLEN length, size_t& out);
// The input string as a UTF-8 view (empty for a null pointer), read in the current call's string
// form; false with HY090 for a bad length.
bool baseInputString(const SQLCHAR* text, SQLLEN length, std::string_view& out);

// Combines two return codes: errors win, then information, then success.
SQLRETURN baseMergeReturn(SQLRETURN a, SQLRETURN b);
