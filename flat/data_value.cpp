// FlatDataValue: typed values and the conversions between the internal types.
#include "flat/data_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "flat/date_time.h"
#include "flat/engine_errors.h"
#include "flat/number_text.h"

// Sets format, pointer and length together, because convertData trusts Format to say what the
// bytes are. Empty text gives a value of length 0 that is not NULL, as setValueBuffer clears the
// NULL flag.
void FlatDataValue::setString(std::string_view text) {
  Format = INTERNAL_TYPE_STRING;
  setValueBuffer(text.data());
  Length = text.size();
}
void FlatDataValue::setRaw(const void* data, size_t length) {
  Format = INTERNAL_TYPE_RAW;
  setValueBuffer(data);
  Length = length;
}
// The value goes into the union Own and Buffer points into this same object, so the value lives
// only as long as the object and the next scratch-based setter overwrites it. The numeric setters
// below follow the same pattern.
void FlatDataValue::setS32(S32 v) {
  Own.S32Value = v;
  Format = INTERNAL_TYPE_S32;
  setValueBuffer(&Own.S32Value);
  Length = sizeof(S32);
}
void FlatDataValue::setS64(S64 v) {
  Own.S64Value = v;
  Format = INTERNAL_TYPE_S64;
  setValueBuffer(&Own.S64Value);
  Length = sizeof(S64);
}
void FlatDataValue::setU16(U16 v) {
  Own.U16Value = v;
  Format = INTERNAL_TYPE_U16;
  setValueBuffer(&Own.U16Value);
  Length = sizeof(U16);
}
void FlatDataValue::setU32(U32 v) {
  Own.U32Value = v;
  Format = INTERNAL_TYPE_U32;
  setValueBuffer(&Own.U32Value);
  Length = sizeof(U32);
}
void FlatDataValue::setF64(F64 v) {
  Own.F64Value = v;
  Format = INTERNAL_TYPE_F64;
  setValueBuffer(&Own.F64Value);
  Length = sizeof(F64);
}
// Stores exactly 0 or 1 in a single byte, the form INTERNAL_TYPE_BIT1 promises to its readers.
void FlatDataValue::setBit(bool v) {
  Own.BitValue = v ? 1 : 0;
  Format = INTERNAL_TYPE_BIT1;
  setValueBuffer(&Own.BitValue);
  Length = 1;
}
// Unlike setString, this copies the argument into the scratch, so the caller's date need not
// outlive the call. setTimestamp does the same.
void FlatDataValue::setDate(const BaseDate& date) {
  Own.DateValue = date;
  Format = INTERNAL_TYPE_DATE;
  setValueBuffer(&Own.DateValue);
  Length = sizeof(BaseDate);
}
void FlatDataValue::setTimestamp(const BaseTimestamp& stamp) {
  Own.StampValue = stamp;
  Format = INTERNAL_TYPE_TIMESTAMP;
  setValueBuffer(&Own.StampValue);
  Length = sizeof(BaseTimestamp);
}

bool flatTextToDecimal(const char* text, size_t length, S16 scale, InternalDecimal& out) {
  const char* p = text;
  size_t n = length;
  while (n && (*p == ' ' || *p == '\t')) ++p, --n;
  while (n && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == 0)) --n;
  size_t i = 0;
  bool negative = false;
  if (i < n && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
  std::string digits;
  S64 exponent = 0;
  bool point = false, any = false;
  for (; i < n; ++i) {
    const char c = p[i];
    if (c >= '0' && c <= '9') {
      any = true;
      // Leading zeros are not stored, but `any` has already been set, so "0" and "000" still count
      // as numbers.
      if (digits.empty() && c == '0') {
        if (point) --exponent;  // a zero between the point and the first digit
        continue;
      }
      digits.push_back(c);
      if (!point) ++exponent;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      // Whatever stops the digits must be an exponent; otherwise the test for i != n further down
      // refuses the text.
      break;
    }
  }
  if (!any) return false;
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    ++i;
    bool en = false;
    if (i < n && (p[i] == '-' || p[i] == '+')) en = p[i++] == '-';
    const size_t start = i;
    S64 e = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
      // Stops growing once it reaches 100000, so a very long exponent cannot overflow; the
      // remaining digits are still consumed so that the end-of-text test works.
      if (e < 100000) e = e * 10 + (p[i] - '0');
      ++i;
    }
    // An exponent letter needs at least one digit: "1e" and "1e+" are refused.
    if (i == start) return false;
    exponent += en ? -e : e;
  }
  if (i != n) return false;
  // Round half away from zero to `scale` fraction digits.
  const S64 keep = exponent + (scale > 0 ? scale : 0);
  // `keep` is how many leading digits survive; a negative scale counts as 0. "12.345" with scale 2
  // has exponent 2, so keep is 4: the fifth digit, 5, rounds "1234" up to "1235", which is 12.35.
  // An empty digit string gets in here only with a negative keep, so it is never indexed.
  if (static_cast<S64>(digits.size()) > keep) {
    // The first significant digit lies beyond the rounding digit, so the value rounds to zero:
    // 0.001 with scale 1 has exponent -2 and keep -1.
    if (keep < 0) {
      digits.clear();
    } else {
      const bool up = digits[static_cast<size_t>(keep)] >= '5';
      digits.resize(static_cast<size_t>(keep));
      if (up) {
        size_t k = digits.size();
        while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
        // The carry ran through every kept digit, or none was kept. 9.99 with scale 1 turns "99"
        // into "00", then "100" with exponent 2, which is 10. 0.05 with scale 1 keeps no digit and
        // becomes "1" with exponent 0, which is 0.1.
        if (k == 0) {
          digits.insert(digits.begin(), '1');
          ++exponent;
        } else {
          ++digits[k - 1];
        }
      }
    }
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // Zero takes the default form, which also drops the sign: "-0.001" with scale 2 gives plain
  // zero.
  if (digits.empty()) {
    out = InternalDecimal{};
    return true;
  }
  // The digit limit applies after rounding and trimming, so 1 followed by 50 zeros passes as the
  // single digit "1". The limit also guarantees that the digits and their NUL fit in out.Digits,
  // and the exponent bounds keep the cast to S32 exact.
  if (digits.size() > FLAT_MAX_DECIMAL_DIGITS || exponent > 100000 || exponent < -100000) return false;
  out.Negative = negative;
  out.Exponent = static_cast<S32>(exponent);
  out.NumDigits = static_cast<U16>(digits.size());
  std::memcpy(out.Digits, digits.data(), digits.size());
  out.Digits[digits.size()] = 0;
  return true;
}

namespace {

// A real number as text, exactly as printf's "%.*f" (scale > 0, at most 30 places) or "%.15g"
// (scale 0) give it in the C locale, without printf's cost; returns the length.
int formatReal(char* text, size_t size, F64 value, int scale) {
  // to_chars writes no NUL, so callers must use the returned length. The longest fixed form of an
  // F64 is a sign, 309 digits, the point and 30 places, 341 characters in all; text that does not
  // fit gives length 0.
  const std::to_chars_result r = scale > 0 ? std::to_chars(text, text + size, value, std::chars_format::fixed, scale > 30 ? 30 : scale)
                                           : std::to_chars(text, text + size, value, std::chars_format::general, 15);
  return r.ec == std::errc() ? static_cast<int>(r.ptr - text) : 0;
}

// A value reduced to what the conversions work from.
struct Source {
  // Int is the default kind, so the integer and bit cases of convertData fill in only I.
  enum Kind { Int, Real, Text, Date, Stamp, Raw } K = Int;
  S64 I = 0;
  F64 R = 0;
  // Borrowed: points at the value's buffer or into Storage below. Copying or moving a Source whose
  // P points into Storage could leave P dangling, so the helpers take it by reference.
  const char* P = nullptr;
  size_t N = 0;
  BaseDate D;
  BaseTimestamp T;
  std::string Storage;  // text made from a decimal
};

// Records the error and returns UTFAILURE, so a caller can return the result directly; recording
// another error on top would break the rule of one error per failure.
UtStatus conversionError(const char* what) {
  flatAddError(FLAT_ERR_CONVERSION, "value cannot be converted to ") << what;
  return UTFAILURE;
}

UtStatus rangeError(const char* what) {
  flatAddError(FLAT_ERR_RANGE, "value out of range for ") << what;
  return UTFAILURE;
}

// Gives the plain form without an exponent: "125" with Exponent 2 is "12.5", "5" with -1 is
// "0.05", and "1" with 3 is "100". No point is written when there is no fraction.
std::string decimalToText(const InternalDecimal& d) {
  std::string s;
  if (d.Negative) s.push_back('-');
  const std::string_view digits(d.Digits, d.NumDigits);
  if (d.Exponent <= 0) {
    s += "0.";
    s.append(static_cast<size_t>(-d.Exponent), '0');
    s += digits;
  } else if (static_cast<size_t>(d.Exponent) >= digits.size()) {
    s += digits;
    s.append(static_cast<size_t>(d.Exponent) - digits.size(), '0');
  } else {
    s += digits.substr(0, static_cast<size_t>(d.Exponent));
    s.push_back('.');
    s += digits.substr(static_cast<size_t>(d.Exponent));
  }
  return s;
}

// A number from the source; Text is parsed. `real` is set when the value is not integral.
UtStatus toNumber(const Source& s, S64& i, F64& r, bool& integral, const char* what) {
  switch (s.K) {
    case Source::Int: i = s.I; r = static_cast<F64>(s.I); integral = true; return UTSUCCESS;
    // Leaves `i` unset, so callers must test `integral` before using it. A real source is never
    // reported as integral, not even 3.0.
    case Source::Real: r = s.R; integral = false; return UTSUCCESS;
    case Source::Text: {
      const FlatNumber n = flatParseNumber(s.P, s.N);
      if (n.Kind == FlatNumberKind::Integer) {
        i = n.Int;
        r = n.Real;
        integral = true;
        return UTSUCCESS;
      }
      if (n.Kind == FlatNumberKind::Real) {
        r = n.Real;
        integral = false;
        return UTSUCCESS;
      }
      // Text that is neither an integer nor a real number is an error; it is not read as 0.
      return conversionError(what);
    }
    // A date counts as its Julian day number, which the DATE branch of convertData turns back with
    // BaseJulianToDate.
    case Source::Date:
      i = BaseDateToJulian(s.D.Year, s.D.Month, s.D.Day);
      r = static_cast<F64>(i);
      integral = true;
      return UTSUCCESS;
    case Source::Stamp: r = flatTimestampToDouble(s.T); integral = false; return UTSUCCESS;
    case Source::Raw: return conversionError(what);
  }
  return conversionError(what);
}

// The integral value of the source within [lo, hi]; fractions are dropped.
UtStatus toInteger(const Source& s, S64 lo, S64 hi, S64& out, const char* what) {
  if (s.K == Source::Text) {
    // Logical texts for the small unsigned and bit targets.
    std::string_view t(s.P, s.N);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    // The range test admits the U16 target and the 0..1 retry made for BIT1. For S32, S64 and U32
    // a single letter goes on to toNumber like other text.
    if (t.size() == 1 && lo == 0 && hi <= 65535 && std::strchr("TtYyFfNn", t[0])) {
      out = std::strchr("TtYy", t[0]) ? 1 : 0;
      return UTSUCCESS;
    }
  }
  S64 i = 0;
  F64 r = 0;
  bool integral = false;
  if (toNumber(s, i, r, integral, what)) return UTFAILURE;
  if (!integral) {
    // Written as a negation so that NaN fails too. The bound lies just inside the S64 range, which
    // keeps the cast below defined.
    if (!(r >= -9.2e18 && r <= 9.2e18)) return rangeError(what);
    i = static_cast<S64>(std::trunc(r));
  }
  // Tested after truncation, so 65535.9 fits U16 as 65535 and -0.5 becomes 0.
  if (i < lo || i > hi) return rangeError(what);
  out = i;
  return UTSUCCESS;
}

UtStatus putBytes(const char* p, size_t n, void* buffer, size_t bufferLength, size_t* resultLength) {
  // The full length is reported before the size test, so a caller that gets FLAT_ERR_TRUNCATED
  // knows how much room is needed. Nothing is copied in that case, and no NUL is ever added.
  if (resultLength) *resultLength = n;
  if (n > bufferLength) {
    flatAddError(FLAT_ERR_TRUNCATED, "value longer than its buffer");
    return UTFAILURE;
  }
  if (n) std::memcpy(buffer, p, n);
  return UTSUCCESS;
}
}  // namespace

UtStatus FlatDataValue::convertData(FlatInternalType type, void* buffer, size_t bufferLength, U16 precision,
                                    S16 scale, size_t* resultLength) const {
  (void)precision;
  // Must come before Format is looked at: nullifyValue leaves the old format and buffer pointer in
  // place.
  if (Null) {
    flatAddError(FLAT_ERR_CONVERSION, "NULL value where a value is required");
    return UTFAILURE;
  }
  Source s;
  // Reduces the value to a Source. Fixed-size types are read by their own size without looking at
  // Length, so the buffer must hold a complete value; memcpy puts no alignment demand on it.
  switch (Format) {
    case INTERNAL_TYPE_STRING: s.K = Source::Text; s.P = static_cast<const char*>(Buffer); s.N = Length; break;
    case INTERNAL_TYPE_RAW: s.K = Source::Raw; s.P = static_cast<const char*>(Buffer); s.N = Length; break;
    case INTERNAL_TYPE_DATE: s.K = Source::Date; std::memcpy(&s.D, Buffer, sizeof s.D); break;
    case INTERNAL_TYPE_TIMESTAMP: s.K = Source::Stamp; std::memcpy(&s.T, Buffer, sizeof s.T); break;
    case INTERNAL_TYPE_BIT1: s.I = *static_cast<const U8*>(Buffer) ? 1 : 0; break;
    case INTERNAL_TYPE_S32: { S32 v; std::memcpy(&v, Buffer, sizeof v); s.I = v; break; }
    case INTERNAL_TYPE_U16: { U16 v; std::memcpy(&v, Buffer, sizeof v); s.I = v; break; }
    case INTERNAL_TYPE_U32: { U32 v; std::memcpy(&v, Buffer, sizeof v); s.I = v; break; }
    case INTERNAL_TYPE_S64: std::memcpy(&s.I, Buffer, sizeof s.I); break;
    case INTERNAL_TYPE_F64: s.K = Source::Real; std::memcpy(&s.R, Buffer, sizeof s.R); break;
    // From here on a decimal is treated as text, held in s.Storage because `d` ends with this
    // block.
    case INTERNAL_TYPE_DECSTRUCT: {
      InternalDecimal d;
      std::memcpy(&d, Buffer, sizeof d);
      s.Storage = decimalToText(d);
      s.K = Source::Text;
      s.P = s.Storage.data();
      s.N = s.Storage.size();
      break;
    }
    default: return conversionError("any type (the value has no type)");
  }

  S64 i = 0;
  switch (type) {
    case INTERNAL_TYPE_STRING: {
      char text[400];
      int n = 0;
      switch (s.K) {
        case Source::Text:
        case Source::Raw: return putBytes(s.P, s.N, buffer, bufferLength, resultLength);
        // The precision `scale` applied to the value 0 prints that many zeros: 7 with scale 2
        // gives "7.00".
        case Source::Int:
          n = scale > 0 ? std::snprintf(text, sizeof text, "%lld.%0*d", static_cast<long long>(s.I), scale, 0)
                        : std::snprintf(text, sizeof text, "%lld", static_cast<long long>(s.I));
          break;
        case Source::Real:
          n = formatReal(text, sizeof text, s.R, scale);
          break;
        case Source::Date: n = static_cast<int>(flatFormatDate(text, s.D)); break;
        case Source::Stamp: n = static_cast<int>(flatFormatTimestamp(text, s.T)); break;
      }
      return putBytes(text, n < 0 ? 0 : static_cast<size_t>(n), buffer, bufferLength, resultLength);
    }
    case INTERNAL_TYPE_RAW:
      // A decimal source passes this test as well, since it has become text; its binary form is
      // the characters of that text.
      if (s.K != Source::Text && s.K != Source::Raw) return conversionError("binary");
      return putBytes(s.P, s.N, buffer, bufferLength, resultLength);
    // This and the other fixed-size targets ignore bufferLength and resultLength: the caller's
    // buffer must be large enough for the target type.
    case INTERNAL_TYPE_F64: {
      F64 r = 0;
      bool integral = false;
      if (toNumber(s, i, r, integral, "a floating-point number")) return UTFAILURE;
      std::memcpy(buffer, &r, sizeof r);
      return UTSUCCESS;
    }
    case INTERNAL_TYPE_S32:
      if (toInteger(s, INT32_MIN, INT32_MAX, i, "a 32-bit integer")) return UTFAILURE;
      { const S32 v = static_cast<S32>(i); std::memcpy(buffer, &v, sizeof v); }
      return UTSUCCESS;
    case INTERNAL_TYPE_U16:
      if (toInteger(s, 0, UINT16_MAX, i, "an unsigned 16-bit integer")) return UTFAILURE;
      { const U16 v = static_cast<U16>(i); std::memcpy(buffer, &v, sizeof v); }
      return UTSUCCESS;
    case INTERNAL_TYPE_U32:
      if (toInteger(s, 0, UINT32_MAX, i, "an unsigned 32-bit integer")) return UTFAILURE;
      { const U32 v = static_cast<U32>(i); std::memcpy(buffer, &v, sizeof v); }
      return UTSUCCESS;
    case INTERNAL_TYPE_S64:
      if (toInteger(s, INT64_MIN, INT64_MAX, i, "a 64-bit integer")) return UTFAILURE;
      std::memcpy(buffer, &i, sizeof i);
      return UTSUCCESS;
    case INTERNAL_TYPE_BIT1: {
      // Tested directly because toInteger would drop the fraction: 0.5 is true here but would
      // truncate to 0.
      if (s.K == Source::Real) {
        *static_cast<U8*>(buffer) = s.R != 0 ? 1 : 0;
        return UTSUCCESS;
      }
      // The full range lets any non-zero integer count as true, such as 7 or -3.
      if (toInteger(s, INT64_MIN, INT64_MAX, i, "a logical value")) {
        // "T"/"F" texts are read by toInteger only for unsigned ranges: try once more.
        utCurrentErrors().clearLastError();
        // The range 0..1 opens the single-letter branch of toInteger, so "Y" gives 1. The first
        // attempt's error has to be gone by now, or a success would leave an error behind and a
        // failure would leave two.
        if (toInteger(s, 0, 1, i, "a logical value")) return UTFAILURE;
      }
      *static_cast<U8*>(buffer) = i != 0 ? 1 : 0;
      return UTSUCCESS;
    }
    case INTERNAL_TYPE_DATE: {
      BaseDate d;
      if (s.K == Source::Date) {
        d = s.D;
      } else if (s.K == Source::Stamp) {
        d = s.T.Date;
      } else if (s.K == Source::Text) {
        if (!flatParseDate(s.P, s.N, d)) {
          flatAddError(FLAT_ERR_DATETIME, "not a valid date: ") << std::string_view(s.P, s.N);
          return UTFAILURE;
        }
      } else if (s.K == Source::Int || s.K == Source::Real) {
        // The fraction of a real day number is dropped by rounding down, so 2451545.75 gives day
        // 2451545.
        const S64 day = s.K == Source::Int ? s.I : static_cast<S64>(std::floor(s.R));
        if (day < 1721426 || day > 5373484) return rangeError("a date");
        BaseJulianToDate(static_cast<S32>(day), d.Year, d.Month, d.Day);
      } else {
        return conversionError("a date");
      }
      std::memcpy(buffer, &d, sizeof d);
      return UTSUCCESS;
    }
    case INTERNAL_TYPE_TIMESTAMP: {
      BaseTimestamp t;
      if (s.K == Source::Stamp) {
        t = s.T;
      } else if (s.K == Source::Date) {
        // Only the date part is set; the time fields keep what a default BaseTimestamp holds.
        t.Date = s.D;
      } else if (s.K == Source::Text) {
        if (!flatParseTimestamp(s.P, s.N, t)) {
          flatAddError(FLAT_ERR_DATETIME, "not a valid timestamp: ") << std::string_view(s.P, s.N);
          return UTFAILURE;
        }
      } else if (s.K == Source::Int || s.K == Source::Real) {
        const F64 r = s.K == Source::Int ? static_cast<F64>(s.I) : s.R;
        // The upper bound is exclusive, one above the last day the DATE branch accepts, so that
        // fractions within that last day still pass. NaN fails the negated test.
        if (!(r >= 1721426 && r < 5373485)) return rangeError("a timestamp");
        t = flatDoubleToTimestamp(r);
      } else {
        return conversionError("a timestamp");
      }
      std::memcpy(buffer, &t, sizeof t);
      return UTSUCCESS;
    }
    case INTERNAL_TYPE_DECSTRUCT: {
      InternalDecimal d;
      char text[64];
      const char* p = s.P;
      size_t n = s.N;
      if (s.K == Source::Int) {
        n = static_cast<size_t>(std::to_chars(text, text + sizeof text, static_cast<long long>(s.I)).ptr - text);
        p = text;
      } else if (s.K == Source::Real) {
        if (!std::isfinite(s.R)) return rangeError("a decimal number");
        // Scale 0 selects the form with 15 significant digits, so 0.1 arrives as "0.1" without its
        // binary tail. Large values may come with an exponent, as in "1e+20", which
        // flatTextToDecimal reads.
        n = static_cast<size_t>(formatReal(text, sizeof text, s.R, 0));
        p = text;
      } else if (s.K != Source::Text) {
        return conversionError("a decimal number");
      }
      // Rounding to `scale` happens here for every source kind. With the default scale of 0 the
      // fraction is lost: 2.5 becomes 3, so callers that want decimals must pass a scale.
      if (!flatTextToDecimal(p, n, scale, d)) return conversionError("a decimal number");
      std::memcpy(buffer, &d, sizeof d);
      return UTSUCCESS;
    }
    default: return conversionError("an unknown type");
  }
}
