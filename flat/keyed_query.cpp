// Recognising queries over one table's plain columns and writing the statements that change
// their rows; see keyed_query.h.
#include "flat/keyed_query.h"

#include "flat/shared_desc.h"
#include "flat/sql_lexer.h"
#include "flat/sql_session.h"
#include "flat/vtab_module.h"

namespace {

// Words that end a FROM clause's table reference or make the query something other than a
// plain read of one table.
bool isClauseWord(const FlatToken& t) {
  for (const char* w : {"WHERE", "ORDER", "LIMIT", "GROUP", "HAVING", "UNION", "EXCEPT", "INTERSECT", "WINDOW",
                        "JOIN", "LEFT", "RIGHT", "FULL", "INNER", "CROSS", "NATURAL", "ON", "USING", "INDEXED",
                        "NOT", "OFFSET", "AS"})
    if (t.isWord(w)) return true;
  return false;
}

// The text of the one table's qualifier ("alias" or "[schema.]table" as written) and the offset
// of the top-level FROM; false when the statement is not a plain SELECT of one table.
bool findSingleTable(std::string_view sql, std::string& qualifier, size_t& fromOffset) {
  // The lookahead below relies on the End token that closes the list: one step past a name or a
  // punctuation mark is still inside it.
  const std::vector<FlatToken> t = flatLexSql(sql);
  if (t.size() < 4 || !t[0].isWord("SELECT") || t[1].isWord("DISTINCT")) return false;
  int depth = 0;
  size_t from = 0;
  for (size_t i = 1; i < t.size() && t[i].Kind != FlatTokenKind::End; ++i) {
    if (t[i].isPunct('(')) ++depth;
    else if (t[i].isPunct(')')) --depth;
    else if (depth == 0) {
      // Only words outside parentheses count, so a subquery in the select list may group or join
      // without ruling out the query.
      for (const char* w : {"GROUP", "HAVING", "UNION", "EXCEPT", "INTERSECT", "WINDOW", "JOIN", "VALUES"})
        if (t[i].isWord(w)) return false;
      if (!from && t[i].isWord("FROM")) from = i;
      else if (from && t[i].isPunct(',')) return false;  // a second table
    }
  }
  if (!from || !t[from + 1].isName()) return false;
  size_t i = from + 1;
  size_t nameBegin = t[i].Begin, nameEnd = t[i].End;
  ++i;
  if (t[i].isPunct('.')) {
    if (!t[i + 1].isName()) return false;
    nameEnd = t[i + 1].End;
    i += 2;
  }
  // Kept as written, quotes included, because it goes back into the SQL text.
  qualifier.assign(sql.substr(nameBegin, nameEnd - nameBegin));
  if (t[i].isWord("AS")) {
    if (!t[i + 1].isName()) return false;
    ++i;
  }
  // An alias replaces the table name, since SQLite no longer accepts the name itself as a
  // qualifier then. The word test keeps the WHERE of "FROM t WHERE" from being taken for an alias.
  if (t[i].isName() && !isClauseWord(t[i])) {
    qualifier.assign(t[i].Text);
    ++i;
  }
  if (t[i].Kind != FlatTokenKind::End && !t[i].isPunct(';') && !t[i].isWord("WHERE") && !t[i].isWord("ORDER") &&
      !t[i].isWord("LIMIT"))
    return false;
  fromOffset = t[from].Begin;
  return true;
}

std::string tableName(const FlatKeyedTable& table) {
  return flatQuoteIdentifier(table.Schema) + "." + flatQuoteIdentifier(table.Table);
}

}  // namespace

bool flatKeyedQueryText(std::string_view sql, sqlite3_stmt* stmt, FlatSqlSession& session, FlatKeyedTable& table,
                        std::string& keyedSql) {
  const int n = sqlite3_column_count(stmt);
  if (n <= 0) return false;
  std::string qualifier;
  size_t fromOffset = 0;
  if (!findSingleTable(sql, qualifier, fromOffset)) return false;
  // Filled step by step from here, so after a false return its content must not be used.
  table = FlatKeyedTable();
  FlatVtabInfo* vtab = nullptr;
  for (int i = 0; i < n; ++i) {
    const char* db = sqlite3_column_database_name(stmt, i);
    const char* name = sqlite3_column_table_name(stmt, i);
    const char* origin = sqlite3_column_origin_name(stmt, i);
    // SQLite gives no origin for an expression, and a computed value has no column to write to.
    if (!db || !name || !origin) return false;  // a computed column
    if (i == 0) {
      table.Schema = db;
      table.Table = name;
      // The first column decides the table and the others must agree with it. As n is at least 1,
      // vtab is set once the loop is done.
      vtab = session.findTable(db, name);
      if (!vtab || !vtab->getDesc()) return false;
    } else if (table.Schema != db || table.Table != name) {
      return false;
    }
    table.Columns.emplace_back(origin);
  }
  // The row identity's name: the first of SQLite's names for it that no column takes.
  const FlatSharedDesc& desc = *vtab->getDesc();
  for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
    bool taken = false;
    for (U16 k = 0; k < desc.getNumFields() && !taken; ++k)
      taken = flatEqualsIgnoreCase(desc.getSharedField(k)->getName(), candidate);
    if (!taken) {
      table.KeyName = candidate;
      break;
    }
  }
  // Without a free name no statement could address a single row.
  if (table.KeyName.empty()) return false;
  // A column that is the row identity itself (SELECT ROWID ...) is read, never written.
  for (std::string& c : table.Columns) {
    bool field = false;
    for (U16 k = 0; k < desc.getNumFields() && !field; ++k)
      field = flatEqualsIgnoreCase(desc.getSharedField(k)->getName(), c);
    // Emptied, not removed: positions in Columns must stay those of the result's columns.
    // engineReadRow puts the key's name in such a place.
    if (!field) c.clear();
  }
  std::string text(sql.substr(0, fromOffset));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  // "SELECT name FROM cust c WHERE id = 1" becomes "SELECT name, c.rowid FROM cust c WHERE id =
  // 1". The key comes last, so the query's own columns keep their numbers, and its parameters do
  // not change.
  keyedSql = text + ", " + qualifier + "." + table.KeyName + " " + std::string(sql.substr(fromOffset));
  return true;
}

bool flatCutForUpdate(std::string_view sql, std::string& text) {
  const std::vector<FlatToken> t = flatLexSql(sql);
  if (t.empty() || !t[0].isWord("SELECT")) return false;
  int depth = 0;
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    if (t[i].isPunct('(')) ++depth;
    else if (t[i].isPunct(')')) --depth;
    // Inside parentheses the words belong to an inner query and are passed over.
    if (depth != 0 || !t[i].isWord("FOR") || !t[i + 1].isWord("UPDATE")) continue;
    size_t j = i + 2;
    // The column list is checked for form and then dropped; it does not limit what may be changed.
    if (t[j].isWord("OF")) {
      do {
        ++j;
        if (!t[j].isName()) return false;
        ++j;
      } while (t[j].isPunct(','));
    }
    while (t[j].isPunct(';')) ++j;
    // The clause must end the statement. On any false return text is left as it was.
    if (t[j].Kind != FlatTokenKind::End) return false;
    text.assign(sql.substr(0, t[i].Begin));
    return true;
  }
  return false;
}

bool flatSplitCurrentOf(std::string_view sql, FlatCurrentOf& out) {
  const std::vector<FlatToken> t = flatLexSql(sql);
  size_t i = 0;
  // i becomes the position of the table's name, after UPDATE or after DELETE FROM.
  if (t.size() > 3 && t[0].isWord("UPDATE")) i = 1;
  else if (t.size() > 4 && t[0].isWord("DELETE") && t[1].isWord("FROM")) i = 2;
  else return false;
  if (!t[i].isName()) return false;
  out = FlatCurrentOf();
  out.Table = t[i].name();
  // With a qualifier, the name read first was the schema.
  if (t[i + 1].isPunct('.') && t[i + 2].isName()) {
    out.Schema = out.Table;
    out.Table = t[i + 2].name();
  }
  int depth = 0;
  for (size_t k = i; k + 3 < t.size(); ++k) {
    if (t[k].isPunct('(')) ++depth;
    else if (t[k].isPunct(')')) --depth;
    if (depth != 0 || !t[k].isWord("WHERE") || !t[k + 1].isWord("CURRENT") || !t[k + 2].isWord("OF") ||
        !t[k + 3].isName())
      continue;
    // Within the list, because the cursor's name before it is not the End token.
    size_t j = k + 4;
    while (t[j].isPunct(';')) ++j;
    if (t[j].Kind != FlatTokenKind::End) return false;
    // "DELETE FROM t WHERE CURRENT OF c1" leaves the head "DELETE FROM t " and the cursor c1. The
    // head alone would change every row; executeCurrentOf adds a condition on the row's key before
    // it runs.
    out.Head.assign(sql.substr(0, t[k].Begin));
    out.Cursor = t[k + 3].name();
    return true;
  }
  return false;
}

std::string flatKeyedUpdateText(const FlatKeyedTable& table, const std::vector<U16>& columns) {
  std::string sql = "UPDATE " + tableName(table) + " SET ";
  // The numbers in columns are positions in table.Columns. The values are bound in this order and
  // the key last, as engineUpdateRow passes them.
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += ", ";
    sql += flatQuoteIdentifier(table.Columns[columns[i]]) + " = ?";
  }
  return sql + " WHERE " + table.KeyName + " = ?";
}

std::string flatKeyedDeleteText(const FlatKeyedTable& table) {
  return "DELETE FROM " + tableName(table) + " WHERE " + table.KeyName + " = ?";
}

std::string flatKeyedInsertText(const FlatKeyedTable& table, const std::vector<U16>& columns) {
  // SQLite accepts no empty column list, so a row without values needs this form, which takes no
  // parameters.
  if (columns.empty()) return "INSERT INTO " + tableName(table) + " DEFAULT VALUES";
  std::string sql = "INSERT INTO " + tableName(table) + " (";
  std::string marks;
  // Names and marks grow together, one mark for each name: positions 0 and 2 of the columns a, b,
  // c give a and c with "?, ?".
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) {
      sql += ", ";
      marks += ", ";
    }
    sql += flatQuoteIdentifier(table.Columns[columns[i]]);
    marks += "?";
  }
  return sql + ") VALUES (" + marks + ")";
}
