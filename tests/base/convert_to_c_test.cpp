// Engine values to C types: one table of (value, column, C type, buffer) against the exact bytes,
// indicator, result and SQLSTATE, plus the cases the table cannot express.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/convert.h"
#include "convert_test_support.h"

namespace {

using R = BaseConvertResult;

// Checks single-call conversions from engine values to C types. toCCases builds the rows, the
// suite instantiation turns each into a ToCTable test, and the shared test body runs
// baseConvertToC into a prefilled buffer, then compares result, diagnostics, indicator and bytes.
// Because rows are compared byte for byte, the helpers here and in the support header build exact
// memory images, terminators and zeroed struct bytes included. The separate tests at the end cover
// NULL values, a missing target buffer and default C types.
BaseTimestamp stamp(S16 y, U16 mo, U16 d, U16 h, U16 mi, U16 s, U32 fraction = 0) {
  // The fraction counts billionths of a second, so 123000000 is printed as .123.
  return {{y, mo, d}, {h, mi, s}, fraction};
}

SQL_NUMERIC_STRUCT numeric(U8 precision, S8 scale, U8 sign, U64 magnitude) {
  SQL_NUMERIC_STRUCT n;
  // Rows compare the whole struct as raw bytes, so the upper val bytes that the loop below does
  // not set must be zero.
  std::memset(&n, 0, sizeof n);
  n.precision = precision;
  n.scale = scale;
  n.sign = sign;
  // The magnitude is stored lowest byte first. 9326.06 at scale 2 is 932606, or 0x0E3AFE, giving
  // the bytes FE 3A 0E. Eight of the sixteen val bytes are enough for a U64.
  for (int i = 0; i < 8; ++i) n.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
  return n;
}

// The first byte is below 0x10, so the hex row also proves that a leading zero digit is kept:
// "01AB".
const unsigned char BINARY_BYTES[] = {0x01, 0xAB};

// Rows fill this struct by position, so a field that is moved or inserted shifts the values of the
// whole table.
struct ToCCase {
  // Becomes the last part of the test name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* Name;
  BaseValue Value;
  BaseColumnInfo Column;
  SQLSMALLINT CType;
  // Passed to the converter unchanged. Most rows with a fixed-size C type give 0, yet the value is
  // still written at its full width.
  SQLLEN BufferLength;
  R Result;
  const char* State;       // "" when nothing is recorded
  std::string Bytes;       // what the buffer starts with afterwards (character results with their NUL)
  // Length in bytes without a terminator, and the full length even when the data is cut: "hello"
  // in a 4-byte buffer expects 5. Rows that expect an error do not use it.
  SQLLEN Indicator;
};

// The appended NUL counts towards the string's size, so the comparison covers the terminator too:
// chars("42") is three bytes long.
std::string chars(const char* s) { return std::string(s) + '\0'; }

std::vector<ToCCase> toCCases() {
  // Digits of an integer are never cut: 123456 needs seven bytes with its NUL, so a 6-byte buffer
  // gives 22003 instead of a shortened number. As SQL_C_BINARY the value is its 4-byte S32 image,
  // which is why 3 bytes are too few.
  BaseColumnInfo integerCol = testColumn(SQL_INTEGER, 10);
  // Scale 2 governs the text form: the integer 5 becomes "5.00", 2.005000001 rounds to "2.01", and
  // -0.001 rounds to "0.00" without its sign. SQL_C_NUMERIC cuts instead of rounding: the text
  // -12.345 gives the magnitude 1234 with 01S07.
  BaseColumnInfo decimal102 = testColumn(SQL_DECIMAL, 10, 2);
  // Fifteen significant digits turn 0.1 + 0.2 into "0.3". With 12345.678 a 7-byte buffer loses
  // only fraction digits, so it returns "12345." with 01004, while a 5-byte buffer has no room for
  // the five whole digits and the NUL and fails with 22003.
  BaseColumnInfo doubleCol = testColumn(SQL_DOUBLE, 15);
  // Text has to be parsed for numeric and date targets, and the SQLSTATE depends on how that
  // fails. "12a" and "yesterday" do not have the right form and give 22018, "2023-02-30" has the
  // form of a date but names no real day and gives 22007, and "9223372036854775808" is one above
  // the signed 64-bit maximum and gives 22003.
  BaseColumnInfo varchar = testColumn(SQL_VARCHAR, 50);
  // A date takes ten characters and a NUL. A 10-byte buffer therefore fails with 22003, since a
  // cut would damage the day and not a mere fraction.
  BaseColumnInfo dateCol = testColumn(SQL_TYPE_DATE, 10);
  BaseColumnInfo tsCol = testColumn(SQL_TYPE_TIMESTAMP, 23, 3);
  // The seconds fraction may be dropped with a warning. A 20-byte buffer holds the 19 characters
  // up to the seconds, so the row expects 01004 and the full length 23. Conversion to a date or
  // time struct loses parts of the value as well and reports 01S07.
  BaseValue ts = BaseValue::timestamp(stamp(2024, 1, 2, 3, 4, 5, 123000000));
  // At midnight with no fraction, conversion to a date loses nothing and gives plain Success. Its
  // text has 19 characters, without ".000", although the column has three decimal digits.
  BaseValue tsWhole = BaseValue::timestamp(stamp(2024, 1, 2, 0, 0, 0));
  BaseValue date = BaseValue::date(2024, 2, 29);
  BaseValue bin = BaseValue::binaryOf(BINARY_BYTES, 2);
  // Rows with close neighbours mark the limits of a rule. "hello" fits exactly in 6 bytes but is
  // cut in 4. Padding counts characters, so two characters in a CHAR(4) gain two blanks although
  // they take three bytes. In WideKeepsPairWhole there is room for two units, but the pair would
  // need units two and three, so only "a" is returned. An unknown C type gives HY003, a known one
  // without a conversion 07006.
  return {
      // numbers and dates to SQL_C_CHAR
      {"IntegerPlain", BaseValue::integer(42), integerCol, SQL_C_CHAR, 20, R::Success, "", chars("42"), 2},
      {"IntegerNegative", BaseValue::integer(-9000000000LL), testColumn(SQL_BIGINT, 19), SQL_C_CHAR, 20, R::Success, "", chars("-9000000000"), 11},
      {"IntegerInDecimalScale", BaseValue::integer(5), decimal102, SQL_C_CHAR, 20, R::Success, "", chars("5.00"), 4},
      {"DecimalExactScale", BaseValue::real(9326.06), decimal102, SQL_C_CHAR, 20, R::Success, "", chars("9326.06"), 7},
      {"DecimalRoundsToScale", BaseValue::real(2.005000001), decimal102, SQL_C_CHAR, 20, R::Success, "", chars("2.01"), 4},
      {"DecimalScaleZero", BaseValue::real(17.0), testColumn(SQL_NUMERIC, 5, 0), SQL_C_CHAR, 20, R::Success, "", chars("17"), 2},
      {"DecimalNegativeZero", BaseValue::real(-0.001), decimal102, SQL_C_CHAR, 20, R::Success, "", chars("0.00"), 4},
      {"DoubleShortest", BaseValue::real(9326.06), doubleCol, SQL_C_CHAR, 20, R::Success, "", chars("9326.06"), 7},
      {"DoubleCutTo15Digits", BaseValue::real(0.1 + 0.2), doubleCol, SQL_C_CHAR, 30, R::Success, "", chars("0.3"), 3},
      {"DoubleWholeNumber", BaseValue::real(1000000.0), doubleCol, SQL_C_CHAR, 20, R::Success, "", chars("1000000"), 7},
      {"DoubleLargeIsScientific", BaseValue::real(1e20), doubleCol, SQL_C_CHAR, 20, R::Success, "", chars("1e+20"), 5},
      {"DoubleSmall", BaseValue::real(0.00012), doubleCol, SQL_C_CHAR, 20, R::Success, "", chars("0.00012"), 7},
      {"RealSevenDigits", BaseValue::real(1.0 / 3), testColumn(SQL_REAL, 7), SQL_C_CHAR, 20, R::Success, "", chars("0.3333333"), 9},
      {"DoubleFractionCut", BaseValue::real(12345.678), doubleCol, SQL_C_CHAR, 7, R::SuccessWithInfo, "01004", chars("12345."), 9},
      {"DoubleWholeDigitsDoNotFit", BaseValue::real(12345.678), doubleCol, SQL_C_CHAR, 5, R::Error, "22003", "", 0},
      {"IntegerDoesNotFit", BaseValue::integer(123456), integerCol, SQL_C_CHAR, 6, R::Error, "22003", "", 0},
      {"Date", date, dateCol, SQL_C_CHAR, 20, R::Success, "", chars("2024-02-29"), 10},
      {"DateBufferTooSmall", date, dateCol, SQL_C_CHAR, 10, R::Error, "22003", "", 0},
      {"Time", BaseValue::time(23, 59, 1), testColumn(SQL_TYPE_TIME, 8), SQL_C_CHAR, 20, R::Success, "", chars("23:59:01"), 8},
      {"TimestampWithFraction", ts, tsCol, SQL_C_CHAR, 30, R::Success, "", chars("2024-01-02 03:04:05.123"), 23},
      {"TimestampFractionCut", ts, tsCol, SQL_C_CHAR, 20, R::SuccessWithInfo, "01004", chars("2024-01-02 03:04:05"), 23},
      {"TimestampWhole", tsWhole, tsCol, SQL_C_CHAR, 30, R::Success, "", chars("2024-01-02 00:00:00"), 19},
      {"BinaryAsHex", bin, testColumn(SQL_VARBINARY, 2), SQL_C_CHAR, 20, R::Success, "", chars("01AB"), 4},
      // text to SQL_C_CHAR
      {"TextTruncated", BaseValue::textOf("hello"), varchar, SQL_C_CHAR, 4, R::SuccessWithInfo, "01004", chars("hel"), 5},
      {"TextExactFit", BaseValue::textOf("hello"), varchar, SQL_C_CHAR, 6, R::Success, "", chars("hello"), 5},
      {"TextZeroBuffer", BaseValue::textOf("hello"), varchar, SQL_C_CHAR, 0, R::SuccessWithInfo, "01004", "", 5},
      {"FixedCharPadded", BaseValue::textOf("abc"), testColumn(SQL_CHAR, 5, 0, true), SQL_C_CHAR, 20, R::Success, "", chars("abc  "), 5},
      {"FixedCharPadsCharacters", BaseValue::textOf("\xC3\xA4" "b"), testColumn(SQL_CHAR, 4, 0, true), SQL_C_CHAR, 20, R::Success, "", chars("\xC3\xA4" "b  "), 5},
      {"VarcharNotPadded", BaseValue::textOf("abc"), testColumn(SQL_VARCHAR, 5), SQL_C_CHAR, 20, R::Success, "", chars("abc"), 3},
      // SQL_C_WCHAR
      {"WideNonAscii", BaseValue::textOf("a\xC3\xA9\xF0\x9F\x98\x80"), varchar, SQL_C_WCHAR, 20, R::Success, "", wideBytes(u"a\u00E9\xD83D\xDE00") + std::string(2, '\0'), 8},
      {"WideKeepsPairWhole", BaseValue::textOf("a\xF0\x9F\x98\x80"), varchar, SQL_C_WCHAR, 6, R::SuccessWithInfo, "01004", wideBytes(u"a") + std::string(2, '\0'), 6},
      {"WideNumber", BaseValue::integer(7), integerCol, SQL_C_WCHAR, 20, R::Success, "", wideBytes(u"7") + std::string(2, '\0'), 2},
      {"WideFixedPadded", BaseValue::textOf("ab"), testColumn(SQL_WCHAR, 3, 0, true), SQL_C_WCHAR, 20, R::Success, "", wideBytes(u"ab ") + std::string(2, '\0'), 6},
      // integer C types
      {"TinyOutOfRange", BaseValue::integer(300), integerCol, SQL_C_STINYINT, 0, R::Error, "22003", "", 0},
      {"UnsignedTinyMax", BaseValue::integer(255), integerCol, SQL_C_UTINYINT, 0, R::Success, "", bytesOf<U8>(255), 1},
      {"ShortMinimum", BaseValue::integer(-32768), integerCol, SQL_C_SSHORT, 0, R::Success, "", bytesOf<S16>(-32768), 2},
      {"UnsignedShortNegative", BaseValue::integer(-1), integerCol, SQL_C_USHORT, 0, R::Error, "22003", "", 0},
      {"LongFromRealTruncates", BaseValue::real(12.5), doubleCol, SQL_C_SLONG, 0, R::SuccessWithInfo, "01S07", bytesOf<S32>(12), 4},
      {"LongFromNegativeReal", BaseValue::real(-12.9), doubleCol, SQL_C_LONG, 0, R::SuccessWithInfo, "01S07", bytesOf<S32>(-12), 4},
      {"LongFromHugeReal", BaseValue::real(1e20), doubleCol, SQL_C_SLONG, 0, R::Error, "22003", "", 0},
      {"LongFromNaN", BaseValue::real(std::nan("")), doubleCol, SQL_C_SLONG, 0, R::Error, "22003", "", 0},
      {"LongFromText", BaseValue::textOf(" 123 "), varchar, SQL_C_SLONG, 0, R::Success, "", bytesOf<S32>(123), 4},
      {"LongFromExponentText", BaseValue::textOf("1e3"), varchar, SQL_C_SLONG, 0, R::Success, "", bytesOf<S32>(1000), 4},
      {"LongFromDecimalText", BaseValue::textOf("-7.25"), varchar, SQL_C_SLONG, 0, R::SuccessWithInfo, "01S07", bytesOf<S32>(-7), 4},
      {"LongFromBadText", BaseValue::textOf("12a"), varchar, SQL_C_SLONG, 0, R::Error, "22018", "", 0},
      {"LongFromEmptyText", BaseValue::textOf(""), varchar, SQL_C_SLONG, 0, R::Error, "22018", "", 0},
      {"LongFromDate", date, dateCol, SQL_C_SLONG, 0, R::Error, "07006", "", 0},
      {"LongFromBinary", bin, testColumn(SQL_BINARY, 2), SQL_C_SLONG, 0, R::Error, "07006", "", 0},
      {"UnsignedLongMax", BaseValue::integer(4294967295LL), integerCol, SQL_C_ULONG, 0, R::Success, "", bytesOf<U32>(4294967295u), 4},
      {"UnsignedLongOver", BaseValue::integer(4294967296LL), integerCol, SQL_C_ULONG, 0, R::Error, "22003", "", 0},
      {"BigintMinimum", BaseValue::integer(INT64_MIN), testColumn(SQL_BIGINT, 19), SQL_C_SBIGINT, 0, R::Success, "", bytesOf<S64>(INT64_MIN), 8},
      {"BigintTextOver", BaseValue::textOf("9223372036854775808"), varchar, SQL_C_SBIGINT, 0, R::Error, "22003", "", 0},
      {"UnsignedBigintTextMax", BaseValue::textOf("18446744073709551615"), varchar, SQL_C_UBIGINT, 0, R::Success, "", bytesOf<U64>(UINT64_MAX), 8},
      // floating point, bit
      {"DoubleFromText", BaseValue::textOf("2.5"), varchar, SQL_C_DOUBLE, 0, R::Success, "", bytesOf<F64>(2.5), 8},
      {"DoubleFromInteger", BaseValue::integer(-3), integerCol, SQL_C_DOUBLE, 0, R::Success, "", bytesOf<F64>(-3.0), 8},
      {"DoubleFromHugeText", BaseValue::textOf("1e999"), varchar, SQL_C_DOUBLE, 0, R::Error, "22003", "", 0},
      {"FloatOutOfRange", BaseValue::real(1e300), doubleCol, SQL_C_FLOAT, 0, R::Error, "22003", "", 0},
      {"FloatFromReal", BaseValue::real(0.5), doubleCol, SQL_C_FLOAT, 0, R::Success, "", bytesOf<float>(0.5f), 4},
      {"BitOne", BaseValue::integer(1), testColumn(SQL_BIT, 1), SQL_C_BIT, 0, R::Success, "", bytesOf<U8>(1), 1},
      {"BitFraction", BaseValue::real(0.5), doubleCol, SQL_C_BIT, 0, R::SuccessWithInfo, "01S07", bytesOf<U8>(0), 1},
      {"BitTwo", BaseValue::integer(2), integerCol, SQL_C_BIT, 0, R::Error, "22003", "", 0},
      {"BitNegative", BaseValue::integer(-1), integerCol, SQL_C_BIT, 0, R::Error, "22003", "", 0},
      // SQL_C_NUMERIC takes precision and scale from the column
      {"NumericFromReal", BaseValue::real(9326.06), decimal102, SQL_C_NUMERIC, 0, R::Success, "", bytesOf(numeric(10, 2, 1, 932606)), sizeof(SQL_NUMERIC_STRUCT)},
      {"NumericFromTextCut", BaseValue::textOf("-12.345"), decimal102, SQL_C_NUMERIC, 0, R::SuccessWithInfo, "01S07", bytesOf(numeric(10, 2, 0, 1234)), sizeof(SQL_NUMERIC_STRUCT)},
      {"NumericFromInteger", BaseValue::integer(42), testColumn(SQL_INTEGER, 10), SQL_C_NUMERIC, 0, R::Success, "", bytesOf(numeric(10, 0, 1, 42)), sizeof(SQL_NUMERIC_STRUCT)},
      {"NumericTooManyDigits", BaseValue::integer(123456), testColumn(SQL_NUMERIC, 5, 0), SQL_C_NUMERIC, 0, R::Error, "22003", "", 0},
      {"NumericFromDate", date, dateCol, SQL_C_NUMERIC, 0, R::Error, "07006", "", 0},
      // dates and times
      {"DateStruct", date, dateCol, SQL_C_TYPE_DATE, 0, R::Success, "", bytesOf(SQL_DATE_STRUCT{2024, 2, 29}), 6},
      {"DateOdbc2Code", date, dateCol, SQL_C_DATE, 0, R::Success, "", bytesOf(SQL_DATE_STRUCT{2024, 2, 29}), 6},
      {"DateFromTimestampCut", ts, tsCol, SQL_C_TYPE_DATE, 0, R::SuccessWithInfo, "01S07", bytesOf(SQL_DATE_STRUCT{2024, 1, 2}), 6},
      {"DateFromMidnight", tsWhole, tsCol, SQL_C_TYPE_DATE, 0, R::Success, "", bytesOf(SQL_DATE_STRUCT{2024, 1, 2}), 6},
      {"DateFromText", BaseValue::textOf("2023-12-31"), varchar, SQL_C_TYPE_DATE, 0, R::Success, "", bytesOf(SQL_DATE_STRUCT{2023, 12, 31}), 6},
      {"DateFromEscapeText", BaseValue::textOf("{d '2023-12-31'}"), varchar, SQL_C_TYPE_DATE, 0, R::Success, "", bytesOf(SQL_DATE_STRUCT{2023, 12, 31}), 6},
      {"DateFromImpossibleText", BaseValue::textOf("2023-02-30"), varchar, SQL_C_TYPE_DATE, 0, R::Error, "22007", "", 0},
      {"DateFromWordText", BaseValue::textOf("yesterday"), varchar, SQL_C_TYPE_DATE, 0, R::Error, "22018", "", 0},
      {"DateFromTime", BaseValue::time(1, 2, 3), testColumn(SQL_TYPE_TIME, 8), SQL_C_TYPE_DATE, 0, R::Error, "07006", "", 0},
      {"DateFromInteger", BaseValue::integer(20240101), integerCol, SQL_C_TYPE_DATE, 0, R::Error, "07006", "", 0},
      {"TimeFromTimestampFraction", ts, tsCol, SQL_C_TYPE_TIME, 0, R::SuccessWithInfo, "01S07", bytesOf(SQL_TIME_STRUCT{3, 4, 5}), 6},
      {"TimeFromText", BaseValue::textOf("12:34:56"), varchar, SQL_C_TIME, 0, R::Success, "", bytesOf(SQL_TIME_STRUCT{12, 34, 56}), 6},
      {"TimeFromDate", date, dateCol, SQL_C_TYPE_TIME, 0, R::Error, "07006", "", 0},
      {"TimestampFromDate", date, dateCol, SQL_C_TYPE_TIMESTAMP, 0, R::Success, "", bytesOf(SQL_TIMESTAMP_STRUCT{2024, 2, 29, 0, 0, 0, 0}), 16},
      {"TimestampFromText", BaseValue::textOf("2024-01-02T03:04:05.5"), varchar, SQL_C_TIMESTAMP, 0, R::Success, "", bytesOf(SQL_TIMESTAMP_STRUCT{2024, 1, 2, 3, 4, 5, 500000000}), 16},
      {"TimestampFromBadTime", BaseValue::textOf("2024-01-02 25:00:00"), varchar, SQL_C_TYPE_TIMESTAMP, 0, R::Error, "22007", "", 0},
      // SQL_C_BINARY
      {"BinaryOfTextIsRaw", BaseValue::textOf("ab"), testColumn(SQL_CHAR, 5, 0, true), SQL_C_BINARY, 10, R::Success, "", "ab", 2},
      {"BinaryTruncated", bin, testColumn(SQL_VARBINARY, 2), SQL_C_BINARY, 1, R::SuccessWithInfo, "01004", "\x01", 2},
      {"BinaryOfInteger", BaseValue::integer(7), integerCol, SQL_C_BINARY, 10, R::Success, "", bytesOf<S32>(7), 4},
      {"BinaryOfIntegerTooSmall", BaseValue::integer(7), integerCol, SQL_C_BINARY, 3, R::Error, "22003", "", 0},
      {"BinaryOfDecimalIsText", BaseValue::real(1.5), decimal102, SQL_C_BINARY, 10, R::Success, "", "1.50", 4},
      // SQL_C_DEFAULT and type codes
      {"DefaultOfInteger", BaseValue::integer(9), integerCol, SQL_C_DEFAULT, 0, R::Success, "", bytesOf<S32>(9), 4},
      {"DefaultOfDecimal", BaseValue::real(1.5), decimal102, SQL_C_DEFAULT, 10, R::Success, "", chars("1.50"), 4},
      {"DefaultOfDate", date, dateCol, SQL_C_DEFAULT, 0, R::Success, "", bytesOf(SQL_DATE_STRUCT{2024, 2, 29}), 6},
      {"UnknownCType", BaseValue::integer(1), integerCol, 1234, 0, R::Error, "HY003", "", 0},
      {"GuidNotSupported", BaseValue::integer(1), integerCol, SQL_C_GUID, 0, R::Error, "07006", "", 0},
  };
}

class ToCTable : public testing::TestWithParam<ToCCase> {};

TEST_P(ToCTable, Converts) {
  const ToCCase& c = GetParam();
  const size_t slack = 8;
  // Rows for fixed-size types pass 0 as the length but still write up to a whole struct, so at
  // least 32 bytes are provided. The slack behind them exposes writes past the end.
  size_t size = static_cast<size_t>(std::max<SQLLEN>(c.BufferLength, 32));
  std::string buffer(size + slack, '\x7E');
  // A value no conversion here reports, so the error branch can tell that the indicator was left
  // alone.
  SQLLEN indicator = -12345;
  UtErrorKeeper diag;
  // Without an offset the value is read in a single call and no position is carried over.
  R r = baseConvertToC(c.Value, c.Column, c.CType, buffer.data(), c.BufferLength, &indicator, nullptr, diag);
  ASSERT_EQ(static_cast<int>(r), static_cast<int>(c.Result));
  if (c.State[0]) {
    // Stops the test here if the count is wrong, because the next lines read record 0.
    ASSERT_EQ(diag.getCount(), 1u);
    EXPECT_STREQ(diag.at(0).State, c.State);
    EXPECT_EQ(diag.at(0).isWarning(), r != R::Error);
  } else {
    EXPECT_EQ(diag.getCount(), 0u);
  }
  if (r == R::Error) {
    EXPECT_EQ(indicator, -12345);  // untouched
    EXPECT_EQ(buffer, std::string(size + slack, '\x7E'));
    return;
  }
  EXPECT_EQ(indicator, c.Indicator);
  // Compares only the leading bytes. What lies between the expected bytes and the end of the given
  // buffer length is left unchecked, as the converter may use that space.
  EXPECT_EQ(buffer.substr(0, c.Bytes.size()), c.Bytes);
  // Nothing is written past the buffer (fixed types write their own width).
  size_t limit = c.BufferLength > 0 ? static_cast<size_t>(c.BufferLength) : c.Bytes.size();
  // For "42" in a 20-byte buffer, bytes 20 to 39 must still hold the filler. For a 4-byte integer
  // with length 0 the check starts at byte 4, and for TextZeroBuffer at byte 0, so there the whole
  // buffer must be unchanged.
  EXPECT_EQ(buffer.substr(std::max(limit, c.Bytes.size())), std::string(size + slack - std::max(limit, c.Bytes.size()), '\x7E'));
}

INSTANTIATE_TEST_SUITE_P(Cases, ToCTable, testing::ValuesIn(toCCases()),
                         [](const testing::TestParamInfo<ToCCase>& info) { return std::string(info.param.Name); });

TEST(ConvertToC, NullNeedsAnIndicator) {
  UtErrorKeeper diag;
  char buffer[8];
  SQLLEN indicator = 0;
  BaseColumnInfo col = testColumn(SQL_VARCHAR);
  EXPECT_EQ(baseConvertToC(BaseValue::null(), col, SQL_C_CHAR, buffer, 8, &indicator, nullptr, diag), R::Success);
  EXPECT_EQ(indicator, SQL_NULL_DATA);
  // NULL can be reported only through the indicator, so without one the call must fail, whatever
  // the C type.
  EXPECT_EQ(baseConvertToC(BaseValue::null(), col, SQL_C_SLONG, buffer, 8, nullptr, nullptr, diag), R::Error);
  EXPECT_STREQ(lastState(diag), "22002");
}

TEST(ConvertToC, NullTargetReturnsOnlyTheLength) {
  UtErrorKeeper diag;
  SQLLEN indicator = 0;
  BaseColumnInfo col = testColumn(SQL_VARCHAR);
  // The five UTF-8 bytes are four characters, hence four UTF-16 units and 8 bytes. A null target
  // asks for the length alone and gives Success with no diagnostic, unlike TextZeroBuffer, where a
  // real buffer of length 0 gives 01004.
  EXPECT_EQ(baseConvertToC(BaseValue::textOf("\xC3\xA4xyz"), col, SQL_C_WCHAR, nullptr, 0, &indicator, nullptr, diag),
            R::Success);
  EXPECT_EQ(indicator, 8);
  EXPECT_EQ(diag.getCount(), 0u);
}

TEST(ConvertToC, DefaultCTypes) {
  EXPECT_EQ(baseDefaultCType(SQL_CHAR), SQL_C_CHAR);
  EXPECT_EQ(baseDefaultCType(SQL_DECIMAL), SQL_C_CHAR);
  EXPECT_EQ(baseDefaultCType(SQL_WVARCHAR), SQL_C_WCHAR);
  EXPECT_EQ(baseDefaultCType(SQL_INTEGER), SQL_C_SLONG);
  EXPECT_EQ(baseDefaultCType(SQL_BIGINT), SQL_C_SBIGINT);
  EXPECT_EQ(baseDefaultCType(SQL_REAL), SQL_C_FLOAT);
  EXPECT_EQ(baseDefaultCType(SQL_FLOAT), SQL_C_DOUBLE);
  EXPECT_EQ(baseDefaultCType(SQL_LONGVARBINARY), SQL_C_BINARY);
  EXPECT_EQ(baseDefaultCType(SQL_TYPE_TIMESTAMP), SQL_C_TYPE_TIMESTAMP);
  EXPECT_EQ(baseDefaultCType(SQL_DATE), SQL_C_DATE);
  // An unsigned column's default is the unsigned C type.
  BaseColumnInfo col = testColumn(SQL_SMALLINT, 5);
  // baseDefaultCType receives only the SQL type and cannot see this flag, so the unsigned default
  // is tested through a conversion with SQL_C_DEFAULT.
  col.Unsigned = true;
  U16 out = 0;
  UtErrorKeeper diag;
  // 65535 is above the signed 16-bit maximum of 32767, so Success shows that the unsigned type was
  // chosen. The null indicator is allowed because the value is not NULL.
  EXPECT_EQ(baseConvertToC(BaseValue::integer(65535), col, SQL_C_DEFAULT, &out, 0, nullptr, nullptr, diag), R::Success);
  EXPECT_EQ(out, 65535);
}

}  // namespace
