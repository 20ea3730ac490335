// Result sets over SQLite statements; see sqlite_result_set.h.
#include "flat/sqlite_result_set.h"

#include "flat/cursor.h"
#include "flat/date_time.h"
#include "flat/engine_errors.h"
#include "flat/sql_lexer.h"
#include "flat/sql_session.h"

// The statement has already been stepped once, so a first row is held back in PendingFirst for the
// first fetch. Keyed needs at least one column, which keeps the count in describe from going below
// zero.
FlatSqliteResultSet::FlatSqliteResultSet(FlatSqlSession& session, sqlite3_stmt* stmt, int firstStep, bool keyed,
                                         U64 fetchId)
    : Session(session), Stmt(stmt), PendingFirst(firstStep == SQLITE_ROW), AtEnd(firstStep != SQLITE_ROW),
      Keyed(keyed && sqlite3_column_count(stmt) > 0), FetchId(fetchId) {
  // Must run while the statement still stands on its first row, because computed columns take
  // their type from that row's values.
  describe();
}

// Resets without finalizing, since the statement belongs to FlatSqlStatement, which may run it
// again.
FlatSqliteResultSet::~FlatSqliteResultSet() { sqlite3_reset(Stmt); }

void FlatSqliteResultSet::describe() {
  // The key column is the last one, so leaving it out keeps the other indexes equal to SQLite's: a
  // keyed statement of 4 columns shows columns 0 to 2, and getRowKey reads index 3.
  const int n = sqlite3_column_count(Stmt) - (Keyed ? 1 : 0);
  Columns.resize(static_cast<size_t>(n));
  ColumnTypes.assign(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    BaseColumnInfo& info = Columns[static_cast<size_t>(i)];
    const char* name = sqlite3_column_name(Stmt, i);
    info.Name = name ? name : "";
    const char* db = sqlite3_column_database_name(Stmt, i);
    const char* table = sqlite3_column_table_name(Stmt, i);
    const char* origin = sqlite3_column_origin_name(Stmt, i);
    // SQLite gives null names for an expression, and such a column goes on to the inference below.
    FlatVtabInfo* vtab = (db && table && origin) ? Session.findTable(db, table) : nullptr;
    FlatSharedDesc* desc = vtab ? vtab->getDesc() : nullptr;
    const FlatSharedField* field = nullptr;
    if (desc) {
      const int k = vtab->findDeclaredColumn(origin);
      if (k >= 0 && k < desc->getNumFields()) field = desc->getSharedField(static_cast<U16>(k));
    }
    if (field) {
      Session.getCursorSource().describeColumn(*field, info);
      info.BaseColumnName = field->getName();
      info.TableName = vtab->getTableName();
      info.Updatable = field->isUpdatable() && !desc->isReadOnly() ? 1 : 0;
      ColumnTypes[static_cast<size_t>(i)] = field->getType();
      continue;
    }
    // A computed column: inferred from its first value.
    const int type = PendingFirst ? sqlite3_column_type(Stmt, i) : SQLITE_NULL;
    info.Nullable = 2;
    info.Updatable = 0;
    switch (type) {
      case SQLITE_INTEGER: {
        const sqlite3_int64 v = sqlite3_column_int64(Stmt, i);
        // The first value alone decides: 5 gives INTEGER, 3000000000 gives BIGINT, and a larger
        // value in a later row does not change the description.
        const bool small = v >= INT32_MIN && v <= INT32_MAX;
        info.TypeName = small ? "INTEGER" : "BIGINT";
        info.SqlType = small ? 4 : -5;
        info.ColumnSize = small ? 10 : 19;
        break;
      }
      case SQLITE_FLOAT:
        info.TypeName = "DOUBLE";
        info.SqlType = 8;
        info.ColumnSize = 15;
        break;
      case SQLITE_BLOB:
        info.TypeName = "BINARY";
        info.SqlType = -4;
        info.ColumnSize = 2147483647;
        break;
      default: {
        info.TypeName = "VARCHAR";
        info.SqlType = 12;
        const int bytes = type == SQLITE_TEXT ? sqlite3_column_bytes(Stmt, i) : 0;
        // A first text of 300 bytes gives size 300; one of 40 bytes, a NULL or an empty result
        // gives 255.
        info.ColumnSize = bytes > 255 ? static_cast<U64>(bytes) : 255;
        break;
      }
    }
  }
}

UtStatus FlatSqliteResultSet::fetchNext(bool& hasRow) {
  if (PendingFirst) {
    PendingFirst = false;
    OnRow = hasRow = true;
    return UTSUCCESS;
  }
  // Stepping a finished statement again would restart it from its first row.
  if (AtEnd) {
    OnRow = hasRow = false;
    return UTSUCCESS;
  }
  if (Session.wasEnded(Stmt)) {
    // A data-definition statement of this connection removed or rewrote the table.
    AtEnd = true;
    OnRow = hasRow = false;
    flatAddError(FLAT_ERR_CURSOR_CLOSED, "the cursor was closed: its table was dropped, packed, altered or indexed");
    return UTFAILURE;
  }
  // Cleared so that failFromSqlite does not take an older module error for one from this step.
  Session.clearModuleError();
  // The query id and the stepping statement are set for the length of this step alone, so that
  // work done for other statements is not credited to this query.
  Session.setFetchingQuery(FetchId);
  Session.setStepping(Stmt);
  const int rc = sqlite3_step(Stmt);
  Session.setStepping(nullptr);
  Session.setFetchingQuery(0);
  if (rc == SQLITE_ROW) {
    OnRow = hasRow = true;
    return UTSUCCESS;
  }
  AtEnd = true;
  OnRow = hasRow = false;
  if (rc == SQLITE_DONE) return UTSUCCESS;
  return Session.failFromSqlite(rc);
}

S64 FlatSqliteResultSet::getRowKey() const {
  // The result is 0 both without a key column and without a current row, so 0 alone does not
  // identify a row.
  return Keyed && OnRow ? sqlite3_column_int64(Stmt, static_cast<int>(Columns.size())) : 0;
}

UtStatus FlatSqliteResultSet::getValue(U16 column, BaseValue& value) {
  value = BaseValue::null();
  if (!OnRow || column >= Columns.size()) return UTSUCCESS;
  const int i = column;
  switch (sqlite3_column_type(Stmt, i)) {
    case SQLITE_INTEGER: value = BaseValue::integer(sqlite3_column_int64(Stmt, i)); break;
    case SQLITE_FLOAT: value = BaseValue::real(sqlite3_column_double(Stmt, i)); break;
    case SQLITE_TEXT: {
      const char* p = reinterpret_cast<const char*>(sqlite3_column_text(Stmt, i));
      const size_t n = static_cast<size_t>(sqlite3_column_bytes(Stmt, i));
      const char type = ColumnTypes[column];
      BaseTimestamp t;
      // Text that does not parse as a timestamp is handed out as plain text instead of failing the
      // fetch; a D column drops the time part.
      if ((type == 'D' || type == 'T') && flatParseTimestamp(p, n, t)) {
        if (type == 'D') value = BaseValue::date(t.Date.Year, t.Date.Month, t.Date.Day);
        else value = BaseValue::timestamp(t);
      } else {
        value = BaseValue::textOf(std::string_view(p ? p : "", n));
      }
      break;
    }
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(Stmt, i);
      value = BaseValue::binaryOf(p, static_cast<size_t>(sqlite3_column_bytes(Stmt, i)));
      break;
    }
    default: break;
  }
  return UTSUCCESS;
}
