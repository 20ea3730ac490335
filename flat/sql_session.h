// One connection's private in-memory SQLite database with the "flat" module registered.
// prepare() makes every table a statement names into a virtual table on first use (on "no such
// table", create and prepare again), cuts out legacy clauses when an option-list test is set,
// and returns a FlatSqlStatement that binds BaseValue parameters and executes into a
// BaseResultSet (queries) or a row count (data changes). Text given to prepare has had its
// escape clauses translated and is a SELECT/WITH/VALUES/INSERT/UPDATE/DELETE statement.
#pragma once
#include <sqlite3.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result_set.h"
#include "flat/cursor.h"
#include "flat/statement_router.h"
#include "flat/transaction.h"
#include "flat/vtab_module.h"
#include "util/status.h"

class FlatSqlSession;

// How many times one execution of a statement runs when records it changes were changed by
// another program after its scan read them (each run keeps the record locks the earlier ones
// took, so it reads those records under their locks).
constexpr U32 FLAT_STATEMENT_ATTEMPTS = 5;

class FlatSqlStatement {
 public:
  FlatSqlStatement(FlatSqlSession& session, sqlite3_stmt* stmt) : Session(session), Stmt(stmt) {}
  ~FlatSqlStatement();
  FlatSqlStatement(const FlatSqlStatement&) = delete;
  FlatSqlStatement& operator=(const FlatSqlStatement&) = delete;

  U16 getParameterCount() const;
  // Whether the statement yields rows (a query, or a data change with RETURNING).
  bool returnsRows() const;
  // Binds `params` (one per parameter marker, in order) and runs the statement. A statement
  // that returns rows gives `result` (valid while this statement lives and is not executed
  // again; rows are fetched from SQLite as the caller asks) and rowCount -1; any other gives
  // no result and the number of rows changed.
  UtStatus execute(const std::vector<BaseValue>& params, std::unique_ptr<BaseResultSet>& result, S64& rowCount);
  // Ends a running query (what closing the ODBC cursor does).
  void closeCursor();

  // A DELETE of every row of one table (no WHERE, no RETURNING): execute first offers it to
  // the table's cursor as one deleteAllRecords, and runs it row by row when the cursor cannot
  // lock the whole table.
  void setDeleteAll(std::string schema, std::string table) {
    DeleteAllSchema = std::move(schema);
    DeleteAllTable = std::move(table);
  }
  bool isDeleteAll() const { return !DeleteAllTable.empty(); }
  // The query's last column is its one table's row identity, handed out as the row key of
  // the result (FlatSqliteResultSet's `keyed`) rather than as a column.
  void setKeyed(bool keyed) { Keyed = keyed; }
  bool isKeyed() const { return Keyed; }
  // The id of the keyed query's last execution (see FlatSqlSession::setFetchingQuery).
  U64 getFetchId() const { return FetchId; }

  sqlite3_stmt* getHandle() const { return Stmt; }
  FlatSqlSession& getSession() const { return Session; }

 private:
  UtStatus tryDeleteAll(bool& done, S64& rowCount);
  // The first step of an execution, run again while records changed under its scan.
  int firstStep(UtStatus& status);

  FlatSqlSession& Session;
  sqlite3_stmt* Stmt;
  std::string DeleteAllSchema;
  std::string DeleteAllTable;
  bool Keyed = false;
  U64 FetchId = 0;
};

class FlatSqlSession {
 public:
  explicit FlatSqlSession(FlatCursorSource& source);
  ~FlatSqlSession();
  FlatSqlSession(const FlatSqlSession&) = delete;
  FlatSqlSession& operator=(const FlatSqlSession&) = delete;

  // Opens the database and registers the module.
  UtStatus open();
  // Closes the database; changes of a transaction still open are rolled back first.
  void close();
  // The driver's legacy-clause test (isOptionList); without one, parentheses after a table
  // name are left to SQLite.
  void setOptionListTest(FlatOptionListTest test) { OptionListTest = std::move(test); }
  // Prepares one statement; trailing text after it (other than blanks, comments and ';') is
  // a syntax error.
  UtStatus prepare(std::string_view text, std::unique_ptr<FlatSqlStatement>& statement);

  // Used by the module and the result sets.
  sqlite3* getDatabase() const { return Db; }
  FlatCursorSource& getCursorSource() const { return Source; }
  FlatGlobalInfo& getGlobalInfo() { return GlobalInfo; }
  // The connection's transaction: statement atomicity and manual commit (transaction.h).
  FlatTransaction& getTransaction() { return Transaction; }
  // Counts executions; key arrays built for equality joins live for one execution.
  U64 getStatementGeneration() const { return Generation; }
  void nextStatementGeneration() { ++Generation; }
  void registerTable(const std::string& schema, const std::string& name, FlatVtabInfo* table);
  void unregisterTable(FlatVtabInfo* table);
  FlatVtabInfo* findTable(std::string_view schema, std::string_view name) const;
  // Drops every virtual table that reads the table file `fileName` (its cursors and so its
  // shared descriptor are released), before a data-definition statement removes or replaces
  // the file. A statement still running over one of them is ended first and its result set
  // told: its next fetch fails (FLAT_ERR_CURSOR_CLOSED); executing it again runs it afresh.
  UtStatus dropTablesOfFile(std::string_view fileName);
  // Creates again the virtual tables the last dropTablesOfFile dropped (after a statement that
  // rewrote the file in place), so that statements prepared over them keep working. What
  // fails is left to the next prepare.
  void restoreDroppedTables();
  // Bookkeeping of which statement opened which table: the statement being stepped, the
  // module's note that a table was opened during that step, a statement's end.
  void setStepping(sqlite3_stmt* stmt) { Stepping = stmt; }
  void noteTableOpened(FlatVtabInfo* table);
  void forgetStatement(sqlite3_stmt* stmt);
  // True (once) when the statement was ended by dropTablesOfFile since it last ran.
  bool wasEnded(sqlite3_stmt* stmt) const { return Ended.count(stmt) != 0; }
  void clearEnded(sqlite3_stmt* stmt) { Ended.erase(stmt); }
  // The module sets this when it recorded an error on the thread's list during a SQLite call,
  // so that the session does not add a second one.
  void noteModuleError() { ModuleErrorRecorded = true; }
  void clearModuleError() { ModuleErrorRecorded = false; }
  bool hasModuleError() const { return ModuleErrorRecorded; }
  // Whether a DELETE without WHERE may go to the cursor's deleteAllRecords (on by default;
  // a caller that must see every deleted row one by one turns it off).
  void setDeleteAllAllowed(bool on) { DeleteAllAllowed = on; }
  bool isDeleteAllAllowed() const { return DeleteAllAllowed; }
  // Records the database's last error (FLAT_ERR_SQL) unless the module recorded one.
  UtStatus failFromSqlite(int rc);

  // ---- Changes computed from what the scans read (see scan_images.h) ----
  // Execution `attempt` (0 first) of a statement starts; `writes`: it changes data, so its
  // scans keep the record bytes they hand to SQLite.
  void beginExecution(bool writes, U32 attempt) {
    WritingExecution = writes;
    Attempt = attempt;
    RecordChanged = false;
  }
  void endExecution() {
    WritingExecution = false;
    RecordChanged = false;
  }
  bool isWritingExecution() const { return WritingExecution; }
  // The keyed query (its id, 0 for none) whose rows SQLite is producing now: the scans keep
  // the bytes of the rows it hands out, so that a positioned change can tell whether a row
  // changed since it was fetched (FlatVtabInfo::lockRow).
  void setFetchingQuery(U64 id) { FetchingQuery = id; }
  U64 getFetchingQuery() const { return FetchingQuery; }
  // The module met a record that another program changed after the scan read it; the
  // execution fails, SQLite takes it back, and the session runs it again.
  void noteRecordChanged() { RecordChanged = true; }
  bool isRecordChanged() const { return RecordChanged; }
  // Whether the execution failing now runs again: the record locks it took stay held for that.
  bool willRunAgain() const { return RecordChanged && Attempt + 1 < FLAT_STATEMENT_ATTEMPTS; }

 private:
  UtStatus createTable(const std::string& schema, const std::string& vtabName, const std::string& qualifier,
                       const std::string& tableName, const std::string& legacy);
  UtStatus ensureSchema(const std::string& schema);
  UtStatus resolveMissingTable(const std::string& name);
  std::string createShadowedTables(std::string_view text);
  std::string legacyVtabName(const FlatLegacyTable& table);

  FlatCursorSource& Source;
  FlatGlobalInfo GlobalInfo;
  FlatTransaction Transaction;
  sqlite3* Db = nullptr;
  FlatOptionListTest OptionListTest;
  U64 Generation = 1;
  bool ModuleErrorRecorded = false;
  bool DeleteAllAllowed = true;
  bool WritingExecution = false;
  U64 FetchingQuery = 0;
  bool RecordChanged = false;
  U32 Attempt = 0;
  std::map<std::string, FlatVtabInfo*> Tables;       // "schema\x01name" (lower case) -> table
  std::set<std::string> Attached;                    // schemas attached for qualified names
  std::set<std::string> TriedExact;                  // dotted names already tried whole
  std::set<std::string> ModuleNames;                 // eponymous table-valued functions
  bool ShadowSchemaAttached = false;
  std::map<std::string, std::string> LegacyNames;    // reference key -> virtual table name
  struct VtabArgs {
    std::string Schema, Name, Qualifier, TableName, Legacy;
  };
  std::map<std::string, VtabArgs> CreatedArgs;       // table key -> how it was created
  std::vector<VtabArgs> LastDropped;                 // dropped by the last dropTablesOfFile
  sqlite3_stmt* Stepping = nullptr;                  // the statement inside sqlite3_step
  std::map<FlatVtabInfo*, std::set<sqlite3_stmt*>> Users;  // statements that opened each table
  std::set<sqlite3_stmt*> Ended;                     // ended by dropTablesOfFile, not run since
};
