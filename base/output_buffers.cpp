/*
 * Moves strings between UTF-8 views and the application's ODBC arguments, and merges return codes.
 * The two output overloads share copyOut and differ only in the width of the length they write. On
 * input, baseInputString picks the wide or narrow reading for the current call, and the narrow one
 * relies on baseInputLength to check the length.
 */
#include "base/output_buffers.h"

#include <cstring>

#include "base/app_strings.h"
#include "base/diagnostics.h"

namespace {

template <typename L>
SQLRETURN copyOut(std::string_view text, SQLPOINTER buffer, SQLLEN bufferLength, L* length) {
  // A null buffer skips this check, since only the length is wanted then.
  if (buffer && bufferLength < 0) {
    baseAddState("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  SQLLEN full = 0;
  bool truncated = baseCopyOutAppString(text, buffer, bufferLength, full);
  // Stored before the truncation test, so the caller gets it along with 01004 too.
  if (length) *length = static_cast<L>(full);
  if (truncated) {
    baseAddStateWarning("01004", "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

}  // namespace

SQLRETURN baseCopyOutString(std::string_view text, SQLPOINTER buffer, SQLLEN bufferLength, SQLSMALLINT* length) {
  return copyOut(text, buffer, bufferLength, length);
}

SQLRETURN baseCopyOutString(std::string_view text, SQLPOINTER buffer, SQLLEN bufferLength, SQLINTEGER* length) {
  return copyOut(text, buffer, bufferLength, length);
}

bool baseInputLength(const SQLCHAR* text, SQLLEN length, size_t& out) {
  if (!text) {
    out = 0;
    return true;
  }
  // SQL_NTS is itself negative, so it must be tested before the range check below.
  if (length == SQL_NTS) {
    out = std::strlen(reinterpret_cast<const char*>(text));
    return true;
  }
  if (length < 0) {
    baseAddState("HY090", "Invalid string or buffer length");
    return false;
  }
  out = static_cast<size_t>(length);
  return true;
}

bool baseInputString(const SQLCHAR* text, SQLLEN length, std::string_view& out) {
  if (baseAppStringsAreWide()) {
    if (baseReadWideInput(text, length, out)) return true;
    baseAddState("HY090", "Invalid string or buffer length");
    return false;
  }
  size_t n = 0;
  if (!baseInputLength(text, length, n)) return false;
  // The narrow view points straight into the caller's buffer and is valid only as long as that is.
  out = text ? std::string_view(reinterpret_cast<const char*>(text), n) : std::string_view();
  return true;
}

SQLRETURN baseMergeReturn(SQLRETURN a, SQLRETURN b) {
  if (a == SQL_ERROR || b == SQL_ERROR) return SQL_ERROR;
  if (a == SQL_SUCCESS_WITH_INFO || b == SQL_SUCCESS_WITH_INFO) return SQL_SUCCESS_WITH_INFO;
  // Other codes survive a plain success: SQL_SUCCESS with SQL_NO_DATA gives SQL_NO_DATA in either
  // order.
  return a == SQL_SUCCESS ? b : a;
}
