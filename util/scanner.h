// UtScanner: splits a statement into UtTokens (words, numbers, string literals, quoted
// identifiers, punctuation), with one token of look-ahead and the byte offset of each token
// for error messages. With setMatchParens a parenthesised group, nested, is one token.
// The scanner keeps its own copy of the text; token texts stay valid while it lives.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "util/status.h"
#include "util/types.h"

enum class UtTokenKind : U8 {
  End,               // no more tokens
  Identifier,        // a word: letters, digits, "_", bytes >= 0x80 (keywords too)
  Number,            // digits, optional fraction and exponent
  String,            // '...' with its quotes; '' inside stands for '
  QuotedIdentifier,  // "...", [...] or `...` with their delimiters
  Punctuation,       // one byte, or one of <= >= <> != ||
  Group,             // with setMatchParens: "(" ... ")" including both parentheses
};

struct UtToken {
  UtTokenKind Kind = UtTokenKind::End;
  std::string_view Text;  // points into the scanner's copy of the statement
  size_t Position = 0;    // byte offset of the token in the statement

  bool is(std::string_view text) const { return Kind != UtTokenKind::End && Text == text; }
  // ASCII case-insensitive comparison with a keyword.
  bool isKeyword(std::string_view keyword) const;
  // The text without its delimiters, doubled delimiters undone (strings and quoted
  // identifiers), or the inside of a group; other tokens as they stand.
  std::string unquoted() const;
};

class UtScanner {
 public:
  explicit UtScanner(std::string_view text);
  UtScanner(const UtScanner&) = delete;
  UtScanner& operator=(const UtScanner&) = delete;

  // When on, "(" starts a Group token that runs to its matching ")" (nesting and quoted text
  // inside respected). A ")" without a "(" stays punctuation.
  void setMatchParens(bool on) { MatchParens = on; }

  // The next token, consumed. UTFAILURE (UT_ERR_UNTERMINATED_QUOTE, with the offset) for an
  // unclosed quote or group; the position is then left unchanged.
  UtStatus next(UtToken& token);
  // The next token, not consumed.
  UtStatus peek(UtToken& token);

  // Offset of the next unread byte, and the text from there on.
  size_t getPosition() const { return Position; }
  std::string_view getRest() const { return std::string_view(Text).substr(Position); }
  const std::string& getText() const { return Text; }
  // Moves back (or forward) to an offset previously returned by getPosition or a Position.
  void setPosition(size_t position) { Position = position < Text.size() ? position : Text.size(); }

 private:
  UtStatus scan(size_t from, UtToken& token, size_t& end) const;
  size_t groupLength(size_t from) const;  // 0 when not closed

  std::string Text;
  size_t Position = 0;
  bool MatchParens = false;
};
