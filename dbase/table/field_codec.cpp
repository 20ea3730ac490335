// Decoding and encoding of stored column values and the shared conversion routines.
#include "dbase/table/field_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbase/table/memo_file.h"
#include "util/endian.h"
#include "util/error.h"

namespace {

// True for an empty span as well, since no byte differs.
bool allBytes(std::span<const U8> b, U8 v) {
  return std::all_of(b.begin(), b.end(), [v](U8 c) { return c == v; });
}

// Posts the out-of-range error and returns UTFAILURE, so an encoder can reject a value in one
// return statement.
UtStatus outOfRange() {
  utCurrentErrors().addOdbcError(DBF_ODBC_OUT_OF_RANGE);
  return UTFAILURE;
}

// The caller must guarantee two readable bytes. On failure v is left unset.
bool twoDigits(const U8* p, S32& v) {
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
  v = (p[0] - '0') * 10 + (p[1] - '0');
  return true;
}

// Powers of ten up to 1e22 are exactly representable as doubles, which the fast path of
// dbfParseNumber relies on. The index must not exceed 22.
constexpr F64 POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Day numbers as dbfDateToJulian computes them. They bound what a stored timestamp may hold,
// because dbfIsValidDate accepts only years 1 to 9999.
constexpr S32 JULIAN_FIRST = 1721426;  // 0001-01-01
constexpr S32 JULIAN_LAST = 5373484;   // 9999-12-31

}  // namespace

// ---- Logical characters ----------------------------------------------------------------------

void DbfLogicalChars::load(std::string_view four) {
  // A shorter string leaves the current characters unchanged.
  if (four.size() < 4) return;
  std::memcpy(Chars, four.data(), 4);
}

// Only the characters at positions 1 and 3 count as true. Any other stored byte, a blank included,
// reads as false.
bool DbfLogicalChars::isTrue(U8 stored) const {
  // The true letters in either case: the products write upper case, some tools lower case.
  auto same = [stored](char c) {
    U8 u = static_cast<U8>(c);
    return stored == u || (u >= 'A' && u <= 'Z' && stored == u + ('a' - 'A'));
  };
  return same(Chars[1]) || same(Chars[3]);
}

// One table shared by the whole process; dbfDecodeField falls back to it when its context names no
// table of its own.
DbfLogicalChars& dbfLogicalChars() {
  static DbfLogicalChars table;
  return table;
}

// ---- Dates ----------------------------------------------------------------------------------------

bool dbfIsValidDate(S32 year, S32 month, S32 day) {
  static const S32 days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  S32 dim = days[month - 1];
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) dim = 29;
  return day <= dim;
}

// Integer Gregorian formula that does not validate its input. The year is counted from March, so
// the leap day falls at its end: January and February give a = 1 and belong to the year before.
// For 2000-01-01, a = 1, y = 6799 and m = 10, and the result is 2451545.
S32 dbfDateToJulian(S32 year, S32 month, S32 day) {
  S32 a = (14 - month) / 12;
  S32 y = year + 4800 - a;
  S32 m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

// Inverse of dbfDateToJulian: it peels off centuries (b), years (d) and March-based months (m) in
// turn. For 2451545, b = 67, d = 99, e = 306 and m = 10; m / 10 = 1 then moves the month back to
// January and the year on to 2000. The 64-bit intermediates keep 4 * a from overflowing for large
// day numbers.
void dbfJulianToDate(S32 julian, S32& year, S32& month, S32& day) {
  S64 a = static_cast<S64>(julian) + 32044;
  S64 b = (4 * a + 3) / 146097;
  S64 c = a - 146097 * b / 4;
  S64 d = (4 * c + 3) / 1461;
  S64 e = c - 1461 * d / 4;
  S64 m = (5 * e + 2) / 153;
  day = static_cast<S32>(e - (153 * m + 2) / 5 + 1);
  month = static_cast<S32>(m + 3 - 12 * (m / 10));
  year = static_cast<S32>(100 * b + d - 4800 + m / 10);
}

// Reads YYYYMMDD from the first eight bytes and ignores the rest. The date is written only after
// digits and calendar have both passed, so a failure leaves it untouched.
bool DateStrToDateStruct(std::span<const U8> text, BaseDate& date) {
  if (text.size() < 8) return false;
  S32 c, y, m, d;
  if (!twoDigits(text.data(), c) || !twoDigits(text.data() + 2, y) || !twoDigits(text.data() + 4, m) ||
      !twoDigits(text.data() + 6, d))
    return false;
  S32 year = c * 100 + y;
  if (!dbfIsValidDate(year, m, d)) return false;
  date.Year = static_cast<S16>(year);
  date.Month = static_cast<U16>(m);
  date.Day = static_cast<U16>(d);
  return true;
}

// Empty, blank, malformed and impossible dates all give NULL_FDATE. The empty test must come
// first, because text[0] is read next.
F64 DateStrToJulian(std::span<const U8> text) {
  BaseDate d;
  if (text.empty() || text[0] == ' ' || !DateStrToDateStruct(text, d)) return NULL_FDATE;
  return dbfDateToJulian(d.Year, d.Month, d.Day);
}

// The fraction is in nanoseconds: 250 ms gives 250000000. The hour is not wrapped, so 86400000 ms
// gives hour 24, which the timestamp decoder uses to detect a carry into the next day.
void MillisecondsToTime(U32 ms, U16& hour, U16& minute, U16& second, U32& fraction) {
  fraction = (ms % 1000) * 1000000u;
  second = static_cast<U16>((ms / 1000) % 60);
  minute = static_cast<U16>((ms / 60000) % 60);
  hour = static_cast<U16>(ms / 3600000);
}

// Nanoseconds below a whole millisecond are cut off, not rounded. The arguments are not checked
// here; dbfStoreTimestamp does that before calling.
U32 TimeToMilliseconds(U32 hour, U32 minute, U32 second, U32 fraction) {
  return ((hour * 60 + minute) * 60 + second) * 1000 + fraction / 1000000;
}

// ---- Currency ---------------------------------------------------------------------------------

F64 CurrencyToDouble(std::span<const U8> bytes) {
  if (bytes.size() < 8) return 0;
  return static_cast<F64>(static_cast<S64>(utLoadLe64(bytes.data()))) / 10000.0;
}

// Scales to ten-thousandths and works on the magnitude, so positive and negative values round
// alike. The key form differs only in byte order and sign bit.
UtStatus DoubleToCurrency(F64 value, std::span<U8> bytes, bool keyForm) {
  if (bytes.size() < 8) return outOfRange();
  // Adding 0.4999 before truncation rounds to nearest, with an exact half going down: 0.00006
  // becomes 1.0999 and stores 1, while 0.00005 becomes 0.9999 and stores 0.
  F64 scaled = std::fabs(value) * 10000.0 + 0.4999;
  // 2^63 is the first magnitude a signed 64-bit integer cannot hold.
  if (!(scaled < 9223372036854775808.0)) return outOfRange();
  U64 magnitude = static_cast<U64>(scaled);
  // Two's complement negation in unsigned arithmetic, which avoids signed overflow.
  U64 stored = value < 0 ? ~magnitude + 1 : magnitude;
  if (!keyForm) {
    utStoreLe64(bytes.data(), stored);
  } else {
    // Most significant byte first with the sign bit flipped, so that a plain byte comparison
    // orders keys numerically. -0.0001 becomes 7F FF ... FF and sorts just before 0, which is 80
    // 00 ... 00.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<U8>(stored >> (8 * (7 - i)));
    bytes[0] ^= 0x80;
  }
  return UTSUCCESS;
}

// ---- Numbers ----------------------------------------------------------------------------------

bool dbfParseNumber(std::span<const U8> bytes, F64& value) {
  size_t i = 0, n = bytes.size();
  while (i < n && (bytes[i] == ' ' || bytes[i] == 0)) ++i;
  size_t start = i;
  bool negative = false;
  if (i < n && (bytes[i] == '-' || bytes[i] == '+')) negative = bytes[i++] == '-';
  U64 mantissa = 0;
  // digits counts every digit seen, to tell "0" from an empty field. significant counts those in
  // the mantissa, and scale the fraction digits it must be divided by.
  int significant = 0, digits = 0, scale = 0;
  bool exact = true;
  auto take = [&](U8 c, bool fraction) {
    ++digits;
    // Leading zeros use up no precision but still move the decimal point: "0.05" ends with
    // mantissa 5 and scale 2.
    if (mantissa == 0 && c == '0') {
      if (fraction) ++scale;
      return;
    }
    // Nineteen decimal digits always fit in 64 bits. A further digit is dropped and clears exact,
    // which sends the number to strtod.
    if (significant < 19) {
      mantissa = mantissa * 10 + (c - '0');
      ++significant;
      if (fraction) ++scale;
    } else {
      exact = false;
    }
  };
  while (i < n && bytes[i] >= '0' && bytes[i] <= '9') take(bytes[i++], false);
  if (i < n && (bytes[i] == '.' || bytes[i] == ',')) {
    ++i;
    while (i < n && bytes[i] >= '0' && bytes[i] <= '9') take(bytes[i++], true);
  }
  if (digits == 0) return false;
  bool hasExponent = false;
  // The exponent is only checked for form here; its value is left to strtod.
  if (i < n && (bytes[i] == 'e' || bytes[i] == 'E')) {
    hasExponent = true;
    ++i;
    if (i < n && (bytes[i] == '-' || bytes[i] == '+')) ++i;
    size_t expDigits = 0;
    while (i < n && bytes[i] >= '0' && bytes[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  size_t end = i;
  while (i < n && (bytes[i] == ' ' || bytes[i] == 0)) ++i;
  if (i != n) return false;
  // Up to 15 digits and a power up to 1e22 are both exact as doubles, so the single division is
  // correctly rounded: "12.50" is 1250 / 100.
  if (!hasExponent && exact && significant <= 15 && scale <= 22) {
    F64 v = static_cast<F64>(mantissa) / POW10[scale];
    value = negative ? -v : v;
    return true;
  }
  // Rare long or exponent forms: strtod over a NUL-terminated copy, never over the record.
  char buffer[300];
  size_t len = std::min(end - start, sizeof buffer - 1);
  std::memcpy(buffer, bytes.data() + start, len);
  buffer[len] = 0;
  for (size_t k = 0; k < len; ++k)
    if (buffer[k] == ',') buffer[k] = '.';
  value = std::strtod(buffer, nullptr);
  return true;
}

// Rounds to scale places and splits the result into digits and a decimal exponent, meaning
// 0.Digits times 10 to the Exponent. 12.5 at scale 2 prints as "12.50" and gives Digits "125",
// Exponent 2.
bool dbfDecimalFromDouble(F64 value, U32 scale, DbfDecimal& decimal) {
  if (!std::isfinite(value)) return false;
  // The largest double has 309 integer digits, so with at most 100 decimals and the point the text
  // fits the buffer.
  scale = std::min<U32>(scale, 100);
  char buffer[512];
  int len = std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(scale), std::fabs(value));
  if (len <= 0 || static_cast<size_t>(len) >= sizeof buffer) return false;
  std::string intPart, fracPart;
  const char* dot = std::strchr(buffer, '.');
  intPart.assign(buffer, dot ? static_cast<size_t>(dot - buffer) : static_cast<size_t>(len));
  if (dot) fracPart.assign(dot + 1);
  size_t lead = intPart.find_first_not_of('0');
  intPart = lead == std::string::npos ? "" : intPart.substr(lead);
  std::string digits = intPart + fracPart;
  S32 exponent = static_cast<S32>(intPart.size());
  // Below one, the zeros after the point become a negative exponent: 0.05 at scale 2 has one,
  // giving Digits "5" and Exponent -1. If only zeros remain, the result is a plain zero without a
  // sign, so -0.001 at scale 2 is not negative.
  if (intPart.empty()) {
    size_t z = fracPart.find_first_not_of('0');
    if (z == std::string::npos) {
      decimal = DbfDecimal{};
      return true;
    }
    exponent = -static_cast<S32>(z);
    digits = fracPart.substr(z);
  }
  // A nonzero digit is certain to exist here, so the search cannot come back empty.
  size_t last = digits.find_last_not_of('0');
  digits.resize(last + 1);
  decimal.Digits = digits;
  decimal.Exponent = exponent;
  decimal.Negative = value < 0;
  return true;
}

// Lays the number out in exactly width bytes. For -12.5 with width 8, scale 2 and blank padding
// there are 5 integer positions, 4 after the sign; two blanks, "-12" and ".50" fill the field.
// Decimals beyond scale are cut, not rounded, so rounding must happen beforehand, as the F64
// overload does.
UtStatus dbfNumberToString(std::span<U8> dest, U32 width, U32 scale, const DbfDecimal& value, U8 padChar,
                           bool& negative, bool overflowToNines) {
  negative = false;
  if (dest.size() < width || width == 0) return outOfRange();
  // The decimal point takes a position only when there are decimals.
  const S64 intPositions = static_cast<S64>(width) - scale - (scale ? 1 : 0);
  if (intPositions < 0) return outOfRange();
  const bool zero = value.isZero();
  const bool neg = value.Negative && !zero;
  negative = neg;
  const S64 room = intPositions - (neg ? 1 : 0);
  const S64 intDigits = zero ? 0 : std::max<S32>(value.Exponent, 0);

  std::string text;
  // Too many integer digits are an error unless the caller asked for nines: 12345 in width 4
  // without decimals becomes 9999, and -12345 becomes -999. With no integer position, a negative
  // value also lands here, because its sign has no room.
  if (intDigits > room) {
    if (!overflowToNines) return outOfRange();
    if (neg) text += '-';
    text.append(static_cast<size_t>(std::max<S64>(room, 0)), '9');
    if (scale) {
      text += '.';
      text.append(scale, '9');
    }
    text.resize(std::min<size_t>(text.size(), width));
  } else {
    std::string intText;
    if (intDigits == 0) {
      // The zero before the point is dropped when there is no room: 0.5 with width 3 and scale 2
      // is ".50".
      if (room >= 1) intText = "0";
    } else {
      for (S64 j = 0; j < intDigits; ++j)
        intText += j < static_cast<S64>(value.Digits.size()) ? value.Digits[j] : '0';
    }
    text.append(static_cast<size_t>(intPositions - static_cast<S64>(intText.size()) - (neg ? 1 : 0)),
                static_cast<char>(padChar));
    if (neg) text += '-';
    text += intText;
    if (scale) {
      text += '.';
      for (U32 i = 0; i < scale; ++i) {
        // Finds the digit for decimal place i. With Exponent -1 and Digits "5", place 0 gives
        // index -1 and so '0', and place 1 gives '5', which makes ".05".
        S64 j = zero ? -1 : static_cast<S64>(value.Exponent) + i;
        text += (j >= 0 && j < static_cast<S64>(value.Digits.size())) ? value.Digits[j] : '0';
      }
    }
  }
  // The text is exactly `width` long except for a clipped nines form, which is right-aligned.
  size_t pad = width - text.size();
  std::memset(dest.data(), padChar, pad);
  std::memcpy(dest.data() + pad, text.data(), text.size());
  return UTSUCCESS;
}

// Rounding to scale comes first, so a carry is seen by the width check: 99.96 at scale 1 becomes
// 100.0 and needs three integer positions. NaN and infinities are out of range.
UtStatus dbfNumberToString(std::span<U8> dest, U32 width, U32 scale, F64 value, U8 padChar, bool& negative,
                           bool overflowToNines) {
  DbfDecimal d;
  negative = false;
  if (!dbfDecimalFromDouble(value, scale, d)) return outOfRange();
  return dbfNumberToString(dest, width, scale, d, padChar, negative, overflowToNines);
}

// Tests only the integer digits, so surplus decimals never fail. The minus sign takes a position
// only with negDecPrec: -123 fits width 3 without it and fails with it.
UtStatus dbfCheckNumberFits(U32 width, U32 scale, const DbfDecimal& value, bool negDecPrec) {
  if (value.isZero()) return UTSUCCESS;
  S64 allowed = static_cast<S64>(width) - scale - (scale ? 1 : 0) - (value.Negative && negDecPrec ? 1 : 0);
  if (std::max<S32>(value.Exponent, 0) > allowed) return outOfRange();
  return UTSUCCESS;
}

UtStatus dbfDateToString(std::span<U8> dest, const BaseDate& date) {
  if (dest.size() < 8 || !dbfIsValidDate(date.Year, date.Month, date.Day)) return outOfRange();
  // YYYYMMDD (the year is 1-9999 here), digit by digit.
  const unsigned parts[3] = {static_cast<unsigned>(date.Year), date.Month, date.Day};
  const unsigned widths[3] = {4, 2, 2};
  size_t at = 8;
  // Filled from the last byte backwards, which yields leading zeros without further work: day 5
  // writes '5' and then '0'.
  for (int p = 2; p >= 0; --p)
    for (unsigned k = 0, v = parts[p]; k < widths[p]; ++k, v /= 10) dest[--at] = static_cast<U8>('0' + v % 10);
  return UTSUCCESS;
}

// Style 1 gives 14 digits without separators, any other style the 19-character form. The fraction
// is not written, the text is cut to dest, and no terminating NUL is added, so callers must use
// the returned length.
size_t dbfTimestampToString(std::span<char> dest, const BaseTimestamp& v, int style) {
  char buffer[64];
  int n = style == 1 ? std::snprintf(buffer, sizeof buffer, "%04d%02u%02u%02u%02u%02u", v.Date.Year,
                                     unsigned{v.Date.Month}, unsigned{v.Date.Day}, unsigned{v.Time.Hour},
                                     unsigned{v.Time.Minute}, unsigned{v.Time.Second})
                     : std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02u:%02u:%02u", v.Date.Year,
                                     unsigned{v.Date.Month}, unsigned{v.Date.Day}, unsigned{v.Time.Hour},
                                     unsigned{v.Time.Minute}, unsigned{v.Time.Second});
  size_t len = std::min<size_t>(static_cast<size_t>(std::max(n, 0)), dest.size());
  std::memcpy(dest.data(), buffer, len);
  return len;
}

// ---- Decoding ----------------------------------------------------------------------------------

bool dbfIsEmptyField(U8 type, std::span<const U8> b, MemoType memoVersion) {
  switch (type) {
    case 'D':
      return allBytes(b, 0) || allBytes(b, ' ');
    case 'N': case 'F':
      return allBytes(b, 0) || std::all_of(b.begin(), b.end(), [](U8 c) { return c == ' ' || c == '.'; });
    case 'T':
      return allBytes(b, 0);
    case 'I': case 'Y': case 'b':
      return false;
    case 'B': case 'G': case 'M': case 'P':
      if (memoVersion == FOXPRO3 || memoVersion == FOXPRO3_DB) return allBytes(b, 0);
      return allBytes(b, ' ');
    default:
      return allBytes(b, ' ');
  }
}

UtStatus dbfDecodeField(const DbfSharedField& field, std::span<const U8> record, const DbfDecodeContext& ctx,
                        DbfFieldValue& value) {
  // Starting from a default value means that each path leaving Kind unset reports NULL.
  value = DbfFieldValue{};
  // The sum is formed in 64 bits so that a large offset cannot wrap past the check.
  if (static_cast<U64>(field.FieldOffset) + field.Width > record.size()) {
    utAddError(DBF_ERR_INVALID_FILE) << " record shorter than column " << field.Name;
    return UTFAILURE;
  }
  std::span<const U8> b = record.subspan(field.FieldOffset, field.Width);
  const U8 type = field.NativeType;
  // Visual FoxPro tells an empty memo from NULL by the null flag alone; elsewhere an empty
  // memo reference reads NULL like an empty column.
  const bool vfpMemo = ctx.Vfp && field.isMemo();
  // Empty bytes read as NULL only in a column without a null flag, and only when the caller does
  // not ask for SupportsNotNull. Otherwise decoding goes on and the flag or the type's own rule
  // decides.
  if (!vfpMemo && dbfIsEmptyField(type, b, ctx.MemoVersion) && field.NullFlagNum == 0 && !ctx.SupportsNotNull)
    return UTSUCCESS;
  if (field.NullFlagNum != 0 && ctx.NullFlags && ctx.NullFlags->isValueNull(field.NullFlagNum)) return UTSUCCESS;

  switch (type) {
    case 'C': case 'N': case 'F':
      value.Kind = DbfValueKind::String;
      value.Bytes = b;
      break;
    case 'D':
      if (b.size() == 8 && DateStrToDateStruct(b, value.Date)) value.Kind = DbfValueKind::Date;
      break;
    case 'L': {
      if (b[0] == '?') break;  // "not initialised": NULL, as other readers take it
      const DbfLogicalChars& chars = ctx.Logical ? *ctx.Logical : dbfLogicalChars();
      value.Kind = DbfValueKind::Bit;
      value.Bit = chars.isTrue(b[0]);
      break;
    }
    case 'I':
      value.Kind = DbfValueKind::S32;
      value.Int = static_cast<S32>(utLoadLe32(b.data()));
      break;
    case 'Y':
      value.Kind = DbfValueKind::F64;
      value.Real = CurrencyToDouble(b);
      break;
    case 'b':
      value.Kind = DbfValueKind::F64;
      value.Real = utLoadLeF64(b.data());
      break;
    case 'T': {
      S64 day = static_cast<S32>(utLoadLe32(b.data()));
      U32 ms = utLoadLe32(b.data() + 4);
      if (ms >= static_cast<U32>(DBF_MS_PER_DAY)) break;  // no real time of day: NULL
      U16 h, mi, s;
      U32 fraction;
      // Adding 500 ms rounds to the nearest second, since the fraction is discarded below.
      // 86399700 ms becomes 86400200, hour 24, which the next test turns into midnight of the
      // following day.
      MillisecondsToTime(ms + 500, h, mi, s, fraction);
      if (h == 24) {
        h = 0;
        ++day;
      }
      // Checked after the carry, so that a time rounded past 9999-12-31 is caught too.
      if (day < JULIAN_FIRST || day > JULIAN_LAST) break;  // no real date: NULL
      S32 y, m, d;
      dbfJulianToDate(static_cast<S32>(day), y, m, d);
      value.Kind = DbfValueKind::Timestamp;
      value.Stamp.Date = {static_cast<S16>(y), static_cast<U16>(m), static_cast<U16>(d)};
      value.Stamp.Time = {h, mi, s};
      value.Stamp.Fraction = 0;
      break;
    }
    case 'M': case 'G': case 'P': case 'B': {
      U32 block = 0;
      if (utFailed(dbfMemoBlockFromField(b, ctx.MemoVersion, block))) return UTFAILURE;
      // Block 0 means that no memo was written: NULL, except for a Visual FoxPro memo whose null
      // flag was already found clear above.
      if (block != 0) {
        value.Kind = DbfValueKind::MemoBlock;
        value.MemoBlock = block;
      } else if (vfpMemo) {
        value.Kind = DbfValueKind::String;  // no block: the empty value
        value.Bytes = b.first(0);
      }
      break;
    }
    default:
      break;
  }
  return UTSUCCESS;
}

// ---- Encoding ----------------------------------------------------------------------------------

void dbfFillNullField(const DbfSharedField& field, MemoType memoVersion, std::span<U8> columnBytes) {
  bool vfpMemo = (memoVersion == FOXPRO3 || memoVersion == FOXPRO3_DB) && field.isMemo();
  std::fill(columnBytes.begin(), columnBytes.end(), ((field.Flags & DBF_FIELD_BINARY) || vfpMemo) ? 0 : ' ');
}

// Stores one piece of a value and blanks the rest of the column, so pieces must arrive in
// ascending order. Text beyond the column width is cut without an error, and an offset at or past
// the end stores nothing.
void dbfStoreCharacter(std::span<U8> columnBytes, U32 offset, std::span<const U8> piece) {
  if (offset >= columnBytes.size()) return;
  size_t n = std::min(piece.size(), columnBytes.size() - offset);
  std::memcpy(columnBytes.data() + offset, piece.data(), n);
  std::fill(columnBytes.begin() + offset + n, columnBytes.end(), ' ');
}

// Everything is checked before the first write, so a rejected value leaves the column unchanged.
// The day number goes first, then the milliseconds since midnight, both little-endian.
UtStatus dbfStoreTimestamp(std::span<U8> columnBytes, const BaseTimestamp& v) {
  if (columnBytes.size() < 8 || !dbfIsValidDate(v.Date.Year, v.Date.Month, v.Date.Day) || v.Time.Hour > 23 ||
      v.Time.Minute > 59 || v.Time.Second > 59 || v.Fraction >= 1000000000u)
    return outOfRange();
  utStoreLe32(columnBytes.data(), static_cast<U32>(dbfDateToJulian(v.Date.Year, v.Date.Month, v.Date.Day)));
  utStoreLe32(columnBytes.data() + 4, TimeToMilliseconds(v.Time.Hour, v.Time.Minute, v.Time.Second, v.Fraction));
  return UTSUCCESS;
}

void dbfStoreInteger(std::span<U8> columnBytes, S32 value) {
  // A column shorter than four bytes is left untouched.
  if (columnBytes.size() >= 4) utStoreLe32(columnBytes.data(), static_cast<U32>(value));
}

void dbfStoreDouble(std::span<U8> columnBytes, F64 value) {
  if (columnBytes.size() < 8) return;
  // Negative zero compares equal to 0 and is stored as zero bytes, so both zeros have the same
  // stored form.
  if (value == 0)
    std::memset(columnBytes.data(), 0, 8);
  else
    utStoreLeF64(columnBytes.data(), value);
}
