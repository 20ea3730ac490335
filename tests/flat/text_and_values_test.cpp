// Escape translation, statement routing, values and their conversions, number and date texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "flat/data_value.h"
#include "flat/date_time.h"
#include "flat/engine_errors.h"
#include "flat/escape_translation.h"
#include "flat/number_text.h"
#include "flat/statement_router.h"

namespace {

// The pairs cover what a plain text replacement would get wrong. The comma inside 'x,y' must not
// split the arguments of CONCAT, and the inner LTRIM is translated before the outer text is built.
// CONCAT and MOD come out in parentheses so that operators around them can't regroup the result.
// NOW works without parentheses, a fraction of .000 is dropped from a timestamp, and braces inside
// quotes, quoted names and comments are copied untouched.
TEST(Escapes, Translation) {
  struct Case {
    const char* In;
    const char* Out;
  } cases[] = {
      {"SELECT * FROM t WHERE d = {d '2020-01-02'}", "SELECT * FROM t WHERE d = '2020-01-02'"},
      {"SELECT {ts '2020-01-02 03:04:05.000'}", "SELECT '2020-01-02 03:04:05'"},
      {"SELECT {t '10:11:12'}", "SELECT '10:11:12'"},
      {"SELECT {fn UCASE(name)}, {fn lcase(x)}", "SELECT upper(name), lower(x)"},
      {"SELECT {fn CONCAT({fn LTRIM(a)}, 'x,y')}", "SELECT (ltrim(a) || 'x,y')"},
      {"SELECT {fn SUBSTRING(s, 2, 3)}", "SELECT substr(s, 2, 3)"},
      {"SELECT {fn MOD(a, 3)}, {fn ABS(-1)}", "SELECT ((a) % (3)), abs(-1)"},
      {"SELECT {fn CURDATE()}", "SELECT date('now', 'localtime')"},
      {"SELECT {fn NOW}", "SELECT datetime('now', 'localtime')"},
      {"SELECT {fn CONVERT(x, SQL_INTEGER)}", "SELECT CAST(x AS INTEGER)"},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.k = b.k}", "SELECT * FROM a LEFT OUTER JOIN b ON a.k = b.k"},
      {"SELECT * FROM t WHERE s LIKE 'a\\%%' {escape '\\'}", "SELECT * FROM t WHERE s LIKE 'a\\%%' ESCAPE '\\'"},
      {"SELECT '{d not an escape}', \"{weird}\" -- {fn x}", "SELECT '{d not an escape}', \"{weird}\" -- {fn x}"},
      {"SELECT {fn ROUND(x)}", "SELECT round(x)"},
  };
  for (const Case& c : cases) {
    std::string out;
    // A failed translation ends the test at once, whereas a wrong text below is reported and the
    // remaining cases still run.
    ASSERT_EQ(flatTranslateEscapes(c.In, out), UTSUCCESS) << c.In;
    EXPECT_EQ(out, c.Out) << c.In;
  }
  std::string out;
  utCurrentErrors().clear();
  // The first text lacks its closing brace and the second uses an unknown escape word. The error
  // number checked below is that of the second call.
  EXPECT_EQ(flatTranslateEscapes("SELECT {d '2020-01-01'", out), UTFAILURE);
  EXPECT_EQ(flatTranslateEscapes("SELECT {zz 1}", out), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), FLAT_ERR_SYNTAX);
}

// Returns part written n times in a row, or an empty string for n = 0. Reserving first avoids
// regrowth, as some callers ask for 100000 copies.
std::string repeated(std::string_view part, size_t n) {
  std::string s;
  s.reserve(part.size() * n);
  for (size_t i = 0; i < n; ++i) s += part;
  return s;
}

// Nesting up to the bound translates as before; one level more, or templates that would
// repeat an argument into an exponentially long text, is a syntax error, not a crash or a
// wait. The bound on the growth also stops LOCATE (three uses of its third argument) nested
// to the depth limit.
TEST(Escapes, NestingAndGrowthAreBounded) {
  const size_t deepest = FLAT_MAX_STATEMENT_NESTING;
  std::string out;
  // An escape together with the parenthesis of its function counts as one level: this many are
  // accepted, and one more is refused in the first case below.
  const std::string ok = "SELECT " + repeated("{fn UCASE(", deepest) + "x" + repeated(")}", deepest);
  ASSERT_EQ(flatTranslateEscapes(ok, out), UTSUCCESS);
  EXPECT_EQ(out, "SELECT " + repeated("upper(", deepest) + "x" + repeated(")", deepest));
  // Each case pairs a text with a piece of the message it must produce, because all of them share
  // one error number and just the wording tells which check stopped them.
  struct Case {
    std::string Text;
    const char* Says;
  } cases[] = {
      {"SELECT " + repeated("{fn UCASE(", deepest + 1) + "x" + repeated(")}", deepest + 1), "nested more than"},
      {"SELECT " + repeated("{fn UCASE(", 100000), "nested more than"},
      {"SELECT " + repeated("{fn LOCATE('a', 'b', ", 60) + "1" + repeated(")}", 60), "expand the statement"},
      {"SELECT " + repeated("{fn UCASE(", 10) + "x", "unterminated"},
  };
  // The second case is also unterminated, but the depth message has to come first. In the third,
  // each LOCATE repeats its third argument three times, so 60 levels would mean 3 to the power of
  // 60 copies. The growth check has to stop this before the text is built.
  for (const Case& c : cases) {
    utCurrentErrors().clear();
    EXPECT_EQ(flatTranslateEscapes(c.Text, out), UTFAILURE) << c.Says;
    // Fatal on purpose: the next lines dereference getLastError(), which needs an error to be
    // present.
    ASSERT_EQ(utLastErrorNumber(), FLAT_ERR_SYNTAX);
    EXPECT_NE(utCurrentErrors().getLastError()->Text.find(c.Says), std::string::npos)
        << utCurrentErrors().getLastError()->Text;
    // The second text is a million characters long, so a message that quoted it whole would fail
    // here.
    EXPECT_LT(utCurrentErrors().getLastError()->Text.size(), 200u);  // the message quotes a line, not the text
  }
}

// Classification looks past leading blanks, comments and an opening parenthesis, and ignores the
// case of the keyword. CREATE and DROP need the word after them, with UNIQUE skipped before INDEX.
// What fits no other kind, including CREATE DATABASE and the empty text, is Special. In VERIFY
// INDEX the second word must not make it an index statement.
TEST(Router, Classification) {
  struct Case {
    const char* Text;
    FlatStatementKind Kind;
  } cases[] = {
      {"select 1", FlatStatementKind::Query},
      {"  (SELECT 1) UNION SELECT 2", FlatStatementKind::Query},
      {"WITH x AS (SELECT 1) SELECT * FROM x", FlatStatementKind::Query},
      {"VALUES (1)", FlatStatementKind::Query},
      {"/* c */ INSERT INTO t VALUES (1)", FlatStatementKind::DataChange},
      {"update t set a = 1", FlatStatementKind::DataChange},
      {"DELETE FROM t", FlatStatementKind::DataChange},
      {"CREATE TABLE t (a CHAR(2))", FlatStatementKind::CreateTable},
      {"create unique index i on t (a)", FlatStatementKind::CreateIndex},
      {"CREATE INDEX i ON t (a)", FlatStatementKind::CreateIndex},
      {"DROP TABLE t", FlatStatementKind::DropTable},
      {"DROP INDEX t.i", FlatStatementKind::DropIndex},
      {"ALTER TABLE t ADD b CHAR(1)", FlatStatementKind::AlterTable},
      {"USE other", FlatStatementKind::Use},
      {"PACK t", FlatStatementKind::Special},
      {"CREATE DATABASE x", FlatStatementKind::Special},
      {"VERIFY INDEX ON t", FlatStatementKind::Special},
      {"", FlatStatementKind::Special},
  };
  for (const Case& c : cases) EXPECT_EQ(flatClassifyStatement(c.Text), c.Kind) << c.Text;
}

TEST(Router, LegacyClauses) {
  // Stands in for the engine's decision on whether text in parentheses is a list of options. Here
  // .NDX anywhere in it is enough.
  const FlatOptionListTest test = [](std::string_view text, bool& isList) {
    isList = text.find(".NDX") != std::string_view::npos;
    return UTSUCCESS;
  };
  // Gives the replacement name from the bare table name, so d.emp becomes v_emp and the qualifier
  // doesn't show in the output.
  const FlatLegacyNamer namer = [](const FlatLegacyTable& t) { return "v_" + t.TableName; };
  // A table without an alias gets its old name as one, so references such as emp.x keep working,
  // while an alias already written, like e, is kept. Column lists, function arguments and quoted
  // text pass through unchanged, and a clause inside a subquery is found as well.
  struct Case {
    const char* In;
    const char* Out;
  } cases[] = {
      {"SELECT * FROM emp (A.NDX, B.NDX) WHERE x = 1", "SELECT * FROM \"v_emp\" AS \"emp\" WHERE x = 1"},
      {"SELECT * FROM emp (A.NDX) e, dept (D.NDX)", "SELECT * FROM \"v_emp\" e, \"v_dept\" AS \"dept\""},
      {"SELECT * FROM d.emp (A.NDX)", "SELECT * FROM \"v_emp\" AS \"emp\""},
      {"INSERT INTO emp (a, b) VALUES (1, 2)", "INSERT INTO emp (a, b) VALUES (1, 2)"},
      {"SELECT f(x) FROM emp WHERE y IN (SELECT z FROM q (Q.NDX))",
       "SELECT f(x) FROM emp WHERE y IN (SELECT z FROM \"v_q\" AS \"q\")"},
      {"SELECT '(A.NDX)' FROM t", "SELECT '(A.NDX)' FROM t"},
  };
  for (const Case& c : cases) {
    std::string out;
    // Declared inside the loop, so each case starts with an empty list of tables.
    std::vector<FlatLegacyTable> tables;
    ASSERT_EQ(flatExtractLegacyClauses(c.In, test, namer, out, tables), UTSUCCESS);
    EXPECT_EQ(out, c.Out) << c.In;
  }
}

// Parentheses nested past the bound are refused before any legacy clause is looked at;
// inside it, clauses nested in one another are each looked at once.
TEST(Router, LegacyClauseNestingIsBounded) {
  // Counts the calls of the callback below, to show that inner text isn't examined again for each
  // level around it.
  size_t tests = 0;
  const FlatOptionListTest test = [&](std::string_view text, bool& isList) {
    ++tests;
    // rfind with position 0 tests for a prefix. A search anywhere would also accept the outer
    // parentheses, since their text contains A.NDX further in.
    isList = text.rfind("A.NDX", 0) == 0;
    return UTSUCCESS;
  };
  const FlatLegacyNamer namer = [](const FlatLegacyTable& t) { return "v_" + t.TableName; };
  std::string out;
  std::vector<FlatLegacyTable> tables;
  // Half the bound leaves room for the extra pair of parentheses around A.NDX.
  const size_t deep = FLAT_MAX_STATEMENT_NESTING / 2;
  const std::string nested = "SELECT * FROM " + repeated("t(SELECT * FROM ", deep) + "u(A.NDX)" + repeated(")", deep);
  ASSERT_EQ(flatExtractLegacyClauses(nested, test, namer, out, tables), UTSUCCESS);
  // One call for each of the deep t( groups and one for u(. Rescanning at each level would make
  // the count grow much faster.
  EXPECT_EQ(tests, deep + 1);
  // Just the innermost group passed the prefix test, so u is the single table recorded.
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].TableName, "u");
  utCurrentErrors().clear();
  const std::string tooDeep = "SELECT * FROM " + repeated("t(", 100000);
  EXPECT_EQ(flatExtractLegacyClauses(tooDeep, test, namer, out, tables), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), FLAT_ERR_SYNTAX);
}

TEST(Values, NumbersFromBoundedBytes) {
  // Fields lie side by side with digits next to them: parsing must stop at each length.
  struct Case {
    const char* Field;
    FlatNumberKind Kind;
    F64 Value;
  } cases[] = {
      {"  12.50", FlatNumberKind::Real, 12.5},  {"-3", FlatNumberKind::Integer, -3},
      {" 007", FlatNumberKind::Integer, 7},     {"1e3", FlatNumberKind::Real, 1000},
      {"      ", FlatNumberKind::Empty, 0},     {"9999999999999999999", FlatNumberKind::Real, 9999999999999999999.0},
      {" abc", FlatNumberKind::Invalid, 0},     {"1", FlatNumberKind::Integer, 1},
  };
  // The fields are joined without separators or terminators, so reading past a length changes the
  // value: " 007" is followed directly by "1e3" and would read as 0071e3.
  std::string record;
  for (const Case& c : cases) record += c.Field;
  size_t offset = 0;
  for (const Case& c : cases) {
    const FlatNumber n = flatParseNumber(record.data() + offset, std::strlen(c.Field));
    offset += std::strlen(c.Field);
    EXPECT_EQ(n.Kind, c.Kind) << c.Field;
    // For Empty and Invalid the value in the table is a filler and isn't compared. Nineteen nines
    // exceed the largest signed 64-bit integer, about 9.22e18, which is why that case is Real.
    if (c.Kind == FlatNumberKind::Integer || c.Kind == FlatNumberKind::Real) {
      EXPECT_EQ(n.Real, c.Value) << c.Field;
    }
  }
  // Exact equality is meant: the parser has to give the same nearest double as the compiler does
  // for the literal.
  EXPECT_EQ(flatParseNumber("0.1", 3).Real, 0.1);
  EXPECT_EQ(flatParseNumber("-123456789012.345", 17).Real, -123456789012.345);
}

// The stored shapes of N and F fields, chosen at random (sign, up to 17 digits each side of an
// optional point, blanks around): the kind and the value are those of an exact reading, the
// value of a point or a long text the correctly rounded one (strtod's), integral ones of up
// to 15 digits also as integers.
TEST(Values, NumberShapesOfStoredFieldsReadExactly) {
  // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
  std::mt19937 random(20261224);
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + random() % 10);
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    const int sign = static_cast<int>(random() % 3);
    // Both counts run from 0 to 17, so texts such as "12.", ".5", a lone point or a lone sign
    // occur too.
    const int intDigits = static_cast<int>(random() % 18), fracDigits = static_cast<int>(random() % 18);
    const bool point = random() % 2 == 0;
    std::string core = std::string(sign == 1 ? "-" : sign == 2 ? "+" : "") + digits(intDigits);
    if (point) core += "." + digits(fracDigits);
    const std::string text = std::string(random() % 4, ' ') + core + std::string(random() % 3, ' ');
    const FlatNumber n = flatParseNumber(text.data(), text.size());
    // The drawn fraction digits count just when a point was written, since otherwise they aren't
    // in the text.
    const int total = intDigits + (point ? fracDigits : 0);
    // Without digits, blanks or nothing at all read as Empty, while a sign or point on its own is
    // Invalid.
    if (total == 0) {
      EXPECT_EQ(n.Kind, core.empty() ? FlatNumberKind::Empty : FlatNumberKind::Invalid) << "[" << text << "]";
      continue;
    }
    // At most 17 digits always fit a signed 64-bit integer, so a text without a point must be read
    // as Integer and stoll() can't overflow.
    if (!point) {
      ASSERT_EQ(n.Kind, FlatNumberKind::Integer) << "[" << text << "]";
      EXPECT_EQ(n.Int, std::stoll(core)) << "[" << text << "]";
      EXPECT_EQ(n.Real, static_cast<F64>(n.Int)) << "[" << text << "]";
      continue;
    }
    ASSERT_EQ(n.Kind, FlatNumberKind::Real) << "[" << text << "]";
    // The blanks around the number are left out, so strtod sees the bare number.
    const F64 expected = std::strtod(core.c_str(), nullptr);
    EXPECT_EQ(n.Real, expected) << "[" << text << "]";
    // Needed beside the comparison above because -0.0 equals 0.0: "-0.00" has to keep its sign.
    EXPECT_EQ(std::signbit(n.Real), std::signbit(expected)) << "[" << text << "]";
    // With at most 15 digits a whole value is held exactly by a double, so Int can be checked
    // against it: "12.000" is Real but also gives Int 12.
    if (total <= 15 && std::floor(expected) == expected) {  // an integral value of a short text
      EXPECT_EQ(n.Int, static_cast<S64>(expected)) << "[" << text << "]";
    }
  }
}

TEST(Values, Decimals) {
  struct Case {
    FlatDataValue* Value;
    S16 Scale;
    const char* Digits;
    // The value is 0.Digits times ten to this exponent: "314" with 1 is 3.14, and "1" with -1 is
    // 0.01.
    S32 Exponent;
    bool Negative;
  };
  FlatDataValue a, b, c, d, e, f;
  a.setString(" 3.14159");
  b.setF64(-1.5);
  c.setS64(123);
  d.setString("0.005");
  e.setF64(0.0);
  f.setString("99.995");
  // Digits beyond the scale are rounded and trailing zeros dropped. 99.995 at scale 2 carries
  // through to 100.00, stored as "1" with exponent 3, and 0.005 rounds up to 0.01. Zero keeps one
  // digit, "0", with exponent 1.
  const Case cases[] = {{&a, 2, "314", 1, false}, {&b, 2, "15", 1, true}, {&c, 0, "123", 3, false},
                        {&d, 2, "1", -1, false},  {&e, 2, "0", 1, false},  {&f, 2, "1", 3, false}};
  for (const Case& k : cases) {
    InternalDecimal out;
    ASSERT_EQ(k.Value->convertData(INTERNAL_TYPE_DECSTRUCT, &out, 0, 10, k.Scale), UTSUCCESS);
    // The digits are compared by their count, so the test doesn't rely on a terminator.
    EXPECT_EQ(std::string(out.Digits, out.NumDigits), k.Digits);
    EXPECT_EQ(out.Exponent, k.Exponent) << k.Digits;
    EXPECT_EQ(out.Negative, k.Negative) << k.Digits;
  }
}

TEST(Values, RealsAsTextMatchPrintfInTheCLocale) {
  // Real values turn into text as printf's "%.15g" (no scale) and "%.*f" (a scale, at most
  // 30 places) write them, including the rounding of halves, huge and tiny magnitudes and
  // the sign of zero.
  const F64 values[] = {0.0, -0.0, 1.25, -1.005, 2.675, 0.1 + 0.2, 1e-7, 123456789012345678.0, 1.7976931348623157e308,
                        4.9e-324, 99.995, -125000.0, 1e15, 1e16};
  for (F64 x : values) {
    // Scale 0 selects the %.15g form, and 40 has to be cut to 30 places.
    for (S16 scale : {0, 1, 2, 3, 10, 30, 40}) {
      FlatDataValue v;
      v.setF64(x);
      // The largest double has 309 digits before the point. With the point, 30 places and a sign
      // that is 341 characters, so 400 are enough.
      char text[400];
      size_t n = 0;
      ASSERT_EQ(v.convertData(INTERNAL_TYPE_STRING, text, sizeof text, 0, scale, &n), UTSUCCESS);
      char expected[400];
      const int m = scale > 0 ? std::snprintf(expected, sizeof expected, "%.*f", scale > 30 ? 30 : scale, x)
                              : std::snprintf(expected, sizeof expected, "%.15g", x);
      EXPECT_EQ(std::string(text, n), std::string(expected, static_cast<size_t>(m))) << x << " scale " << scale;
    }
  }
}

TEST(Values, Conversions) {
  FlatDataValue v;
  v.setString("2024-02-29");
  BaseDate d;
  ASSERT_EQ(v.convertData(INTERNAL_TYPE_DATE, &d), UTSUCCESS);
  EXPECT_EQ(d.Year, 2024);
  EXPECT_EQ(d.Day, 29);
  // 2023 isn't a leap year, so the day is checked against the calendar and not just against 29 or
  // 31.
  v.setString("2023-02-29");
  utCurrentErrors().clear();
  EXPECT_EQ(v.convertData(INTERNAL_TYPE_DATE, &d), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), FLAT_ERR_DATETIME);
  // 70000 is above 65535, the largest U16. The conversion has to fail rather than wrap around to
  // 4464.
  v.setS64(70000);
  U16 u;
  EXPECT_EQ(v.convertData(INTERNAL_TYPE_U16, &u), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), FLAT_ERR_RANGE);
  // A logical text converts to a number: T gives 1.
  v.setString("T");
  ASSERT_EQ(v.convertData(INTERNAL_TYPE_U16, &u), UTSUCCESS);
  EXPECT_EQ(u, 1);
  v.setString(" 42 ");
  S32 i;
  ASSERT_EQ(v.convertData(INTERNAL_TYPE_S32, &i), UTSUCCESS);
  EXPECT_EQ(i, 42);
  v.setDate({2020, 3, 4});
  char text[16];
  size_t n = 0;
  ASSERT_EQ(v.convertData(INTERNAL_TYPE_STRING, text, sizeof text, 0, 0, &n), UTSUCCESS);
  EXPECT_EQ(std::string(text, n), "2020-03-04");
  // The date needs ten characters and the buffer has four, so the call fails instead of returning
  // a shortened text.
  EXPECT_EQ(v.convertData(INTERNAL_TYPE_STRING, text, 4, 0, 0, &n), UTFAILURE);
  v.nullifyValue();
  EXPECT_TRUE(v.isValueNull());
  // NULL has no number, so the conversion fails rather than giving 0.
  EXPECT_EQ(v.convertData(INTERNAL_TYPE_S32, &i), UTFAILURE);
}

TEST(Dates, JulianDaysAndTexts) {
  EXPECT_EQ(BaseDateToJulian(1970, 1, 1), 2440588);
  // 1 March 2000 follows a 29 February, since 2000 is divisible by 400. Treating it as a common
  // century year would give one day less.
  EXPECT_EQ(BaseDateToJulian(2000, 3, 1), 2451605);
  // Each day number has to survive the way to a date and back. 2299161 is 15 October 1582, the
  // first day of the Gregorian calendar.
  for (S32 jd : {2299161, 2440588, 2451605, 2460000, 1721426}) {
    S16 y;
    U16 m, d;
    BaseJulianToDate(jd, y, m, d);
    EXPECT_EQ(BaseDateToJulian(y, m, d), jd);
  }
  BaseTimestamp t;
  t.Date = {2021, 12, 31};
  t.Time = {13, 5, 9};
  // The longest style writes 20 characters, and one more is needed for the terminator.
  char text[21];
  // The timestamp passes through a double, so the seconds have to come back exactly: 13:05:09 must
  // not turn into 13:05:08.
  const F64 value = flatTimestampToDouble(t);
  EXPECT_EQ(TimestampToString(text, value, FLAT_TIMESTAMP_STYLE_COMPACT), 14u);
  EXPECT_STREQ(text, "20211231130509");
  // This style uses a 12-hour clock and a two-digit year, so hour 13 becomes 01 with PM.
  EXPECT_EQ(TimestampToString(text, value, FLAT_TIMESTAMP_STYLE_TTOC), 20u);
  EXPECT_STREQ(text, "12/31/21 01:05:09 PM");
  EXPECT_EQ(TimestampToString(text, value, FLAT_TIMESTAMP_STYLE_ISO), 19u);
  EXPECT_STREQ(text, "2021-12-31 13:05:09");
}

}  // namespace
