// Statement classification and legacy clauses; see statement_router.h.
#include "flat/statement_router.h"

#include "flat/engine_errors.h"
#include "flat/sql_lexer.h"

// Decides from at most four tokens after any opening parentheses, and never looks at the rest of
// the statement. The skipping loop has no bound of its own: it needs the token list to end in
// something other than '('.
FlatStatementKind flatClassifyStatement(std::string_view text) {
  const std::vector<FlatToken> t = flatLexSql(text);
  size_t i = 0;
  while (t[i].isPunct('(')) ++i;  // (SELECT ...) UNION ...
  const FlatToken& a = t[i];
  // In a short statement a missing token falls back to the first one, which keeps the index in
  // range.
  const FlatToken& b = t[i + 1 < t.size() ? i + 1 : i];
  const FlatToken& c = t[i + 2 < t.size() ? i + 2 : i];
  if (a.isWord("SELECT") || a.isWord("WITH") || a.isWord("VALUES")) return FlatStatementKind::Query;
  // EXPLAIN QUERY PLAN of a query: SQLite's account of the access path of each table (for a
  // table of this engine, "VIRTUAL TABLE INDEX <idxNum>:<idxStr>", vtab_plan.h).
  if (a.isWord("EXPLAIN") && b.isWord("QUERY") && c.isWord("PLAN")) {
    // EXPLAIN of anything but a query, and EXPLAIN without QUERY PLAN, falls through to Special.
    const FlatToken& d = t[i + 3 < t.size() ? i + 3 : i];
    if (d.isWord("SELECT") || d.isWord("WITH") || d.isWord("VALUES")) return FlatStatementKind::Query;
  }
  if (a.isWord("INSERT") || a.isWord("UPDATE") || a.isWord("DELETE")) return FlatStatementKind::DataChange;
  if (a.isWord("CREATE")) {
    if (b.isWord("TABLE")) return FlatStatementKind::CreateTable;
    if (b.isWord("INDEX") || (b.isWord("UNIQUE") && c.isWord("INDEX"))) return FlatStatementKind::CreateIndex;
  }
  if (a.isWord("DROP")) {
    if (b.isWord("TABLE")) return FlatStatementKind::DropTable;
    if (b.isWord("INDEX")) return FlatStatementKind::DropIndex;
  }
  if (a.isWord("ALTER") && b.isWord("TABLE")) return FlatStatementKind::AlterTable;
  if (a.isWord("USE")) return FlatStatementKind::Use;
  return FlatStatementKind::Special;
}

// Words that end a table reference, so that they are never taken for an alias.
bool flatIsClauseKeyword(const FlatToken& t) {
  static const char* const kWords[] = {"WHERE", "JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL",
                                       "OUTER", "ON", "USING", "GROUP", "ORDER", "HAVING", "LIMIT", "UNION",
                                       "EXCEPT", "INTERSECT", "WINDOW", "SET", "VALUES", "SELECT", "DEFAULT",
                                       "RETURNING", "INDEXED", "NOT", "OFFSET", "FROM", "AS"};
  if (t.Kind != FlatTokenKind::Word) return false;
  for (const char* w : kWords)
    if (t.isWord(w)) return true;
  return false;
}

// Walks the tokens once, copying the source text unchanged between the references it replaces.
// With a test that accepts "x" and a namer that returns v, "SELECT * FROM t(x) WHERE a = 1"
// becomes SELECT * FROM v AS t WHERE a = 1, with v and t quoted.
UtStatus flatExtractLegacyClauses(std::string_view text, const FlatOptionListTest& test, const FlatLegacyNamer& namer,
                                  std::string& out, std::vector<FlatLegacyTable>& tables) {
  const std::vector<FlatToken> t = flatLexSql(text);
  out.clear();
  // The token that closes each '(' (t.size() when none does), found in one pass, so that
  // looking for the end of each parenthesised text costs nothing.
  std::vector<size_t> closing(t.size(), t.size());
  {
    std::vector<size_t> open;
    for (size_t j = 0; j < t.size(); ++j) {
      if (t[j].isPunct('(')) {
        if (open.size() >= FLAT_MAX_STATEMENT_NESTING) {
          flatAddError(FLAT_ERR_SYNTAX, "parentheses nested more than ")
              << FLAT_MAX_STATEMENT_NESTING << " levels deep: " << text.substr(t[j].Begin, 40);
          return UTFAILURE;
        }
        open.push_back(j);
      } else if (t[j].isPunct(')') && !open.empty()) {
        // A ')' without an open partner is ignored. For the tokens a ( b ( c ) ), numbered from 0,
        // closing[3] becomes 5 and closing[1] becomes 6.
        closing[open.back()] = j;
        open.pop_back();
      }
    }
  }
  size_t copied = 0;
  // For each parenthesis depth, whether the innermost clause at that depth is a FROM list.
  std::vector<bool> inFrom(1, false);
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    const FlatToken& tok = t[i];
    if (tok.isPunct('(')) {
      inFrom.push_back(false);
      continue;
    }
    if (tok.isPunct(')')) {
      if (inFrom.size() > 1) inFrom.pop_back();
      continue;
    }
    if (tok.Kind == FlatTokenKind::Word) {
      // Tracks whether a comma separates tables or expressions. In "SELECT a, f(x) FROM t, u(y)"
      // the first comma is ignored and the second starts a reference. The join words and AS leave
      // the state alone because the table list goes on after them.
      if (tok.isWord("FROM")) inFrom.back() = true;
      else if (flatIsClauseKeyword(tok) && !tok.isWord("JOIN") && !tok.isWord("AS") && !tok.isWord("INNER") &&
               !tok.isWord("LEFT") && !tok.isWord("CROSS") && !tok.isWord("NATURAL") && !tok.isWord("OUTER") &&
               !tok.isWord("RIGHT") && !tok.isWord("FULL"))
        inFrom.back() = false;
    }
    // INTO brings the column list of "INSERT INTO t (a, b)" here too; it stays in the text only
    // because the test does not accept it.
    const bool startsReference = tok.isWord("FROM") || tok.isWord("JOIN") || tok.isWord("INTO") ||
                                 tok.isWord("UPDATE") || (tok.isPunct(',') && inFrom.back());
    if (!startsReference || !t[i + 1].isName()) continue;
    // name or schema.name, then '('.
    size_t k = i + 1;
    FlatLegacyTable ref;
    ref.TableName = t[k].name();
    if (t[k + 1].isPunct('.') && t[k + 2].isName()) {
      ref.Schema = ref.TableName;
      ref.TableName = t[k + 2].name();
      k += 2;
    }
    if (!t[k + 1].isPunct('(')) continue;
    // The balanced parenthesised text.
    const size_t close = closing[k + 1];
    // Skips an unclosed parenthesis and one closed by the very last token, so that t[close + 1]
    // exists below.
    if (close >= t.size() - 1) continue;
    const size_t innerBegin = t[k + 1].End;
    const std::string_view inner = text.substr(innerBegin, t[close].Begin - innerBegin);
    bool isList = false;
    if (test(inner, isList)) return UTFAILURE;
    if (!isList) continue;
    ref.LegacyText = std::string(inner);
    // The namer is called once schema, table name and clause text are filled in, as it may use
    // them all.
    ref.VtabName = namer(ref);
    // Copying stops before the whole reference, so a written schema qualifier is dropped along
    // with the name.
    out.append(text.substr(copied, t[i + 1].Begin - copied));
    out += flatQuoteIdentifier(ref.VtabName);
    const FlatToken& next = t[close + 1];
    const bool hasAlias = next.isWord("AS") || (next.isName() && !flatIsClauseKeyword(next));
    // Without an alias of its own, the reference gets the original table name as one, so that
    // columns written as t.a still resolve.
    if (!hasAlias) {
      out += " AS ";
      out += flatQuoteIdentifier(ref.TableName);
    }
    copied = t[close].End;
    tables.push_back(std::move(ref));
    // Jumps over both parentheses, so inFrom keeps its depth and the clause text is not scanned
    // for references.
    i = close;
  }
  // When nothing was replaced, this copies the whole text unchanged.
  out.append(text.substr(copied));
  return UTSUCCESS;
}
