// Tokenizer of xBase expression text.
#include "flat/xbase_lexer.h"

#include <cctype>

namespace {

// Splits expression text into tokens by looking at the first character of each and advancing one
// index past it. Names, numbers, delimited literals and dotted words are tried in turn, and the
// rest falls to a switch over punctuation. Token texts are views into the input, so the input must
// outlive the tokens. A token that can't be read ends the scan as Bad, with no End after it;
// otherwise End closes the list.
bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A dotted word at `p` (".AND." etc.): its kind and length, or Bad.
FlatXbaseTok dottedWord(std::string_view text, size_t p, size_t& length) {
  struct Word {
    std::string_view Text;
    FlatXbaseTok Kind;
  };
  static constexpr Word words[] = {
      {".AND.", FlatXbaseTok::And}, {".OR.", FlatXbaseTok::Or},    {".NOT.", FlatXbaseTok::Not},
      {".T.", FlatXbaseTok::True},  {".F.", FlatXbaseTok::False},  {".Y.", FlatXbaseTok::True},
      {".N.", FlatXbaseTok::False},
  };
  for (const Word& w : words) {
    // The position must not exceed the text size, or the unsigned subtraction wraps. The closing
    // dot is part of each word, so ".T" alone does not match, and .N. can't be mistaken for the
    // start of .NOT.
    if (text.size() - p >= w.Text.size() && flatXbaseSameWord(text.substr(p, w.Text.size()), w.Text)) {
      length = w.Text.size();
      return w.Kind;
    }
  }
  return FlatXbaseTok::Bad;
}

}  // namespace

bool flatXbaseSameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts are needed because toupper is undefined for negative char values.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::vector<FlatXbaseToken> flatXbaseTokenize(std::string_view text) {
  std::vector<FlatXbaseToken> out;
  size_t p = 0;
  const size_t n = text.size();
  auto push = [&](FlatXbaseTok kind, size_t begin, size_t end, std::string_view content) {
    out.push_back({kind, content, begin, end});
  };
  while (true) {
    while (p < n && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n')) ++p;
    if (p >= n) break;
    const size_t b = p;
    const char c = text[p];
    if (isNameStart(c)) {
      while (p < n && isNameChar(text[p])) ++p;
      push(FlatXbaseTok::Name, b, p, text.substr(b, p - b));
      continue;
    }
    // A leading point counts as a number only before a digit, so .5 is one token while .T. goes on
    // to the dotted words.
    if (isDigit(c) || (c == '.' && p + 1 < n && isDigit(text[p + 1]))) {
      while (p < n && isDigit(text[p])) ++p;
      // The point is taken only when a digit follows. That keeps 1.AND.2 as a number, an operator
      // and a number.
      if (p < n && text[p] == '.' && p + 1 < n && isDigit(text[p + 1])) {
        ++p;
        while (p < n && isDigit(text[p])) ++p;
      }
      push(FlatXbaseTok::Number, b, p, text.substr(b, p - b));
      continue;
    }
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      // There is no escape: the first closing delimiter ends the string. A quote can appear inside
      // a string delimited by another kind, and brackets do not nest.
      const size_t q = text.find(close, p + 1);
      if (q == std::string_view::npos) {
        push(FlatXbaseTok::Bad, b, n, text.substr(b));
        break;
      }
      // Text drops the delimiters but the offsets include them: 'ab' at offset 0 has Text ab,
      // Begin 0 and End 4.
      push(FlatXbaseTok::String, b, q + 1, text.substr(p + 1, q - p - 1));
      p = q + 1;
      continue;
    }
    if (c == '{') {
      const size_t q = text.find('}', p + 1);
      if (q == std::string_view::npos) {
        push(FlatXbaseTok::Bad, b, n, text.substr(b));
        break;
      }
      // The content is passed on unchecked, and {} gives an empty Text.
      push(FlatXbaseTok::DateLit, b, q + 1, text.substr(p + 1, q - p - 1));
      p = q + 1;
      continue;
    }
    if (c == '.') {
      size_t len = 0;
      const FlatXbaseTok kind = dottedWord(text, p, len);
      if (kind == FlatXbaseTok::Bad) {
        push(FlatXbaseTok::Bad, b, b + 1, text.substr(b, 1));
        break;
      }
      p += len;
      push(kind, b, p, text.substr(b, len));
      continue;
    }
    // The zero at the end of the text matches no second character, so a final < or - becomes a
    // one-character token.
    const char d = p + 1 < n ? text[p + 1] : '\0';
    FlatXbaseTok kind = FlatXbaseTok::Bad;
    size_t len = 1;
    switch (c) {
      case '(': kind = FlatXbaseTok::LParen; break;
      case ')': kind = FlatXbaseTok::RParen; break;
      case ',': kind = FlatXbaseTok::Comma; break;
      case '+': kind = FlatXbaseTok::Plus; break;
      case '-':
        if (d == '>') {
          kind = FlatXbaseTok::Arrow;
          len = 2;
        } else {
          kind = FlatXbaseTok::Minus;
        }
        break;
      case '*':
        if (d == '*') {
          kind = FlatXbaseTok::Power;
          len = 2;
        } else {
          kind = FlatXbaseTok::Star;
        }
        break;
      case '^': kind = FlatXbaseTok::Power; break;
      case '/': kind = FlatXbaseTok::Slash; break;
      case '%': kind = FlatXbaseTok::Percent; break;
      case '$': kind = FlatXbaseTok::Contains; break;
      case '#': kind = FlatXbaseTok::NotEq; break;
      case '=':
        if (d == '=') {
          kind = FlatXbaseTok::ExactEq;
          len = 2;
        } else {
          kind = FlatXbaseTok::Eq;
        }
        break;
      case '!':
        if (d == '=') {
          kind = FlatXbaseTok::NotEq;
          len = 2;
        } else {
          kind = FlatXbaseTok::Not;
        }
        break;
      case '<':
        if (d == '>') {
          kind = FlatXbaseTok::NotEq;
          len = 2;
        } else if (d == '=') {
          kind = FlatXbaseTok::LessEq;
          len = 2;
        } else {
          kind = FlatXbaseTok::Less;
        }
        break;
      case '>':
        if (d == '=') {
          kind = FlatXbaseTok::GreaterEq;
          len = 2;
        } else {
          kind = FlatXbaseTok::Greater;
        }
        break;
      default: break;
    }
    push(kind, b, b + len, text.substr(b, len));
    // Tested after the push, so the list keeps the offending character and its offset.
    if (kind == FlatXbaseTok::Bad) break;
    p += len;
  }
  // Empty or blank text gives a single End token, placed at the text's length.
  if (out.empty() || out.back().Kind != FlatXbaseTok::Bad) out.push_back({FlatXbaseTok::End, {}, n, n});
  return out;
}
