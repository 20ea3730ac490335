// Stored value decoding, NULL rules and the conversion routines of the write path.
#include <gtest/gtest.h>

#include <cmath>

#include "dbase/table/field_codec.h"
#include "table_image_builder.h"

using namespace dbftest;

namespace {

// Returns a view, not a copy, so the string must live as long as the span is used. A temporary
// passed inside a call lives until that full expression ends, which is long enough for the uses
// below.
std::span<const U8> bytesOf(const std::string& s) { return {reinterpret_cast<const U8*>(s.data()), s.size()}; }

// The offset defaults to 1 because byte 0 of a record holds the deletion mark, so the first column
// starts right after it.
DbfSharedField column(U8 type, U16 width, U32 offset = 1) {
  DbfSharedField f;
  f.Name = "X";
  f.NativeType = type;
  f.FileType = type;
  f.Width = width;
  f.FieldOffset = offset;
  return f;
}

// Builds a record of a single column: a blank deletion mark, then the stored bytes, whose length
// becomes the column width. Success is expected for null values too, since a blank or impossible
// value is reported through the result's kind and not as a failure. Cases that should fail call
// dbfDecodeField directly.
DbfFieldValue decode(U8 type, const std::string& stored, DbfDecodeContext ctx = {}) {
  std::string record = " " + stored;
  DbfFieldValue v;
  EXPECT_EQ(dbfDecodeField(column(type, static_cast<U16>(stored.size())), bytesOf(record), ctx, v), UTSUCCESS);
  return v;
}

// Writes the lowest byte first, as binary columns store it: le(300, 4) gives 2C 01 00 00. Negative
// values are cast to the unsigned type of the column's width by the caller.
std::string le(U64 v, int n) {
  std::string s(n, '\0');
  for (int i = 0; i < n; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// The buffer starts as question marks, so a position the conversion leaves unwritten shows up in
// the comparison. The error list is emptied first, which lets a failure that recorded an error be
// told from one that returned failure silently.
std::string numberText(U32 width, U32 scale, F64 value, bool nines = false) {
  std::string out(width, '?');
  utCurrentErrors().clear();
  bool negative = false;
  if (utFailed(dbfNumberToString({reinterpret_cast<U8*>(out.data()), out.size()}, width, scale, value, ' ',
                                 negative, nines)))
    return utCurrentErrors().getCount() ? "error" : "no error recorded";
  return out;
}

}  // namespace

TEST(FieldCodec, CharacterAndNumericTextAreTheStoredBytes) {
  DbfFieldValue v = decode('C', "abc       ");
  ASSERT_EQ(v.Kind, DbfValueKind::String);
  EXPECT_EQ(v.Bytes.size(), 10u);
  EXPECT_EQ(decode('N', "  -12.50").Kind, DbfValueKind::String);
  EXPECT_TRUE(decode('C', "          ").isNull());
  // A lone decimal point among blanks has no digit and counts as empty, just like a field of
  // blanks or zero bytes.
  EXPECT_TRUE(decode('N', "     .  ").isNull());
  EXPECT_TRUE(decode('F', std::string(6, '\0')).isNull());
  // With NOT NULL support an empty value is converted as it stands.
  EXPECT_EQ(decode('C', "   ", {.SupportsNotNull = true}).Kind, DbfValueKind::String);
}

TEST(FieldCodec, DatesAndImpossibleDates) {
  DbfFieldValue v = decode('D', "20240229");
  ASSERT_EQ(v.Kind, DbfValueKind::Date);
  EXPECT_EQ(v.Date.Year, 2024);
  EXPECT_EQ(v.Date.Month, 2);
  EXPECT_EQ(v.Date.Day, 29);
  // Covers month 13, 29 February in a common year, day 0, all zeros, a blank inside the digits,
  // letters and an all-blank field. Each gives null while the decode itself still succeeds.
  for (const char* bad : {"20231301", "20230229", "20230100", "00000000", "2023 101", "abcdefgh", "        "})
    EXPECT_TRUE(decode('D', bad).isNull()) << bad;
  // Unlike a character column, a blank date stays null even with NOT NULL support, because blanks
  // cannot be converted to a date.
  EXPECT_TRUE(decode('D', "        ", {.SupportsNotNull = true}).isNull());
  EXPECT_EQ(DateStrToJulian(bytesOf("19700101")), 2440588.0);
  EXPECT_EQ(DateStrToJulian(bytesOf("        ")), NULL_FDATE);
  EXPECT_EQ(DateStrToJulian(bytesOf("19701301")), NULL_FDATE);
}

TEST(FieldCodec, LogicalCharacters) {
  struct Case {
    char Stored;
    bool Null;
    bool True;
  } cases[] = {{'T', false, true}, {'Y', false, true}, {'t', false, true}, {'y', false, true},
               {'F', false, false}, {'N', false, false}, {'?', true, false}, {' ', true, false}};  // '?': not initialised
  for (const Case& c : cases) {
    DbfFieldValue v = decode('L', std::string(1, c.Stored));
    EXPECT_EQ(v.isNull(), c.Null) << c.Stored;
    if (!c.Null) {
      EXPECT_EQ(v.Bit, c.True) << c.Stored;
    }
  }
  DbfLogicalChars chars;
  // The loaded letters run false, true, false, true. Loading replaces the earlier set, so 'T' no
  // longer reads as true afterwards.
  chars.load("NJNJ");
  EXPECT_TRUE(chars.isTrue('J'));
  EXPECT_FALSE(chars.isTrue('T'));
  // Any non-zero value stores the true letter (2 would select the third letter by v AND 3).
  EXPECT_EQ(chars.encode(false), 'N');
  EXPECT_EQ(chars.encode(true), 'J');
}

TEST(FieldCodec, BinaryNumbers) {
  DbfFieldValue v = decode('I', le(static_cast<U32>(-42), 4));
  ASSERT_EQ(v.Kind, DbfValueKind::S32);
  EXPECT_EQ(v.Int, -42);
  EXPECT_FALSE(decode('I', le(0, 4)).isNull());  // never empty
  // Currency is a signed 64-bit integer counting ten-thousandths: -123456789 / 10000 =
  // -12345.6789.
  v = decode('Y', le(static_cast<U64>(-123456789), 8));
  EXPECT_DOUBLE_EQ(v.Real, -12345.6789);
  U8 dbl[8];
  utStoreLeF64(dbl, 2.5);
  v = decode('b', std::string(reinterpret_cast<char*>(dbl), 8));
  ASSERT_EQ(v.Kind, DbfValueKind::F64);
  EXPECT_EQ(v.Real, 2.5);
}

TEST(FieldCodec, TimestampsRoundToTheSecondAndRejectImpossibleTimes) {
  const U32 day = 2460000;  // 2023-02-24
  // 86399600 ms is 23:59:59.600. Rounding to the second reaches 24:00:00, which has to carry into
  // the date: the 24th becomes the 25th at 00:00:00.
  DbfFieldValue v = decode('T', le(day, 4) + le(86399600, 4));
  ASSERT_EQ(v.Kind, DbfValueKind::Timestamp);
  EXPECT_EQ(v.Stamp.Date.Day, 25);
  EXPECT_EQ(v.Stamp.Time.Hour, 0);
  EXPECT_EQ(v.Stamp.Time.Second, 0);
  // The 499 ms remainder is below half a second, so 13:05:07 stays as it is.
  v = decode('T', le(day, 4) + le(((13 * 60 + 5) * 60 + 7) * 1000 + 499, 4));
  EXPECT_EQ(v.Stamp.Date.Year, 2023);
  EXPECT_EQ(v.Stamp.Date.Month, 2);
  EXPECT_EQ(v.Stamp.Time.Hour, 13);
  EXPECT_EQ(v.Stamp.Time.Minute, 5);
  EXPECT_EQ(v.Stamp.Time.Second, 7);
  EXPECT_TRUE(decode('T', std::string(8, '\0')).isNull());
  // 25 hours is 90000000 ms, more than the 86400000 of a day, so the whole value is null and does
  // not spill into the next day.
  EXPECT_TRUE(decode('T', le(day, 4) + le(25 * 3600000u, 4)).isNull());
  // Day number 5 lies far before 1721426, which is 1 January of year 1, so no supported date
  // matches it.
  EXPECT_TRUE(decode('T', le(5, 4) + le(0, 4)).isNull());
  U8 out[8];
  // The stored form is the day number in the first four bytes and milliseconds since midnight in
  // the next four: 13:05:07 is 47107 seconds, stored as 47107000.
  BaseTimestamp ts{{2023, 2, 24}, {13, 5, 7}, 0};
  ASSERT_EQ(dbfStoreTimestamp(out, ts), UTSUCCESS);
  EXPECT_EQ(utLoadLe32(out), day);
  EXPECT_EQ(utLoadLe32(out + 4), ((13u * 60 + 5) * 60 + 7) * 1000);
  ts.Time.Hour = 25;
  EXPECT_EQ(dbfStoreTimestamp(out, ts), UTFAILURE);
}

TEST(FieldCodec, NullFlagsDecideNullForVfpColumns) {
  DbfNullFlagsField flags;
  flags.initialize(0, 1);
  // The column is tied to its flag by NullFlagNum. The stored bytes hold 7 throughout, so the flag
  // alone turns the value to null and back.
  flags.setValueNull(2, true);
  DbfSharedField f = column('I', 4);
  f.NullFlagNum = 2;
  std::string record = " " + le(7, 4);
  DbfFieldValue v;
  ASSERT_EQ(dbfDecodeField(f, bytesOf(record), {.NullFlags = &flags}, v), UTSUCCESS);
  EXPECT_TRUE(v.isNull());
  flags.setValueNull(2, false);
  ASSERT_EQ(dbfDecodeField(f, bytesOf(record), {.NullFlags = &flags}, v), UTSUCCESS);
  EXPECT_EQ(v.Int, 7);
  // A record shorter than the column is an error, never a read past it.
  ASSERT_EQ(dbfDecodeField(f, bytesOf(" ab"), {}, v), UTFAILURE);
}

TEST(FieldCodec, MemoReferences) {
  // Here the block number is right-aligned decimal text; with FOXPRO3 memos, below, it is a
  // four-byte binary integer. Block 0 means no memo in both forms.
  DbfFieldValue v = decode('M', "        12");
  ASSERT_EQ(v.Kind, DbfValueKind::MemoBlock);
  EXPECT_EQ(v.MemoBlock, 12u);
  EXPECT_TRUE(decode('M', "          ").isNull());
  EXPECT_TRUE(decode('M', "0000000000").isNull());
  v = decode('G', le(300, 4), {.MemoVersion = FOXPRO3});
  EXPECT_EQ(v.MemoBlock, 300u);
  EXPECT_TRUE(decode('M', le(0, 4), {.MemoVersion = FOXPRO3}).isNull());
  // Eleven nines exceed 4294967295, the largest 32-bit number, so the reference must be refused
  // and not wrapped to some other block.
  std::string record = " 99999999999";
  DbfFieldValue w;
  EXPECT_EQ(dbfDecodeField(column('M', 11), bytesOf(record), {}, w), UTFAILURE);
  EXPECT_EQ(lastError(), DBF_ERR_MEMO);
}

TEST(FieldCodec, NumberParserIsBoundedAndExact) {
  // Leading blanks and an exponent are accepted; a sign without digits, a trailing letter or a
  // blank between digits is not. Values are compared for equality, so the parser must yield the
  // very double the compiler makes from the same literal, even for 20 digits, which a double
  // cannot hold exactly.
  struct Case {
    const char* Text;
    bool Ok;
    F64 Value;
  } cases[] = {{"  123.45", true, 123.45},  {"-0.5", true, -0.5},     {"   .25", true, 0.25},
               {"12", true, 12},            {"1.5E3", true, 1500},    {"  -", false, 0},
               {"12a", false, 0},           {"1 2", false, 0},        {"123456789012345", true, 123456789012345.0},
               {"0.1", true, 0.1},          {"12345678901234567890", true, 12345678901234567890.0}};
  for (const Case& c : cases) {
    // Starts at -1, which no case expects, so a success that leaves the output unset is caught.
    F64 v = -1;
    EXPECT_EQ(dbfParseNumber(bytesOf(c.Text), v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << c.Text;
    }
  }
  // The parser stops at the column's end even when digits follow in the record.
  std::string record = "12345";
  F64 v = 0;
  ASSERT_TRUE(dbfParseNumber(bytesOf(record).first(3), v));
  EXPECT_EQ(v, 123);
}

TEST(FieldCodec, NumberToStringFillsExactlyTheWidth) {
  EXPECT_EQ(numberText(5, 2, 3.14), " 3.14");
  EXPECT_EQ(numberText(5, 2, -1.5), "-1.50");
  // "123.00" needs six characters and the column has five, so the conversion fails instead of
  // cutting digits.
  EXPECT_EQ(numberText(5, 2, 123), "error");
  EXPECT_EQ(numberText(6, 0, 42), "    42");
  EXPECT_EQ(numberText(6, 2, 0.05), "  0.05");
  EXPECT_EQ(numberText(6, 2, -0.05), " -0.05");
  // "-0.50" would take five characters. The zero before the point is given up to fit four, and the
  // next case does the same without a sign.
  EXPECT_EQ(numberText(4, 2, -0.5), "-.50");
  EXPECT_EQ(numberText(3, 2, 0.5), ".50");
  EXPECT_EQ(numberText(5, 0, 0), "    0");
  // The value lies half way between 2.000 and 2.001 in decimal and rounds up.
  EXPECT_EQ(numberText(8, 3, 2.0005), "   2.001");
  // Overflow to nines never writes wider than the column.
  EXPECT_EQ(numberText(5, 2, 123, true), "99.99");
  // The sign uses one position, leaving "9.99". In the next case sign and point leave room for a
  // single nine, so fewer decimals than the scale are written.
  EXPECT_EQ(numberText(5, 2, -123, true), "-9.99");
  EXPECT_EQ(numberText(3, 2, -5, true), "-.9");
  EXPECT_EQ(numberText(4, 0, -12345, true), "-999");
  EXPECT_EQ(numberText(4, 0, std::nan(""), false), "error");
}

TEST(FieldCodec, NumberCheckBeforeWrite) {
  DbfDecimal d;
  ASSERT_TRUE(dbfDecimalFromDouble(-99.5, 1, d));
  // "-99.5" is exactly five characters, so width 5 passes and width 4 fails.
  EXPECT_EQ(dbfCheckNumberFits(5, 1, d, false), UTSUCCESS);
  EXPECT_EQ(dbfCheckNumberFits(5, 1, d, true), UTSUCCESS);
  EXPECT_EQ(dbfCheckNumberFits(4, 1, d, true), UTFAILURE);
  ASSERT_TRUE(dbfDecimalFromDouble(0, 2, d));
  // Zero with two decimals fits three positions as ".00", again without the leading zero.
  EXPECT_EQ(dbfCheckNumberFits(3, 2, d, true), UTSUCCESS);
}

TEST(FieldCodec, CurrencyConversion) {
  U8 b[8];
  // -0.00005 is minus half a unit of 1/10000. It must become a plain zero, not -1.
  ASSERT_EQ(DoubleToCurrency(-0.00005, b, false), UTSUCCESS);
  EXPECT_EQ(utLoadLe64(b), 0u);
  ASSERT_EQ(DoubleToCurrency(-1.25, b, false), UTSUCCESS);
  EXPECT_EQ(static_cast<S64>(utLoadLe64(b)), -12500);
  EXPECT_DOUBLE_EQ(CurrencyToDouble(b), -1.25);
  // Key form orders by unsigned byte comparison.
  U8 k1[8], k2[8], k3[8];
  // The plain little-endian form would sort wrongly: -2 is stored as -20000, whose first byte E0
  // is above the first byte 10 of 10000.
  ASSERT_EQ(DoubleToCurrency(-2, k1, true), UTSUCCESS);
  ASSERT_EQ(DoubleToCurrency(1, k2, true), UTSUCCESS);
  ASSERT_EQ(DoubleToCurrency(3, k3, true), UTSUCCESS);
  EXPECT_LT(std::memcmp(k1, k2, 8), 0);
  EXPECT_LT(std::memcmp(k2, k3, 8), 0);
  // 1e15 times 10000 is 1e19, beyond the signed 64-bit limit of about 9.22e18. NaN and infinity
  // have no integer form. One error is expected per refusal, so the list is emptied each time.
  for (F64 bad : {1e15, -1e16, std::nan(""), HUGE_VAL}) {
    utCurrentErrors().clear();
    EXPECT_EQ(DoubleToCurrency(bad, b, false), UTFAILURE) << bad;
    EXPECT_EQ(utCurrentErrors().getCount(), 1u);
  }
}

TEST(FieldCodec, TimeSplittingAndDates) {
  U16 h, m, s;
  U32 fraction;
  // 3723004 ms is 1 h 2 min 3 s and 4 ms. The fraction counts billionths of a second, so 4 ms is
  // 4000000.
  MillisecondsToTime(3723004, h, m, s, fraction);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(fraction, 4000000u);
  EXPECT_EQ(TimeToMilliseconds(1, 2, 3, 4000000), 3723004u);
  // The ends are 1 January of year 1 and 31 December 9999; 2299161 is 15 October 1582, the first
  // Gregorian day. The loop shows that the two conversions undo each other.
  for (S32 j : {1721426, 2299161, 2440588, 2451545, 5373484}) {
    S32 y, mo, d;
    dbfJulianToDate(j, y, mo, d);
    EXPECT_EQ(dbfDateToJulian(y, mo, d), j);
  }
  U8 out[8];
  ASSERT_EQ(dbfDateToString(out, {1999, 12, 31}), UTSUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), "19991231");
  ASSERT_EQ(dbfDateToString(out, {1, 2, 3}), UTSUCCESS);  // leading zeros in every part
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), "00010203");
  ASSERT_EQ(dbfDateToString(out, {9999, 10, 29}), UTSUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), "99991029");
  EXPECT_EQ(dbfDateToString(out, {1999, 13, 1}), UTFAILURE);
  char text[32];
  BaseTimestamp ts{{2001, 2, 3}, {4, 5, 6}, 0};
  // The string is built from the returned length, so the text need not end in a zero byte. The
  // last argument selects the packed form (1) or the one with separators (0).
  EXPECT_EQ(std::string(text, dbfTimestampToString(text, ts, 1)), "20010203040506");
  EXPECT_EQ(std::string(text, dbfTimestampToString(text, ts, 0)), "2001-02-03 04:05:06");
}

TEST(FieldCodec, WritePathHelpers) {
  DbfSharedField f = column('C', 6);
  U8 col[6];
  dbfStoreCharacter(col, 0, bytesOf("abcdef"));
  // Storing at position 2 keeps the two characters before it and blanks the rest of the column, so
  // nothing of "cdef" survives.
  dbfStoreCharacter(col, 2, bytesOf("X"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(col), 6), "abX   ");
  dbfFillNullField(f, DBASE3, col);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(col), 6), "      ");
  DbfSharedField memo = column('M', 4);
  // Non-zero bytes beforehand prove that the null reference is really written. This binary memo
  // column gets zeros, where the character column got blanks.
  U8 ref[4] = {1, 2, 3, 4};
  dbfFillNullField(memo, FOXPRO3, ref);
  EXPECT_EQ(utLoadLe32(ref), 0u);
  U8 dbl[8];
  // Negative zero has its sign bit set; it must be stored as eight zero bytes so that both zeros
  // have one stored form.
  dbfStoreDouble(dbl, -0.0);
  EXPECT_EQ(utLoadLe64(dbl), 0u);
}
