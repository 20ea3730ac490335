// The components of an index key expression and the form of each: a character key may be
// split at its top-level '+' (never one inside quotes, brackets or parentheses), and a
// component of exactly the form FUNC(column[, number[, number]]) with FUNC one of STR, DTOS,
// TTOC, UPPER, LOWER is recognised as that kind with its numbers; anything else is a simple
// key that the expression evaluator computes whole.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "dbase/index/key_encoding.h"

struct DbfKeyComponentText {
  std::string Text;  // the column (alias-> kept) of a recognised function, else the whole piece
  DbfKeyExprType ExprType = DBF_SIMPLE_KEY;
  U16 Param[2] = {0, 0};  // the function's numbers in order (STR: width, decimals; TTOC: style)
};

// Splits at every '+' outside parentheses, quotes and brackets; pieces are trimmed of blanks.
// Text the tokenizer rejects is one piece.
std::vector<std::string> dbfSplitKeyExpression(std::string_view expression);

// The form of one character component.
DbfKeyComponentText dbfAnalyzeKeyComponent(std::string_view component);

// The components of an index key of native type `keyType`: a character key that does not
// begin with '(' is split when `partitionIndexKeys` is set, each piece analysed; otherwise
// the whole expression is one component, analysed when it is a character key, and
// DBF_NON_CHAR_KEY for other key types.
std::vector<DbfKeyComponentText> dbfKeyComponents(std::string_view expression, char keyType, bool partitionIndexKeys);
