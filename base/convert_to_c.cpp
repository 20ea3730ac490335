// Engine values to the application's C types (SQLGetData, bound columns), after the ODBC 3
// tables "Converting Data from SQL to C Data Types". Character and binary results can be
// read in pieces; a failed conversion leaves the buffer and the indicator untouched.
#include <algorithm>
#include <cstring>

#include "base/application_memory.h"
#include "base/convert.h"
#include "base/convert_diagnostics.h"
#include "base/convert_to_fixed.h"
#include "base/unicode.h"
#include "base/value_text.h"

namespace {

using Result = BaseConvertResult;

bool isDecimalType(S16 t) { return t == SQL_DECIMAL || t == SQL_NUMERIC; }

// The full character form of a value before any piece is cut from it.
struct CharForm {
  std::string Owned;       // formatted numbers and dates
  std::string_view Bytes;  // UTF-8 text, or the bytes shown as hex digits when Hex
  bool Hex = false;
  bool Utf8 = false;       // text that may hold non-ASCII characters
  size_t PadChars = 0;     // blanks after the text (fixed-length CHAR columns)
  size_t Required = 0;     // leading characters that must fit the buffer, else 22003
};

// Characters up to the decimal point or the end, or all of it in scientific notation.
size_t wholeDigits(const std::string& s) {
  size_t point = s.size();
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == 'e' || c == 'E' || c == 'I' || c == 'N') return s.size();
    if (c == '.' && point == s.size()) point = i;
  }
  return point;
}

void makeCharForm(const BaseValue& v, const BaseColumnInfo& col, CharForm& f) {
  bool decimalScale = isDecimalType(col.SqlType) && col.DecimalDigits > 0;
  switch (v.Kind) {
    case BaseValueKind::Integer:
      f.Owned = baseFormatInteger(v.Int);
      if (decimalScale) f.Owned += '.' + std::string(static_cast<size_t>(col.DecimalDigits), '0');
      f.Required = wholeDigits(f.Owned);
      break;
    case BaseValueKind::Real:
      if (isDecimalType(col.SqlType))
        f.Owned = baseFormatFixed(v.Real, col.DecimalDigits);
      else
        f.Owned = baseFormatReal(v.Real, col.SqlType == SQL_REAL ? 7 : 15);
      f.Required = wholeDigits(f.Owned);
      break;
    case BaseValueKind::Date:
      f.Owned = baseFormatDate(v.Stamp.Date);
      f.Required = f.Owned.size();
      break;
    case BaseValueKind::Time:
      f.Owned = baseFormatTime(v.Stamp.Time);
      f.Required = f.Owned.size();
      break;
    case BaseValueKind::Timestamp:
      f.Owned = baseFormatTimestamp(v.Stamp);
      f.Required = 19;  // the fraction may be cut (01004), the rest may not
      break;
    case BaseValueKind::Binary:
      f.Bytes = v.text();
      f.Hex = true;
      return;
    case BaseValueKind::Text:
    case BaseValueKind::Null:
      f.Bytes = v.text();
      f.Utf8 = true;
      break;
  }
  if (!f.Utf8) f.Bytes = f.Owned;
  if (col.FixedLength && (col.SqlType == SQL_CHAR || col.SqlType == SQL_WCHAR) && col.ColumnSize > 0) {
    // A character takes at most 4 bytes, so a text this long needs no blanks; counting is skipped.
    if (f.Bytes.size() < 4 * col.ColumnSize) {
      size_t chars = f.Utf8 ? baseUtf8CharCount(f.Bytes) : f.Bytes.size();
      if (chars < col.ColumnSize) f.PadChars = static_cast<size_t>(col.ColumnSize - chars);
      // Never past the column's longest form in bytes: text passed as stored (no code page)
      // fills the column's bytes already even where it holds multi-byte sequences.
      // (OctetLength 0: not known, characters are counted alone.)
      const U64 longest = std::max<U64>(col.ColumnSize, col.OctetLength);
      if (col.OctetLength != 0 && f.Bytes.size() + f.PadChars > longest)
        f.PadChars = f.Bytes.size() < longest ? static_cast<size_t>(longest - f.Bytes.size()) : 0;
    }
  }
}

const char HEX_DIGITS[] = "0123456789ABCDEF";

// Marks the whole value as returned; an empty value moves the offset to 1 so the next call ends.
void finishValue(size_t& offset, size_t total) {
  if (offset >= total) offset = total == 0 ? 1 : total;
}

Result putChar(const CharForm& f, SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator,
               BaseGetDataState& state, UtErrorKeeper& diag) {
  size_t total = f.Hex ? 2 * f.Bytes.size() : f.Bytes.size() + f.PadChars;
  size_t offset = state.Offset;
  if (offset != 0 && offset >= total) return Result::NoData;
  size_t remaining = total - offset;
  size_t capacity = bufferLength > 0 ? static_cast<size_t>(bufferLength - 1) : 0;
  if (target && offset == 0 && capacity < f.Required) return baseConvertError(diag, BASE_STATE_OUT_OF_RANGE);
  if (indicator) baseStoreLen(indicator, static_cast<SQLLEN>(remaining));
  if (!target) return Result::Success;
  size_t n = std::min(capacity, remaining);
  if (f.Utf8 && !f.Hex && offset < f.Bytes.size() && offset + n < f.Bytes.size()) {
    // A piece ends inside the text: never inside a UTF-8 sequence (unless nothing would fit).
    const size_t whole = baseUtf8PrefixFitting(f.Bytes.substr(offset), n);
    if (whole > 0) n = whole;
  }
  char* out = static_cast<char*>(target);
  if (f.Hex) {
    for (size_t k = 0; k < n; ++k) {
      size_t i = offset + k;
      auto byte = static_cast<unsigned char>(f.Bytes[i / 2]);
      out[k] = HEX_DIGITS[(i % 2 == 0) ? byte >> 4 : byte & 0xF];
    }
  } else {
    size_t textPart = offset < f.Bytes.size() ? std::min(n, f.Bytes.size() - offset) : 0;
    if (textPart) std::memcpy(out, f.Bytes.data() + offset, textPart);
    std::memset(out + textPart, ' ', n - textPart);
  }
  if (bufferLength > 0) out[n] = '\0';
  state.Offset = offset + n;
  if (n < remaining) return baseConvertWarning(diag, BASE_STATE_TRUNCATED);
  finishValue(state.Offset, total);
  return Result::Success;
}

// Finds the UTF-8 byte where UTF-16 unit `units` falls, from the cache when it matches.
// `midPair` is set (with the low surrogate to emit first) when the unit splits a pair.
size_t sourcePositionFor(const BaseValue& v, const BaseGetDataState& state, size_t units, char16_t& pendingLow) {
  pendingLow = 0;
  if (state.Cached && state.SourceData == v.Data && state.SourceLength == v.Length &&
      state.CachedOffset == state.Offset)
    return state.SourcePosition;
  std::string_view text = v.text();
  size_t pos = 0;
  size_t at = 0;
  while (at < units && pos < text.size()) {
    U32 cp = baseDecodeUtf8(text, pos);
    at += baseUtf16Units(cp);
    if (at > units) pendingLow = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
  return pos;
}

Result putWideChar(const BaseValue& v, const CharForm& f, SQLPOINTER target, SQLLEN bufferLength,
                   SQLLEN* indicator, BaseGetDataState& state, UtErrorKeeper& diag) {
  bool cacheable = f.Utf8 && v.Kind == BaseValueKind::Text;
  size_t textUnits;
  if (f.Hex) {
    textUnits = 2 * f.Bytes.size();
  } else if (!f.Utf8) {
    textUnits = f.Bytes.size();  // formatted numbers and dates are ASCII
  } else if (cacheable && state.Offset != 0 && state.Cached && state.SourceData == v.Data &&
             state.SourceLength == v.Length) {
    textUnits = state.TotalUnits;
  } else {
    textUnits = baseUtf16LengthOf(f.Bytes);
  }
  size_t totalUnits = textUnits + f.PadChars;
  size_t offset = state.Offset;
  size_t offsetUnits = offset / 2;
  if (offset != 0 && offsetUnits >= totalUnits) return Result::NoData;
  size_t remaining = totalUnits - offsetUnits;
  size_t capacity = bufferLength >= 2 ? static_cast<size_t>(bufferLength / 2 - 1) : 0;
  if (target && offset == 0 && capacity < f.Required) return baseConvertError(diag, BASE_STATE_OUT_OF_RANGE);
  if (indicator) baseStoreLen(indicator, static_cast<SQLLEN>(remaining * 2));
  if (!target) return Result::Success;

  char* out = static_cast<char*>(target);
  size_t emitted = 0;
  auto put = [&](char16_t u) {
    std::memcpy(out + 2 * emitted, &u, 2);
    ++emitted;
  };
  size_t at = offsetUnits;
  if (f.Hex || !f.Utf8) {
    for (; emitted < capacity && at < textUnits; ++at) {
      if (f.Hex) {
        auto byte = static_cast<unsigned char>(f.Bytes[at / 2]);
        put(static_cast<char16_t>(HEX_DIGITS[(at % 2 == 0) ? byte >> 4 : byte & 0xF]));
      } else {
        put(static_cast<char16_t>(static_cast<unsigned char>(f.Bytes[at])));
      }
    }
  } else if (at < textUnits) {
    char16_t pendingLow;
    size_t pos = sourcePositionFor(v, state, at, pendingLow);
    if (pendingLow && capacity > 0) put(pendingLow), ++at;
    if (!pendingLow || emitted > 0) {
      while (emitted < capacity && pos < f.Bytes.size()) {
        const auto lead = static_cast<unsigned char>(f.Bytes[pos]);
        if (lead < 0x80) {  // an ASCII character is its own unit
          put(static_cast<char16_t>(lead));
          ++at;
          ++pos;
          continue;
        }
        size_t next = pos;
        U32 cp = baseDecodeUtf8(f.Bytes, next);
        if (cp > 0xFFFF) {
          if (emitted + 2 > capacity) break;  // never split a surrogate pair
          cp -= 0x10000;
          put(static_cast<char16_t>(0xD800 + (cp >> 10)));
          put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
          at += 2;
        } else {
          put(static_cast<char16_t>(cp));
          ++at;
        }
        pos = next;
      }
    }
    if (cacheable) {
      state.SourceData = v.Data;
      state.SourceLength = v.Length;
      state.SourcePosition = pos;
      state.TotalUnits = textUnits;
      state.CachedOffset = (offsetUnits + emitted) * 2;
      state.Cached = true;
    }
  }
  while (emitted < capacity && at >= textUnits && at < totalUnits) put(u' '), ++at;  // blanks after the text only
  if (bufferLength >= 2) std::memset(out + 2 * emitted, 0, 2);
  state.Offset = (offsetUnits + emitted) * 2;
  if (emitted < remaining) return baseConvertWarning(diag, BASE_STATE_TRUNCATED);
  finishValue(state.Offset, totalUnits * 2);
  return Result::Success;
}

// Raw bytes in pieces, without a terminator.
Result putBytes(std::string_view bytes, SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator,
                BaseGetDataState& state, UtErrorKeeper& diag) {
  size_t total = bytes.size();
  size_t offset = state.Offset;
  if (offset != 0 && offset >= total) return Result::NoData;
  size_t remaining = total - offset;
  if (indicator) baseStoreLen(indicator, static_cast<SQLLEN>(remaining));
  if (!target) return Result::Success;
  size_t n = std::min(bufferLength > 0 ? static_cast<size_t>(bufferLength) : 0, remaining);
  if (n) std::memcpy(target, bytes.data() + offset, n);
  state.Offset = offset + n;
  if (n < remaining) return baseConvertWarning(diag, BASE_STATE_TRUNCATED);
  finishValue(state.Offset, total);
  return Result::Success;
}

bool isUnsupportedCType(SQLSMALLINT cType) {
  return cType == SQL_C_GUID || (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND);
}

SQLSMALLINT resolveDefault(SQLSMALLINT cType, const BaseColumnInfo& col) {
  if (cType != SQL_C_DEFAULT) return cType;
  SQLSMALLINT c = baseDefaultCType(col.SqlType);
  if (!col.Unsigned) return c;
  switch (c) {
    case SQL_C_STINYINT: return SQL_C_UTINYINT;
    case SQL_C_SSHORT: return SQL_C_USHORT;
    case SQL_C_SLONG: return SQL_C_ULONG;
    case SQL_C_SBIGINT: return SQL_C_UBIGINT;
    default: return c;
  }
}

// The one-value cache behind the `pieceOffset` form.
thread_local BaseGetDataState ThreadPieceState;

}  // namespace

SQLSMALLINT baseDefaultCType(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return SQL_C_WCHAR;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_TINYINT: return SQL_C_STINYINT;
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_FLOAT:
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return SQL_C_BINARY;
    case SQL_TYPE_DATE: return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME: return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    case SQL_DATE: return SQL_C_DATE;
    case SQL_TIME: return SQL_C_TIME;
    case SQL_TIMESTAMP: return SQL_C_TIMESTAMP;
    default: return SQL_C_CHAR;  // CHAR, VARCHAR, LONGVARCHAR, DECIMAL, NUMERIC, GUID, intervals
  }
}

BaseConvertResult baseConvertToC(const BaseValue& value, const BaseColumnInfo& column, SQLSMALLINT cType,
                                 SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator,
                                 BaseGetDataState& state, UtErrorKeeper& diag) {
  cType = resolveDefault(cType, column);
  if (value.isNull()) {
    if (state.Offset != 0) return Result::NoData;
    if (!indicator) return baseConvertError(diag, BASE_STATE_INDICATOR_REQUIRED);
    baseStoreLen(indicator, SQL_NULL_DATA);
    state.Offset = 1;
    return Result::Success;
  }
  if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR) {
    CharForm form;
    makeCharForm(value, column, form);
    return cType == SQL_C_CHAR ? putChar(form, target, bufferLength, indicator, state, diag)
                               : putWideChar(value, form, target, bufferLength, indicator, state, diag);
  }
  if (cType == SQL_C_BINARY) {
    if (value.Kind == BaseValueKind::Text || value.Kind == BaseValueKind::Binary)
      return putBytes(value.text(), target, bufferLength, indicator, state, diag);
    // Other values give the bytes of the column's default C type (text for DECIMAL and the like).
    SQLSMALLINT natural = resolveDefault(SQL_C_DEFAULT, column);
    if (natural == SQL_C_CHAR || natural == SQL_C_WCHAR || natural == SQL_C_BINARY) {
      CharForm form;
      makeCharForm(value, column, form);
      return putBytes(form.Bytes, target, bufferLength, indicator, state, diag);
    }
    if (state.Offset != 0) return Result::NoData;
    unsigned char buffer[BASE_FIXED_C_SIZE_MAX];
    size_t size = 0;
    bool known;
    Result r = baseConvertToFixed(value, column, natural, buffer, size, known, diag);
    if (r == Result::Error) return r;
    if (target && bufferLength < static_cast<SQLLEN>(size)) {
      diag.truncate(diag.getCount() - (r == Result::SuccessWithInfo ? 1 : 0));
      return baseConvertError(diag, BASE_STATE_OUT_OF_RANGE);
    }
    if (target) std::memcpy(target, buffer, size);
    if (indicator) baseStoreLen(indicator, static_cast<SQLLEN>(size));
    state.Offset = size;
    return r;
  }
  if (state.Offset != 0 && baseIsFixedCType(cType)) return Result::NoData;  // returned whole before
  unsigned char buffer[BASE_FIXED_C_SIZE_MAX];
  size_t size = 0;
  bool known;
  Result r = baseConvertToFixed(value, column, cType, buffer, size, known, diag);
  if (!known) {
    return baseConvertError(diag, isUnsupportedCType(cType) ? BASE_STATE_RESTRICTED_TYPE : BASE_STATE_PROGRAM_TYPE);
  }
  if (r == Result::Error) return r;
  if (target) std::memcpy(target, buffer, size);
  if (indicator) baseStoreLen(indicator, static_cast<SQLLEN>(size));
  state.Offset = size;
  return r;
}

BaseConvertResult baseConvertToC(const BaseValue& value, const BaseColumnInfo& column, SQLSMALLINT cType,
                                 SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator,
                                 size_t* pieceOffset, UtErrorKeeper& diag) {
  if (!pieceOffset) {
    BaseGetDataState once;
    return baseConvertToC(value, column, cType, target, bufferLength, indicator, once, diag);
  }
  BaseGetDataState& state = ThreadPieceState;
  state.Offset = *pieceOffset;
  Result r = baseConvertToC(value, column, cType, target, bufferLength, indicator, state, diag);
  *pieceOffset = state.Offset;
  return r;
}
