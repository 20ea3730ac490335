// Locale-independent formatting and strict parsing of numbers, dates and times.
#include "base/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Expects NaN or an infinity; a finite value would be named as an infinity, so callers test with
// isfinite first.
std::string specialReal(F64 v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "Inf" : "-Inf";
}

// Splits to_chars scientific output "-d.ddde+XX" into digits and the exponent of the first one.
void splitScientific(std::string_view s, std::string& digits, int& exponent) {
  digits.clear();
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  for (; i < s.size() && s[i] != 'e'; ++i)
    if (isDigit(s[i])) digits.push_back(s[i]);
  exponent = 0;
  if (i < s.size()) {
    // from_chars accepts a minus sign but not a plus, so the plus is stepped over. "1.25e+02"
    // gives digits "125" and exponent 2.
    std::from_chars(s.data() + i + (s[i + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// Reads 1 to `maxLen` digits at s[pos] into `value`; false when there is none.
bool readNumber(std::string_view s, size_t& pos, size_t minLen, size_t maxLen, U32& value) {
  size_t start = pos;
  value = 0;
  while (pos < s.size() && isDigit(s[pos]) && pos - start < maxLen) value = value * 10 + U32(s[pos++] - '0');
  // A further digit after maxLen is a failure, so a five-digit year is not split in two. pos stays
  // advanced on failure; a caller that tries another form must reset it.
  return pos - start >= minLen && !(pos < s.size() && isDigit(s[pos]));
}

bool parseDatePart(std::string_view s, size_t& pos, U32& y, U32& m, U32& d) {
  return readNumber(s, pos, 4, 4, y) && pos < s.size() && s[pos++] == '-' && readNumber(s, pos, 1, 2, m) &&
         pos < s.size() && s[pos++] == '-' && readNumber(s, pos, 1, 2, d);
}

// The hour may have one digit, but minutes and seconds need two and cannot be omitted.
bool parseTimePart(std::string_view s, size_t& pos, U32& h, U32& mi, U32& sec, U32& fraction) {
  if (!(readNumber(s, pos, 1, 2, h) && pos < s.size() && s[pos++] == ':' && readNumber(s, pos, 2, 2, mi) &&
        pos < s.size() && s[pos++] == ':' && readNumber(s, pos, 2, 2, sec)))
    return false;
  fraction = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The weight of the first fraction digit in nanoseconds: ".5" gives 500000000 and ".123" gives
    // 123000000. It reaches 0 after nine digits, so the sum stays below 10^9 and fits U32.
    U32 scale = 100000000;
    for (; pos < s.size() && isDigit(s[pos]); ++pos) {
      fraction += U32(s[pos] - '0') * scale;  // digits past the ninth are dropped
      scale /= 10;
    }
    // A point with no digit after it is refused, as in "12:00:00.".
    if (pos == start) return false;
  }
  return true;
}

}  // namespace

std::string baseFormatInteger(S64 value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, static_cast<size_t>(r.ptr - buf));
}

// Starts from the shortest digits that read back as the same double, so 0.1 stays "0.1" even with
// 17 digits allowed, and rounds only when there are more than maxDigits. The layout then follows
// printf's %g without trailing zeros.
std::string baseFormatReal(F64 value, int maxDigits) {
  if (!std::isfinite(value)) return specialReal(value);
  if (value == 0) return "0";
  if (maxDigits < 1) maxDigits = 1;
  if (maxDigits > 17) maxDigits = 17;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string digits;
  int exponent;
  splitScientific(std::string_view(buf, r.ptr - buf), digits, exponent);
  // Rounding goes back to the value itself, not the shortened digits, and refreshes the exponent
  // as well: 9.99 with two digits becomes digits "1", exponent 1, hence "10".
  if (static_cast<int>(digits.size()) > maxDigits) {
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, maxDigits - 1);
    splitScientific(std::string_view(buf, r.ptr - buf), digits, exponent);
  }
  std::string out = value < 0 ? "-" : "";
  int n = static_cast<int>(digits.size());
  // Very small or large values take the exponent form: 0.00001 is "1e-05", and with 15 digits 1e15
  // is "1e+15".
  if (exponent < -4 || exponent >= maxDigits) {
    out += digits[0];
    if (n > 1) out += '.' + digits.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += e;
  } else if (exponent < 0) {
    // 0.00125 has exponent -3 and digits "125": two zeros go between the point and the digits.
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else if (n <= exponent + 1) {
    // 1200 has digits "12" and exponent 3, so two zeros fill the places up to the point.
    out += digits + std::string(static_cast<size_t>(exponent + 1 - n), '0');
  } else {
    out += digits.substr(0, exponent + 1) + '.' + digits.substr(exponent + 1);
  }
  return out;
}

// Common magnitudes are rounded through a scaled integer; the rest, and values too near a
// midpoint, go to to_chars, which rounds the exact binary value. Both paths must give the same
// text.
std::string baseFormatFixed(F64 value, int decimals) {
  if (!std::isfinite(value)) return specialReal(value);
  if (decimals < 0) decimals = 0;
  if (decimals > 100) decimals = 100;
  char buf[420 + 100];  // 309 integer digits of the largest double, sign, point, decimals
  std::string_view text;
  if (decimals <= 9) {
    // value x 10^decimals, when below 2^40, is the exact product within 2^-13 (its unit in the
    // last place is at most 2^-12): unless it lies that close to a midpoint, its nearest
    // integer is the exact product's, which is the value rounded to `decimals` digits.
    static constexpr F64 kScale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    const F64 scaled = std::fabs(value) * kScale[decimals];
    const F64 whole = std::floor(scaled);
    // 2.675 with two decimals scales to about 267.5, too close to call, so to_chars decides and
    // gives "2.67", as the stored double lies just below the midpoint.
    if (scaled < 1099511627776.0 && std::fabs(scaled - whole - 0.5) > 1.0 / 2048) {
      const U64 units = static_cast<U64>(whole) + (scaled - whole > 0.5 ? 1 : 0);
      char digits[24];
      const auto d = std::to_chars(digits, digits + sizeof digits, units);
      size_t n = static_cast<size_t>(d.ptr - digits);
      char* out = buf;
      if (value < 0 && units != 0) *out++ = '-';
      const size_t fraction = static_cast<size_t>(decimals);
      // 0.05 with three decimals has units 50: n is 2, so one zero is added and the text is
      // "0.050".
      if (n <= fraction) {  // below 1: a zero before the point, zeros after it
        *out++ = '0';
        *out++ = '.';
        for (size_t k = n; k < fraction; ++k) *out++ = '0';
        for (size_t k = 0; k < n; ++k) *out++ = digits[k];
      } else {
        // 3.14159 with two decimals has units 314, split into "3" and "14".
        for (size_t k = 0; k < n - fraction; ++k) *out++ = digits[k];
        if (fraction) *out++ = '.';
        for (size_t k = n - fraction; k < n; ++k) *out++ = digits[k];
      }
      text = std::string_view(buf, static_cast<size_t>(out - buf));
    }
  }
  // An empty text means the quick path did not apply.
  if (text.empty()) {
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    text = std::string_view(buf, static_cast<size_t>(r.ptr - buf));
  }
  // Needed for the to_chars path, where -0.5 with no decimals comes out as "-0"; the quick path
  // leaves the sign out itself.
  if (text[0] == '-' && text.find_first_not_of("-0.") == std::string_view::npos) text.remove_prefix(1);  // no "-0.00"
  return std::string(text);
}

namespace {
// `v` as at least `width` decimal digits (zeros in front), as printf's %0<width>u writes it.
char* putDigits(char* p, unsigned v, int width) {
  char tmp[12];
  int n = 0;
  // The loop runs at least once so that 0 still gives a digit. A number wider than width is
  // written in full, and no terminator is added.
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int k = n; k < width; ++k) *p++ = '0';
  while (n > 0) *p++ = tmp[--n];
  return p;
}
// YYYY-MM-DD into p (the forms of %04d-%02u-%02u, a negative year included); returns the end.
char* putDate(char* p, const BaseDate& d) {
  if (d.Year < 0) {
    *p++ = '-';
    // The sign takes one of the four places: year -5 is "-005". Widening to int before negating
    // keeps -32768 from overflowing.
    p = putDigits(p, static_cast<unsigned>(-static_cast<int>(d.Year)), 3);
  } else {
    p = putDigits(p, static_cast<unsigned>(d.Year), 4);
  }
  *p++ = '-';
  p = putDigits(p, d.Month, 2);
  *p++ = '-';
  return putDigits(p, d.Day, 2);
}
char* putTime(char* p, const BaseTime& t) {
  p = putDigits(p, t.Hour, 2);
  *p++ = ':';
  p = putDigits(p, t.Minute, 2);
  *p++ = ':';
  return putDigits(p, t.Second, 2);
}
}  // namespace

std::string baseFormatDate(const BaseDate& d) {
  // Even unchecked fields fit: a sign, three five-digit numbers and two dashes are 18 characters.
  char buf[32];
  return std::string(buf, static_cast<size_t>(putDate(buf, d) - buf));
}

std::string baseFormatTime(const BaseTime& t) {
  char buf[32];
  return std::string(buf, static_cast<size_t>(putTime(buf, t) - buf));
}

std::string baseFormatTimestamp(const BaseTimestamp& ts) {
  char buf[64];
  char* p = putDate(buf, ts.Date);
  *p++ = ' ';
  p = putTime(p, ts.Time);
  if (ts.Fraction != 0) {
    char f[12];
    // Padding to nine digits keeps leading zeros; trailing zeros are then cut down to three places
    // at least. 500000000 gives ".500" and 123450000 gives ".12345". The modulo holds the number
    // to nine digits, which fit f.
    char* end = putDigits(f, ts.Fraction % 1000000000u, 9);
    while (end - f > 3 && end[-1] == '0') --end;
    *p++ = '.';
    for (const char* q = f; q < end; ++q) *p++ = *q;
  }
  return std::string(buf, static_cast<size_t>(p - buf));
}

// The result stands for Digits x 10^Exponent, with no zero at either end of Digits. "-12.50e3"
// collects "1250" with exponent 1 and ends as "125" with exponent 2, Negative set. On failure out
// may hold a partial result.
bool baseParseDecimal(std::string_view text, BaseDecimal& out) {
  std::string_view s = trim(text);
  out = BaseDecimal();
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.Negative = s[i++] == '-';
  bool anyDigit = false;
  bool point = false;
  S64 exponent = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (isDigit(c)) {
      anyDigit = true;
      // Leading zeros are not stored, yet those after the point still lower the exponent: "0.05"
      // gives "5" and -2.
      if (!out.Digits.empty() || c != '0') out.Digits.push_back(c);
      if (point) --exponent;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!anyDigit) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    size_t start = i;
    S64 e = 0;
    for (; i < s.size() && isDigit(s[i]); ++i)
      if (e < 100000000) e = e * 10 + (s[i] - '0');
    if (i == start) return false;
    exponent += negative ? -e : e;
  }
  if (i != s.size()) return false;
  // Trailing zeros of the digits move into the exponent, so equal values look alike.
  while (!out.Digits.empty() && out.Digits.back() == '0') {
    out.Digits.pop_back();
    ++exponent;
  }
  // Zero has a single form, so "-0.00" equals "0".
  if (out.Digits.empty()) {
    exponent = 0;
    out.Negative = false;
  }
  // Limits the exponent to what S32 can hold.
  if (exponent > 1000000000) exponent = 1000000000;
  if (exponent < -1000000000) exponent = -1000000000;
  out.Exponent = static_cast<S32>(exponent);
  return true;
}

// The sign is left to the caller. False means the integral part does not fit U64; fraction reports
// that digits after the point were dropped. Digits "125" with exponent -1 give 12 and fraction
// true.
bool baseDecimalToMagnitude(const BaseDecimal& number, U64& magnitude, bool& fraction) {
  magnitude = 0;
  fraction = false;
  S64 n = static_cast<S64>(number.Digits.size());
  S64 integralDigits = n + number.Exponent;  // digits left of the point
  if (integralDigits <= 0) {
    fraction = n > 0;
    return true;
  }
  // UINT64_MAX has 20 digits, so longer numbers cannot fit; this also keeps a huge exponent from
  // driving the loop.
  if (integralDigits > 20) return false;
  for (S64 k = 0; k < integralDigits; ++k) {
    U64 digit = k < n ? U64(number.Digits[k] - '0') : 0;
    // Tested before multiplying, because unsigned arithmetic would wrap silently.
    if (magnitude > (UINT64_MAX - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  fraction = integralDigits < n;
  return true;
}

bool baseDecimalToReal(const BaseDecimal& number, F64& out) {
  if (number.Digits.empty()) {
    out = 0;
    return true;
  }
  // The sum is the number of digits before the point. Beyond 400 either way lies well outside a
  // double's range, so the answer is known without parsing: failure when too large, signed zero
  // when too small.
  if (static_cast<S64>(number.Digits.size()) + number.Exponent > 400) return false;
  if (static_cast<S64>(number.Digits.size()) + number.Exponent < -400) {
    out = number.Negative ? -0.0 : 0.0;
    return true;
  }
  std::string text = (number.Negative ? "-" : "") + number.Digits + "e" + std::to_string(number.Exponent);
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars reports overflow and underflow with the same code and leaves out unset, so the
  // position of the point tells them apart.
  if (r.ec == std::errc::result_out_of_range) {
    if (static_cast<S64>(number.Digits.size()) + number.Exponent > 0) return false;
    out = number.Negative ? -0.0 : 0.0;  // underflow
  }
  return true;
}

BaseDecimal baseDecimalOfInteger(S64 value) {
  BaseDecimal d;
  baseParseDecimal(std::to_string(value), d);
  return d;
}

// Uses the shortest digits that read back as the same double, so 0.1 is "1" with exponent -1, not
// its long binary expansion. NaN and infinities give the same decimal as zero; a caller that must
// tell them apart has to test first.
BaseDecimal baseDecimalOfReal(F64 value) {
  BaseDecimal d;
  if (!std::isfinite(value) || value == 0) return d;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  baseParseDecimal(std::string_view(buf, r.ptr - buf), d);
  return d;
}

bool baseIsValidDate(S32 year, U32 month, U32 day) {
  static const U8 days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // Century years are leap only when divisible by 400: 2000 is, 1900 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= days[month - 1] + U32(month == 2 && leap);
}

// Second 60 is refused, so a leap second does not pass.
bool baseIsValidTime(U32 hour, U32 minute, U32 second) { return hour < 24 && minute < 60 && second < 60; }

// NotDateTime means the text has the wrong form, Invalid that the form is right but a field is out
// of range, as in 2024-02-30. out is written only on Ok, but kind may already be set on the other
// results.
BaseDateTimeParse baseParseDateTime(std::string_view text, BaseTimestamp& out, BaseDateTimeKind& kind) {
  std::string_view s = trim(text);
  int escape = -1;  // the kind an ODBC escape demands
  if (!s.empty() && s.front() == '{') {
    // This also turns away a lone "{", so the length minus 2 below cannot wrap.
    if (s.back() != '}') return BaseDateTimeParse::NotDateTime;
    s = trim(s.substr(1, s.size() - 2));
    // "ts" must be tried before "t", which would match it too and leave the "s" behind.
    if (s.starts_with("ts")) {
      escape = int(BaseDateTimeKind::Timestamp), s.remove_prefix(2);
    } else if (s.starts_with("d")) {
      escape = int(BaseDateTimeKind::Date), s.remove_prefix(1);
    } else if (s.starts_with("t")) {
      escape = int(BaseDateTimeKind::Time), s.remove_prefix(1);
    } else {
      return BaseDateTimeParse::NotDateTime;
    }
    s = trim(s);
    // The size test matters for a single quote character, which is both front and back.
    if (s.size() < 2 || s.front() != '\'' || s.back() != '\'') return BaseDateTimeParse::NotDateTime;
    s = trim(s.substr(1, s.size() - 2));
  }
  U32 y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, fraction = 0;
  size_t pos = 0;
  bool hasDate = false, hasTime = false;
  if (parseDatePart(s, pos, y, mo, d)) {
    hasDate = true;
    if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
      while (pos < s.size() && s[pos] == ' ') ++pos;
      if (pos < s.size() && s[pos] == 'T') ++pos;
      if (!parseTimePart(s, pos, h, mi, sec, fraction)) return BaseDateTimeParse::NotDateTime;
      hasTime = true;
    }
  } else {
    // The failed date attempt may have moved pos, so the time is read from the start again.
    pos = 0;
    if (!parseTimePart(s, pos, h, mi, sec, fraction)) return BaseDateTimeParse::NotDateTime;
    hasTime = true;
  }
  if (pos != s.size()) return BaseDateTimeParse::NotDateTime;
  kind = hasDate && hasTime ? BaseDateTimeKind::Timestamp : hasDate ? BaseDateTimeKind::Date : BaseDateTimeKind::Time;
  // The escape must match what was found: {d '2024-01-02 10:00:00'} is refused because it holds a
  // timestamp.
  if (escape >= 0 && escape != int(kind)) return BaseDateTimeParse::NotDateTime;
  if ((hasDate && !baseIsValidDate(S32(y), mo, d)) || (hasTime && !baseIsValidTime(h, mi, sec)))
    return BaseDateTimeParse::Invalid;
  out = BaseTimestamp();
  // A time alone leaves the date fields at zero. The range checks above make the narrowing casts
  // lossless.
  if (hasDate) out.Date = {S16(y), U16(mo), U16(d)};
  out.Time = {U16(h), U16(mi), U16(sec)};
  out.Fraction = fraction;
  return BaseDateTimeParse::Ok;
}

BaseDate baseCurrentDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0; the date is that of the process's local time zone.
  return {S16(local.tm_year + 1900), U16(local.tm_mon + 1), U16(local.tm_mday)};
}
