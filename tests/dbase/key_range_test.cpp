// Range scans over stored keys: LIKE prefixes (the escape honoured, folded as UPPER keys are),
// stored keys against LIKE patterns, start keys and the end-of-range test, STR limits at the key length.
#include <gtest/gtest.h>

#include "dbase/index/key_range.h"
#include "flat/index_range.h"

namespace {

// Checks the pieces a range scan over stored index keys is built from: the literal prefix of a
// LIKE pattern, the match of a stored key against a pattern, the key a scan starts at and the test
// that ends it. The helpers build a key shape, encode a value through the real encoder and print
// bytes as hex, so expectations can be written either as values or as exact bytes. In the end
// tests -1 means the key is still before the end, 0 that it equals an inclusive limit and 1 that
// the scan has passed its end. The physical direction of the scan decides which limit starts it
// and which one ends it.
std::vector<U8> bytes(std::string_view s) { return std::vector<U8>(s.begin(), s.end()); }

std::string hex(const std::vector<U8>& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (U8 x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

// Sets the type and key length alone; tests that need a null flag, a negated key or a text width
// set those members afterwards.
DbfKeyShape shapeOf(DbfKeyType type, U16 length) {
  DbfKeyShape s;
  s.Type = type;
  s.KeyLength = length;
  return s;
}

std::vector<U8> key(const DbfKeyShape& shape, const FlatXbaseValue& v) {
  // The buffer takes storedLength(), not KeyLength: a shape with a null flag stores one byte more.
  // With KeyLength 4 the nullable start key below is five bytes, 80 78 00 00 00.
  std::vector<U8> k(shape.storedLength());
  EXPECT_EQ(dbfEncodeKey(shape, v, k), UTSUCCESS);
  return k;
}

TEST(KeyRange, LikePrefixHonoursTheEscape) {
  // The C++ literals double each backslash, so "ab\\%c%" is the pattern ab\%c%: the escaped %
  // joins the prefix and the bare one ends it, giving ab%c. An unescaped '_' ends the prefix as
  // well. A backslash at the very end has nothing to escape and stays in the prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"abc%", "abc"}, {"ab\\%c%", "ab%c"}, {"a_c", "a"},  {"%x", ""},
      {"abc", "abc"},  {"a\\_b_", "a_b"},   {"ab\\", "ab\\"}, {"\\\\%", "\\"},
  };
  for (const auto& [pattern, prefix] : cases) EXPECT_EQ(dbfLikePrefix(pattern), prefix) << pattern;
}

TEST(KeyRange, StoredKeysMatchLikePatterns) {
  DbfKeyShape plain = shapeOf(DBF_STRING, 6), upper = shapeOf(DBF_UPPER, 6), desc = shapeOf(DBF_STRING, 6),
              nullable = shapeOf(DBF_STRING, 3);
  desc.ClipperDescending = true;
  nullable.HasNullFlag = true;
  const FlatXbaseValue abc = FlatXbaseValue::character("abc");
  EXPECT_TRUE(dbfIsNativeLikePattern(plain, key(plain, abc).data(), "abc"));  // trailing blanks ignored
  EXPECT_TRUE(dbfIsNativeLikePattern(plain, key(plain, abc).data(), "ab%"));
  // Plain keys compare case-sensitively, in contrast to the upper-case key below, where the
  // pattern is folded too.
  EXPECT_FALSE(dbfIsNativeLikePattern(plain, key(plain, abc).data(), "AB%"));
  EXPECT_TRUE(dbfIsNativeLikePattern(upper, key(upper, abc).data(), "ab%"));  // folded as the key
  EXPECT_TRUE(dbfIsNativeLikePattern(desc, key(desc, abc).data(), "a_c"));    // negated back
  EXPECT_TRUE(dbfIsNativeLikePattern(nullable, key(nullable, abc).data(), "a%"));
}

TEST(KeyRange, LikeStartKeysAndEnd) {
  DbfKeyShape plain = shapeOf(DBF_STRING, 5), upper = shapeOf(DBF_UPPER, 5), desc = shapeOf(DBF_STRING, 5),
              nullable = shapeOf(DBF_STRING, 4);
  desc.ClipperDescending = true;
  nullable.HasNullFlag = true;
  struct Case {
    DbfKeyShape Shape;
    const char* Pattern;
    bool PhysicallyDescending;
    const char* Hex;
  };
  // The prefix is followed by fill bytes up to the stored length: 00 for an ascending start and FF
  // for a descending one, so the scan begins at the near edge of the matching keys. The negated
  // shape stores 41 42 as BF BE (0x100 minus each byte) and its fill is 00 even when descending. A
  // prefix longer than the key is cut: abcdefgh gives 61 62 63 64 65 at length 5.
  const Case cases[] = {
      {plain, "ab\\%%", false, "6162250000"},
      {plain, "ab%", true, "6162FFFFFF"},
      {upper, "ab_", false, "4142000000"},
      {desc, "AB%", true, "BFBE000000"},
      {nullable, "x%", false, "8078000000"},
      {plain, "%x", false, "0000000000"},
      {plain, "abcdefgh%", false, "6162636465"},
  };
  for (const Case& c : cases) {
    std::vector<U8> k(c.Shape.storedLength());
    dbfLikeStartKey(c.Shape, c.Pattern, c.PhysicallyDescending, k);
    EXPECT_EQ(hex(k), c.Hex) << c.Pattern;
  }
  // "abd" still begins with the prefix "ab", so the scan goes on; "ac" sorts after each key with
  // that prefix, so the next line expects the end.
  EXPECT_EQ(dbfLikeCompareToEnd(plain, bytes("abd  ").data(), "ab%"), -1);
  EXPECT_EQ(dbfLikeCompareToEnd(plain, bytes("ac   ").data(), "ab%"), 1);
  EXPECT_EQ(dbfLikeCompareToEnd(plain, bytes("a%c  ").data(), "a\\%%"), -1);
  EXPECT_EQ(dbfLikeCompareToEnd(upper, bytes("ABX  ").data(), "ab%"), -1);
  EXPECT_EQ(dbfLikeCompareToEnd(plain, bytes("zzz  ").data(), "%"), -1);  // an empty prefix never ends
  EXPECT_EQ(dbfLikeCompareToEnd(desc, key(desc, FlatXbaseValue::character("ABC")).data(), "AB%"), -1);
}

TEST(KeyRange, LowestKeysOfEachKind) {
  struct Case {
    DbfKeyShape Shape;
    bool Descending;
    const char* Hex;
  };
  // Descending asks for the opposite extreme, the key a backward scan starts from. Read as
  // little-endian doubles, the two DBF_F64_NUM rows are the most negative and the largest finite
  // value. The FOX_NUM row is the most negative double with its bits inverted and its high byte
  // first, which makes it low in plain byte order.
  const Case cases[] = {
      {shapeOf(DBF_STRING, 3), false, "000000"},
      {shapeOf(DBF_STRING, 3), true, "FFFFFF"},
      {shapeOf(DBF_F64_NUM, 8), false, "FFFFFFFFFFFFEFFF"},
      {shapeOf(DBF_F64_NUM, 8), true, "FFFFFFFFFFFFEF7F"},
      {shapeOf(DBF_BCD_NUM, 12), false, "FFFFFFFFFFFFFFFFFFFFFFFF"},
      {shapeOf(DBF_BCD_NUM, 12), true, "FF7FFFFFFFFFFFFFFFFFFFFF"},
      {shapeOf(FOX_NUM, 8), false, "0010000000000000"},
      {shapeOf(FOX_INTEGER, 4), false, "00000000"},
      {shapeOf(FOX_CURRENCY, 8), false, "0000000000000000"},
      {shapeOf(CLP_NUM, 4), false, "00000000"},
  };
  for (const Case& c : cases) {
    std::vector<U8> k(c.Shape.storedLength());
    dbfLowestKey(c.Shape, c.Descending, k);
    EXPECT_EQ(hex(k), c.Hex) << int(c.Shape.Type);
  }
}

TEST(KeyRange, StartKeysAndTheEndOfARange) {
  const DbfKeyShape fox = shapeOf(FOX_NUM, 8);
  // The vector returned by n() is a temporary that lives until the end of the full expression, so
  // its data() pointer may be passed to a call but must not be kept for a later statement.
  const auto n = [&](F64 v) { return key(fox, FlatXbaseValue::number(v)); };
  std::vector<U8> start(8);
  dbfGenerateStartKey(fox, n(3).data(), n(10).data(), false, start);
  EXPECT_EQ(start, n(3));
  dbfGenerateStartKey(fox, n(3).data(), n(10).data(), true, start);
  EXPECT_EQ(start, n(10));
  // A null lower limit falls back to the lowest key of the shape, the same bytes the previous test
  // pins for FOX_NUM.
  dbfGenerateStartKey(fox, nullptr, n(10).data(), false, start);
  EXPECT_EQ(hex(start), "0010000000000000");

  // Ascending with an upper limit: inclusive (<=) or not (<).
  EXPECT_EQ(dbfCompareToEndKey(fox, n(5).data(), nullptr, 0, n(10).data(), O_LE, false), -1);
  EXPECT_EQ(dbfCompareToEndKey(fox, n(10).data(), nullptr, 0, n(10).data(), O_LE, false), 0);
  EXPECT_EQ(dbfCompareToEndKey(fox, n(10).data(), nullptr, 0, n(10).data(), O_LT, false), 1);
  EXPECT_EQ(dbfCompareToEndKey(fox, n(11).data(), nullptr, 0, n(10).data(), O_LE, false), 1);
  // Without an upper limit an ascending scan has no end key, and the lower limit does not stop it:
  // 1e300 is still inside.
  EXPECT_EQ(dbfCompareToEndKey(fox, n(1e300).data(), n(3).data(), O_GE, nullptr, 0, false), -1);
  // Physically descending: the lower limit ends the scan.
  EXPECT_EQ(dbfCompareToEndKey(fox, n(5).data(), n(3).data(), O_GT, nullptr, 0, true), -1);
  // A key equal to an exclusive limit is already past the end (1), while the inclusive limit on
  // the next line reports 0 so that the key itself is still returned.
  EXPECT_EQ(dbfCompareToEndKey(fox, n(3).data(), n(3).data(), O_GT, nullptr, 0, true), 1);
  EXPECT_EQ(dbfCompareToEndKey(fox, n(3).data(), n(3).data(), O_GE, nullptr, 0, true), 0);
  EXPECT_EQ(dbfCompareToEndKey(fox, n(2).data(), n(3).data(), O_GE, nullptr, 0, true), 1);
}

TEST(KeyRange, StrKeysUseLimitTextsAtTheKeyLength) {
  DbfKeyShape str = shapeOf(DBF_ASCII_NUM, 5);
  // Gives the text width as well as the key length, so numbers are stored right-aligned in five
  // characters: 3 becomes four blanks and "3".
  str.Param[0] = 5;
  const auto s = [&](F64 v) { return key(str, FlatXbaseValue::number(v)); };
  std::vector<U8> start(5);
  // From -5 to 5 the scan starts at the all-blank key: negative texts do not sort first.
  dbfGenerateStartKey(str, s(-5).data(), s(5).data(), false, start);
  // A blank (0x20) sorts below '-' (0x2D), so the text of 5 comes before the text of -5. Starting
  // at the key of -5 would skip the keys of 0 to 5.
  EXPECT_EQ(start, bytes("     "));
  dbfGenerateStartKey(str, s(3).data(), s(7).data(), false, start);
  EXPECT_EQ(start, bytes("    3"));
  dbfGenerateStartKey(str, nullptr, nullptr, false, start);  // "-9999" and "99999"
  EXPECT_EQ(start, bytes("     "));
  // A missing upper limit becomes the largest text of the width, five nines, and a descending scan
  // starts there.
  dbfGenerateStartKey(str, nullptr, nullptr, true, start);
  EXPECT_EQ(start, bytes("99999"));
  dbfGenerateStartKey(str, s(3).data(), nullptr, false, start);
  EXPECT_EQ(start, bytes("    3"));

  EXPECT_EQ(dbfCompareToEndKey(str, s(5).data(), s(3).data(), O_GE, s(7).data(), O_LE, false), -1);
  EXPECT_EQ(dbfCompareToEndKey(str, s(7).data(), s(3).data(), O_GE, s(7).data(), O_LE, false), 0);
  EXPECT_EQ(dbfCompareToEndKey(str, s(8).data(), s(3).data(), O_GE, s(7).data(), O_LE, false), 1);
  EXPECT_EQ(dbfCompareToEndKey(str, s(8).data(), s(3).data(), O_GE, nullptr, 0, false), -1);  // up to "99999"
  // By bytes the text of 1 lies below the text of -5, so a plain comparison with the lower limit
  // would end this descending scan too early; the expected answer is to go on.
  EXPECT_EQ(dbfCompareToEndKey(str, s(1).data(), s(-5).data(), O_GE, s(5).data(), O_LE, true), -1);
}

}  // namespace
