// UTF-8 <-> UTF-16: round trips through every sequence length, and invalid input of both kinds
// turned into U+FFFD the same way by the converters and by the length count.
#include <gtest/gtest.h>

#include "base/convert.h"
#include "base/unicode.h"

namespace {

TEST(Unicode, RoundTripsEverySequenceLength) {
  const std::string samples[] = {
      "",
      "plain ASCII",
      "Gr\xC3\xBC\xC3\x9F" "e",                       // Grüße: 2-byte sequences
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x82\xAC",  // 日本語 €: 3-byte sequences
      "\xF0\x9F\x98\x80 and \xF0\x90\x8D\x88",        // 😀 and 𐍈: surrogate pairs
      "\xF4\x8F\xBF\xBF",                              // U+10FFFF, the last code point
  };
  for (const std::string& s : samples) {
    std::u16string wide = baseUtf8ToUtf16(s);
    EXPECT_EQ(baseUtf16ToUtf8(wide), s);
    EXPECT_EQ(baseUtf16LengthOf(s), wide.size());
  }
  EXPECT_EQ(baseUtf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
  EXPECT_EQ(baseUtf8CharCount("a\xC3\xA4\xF0\x9F\x98\x80"), 3u);
}

TEST(Unicode, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string Input;
    std::u16string Expected;
  } cases[] = {
      {"a\x80z", u"a\uFFFDz"},                 // lone continuation byte
      {"\xC0\x80", u"\uFFFD\uFFFD"},           // overlong NUL
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"},  // cut off by the end
      {"\xE2\x82z", u"\uFFFD\uFFFDz"},          // cut off by an ASCII byte
      {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(baseUtf8ToUtf16(c.Input), c.Expected);
    EXPECT_EQ(baseUtf16LengthOf(c.Input), c.Expected.size());
  }
}

TEST(Unicode, UnpairedSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(baseUtf16ToUtf8(u"\xD800"), "\xEF\xBF\xBD");
  EXPECT_EQ(baseUtf16ToUtf8(u"\xDC00x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(baseUtf16ToUtf8(u"\xD83D\xD83D\xDE00"), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

}  // namespace
