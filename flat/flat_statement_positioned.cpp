// Positioned changes (SQLSetPos, SQLBulkOperations) of a query over one table's plain columns:
// the query runs with the table's row identity as a hidden last column, and each change is
// an UPDATE, DELETE or INSERT of that table in the connection's SQL session.
#include <sqlite3.h>

#include "flat/engine_errors.h"
#include "flat/flat_connection.h"
#include "flat/flat_statement.h"
#include "flat/keyed_query.h"
#include "flat/sql_lexer.h"
#include "flat/sql_session.h"
#include "flat/vtab_module.h"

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
  ReadRow.reset();
  Sql = std::move(keyed);
  Keyed = std::move(table);
}

UtStatus FlatStatement::runChange(const std::string& sql, const std::vector<BaseValue>& params, S64& rowCount) {
  rowCount = 0;
  FlatSqlSession* session = FlatOwner.getSqlSession();
  if (sql.empty() || !session) {
    flatAddError(FLAT_ERR_NOT_SUPPORTED, "Optional feature not implemented: this result cannot be changed");
    return UTFAILURE;
  }
  std::unique_ptr<FlatSqlStatement> change;
  if (session->prepare(sql, change)) return UTFAILURE;
  std::unique_ptr<BaseResultSet> none;
  return change->execute(params, none, rowCount);
}

// SQL_CONCUR_LOCK (and a query FOR UPDATE) locks the rows of each rowset from the fetch until
// the cursor moves on or closes, so that no other program changes a row between its fetch and
// its positioned change. A row that changed between the read that fetched it and its lock is
// marked: changing it through the cursor is refused (01001), as its fetched values are gone.
UtStatus FlatStatement::engineLockRowset(const std::vector<S64>& keys) {
  engineReleaseRowset();
  FlatSqlSession* session = FlatOwner.getSqlSession();
  if (!Keyed || !Sql || !session || (getConcurrency() != SQL_CONCUR_LOCK && !ForUpdate)) return UTSUCCESS;
  FlatVtabInfo* vtab = session->findTable(Keyed->Schema, Keyed->Table);
  if (!vtab) return UTSUCCESS;
  for (S64 key : keys) {
    std::vector<U8> handle;
    bool changed = false;
    if (vtab->lockRow(static_cast<U32>(key), Sql->getFetchId(), handle, changed)) {
      engineReleaseRowset();
      return UTFAILURE;
    }
    if (!handle.empty()) RowLocks.push_back(std::move(handle));
    if (changed) ChangedSinceFetch.insert(key);
  }
  return UTSUCCESS;
}

void FlatStatement::engineReleaseRowset() {
  FlatSqlSession* session = FlatOwner.getSqlSession();
  FlatVtabInfo* vtab = Keyed && session ? session->findTable(Keyed->Schema, Keyed->Table) : nullptr;
  if (vtab)
    for (const auto& handle : RowLocks) vtab->releaseRowLock(handle);
  RowLocks.clear();
  ChangedSinceFetch.clear();
}

UtStatus FlatStatement::engineUpdateRow(S64 key, const std::vector<U16>& columns, const std::vector<BaseValue>& values,
                                        S64& rowCount) {
  if (!Keyed) return runChange("", {}, rowCount);
  if (isChangedSinceFetch(key)) {
    rowCount = 0;  // reported as a cursor operation conflict
    return UTSUCCESS;
  }
  std::vector<BaseValue> params(values);
  params.push_back(BaseValue::integer(key));
  return runChange(flatKeyedUpdateText(*Keyed, columns), params, rowCount);
}

UtStatus FlatStatement::engineDeleteRow(S64 key, S64& rowCount) {
  if (!Keyed) return runChange("", {}, rowCount);
  if (isChangedSinceFetch(key)) {
    rowCount = 0;  // reported as a cursor operation conflict
    return UTSUCCESS;
  }
  return runChange(flatKeyedDeleteText(*Keyed), {BaseValue::integer(key)}, rowCount);
}

UtStatus FlatStatement::engineInsertRow(const std::vector<U16>& columns, const std::vector<BaseValue>& values,
                                        S64& rowCount) {
  InsertedKey = 0;
  if (!Keyed) return runChange("", {}, rowCount);
  if (runChange(flatKeyedInsertText(*Keyed, columns), values, rowCount)) return UTFAILURE;
  if (rowCount == 1) InsertedKey = sqlite3_last_insert_rowid(FlatOwner.getSqlSession()->getDatabase());
  return UTSUCCESS;
}

UtStatus FlatStatement::engineCheckWritable() {
  FlatSqlSession* session = FlatOwner.getSqlSession();
  FlatVtabInfo* vtab = Keyed && session ? session->findTable(Keyed->Schema, Keyed->Table) : nullptr;
  FlatSharedDesc* desc = vtab ? vtab->getDesc() : nullptr;
  if (!desc || !desc->isReadOnly()) return UTSUCCESS;
  flatAddError(FLAT_ERR_READ_ONLY, "table is read only: ") << vtab->getTableName() << desc->getReadOnlyReason();
  return UTFAILURE;
}

void FlatStatement::engineRowShown(S64 key, bool changed) {
  if (changed) ChangedSinceFetch.insert(key);
  else ChangedSinceFetch.erase(key);
}

bool FlatStatement::engineInsertedKey(S64& key) {
  key = InsertedKey;
  return InsertedKey != 0;
}

// The same columns of the same table as the keyed query, for the one row: the values come
// through the same conversions as the cursor's own rows. A failure only leaves the row out.
// The query is prepared once per keyed query (keyset-driven cursors read every row again).
void FlatStatement::engineReadRow(S64 key, BaseRowsResultSet& into) {
  FlatSqlSession* session = FlatOwner.getSqlSession();
  if (!Keyed || !session) return;
  const size_t mark = utCurrentErrors().getCount();
  if (!ReadRow) {
    std::string sql = "SELECT ";
    for (const std::string& c : Keyed->Columns) sql += (c.empty() ? Keyed->KeyName : flatQuoteIdentifier(c)) + ", ";
    sql += Keyed->KeyName + " FROM " + flatQuoteIdentifier(Keyed->Schema) + "." + flatQuoteIdentifier(Keyed->Table) +
           " WHERE " + Keyed->KeyName + " = ?";
    if (session->prepare(sql, ReadRow)) ReadRow.reset();
    else ReadRow->setKeyed(true);
  }
  std::unique_ptr<BaseResultSet> rows;
  S64 count = 0;
  if (ReadRow && !ReadRow->execute({BaseValue::integer(key)}, rows, count) && rows) (void)into.addAllRows(*rows);
  rows.reset();
  if (ReadRow) ReadRow->closeCursor();
  utCurrentErrors().truncate(mark);
}

UtStatus FlatStatement::prepareCurrentOf(FlatCurrentOf statement, U16& paramCount) {
  FlatSqlSession* session = FlatOwner.getSqlSession();
  std::unique_ptr<FlatSqlStatement> head;
  // Prepared only to check it and count its parameters: without its WHERE it would change
  // every row, so it is never run.
  session->setOptionListTest([this](std::string_view t, bool& isList) { return isOptionList(std::string(t), isList); });
  const UtStatus st = session->prepare(statement.Head, head);
  session->setOptionListTest(nullptr);
  if (st) return UTFAILURE;
  paramCount = head->getParameterCount();
  CurrentOf = std::make_unique<FlatCurrentOf>(std::move(statement));
  return UTSUCCESS;
}

UtStatus FlatStatement::executeCurrentOf(const std::vector<BaseValue>& params, S64& rowCount) {
  rowCount = 0;
  BaseStatement* named = FlatOwner.findStatementByCursorName(CurrentOf->Cursor);
  if (!named || named == this) {
    utCurrentErrors().addErrorWithState("34000", 0, "Invalid cursor name: ") << CurrentOf->Cursor;
    return UTFAILURE;
  }
  S64 key = 0;
  if (named->getCurrentRowKey(key)) return UTFAILURE;
  auto* cursor = dynamic_cast<FlatStatement*>(named);
  FlatSqlSession* session = FlatOwner.getSqlSession();
  FlatVtabInfo* vtab = nullptr;
  if (cursor && cursor->Keyed && session) vtab = session->findTable(cursor->Keyed->Schema, cursor->Keyed->Table);
  if (!vtab) {
    flatAddError(FLAT_ERR_NOT_SUPPORTED, "Optional feature not implemented: the result of cursor ")
        << CurrentOf->Cursor << " cannot be changed";
    return UTFAILURE;
  }
  // The statement must name the table the cursor reads (by the name the cursor's table has).
  if (!CurrentOf->Schema.empty() || !flatEqualsIgnoreCase(vtab->getTableName(), CurrentOf->Table)) {
    utCurrentErrors().addErrorWithState("HY000", 0, "Cursor ")
        << CurrentOf->Cursor << " reads table " << vtab->getTableName() << ", not "
        << (CurrentOf->Schema.empty() ? "" : CurrentOf->Schema + ".") << CurrentOf->Table;
    return UTFAILURE;
  }
  if (cursor->isChangedSinceFetch(key)) {
    utCurrentErrors().addErrorWithState("01001", 0, "Cursor operation conflict: the current row of cursor ",
                                        UtErrorKind::Warning)
        << CurrentOf->Cursor << " changed since it was fetched";
    return UTSUCCESS;
  }
  std::vector<BaseValue> all(params);
  all.push_back(BaseValue::integer(key));
  if (runChange(CurrentOf->Head + " WHERE " + cursor->Keyed->KeyName + " = ?", all, rowCount)) return UTFAILURE;
  if (rowCount == 0) {
    utCurrentErrors().addErrorWithState("01001", 0, "Cursor operation conflict: the current row of cursor ",
                                        UtErrorKind::Warning)
        << CurrentOf->Cursor << " is no longer in its table";
  }
  return UTSUCCESS;
}
