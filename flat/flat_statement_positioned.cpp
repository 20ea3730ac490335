// Positioned changes (SQLSetPos, SQLBulkOperations) of a query over one table's plain columns:
// the query runs with the table's row identity as a hidden last column, and each change is
// an UPDATE, DELETE or INSERT of that table in the connection's SQL session.
#include <sqlite3.h>

#include "flat/engine_errors.h"
#include "flat/flat_connection.h"
#include "flat/flat_statement.h"
#include "flat/keyed_query.h"
#include "flat/sql_session.h"

void FlatStatement::prepareKeyed() {
  const std::string text = std::move(QueryText);
  QueryText.clear();
  FlatSqlSession& session = Sql->getSession();
  auto table = std::make_unique<FlatKeyedTable>();
  std::string keyedText;
  if (!flatKeyedQueryText(text, Sql->getHandle(), session, *table, keyedText)) return;
  // The rewritten text is the same query plus one column: should it not prepare, the query
  // stays as it was (not changeable) and the failure leaves no diagnostic behind.
  const size_t mark = utCurrentErrors().getCount();
  std::unique_ptr<FlatSqlStatement> keyed;
  session.setOptionListTest([this](std::string_view t, bool& isList) { return isOptionList(std::string(t), isList); });
  const UtStatus st = session.prepare(keyedText, keyed);
  session.setOptionListTest(nullptr);
  // The identity must be that of the table the columns come from (a column may be a scalar
  // subquery of another table).
  auto sameTable = [&](sqlite3_stmt* stmt) {
    const int last = sqlite3_column_count(stmt) - 1;
    const char* db = sqlite3_column_database_name(stmt, last);
    const char* name = sqlite3_column_table_name(stmt, last);
    return db && name && table->Schema == db && table->Table == name;
  };
  if (st || sqlite3_column_count(keyed->getHandle()) != sqlite3_column_count(Sql->getHandle()) + 1 ||
      keyed->getParameterCount() != Sql->getParameterCount() || !sameTable(keyed->getHandle())) {
    utCurrentErrors().truncate(mark);
    return;
  }
  keyed->setKeyed(true);
  Sql = std::move(keyed);
  Keyed = std::move(table);
}

UtStatus FlatStatement::runChange(const std::string& sql, const std::vector<BaseValue>& params, S64& rowCount) {
  rowCount = 0;
  FlatSqlSession* session = FlatOwner.getSqlSession();
  if (!Keyed || !session) {
    flatAddError(FLAT_ERR_NOT_SUPPORTED, "Optional feature not implemented: this result cannot be changed");
    return UTFAILURE;
  }
  std::unique_ptr<FlatSqlStatement> change;
  if (session->prepare(sql, change)) return UTFAILURE;
  std::unique_ptr<BaseResultSet> none;
  return change->execute(params, none, rowCount);
}

UtStatus FlatStatement::engineUpdateRow(S64 key, const std::vector<U16>& columns, const std::vector<BaseValue>& values,
                                        S64& rowCount) {
  if (!Keyed) return runChange("", {}, rowCount);
  std::vector<BaseValue> params(values);
  params.push_back(BaseValue::integer(key));
  return runChange(flatKeyedUpdateText(*Keyed, columns), params, rowCount);
}

UtStatus FlatStatement::engineDeleteRow(S64 key, S64& rowCount) {
  if (!Keyed) return runChange("", {}, rowCount);
  return runChange(flatKeyedDeleteText(*Keyed), {BaseValue::integer(key)}, rowCount);
}

UtStatus FlatStatement::engineInsertRow(const std::vector<U16>& columns, const std::vector<BaseValue>& values,
                                        S64& rowCount) {
  if (!Keyed) return runChange("", {}, rowCount);
  return runChange(flatKeyedInsertText(*Keyed, columns), values, rowCount);
}
