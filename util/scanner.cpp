/*
 * Cuts a statement into tokens on demand, each a view into the scanner's own copy of the text.
 * Both next and peek run the same const scan from the current offset; of the two, next alone
 * stores the end offset it gets back, so a failed scan consumes nothing. Quotes and numbers are
 * measured by helpers that answer 0 when nothing complete is found.
 */
#include "util/scanner.h"

#include "util/error.h"
#include "util/strings.h"
#include "util/tokenizer.h"

namespace {

bool isQuote(char c) { return c == '\'' || c == '"' || c == '[' || c == '`'; }

bool isTwoByteOperator(std::string_view s) {
  return s == "<=" || s == ">=" || s == "<>" || s == "!=" || s == "||";
}

}  // namespace

bool UtToken::isKeyword(std::string_view keyword) const {
  return (Kind == UtTokenKind::Identifier) && strCompareCi(Text, keyword) == 0;
}

std::string UtToken::unquoted() const {
  if (Kind == UtTokenKind::Group) return std::string(Text.substr(1, Text.size() - 2));
  if (Kind != UtTokenKind::String && Kind != UtTokenKind::QuotedIdentifier) return std::string(Text);
  const char close = Text[0] == '[' ? ']' : Text[0];
  std::string out;
  // The loop stops before the closing delimiter. For 'it''s' the quote at index 3 is copied and
  // its twin at 4 skipped, which gives it's.
  for (size_t i = 1; i + 1 < Text.size(); ++i) {
    out += Text[i];
    if (Text[i] == close) ++i;  // the second of a doubled delimiter
  }
  return out;
}

UtScanner::UtScanner(std::string_view text) : Text(text) {}

// `from` must point at "(", since a ")" met at depth 0 would wrap the unsigned count. Quoted text
// is stepped over whole: in (a, ')') the quoted parenthesis is not counted and the length is 8.
size_t UtScanner::groupLength(size_t from) const {
  size_t depth = 0;
  size_t i = from;
  while (i < Text.size()) {
    const char c = Text[i];
    if (isQuote(c)) {
      size_t q = utQuotedLength(std::string_view(Text).substr(i));
      if (q == 0) return 0;
      i += q;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return i + 1 - from;
    ++i;
  }
  return 0;
}

UtStatus UtScanner::scan(size_t from, UtToken& token, size_t& end) const {
  size_t i = from;
  while (i < Text.size() && utIsTokenSpace(Text[i])) ++i;
  token = UtToken{};
  token.Position = i;
  end = i;
  // A NUL byte ends the statement just as the end of the text does; the token keeps Kind End.
  if (i >= Text.size() || Text[i] == '\0') return UTSUCCESS;

  const std::string_view rest = std::string_view(Text).substr(i);
  size_t n = 0;
  const char c = rest[0];
  if (isQuote(c)) {
    n = utQuotedLength(rest);
    if (n == 0) {
      utAddError(UT_ERR_UNTERMINATED_QUOTE) << ": quoted text starting at offset " << i << " is not closed";
      return UTFAILURE;
    }
    token.Kind = c == '\'' ? UtTokenKind::String : UtTokenKind::QuotedIdentifier;
  } else if (c == '(' && MatchParens) {
    n = groupLength(i);
    if (n == 0) {
      utAddError(UT_ERR_UNTERMINATED_QUOTE) << ": the parenthesis at offset " << i << " is not closed";
      return UTFAILURE;
    }
    token.Kind = UtTokenKind::Group;
  } else if ((n = utNumberLength(rest)) > 0 && (n >= rest.size() || !utIsWordByte(rest[n]))) {
    token.Kind = UtTokenKind::Number;
  } else if (utIsWordByte(c)) {
    n = 0;
    while (n < rest.size() && utIsWordByte(rest[n])) ++n;
    token.Kind = UtTokenKind::Identifier;
  } else {
    n = rest.size() >= 2 && isTwoByteOperator(rest.substr(0, 2)) ? 2 : 1;
    token.Kind = UtTokenKind::Punctuation;
  }
  token.Text = rest.substr(0, n);
  end = i + n;
  return UTSUCCESS;
}

UtStatus UtScanner::next(UtToken& token) {
  size_t end = 0;
  if (scan(Position, token, end) != UTSUCCESS) return UTFAILURE;
  Position = end;
  return UTSUCCESS;
}

UtStatus UtScanner::peek(UtToken& token) {
  size_t end = 0;
  return scan(Position, token, end);
}
