// Index key expressions split into components and their forms recognised.
#include "dbase/index/key_expression_analysis.h"

#include <cstdlib>

#include "flat/xbase_lexer.h"

namespace {

// Breaks the text of an index key expression into components and recognises a few single-function
// forms by walking their tokens. dbfKeyComponents decides whether the text is split at all,
// dbfSplitKeyExpression cuts it, and dbfAnalyzeKeyComponent classifies a piece. Nothing here
// reports an error: a piece that fails a test is returned whole as a simple key.
std::string trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

bool numberParam(const FlatXbaseToken& t, U16& value) {
  // The limit of five characters keeps strtol from overflowing, and the check for 65535 keeps the
  // cast to U16 exact.
  if (t.Kind != FlatXbaseTok::Number || t.Text.find('.') != std::string_view::npos || t.Text.size() > 5) return false;
  const long v = std::strtol(std::string(t.Text).c_str(), nullptr, 10);
  if (v > 65535) return false;
  value = static_cast<U16>(v);
  return true;
}

}  // namespace

std::vector<std::string> dbfSplitKeyExpression(std::string_view expression) {
  const std::vector<FlatXbaseToken> t = flatXbaseTokenize(expression);
  // A token list that does not finish with End was not fully read, so its positions are not used
  // for cutting.
  if (t.back().Kind != FlatXbaseTok::End) return {trimmed(expression)};
  std::vector<std::string> pieces;
  int depth = 0;
  size_t start = 0;
  for (const FlatXbaseToken& tok : t) {
    if (tok.Kind == FlatXbaseTok::LParen) ++depth;
    if (tok.Kind == FlatXbaseTok::RParen) --depth;
    // The End token closes the last piece just as a '+' closes the others. "A+STR(B+1,5)" gives
    // "A" and "STR(B+1,5)", because the inner '+' is met at depth 1.
    if ((tok.Kind == FlatXbaseTok::Plus && depth == 0) || tok.Kind == FlatXbaseTok::End) {
      pieces.push_back(trimmed(expression.substr(start, tok.Begin - start)));
      start = tok.End;
    }
  }
  return pieces;
}

DbfKeyComponentText dbfAnalyzeKeyComponent(std::string_view component) {
  DbfKeyComponentText simple;
  simple.Text = trimmed(component);
  const std::vector<FlatXbaseToken> t = flatXbaseTokenize(component);
  // FUNC ( name [-> name] [, n [, n]] ) End
  if (t.size() < 5 || t[0].Kind != FlatXbaseTok::Name || t[1].Kind != FlatXbaseTok::LParen ||
      t[2].Kind != FlatXbaseTok::Name)
    return simple;
  struct Kind {
    const char* Name;
    DbfKeyExprType Type;
    size_t MaxParams;
  };
  static constexpr Kind kinds[] = {{"STR", DBF_STR_KEY, 2},     {"DTOS", DBF_DTOS_KEY, 0},   {"TTOC", DBF_TTOC_KEY, 1},
                                   {"UPPER", DBF_UPPER_KEY, 0}, {"LOWER", DBF_LOWER_KEY, 0}};
  const Kind* kind = nullptr;
  for (const Kind& k : kinds)
    if (flatXbaseSameWord(t[0].Text, k.Name)) kind = &k;
  if (!kind) return simple;
  size_t p = 3;
  std::string argument(t[2].Text);
  if (t[p].Kind == FlatXbaseTok::Arrow) {
    if (t[p + 1].Kind != FlatXbaseTok::Name) return simple;
    argument = std::string(t[2].Text) + "->" + std::string(t[p + 1].Text);
    p += 2;
  }
  DbfKeyComponentText out;
  out.Text = argument;
  out.ExprType = kind->Type;
  size_t params = 0;
  while (t[p].Kind == FlatXbaseTok::Comma) {
    // "STR(QTY,8,2)" gives the text QTY with Param {8, 2}. A third number, or one after DTOS,
    // makes the whole piece a simple key. Reading t[p + 1] is in range because a comma is followed
    // by at least one more token here.
    if (params == kind->MaxParams || !numberParam(t[p + 1], out.Param[params])) return simple;
    ++params;
    p += 2;
  }
  // Requiring End straight after the parenthesis keeps "UPPER(A)+B" from being taken for UPPER(A).
  if (t[p].Kind != FlatXbaseTok::RParen || t[p + 1].Kind != FlatXbaseTok::End) return simple;
  return out;
}

std::vector<DbfKeyComponentText> dbfKeyComponents(std::string_view expression, char keyType, bool partitionIndexKeys) {
  std::vector<DbfKeyComponentText> out;
  // In keys of other types a '+' is not a joint between text pieces, so the expression stays
  // whole.
  if (keyType != 'C') {
    DbfKeyComponentText whole;
    whole.Text = trimmed(expression);
    whole.ExprType = DBF_NON_CHAR_KEY;
    out.push_back(std::move(whole));
    return out;
  }
  const std::string text = trimmed(expression);
  if (partitionIndexKeys && (text.empty() || text[0] != '(')) {
    for (const std::string& piece : dbfSplitKeyExpression(text)) out.push_back(dbfAnalyzeKeyComponent(piece));
    return out;
  }
  out.push_back(dbfAnalyzeKeyComponent(text));  // a '+' anywhere keeps it from the analysed forms
  return out;
}
