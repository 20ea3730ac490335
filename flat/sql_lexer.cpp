// The engine's SQL lexer; see sql_lexer.h.
#include "flat/sql_lexer.h"

namespace {
// Splits SQL text into tokens, and quotes names and strings for putting back into SQL. flatLexSql
// makes one forward pass, and the tokens it emits hold a byte range plus a view into the caller's
// text, quotes included. FlatToken::name later strips that quoting, and flatQuoteIdentifier puts
// it back. Case folding covers ASCII letters only, while bytes from 0x80 up count as word
// characters, so UTF-8 names stay in one piece.
bool isWordStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80 || c == '$'; }
bool isWordChar(unsigned char c) { return isWordStart(c) || (c >= '0' && c <= '9'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool flatEqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool FlatToken::isWord(std::string_view keyword) const {
  return Kind == FlatTokenKind::Word && flatEqualsIgnoreCase(Text, keyword);
}

// A doubled quote comes out once, so "a""b" yields a"b. Kinds other than QuotedName come back as
// written, a String with its quotes still on.
std::string FlatToken::name() const {
  if (Kind != FlatTokenKind::QuotedName || Text.size() < 2) return std::string(Text);
  const char open = Text[0];
  const char close = open == '[' ? ']' : open;
  std::string out;
  // An unterminated name has no closing quote to drop, so its last byte is kept.
  const size_t last = Text.back() == close ? Text.size() - 1 : Text.size();
  for (size_t i = 1; i < last; ++i) {
    out.push_back(Text[i]);
    if (Text[i] == close && close != ']' && i + 1 < last && Text[i + 1] == close) ++i;
  }
  return out;
}

std::vector<FlatToken> flatLexSql(std::string_view text) {
  std::vector<FlatToken> out;
  const size_t n = text.size();
  size_t i = 0;
  while (true) {
    // Blanks and comments.
    while (i < n) {
      const char c = text[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++i;
      } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
        while (i < n && text[i] != '\n') ++i;
      } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
        i += 2;
        while (i + 1 < n && !(text[i] == '*' && text[i + 1] == '/')) ++i;
        // An unterminated comment swallows the rest of the text, and End follows.
        i = i + 1 < n ? i + 2 : n;
      } else {
        break;
      }
    }
    FlatToken t;
    t.Begin = i;
    if (i >= n) {
      t.Kind = FlatTokenKind::End;
      t.End = n;
      out.push_back(t);
      return out;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : static_cast<char>(c);
      ++i;
      while (i < n) {
        if (text[i] == close) {
          // A doubled quote stays inside the token: 'it''s' is one String of seven bytes. Brackets
          // have no such escape and end at the first ].
          if (close != ']' && i + 1 < n && text[i + 1] == close) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      t.Kind = c == '\'' ? FlatTokenKind::String : FlatTokenKind::QuotedName;
    } else if (isWordStart(c)) {
      while (i < n && isWordChar(static_cast<unsigned char>(text[i]))) ++i;
      t.Kind = FlatTokenKind::Word;
    } else if ((c >= '0' && c <= '9') || (c == '.' && i + 1 < n && text[i + 1] >= '0' && text[i + 1] <= '9')) {
      // A sign joins the number only straight after e or E, so 1e-5 is one token but 1-5 is three.
      // The first byte is a digit or a dot, so text[i - 1] never reaches before the token.
      while (i < n && (isWordChar(static_cast<unsigned char>(text[i])) || text[i] == '.' ||
                       ((text[i] == '+' || text[i] == '-') && (text[i - 1] == 'e' || text[i - 1] == 'E'))))
        ++i;
      t.Kind = FlatTokenKind::Number;
    } else {
      // Punctuation is taken one byte at a time, so <= becomes two tokens.
      ++i;
      t.Kind = FlatTokenKind::Punct;
    }
    t.End = i;
    t.Text = text.substr(t.Begin, t.End - t.Begin);
    out.push_back(t);
  }
}

std::string flatQuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

std::string flatQuoteString(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out.push_back(c);
    // Doubling keeps a quote in the text from ending the literal early: it's becomes 'it''s'.
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}
