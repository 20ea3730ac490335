// Preparing and running statements: escape translation, routing, the SQLite session and the
// statement descriptors.
#include "flat/flat_statement.h"

#include "flat/parameter_target.h"

#include <sqlite3.h>

#include "base/native_errors.h"
#include "flat/engine_errors.h"
#include "flat/escape_translation.h"
#include "flat/flat_connection.h"
#include "flat/flat_descriptor.h"
#include "flat/keyed_query.h"
#include "flat/parameter_target.h"
#include "flat/sql_lexer.h"
#include "flat/sql_session.h"
#include "flat/sqlite_result_set.h"

namespace {

// Prepares a statement along one of three routes and later executes whichever one was filled: Sql
// for text SQLite runs, CurrentOf for positioned changes, Desc for statements the driver runs
// itself. enginePrepare clears all three, translates the escapes, classifies the text and picks
// the route; engineExecute then tests them in turn. A query may be prepared a second time at
// execution, when the cursor settings call for row keys. The connection's SQL session must be open
// before anything can be prepared.
const char* statementName(FlatStatementKind kind) {
  switch (kind) {
    case FlatStatementKind::CreateTable: return "CREATE TABLE";
    case FlatStatementKind::CreateIndex: return "CREATE INDEX";
    case FlatStatementKind::DropTable: return "DROP TABLE";
    case FlatStatementKind::DropIndex: return "DROP INDEX";
    case FlatStatementKind::AlterTable: return "ALTER TABLE";
    case FlatStatementKind::Use: return "USE";
    default: return "this statement";
  }
}

}  // namespace

FlatStatement::FlatStatement(FlatConnection& connection) : BaseStatement(connection), FlatOwner(connection) {}

FlatStatement::~FlatStatement() {
  // The open result set reads from Sql: close it while Sql still exists.
  SQLFreeStmt(SQL_CLOSE);
  releasePrepared();
}

// Returns the statement to its unprepared state; both enginePrepare and the destructor use it. The
// rowset is released first, while the prepared objects still exist. PreparedText is not touched
// here, so enginePrepare clears it separately.
void FlatStatement::releasePrepared() {
  engineReleaseRowset();
  ReadRow.reset();
  Sql.reset();
  Desc.reset();
  Keyed.reset();
  QueryText.clear();
  ForUpdate = false;
  CurrentOf.reset();
}

// Any failure leaves the statement without a usable preparation, as the old one is released before
// the new text is looked at. Descriptor statements keep the parameter count of 0 set here.
UtStatus FlatStatement::enginePrepare(const std::string& text, U16& paramCount) {
  paramCount = 0;
  releasePrepared();
  PreparedText.clear();
  FlatSqlSession* session = FlatOwner.getSqlSession();
  if (!session) {
    flatAddError(FLAT_ERR_NOT_SUPPORTED, "the connection has no SQL session");
    return UTFAILURE;
  }
  std::string translated;
  if (flatTranslateEscapes(text, translated)) return UTFAILURE;
  const FlatStatementKind kind = flatClassifyStatement(translated);
  if (!flatRunsInSqlite(kind)) return prepareDescriptor(kind, translated);
  if (kind == FlatStatementKind::DataChange) {
    FlatCurrentOf currentOf;
    // Handled apart from other data changes because SQLite has no WHERE CURRENT OF.
    if (flatSplitCurrentOf(translated, currentOf)) return prepareCurrentOf(std::move(currentOf), paramCount);
  } else {
    std::string cut;
    // SQLite has no FOR UPDATE clause either, so it is cut from the text and remembered in the
    // flag, which makes engineExecute ask for row keys.
    if (flatCutForUpdate(translated, cut)) {
      translated = std::move(cut);
      ForUpdate = true;
    }
  }

  // The session is shared by the connection's statements, while the callback captures this one. It
  // is therefore removed straight after prepare(), before the status is tested, so that a failure
  // cannot leave it behind.
  session->setOptionListTest([this](std::string_view t, bool& isList) { return isOptionList(std::string(t), isList); });
  const UtStatus st = session->prepare(translated, Sql);
  session->setOptionListTest(nullptr);
  if (st) return UTFAILURE;
  paramCount = Sql->getParameterCount();
  // Stays empty for data changes, which keeps engineExecute from trying to key them.
  if (Sql->returnsRows()) QueryText = translated;
  PreparedText = translated;
  return UTSUCCESS;
}

// Succeeds in every case: when no column can be found for the parameter, `info` keeps what the
// caller put there.
UtStatus FlatStatement::engineDescribeParam(U16 index, BaseColumnInfo& info) {
  FlatSqlSession* session = FlatOwner.getSqlSession();
  FlatParameterTarget target;
  if (!session || PreparedText.empty() || !flatFindParameterTarget(PreparedText, index, target)) return UTSUCCESS;
  // The column described as a query of it would be, in the first table it belongs to.
  for (const FlatTableReference& table : flatTableReferences(PreparedText)) {
    if (!target.Qualifier.empty() && !flatEqualsIgnoreCase(target.Qualifier, table.Name)) continue;
    // A target without a column name is known only by its position, so all columns are selected
    // and the right one is picked below.
    const std::string column = target.Column.empty() ? "*" : flatQuoteIdentifier(target.Column);
    const size_t mark = utCurrentErrors().getCount();
    std::unique_ptr<FlatSqlStatement> probe;
    const bool prepared = session->prepare("SELECT " + column + " FROM " + table.Text, probe) == UTSUCCESS;
    // A probe may fail simply because this table lacks the column. Cutting the list back to the
    // mark drops the probe's errors and keeps earlier ones.
    utCurrentErrors().truncate(mark);
    if (!prepared || !probe->returnsRows()) continue;
    FlatSqliteResultSet described(probe->getSession(), probe->getHandle(), SQLITE_DONE, false);
    // ColumnNumber counts from 1 and the result set from 0: the third value of an INSERT without a
    // column list reads index 2. A named column is the probe's only one, index 0.
    const U16 wanted = target.Column.empty() ? static_cast<U16>(target.ColumnNumber - 1) : 0;
    if (wanted >= described.getColumnCount()) continue;
    const BaseColumnInfo& found = described.getColumnInfo(wanted);
    info.SqlType = found.SqlType;
    info.ColumnSize = found.ColumnSize;
    info.DecimalDigits = found.DecimalDigits;
    info.Nullable = found.Nullable;
    return UTSUCCESS;
  }
  return UTSUCCESS;
}

UtStatus FlatStatement::prepareDescriptor(FlatStatementKind kind, const std::string& text) {
  // Refused already here, so that the refusal is what the application sees even for a
  // statement the driver could not run at all; execution checks again, as the transaction may
  // have started since.
  if (FlatOwner.isTransactionStarted() && refuseInTransaction(kind)) return UTFAILURE;
  const size_t mark = utCurrentErrors().getCount();
  FlatDescriptor* made = nullptr;
  switch (kind) {
    case FlatStatementKind::CreateTable: made = allocCreateDesc(); break;
    case FlatStatementKind::CreateIndex: made = allocCrIndexDesc(); break;
    case FlatStatementKind::DropTable: made = allocDropTableDesc(); break;
    case FlatStatementKind::DropIndex: made = allocDropIndexDesc(); break;
    case FlatStatementKind::AlterTable: made = allocAlterTableDesc(); break;
    case FlatStatementKind::Use: made = allocUseDesc(); break;
    default: made = allocSpecialStmt(text); break;
  }
  Desc.reset(made);
  DescKind = kind;
  if (!Desc) {
    // A factory that recorded its own error has already given the reason. The general message is
    // added only if the count has not moved since the mark or the list holds no errors.
    if (utCurrentErrors().getCount() == mark || !utCurrentErrors().hasErrors())
      flatAddError(FLAT_ERR_NOT_SUPPORTED, "Optional feature not implemented: ")
          << statementName(kind) << " is not supported yet";
    return UTFAILURE;
  }
  if (Desc->parse(text)) {
    // Dropped so that a later execution reports an unprepared statement instead of running a
    // half-parsed descriptor.
    Desc.reset();
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus FlatStatement::engineDescribePrepared(std::vector<BaseColumnInfo>& columns) {
  columns.clear();
  // Statements without rows are described by an empty column list, not by an error.
  if (!Sql || !Sql->returnsRows()) return UTSUCCESS;
  // Before execution: table columns by their table column, computed ones as text.
  FlatSqliteResultSet described(Sql->getSession(), Sql->getHandle(), SQLITE_DONE, Sql->isKeyed());
  for (U16 i = 0; i < described.getColumnCount(); ++i) columns.push_back(described.getColumnInfo(i));
  return UTSUCCESS;
}

UtStatus FlatStatement::engineExecute(const std::vector<BaseValue>& params, std::unique_ptr<BaseResultSet>& result,
                                      S64& rowCount) {
  result.reset();
  // Remains -1 for descriptor statements, since execute() has no way to return a count.
  rowCount = -1;
  // Decided here, from the concurrency and cursor type in force now. A read-only execution leaves
  // QueryText in place, so a later one with other settings can still switch to keys.
  if (Sql && !QueryText.empty() &&
      (ForUpdate || getConcurrency() != SQL_CONCUR_READ_ONLY || getCursorType() == SQL_CURSOR_KEYSET_DRIVEN))
    prepareKeyed();
  if (Sql) return Sql->execute(params, result, rowCount);
  if (CurrentOf) return executeCurrentOf(params, rowCount);
  if (Desc) {
    if (FlatOwner.isTransactionStarted() && refuseInTransaction(DescKind)) return UTFAILURE;
    return Desc->execute();
  }
  flatAddError(FLAT_ERR_SQL, "the statement is not prepared");
  return UTFAILURE;
}

void FlatStatement::engineCloseCursor() {
  // Closes only the cursor; Sql stays prepared for the next execution.
  if (Sql) Sql->closeCursor();
}

// Data-definition statements rebuild or remove files that the uncommitted changes' before-images
// describe: inside a started transaction they are refused (CREATE TABLE 3828 and CREATE INDEX
// 3836, both of class 60, as the driver's own descriptors report them; the others 25000).
UtStatus FlatStatement::refuseInTransaction(FlatStatementKind kind) {
  constexpr S32 kGeneralClass = 60;
  // Does not look at the transaction itself: callers test isTransactionStarted() first and treat a
  // nonzero status as a refusal.
  switch (kind) {
    case FlatStatementKind::CreateTable: addNativeResourceError(kGeneralClass, 3828); return UTFAILURE;
    case FlatStatementKind::CreateIndex: addNativeResourceError(kGeneralClass, 3836); return UTFAILURE;
    case FlatStatementKind::DropTable:
    case FlatStatementKind::DropIndex:
    case FlatStatementKind::AlterTable:
      flatAddError(FLAT_ERR_TXN_STARTED, statementName(kind))
          << " is not allowed inside a started transaction: commit or roll back first";
      return UTFAILURE;
    default: return UTSUCCESS;  // USE and the driver's special statements decide themselves
  }
}

// These defaults return null without recording an error, which prepareDescriptor turns into its
// "not supported yet" message.
FlatDescriptor* FlatStatement::allocAlterTableDesc() { return nullptr; }
FlatDescriptor* FlatStatement::allocUseDesc() { return nullptr; }
FlatDescriptor* FlatStatement::allocDropTableDesc() { return nullptr; }
UtStatus FlatStatement::isOptionList(const std::string&, bool& isList) {
  isList = false;
  return UTSUCCESS;
}
FlatDescriptor* FlatStatement::allocCreateDesc() { return nullptr; }
FlatDescriptor* FlatStatement::allocCrIndexDesc() { return nullptr; }
FlatDescriptor* FlatStatement::allocDropIndexDesc() { return nullptr; }
// An unknown statement has no name of its own, so the message then reads "this statement is not
// supported yet".
FlatDescriptor* FlatStatement::allocSpecialStmt(const std::string&) { return nullptr; }
