// FOR-condition text preparation for index opening.
#include "dbase/index/for_condition_text.h"

#include <string_view>
#include <vector>

#include "flat/xbase_lexer.h"

namespace {

// p must not exceed text.size(), or the unsigned subtraction would wrap. The size test comes first
// so that a word cut off by the end of the text does not match.
bool startsWithWord(std::string_view text, size_t p, std::string_view word) {
  return text.size() - p >= word.size() && flatXbaseSameWord(text.substr(p, word.size()), word);
}

using Tokens = std::vector<FlatXbaseToken>;

// An operator can arrive as its own token kind or as a plain name, so both are accepted.
bool isWord(const FlatXbaseToken& t, FlatXbaseTok dotted, std::string_view word) {
  return t.Kind == dotted || (t.Kind == FlatXbaseTok::Name && flatXbaseSameWord(t.Text, word));
}

// Narrows [a, b) while its first token opens a parenthesis that its last token closes.
void stripParens(const Tokens& t, size_t& a, size_t& b) {
  // The first parenthesis must be matched by the very last token. In "(A) AND (B)" it closes at
  // token 2 while the last token is 6, so nothing is stripped; in "((A))" two rounds leave A.
  while (b - a >= 2 && t[a].Kind == FlatXbaseTok::LParen && t[b - 1].Kind == FlatXbaseTok::RParen) {
    int depth = 0;
    size_t close = a;
    for (size_t i = a; i < b; ++i) {
      if (t[i].Kind == FlatXbaseTok::LParen) ++depth;
      if (t[i].Kind == FlatXbaseTok::RParen && --depth == 0) {
        close = i;
        break;
      }
    }
    if (close != b - 1) return;
    ++a;
    --b;
  }
}

bool isDeletedCall(const Tokens& t, size_t a, size_t b) {
  stripParens(t, a, b);
  if (b - a != 3 || t[a].Kind != FlatXbaseTok::Name || t[a + 1].Kind != FlatXbaseTok::LParen ||
      t[a + 2].Kind != FlatXbaseTok::RParen)
    return false;
  const std::string_view name = t[a].Text;
  // Accepts any prefix of DELETED from four letters up: DELE, DELET, DELETE and DELETED. Comparing
  // with an equally long prefix rejects a name such as DELEX.
  return name.size() >= 4 && name.size() <= 7 && flatXbaseSameWord(name, std::string_view("DELETED").substr(0, name.size()));
}

bool isNotDeleted(const Tokens& t, size_t a, size_t b) {
  stripParens(t, a, b);
  // Parentheses are stripped here and again around the operand, so both "(NOT DELETED())" and "NOT
  // (DELETED())" match.
  return b - a > 1 && isWord(t[a], FlatXbaseTok::Not, "NOT") && isDeletedCall(t, a + 1, b);
}

}  // namespace

void massageForExpr(std::string& forExpression) {
  // The view reads forExpression while the result grows in a separate string; the text may be
  // replaced only after the loop.
  const std::string_view in = forExpression;
  std::string out;
  out.reserve(in.size() + 16);
  char quote = 0;
  for (size_t p = 0; p < in.size(); ++p) {
    const char c = in[p];
    // Inside quotes everything is copied until the closing character. If it never comes, the rest
    // of the text is copied unchanged.
    if (quote) {
      out += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"' || c == '[') {
      quote = c == '[' ? ']' : c;
      out += c;
    } else if (c == '.' && startsWithWord(in, p, ".AND.")) {
      out += " AND ";
      // Skips four characters and the loop's own step skips the fifth, so all of ".AND." is
      // consumed: "A.AND.B" becomes "A AND B".
      p += 4;
    } else if (c == '.' && startsWithWord(in, p, ".OR.")) {
      out += " OR ";
      p += 3;
    } else if (c == '.' && startsWithWord(in, p, ".NOT.")) {
      out += " NOT ";
      p += 4;
    } else if (c == '!' && (p + 1 >= in.size() || in[p + 1] != '=')) {
      out += " NOT ";
    } else if (c == '!') {
      out += "!=";
      // Both characters are consumed together, so the "=" is not looked at again.
      ++p;
    } else {
      out += c;
    }
  }
  forExpression = std::move(out);
}

bool stripDeletedFromForExpr(std::string& forExpression) {
  const Tokens t = flatXbaseTokenize(forExpression);
  // Without a closing End token the text did not tokenize, and it must stay as it was.
  if (t.back().Kind != FlatXbaseTok::End) return false;
  const size_t end = t.size() - 1;
  // Top-level conjuncts; a top-level OR makes the whole condition one disjunction.
  std::vector<std::pair<size_t, size_t>> conjuncts;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < end; ++i) {
    if (t[i].Kind == FlatXbaseTok::LParen) ++depth;
    if (t[i].Kind == FlatXbaseTok::RParen) --depth;
    // Operators inside parentheses do not split the condition, so "(A AND NOT DELETED())" is one
    // conjunct and stays whole.
    if (depth != 0) continue;
    if (isWord(t[i], FlatXbaseTok::Or, "OR")) return false;
    if (isWord(t[i], FlatXbaseTok::And, "AND")) {
      // Ranges are half open and count tokens. "X AND NOT DELETED()" has tokens 0 to 5 before End,
      // giving [0, 1) and [2, 6); the second is dropped and "X" remains.
      conjuncts.emplace_back(start, i);
      start = i + 1;
    }
  }
  conjuncts.emplace_back(start, end);
  std::string kept;
  bool removed = false;
  for (const auto& [a, b] : conjuncts) {
    if (a < b && isNotDeleted(t, a, b)) {
      removed = true;
      continue;
    }
    if (!kept.empty()) kept += " AND ";
    // Copies the original characters from the first to the last token, which keeps the spelling
    // and any parentheses of the conjunct.
    if (a < b) kept.append(forExpression, t[a].Begin, t[b - 1].End - t[a].Begin);
  }
  // If NOT DELETED() was the whole condition, the text becomes empty and the result is still true.
  if (removed) forExpression = std::move(kept);
  return removed;
}
