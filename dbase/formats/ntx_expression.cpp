/*
 * Prepares the key and FOR text of an .ntx header for compiling. ntxExpressions first settles the
 * direction, from the header field or by unwrapping DESCEND, and then removes alias prefixes,
 * taking the alias from the table's file name. Both strippers skip text in quotes or square
 * brackets, so a parenthesis or name inside a literal has no effect.
 */
#include "dbase/formats/ntx_expression.h"

#include <strings.h>

#include <cctype>

namespace {

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The table's base name: the file name without directory and extension.
std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

std::string ntxStripDescend(const std::string& expression, bool* descending) {
  *descending = false;
  std::string text = trimmed(expression);
  // 9 is the length of DESCEND(), the shortest text with the wrapper. A failed test returns the
  // expression untrimmed, as it came.
  if (text.size() < 9 || strncasecmp(text.c_str(), "DESCEND", 7) != 0) return expression;
  size_t open = text.find_first_not_of(' ', 7);
  if (open == std::string::npos || text[open] != '(' || text.back() != ')') return expression;
  // The parenthesis after DESCEND must close at the very end.
  int depth = 0;
  char quote = 0;
  // DESCEND(A)+DESCEND(B) starts and ends like a wrapper, but depth falls to 0 at the first
  // closing parenthesis, before the end, so it is returned unchanged.
  for (size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '[') quote = ']';
    else if (c == '(') ++depth;
    else if (c == ')' && --depth == 0 && i + 1 != text.size()) return expression;
  }
  if (depth != 0) return expression;
  *descending = true;
  return trimmed(text.substr(open + 1, text.size() - open - 2));
}

std::string ntxStripAlias(const std::string& expression, const std::string& alias) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < expression.size();) {
    char c = expression[i];
    if (quote != 0) {
      out += c;
      if (c == quote) quote = 0;
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '[') quote = ']';
    // Names are taken whole, so MYCUSTOMER->NAME keeps its prefix for the alias CUSTOMER.
    if (isNameChar(c) && (i == 0 || !isNameChar(expression[i - 1]))) {
      size_t end = i;
      while (end < expression.size() && isNameChar(expression[end])) ++end;
      std::string name = expression.substr(i, end - i);
      size_t arrow = expression.find_first_not_of(' ', end);
      if (arrow != std::string::npos && expression.compare(arrow, 2, "->") == 0 &&
          (sameName(name, alias) || sameName(name, "FIELD") || sameName(name, "_FIELD"))) {
        // Resumes at the name after the arrow, which is tested in turn: FIELD->CUSTOMER->NAME
        // loses both prefixes for the alias CUSTOMER.
        i = expression.find_first_not_of(' ', arrow + 2);
        if (i == std::string::npos) i = expression.size();
        continue;
      }
      out += name;
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

NtxExpressions ntxExpressions(const NtxFileHeader& header, const std::string& tablePath) {
  NtxExpressions e;
  std::string alias = baseName(tablePath);
  std::string key = header.KeyExpr.substr(0, NTX_EXPR_LENGTH - 1);
  // Without the flag, ForExpr stays empty and the header's Descending field is ignored, so the
  // result can be descending while the header's isDescending() is false.
  if ((header.Flags & NTX_FOR_OR_DESCEND) != 0) {
    e.Descending = header.Descending != 0;
    e.ForExpr = ntxStripAlias(header.ForExpr.substr(0, NTX_EXPR_LENGTH - 1), alias);
  } else {
    key = ntxStripDescend(key, &e.Descending);
  }
  e.KeyExpr = ntxStripAlias(key, alias);
  return e;
}
