// The flat-file engine's statement: a BaseStatement whose text the engine runs. Preparing
// translates the ODBC escape clauses and classifies the statement by its leading keywords:
// queries and data changes are prepared in the connection's SQLite session (with the driver's
// legacy-clause test, isOptionList); data-definition statements and USE go to the descriptor
// that the matching factory operation returns; anything else is offered to the driver as a
// special statement (allocSpecialStmt). A factory that returns null without recording an
// error makes the statement "not supported yet" (HYC00).
//
// The catalog functions (SQLTables, SQLColumns, SQLStatistics, SQLSpecialColumns) are answered
// from the connection's table enumeration (getTable) and the tables' shared descriptors.
#pragma once
#include <memory>
#include <set>
#include <string>

#include "base/statement.h"
#include "flat/statement_router.h"

class FlatConnection;
class FlatDescriptor;
struct FlatCurrentOf;
struct FlatKeyedTable;
class FlatSqlStatement;

class FlatStatement : public BaseStatement {
 public:
  explicit FlatStatement(FlatConnection& connection);
  ~FlatStatement() override;

  FlatConnection& getFlatOwnerCon() { return FlatOwner; }

  UtStatus enginePrepare(const std::string& text, U16& paramCount) override;
  UtStatus engineDescribePrepared(std::vector<BaseColumnInfo>& columns) override;
  // As the column the parameter's value is compared with, assigned to or inserted into
  // (parameter_target.h); the default otherwise.
  UtStatus engineDescribeParam(U16 index, BaseColumnInfo& info) override;
  UtStatus engineExecute(const std::vector<BaseValue>& params, std::unique_ptr<BaseResultSet>& result,
                         S64& rowCount) override;
  void engineCloseCursor() override;
  // Positioned changes of a query over one table's plain columns (flat_statement_positioned.cpp).
  UtStatus engineUpdateRow(S64 key, const std::vector<U16>& columns, const std::vector<BaseValue>& values,
                           S64& rowCount) override;
  UtStatus engineDeleteRow(S64 key, S64& rowCount) override;
  UtStatus engineLockRowset(const std::vector<S64>& keys) override;
  void engineReleaseRowset() override;
  // Whether the row `key` of this cursor's rowset changed between the read that fetched it and
  // the lock taken for it: a positioned change of it is refused (01001).
  bool isChangedSinceFetch(S64 key) const { return ChangedSinceFetch.count(key) != 0; }
  UtStatus engineInsertRow(const std::vector<U16>& columns, const std::vector<BaseValue>& values,
                           S64& rowCount) override;
  bool engineInsertedKey(S64& key) override;
  void engineReadRow(S64 key, BaseRowsResultSet& into) override;
  void engineRowShown(S64 key, bool changed) override;
  UtStatus engineCheckWritable() override;
  UtStatus engineTables(const BaseCatalogName& catalog, const BaseCatalogName& schema, const BaseCatalogName& table,
                        const BaseCatalogName& tableTypes, std::unique_ptr<BaseResultSet>& result) override;
  UtStatus engineColumns(const BaseCatalogName& catalog, const BaseCatalogName& schema, const BaseCatalogName& table,
                         const BaseCatalogName& column, std::unique_ptr<BaseResultSet>& result) override;
  UtStatus engineStatistics(const BaseCatalogName& catalog, const BaseCatalogName& schema,
                            const BaseCatalogName& table, U16 unique, U16 reserved,
                            std::unique_ptr<BaseResultSet>& result) override;
  UtStatus engineSpecialColumns(U16 identifierType, const BaseCatalogName& catalog, const BaseCatalogName& schema,
                                const BaseCatalogName& table, U16 scope, U16 nullable,
                                std::unique_ptr<BaseResultSet>& result) override;

  // Factory operations for data-definition and special statements (null: not handled here).
  virtual FlatDescriptor* allocAlterTableDesc();
  virtual FlatDescriptor* allocUseDesc();
  virtual FlatDescriptor* allocDropTableDesc();
  // Whether the parenthesised text after a table name is a legacy option list.
  virtual UtStatus isOptionList(const std::string& text, bool& isList);
  virtual FlatDescriptor* allocCreateDesc();
  virtual FlatDescriptor* allocCrIndexDesc();
  virtual FlatDescriptor* allocDropIndexDesc();
  virtual FlatDescriptor* allocSpecialStmt(const std::string& text);

 private:
  void releasePrepared();
  // When the prepared query reads plain columns of one table, prepares it again with the row
  // identity as a hidden last column (Sql is replaced, Keyed filled); otherwise leaves it.
  // Done once per preparation, at the first execution that asks for a changeable cursor, so
  // that read-only queries never pay for it.
  void prepareKeyed();
  // Runs one positioned change statement.
  UtStatus runChange(const std::string& sql, const std::vector<BaseValue>& params, S64& rowCount);
  // UPDATE/DELETE ... WHERE CURRENT OF: checks the statement up to its WHERE and counts its
  // parameters; execution changes the named cursor's current row.
  UtStatus prepareCurrentOf(FlatCurrentOf statement, U16& paramCount);
  UtStatus executeCurrentOf(const std::vector<BaseValue>& params, S64& rowCount);
  // The descriptor for a statement that SQLite does not run; UTFAILURE after one error.
  UtStatus prepareDescriptor(FlatStatementKind kind, const std::string& text);
  // UTFAILURE (one error) when a statement of `kind` may not run inside a started transaction.
  static UtStatus refuseInTransaction(FlatStatementKind kind);

  FlatConnection& FlatOwner;
  std::unique_ptr<FlatSqlStatement> Sql;     // a prepared query or data change
  std::unique_ptr<FlatSqlStatement> ReadRow;  // engineReadRow's query of Keyed's table, once prepared
  std::unique_ptr<FlatDescriptor> Desc;      // a prepared descriptor statement
  FlatStatementKind DescKind = FlatStatementKind::Special;
  std::unique_ptr<FlatKeyedTable> Keyed;     // the one table of a keyed query
  std::string QueryText;                     // a prepared query's text, until prepareKeyed has looked at it
  std::string PreparedText;                  // the prepared statement's text (escapes translated)
  bool ForUpdate = false;                    // the query said FOR UPDATE: its rows are keyed whatever the concurrency
  std::unique_ptr<FlatCurrentOf> CurrentOf;  // a prepared UPDATE/DELETE ... WHERE CURRENT OF
  // SQL_CONCUR_LOCK (and FOR UPDATE): the locks on the rows of the current rowset, and the
  // rows among them that changed between their read and their lock.
  std::vector<std::vector<U8>> RowLocks;
  std::set<S64> ChangedSinceFetch;
  S64 InsertedKey = 0;  // the record number engineInsertRow added (0: none)
};
