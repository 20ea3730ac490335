// Number and date text forms: the formatting rules the conversions rely on, and the parsers'
// line between "not a number/date" and "invalid date".
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/value_text.h"

namespace {

// The second argument means different things: significant digits for baseFormatReal, digits after
// the point for baseFormatFixed.
TEST(ValueText, RealFormatting) {
  EXPECT_EQ(baseFormatReal(9326.06, 15), "9326.06");
  EXPECT_EQ(baseFormatReal(0.1 + 0.2, 15), "0.3");
  EXPECT_EQ(baseFormatReal(0.1 + 0.2, 17), "0.30000000000000004");
  EXPECT_EQ(baseFormatReal(-2.5, 15), "-2.5");
  EXPECT_EQ(baseFormatReal(123456789012345.0, 15), "123456789012345");
  // The exponent form starts when the exponent reaches the digit count: the 15-digit number above
  // has exponent 14 and stays plain, 1e15 does not.
  EXPECT_EQ(baseFormatReal(1e15, 15), "1e+15");
  EXPECT_EQ(baseFormatReal(1.5e-7, 15), "1.5e-07");
  EXPECT_EQ(baseFormatReal(0.0001, 15), "0.0001");
  EXPECT_EQ(baseFormatReal(-0.0, 15), "0");
  EXPECT_EQ(baseFormatFixed(9326.06, 2), "9326.06");
  EXPECT_EQ(baseFormatFixed(9326.0599999, 2), "9326.06");
  EXPECT_EQ(baseFormatFixed(-1.5, 0), "-2");
  // 1e20 is beyond the range of a 64-bit integer, so this text cannot come from a scaled 64-bit
  // value.
  EXPECT_EQ(baseFormatFixed(1e20, 1), "100000000000000000000.0");
}

// Dates, times and integers are formatted by hand: the forms printf's "%04d-%02u-%02u",
// "%02u:%02u:%02u", "%09u" and "%lld" give, out-of-range parts and the extreme values included.
TEST(ValueText, HandFormattingMatchesPrintf) {
  char b[96];
  // The sign counts towards the width of four, so -1 gives "-001" and -12 gives "-012".
  for (S16 year : {S16{0}, S16{5}, S16{999}, S16{1999}, S16{9999}, S16{10000}, S16{32767}, S16{-1}, S16{-12}, S16{-32768}})
    for (U16 part : {U16{0}, U16{1}, U16{9}, U16{10}, U16{31}, U16{99}, U16{100}, U16{65535}}) {
      // Dividing by 3, and taking the remainder by 61 below, makes the parts differ for most
      // inputs (100 gives 33 and 39), so swapped fields would show.
      std::snprintf(b, sizeof b, "%04d-%02u-%02u", int{year}, unsigned{part}, unsigned(part / 3));
      EXPECT_EQ(baseFormatDate({year, part, static_cast<U16>(part / 3)}), b);
      std::snprintf(b, sizeof b, "%02u:%02u:%02u", unsigned{part}, unsigned(part / 3), unsigned(part % 61));
      EXPECT_EQ(baseFormatTime({part, static_cast<U16>(part / 3), static_cast<U16>(part % 61)}), b);
    }
  for (U32 fraction : {0u, 1u, 10u, 999u, 1000u, 120000000u, 999999999u, 1000000000u, 4294967295u}) {
    const BaseTimestamp ts{{2024, 12, 31}, {23, 59, 58}, fraction};
    std::string expected = "2024-12-31 23:59:58";
    if (fraction != 0) {
      // Only the last nine digits count: 4294967295 gives "294967295". 1000000000 gives nine
      // zeros, trimmed to ".000", while a fraction of 0 has no point at all.
      std::snprintf(b, sizeof b, "%09u", fraction % 1000000000u);
      std::string f = b;
      while (f.size() > 3 && f.back() == '0') f.pop_back();
      expected += "." + f;
    }
    EXPECT_EQ(baseFormatTimestamp(ts), expected) << fraction;
  }
  // The minimum is the trap for a hand-written formatter, since its negation does not fit in S64.
  for (S64 v : {S64{0}, S64{-1}, S64{7}, S64{-1234567890123}, std::numeric_limits<S64>::max(),
                std::numeric_limits<S64>::min()}) {
    std::snprintf(b, sizeof b, "%lld", static_cast<long long>(v));
    EXPECT_EQ(baseFormatInteger(v), b);
  }
  EXPECT_EQ(baseFormatFixed(-0.001, 2), "0.00");
  // Fixed decimals of small enough values are computed from the scaled integer: the text is
  // still the exact binary value rounded (to_chars with the precision), over random values of
  // every magnitude, stored amounts, values near midpoints and the edges of that road.
  std::mt19937_64 random(16);
  // Several of these are not what they seem in binary: 2.675 is stored slightly below its decimal
  // form and rounds to 2.67, whereas 2.5 is an exact tie at zero decimals.
  std::vector<F64> values = {0.0, -0.0, 0.005, 0.015, 0.025, 2.675, 1.005, 1e-300, 5e-324, 123.455, 10995116277.75,
                             1099511627.775, 1e22, 0.1, 1e8 + 0.1, -0.5, 0.5, 1.5, 2.5, -2.5, 999.9999999};
  for (int i = 0; i < 30000; ++i) {
    const U64 bits = random();
    F64 v;
    // Random bit patterns reach every magnitude, but also infinities and NaN, which the next line
    // drops.
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
    const S64 cents = static_cast<S64>(random() % 2000000001) - 1000000000;
    values.push_back(static_cast<F64>(cents) / 100.0);
    values.push_back((static_cast<F64>(cents) + 0.5) / 1000.0);  // midpoints of two decimals
    // Integers below 1000000 scaled by 2^-40 to 2^39 are exact in binary and can form true ties,
    // such as 5 * 2^-1 = 2.5.
    values.push_back(std::ldexp(static_cast<F64>(random() % 1000000), static_cast<int>(random() % 80) - 40));
  }
  char exact[600];
  for (F64 v : values)
    for (int decimals : {0, 1, 2, 3, 6, 9, 10}) {
      // to_chars rounds the exact binary value and ignores the locale. It writes no terminating
      // zero, so the string is built from the returned end pointer.
      const auto r = std::to_chars(exact, exact + sizeof exact, v, std::chars_format::fixed, decimals);
      std::string expected(exact, r.ptr);
      // A result with nothing but zeros loses its sign: -0.001 with two decimals is "-0.00" here
      // and "0.00" from baseFormatFixed.
      if (expected[0] == '-' && expected.find_first_not_of("-0.") == std::string::npos) expected.erase(0, 1);
      ASSERT_EQ(baseFormatFixed(v, decimals), expected) << v << " " << decimals;
    }
  // One sign, 309 integer digits, the point and 100 decimals make 411.
  EXPECT_EQ(baseFormatFixed(-1.797e308, 100).size(), 411u);  // the longest form fits
}

TEST(ValueText, FormattingIgnoresTheLocale) {
  // A null locale only queries the current one. The name is copied at once because a later
  // setlocale call may overwrite the returned string.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma";
  EXPECT_EQ(baseFormatFixed(1.25, 2), "1.25");
  EXPECT_EQ(baseFormatReal(1.25, 15), "1.25");
  BaseDecimal d;
  EXPECT_TRUE(baseParseDecimal("1.25", d));
  // The locale belongs to the whole process, so it must be restored for later tests. The checks
  // above are EXPECT, not ASSERT, so that a failure still reaches this line.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// A parsed number is Digits times ten to the Exponent, without leading or trailing zeros:
// 0012.3400 becomes 1234 with -2, and .5e2 becomes 5 with 1. Zero has no digits and no sign.
TEST(ValueText, DecimalParsing) {
  BaseDecimal d;
  ASSERT_TRUE(baseParseDecimal(" -0012.3400 ", d));
  EXPECT_TRUE(d.Negative);
  EXPECT_EQ(d.Digits, "1234");
  EXPECT_EQ(d.Exponent, -2);
  ASSERT_TRUE(baseParseDecimal("+.5e2", d));
  EXPECT_EQ(d.Digits, "5");
  EXPECT_EQ(d.Exponent, 1);
  ASSERT_TRUE(baseParseDecimal("-0.000", d));
  EXPECT_FALSE(d.Negative);
  EXPECT_EQ(d.Digits, "");
  // Blanks may surround a number but not split it, and an exponent needs digits. Hexadecimal,
  // "inf" and "nan" are refused although strtod would accept them.
  for (const char* bad : {"", " ", ".", "1e", "1e+", "--1", "1.2.3", "0x10", "inf", "nan", "1 2", "12a"})
    EXPECT_FALSE(baseParseDecimal(bad, d)) << bad;
  U64 magnitude;
  bool fraction;
  ASSERT_TRUE(baseParseDecimal("18446744073709551615.5", d));
  // The part after the point is cut off and reported through the flag, so the largest U64 plus .5
  // still fits. One more, 2^64, has to fail and not wrap to 0.
  EXPECT_TRUE(baseDecimalToMagnitude(d, magnitude, fraction));
  EXPECT_EQ(magnitude, UINT64_MAX);
  EXPECT_TRUE(fraction);
  ASSERT_TRUE(baseParseDecimal("18446744073709551616", d));
  EXPECT_FALSE(baseDecimalToMagnitude(d, magnitude, fraction));
}

TEST(ValueText, DateTimeParsing) {
  BaseTimestamp ts;
  BaseDateTimeKind kind;
  EXPECT_EQ(baseParseDateTime("2024-02-29", ts, kind), BaseDateTimeParse::Ok);
  EXPECT_EQ(kind, BaseDateTimeKind::Date);
  EXPECT_EQ(baseParseDateTime("{ts '2024-02-29 23:59:59.123456789'}", ts, kind), BaseDateTimeParse::Ok);
  EXPECT_EQ(kind, BaseDateTimeKind::Timestamp);
  EXPECT_EQ(ts.Fraction, 123456789u);
  EXPECT_EQ(baseParseDateTime("7:05:09", ts, kind), BaseDateTimeParse::Ok);
  EXPECT_EQ(kind, BaseDateTimeKind::Time);
  // Invalid means the right form with an impossible value; 2023 is no leap year.
  EXPECT_EQ(baseParseDateTime("2023-02-29", ts, kind), BaseDateTimeParse::Invalid);
  // Century years are leap years only when divisible by 400, hence 2000 but not 1900.
  EXPECT_EQ(baseParseDateTime("1900-02-29", ts, kind), BaseDateTimeParse::Invalid);
  EXPECT_EQ(baseParseDateTime("2000-02-29", ts, kind), BaseDateTimeParse::Ok);
  EXPECT_EQ(baseParseDateTime("2024-01-01 24:00:00", ts, kind), BaseDateTimeParse::Invalid);
  // These do not have the form at all: the year needs four digits, minutes need two (though the
  // hour "7" passed above), and an escape needs quotes and content that fits its keyword.
  for (const char* bad : {"", "2024", "24-01-01", "2024-01-01x", "{d '10:00:00'}", "{d 2024-01-01}", "12:3:00"})
    EXPECT_EQ(baseParseDateTime(bad, ts, kind), BaseDateTimeParse::NotDateTime) << bad;
  // The fraction counts nanoseconds and shows at least three digits, so half a second is ".500"
  // and a single nanosecond needs all nine.
  EXPECT_EQ(baseFormatTimestamp({{2024, 1, 2}, {3, 4, 5}, 500000000}), "2024-01-02 03:04:05.500");
  EXPECT_EQ(baseFormatTimestamp({{2024, 1, 2}, {3, 4, 5}, 1}), "2024-01-02 03:04:05.000000001");
}

}  // namespace
