// A BaseResultSet over a running SQLite statement: rows are stepped as the framework fetches
// them; columns that are plain table columns are described from the table's column, computed
// ones by inference from their first value. The statement belongs to a FlatSqlStatement,
// which must outlive the result set; destroying the result set ends the query.
#pragma once
#include <sqlite3.h>

#include <string>
#include <vector>

#include "base/result_set.h"

class FlatSqlSession;

class FlatSqliteResultSet : public BaseResultSet {
 public:
  // `stmt` has been stepped once with result `firstStep` (SQLITE_ROW or SQLITE_DONE). When
  // `keyed`, the statement's last column is the row identity of its one table: it is not a
  // result column but the row key (hasRowKeys) of each row.
  // `fetchId` names the execution of a keyed query while its rows are stepped
  // (FlatSqlSession::setFetchingQuery).
  FlatSqliteResultSet(FlatSqlSession& session, sqlite3_stmt* stmt, int firstStep, bool keyed = false,
                      U64 fetchId = 0);
  ~FlatSqliteResultSet() override;

  U16 getColumnCount() const override { return static_cast<U16>(Columns.size()); }
  const BaseColumnInfo& getColumnInfo(U16 column) const override { return Columns[column]; }
  UtStatus fetchNext(bool& hasRow) override;
  UtStatus getValue(U16 column, BaseValue& value) override;
  bool hasRowKeys() const override { return Keyed; }
  S64 getRowKey() const override;

 private:
  void describe();

  FlatSqlSession& Session;
  sqlite3_stmt* Stmt;
  std::vector<BaseColumnInfo> Columns;
  std::vector<char> ColumnTypes;  // table column type letter, 0 when computed
  bool PendingFirst;              // the first row was stepped but not yet fetched
  bool AtEnd;
  bool OnRow = false;
  bool Keyed;
  U64 FetchId;
};
