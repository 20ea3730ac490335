// Calendar helpers: Julian day numbers and timestamp texts.
#include "flat/date_time.h"

#include <cmath>
#include <cstdio>

S32 BaseDateToJulian(S32 year, S32 month, S32 day) {
  // Normalise the month into 1-12 first so that carried months count correctly.
  S32 m0 = month - 1;
  // C++ division truncates toward zero, so negative offsets are rounded down by hand: month 0
  // gives m0 = -1, takes one year off and becomes December, while month 13 adds a year and becomes
  // January.
  year += (m0 >= 0 ? m0 / 12 : -((11 - m0) / 12));
  m0 = ((m0 % 12) + 12) % 12;
  // Years are counted from March (a is 1 for January and February), which puts the leap day at the
  // year's end. For 1970-01-01, y = 6769 and m = 10, giving 2440588.
  const S32 a = (14 - (m0 + 1)) / 12;
  const S64 y = static_cast<S64>(year) + 4800 - a;
  const S64 m = (m0 + 1) + 12 * a - 3;
  const S64 jdn = day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
  return static_cast<S32>(jdn);
}

void BaseJulianToDate(S32 julian, S16& year, U16& month, U16& day) {
  const S64 a = static_cast<S64>(julian) + 32044;
  // Undoes the sum from large units to small: b counts centuries, d years within one, e days since
  // 1 March. For 2440588, b = 67, d = 69, e = 306 and m = 10, which is 1970-01-01.
  const S64 b = (4 * a + 3) / 146097;
  const S64 c = a - 146097 * b / 4;
  const S64 d = (4 * c + 3) / 1461;
  const S64 e = c - 1461 * d / 4;
  const S64 m = (5 * e + 2) / 153;
  day = static_cast<U16>(e - (153 * m + 2) / 5 + 1);
  month = static_cast<U16>(m + 3 - 12 * (m / 10));
  year = static_cast<S16>(100 * b + d - 4800 + m / 10);
}

F64 flatTimestampToDouble(const BaseTimestamp& stamp) {
  const S32 jd = BaseDateToJulian(stamp.Date.Year, stamp.Date.Month, stamp.Date.Day);
  // Integer division cuts the fraction, held in billionths of a second, to whole milliseconds. The
  // day starts at midnight here, so noon adds exactly 0.5.
  const F64 ms = ((stamp.Time.Hour * 60.0 + stamp.Time.Minute) * 60.0 + stamp.Time.Second) * 1000.0 +
                 stamp.Fraction / 1000000;
  return jd + ms / 86400000.0;
}

BaseTimestamp flatDoubleToTimestamp(F64 value) {
  BaseTimestamp out;
  F64 dayPart = std::floor(value);
  S64 ms = std::llround((value - dayPart) * 86400000.0);
  // Rounding can reach a full day: a day part of 0.999999999 becomes 86400000 ms, which without
  // this carry would give hour 24.
  if (ms >= 86400000) {
    ms -= 86400000;
    dayPart += 1;
  }
  BaseJulianToDate(static_cast<S32>(dayPart), out.Date.Year, out.Date.Month, out.Date.Day);
  out.Time.Hour = static_cast<U16>(ms / 3600000);
  out.Time.Minute = static_cast<U16>(ms / 60000 % 60);
  out.Time.Second = static_cast<U16>(ms / 1000 % 60);
  out.Fraction = static_cast<U32>(ms % 1000) * 1000000u;
  return out;
}

size_t TimestampToString(char* dest, F64 value, int style) {
  const BaseTimestamp t = flatDoubleToTimestamp(value);
  int n = 0;
  if (style == FLAT_TIMESTAMP_STYLE_COMPACT) {
    n = std::snprintf(dest, 21, "%04d%02u%02u%02u%02u%02u", t.Date.Year % 10000, t.Date.Month % 100u,
                      t.Date.Day % 100u, t.Time.Hour % 100u, t.Time.Minute % 100u, t.Time.Second % 100u);
  } else if (style == FLAT_TIMESTAMP_STYLE_ISO) {
    n = static_cast<int>(flatFormatTimestamp(dest, t));
  } else {
    // Hours 0 and 12 both show as 12. An unknown style also lands in this branch, and the modulos
    // hold its text to 20 characters plus the NUL.
    const unsigned hour12 = t.Time.Hour % 12 == 0 ? 12u : t.Time.Hour % 12u;
    n = std::snprintf(dest, 21, "%02u/%02u/%02d %02u:%02u:%02u %s", t.Date.Month % 100u, t.Date.Day % 100u,
                      ((t.Date.Year % 100) + 100) % 100, hour12, t.Time.Minute % 100u, t.Time.Second % 100u,
                      t.Time.Hour < 12 ? "AM" : "PM");
  }
  return n < 0 ? 0 : static_cast<size_t>(n);
}

static void put2(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

size_t flatFormatDate(char* dest, const BaseDate& date) {
  const unsigned y = static_cast<unsigned>(date.Year < 0 ? 0 : date.Year);
  // put2 keeps only the last two digits, so year 12345 is split into 123 and 45 and written as
  // 2345.
  put2(dest, y / 100);
  put2(dest + 2, y % 100);
  dest[4] = '-';
  put2(dest + 5, date.Month);
  dest[7] = '-';
  put2(dest + 8, date.Day);
  dest[10] = 0;
  return 10;
}

size_t flatFormatTimestamp(char* dest, const BaseTimestamp& stamp) {
  flatFormatDate(dest, stamp.Date);
  // Overwrites the NUL that flatFormatDate left here, so the date has to be written first.
  dest[10] = ' ';
  put2(dest + 11, stamp.Time.Hour);
  dest[13] = ':';
  put2(dest + 14, stamp.Time.Minute);
  dest[16] = ':';
  put2(dest + 17, stamp.Time.Second);
  dest[19] = 0;
  return 19;
}

bool flatIsValidDate(S32 year, S32 month, S32 day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const U8 kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

namespace {
// Reads exactly `count` digits at p[i..]; false when one is not a digit.
bool digits(const char* p, size_t n, size_t& i, int count, S32& out) {
  out = 0;
  for (int k = 0; k < count; ++k, ++i) {
    // The length is tested before the read, so the text needs no terminating NUL.
    if (i >= n || p[i] < '0' || p[i] > '9') return false;
    out = out * 10 + (p[i] - '0');
  }
  return true;
}

void trim(const char*& p, size_t& n) {
  while (n && (*p == ' ' || *p == '\t')) ++p, --n;
  while (n && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
}

// Parses the date part at p[i..]; leaves i after it.
bool parseDatePart(const char* p, size_t n, size_t& i, BaseDate& date) {
  S32 y, m, d;
  if (!digits(p, n, i, 4, y)) return false;
  const bool dashed = i < n && (p[i] == '-' || p[i] == '/');
  if (dashed) ++i;
  if (!digits(p, n, i, 2, m)) return false;
  if (dashed) {
    // The second separator must equal the first, so 2024-01/02 is refused. p[4] is the first one
    // only because the caller starts the date at index 0.
    if (i >= n || p[i] != p[4]) return false;
    ++i;
  }
  if (!digits(p, n, i, 2, d)) return false;
  if (!flatIsValidDate(y, m, d)) return false;
  date = {static_cast<S16>(y), static_cast<U16>(m), static_cast<U16>(d)};
  return true;
}
}  // namespace

bool flatParseDate(const char* text, size_t length, BaseDate& date) {
  BaseTimestamp stamp;
  if (!flatParseTimestamp(text, length, stamp)) return false;
  date = stamp.Date;
  return true;
}

bool flatParseTimestamp(const char* text, size_t length, BaseTimestamp& stamp) {
  const char* p = text;
  size_t n = length;
  trim(p, n);
  size_t i = 0;
  BaseTimestamp t;
  if (!parseDatePart(p, n, i, t.Date)) return false;
  if (i < n) {
    if (p[i] != ' ' && p[i] != 'T') return false;
    while (i < n && (p[i] == ' ' || p[i] == 'T')) ++i;
    S32 h, mi, s = 0;
    // Seconds are optional: 10:30 is accepted and leaves s at 0.
    if (!digits(p, n, i, 2, h) || i >= n || p[i++] != ':' || !digits(p, n, i, 2, mi)) return false;
    if (i < n && p[i] == ':') {
      ++i;
      if (!digits(p, n, i, 2, s)) return false;
    }
    U32 fraction = 0;
    if (i < n && p[i] == '.') {
      ++i;
      U32 scale = 100000000;
      size_t start = i;
      while (i < n && p[i] >= '0' && p[i] <= '9') {
        // Each digit is weighted by its place, so .25 gives 200000000 + 50000000. After nine
        // digits scale is 0, and further digits are read but add nothing.
        fraction += static_cast<U32>(p[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
      if (i == start) return false;
    }
    if (i != n || h > 23 || mi > 59 || s > 59) return false;
    t.Time = {static_cast<U16>(h), static_cast<U16>(mi), static_cast<U16>(s)};
    t.Fraction = fraction;
  }
  // The caller's stamp is written only here, so a failed parse leaves it unchanged.
  stamp = t;
  return true;
}
