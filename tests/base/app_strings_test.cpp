// The application's side of string arguments: a narrow answer cut at a UTF-8 boundary (bytes
// that are no UTF-8 cut where they fall), a wide one in characters or bytes without splitting a
// surrogate pair, and wide input read with lengths in the scope's unit.
#include <gtest/gtest.h>

#include <vector>

#include "base/app_strings.h"
#include "base/unicode.h"

namespace {

TEST(AppStrings, NarrowCutsFallBeforeAUtf8Sequence) {
  struct Case {
    std::string Text;
    size_t Capacity;  // bytes of text that may be written
    size_t Fits;
  } cases[] = {
      {"ab", 5, 2},
      {"a\xC3\xA9z", 2, 1},          // inside é
      {"a\xC3\xA9z", 3, 3},          // after é
      {"\xE2\x82\xAC!", 2, 0},       // inside €: nothing fits
      {"\xF0\x9F\x98\x80", 3, 0},    // inside 😀
      {"x\xF0\x9F\x98\x80y", 4, 1},  // inside 😀
      {"a\x80\x80\x80\x80", 3, 3},   // continuation bytes without a lead: not UTF-8, cut there
      {"\xE9\x80t", 1, 1},           // cp1252 "é€t": not a valid sequence, cut where it falls
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(c.Fits, baseUtf8PrefixFitting(c.Text, c.Capacity));
  }
}

TEST(AppStrings, AnswersFollowTheScope) {
  const std::string text = "\xD0\xA8" "a\xF0\x9F\x98\x80";  // Ш a 😀: 4 UTF-16 units, 7 bytes
  struct Case {
    BaseAppStringForm Form;
    SQLLEN BufferLength;
    std::u16string Written;  // narrow cases compare bytes widened one to one
    SQLLEN Length;
    bool Truncated;
  } cases[] = {
      {BaseAppStringForm::Narrow, 8, u"\xD0\xA8" u"a\xF0\x9F\x98\x80", 7, false},
      {BaseAppStringForm::Narrow, 7, u"\xD0\xA8" u"a", 7, true},
      {BaseAppStringForm::WideChars, 5, u"\u0428a\U0001F600", 4, false},
      {BaseAppStringForm::WideChars, 4, u"\u0428a", 4, true},  // the pair is not split
      {BaseAppStringForm::WideChars, 3, u"\u0428a", 4, true},
      {BaseAppStringForm::WideBytes, 10, u"\u0428a\U0001F600", 8, false},
      {BaseAppStringForm::WideBytes, 9, u"\u0428a", 8, true},  // an odd byte length counts whole units
      {BaseAppStringForm::WideBytes, 1, u"", 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.BufferLength);
    BaseAppStringsScope scope(c.Form);
    std::vector<SQLWCHAR> buffer(16, 0x2A2A);
    SQLLEN length = -1;
    EXPECT_EQ(c.Truncated, baseCopyOutAppString(text, buffer.data(), c.BufferLength, length));
    EXPECT_EQ(c.Length, length);
    std::u16string got;
    if (c.Form == BaseAppStringForm::Narrow) {
      const char* p = reinterpret_cast<const char*>(buffer.data());
      for (; *p; ++p) got += static_cast<char16_t>(static_cast<unsigned char>(*p));
    } else {
      for (size_t i = 0; buffer[i] != 0 && buffer[i] != 0x2A2A; ++i) got += static_cast<char16_t>(buffer[i]);
      if (c.BufferLength >= 2) {
        EXPECT_EQ(0, buffer[got.size()]) << "terminated";
      }
    }
    EXPECT_EQ(c.Written, got);
  }
  // Without a buffer only the length is answered.
  BaseAppStringsScope scope(BaseAppStringForm::WideChars);
  SQLLEN length = -1;
  EXPECT_FALSE(baseCopyOutAppString(text, nullptr, 0, length));
  EXPECT_EQ(4, length);
}

TEST(AppStrings, WideInputIsReadInTheScopesUnit) {
  const std::u16string in = u"\u0428a\U0001F600b";
  const auto* units = reinterpret_cast<const SQLWCHAR*>(in.c_str());
  std::string_view out;
  {
    BaseAppStringsScope scope(BaseAppStringForm::WideChars);
    ASSERT_TRUE(baseReadWideInput(units, SQL_NTS, out));
    EXPECT_EQ("\xD0\xA8" "a\xF0\x9F\x98\x80" "b", out);
    ASSERT_TRUE(baseReadWideInput(units, 2, out));
    EXPECT_EQ("\xD0\xA8" "a", out);
    ASSERT_TRUE(baseReadWideInput(units, 3, out));  // the half of a pair becomes U+FFFD
    EXPECT_EQ("\xD0\xA8" "a\xEF\xBF\xBD", out);
    EXPECT_FALSE(baseReadWideInput(units, -7, out));
  }
  BaseAppStringsScope scope(BaseAppStringForm::WideBytes);
  ASSERT_TRUE(baseReadWideInput(units, 8, out));
  EXPECT_EQ("\xD0\xA8" "a\xF0\x9F\x98\x80", out);
  ASSERT_TRUE(baseReadWideInput(units, 3, out));  // an odd byte count reads whole units
  EXPECT_EQ("\xD0\xA8", out);
}

}  // namespace
