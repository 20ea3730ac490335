// A small SQL lexer over statement text, enough for the engine's text work (escape clauses,
// statement routing, legacy clauses, table-name scans): identifiers (bare, "quoted",
// [bracketed], `backticked`), string literals, numbers, punctuation; blanks and comments are
// skipped. Tokens are byte ranges of the text; the text must outlive them.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "util/types.h"

// How deeply statement text may nest escape clauses or parentheses where the engine itself
// follows the nesting (escape translation, legacy clauses); deeper text is a syntax error.
// SQLite's own parser refuses statements nested half as deep.
constexpr size_t FLAT_MAX_STATEMENT_NESTING = 200;

enum class FlatTokenKind : U8 { End, Word, QuotedName, String, Number, Punct };

struct FlatToken {
  FlatTokenKind Kind = FlatTokenKind::End;
  size_t Begin = 0;  // byte offset in the text
  size_t End = 0;    // one past the last byte
  std::string_view Text;

  bool isWord(std::string_view keyword) const;  // a bare word equal to `keyword`, ignoring case
  bool isPunct(char c) const { return Kind == FlatTokenKind::Punct && Text.size() == 1 && Text[0] == c; }
  bool isName() const { return Kind == FlatTokenKind::Word || Kind == FlatTokenKind::QuotedName; }
  // The name a Word or QuotedName stands for (quotes removed, doubled quotes made single).
  std::string name() const;
};

// Lexes the whole text; the last token is End (at the text's length). An unterminated quote
// runs to the end of the text.
std::vector<FlatToken> flatLexSql(std::string_view text);

// `name` as a double-quoted SQL identifier.
std::string flatQuoteIdentifier(std::string_view name);
// `text` as a single-quoted SQL string literal.
std::string flatQuoteString(std::string_view text);
bool flatEqualsIgnoreCase(std::string_view a, std::string_view b);
