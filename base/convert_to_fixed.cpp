// Engine values to the fixed-size C types: integers, floating point, bit, SQL_NUMERIC_STRUCT,
// and the date, time and timestamp structures. Used by baseConvertToC; errors leave `out` as is.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "base/convert_diagnostics.h"
#include "base/convert_to_fixed.h"
#include "base/value_text.h"

namespace {

using Result = BaseConvertResult;

bool isDecimalType(S16 t) { return t == SQL_DECIMAL || t == SQL_NUMERIC; }

// A number as sign, integral magnitude and whether a fraction was dropped.
struct WholeNumber {
  // Also set when the whole part is 0, as for -0.5, so a caller can tell a negative fraction from
  // a positive one.
  bool Negative = false;
  // Meaningful only while Overflow is false; callers test that flag before using it.
  U64 Magnitude = 0;
  bool Fraction = false;
  bool Overflow = false;
};

Result incompatible(UtErrorKeeper& diag) { return baseConvertError(diag, BASE_STATE_RESTRICTED_TYPE); }

// Success here means only that the value was numeric. A number too large for 64 bits still returns
// Success with Overflow set, and the caller turns that into the range error. `w` must be freshly
// constructed, because the integer branch leaves Fraction and Overflow at their defaults.
Result wholeNumberOf(const BaseValue& v, WholeNumber& w, UtErrorKeeper& diag) {
  switch (v.Kind) {
    case BaseValueKind::Integer:
      w.Negative = v.Int < 0;
      // The negation is done in unsigned arithmetic because the lowest 64-bit integer has no
      // positive counterpart: -9223372036854775808 gives the magnitude 9223372036854775808 without
      // signed overflow.
      w.Magnitude = w.Negative ? 0 - static_cast<U64>(v.Int) : static_cast<U64>(v.Int);
      return Result::Success;
    case BaseValueKind::Real: {
      // Infinities and NaN have no whole part to cast, so they leave as an overflow.
      if (!std::isfinite(v.Real)) {
        w.Overflow = true;
        return Result::Success;
      }
      F64 whole = std::trunc(v.Real);
      // The sign comes from the original value, not the truncated one: -0.5 gives Negative,
      // magnitude 0 and Fraction. toInteger then stores 0 with a warning, while toBit refuses it.
      w.Negative = v.Real < 0;
      w.Fraction = whole != v.Real;
      F64 magnitude = std::fabs(whole);
      // The bound is 2^64, which a double holds exactly, unlike 2^64 - 1. The test must precede
      // the cast, since casting a double outside the range of U64 is undefined.
      if (magnitude >= 18446744073709551616.0)
        w.Overflow = true;
      else
        w.Magnitude = static_cast<U64>(magnitude);
      return Result::Success;
    }
    case BaseValueKind::Text: {
      BaseDecimal d;
      if (!baseParseDecimal(v.text(), d)) return baseConvertError(diag, BASE_STATE_INVALID_CHARACTER);
      w.Negative = d.Negative;
      w.Overflow = !baseDecimalToMagnitude(d, w.Magnitude, w.Fraction);
      return Result::Success;
    }
    default:
      return incompatible(diag);
  }
}

// Unlike wholeNumberOf, this lets infinities and NaN through from a Real value; the caller decides
// what to do with them.
Result realOf(const BaseValue& v, F64& out, UtErrorKeeper& diag) {
  switch (v.Kind) {
    case BaseValueKind::Integer:
      // Integers beyond 2^53 may be rounded, and no warning is raised: 9007199254740993 becomes
      // 9007199254740992.
      out = static_cast<F64>(v.Int);
      return Result::Success;
    case BaseValueKind::Real:
      out = v.Real;
      return Result::Success;
    case BaseValueKind::Text: {
      BaseDecimal d;
      if (!baseParseDecimal(v.text(), d)) return baseConvertError(diag, BASE_STATE_INVALID_CHARACTER);
      if (!baseDecimalToReal(d, out)) return baseConvertError(diag, BASE_STATE_OUT_OF_RANGE);
      return Result::Success;
    }
    default:
      return incompatible(diag);
  }
}

struct IntegerTarget {
  size_t Size;
  bool Signed;
};

// Doubles as the test for an integer C type: false means `cType` is something else and `t` was not
// touched. The types that don't state a sign (TINYINT, SHORT, LONG) are handled as signed.
bool integerTarget(SQLSMALLINT cType, IntegerTarget& t) {
  switch (cType) {
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: t = {1, true}; return true;
    case SQL_C_UTINYINT: t = {1, false}; return true;
    case SQL_C_SHORT:
    case SQL_C_SSHORT: t = {2, true}; return true;
    case SQL_C_USHORT: t = {2, false}; return true;
    case SQL_C_LONG:
    case SQL_C_SLONG: t = {4, true}; return true;
    case SQL_C_ULONG: t = {4, false}; return true;
    case SQL_C_SBIGINT: t = {8, true}; return true;
    case SQL_C_UBIGINT: t = {8, false}; return true;
    default: return false;
  }
}

// Nothing is written to `out` until the range test has passed, so an error leaves it alone. A
// dropped fraction is only a warning, and the truncated number is stored.
Result toInteger(const BaseValue& v, const IntegerTarget& t, unsigned char* out, UtErrorKeeper& diag) {
  WholeNumber w;
  Result r = wholeNumberOf(v, w, diag);
  if (r == Result::Error) return r;
  // For one byte this gives 127 signed and 255 unsigned. The unsigned 8-byte case is separate
  // because shifting a 64-bit value by 64 is undefined.
  U64 maxPositive = t.Signed ? (U64(1) << (t.Size * 8 - 1)) - 1 : (t.Size == 8 ? UINT64_MAX : (U64(1) << (t.Size * 8)) - 1);
  // A signed type reaches one further below zero, 128 for one byte. For unsigned types the limit
  // is 0, so -1 is refused while -0.5, whose magnitude is 0, passes with a fraction warning.
  U64 maxNegative = t.Signed ? U64(1) << (t.Size * 8 - 1) : 0;
  if (w.Overflow || w.Magnitude > (w.Negative ? maxNegative : maxPositive))
    return baseConvertError(diag, BASE_STATE_OUT_OF_RANGE);
  U64 bits = w.Negative ? 0 - w.Magnitude : w.Magnitude;  // two's complement of the magnitude
  // Narrowing into a variable of the target's width keeps the low bits on either byte order: -5 in
  // two bytes becomes 0xFFFB. The memcpy is used because `out` is a plain byte pointer that need
  // not be aligned for the type.
  switch (t.Size) {
    case 1: { U8 x = static_cast<U8>(bits); std::memcpy(out, &x, 1); break; }
    case 2: { U16 x = static_cast<U16>(bits); std::memcpy(out, &x, 2); break; }
    case 4: { U32 x = static_cast<U32>(bits); std::memcpy(out, &x, 4); break; }
    default: std::memcpy(out, &bits, 8); break;
  }
  return w.Fraction ? baseConvertWarning(diag, BASE_STATE_FRACTION_TRUNCATED) : Result::Success;
}

Result toBit(const BaseValue& v, unsigned char* out, UtErrorKeeper& diag) {
  WholeNumber w;
  Result r = wholeNumberOf(v, w, diag);
  if (r == Result::Error) return r;
  // Truncation applies here as well: 0.5 stores 0 and 1.9 stores 1, both with a warning. 2, -1 and
  // -0.5 are out of range, but a negative zero without a fraction is accepted as 0.
  if (w.Overflow || w.Magnitude > 1 || (w.Negative && (w.Magnitude > 0 || w.Fraction)))
    return baseConvertError(diag, BASE_STATE_OUT_OF_RANGE);
  out[0] = static_cast<unsigned char>(w.Magnitude);
  return w.Fraction ? baseConvertWarning(diag, BASE_STATE_FRACTION_TRUNCATED) : Result::Success;
}

// Works on decimal digits throughout: the value becomes a BaseDecimal, its digits are shifted to
// the column's scale, and the resulting integer is stored as bytes. The column, not the value,
// decides precision and scale.
Result toNumericStruct(const BaseValue& v, const BaseColumnInfo& col, SQL_NUMERIC_STRUCT& out, UtErrorKeeper& diag) {
  BaseDecimal d;
  switch (v.Kind) {
    case BaseValueKind::Integer:
      d = baseDecimalOfInteger(v.Int);
      break;
    case BaseValueKind::Real:
      if (!std::isfinite(v.Real)) return baseConvertError(diag, BASE_STATE_OUT_OF_RANGE);
      // Through the text the column shows, so 9326.06 stays 9326.06 and not 9326.0599...
      if (isDecimalType(col.SqlType))
        baseParseDecimal(baseFormatFixed(v.Real, col.DecimalDigits), d);
      else
        d = baseDecimalOfReal(v.Real);
      break;
    case BaseValueKind::Text:
      if (!baseParseDecimal(v.text(), d)) return baseConvertError(diag, BASE_STATE_INVALID_CHARACTER);
      break;
    default:
      return incompatible(diag);
  }
  // A column size of 0 or above 38 falls back to 38 digits. The largest 38-digit number is below
  // 2^128, so the integer built further down can't overflow.
  S64 precision = col.ColumnSize == 0 || col.ColumnSize > 38 ? 38 : static_cast<S64>(col.ColumnSize);
  // A negative digit count becomes scale 0, and the scale can't exceed the precision.
  S64 scale = std::clamp<S64>(col.DecimalDigits, 0, precision);
  // The scaled integer is Digits x 10^(Exponent + scale); digits shifted right of it are dropped.
  S64 shift = d.Exponent + scale;
  std::string digits = d.Digits;
  bool fraction = false;
  if (shift < 0) {
    // More places may be dropped than there are digits. With digits "1", exponent -4 and scale 2
    // the shift is -2, but only one digit can go; the empty string left over reads as 0.
    size_t drop = static_cast<size_t>(std::min<S64>(-shift, static_cast<S64>(digits.size())));
    // Losing zeros is not a truncation. Digits "12345" with exponent -3 and scale 2 lose the 5 and
    // set the flag; "12340" would lose a 0 and leave it clear.
    fraction = digits.find_first_not_of('0', digits.size() - drop) != std::string::npos;
    digits.resize(digits.size() - drop);
  } else if (!digits.empty()) {
    // Tested before the zeros are appended, so that text with a huge exponent can't make the
    // string grow without limit.
    if (shift > precision) return baseConvertError(diag, BASE_STATE_OUT_OF_RANGE);
    digits.append(static_cast<size_t>(shift), '0');
  }
  if (static_cast<S64>(digits.size()) > precision) return baseConvertError(diag, BASE_STATE_OUT_OF_RANGE);
  unsigned __int128 magnitude = 0;
  for (char c : digits) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
  std::memset(&out, 0, sizeof out);
  out.precision = static_cast<SQLCHAR>(precision);
  out.scale = static_cast<SQLSCHAR>(scale);
  // 1 stands for positive and 0 for negative. Zero is stored as positive, even when a negative
  // value such as -0.004 was cut down to it.
  out.sign = d.Negative && magnitude != 0 ? 0 : 1;
  // The lowest byte goes first, whatever the machine's byte order: 1234 (0x04D2) is stored as D2,
  // 04 and then zeros.
  for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
    out.val[i] = static_cast<SQLCHAR>(magnitude & 0xFF);
    magnitude >>= 8;
  }
  return fraction ? baseConvertWarning(diag, BASE_STATE_FRACTION_TRUNCATED) : Result::Success;
}

// The date, time or timestamp a value stands for, and which of them it is.
Result dateTimeOf(const BaseValue& v, BaseTimestamp& ts, BaseDateTimeKind& kind, UtErrorKeeper& diag) {
  switch (v.Kind) {
    case BaseValueKind::Date: ts = v.Stamp; kind = BaseDateTimeKind::Date; return Result::Success;
    case BaseValueKind::Time: ts = v.Stamp; kind = BaseDateTimeKind::Time; return Result::Success;
    case BaseValueKind::Timestamp: ts = v.Stamp; kind = BaseDateTimeKind::Timestamp; return Result::Success;
    case BaseValueKind::Text:
      // Text that reads as a date or time but has impossible values gets a different state from
      // text that is neither.
      switch (baseParseDateTime(v.text(), ts, kind)) {
        case BaseDateTimeParse::Ok: return Result::Success;
        case BaseDateTimeParse::Invalid: return baseConvertError(diag, BASE_STATE_INVALID_DATETIME);
        case BaseDateTimeParse::NotDateTime: return baseConvertError(diag, BASE_STATE_INVALID_CHARACTER);
      }
      return incompatible(diag);
    default:
      return incompatible(diag);
  }
}

Result toDate(const BaseValue& v, SQL_DATE_STRUCT& out, UtErrorKeeper& diag) {
  BaseTimestamp ts;
  BaseDateTimeKind kind;
  Result r = dateTimeOf(v, ts, kind, diag);
  if (r == Result::Error) return r;
  // A time alone has no date to give, so this counts as an unsupported type pair, not as bad data.
  if (kind == BaseDateTimeKind::Time) return incompatible(diag);
  out = {ts.Date.Year, ts.Date.Month, ts.Date.Day};
  // A timestamp at exactly midnight converts without a warning; any nonzero time part, down to the
  // fraction, raises one, and the date is still returned.
  bool timeCut = kind == BaseDateTimeKind::Timestamp &&
                 (ts.Time.Hour || ts.Time.Minute || ts.Time.Second || ts.Fraction);
  return timeCut ? baseConvertWarning(diag, BASE_STATE_FRACTION_TRUNCATED) : Result::Success;
}

Result toTime(const BaseValue& v, SQL_TIME_STRUCT& out, UtErrorKeeper& diag) {
  BaseTimestamp ts;
  BaseDateTimeKind kind;
  Result r = dateTimeOf(v, ts, kind, diag);
  if (r == Result::Error) return r;
  if (kind == BaseDateTimeKind::Date) return incompatible(diag);
  out = {ts.Time.Hour, ts.Time.Minute, ts.Time.Second};
  // Only a lost fraction of a second is reported. The date part of a timestamp is dropped
  // silently.
  return ts.Fraction ? baseConvertWarning(diag, BASE_STATE_FRACTION_TRUNCATED) : Result::Success;
}

Result toTimestamp(const BaseValue& v, SQL_TIMESTAMP_STRUCT& out, UtErrorKeeper& diag) {
  BaseTimestamp ts;
  BaseDateTimeKind kind;
  Result r = dateTimeOf(v, ts, kind, diag);
  if (r == Result::Error) return r;
  if (kind == BaseDateTimeKind::Time) ts.Date = baseCurrentDate();  // a time is on today's date
  out = {ts.Date.Year, ts.Date.Month, ts.Date.Day, ts.Time.Hour, ts.Time.Minute, ts.Time.Second, ts.Fraction};
  return Result::Success;
}

}  // namespace

// This list and the switch in baseConvertToFixed must name the same types; a type added to one has
// to be added to the other.
bool baseIsFixedCType(SQLSMALLINT cType) {
  IntegerTarget it;
  if (integerTarget(cType, it)) return true;
  switch (cType) {
    case SQL_C_BIT: case SQL_C_FLOAT: case SQL_C_DOUBLE: case SQL_C_NUMERIC:
    case SQL_C_TYPE_DATE: case SQL_C_DATE: case SQL_C_TYPE_TIME: case SQL_C_TIME:
    case SQL_C_TYPE_TIMESTAMP: case SQL_C_TIMESTAMP: return true;
    default: return false;
  }
}

// The float and double branches return errors before assigning `size`, while the others assign it
// even when the conversion fails, so `size` can be relied on only when the result is not Error.
Result baseConvertToFixed(const BaseValue& v, const BaseColumnInfo& col, SQLSMALLINT cType, unsigned char* out,
                    size_t& size, bool& known, UtErrorKeeper& diag) {
  known = true;
  IntegerTarget it;
  if (integerTarget(cType, it)) {
    size = it.Size;
    return toInteger(v, it, out, diag);
  }
  switch (cType) {
    case SQL_C_BIT:
      size = 1;
      return toBit(v, out, diag);
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: {
      F64 x;
      Result r = realOf(v, x, diag);
      if (r == Result::Error) return r;
      if (cType == SQL_C_DOUBLE) {
        size = sizeof(F64);
        std::memcpy(out, &x, sizeof x);
      } else {
        // A finite double beyond the float range, such as 1e39, is refused before the cast, which
        // would be undefined for it. Infinities and NaN skip the test and are stored as the
        // float's own infinity or NaN.
        if (std::isfinite(x) && std::fabs(x) > FLT_MAX) return baseConvertError(diag, BASE_STATE_OUT_OF_RANGE);
        float f = static_cast<float>(x);
        size = sizeof f;
        std::memcpy(out, &f, sizeof f);
      }
      return r;
    }
    case SQL_C_NUMERIC: {
      SQL_NUMERIC_STRUCT n;
      Result r = toNumericStruct(v, col, n, diag);
      size = sizeof n;
      // The structure is built in a local and copied only after success, which keeps `out`
      // unchanged on an error and avoids writing through a possibly misaligned structure pointer.
      if (r != Result::Error) std::memcpy(out, &n, sizeof n);
      return r;
    }
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
      SQL_DATE_STRUCT d;
      Result r = toDate(v, d, diag);
      size = sizeof d;
      if (r != Result::Error) std::memcpy(out, &d, sizeof d);
      return r;
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
      SQL_TIME_STRUCT t;
      Result r = toTime(v, t, diag);
      size = sizeof t;
      if (r != Result::Error) std::memcpy(out, &t, sizeof t);
      return r;
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT t;
      Result r = toTimestamp(v, t, diag);
      size = sizeof t;
      if (r != Result::Error) std::memcpy(out, &t, sizeof t);
      return r;
    }
    default:
      known = false;
      return Result::Error;
  }
}

