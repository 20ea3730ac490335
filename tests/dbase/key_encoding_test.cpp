// Stored key encodings as tables of value -> bytes, and of values in ascending order whose
// keys must compare in that order (equal values equal).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dbase/index/key_encoding.h"
#include "flat/date_time.h"
#include "flat/engine_errors.h"
#include "util/error.h"

namespace {

// Two upper-case digits per byte, high half first, the form the expected strings of the tables
// use.
std::string hex(const std::vector<U8>& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (U8 x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

// The buffer starts as 0xEE so that a byte the encoder leaves unwritten shows in the result. Its
// size is storedLength(), which can exceed KeyLength: a key of length 3 with a null flag takes 4
// bytes. Use it just for values that must encode, as a failure is recorded here but a key is still
// returned.
std::vector<U8> encode(const DbfKeyShape& shape, const FlatXbaseValue& v) {
  std::vector<U8> key(shape.storedLength(), 0xEE);
  EXPECT_EQ(dbfEncodeKey(shape, v, key), UTSUCCESS);
  return key;
}

// What the parameters mean depends on the type: DBF_ASCII_NUM takes the width and then the
// decimals, as in 6, 2 for " 12.50", while CLP_NUM takes its width from the key length and the
// decimals from param0.
DbfKeyShape shapeOf(DbfKeyType type, U16 length, U16 param0 = 0, U16 param1 = 0) {
  DbfKeyShape s;
  s.Type = type;
  s.KeyLength = length;
  s.Param[0] = param0;
  s.Param[1] = param1;
  return s;
}

FlatXbaseValue num(F64 v) { return FlatXbaseValue::number(v); }
// Dates travel as day numbers, for example 2440588 for 1970-01-01; day number 0 is the empty date.
FlatXbaseValue day(int y, int m, int d) { return FlatXbaseValue::date(BaseDateToJulian(y, m, d)); }

struct BytesCase {
  DbfKeyShape Shape;
  FlatXbaseValue Value;
  const char* Hex;
};

TEST(KeyEncoding, ValuesToBytes) {
  // The flag changes how a zero is stored: its position byte is 0x34 here and 0x35 without the
  // flag, as the two zero cases show.
  DbfKeyShape compat = shapeOf(DBF_BCD_NUM, 12);
  compat.IndexCompatibility = true;
  // A descending numeric key is the ascending key of the negated number: 1234567 gets the bytes
  // that -1234567 has in an ascending index, and the other way round.
  DbfKeyShape clpDesc = shapeOf(CLP_NUM, 8, 0);
  clpDesc.ClipperDescending = true;
  // Descending text is blank-filled first, then each byte c becomes 256 - c: 'A' 0x41 gives 0xBF,
  // 'B' 0x42 gives 0xBE and the filling blank 0x20 gives 0xE0.
  DbfKeyShape charDesc = shapeOf(DBF_STRING, 3);
  charDesc.ClipperDescending = true;
  // A flag byte goes before the text: 0x80 for a value, 0x00 for NULL with the rest zero as well,
  // so NULL sorts ahead of even an empty string.
  DbfKeyShape nullable = shapeOf(DBF_STRING, 3);
  nullable.HasNullFlag = true;
  // Some traces. Packed 123.45 has its point after three digits, so 0x34 + 3 = 0x37, and 0.001 has
  // position -2, giving 0x32. Currency 1.5 is scaled by 10000 to 15000 = 0x3A98 with the sign bit
  // flipped; integers and currency flip just that bit for negatives too, while FOX_NUM inverts
  // them all. Clipper -12.5 is "012.50" with 92 - c for each digit: '0' (48) becomes ',' (44), '1'
  // becomes '+'. An STR that doesn't fit its width is all asterisks.
  const BytesCase cases[] = {
      // Text kinds: blank-filled, cut at the key length, ASCII case by default.
      {shapeOf(DBF_STRING, 5), FlatXbaseValue::character("abc"), "6162632020"},
      {shapeOf(DBF_STRING, 2), FlatXbaseValue::character("abc"), "6162"},
      {shapeOf(DBF_STRING, 3), FlatXbaseValue::null(FlatXbaseType::Character), "202020"},
      {shapeOf(DBF_UPPER, 4), FlatXbaseValue::character("a\xE0z"), "41E05A20"},
      {shapeOf(DBF_LOWER, 3), FlatXbaseValue::character("ABC"), "616263"},
      {charDesc, FlatXbaseValue::character("AB"), "BFBEE0"},
      {nullable, FlatXbaseValue::character("ab"), "80616220"},
      {nullable, FlatXbaseValue::null(FlatXbaseType::Character), "00000000"},
      // Date and timestamp texts.
      {shapeOf(DBF_ASCII_DATE, 8), day(2024, 1, 31), "3230323430313331"},
      {shapeOf(DBF_ASCII_DATE, 8), FlatXbaseValue::date(0), "2020202020202020"},
      {shapeOf(DBF_ASCII_DATE, 14), FlatXbaseValue::timestamp(BaseDateToJulian(2024, 1, 31) + 0.5),
       "3230323430313331313230303030"},
      // STR keys.
      {shapeOf(DBF_ASCII_NUM, 6, 6, 2), num(12.5), "203132"
                                                    "2E3530"},
      {shapeOf(DBF_ASCII_NUM, 4, 4, 0), num(-5), "2020"
                                                 "2D35"},
      {shapeOf(DBF_ASCII_NUM, 3, 3, 0), num(12345), "2A2A2A"},
      // dBASE doubles: day numbers and numbers, little-endian; -0.0 is 0.0; NULL dates 1E100.
      {shapeOf(DBF_F64_NUM, 8), num(1.5), "000000000000F83F"},
      {shapeOf(DBF_F64_NUM, 8), num(-0.0), "0000000000000000"},
      {shapeOf(DBF_F64_DATE, 8), day(1970, 1, 1), "00000000C69E4241"},
      {shapeOf(DBF_F64_DATE, 8), FlatXbaseValue::date(0), "7DC39425AD49B254"},
      // A date in a numeric key (an .ndx of type F) is its day number; the empty date is 0.0.
      {shapeOf(DBF_F64_NUM, 8), day(1970, 1, 1), "00000000C69E4241"},
      {shapeOf(DBF_F64_NUM, 8), FlatXbaseValue::date(0), "0000000000000000"},
      // dBASE IV packed decimal: point position + 0x34, 0x41 (+0x80 negative), digit nibbles.
      {shapeOf(DBF_BCD_NUM, 12), num(123.45), "374112345000000000000000"},
      {shapeOf(DBF_BCD_NUM, 12), num(-123.45), "37C112345000000000000000"},
      {shapeOf(DBF_BCD_NUM, 12), num(0.001), "324110000000000000000000"},
      {shapeOf(DBF_BCD_NUM, 12), num(1), "354110000000000000000000"},
      {shapeOf(DBF_BCD_NUM, 12), num(0), "354100000000000000000000"},
      {shapeOf(DBF_BCD_NUM, 12), num(-0.0), "354100000000000000000000"},
      {compat, num(0), "344100000000000000000000"},
      {shapeOf(DBF_BCD_NUM, 12), num(123456789012345678.0), "464112345678901234600000"},  // 15 digits
      // FoxPro order: big-endian, sign bit set for non-negatives, all bits inverted otherwise.
      {shapeOf(FOX_NUM, 8), num(1), "BFF0000000000000"},
      {shapeOf(FOX_NUM, 8), num(-1), "400FFFFFFFFFFFFF"},
      {shapeOf(FOX_NUM, 8), num(-0.0), "8000000000000000"},
      {shapeOf(FOX_DATE, 8), day(1970, 1, 1), "C1429EC600000000"},
      {shapeOf(FOX_DATE, 8), FlatXbaseValue::date(0), "D4B249AD2594C37D"},
      {shapeOf(FOX_INTEGER, 4), num(42), "8000002A"},
      {shapeOf(FOX_INTEGER, 4), num(-1), "7FFFFFFF"},
      {shapeOf(FOX_INTEGER, 4), num(-2147483648.0), "00000000"},
      {shapeOf(FOX_CURRENCY, 8), num(1.5), "8000000000003A98"},
      {shapeOf(FOX_CURRENCY, 8), num(-1.5), "7FFFFFFFFFFFC568"},
      {shapeOf(DBF_BOOLEAN, 1), FlatXbaseValue::logical(true), "54"},
      {shapeOf(DBF_BOOLEAN, 1), FlatXbaseValue::null(FlatXbaseType::Logical), "46"},
      // Clipper digit texts: '0'-filled, negatives complemented (92 - c), '.' unchanged.
      {shapeOf(CLP_NUM, 8, 0), num(-1234567), "2C2B2A2928272625"},  // ",+*)('&%"
      {shapeOf(CLP_NUM, 8, 0), num(1234567), "3031323334353637"},
      {shapeOf(CLP_NUM, 6, 2), num(-12.5), "2C2B2A2E272C"},        // ",+*.',"
      {shapeOf(CLP_NUM, 4, 0), num(-0.0), "30303030"},
      {clpDesc, num(1234567), "2C2B2A2928272625"},
      {clpDesc, num(-1234567), "3031323334353637"},
      {shapeOf(CLP_DESC_DATE, 10), day(2024, 1, 31), "30303032373731343637"},  // 5231808 - 2460341
  };
  // Each case gets an error list of its own, so nothing recorded for one value carries over to the
  // next.
  for (const BytesCase& c : cases) {
    UtErrorKeeper list;
    UtErrorListScope scope(list);
    EXPECT_EQ(hex(encode(c.Shape, c.Value)), c.Hex) << "type " << int(c.Shape.Type);
  }
}

TEST(KeyEncoding, ValuesOutOfTheEncodingsRangeFail) {
  // The first two are one past either end of a 32-bit integer; the ends themselves are valid and
  // are encoded in the other tests. NaN is listed because it compares false with both limits, so a
  // check written as "below or above" would let it through.
  for (F64 v : {2147483648.0, -2147483649.0, static_cast<F64>(NAN)}) {
    UtErrorKeeper list;
    UtErrorListScope scope(list);
    std::vector<U8> key(4);
    EXPECT_EQ(dbfEncodeKey(shapeOf(FOX_INTEGER, 4), num(v), key), UTFAILURE);
    EXPECT_EQ(list.getLastErrorNumber(), FLAT_ERR_RANGE);
  }
  // A new list, so that the count of one below belongs to the currency failure alone. Currency is
  // stored times 10000 in 64 bits, far too small for 1e300.
  UtErrorKeeper list;
  UtErrorListScope scope(list);
  std::vector<U8> key(8);
  EXPECT_EQ(dbfEncodeKey(shapeOf(FOX_CURRENCY, 8), num(1e300), key), UTFAILURE);
  EXPECT_EQ(list.getCount(), 1u);
}

// Each list is in ascending order; neighbours with the same value must compare equal.
TEST(KeyEncoding, KeysCompareInValueOrder) {
  DbfKeyShape compat = shapeOf(DBF_BCD_NUM, 12);
  // The values must be strictly ascending, as neighbours are checked with "less than". Two values
  // that encode to the same key, such as 0.0 and -0.0, can't stand side by side here.
  struct OrderCase {
    DbfKeyShape Shape;
    std::vector<FlatXbaseValue> Values;
  };
  // The ends go beyond what a packed decimal can hold plainly: 1e300 has point position 301, and
  // 301 + 0x34 = 353 doesn't fit the one position byte. The list asks just that such values still
  // sort outside their neighbours.
  const std::vector<F64> numbers = {-1e300, -1e10, -123.45, -1, -0.5, -1e-300, 0, 1e-300, 0.001, 0.5, 1, 123.45, 1e10, 1e300};
  std::vector<FlatXbaseValue> numberValues;
  for (F64 n : numbers) numberValues.push_back(num(n));
  // The empty date is left out; it encodes as 1E100 and so lies above all of these days.
  const std::vector<FlatXbaseValue> days = {day(1, 1, 1), day(1899, 12, 31), day(1970, 1, 1), day(2024, 2, 29),
                                            day(9999, 12, 31)};
  std::vector<FlatXbaseValue> clipperNumbers;
  // These are chosen for the width 7 with 2 decimals used below: 999.5 fits as "0999.50", and no
  // two values become the same text at two decimals, which the strict comparison would reject.
  for (F64 n : {-999.5, -12.5, -1.0, -0.25, 0.0, 0.25, 1.0, 12.5, 999.5}) clipperNumbers.push_back(num(n));
  DbfKeyShape nullable = shapeOf(DBF_STRING, 2);
  nullable.HasNullFlag = true;
  // Several of these can't be compared as plain bytes, so the order has to come from
  // dbfCompareKeys: doubles in little-endian form start with their least significant byte, and in
  // STR text "  -10" has '-' where "   -5" has a blank, which would put -10 above -5.
  const OrderCase cases[] = {
      {shapeOf(DBF_F64_NUM, 8), numberValues},
      {shapeOf(DBF_BCD_NUM, 12), numberValues},
      {shapeOf(FOX_NUM, 8), numberValues},
      {shapeOf(DBF_F64_DATE, 8), days},
      {shapeOf(FOX_DATE, 8), days},
      {shapeOf(CLP_NUM, 7, 2), clipperNumbers},
      {shapeOf(FOX_INTEGER, 4), {num(-2147483648.0), num(-70000), num(-1), num(0), num(1), num(255), num(256), num(2147483647)}},
      {shapeOf(FOX_CURRENCY, 8), {num(-1e12), num(-1.5), num(-0.0001), num(0), num(0.0001), num(1.5), num(1e12)}},
      {shapeOf(DBF_ASCII_NUM, 5, 5, 0), {num(-10), num(-5), num(0), num(5), num(10)}},
      {shapeOf(DBF_STRING, 3), {FlatXbaseValue::character("A"), FlatXbaseValue::character("AB"),
                                FlatXbaseValue::character("a"), FlatXbaseValue::character("\xE0")}},  // bytes, unsigned
      {nullable, {FlatXbaseValue::null(FlatXbaseType::Character), FlatXbaseValue::character(""),
                  FlatXbaseValue::character("a")}},
      {shapeOf(DBF_BOOLEAN, 1), {FlatXbaseValue::logical(false), FlatXbaseValue::logical(true)}},
  };
  for (const OrderCase& c : cases) {
    std::vector<std::vector<U8>> keys;
    for (const FlatXbaseValue& v : c.Values) keys.push_back(encode(c.Shape, v));
    // Each pair is compared in both directions and each later key with itself, so a comparison
    // that always answers "less" can't pass.
    for (size_t i = 1; i < keys.size(); ++i) {
      EXPECT_LT(dbfCompareKeys(c.Shape, keys[i - 1].data(), keys[i].data()), 0)
          << "type " << int(c.Shape.Type) << " at " << i << ": " << hex(keys[i - 1]) << " " << hex(keys[i]);
      EXPECT_GT(dbfCompareKeys(c.Shape, keys[i].data(), keys[i - 1].data()), 0) << "type " << int(c.Shape.Type);
      EXPECT_EQ(dbfCompareKeys(c.Shape, keys[i].data(), keys[i].data()), 0);
    }
  }
  // The FoxPro and Clipper orders are byte orders: a plain byte comparison agrees.
  for (size_t i = 1; i < numbers.size(); ++i) {
    // Inverting the negatives is what makes this work: -1 starts with 40 0F and -0.5 with 40 1F,
    // so the larger value has the larger bytes, and both stay below the 80 that zero starts with.
    U8 a[8], b[8];
    dbfConvertF64ToFoxNum(numbers[i - 1], a);
    dbfConvertF64ToFoxNum(numbers[i], b);
    EXPECT_LT(std::memcmp(a, b, 8), 0) << numbers[i];
    // The way back must be exact to the last bit, since the conversion just flips bits and rounds
    // nothing.
    EXPECT_EQ(dbfConvertFoxNumToF64(b), numbers[i]);
  }
  // A descending Clipper index holds its numbers byte-wise in the opposite order.
  DbfKeyShape desc = shapeOf(CLP_NUM, 7, 2);
  // With the flag, -12.5 is stored as "0012.50" and 12.5 as its complement starting with ','. '0'
  // (0x30) is above ',' (0x2C), so the smaller number has the larger bytes.
  desc.ClipperDescending = true;
  for (size_t i = 1; i < clipperNumbers.size(); ++i) {
    const std::vector<U8> a = encode(desc, clipperNumbers[i - 1]), b = encode(desc, clipperNumbers[i]);
    EXPECT_GT(std::memcmp(a.data(), b.data(), a.size()), 0) << clipperNumbers[i].Number;
  }
  // A packed-decimal zero equals zero whatever its position byte.
  compat.IndexCompatibility = true;
  // The two zeros differ in byte 0, 0x35 against 0x34, and a byte comparison would call them
  // different. Yet 1e-300 and -1e-300 must still fall on either side of zero, although their point
  // position is far below the zero's own.
  const std::vector<U8> z1 = encode(shapeOf(DBF_BCD_NUM, 12), num(0)), z2 = encode(compat, num(0));
  EXPECT_EQ(dbfKeyCompareBCD(z1.data(), z2.data()), 0);
  EXPECT_LT(dbfKeyCompareBCD(z2.data(), encode(compat, num(1e-300)).data()), 0);
  EXPECT_GT(dbfKeyCompareBCD(z2.data(), encode(compat, num(-1e-300)).data()), 0);
}

TEST(KeyEncoding, DamagedPackedDecimalsCompareWithinTheirTwelveBytes) {
  // Byte 1 says how many mantissa bytes count: 0x41 eight (bytes 2-9); values that would ask
  // for up to 15 are held to the 10 the key has (bytes 2-11), never read past it.
  struct Case {
    // 0x77 counts byte 11, so the key with the larger byte is greater. 0xF7 is the same with the
    // sign bit 0x80 set, and the larger magnitude then sorts lower. With 0x41 and 0x7F byte 11
    // must make no difference.
    U8 Byte1;
    int Sign;  // of comparing a key with one whose byte 11 is smaller
  };
  for (const Case c : {Case{0x41, 0}, Case{0x77, 1}, Case{0xF7, -1}, Case{0x7F, 0}}) {
    // The vectors hold exactly the twelve bytes of a key, so a memory checker would notice a read
    // past the end. Equal contents are compared first, which ties any later difference to byte 11
    // alone.
    std::vector<U8> a(12, 0x99), b(12, 0x99);
    a[1] = b[1] = c.Byte1;
    EXPECT_EQ(dbfKeyCompareBCD(a.data(), b.data()), 0);
    b[11] = 0x98;
    EXPECT_EQ(dbfKeyCompareBCD(a.data(), b.data()), c.Sign) << int(c.Byte1);
  }
}

TEST(KeyEncoding, AsciiNumbersCompareDigitByDigit) {
  struct Case {
    const char* A;
    const char* B;
    int Sign;
  };
  // Every text is exactly five characters, the length passed below. The negatives matter most: the
  // sign may stand in different columns, as in "  -10" and "   -5", and between two negatives the
  // larger digits mean the smaller number, as in "-1.50" and "-1.25".
  const Case cases[] = {
      {"   -5", "    5", -1}, {"  -10", "   -5", -1}, {"    0", "   -1", 1},
      {"   10", "    9", 1},  {" 1.50", " 1.50", 0},  {"-1.50", "-1.25", -1},
  };
  for (const Case& c : cases) {
    const int r = dbfCompareAsciiNum(reinterpret_cast<const U8*>(c.A), reinterpret_cast<const U8*>(c.B), 5);
    // Just the sign of the result is compared, so the function is free to return any positive or
    // negative number.
    EXPECT_EQ((r > 0) - (r < 0), c.Sign) << c.A << " vs " << c.B;
  }
}

}  // namespace
