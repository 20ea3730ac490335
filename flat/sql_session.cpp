// The per-connection SQLite database and the "no such table" loop; see sql_session.h.
#include "flat/sql_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "flat/date_time.h"
#include "flat/engine_errors.h"
#include "flat/sql_lexer.h"
#include "flat/sqlite_result_set.h"
#include "flat/unicode_case.h"

namespace {
std::string lowerOf(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
std::string tableKey(std::string_view schema, std::string_view name) {
  return lowerOf(schema) + '\x01' + lowerOf(name);
}
constexpr const char* kNoSuchTable = "no such table: ";
constexpr const char* kNoSuchColumn = "no such column: ";

// "DELETE FROM [schema.]table" and nothing else (but ';'): the statement deletes every row.
void markDeleteAll(std::string_view sql, FlatSqlStatement& statement) {
  const std::vector<FlatToken> t = flatLexSql(sql);
  if (t.size() < 4 || !t[0].isWord("DELETE") || !t[1].isWord("FROM") || !t[2].isName()) return;
  size_t next = 3;
  std::string schema = "temp";
  std::string table = t[2].name();
  if (t[3].isPunct('.') && t.size() > 4 && t[4].isName()) {
    schema = table;
    table = t[4].name();
    next = 5;
  }
  for (; next < t.size() && t[next].Kind != FlatTokenKind::End; ++next)
    if (!t[next].isPunct(';')) return;
  statement.setDeleteAll(schema, table);
}
}  // namespace

FlatSqlSession::FlatSqlSession(FlatCursorSource& source) : Source(source), Transaction(source) {}

FlatSqlSession::~FlatSqlSession() { close(); }

UtStatus FlatSqlSession::open() {
  if (Db) return UTSUCCESS;
  const int rc = sqlite3_open_v2(":memory:", &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                                     SQLITE_OPEN_PRIVATECACHE, nullptr);
  if (rc != SQLITE_OK) {
    flatAddError(FLAT_ERR_SQL, "cannot open the engine's database: ") << (Db ? sqlite3_errmsg(Db) : sqlite3_errstr(rc));
    close();
    return UTFAILURE;
  }
  sqlite3_extended_result_codes(Db, 1);
  // A double-quoted name is an identifier, never a string: a misspelled quoted column is an
  // error instead of a constant (which would make `WHERE "Codgo" = 'Codgo'` true for every row).
  sqlite3_db_config(Db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(Db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  if (flatRegisterModule(Db, this) != SQLITE_OK || flatRegisterUnicodeCase(Db) != SQLITE_OK) {
    flatAddError(FLAT_ERR_SQL, "cannot register the table module: ") << sqlite3_errmsg(Db);
    close();
    return UTFAILURE;
  }
  // The table-valued functions a table name may collide with.
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(Db, "SELECT name FROM pragma_module_list", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW)
      ModuleNames.insert(lowerOf(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
  }
  sqlite3_finalize(st);
  ModuleNames.erase(FLAT_MODULE_NAME);
  return UTSUCCESS;
}

void FlatSqlSession::close() {
  if (Transaction.isStarted()) {
    // Nobody committed them: the tables go back to what they were (the virtual tables, and
    // with them the descriptors, are still there).
    const size_t mark = utCurrentErrors().getCount();
    (void)Transaction.rollback();
    utCurrentErrors().truncate(mark);
  }
  if (Db) {
    sqlite3_close_v2(Db);
    Db = nullptr;
  }
  Tables.clear();
  Attached.clear();
  TriedExact.clear();
  LegacyNames.clear();
}

void FlatSqlSession::registerTable(const std::string& schema, const std::string& name, FlatVtabInfo* table) {
  Tables[tableKey(schema, name)] = table;
}

void FlatSqlSession::unregisterTable(FlatVtabInfo* table) {
  Users.erase(table);
  for (auto it = Tables.begin(); it != Tables.end();) {
    if (it->second == table) it = Tables.erase(it);
    else ++it;
  }
}

FlatVtabInfo* FlatSqlSession::findTable(std::string_view schema, std::string_view name) const {
  const auto it = Tables.find(tableKey(schema, name));
  return it == Tables.end() ? nullptr : it->second;
}

void FlatSqlSession::noteTableOpened(FlatVtabInfo* table) {
  if (Stepping) Users[table].insert(Stepping);
}

void FlatSqlSession::forgetStatement(sqlite3_stmt* stmt) {
  for (auto& [table, users] : Users) users.erase(stmt);
  Ended.erase(stmt);
  if (Stepping == stmt) Stepping = nullptr;
}

void FlatSqlSession::restoreDroppedTables() {
  std::vector<VtabArgs> dropped;
  dropped.swap(LastDropped);
  for (const VtabArgs& a : dropped) {
    if (findTable(a.Schema, a.Name)) continue;
    const size_t mark = utCurrentErrors().getCount();
    if (createTable(a.Schema, a.Name, a.Qualifier, a.TableName, a.Legacy)) utCurrentErrors().truncate(mark);
  }
}

UtStatus FlatSqlSession::dropTablesOfFile(std::string_view fileName) {
  LastDropped.clear();
  if (!Db) return UTSUCCESS;
  std::vector<std::string> keys;
  for (const auto& [key, table] : Tables) {
    if (!table || !table->getDesc() || table->getDesc()->getFileName() != fileName) continue;
    keys.push_back(key);
    // Statements still running over the table end here; their result sets are told.
    auto users = Users.find(table);
    if (users == Users.end()) continue;
    for (sqlite3_stmt* stmt : users->second) {
      if (!sqlite3_stmt_busy(stmt)) continue;
      sqlite3_reset(stmt);
      Ended.insert(stmt);
    }
    Users.erase(users);
  }
  for (const std::string& key : keys) {
    const auto args = CreatedArgs.find(key);
    if (args != CreatedArgs.end()) LastDropped.push_back(args->second);
    const size_t sep = key.find('\x01');
    const std::string sql = "DROP TABLE " + flatQuoteIdentifier(key.substr(0, sep)) + "." +
                            flatQuoteIdentifier(key.substr(sep + 1));
    ModuleErrorRecorded = false;
    const int rc = sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failFromSqlite(rc);
  }
  return UTSUCCESS;
}

UtStatus FlatSqlSession::failFromSqlite(int rc) {
  if (ModuleErrorRecorded && utCurrentErrors().hasErrors()) {
    ModuleErrorRecorded = false;
    return UTFAILURE;
  }
  ModuleErrorRecorded = false;
  const int primary = rc & 0xFF;
  if (primary == SQLITE_NOMEM) {
    flatAddError(FLAT_ERR_NO_MEMORY, "out of memory");
  } else {
    const char* message = Db ? sqlite3_errmsg(Db) : sqlite3_errstr(rc);
    U32 number = primary == SQLITE_ERROR ? FLAT_ERR_SYNTAX : FLAT_ERR_SQL;
    if (primary == SQLITE_ERROR && std::strncmp(message, kNoSuchColumn, std::strlen(kNoSuchColumn)) == 0)
      number = FLAT_ERR_NO_SUCH_COLUMN;
    flatAddError(number, message);
  }
  return UTFAILURE;
}

UtStatus FlatSqlSession::ensureSchema(const std::string& schema) {
  const std::string lower = lowerOf(schema);
  if (lower == "main" || lower == "temp" || Attached.count(lower)) return UTSUCCESS;
  const std::string sql = "ATTACH DATABASE ':memory:' AS " + flatQuoteIdentifier(schema);
  if (sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    flatAddError(FLAT_ERR_SQL, "cannot use qualifier ") << schema << ": " << sqlite3_errmsg(Db);
    return UTFAILURE;
  }
  Attached.insert(lower);
  return UTSUCCESS;
}

UtStatus FlatSqlSession::createTable(const std::string& schema, const std::string& vtabName,
                                     const std::string& qualifier, const std::string& tableName,
                                     const std::string& legacy) {
  if (ensureSchema(schema)) return UTFAILURE;
  const std::string sql = "CREATE VIRTUAL TABLE " + flatQuoteIdentifier(schema) + "." + flatQuoteIdentifier(vtabName) +
                          " USING " + FLAT_MODULE_NAME + "(" + flatQuoteString(qualifier) + ", " +
                          flatQuoteString(tableName) + ", " + flatQuoteString(legacy) + ")";
  // Names beginning "sqlite_" are reserved for SQLite's own objects; a table file may still be
  // called so. Writable-schema mode lifts that check for this one statement.
  const bool reserved = lowerOf(vtabName).rfind("sqlite_", 0) == 0;
  if (reserved) sqlite3_exec(Db, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
  ModuleErrorRecorded = false;
  const int rc = sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr);
  if (reserved) sqlite3_exec(Db, "PRAGMA writable_schema = OFF", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failFromSqlite(rc);
  CreatedArgs[tableKey(schema, vtabName)] = {schema, vtabName, qualifier, tableName, legacy};
  return UTSUCCESS;
}

UtStatus FlatSqlSession::resolveMissingTable(const std::string& name) {
  const size_t dot = name.find('.');
  // The exact name first (a quoted "a.b" is one table whose name holds a dot), unless a table
  // of that name, in any case, is there already: then SQLite read the name as qualifier.name.
  std::vector<UtError> refusal;
  if (dot == std::string::npos || (TriedExact.count(name) == 0 && !findTable("temp", name))) {
    const size_t mark = utCurrentErrors().getCount();
    if (dot != std::string::npos) TriedExact.insert(name);
    if (createTable("temp", name, "", name, "") == UTSUCCESS) return UTSUCCESS;
    if (dot == std::string::npos) return UTFAILURE;
    // A refusal of the whole name (not a missing file) is the answer unless the split form
    // finds a table: "a/../b" is not reported as the qualifier "a/" and the name "./b".
    const U32 number = utLastErrorNumber();
    if (number != UT_ERR_FILE_NOT_FOUND && number != UT_ERR_PATH_NOT_FOUND)
      refusal.assign(utCurrentErrors().entries().begin() + static_cast<long>(mark), utCurrentErrors().entries().end());
    utCurrentErrors().truncate(mark);
  }
  // qualifier.name: the qualifier becomes a schema of its own.
  const std::string schema = name.substr(0, dot);
  const std::string table = name.substr(dot + 1);
  const std::string lower = lowerOf(schema);
  const std::string qualifier = lower == "main" || lower == "temp" ? "" : schema;
  if (findTable(schema, table)) {
    flatAddError(FLAT_ERR_SQL, std::string(kNoSuchTable) + name);
    return UTFAILURE;
  }
  const size_t mark = utCurrentErrors().getCount();
  if (createTable(schema, table, qualifier, table, "") == UTSUCCESS) return UTSUCCESS;
  const U32 number = utLastErrorNumber();
  if (!refusal.empty() && (number == UT_ERR_FILE_NOT_FOUND || number == UT_ERR_PATH_NOT_FOUND)) {
    utCurrentErrors().truncate(mark);
    for (const UtError& e : refusal) utCurrentErrors().addErrorWithState(e.State, e.Number, e.Text, e.Kind);
  }
  return UTFAILURE;
}

// A table named like one of SQLite's table-valued functions (json_each ...) is a virtual table
// under a prefixed name (any unprefixed name, in any schema, would hide the function), and its
// bare references are rewritten to that name with the table's own name as alias; calls with
// arguments stay SQLite's.
constexpr const char* kShadowPrefix = "flat$tvf$";

std::string FlatSqlSession::createShadowedTables(std::string_view text) {
  const std::vector<FlatToken> t = flatLexSql(text);
  std::string out;
  size_t copied = 0;
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (!t[i].isName() || t[i + 1].isPunct('(') || t[i + 1].isPunct('.') || (i > 0 && t[i - 1].isPunct('.'))) continue;
    const std::string name = t[i].name();
    const std::string lower = lowerOf(name);
    if (!ModuleNames.count(lower) && lower.rfind("pragma_", 0) != 0) continue;
    const std::string vtabName = kShadowPrefix + name;
    if (!findTable("temp", vtabName)) {
      // Only when such a table exists: otherwise the name stays SQLite's.
      const size_t mark = utCurrentErrors().getCount();
      if (createTable("temp", vtabName, "", name, "")) {
        utCurrentErrors().truncate(mark);
        continue;
      }
    }
    out.append(text.substr(copied, t[i].Begin - copied));
    out += flatQuoteIdentifier(vtabName);
    const FlatToken& next = t[i + 1];
    if (!(next.isWord("AS") || (next.isName() && !flatIsClauseKeyword(next)))) out += " AS " + flatQuoteIdentifier(name);
    copied = t[i].End;
  }
  out.append(text.substr(copied));
  return out;
}

std::string FlatSqlSession::legacyVtabName(const FlatLegacyTable& table) {
  const std::string key = table.Schema + '\x01' + table.TableName + '\x01' + table.LegacyText;
  auto it = LegacyNames.find(key);
  if (it != LegacyNames.end()) return it->second;
  const std::string name = "flat$legacy$" + std::to_string(LegacyNames.size() + 1);
  LegacyNames[key] = name;
  return name;
}

UtStatus FlatSqlSession::prepare(std::string_view text, std::unique_ptr<FlatSqlStatement>& statement) {
  statement.reset();
  if (!Db && open()) return UTFAILURE;
  std::string sql(text);
  if (OptionListTest) {
    std::vector<FlatLegacyTable> legacy;
    std::string rewritten;
    if (flatExtractLegacyClauses(text, OptionListTest, [this](const FlatLegacyTable& t) { return legacyVtabName(t); },
                                 rewritten, legacy))
      return UTFAILURE;
    for (const FlatLegacyTable& t : legacy) {
      if (findTable("temp", t.VtabName)) continue;
      if (createTable("temp", t.VtabName, t.Schema, t.TableName, t.LegacyText)) return UTFAILURE;
    }
    sql = std::move(rewritten);
  }
  sql = createShadowedTables(sql);
  std::set<std::string> seen;
  while (true) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    ModuleErrorRecorded = false;
    const int rc = sqlite3_prepare_v3(Db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                      &tail);
    if (rc == SQLITE_OK) {
      if (!stmt) {
        flatAddError(FLAT_ERR_SYNTAX, "empty statement");
        return UTFAILURE;
      }
      const std::vector<FlatToken> rest = flatLexSql(std::string_view(tail, sql.data() + sql.size() - tail));
      for (const FlatToken& tok : rest) {
        if (tok.Kind == FlatTokenKind::End) break;
        if (!tok.isPunct(';')) {
          sqlite3_finalize(stmt);
          flatAddError(FLAT_ERR_SYNTAX, "only one statement may be given: ") << tok.Text;
          return UTFAILURE;
        }
      }
      statement = std::make_unique<FlatSqlStatement>(*this, stmt);
      markDeleteAll(sql, *statement);
      return UTSUCCESS;
    }
    const std::string message = sqlite3_errmsg(Db);
    if (message.rfind(kNoSuchTable, 0) != 0) return failFromSqlite(rc);
    const std::string name = message.substr(std::strlen(kNoSuchTable));
    // Each missing name gets two tries at most (whole, then qualifier.name): no endless loop.
    const std::string attempt = name + (TriedExact.count(name) ? "#split" : "");
    if (!seen.insert(attempt).second) return failFromSqlite(rc);
    if (resolveMissingTable(name)) return UTFAILURE;
  }
}

FlatSqlStatement::~FlatSqlStatement() {
  Session.forgetStatement(Stmt);
  sqlite3_finalize(Stmt);
}

U16 FlatSqlStatement::getParameterCount() const { return static_cast<U16>(sqlite3_bind_parameter_count(Stmt)); }

bool FlatSqlStatement::returnsRows() const { return sqlite3_column_count(Stmt) > 0; }

void FlatSqlStatement::closeCursor() { sqlite3_reset(Stmt); }

UtStatus FlatSqlStatement::execute(const std::vector<BaseValue>& params, std::unique_ptr<BaseResultSet>& result,
                                   S64& rowCount) {
  result.reset();
  rowCount = -1;
  sqlite3_reset(Stmt);
  sqlite3_clear_bindings(Stmt);
  const int count = sqlite3_bind_parameter_count(Stmt);
  if (static_cast<size_t>(count) > params.size()) {
    flatAddError(FLAT_ERR_SQL, "a parameter has no value");
    return UTFAILURE;
  }
  for (int i = 0; i < count; ++i) {
    const BaseValue& v = params[static_cast<size_t>(i)];
    int rc = SQLITE_OK;
    char text[32];
    switch (v.Kind) {
      case BaseValueKind::Null: rc = sqlite3_bind_null(Stmt, i + 1); break;
      case BaseValueKind::Integer: rc = sqlite3_bind_int64(Stmt, i + 1, v.Int); break;
      case BaseValueKind::Real: rc = sqlite3_bind_double(Stmt, i + 1, v.Real); break;
      case BaseValueKind::Text:
        rc = sqlite3_bind_text64(Stmt, i + 1, v.Data ? v.Data : "", v.Length, SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case BaseValueKind::Binary: rc = sqlite3_bind_blob64(Stmt, i + 1, v.Data ? v.Data : "", v.Length, SQLITE_TRANSIENT); break;
      case BaseValueKind::Date:
        rc = sqlite3_bind_text(Stmt, i + 1, text, static_cast<int>(flatFormatDate(text, v.Stamp.Date)), SQLITE_TRANSIENT);
        break;
      case BaseValueKind::Time: {
        const int n = std::snprintf(text, sizeof text, "%02u:%02u:%02u", v.Stamp.Time.Hour % 100u,
                                    v.Stamp.Time.Minute % 100u, v.Stamp.Time.Second % 100u);
        rc = sqlite3_bind_text(Stmt, i + 1, text, n, SQLITE_TRANSIENT);
        break;
      }
      case BaseValueKind::Timestamp:
        rc = sqlite3_bind_text(Stmt, i + 1, text, static_cast<int>(flatFormatTimestamp(text, v.Stamp)), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) return Session.failFromSqlite(rc);
  }
  Session.nextStatementGeneration();
  Session.clearModuleError();
  // The whole-file delete writes no before-images, so a manual-commit transaction takes the
  // record-by-record path, which its rollback can undo.
  if (isDeleteAll() && Session.isDeleteAllAllowed() && Session.getTransaction().isAutoCommit()) {
    bool done = false;
    if (tryDeleteAll(done, rowCount)) return UTFAILURE;
    if (done) return UTSUCCESS;
    rowCount = -1;
  }
  UtStatus stepped = UTSUCCESS;
  FetchId = Keyed ? Session.getStatementGeneration() : 0;
  Session.setFetchingQuery(FetchId);
  Session.clearEnded(Stmt);
  Session.setStepping(Stmt);
  const int rc = firstStep(stepped);
  Session.setStepping(nullptr);
  Session.setFetchingQuery(0);
  if (stepped) return UTFAILURE;
  if (returnsRows()) {
    result = std::make_unique<FlatSqliteResultSet>(Session, Stmt, rc, Keyed, FetchId);
    return UTSUCCESS;
  }
  rowCount = sqlite3_changes64(Session.getDatabase());
  sqlite3_reset(Stmt);
  return UTSUCCESS;
}

// A change that SQLite computed from a record another program changed after the scan read it
// fails in the module; SQLite's statement rollback takes the execution back (the record locks
// it took stay held) and it runs again, reading those records under their locks. Past
// FLAT_STATEMENT_ATTEMPTS runs the statement fails with a lock conflict; in a manual-commit
// transaction only the statement is taken back.
int FlatSqlStatement::firstStep(UtStatus& status) {
  status = UTSUCCESS;
  const bool writes = !sqlite3_stmt_readonly(Stmt);
  for (U32 attempt = 0;; ++attempt) {
    const size_t mark = utCurrentErrors().getCount();
    Session.beginExecution(writes, attempt);
    const int rc = sqlite3_step(Stmt);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
      Session.endExecution();
      return rc;
    }
    const bool again = Session.willRunAgain();
    // The module records no error for a changed record: any error here (the statement
    // rollback failing, say) is reported as it is.
    bool changed = Session.isRecordChanged();
    for (size_t i = mark; changed && i < utCurrentErrors().getCount(); ++i)
      if (!utCurrentErrors().at(i).isWarning()) changed = false;
    if (!changed) {
      status = Session.failFromSqlite(rc);
      sqlite3_reset(Stmt);
      Session.endExecution();
      return rc;
    }
    sqlite3_reset(Stmt);  // still flagged: the module keeps the locks for the next run
    Session.endExecution();
    Session.clearModuleError();
    if (!again) {
      flatAddError(FLAT_ERR_LOCK_CONFLICT, "records this statement changes were changed by another user ")
          << FLAT_STATEMENT_ATTEMPTS << " times while it ran";
      status = UTFAILURE;
      return rc;
    }
    Session.nextStatementGeneration();
  }
}

UtStatus FlatSqlStatement::tryDeleteAll(bool& done, S64& rowCount) {
  done = false;
  FlatVtabInfo* table = Session.findTable(DeleteAllSchema, DeleteAllTable);
  FlatCursor* cursor = table ? table->getWriteCursor() : nullptr;
  FlatSharedDesc* desc = table ? table->getDesc() : nullptr;
  // Read-only tables and unknown names take the ordinary path, which reports them.
  if (!cursor || !desc || desc->isReadOnly()) return UTSUCCESS;
  U32 count = 0;
  bool notLocked = false;
  // One statement of the table's journal: a delete that fails part-way is taken back whole.
  FlatTransaction& transaction = Session.getTransaction();
  auto* changes = dynamic_cast<FlatChangesFile*>(desc);
  if (changes) transaction.beginStatement(*changes);
  UtStatus st = cursor->deleteAllRecords(count, notLocked);
  if (changes) {
    if (st == UTSUCCESS && !notLocked) st = transaction.syncStatement(*changes);
    if (st != UTSUCCESS || notLocked) {
      const size_t mark = utCurrentErrors().getCount();
      // The first failure is the one reported (a failed take-back keeps its entries).
      if (transaction.rollbackStatement(*changes) && st != UTSUCCESS) utCurrentErrors().truncate(mark);
      else if (utCurrentErrors().getCount() > mark) st = UTFAILURE;
    } else {
      std::vector<std::vector<U8>> noLocks;
      st = transaction.commitStatement(*changes, noLocks);
    }
  }
  if (st != UTSUCCESS) return UTFAILURE;
  if (notLocked) return UTSUCCESS;
  done = true;
  rowCount = count;
  return UTSUCCESS;
}
