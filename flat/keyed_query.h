// Queries whose rows can be changed through the cursor: a SELECT of plain columns of exactly
// one table (no join, DISTINCT, grouping or compound). Such a query is run with the table's
// row identity (the record number, SQLite's rowid of the virtual table) appended as a hidden
// last column, and the positioned changes of its rows are UPDATE, DELETE and INSERT statements
// on that table that name the row by that identity.
#pragma once
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/types.h"

class FlatSqlSession;

struct FlatKeyedTable {
  std::string Schema;                // the SQLite schema of the virtual table
  std::string Table;                 // the virtual table's name
  std::string KeyName;               // the name of the row identity (rowid, or an alias no column takes)
  std::vector<std::string> Columns;  // per result column: the table column it is
};

// When `stmt` (prepared from `sql`) is such a query: fills `table` and gives in `keyedSql` the
// same query with the row identity appended to its result columns. False otherwise.
bool flatKeyedQueryText(std::string_view sql, sqlite3_stmt* stmt, FlatSqlSession& session, FlatKeyedTable& table,
                        std::string& keyedSql);

// "SELECT ... FOR UPDATE [OF column, ...]": `text` is the query without that clause (which asks
// for a cursor whose rows UPDATE/DELETE ... WHERE CURRENT OF can change).
bool flatCutForUpdate(std::string_view sql, std::string& text);

// "UPDATE table SET ... WHERE CURRENT OF cursor" or "DELETE FROM table WHERE CURRENT OF cursor":
// `head` is the statement up to its WHERE, `cursor` the cursor's name and `table` the table's
// name (unqualified; a qualified one is `schema` . `table`).
struct FlatCurrentOf {
  std::string Head;
  std::string Cursor;
  std::string Schema;
  std::string Table;
};
bool flatSplitCurrentOf(std::string_view sql, FlatCurrentOf& out);

// The statements of the positioned changes: `columns` index table.Columns.
std::string flatKeyedUpdateText(const FlatKeyedTable& table, const std::vector<U16>& columns);
std::string flatKeyedDeleteText(const FlatKeyedTable& table);
std::string flatKeyedInsertText(const FlatKeyedTable& table, const std::vector<U16>& columns);
