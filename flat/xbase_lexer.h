// Tokens of xBase expression text, in one pass over the text: names, numbers, the three
// string delimiters ('..', "..", [..]), logical and date literals, dotted operators in any
// case (.AND. .OR. .NOT. .T. .F. .Y. .N.), and the punctuation operators.
#pragma once
#include <string_view>
#include <vector>

#include "util/types.h"

enum class FlatXbaseTok : U8 {
  End,
  Name,        // identifier (also AND, OR, NOT as words)
  Number,      // digits with an optional point
  String,      // Text is the content without delimiters
  True,        // .T. .Y.
  False,       // .F. .N.
  DateLit,     // {..}: Text is the content between the braces
  And,         // .AND.
  Or,          // .OR.
  Not,         // .NOT. or !
  LParen, RParen, Comma, Arrow,  // ( ) , ->
  Plus, Minus, Star, Slash, Percent, Power,  // + - * / % ** or ^
  Eq, ExactEq, NotEq, Less, LessEq, Greater, GreaterEq, Contains,  // = == <> # != < <= > >= $
  Bad,         // a character or literal that cannot start a token (an unclosed string too)
};

struct FlatXbaseToken {
  FlatXbaseTok Kind = FlatXbaseTok::End;
  std::string_view Text;  // the token's content (for strings and dates: between delimiters)
  size_t Begin = 0;       // offset of the token's first character in the source
  size_t End = 0;         // offset just past its last character
};

// Splits `text` into tokens, the last one End. A Bad token ends the list.
std::vector<FlatXbaseToken> flatXbaseTokenize(std::string_view text);

// Case-insensitive comparison of ASCII words.
bool flatXbaseSameWord(std::string_view a, std::string_view b);
