/*
 * Checks buttoken, which cuts one token per call from a text, moves the caller's text pointer past
 * it and gives an empty token at the end. A table of texts, options and expected tokens runs
 * through allTokens, while separate tests cover the numeric option values, the end of text, tokens
 * at the edge of the buffer size and refused input. Errors are observed by pointing the thread's
 * current error list at a local UtErrorKeeper through a UtErrorListScope, so the keeper must be
 * declared before the scope.
 */
#include "util/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/error.h"

namespace {

// Every token of `text` under one option, up to the empty token that marks the end.
std::vector<std::string> allTokens(const char* text, U32 options, size_t length = 129) {
  std::vector<std::string> out;
  std::vector<char> buffer(length);
  // The cap ends the loop if buttoken ever stops advancing; the surplus tokens then fail the
  // comparison instead of hanging the test.
  for (int guard = 0; guard < 100; ++guard) {
    // text is a by-value copy of the pointer, so advancing it leaves the caller's pointer alone. A
    // failing call does not advance, so going on would only repeat the same error; hence the
    // break.
    if (buttoken(buffer.data(), &text, options, length) != UTSUCCESS) {
      out.push_back("<error>");
      break;
    }
    // The empty quoted string '' comes back as its two quote characters, so it is not mistaken for
    // the end.
    if (buffer[0] == '\0') break;
    out.emplace_back(buffer.data());
  }
  return out;
}

// Expected leaves out the empty token that ends the text; an empty vector means the text holds no
// token.
struct TokenCase {
  const char* Text;
  U32 Options;
  std::vector<std::string> Expected;
};

// The option decides what stays in one piece: emp.dbf is three tokens as ordinary text but one as
// a path. A trailing slash stays with a path (dir/) yet splits off a file name (emp.mdx/ gives
// emp.mdx and /), while a leading one stays in both. Quotes are kept and doubled quotes stay
// doubled, so 'it''s' comes back as written.
const TokenCase Cases[] = {
    // Ordinary tokens: special statements, legacy options, native CREATE TABLE, alias stripping.
    {"  PACK emp", UT_TOKEN_ORDINARY, {"PACK", "emp"}},
    {"COMPATIBILITY=DBASE,LOCKING = FILE", UT_TOKEN_ORDINARY, {"COMPATIBILITY", "=", "DBASE", ",", "LOCKING", "=", "FILE"}},
    {"a NUMERIC(5,2), b CHAR(10))", UT_TOKEN_ORDINARY, {"a", "NUMERIC", "(", "5", ",", "2", ")", ",", "b", "CHAR", "(", "10", ")", ")"}},
    {"CUSTOMER->NAME + CUSTOMER->CITY", UT_TOKEN_ORDINARY, {"CUSTOMER", "-", ">", "NAME", "+", "CUSTOMER", "-", ">", "CITY"}},
    {"'it''s' \"col name\" ''", UT_TOKEN_ORDINARY, {"'it''s'", "\"col name\"", "''"}},
    {"3.25 .5 1e-3 2NDCOL x_1", UT_TOKEN_ORDINARY, {"3.25", ".5", "1e-3", "2NDCOL", "x_1"}},
    {"emp.dbf", UT_TOKEN_ORDINARY, {"emp", ".", "dbf"}},
    {"[x] `y`", UT_TOKEN_ORDINARY, {"[", "x", "]", "`", "y", "`"}},
    {"\xC3\xA9t\xC3\xA9=1", UT_TOKEN_ORDINARY, {"\xC3\xA9t\xC3\xA9", "=", "1"}},
    // Identifier quotes with brackets and back quotes, white space inside.
    {"[my col] CHAR(3), `b``c` [a]]b]", UT_TOKEN_IDENTIFIER, {"[my col]", "CHAR", "(", "3", ")", ",", "`b``c`", "[a]]b]"}},
    // Paths: VERIFY INDEX, USE, CREATE DATABASE.
    {"/data/my-dir/emp.dbf.empid", UT_TOKEN_PATH_NAME, {"/data/my-dir/emp.dbf.empid"}},
    {"C:\\DB\\EMP.DBF ~/x$1.dbc", UT_TOKEN_PATH_NAME, {"C:\\DB\\EMP.DBF", "~/x$1.dbc"}},
    {"a.dbf,b.dbf(c)", UT_TOKEN_PATH_NAME, {"a.dbf", ",", "b.dbf", "(", "c", ")"}},
    {"\"/my data/x.dbc\" a=b", UT_TOKEN_PATH_NAME, {"\"/my data/x.dbc\"", "a=b"}},
    {"dir/ x", UT_TOKEN_PATH_NAME, {"dir/", "x"}},
    // File names embedded in statements: CREATE TABLE, CREATE INDEX, legacy index items.
    {"/data/emp (a CHAR(10))", UT_TOKEN_FILE_NAME, {"/data/emp", "(", "a", "CHAR", "(", "10", ")", ")"}},
    {"emp.mdx / tag, x.ndx", UT_TOKEN_FILE_NAME, {"emp.mdx", "/", "tag", ",", "x.ndx"}},
    {"emp.mdx/ tag", UT_TOKEN_FILE_NAME, {"emp.mdx", "/", "tag"}},
    {"/tag ON emp", UT_TOKEN_FILE_NAME, {"/tag", "ON", "emp"}},
    {"emp.mdx/", UT_TOKEN_FILE_NAME, {"emp.mdx", "/"}},
    // Index names of the standard CREATE INDEX: quoted, then an optional "/ UNIQUE".
    {"[my index] / UNIQUE ON t", UT_TOKEN_INDEX_NAME, {"[my index]", "/", "UNIQUE", "ON", "t"}},
    {"ix/UNIQUE", UT_TOKEN_INDEX_NAME, {"ix/UNIQUE"}},
    // xBase key expressions: strings hide parentheses; dotted words stay whole.
    {"DESCEND(DTOS(d)+name)", UT_TOKEN_EXPRESSION, {"DESCEND", "(", "DTOS", "(", "d", ")", "+", "name", ")"}},
    {"DESCEND(n+\"(\"+[)]+')')", UT_TOKEN_EXPRESSION, {"DESCEND", "(", "n", "+", "\"(\"", "+", "[)]", "+", "')'", ")"}},
    {"A.AND.B .T. 1.5", UT_TOKEN_EXPRESSION, {"A.AND.B", ".T.", "1.5"}},
    // End of text.
    {"", UT_TOKEN_ORDINARY, {}},
    {" \t\r\n", UT_TOKEN_PATH_NAME, {}},
};

TEST(Tokenizer, OptionsSplitAsDocumented) {
  for (const TokenCase& c : Cases) {
    // A fresh list per row makes the zero count below speak for this row alone.
    UtErrorKeeper errors;
    UtErrorListScope scope(errors);
    EXPECT_EQ(allTokens(c.Text, c.Options), c.Expected) << "text: " << c.Text << " options: " << c.Options;
    EXPECT_EQ(errors.getCount(), 0u) << c.Text;
  }
}

// The larger values are sums: 8193 is 8192 + 1, 32770 is 32768 + 2 and 40961 is 32768 + 8192 + 1.
// The expression value 3 has both low bits set, so testing for bit 1 or bit 2 alone does not tell
// it from the path or ordinary value.
TEST(Tokenizer, OptionValuesAreThoseTheCallersPass) {
  EXPECT_EQ(UT_TOKEN_PATH_NAME, 1u);
  EXPECT_EQ(UT_TOKEN_ORDINARY, 2u);
  EXPECT_EQ(UT_TOKEN_EXPRESSION, 3u);
  EXPECT_EQ(UT_TOKEN_FILE_NAME, 8193u);
  EXPECT_EQ(UT_TOKEN_IDENTIFIER, 32770u);
  EXPECT_EQ(UT_TOKEN_INDEX_NAME, 40961u);
}

TEST(Tokenizer, EndOfTextGivesEmptyTokenAndStaysThere) {
  // The old content makes sure that an empty result was really written by the call.
  char buffer[16] = "junk";
  const char* text = "x  ";
  ASSERT_EQ(buttoken(buffer, &text, UT_TOKEN_ORDINARY, sizeof buffer), UTSUCCESS);
  EXPECT_STREQ(buffer, "x");
  // The first round skips the two blanks and meets the NUL; the second starts on the NUL and must
  // not step past it.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(buttoken(buffer, &text, UT_TOKEN_ORDINARY, sizeof buffer), UTSUCCESS);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(*text, '\0');
  }
}

TEST(Tokenizer, TokenFillsBufferExactlyOrFails) {
  UtErrorKeeper errors;
  UtErrorListScope scope(errors);
  char buffer[8];
  const char* text = "abcdefg abcdefgh";
  ASSERT_EQ(buttoken(buffer, &text, UT_TOKEN_ORDINARY, sizeof buffer), UTSUCCESS);
  EXPECT_STREQ(buffer, "abcdefg");  // 7 bytes and the NUL fill 8
  // The pointer is compared exactly, so a failing call may not leave it moved even past white
  // space.
  const char* before = text;
  EXPECT_EQ(buttoken(buffer, &text, UT_TOKEN_ORDINARY, sizeof buffer), UTFAILURE);
  EXPECT_EQ(text, before);  // the text is not advanced on failure
  EXPECT_STREQ(buffer, "");
  // This has to be an ASSERT, because at(0) below indexes the list without a bounds check.
  ASSERT_EQ(errors.getCount(), 1u);
  EXPECT_EQ(errors.getLastErrorNumber(), UT_ERR_TOKEN_TOO_LONG);
  EXPECT_NE(errors.at(0).Text.find("abcdefgh"), std::string::npos);
}

TEST(Tokenizer, BadInputRecordsOneError) {
  struct Bad {
    const char* Text;
    U32 Options;
    U32 Error;
  };
  // In the path case the last two quotes form one escaped quote, so the name is still open when
  // the text ends. In DESCEND([x) the parenthesis belongs to the open bracket string and closes
  // nothing.
  const Bad cases[] = {
      {"'never closed", UT_TOKEN_ORDINARY, UT_ERR_UNTERMINATED_QUOTE},
      {"\"a\"\"", UT_TOKEN_PATH_NAME, UT_ERR_UNTERMINATED_QUOTE},
      {"[x", UT_TOKEN_INDEX_NAME, UT_ERR_UNTERMINATED_QUOTE},
      {"DESCEND([x)", UT_TOKEN_EXPRESSION, UT_ERR_UNTERMINATED_QUOTE},
      {"x", 0x2000, UT_ERR_BAD_ARGUMENT},  // no mode bit
  };
  for (const Bad& c : cases) {
    UtErrorKeeper errors;
    UtErrorListScope scope(errors);
    // Only the last entry is compared, since good tokens can come first: DESCEND and ( precede the
    // error in the fourth case.
    EXPECT_EQ(allTokens(c.Text, c.Options).back(), "<error>") << c.Text;
    ASSERT_EQ(errors.getCount(), 1u) << c.Text;
    EXPECT_EQ(errors.getLastErrorNumber(), c.Error) << c.Text;
  }
  // A single list collects the four direct calls below, so a count of 4 means one entry for each
  // refused argument.
  UtErrorKeeper errors;
  UtErrorListScope scope(errors);
  char buffer[4];
  const char* text = "x";
  // A valid pointer to a null text is a different case from a null pointer to the text, and both
  // are refused.
  const char* none = nullptr;
  EXPECT_EQ(buttoken(nullptr, &text, UT_TOKEN_ORDINARY, 4), UTFAILURE);
  EXPECT_EQ(buttoken(buffer, &text, UT_TOKEN_ORDINARY, 0), UTFAILURE);
  EXPECT_EQ(buttoken(buffer, nullptr, UT_TOKEN_ORDINARY, 4), UTFAILURE);
  EXPECT_EQ(buttoken(buffer, &none, UT_TOKEN_ORDINARY, 4), UTFAILURE);
  EXPECT_EQ(errors.getCount(), 4u);
}

// The legacy-clause test reads one path, then goes back and reads ordinary tokens.
TEST(Tokenizer, OptionListDecisionReadsTheSameTextTwoWays) {
  // The pointer is passed by value, so this reading does not disturb another one that starts from
  // the same text.
  auto isIndexFileFirst = [](const char* text) {
    char token[129];
    EXPECT_EQ(buttoken(token, &text, UT_TOKEN_FILE_NAME, sizeof token), UTSUCCESS);
    std::string t(token);
    // The length test comes first because it keeps the index size - 4 in range and demands at
    // least one byte before the dot. EMP.NDX passes with X last, D before it and the dot fourth
    // from the end; the third from the end is not looked at, and lower case does not match.
    return t.size() > 4 && t.back() == 'X' && (t[t.size() - 2] == 'D' || t[t.size() - 2] == 'T') &&
           t[t.size() - 4] == '.';
  };
  auto secondIsEquals = [](const char* text) {
    char token[129];
    EXPECT_EQ(buttoken(token, &text, UT_TOKEN_ORDINARY, sizeof token), UTSUCCESS);
    // The second call overwrites the first token, so the comparison sees only the second: = for
    // RECORDS=ALL, but the dot for emp.ndx.
    EXPECT_EQ(buttoken(token, &text, UT_TOKEN_ORDINARY, sizeof token), UTSUCCESS);
    return std::string(token) == "=";
  };
  EXPECT_TRUE(isIndexFileFirst("/data/EMP.NDX, x.ndx"));
  EXPECT_TRUE(isIndexFileFirst("EMP.MDX / NAME"));
  EXPECT_FALSE(isIndexFileFirst("RECORDS=ALL"));
  EXPECT_TRUE(secondIsEquals("RECORDS=ALL"));
  EXPECT_FALSE(secondIsEquals("emp.ndx"));
}

}  // namespace
