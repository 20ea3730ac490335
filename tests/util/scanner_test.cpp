/*
 * Feeds short texts to the scanner and checks the kind, exact text and offset of the tokens it
 * gives. Whole-text tests collect tokens through one helper and compare lists, while the others
 * step with next and peek to check rewinding, unquoting and failure. Parenthesis matching is a
 * mode of the scanner, so tests that need it switch it on before the first token.
 */
#include "util/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/error.h"

namespace {

struct Seen {
  UtTokenKind Kind;
  std::string Text;
  size_t Position;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> scanAll(UtScanner& scanner) {
  std::vector<Seen> out;
  UtToken t;
  // A failure ends the loop just as End does, so a scan that breaks off shows up as a list that is
  // too short.
  while (scanner.next(t) == UTSUCCESS && t.Kind != UtTokenKind::End)
    out.push_back(Seen{t.Kind, std::string(t.Text), t.Position});
  return out;
}

using K = UtTokenKind;

TEST(UtScanner, KindsAndPositions) {
  // The doubled quote stays in the token text: 'it''s' takes offsets 11 to 17, so the comma is at
  // 18. Two dashes do not start a comment but come out as two tokens, whereas >= is one.
  UtScanner s("SELECT a1, 'it''s', \"x y\" FROM [t] WHERE n >= 1.5e2 -- c");
  const std::vector<Seen> expected = {
      {K::Identifier, "SELECT", 0}, {K::Identifier, "a1", 7},        {K::Punctuation, ",", 9},
      {K::String, "'it''s'", 11},   {K::Punctuation, ",", 18},       {K::QuotedIdentifier, "\"x y\"", 20},
      {K::Identifier, "FROM", 26},  {K::QuotedIdentifier, "[t]", 31}, {K::Identifier, "WHERE", 35},
      {K::Identifier, "n", 41},     {K::Punctuation, ">=", 43},      {K::Number, "1.5e2", 46},
      {K::Punctuation, "-", 52},    {K::Punctuation, "-", 53},       {K::Identifier, "c", 55},
  };
  EXPECT_EQ(scanAll(s), expected);
}

TEST(UtScanner, PeekDoesNotConsume) {
  UtScanner s("FOR (x)");
  UtToken a, b;
  ASSERT_EQ(s.peek(a), UTSUCCESS);
  ASSERT_EQ(s.peek(b), UTSUCCESS);
  EXPECT_TRUE(a.isKeyword("for"));
  EXPECT_EQ(a.Text, b.Text);
  ASSERT_EQ(s.next(a), UTSUCCESS);
  ASSERT_EQ(s.next(a), UTSUCCESS);
  EXPECT_TRUE(a.is("("));
  const size_t back = s.getPosition();
  ASSERT_EQ(s.next(a), UTSUCCESS);
  s.setPosition(back);
  ASSERT_EQ(s.next(b), UTSUCCESS);
  EXPECT_EQ(a.Position, b.Position);
}

TEST(UtScanner, MatchParensGivesNestedGroupAsOneToken) {
  // The parentheses inside ')(' and [)] are quoted and must not change the nesting depth, or the
  // group would end early.
  UtScanner s("ON emp (UPPER(name) + ')(' + [)], id) FOR x");
  s.setMatchParens(true);
  UtToken t;
  ASSERT_EQ(s.next(t), UTSUCCESS);
  ASSERT_EQ(s.next(t), UTSUCCESS);
  ASSERT_EQ(s.next(t), UTSUCCESS);
  EXPECT_EQ(t.Kind, K::Group);
  EXPECT_EQ(t.Text, "(UPPER(name) + ')(' + [)], id)");
  EXPECT_EQ(t.unquoted(), "UPPER(name) + ')(' + [)], id");
  EXPECT_EQ(t.Position, 7u);
  ASSERT_EQ(s.next(t), UTSUCCESS);
  EXPECT_TRUE(t.isKeyword("FOR"));
  EXPECT_EQ(s.getRest(), " x");
}

TEST(UtScanner, UnquotedUndoesDoubledDelimiters) {
  UtScanner s("'it''s' \"a\"\"b\" [c]]d] `e`");
  std::vector<std::string> values;
  UtToken t;
  while (s.next(t) == UTSUCCESS && t.Kind != K::End) values.push_back(t.unquoted());
  EXPECT_EQ(values, (std::vector<std::string>{"it's", "a\"b", "c]d", "e"}));
}

TEST(UtScanner, UnclosedQuoteOrGroupFailsAtItsOffset) {
  // In all three texts the opener left unclosed is at offset 2; in the last, the only closing
  // parenthesis is inside a string.
  for (const char* text : {"a 'b", "a (b (c)", "a (')'"}) {
    UtErrorKeeper errors;
    UtErrorListScope scope(errors);
    UtScanner s(text);
    s.setMatchParens(true);
    UtToken t;
    ASSERT_EQ(s.next(t), UTSUCCESS);
    // A failed call must leave the position where it was, after the first token.
    const size_t at = s.getPosition();
    EXPECT_EQ(s.next(t), UTFAILURE) << text;
    EXPECT_EQ(s.getPosition(), at);
    ASSERT_EQ(errors.getCount(), 1u);
    EXPECT_EQ(errors.getLastErrorNumber(), UT_ERR_UNTERMINATED_QUOTE);
    EXPECT_NE(errors.at(0).Text.find("offset 2"), std::string::npos) << errors.at(0).Text;
  }
}

TEST(UtScanner, WithoutMatchParensParenthesesArePunctuation) {
  UtScanner s("f(x))");
  const std::vector<Seen> expected = {{K::Identifier, "f", 0}, {K::Punctuation, "(", 1}, {K::Identifier, "x", 2},
                                      {K::Punctuation, ")", 3}, {K::Punctuation, ")", 4}};
  EXPECT_EQ(scanAll(s), expected);
}

}  // namespace
