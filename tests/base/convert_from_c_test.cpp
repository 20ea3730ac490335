// Parameters from C buffers to engine values: one table of (C type, declared SQL type, input)
// against the value kind and contents, the result and the SQLSTATE.
#include <gtest/gtest.h>

#include <vector>

#include "base/convert.h"
#include "base/value_text.h"
#include "convert_test_support.h"

namespace {

using R = BaseConvertResult;
using K = BaseValueKind;

// Builds the value magnitude / 10^scale, where sign 1 means positive and 0 negative: numeric(2, 0,
// 12345) is -123.45.
SQL_NUMERIC_STRUCT numeric(S8 scale, U8 sign, U64 magnitude) {
  SQL_NUMERIC_STRUCT n;
  std::memset(&n, 0, sizeof n);
  n.precision = 18;
  n.scale = scale;
  n.sign = sign;
  // The magnitude is stored low byte first: 12345 is 0x3039, so val[0] is 0x39 and val[1] is 0x30.
  // The upper eight bytes stay zero from the memset.
  for (int i = 0; i < 8; ++i) n.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
  return n;
}

// One row of the table, filled by position. The members after Kind have defaults, so a row names
// values only up to the one its kind compares; a text row therefore carries two zeros for Int and
// Real.
struct FromCCase {
  // Becomes part of the test's name, so it must be unique in the table and consist of letters and
  // digits.
  const char* Name;
  SQLSMALLINT CType;
  SQLSMALLINT SqlType;
  std::string Input;
  SQLLEN Length;  // -1000: the input's size
  R Result;
  // An empty string expects success without diagnostics; otherwise exactly one record with this
  // SQLSTATE is expected.
  const char* State;
  K Kind;
  S64 Int = 0;
  F64 Real = 0;
  std::string Text = {};
  BaseTimestamp Stamp = {};
};

// Must differ from the special lengths that rows hand through unchanged, SQL_NTS and
// SQL_NULL_DATA.
constexpr SQLLEN SIZE = -1000;

// Inputs are raw bytes in a std::string, whatever the C type: structs and numbers go through
// bytesOf, wide text through wideBytes. Strings with an embedded NUL are built with an explicit
// size, since a plain literal would end at the NUL.
std::vector<FromCCase> fromCCases() {
  SQL_DATE_STRUCT date{2024, 2, 29};
  // Its time is not midnight, so converting it to a date must fail with 22008 instead of dropping
  // the time.
  SQL_TIMESTAMP_STRUCT ts{2024, 1, 2, 3, 4, 5, 0};
  // The counterpart of ts: with a zero time nothing is lost, and the conversion to a date
  // succeeds.
  SQL_TIMESTAMP_STRUCT midnight{2024, 1, 2, 0, 0, 0, 0};
  // Serves date rows and timestamp rows alike, as its time is zero. The day exists in 2024 but not
  // in 2023, which the CharImpossibleDate row uses.
  BaseTimestamp leapDay{{2024, 2, 29}, {}, 0};
  // The expected kind follows the value more than the declared type: "1.500e3" for SQL_NUMERIC is
  // Integer 1500, while "2.5" for SQL_INTEGER stays Real. The range does follow the declared type:
  // 2147483647 fits SQL_INTEGER and 2147483648 gives 22003. Likewise the largest U64 fails for
  // SQL_BIGINT, but becomes Real for SQL_DOUBLE and exact digits for SQL_VARCHAR.
  return {
      {"CharToDecimalIsReal", SQL_C_CHAR, SQL_DECIMAL, "12.5", SIZE, R::Success, "", K::Real, 0, 12.5},
      {"CharToIntegerIsInteger", SQL_C_CHAR, SQL_INTEGER, "42", SIZE, R::Success, "", K::Integer, 42},
      {"CharWithBlanksAndSign", SQL_C_CHAR, SQL_SMALLINT, " -7 ", SIZE, R::Success, "", K::Integer, -7},
      {"CharWholeDecimalIsInteger", SQL_C_CHAR, SQL_NUMERIC, "1.500e3", SIZE, R::Success, "", K::Integer, 1500},
      {"CharFractionKeptForInteger", SQL_C_CHAR, SQL_INTEGER, "2.5", SIZE, R::Success, "", K::Real, 0, 2.5},
      {"CharNotANumber", SQL_C_CHAR, SQL_INTEGER, "abc", SIZE, R::Error, "22018", K::Null},
      {"CharNumberOutOfRange", SQL_C_CHAR, SQL_DOUBLE, "1e999", SIZE, R::Error, "22003", K::Null},
      {"CharToDate", SQL_C_CHAR, SQL_TYPE_DATE, "2024-02-29", SIZE, R::Success, "", K::Date, 0, 0, "", leapDay},
      {"CharEscapeToDate", SQL_C_CHAR, SQL_DATE, "{d '2024-02-29'}", SIZE, R::Success, "", K::Date, 0, 0, "", leapDay},
      {"CharImpossibleDate", SQL_C_CHAR, SQL_TYPE_DATE, "2023-02-29", SIZE, R::Error, "22007", K::Null},
      {"CharNotADate", SQL_C_CHAR, SQL_TYPE_DATE, "29.02.2024", SIZE, R::Error, "22007", K::Null},
      {"CharTimestampToDateLosesTime", SQL_C_CHAR, SQL_TYPE_DATE, "2024-01-02 10:00:00", SIZE, R::Error, "22008", K::Null},
      {"CharMidnightToDate", SQL_C_CHAR, SQL_TYPE_DATE, "2024-02-29 00:00:00", SIZE, R::Success, "", K::Date, 0, 0, "", leapDay},
      {"CharToTime", SQL_C_CHAR, SQL_TYPE_TIME, "12:30:01", SIZE, R::Success, "", K::Time, 0, 0, "", {{}, {12, 30, 1}, 0}},
      {"CharDateToTimestamp", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, "2024-02-29", SIZE, R::Success, "", K::Timestamp, 0, 0, "", leapDay},
      {"CharToTimestamp", SQL_C_CHAR, SQL_TIMESTAMP, "2024-01-02 03:04:05.25", SIZE, R::Success, "", K::Timestamp, 0, 0, "", {{2024, 1, 2}, {3, 4, 5}, 250000000}},
      {"CharLongerThanColumnUnchanged", SQL_C_CHAR, SQL_CHAR, "hello world", SIZE, R::Success, "", K::Text, 0, 0, "hello world"},
      {"CharExplicitLength", SQL_C_CHAR, SQL_VARCHAR, "hello world", 5, R::Success, "", K::Text, 0, 0, "hello"},
      {"CharNts", SQL_C_CHAR, SQL_VARCHAR, std::string("hey\0junk", 8), SQL_NTS, R::Success, "", K::Text, 0, 0, "hey"},
      {"CharToBinaryIsHex", SQL_C_CHAR, SQL_VARBINARY, "666f6F0001", SIZE, R::Success, "", K::Binary, 0, 0, std::string("foo\0\1", 5)},
      {"CharToBinaryNotHex", SQL_C_CHAR, SQL_BINARY, "0x41", SIZE, R::Error, "22018", K::Null},
      {"CharToBinaryOddDigits", SQL_C_CHAR, SQL_BINARY, "616", SIZE, R::Error, "22018", K::Null},
      {"CharToBinaryNotDigits", SQL_C_CHAR, SQL_BINARY, "zz", SIZE, R::Error, "22018", K::Null},
      {"CharTooBigForInteger", SQL_C_CHAR, SQL_INTEGER, "99999999999999999999999", SIZE, R::Error, "22003", K::Null},
      {"CharIntegerMax", SQL_C_CHAR, SQL_INTEGER, "2147483647", SIZE, R::Success, "", K::Integer, 2147483647},
      {"CharPastIntegerMax", SQL_C_CHAR, SQL_INTEGER, "2147483648", SIZE, R::Error, "22003", K::Null},
      {"CharPastSmallint", SQL_C_CHAR, SQL_SMALLINT, "-32769", SIZE, R::Error, "22003", K::Null},
      {"CharBitTwo", SQL_C_CHAR, SQL_BIT, "2", SIZE, R::Error, "22003", K::Null},
      {"CharBitOne", SQL_C_CHAR, SQL_BIT, "1", SIZE, R::Success, "", K::Integer, 1},
      {"WideToText", SQL_C_WCHAR, SQL_WVARCHAR, wideBytes(u"\u00E4\u00F6\xD83D\xDE00"), SIZE, R::Success, "", K::Text, 0, 0, "\xC3\xA4\xC3\xB6\xF0\x9F\x98\x80"},
      {"WideUnpairedSurrogate", SQL_C_WCHAR, SQL_VARCHAR, wideBytes(u"a\xD800z"), SIZE, R::Success, "", K::Text, 0, 0, "a\xEF\xBF\xBDz"},
      {"WideNts", SQL_C_WCHAR, SQL_VARCHAR, wideBytes(std::u16string(u"ok\0x", 4)), SQL_NTS, R::Success, "", K::Text, 0, 0, "ok"},
      {"WideToInteger", SQL_C_WCHAR, SQL_INTEGER, wideBytes(u"12"), SIZE, R::Success, "", K::Integer, 12},
      {"LongToText", SQL_C_SLONG, SQL_VARCHAR, bytesOf<S32>(-5), SIZE, R::Success, "", K::Text, 0, 0, "-5"},
      {"LongToInteger", SQL_C_LONG, SQL_INTEGER, bytesOf<S32>(-5), SIZE, R::Success, "", K::Integer, -5},
      {"UnsignedTinyToInteger", SQL_C_UTINYINT, SQL_TINYINT, bytesOf<U8>(200), SIZE, R::Success, "", K::Integer, 200},
      {"ShortToDouble", SQL_C_SHORT, SQL_DOUBLE, bytesOf<S16>(-300), SIZE, R::Success, "", K::Integer, -300},
      {"UnsignedBigMaxToBigint", SQL_C_UBIGINT, SQL_BIGINT, bytesOf<U64>(UINT64_MAX), SIZE, R::Error, "22003", K::Null},
      {"UnsignedBigMaxToDouble", SQL_C_UBIGINT, SQL_DOUBLE, bytesOf<U64>(UINT64_MAX), SIZE, R::Success, "", K::Real, 0, 18446744073709551615.0},
      {"UnsignedBigMaxToText", SQL_C_UBIGINT, SQL_VARCHAR, bytesOf<U64>(UINT64_MAX), SIZE, R::Success, "", K::Text, 0, 0, "18446744073709551615"},
      {"DoubleToText", SQL_C_DOUBLE, SQL_VARCHAR, bytesOf<F64>(0.1), SIZE, R::Success, "", K::Text, 0, 0, "0.1"},
      {"DoubleToInteger", SQL_C_DOUBLE, SQL_INTEGER, bytesOf<F64>(2.5), SIZE, R::Success, "", K::Real, 0, 2.5},
      {"FloatToReal", SQL_C_FLOAT, SQL_REAL, bytesOf<float>(0.5f), SIZE, R::Success, "", K::Real, 0, 0.5},
      {"DoubleToDate", SQL_C_DOUBLE, SQL_TYPE_DATE, bytesOf<F64>(1.0), SIZE, R::Error, "07006", K::Null},
      {"NumericToDecimal", SQL_C_NUMERIC, SQL_DECIMAL, bytesOf(numeric(2, 0, 12345)), SIZE, R::Success, "", K::Real, 0, -123.45},
      {"NumericToText", SQL_C_NUMERIC, SQL_VARCHAR, bytesOf(numeric(2, 0, 12345)), SIZE, R::Success, "", K::Text, 0, 0, "-123.45"},
      {"NumericSmallToText", SQL_C_NUMERIC, SQL_VARCHAR, bytesOf(numeric(3, 1, 5)), SIZE, R::Success, "", K::Text, 0, 0, "0.005"},
      {"NumericWholeToInteger", SQL_C_NUMERIC, SQL_INTEGER, bytesOf(numeric(0, 1, 7)), SIZE, R::Success, "", K::Integer, 7},
      {"BitToBit", SQL_C_BIT, SQL_BIT, bytesOf<U8>(1), SIZE, R::Success, "", K::Integer, 1},
      {"DateToDate", SQL_C_TYPE_DATE, SQL_TYPE_DATE, bytesOf(date), SIZE, R::Success, "", K::Date, 0, 0, "", leapDay},
      {"DateToText", SQL_C_DATE, SQL_VARCHAR, bytesOf(date), SIZE, R::Success, "", K::Text, 0, 0, "2024-02-29"},
      {"DateToTimestamp", SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, bytesOf(date), SIZE, R::Success, "", K::Timestamp, 0, 0, "", leapDay},
      {"DateToInteger", SQL_C_TYPE_DATE, SQL_INTEGER, bytesOf(date), SIZE, R::Error, "07006", K::Null},
      {"DateInvalidStruct", SQL_C_TYPE_DATE, SQL_TYPE_DATE, bytesOf(SQL_DATE_STRUCT{2024, 13, 1}), SIZE, R::Error, "22008", K::Null},
      {"TimestampToDateWithTime", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, bytesOf(ts), SIZE, R::Error, "22008", K::Null},
      {"MidnightToDate", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, bytesOf(midnight), SIZE, R::Success, "", K::Date, 0, 0, "", {{2024, 1, 2}, {}, 0}},
      {"TimestampToText", SQL_C_TIMESTAMP, SQL_VARCHAR, bytesOf(ts), SIZE, R::Success, "", K::Text, 0, 0, "2024-01-02 03:04:05"},
      {"TimestampToTime", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIME, bytesOf(ts), SIZE, R::Success, "", K::Time, 0, 0, "", {{2024, 1, 2}, {3, 4, 5}, 0}},
      {"TimeToTime", SQL_C_TYPE_TIME, SQL_TYPE_TIME, bytesOf(SQL_TIME_STRUCT{23, 59, 59}), SIZE, R::Success, "", K::Time, 0, 0, "", {{}, {23, 59, 59}, 0}},
      {"TimeInvalidStruct", SQL_C_TYPE_TIME, SQL_TYPE_TIME, bytesOf(SQL_TIME_STRUCT{24, 0, 0}), SIZE, R::Error, "22008", K::Null},
      {"BinaryToBinary", SQL_C_BINARY, SQL_LONGVARBINARY, std::string("\x00\xFF", 2), SIZE, R::Success, "", K::Binary, 0, 0, std::string("\x00\xFF", 2)},
      {"BinaryToText", SQL_C_BINARY, SQL_VARCHAR, "raw", SIZE, R::Success, "", K::Text, 0, 0, "raw"},
      {"BinaryToInteger", SQL_C_BINARY, SQL_INTEGER, "raw", SIZE, R::Error, "07006", K::Null},
      {"DefaultOfInteger", SQL_C_DEFAULT, SQL_INTEGER, bytesOf<S32>(77), SIZE, R::Success, "", K::Integer, 77},
      {"DefaultOfVarchar", SQL_C_DEFAULT, SQL_VARCHAR, "txt", SIZE, R::Success, "", K::Text, 0, 0, "txt"},
      {"NullData", SQL_C_CHAR, SQL_INTEGER, "", SQL_NULL_DATA, R::Success, "", K::Null},
      {"UnknownCType", 1234, SQL_INTEGER, "x", SIZE, R::Error, "HY003", K::Null},
      {"GuidNotSupported", SQL_C_GUID, SQL_VARCHAR, std::string(16, 'x'), SIZE, R::Error, "07006", K::Null},
  };
}

// Holds no state: each row runs as a test of its own with fresh buffers and diagnostics.
class FromCTable : public testing::TestWithParam<FromCCase> {};

// Checks in the order in which later steps depend on earlier ones: the result, the diagnostics,
// the kind, and last the member of the value that belongs to that kind.
TEST_P(FromCTable, Converts) {
  const FromCCase& c = GetParam();
  // A local copy, because the parameter is const and because the result may point into this
  // buffer, which has to live until the last check.
  std::string input = c.Input;  // the application's buffer
  std::string storage;
  BaseValue out;
  UtErrorKeeper diag;
  // Any other length goes through as written: 5 takes "hello" out of "hello world", and SQL_NTS
  // stops "hey\0junk" after "hey".
  SQLLEN length = c.Length == SIZE ? static_cast<SQLLEN>(input.size()) : c.Length;
  // Every row passes the same 5 and 2, yet the 11 bytes of CharLongerThanColumnUnchanged are
  // expected back whole.
  R r = baseConvertFromC(c.CType, c.SqlType, 5, 2, input.data(), length, storage, out, diag);
  // The cast gives gtest a plain number to print. The assertion ends the test on a mismatch, as
  // the checks below assume the expected outcome.
  ASSERT_EQ(static_cast<int>(r), static_cast<int>(c.Result));
  // Rows with a state end here, so their K::Null is a filler that is not compared with the value.
  if (c.State[0]) {
    ASSERT_EQ(diag.getCount(), 1u);
    EXPECT_STREQ(diag.at(0).State, c.State);
    return;
  }
  EXPECT_EQ(diag.getCount(), 0u);
  // Fatal on purpose of the switch below, which picks the member to read by the expected kind.
  ASSERT_EQ(static_cast<int>(out.Kind), static_cast<int>(c.Kind));
  switch (c.Kind) {
    case K::Integer: EXPECT_EQ(out.Int, c.Int); break;
    // Allows for the last bits of rounding, as in -123.45 made from 12345 and a scale of 2.
    case K::Real: EXPECT_DOUBLE_EQ(out.Real, c.Real); break;
    case K::Text:
    case K::Binary: {
      // The comparison covers the full length, so the NUL inside "foo\0\1" does not cut it short.
      EXPECT_EQ(std::string(out.text()), c.Text);
      // Converted bytes live in `storage`; unconverted ones in the application's buffer.
      bool inStorage = out.Data >= storage.data() && out.Data <= storage.data() + storage.size();
      bool inInput = out.Data >= input.data() && out.Data <= input.data() + input.size();
      // The value holds a pointer and not a copy, so it must point into one of the two buffers
      // that are still alive. The end itself is allowed, which lets an empty text placed there
      // pass.
      EXPECT_TRUE(inStorage || inInput);
      break;
    }
    case K::Date:
      // Just the date is compared; a date row says nothing about the time fields.
      EXPECT_EQ(out.Stamp.Date.Year, c.Stamp.Date.Year);
      EXPECT_EQ(out.Stamp.Date.Month, c.Stamp.Date.Month);
      EXPECT_EQ(out.Stamp.Date.Day, c.Stamp.Date.Day);
      break;
    case K::Time:
      // TimestampToTime has a date in its expected stamp as well, but no check here looks at it.
      EXPECT_EQ(out.Stamp.Time.Hour, c.Stamp.Time.Hour);
      EXPECT_EQ(out.Stamp.Time.Minute, c.Stamp.Time.Minute);
      EXPECT_EQ(out.Stamp.Time.Second, c.Stamp.Time.Second);
      break;
    case K::Timestamp:
      // Comparing the formatted texts tests date and time at once and makes a failure readable.
      EXPECT_EQ(baseFormatTimestamp(out.Stamp), baseFormatTimestamp(c.Stamp));
      break;
    // For K::Null the kind asserted above is the whole expectation, as in the NullData row.
    default: break;
  }
}

// The generator replaces gtest's running index by the row's name, so a failure reads
// Cases/FromCTable.Converts/CharToDate.
INSTANTIATE_TEST_SUITE_P(Cases, FromCTable, testing::ValuesIn(fromCCases()),
                         [](const testing::TestParamInfo<FromCCase>& info) { return std::string(info.param.Name); });

// Stands outside the table because a row always supplies a real buffer. A null pointer with a
// length of 3 is an error, unlike SQL_NULL_DATA, which succeeds and gives a null value.
TEST(ConvertFromC, NullPointerWithLength) {
  std::string storage;
  BaseValue out;
  UtErrorKeeper diag;
  EXPECT_EQ(baseConvertFromC(SQL_C_CHAR, SQL_VARCHAR, 10, 0, nullptr, 3, storage, out, diag), R::Error);
  EXPECT_STREQ(lastState(diag), "HY009");
}

// The date part comes from the clock, so no fixed row could state the expected value.
TEST(ConvertFromC, TimeToTimestampTakesToday) {
  std::string storage;
  BaseValue out;
  UtErrorKeeper diag;
  SQL_TIME_STRUCT t{8, 30, 0};
  ASSERT_EQ(baseConvertFromC(SQL_C_TYPE_TIME, SQL_TYPE_TIMESTAMP, 19, 0, &t, sizeof t, storage, out, diag), R::Success);
  EXPECT_EQ(out.Kind, K::Timestamp);
  // A lower bound is all that can be said of the year without reading the clock; month and day are
  // left unchecked.
  EXPECT_GE(out.Stamp.Date.Year, 2024);
  EXPECT_EQ(out.Stamp.Time.Hour, 8);
  EXPECT_EQ(out.Stamp.Time.Minute, 30);
}

}  // namespace
