// Piecewise SQLGetData: each piece, the remaining length reported with it, NoData at the end,
// surrogate pairs kept whole, and long values read through both forms of the offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/convert.h"
#include "convert_test_support.h"

namespace {

using R = BaseConvertResult;

// Reads one value through repeated baseConvertToC calls, the way an ODBC application repeats
// SQLGetData until no data is left. readPieces drives the loop and records each call as a Piece,
// the closing NoData or Error call included, so a value delivered in three parts gives a list of
// four. The position between calls is kept by the caller, as a BaseGetDataState or as a plain
// size_t offset, and starts fresh for each value. The tests check single pieces and their
// indicators, or join the pieces and compare them with the whole value.
struct Piece {
  R Result;
  std::string Bytes;  // the piece without its terminator
  SQLLEN Indicator;
};

// Reads the whole value in pieces with `bufferLength`, through the state or the offset form.
std::vector<Piece> readPieces(const BaseValue& value, const BaseColumnInfo& col, SQLSMALLINT cType,
                              SQLLEN bufferLength, bool useState, UtErrorKeeper& diag) {
  std::vector<Piece> pieces;
  BaseGetDataState state;
  size_t offset = 0;
  std::string buffer(static_cast<size_t>(bufferLength), '\0');
  size_t terminator = cType == SQL_C_CHAR ? 1 : cType == SQL_C_WCHAR ? 2 : 0;
  // The bound ends the loop even if the converter never reports NoData; the list then lacks its
  // closing entry.
  for (int guard = 0; guard < 1000000; ++guard) {
    SQLLEN indicator = -99;
    R r = useState ? baseConvertToC(value, col, cType, buffer.data(), bufferLength, &indicator, state, diag)
                   : baseConvertToC(value, col, cType, buffer.data(), bufferLength, &indicator, &offset, diag);
    if (r == R::NoData || r == R::Error) {
      pieces.push_back({r, "", indicator});
      break;
    }
    // The indicator counts everything still unread, so it can exceed what this call delivered:
    // "abcdefgh" with a 4-byte buffer reports 8, and min(8, 4 - 1) gives 3. For NULL the indicator
    // is negative and becomes a huge size_t, so the buffer size limits it and the terminator
    // search below then finds a zero byte at the start.
    size_t length = std::min<size_t>(static_cast<size_t>(indicator), buffer.size() - terminator);
    if (cType == SQL_C_CHAR) {
      // A piece may stop early to keep a UTF-8 sequence whole: find the terminator.
      length = std::min(length, std::string_view(buffer.data(), length + 1).find('\0'));
    }
    // The length computed above is dropped here, because with an odd buffer length such as 9 it
    // can be 7, which is no whole number of 2-byte units. The scan relies on the converter having
    // written a 2-byte terminator.
    if (cType == SQL_C_WCHAR) {
      // A piece may stop one unit early to keep a surrogate pair whole: find the terminator.
      length = 0;
      while (buffer[length] != '\0' || buffer[length + 1] != '\0') length += 2;
    }
    pieces.push_back({r, buffer.substr(0, length), indicator});
  }
  return pieces;
}

TEST(ConvertPiecewise, CharPiecesHoldBufferLengthLessOne) {
  UtErrorKeeper diag;
  BaseValue v = BaseValue::textOf("abcdefgh");
  auto pieces = readPieces(v, testColumn(SQL_VARCHAR), SQL_C_CHAR, 4, false, diag);
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].Bytes, "abc");
  EXPECT_EQ(pieces[0].Indicator, 8);
  EXPECT_EQ(pieces[0].Result, R::SuccessWithInfo);
  EXPECT_EQ(pieces[1].Bytes, "def");
  EXPECT_EQ(pieces[1].Indicator, 5);
  EXPECT_EQ(pieces[2].Bytes, "gh");
  EXPECT_EQ(pieces[2].Indicator, 2);
  EXPECT_EQ(pieces[2].Result, R::Success);
  EXPECT_EQ(pieces[3].Result, R::NoData);
  EXPECT_EQ(diag.getCount(), 2u);  // one 01004 per truncated piece
  EXPECT_STREQ(diag.at(0).State, "01004");
}

// The padded value is "ab" plus four blanks. The second piece consists of padding alone, so the
// position must run on past the end of the stored text.
TEST(ConvertPiecewise, FixedCharPadContinuesAcrossPieces) {
  UtErrorKeeper diag;
  auto pieces = readPieces(BaseValue::textOf("ab"), testColumn(SQL_CHAR, 6, 0, true), SQL_C_CHAR, 4, true, diag);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].Bytes, "ab ");
  EXPECT_EQ(pieces[1].Bytes, "   ");
  EXPECT_EQ(pieces[1].Indicator, 3);
  EXPECT_EQ(pieces[2].Result, R::NoData);
}

TEST(ConvertPiecewise, BinaryAndHexPieces) {
  UtErrorKeeper diag;
  const unsigned char bytes[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
  BaseValue v = BaseValue::binaryOf(bytes, sizeof bytes);
  BaseColumnInfo col = testColumn(SQL_LONGVARBINARY, 100);
  auto raw = readPieces(v, col, SQL_C_BINARY, 2, false, diag);
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[0].Bytes, "\xDE\xAD");
  EXPECT_EQ(raw[0].Indicator, 5);
  EXPECT_EQ(raw[2].Bytes, "\x01");
  EXPECT_EQ(raw[2].Indicator, 1);
  EXPECT_EQ(raw[3].Result, R::NoData);
  // Ten hex digits arrive three at a time, so a piece may end between the two digits of one byte:
  // "DEA", then "DBE" with 10 - 3 = 7 digits left.
  auto hex = readPieces(v, col, SQL_C_CHAR, 4, false, diag);
  std::string joined;
  for (auto& p : hex) joined += p.Bytes;
  EXPECT_EQ(joined, "DEADBEEF01");
  EXPECT_EQ(hex[1].Indicator, 7);
}

// Nothing left to read is not enough to mean NoData: an empty value must succeed once with length
// 0 before the end is reported.
TEST(ConvertPiecewise, EmptyNullAndFixedValuesEndAfterOneCall) {
  UtErrorKeeper diag;
  BaseColumnInfo col = testColumn(SQL_VARCHAR);
  auto empty = readPieces(BaseValue::textOf(""), col, SQL_C_CHAR, 10, false, diag);
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[0].Result, R::Success);
  EXPECT_EQ(empty[0].Indicator, 0);
  EXPECT_EQ(empty[1].Result, R::NoData);
  auto emptyWide = readPieces(BaseValue::textOf(""), col, SQL_C_WCHAR, 10, true, diag);
  ASSERT_EQ(emptyWide.size(), 2u);
  EXPECT_EQ(emptyWide[1].Result, R::NoData);
  auto null = readPieces(BaseValue::null(), col, SQL_C_CHAR, 10, false, diag);
  ASSERT_EQ(null.size(), 2u);
  EXPECT_EQ(null[0].Indicator, SQL_NULL_DATA);
  EXPECT_EQ(null[1].Result, R::NoData);
  auto number = readPieces(BaseValue::integer(5), testColumn(SQL_INTEGER, 10), SQL_C_SLONG, 4, false, diag);
  ASSERT_EQ(number.size(), 2u);
  EXPECT_EQ(number[0].Indicator, 4);
  EXPECT_EQ(number[1].Result, R::NoData);
}

// Text with every UTF-8 length, so pieces end at all positions relative to pairs.
std::string mixedText(size_t repeats) {
  std::string unit = "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a b é € 😀 z: 7 UTF-16 units
  std::string s;
  s.reserve(unit.size() * repeats);
  for (size_t i = 0; i < repeats; ++i) s += unit;
  return s;
}

TEST(ConvertPiecewise, WidePiecesNeverSplitPairs) {
  std::string text = mixedText(40);
  std::u16string expected = baseUtf8ToUtf16(text);
  BaseColumnInfo col = testColumn(SQL_WLONGVARCHAR, 1000000);
  for (bool useState : {false, true}) {
    // Six bytes hold two units and the terminator, the least that can carry a surrogate pair; a
    // smaller buffer could never move past one. Nine bytes hold three units like eight, with one
    // byte left over.
    for (SQLLEN bufferLength : {6, 8, 9, 10, 64}) {
      UtErrorKeeper diag;
      auto pieces = readPieces(BaseValue::textOf(text), col, SQL_C_WCHAR, bufferLength, useState, diag);
      std::string joined;
      size_t returned = 0;
      for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        ASSERT_EQ(p.Indicator, static_cast<SQLLEN>((expected.size() - returned) * 2)) << bufferLength;
        ASSERT_GT(p.Bytes.size(), 0u);
        char16_t last;
        std::memcpy(&last, p.Bytes.data() + p.Bytes.size() - 2, 2);
        // Joining the pieces would hide a split pair, since both halves end up side by side again.
        // Only this look at the last unit of each piece can reveal it.
        EXPECT_FALSE(last >= 0xD800 && last <= 0xDBFF) << "piece ends inside a pair";
        joined += p.Bytes;
        returned += p.Bytes.size() / 2;
      }
      EXPECT_EQ(pieces.back().Result, R::NoData);
      EXPECT_EQ(joined, wideBytes(expected)) << bufferLength;
    }
  }
}

TEST(ConvertPiecewise, LongValueInLargePieces) {
  // 10 MB of mixed text read in 32 KB pieces: linear only when the offset is not recomputed.
  std::string text = mixedText(10 * 1024 * 1024 / 14);
  BaseColumnInfo col = testColumn(SQL_WLONGVARCHAR, 1u << 30);
  std::u16string expected = baseUtf8ToUtf16(text);
  UtErrorKeeper diag;
  auto wide = readPieces(BaseValue::textOf(text), col, SQL_C_WCHAR, 32768, false, diag);
  std::string joined;
  joined.reserve(expected.size() * 2);
  for (auto& p : wide) joined += p.Bytes;
  EXPECT_EQ(joined.size(), expected.size() * 2);
  EXPECT_TRUE(joined == wideBytes(expected));
  EXPECT_EQ(wide.back().Result, R::NoData);

  auto narrow = readPieces(BaseValue::textOf(text), col, SQL_C_CHAR, 32768, true, diag);
  std::string bytes;
  for (auto& p : narrow) bytes += p.Bytes;
  EXPECT_TRUE(bytes == text);
  // Subtracts the real size of the first piece, because a piece can hold fewer than 32767 bytes.
  EXPECT_EQ(narrow[1].Indicator, static_cast<SQLLEN>(text.size() - narrow[0].Bytes.size()));
  for (auto& p : narrow)  // every piece holds whole characters
    EXPECT_EQ(baseUtf8ToUtf16(p.Bytes).find(u'\uFFFD'), std::u16string::npos);
}

TEST(ConvertPiecewise, OtherConversionsBetweenPiecesDoNotDisturbTheOffset) {
  std::string a = mixedText(30);
  std::string b = mixedText(30);  // same length, other bytes
  std::u16string expected = baseUtf8ToUtf16(a);
  BaseColumnInfo col = testColumn(SQL_WVARCHAR, 1000);
  UtErrorKeeper diag;
  size_t offset = 0;
  size_t otherOffset = 0;
  std::string joined;
  char buffer[22];
  for (;;) {
    SQLLEN indicator;
    R r = baseConvertToC(BaseValue::textOf(a), col, SQL_C_WCHAR, buffer, sizeof buffer, &indicator, &offset, diag);
    if (r == R::NoData) break;
    size_t n = 0;
    while (buffer[n] || buffer[n + 1]) n += 2;
    joined.append(buffer, n);
    // Another statement reads another value in pieces in between.
    char other[10];
    // Four units per call against ten for the first value, so this read is still partway through
    // its 210 units when the outer loop ends. Its position is kept apart in otherOffset, and the
    // shared indicator is not examined.
    baseConvertToC(BaseValue::textOf(b), col, SQL_C_WCHAR, other, sizeof other, &indicator, &otherOffset, diag);
  }
  EXPECT_EQ(joined, wideBytes(expected));
}

}  // namespace
