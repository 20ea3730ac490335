// Parameter targets and table references from statement text; see parameter_target.h.
#include "flat/parameter_target.h"

#include "flat/sql_lexer.h"
#include "flat/statement_router.h"

namespace {

using Tokens = std::vector<FlatToken>;

// Works on the token list of a statement, without a parse tree, to tell which column a parameter
// marker belongs to and which tables are named. The marker is located by counting question marks;
// then its position in an INSERT row is tried, next the tokens before it, and last the tokens
// after it. The small helpers recognise a column reference that ends or starts at a given token
// and fill the target only when they succeed, so a failed attempt leaves nothing behind for the
// next one. The table walk is independent of the marker search.
bool isOperatorChar(const FlatToken& t) { return t.isPunct('=') || t.isPunct('<') || t.isPunct('>') || t.isPunct('!'); }

// Words that end or join conditions: never a column name.
bool isConditionWord(const FlatToken& t) {
  static const char* const Words[] = {"AND", "OR", "NOT", "WHERE", "ON", "SET", "SELECT", "NULL", "LIKE", "GLOB",
                                      "IN", "BETWEEN", "IS", "VALUES", "WHEN", "THEN", "ELSE", "CASE", "END", "HAVING"};
  // Only tokens of kind Word are compared, so a name token of another kind is not ruled out by its
  // spelling.
  if (t.Kind != FlatTokenKind::Word) return false;
  for (const char* w : Words)
    if (t.isWord(w)) return true;
  return false;
}

// A column reference ending at token k (name, or qualifier . name).
bool columnEndingAt(const Tokens& t, size_t k, FlatParameterTarget& target) {
  if (k >= t.size() || !t[k].isName() || isConditionWord(t[k])) return false;
  target.Column = t[k].name();
  target.Qualifier.clear();
  // Only the nearest qualifier is kept: a.b.c gives column c with qualifier b.
  if (k >= 2 && t[k - 1].isPunct('.') && t[k - 2].isName()) target.Qualifier = t[k - 2].name();
  return true;
}

// A column reference starting at token k, not a function call.
bool columnStartingAt(const Tokens& t, size_t k, FlatParameterTarget& target) {
  if (k + 1 >= t.size() || !t[k].isName() || isConditionWord(t[k])) return false;
  if (t[k + 1].isPunct('.') && k + 3 < t.size() && t[k + 2].isName()) {
    // A parenthesis after the name makes it a function call, which has no column to describe.
    if (t[k + 3].isPunct('(')) return false;
    target.Qualifier = t[k].name();
    target.Column = t[k + 2].name();
    return true;
  }
  if (t[k + 1].isPunct('(')) return false;
  target.Qualifier.clear();
  target.Column = t[k].name();
  return true;
}

// The column before `k` with NOT skipped (col NOT IN, col NOT BETWEEN, col NOT LIKE).
bool columnBeforeKeyword(const Tokens& t, size_t k, FlatParameterTarget& target) {
  if (k == 0) return false;
  size_t j = k - 1;
  // In "salary NOT BETWEEN ?" k is at BETWEEN, so one step back lands on NOT and a second on
  // salary.
  if (t[j].isWord("NOT") && j > 0) --j;
  return columnEndingAt(t, j, target);
}

bool isSimpleValue(const FlatToken& t) {
  return t.isPunct('?') || t.Kind == FlatTokenKind::Number || t.Kind == FlatTokenKind::String || t.isPunct('-');
}

// INSERT INTO t [(columns)] VALUES (...), (...): the column of the marker at token q.
bool insertTarget(const Tokens& t, size_t q, FlatParameterTarget& target) {
  // The first token can be read unchecked because the caller has already found a marker in the
  // list.
  if (!(t[0].isWord("INSERT") || t[0].isWord("REPLACE"))) return false;
  size_t k = 1;
  while (k < t.size() && !t[k].isWord("INTO")) ++k;
  if (k + 1 >= t.size() || !t[k + 1].isName()) return false;
  k += 2;
  if (t[k].isPunct('.') && t[k + 1].isName()) k += 2;
  std::vector<std::string> columns;
  if (t[k].isPunct('(')) {
    for (++k; k < t.size() && !t[k].isPunct(')'); ++k)
      if (t[k].isName()) columns.push_back(t[k].name());
    ++k;
  }
  // INSERT ... SELECT fails here, and the caller goes on with the comparison patterns.
  if (k >= t.size() || !t[k].isWord("VALUES") || q < k) return false;
  int depth = 0;
  U16 position = 0;
  for (size_t i = k + 1; i < t.size() && i <= q; ++i) {
    if (t[i].isPunct('(')) {
      // Each row starts again at the first column, so the markers of a second VALUES row map to
      // the same columns as those of the first.
      if (++depth == 1) position = 0;
    } else if (t[i].isPunct(')')) {
      // Commas count only at depth 1. In VALUES (f(1, 2), ?) the marker is at position 1, not 2.
      --depth;
    } else if (t[i].isPunct(',') && depth == 1) {
      ++position;
    }
  }
  if (depth != 1) return false;  // inside an expression of its own, or outside the lists
  if (!columns.empty()) {
    // A row with more values than listed columns has no column for the surplus ones.
    if (position >= columns.size()) return false;
    target.Column = columns[position];
    return true;
  }
  target.ColumnNumber = static_cast<U16>(position + 1);
  return true;
}

}  // namespace

bool flatFindParameterTarget(std::string_view text, U16 index, FlatParameterTarget& target) {
  target = {};
  const Tokens t = flatLexSql(text);
  size_t q = 0;
  U16 seen = 0;
  for (; q < t.size(); ++q) {
    // The counter advances only on question marks, because the right side is evaluated only after
    // the left one holds.
    if (t[q].isPunct('?') && seen++ == index) break;
  }
  if (q >= t.size()) return false;
  if (insertTarget(t, q, target)) return true;

  // Something before: col <op> ?, col LIKE ?, col BETWEEN ? [AND ?], col IN (..., ?).
  if (q > 0) {
    // Operators such as <= are matched as two single-character tokens, so up to two are stepped
    // over to reach the column.
    size_t j = q - 1;
    size_t ops = 0;
    while (ops < 2 && j > 0 && isOperatorChar(t[j])) --j, ++ops;
    if (ops > 0 && columnEndingAt(t, j, target)) return true;
    if ((t[q - 1].isWord("LIKE") || t[q - 1].isWord("GLOB")) && columnBeforeKeyword(t, q - 1, target)) return true;
    if (t[q - 1].isWord("BETWEEN") && columnBeforeKeyword(t, q - 1, target)) return true;
    // This is the upper bound of BETWEEN; the lower bound must be a single token, as in "BETWEEN 1
    // AND ?".
    if (q >= 3 && t[q - 1].isWord("AND") && isSimpleValue(t[q - 2]) && t[q - 3].isWord("BETWEEN") &&
        columnBeforeKeyword(t, q - 3, target))
      return true;
    // Walks back over earlier list members: from the marker in "a IN (1, 2, ?)" it stops just
    // after the parenthesis. A member that is a larger expression stops it early and the pattern
    // fails.
    size_t k = q;
    while (k > 0 && (isSimpleValue(t[k - 1]) || t[k - 1].isPunct(','))) --k;
    if (k >= 2 && t[k - 1].isPunct('(') && t[k - 2].isWord("IN") && columnBeforeKeyword(t, k - 2, target)) return true;
  }
  // Something after: ? <op> col.
  size_t j = q + 1;
  size_t ops = 0;
  while (ops < 2 && j < t.size() && isOperatorChar(t[j])) ++j, ++ops;
  // Without an operator in between, a name after the marker says nothing about it.
  return ops > 0 && columnStartingAt(t, j, target);
}

std::vector<FlatTableReference> flatTableReferences(std::string_view text) {
  const Tokens t = flatLexSql(text);
  std::vector<FlatTableReference> refs;
  // The walk advances token by token even after a match, so a FROM inside a subquery is found as
  // well.
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    const bool from = t[i].isWord("FROM");
    if (!(from || t[i].isWord("JOIN") || t[i].isWord("UPDATE") || t[i].isWord("INTO"))) continue;
    size_t k = i + 1;
    while (k < t.size() && t[k].isName() && !flatIsClauseKeyword(t[k])) {
      FlatTableReference ref;
      const size_t begin = k;
      ref.Name = t[k].name();
      if (t[k + 1].isPunct('.') && t[k + 2].isName()) {
        ref.Name = t[k + 2].name();
        k += 2;
      }
      // The slice runs from the first token of the name to its last, so spacing and quoting stay
      // as written.
      ref.Text = std::string(text.substr(t[begin].Begin, t[k].End - t[begin].Begin));
      ++k;
      // After INTO a parenthesis opens the column list, which is no such clause.
      if (!t[i].isWord("INTO") && t[k].isPunct('(')) {  // a legacy clause: skip it
        int depth = 0;
        for (; k < t.size() - 1; ++k) {
          if (t[k].isPunct('(')) ++depth;
          if (t[k].isPunct(')') && --depth == 0) break;
        }
        ++k;
      }
      if (t[k].isWord("AS") && t[k + 1].isName()) {
        ref.Name = t[k + 1].name();
        k += 2;
      } else if (t[k].isName() && !flatIsClauseKeyword(t[k]) && !t[i].isWord("INTO")) {
        ref.Name = t[k].name();
        ++k;
      }
      refs.push_back(std::move(ref));
      // "FROM emp e, dept AS d" gives e and d here; a comma after the other keywords does not
      // introduce a table.
      if (!from || !t[k].isPunct(',')) break;
      ++k;
    }
  }
  return refs;
}
