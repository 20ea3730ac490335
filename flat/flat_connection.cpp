/*
 * Ties a connection to one SQL session and to the source that supplies its table cursors.
 * openSqlSession sets both and closeSqlSession clears both; commit, rollback and the transaction
 * query go to the session, cursor requests to the source. Without a session, commit and rollback
 * succeed with nothing to do, whereas cursor requests record HYC00 and fail.
 */
#include "flat/flat_connection.h"

#include "base/diagnostics.h"
#include "flat/cursor.h"
#include "flat/escape_translation.h"
#include "flat/flat_statement.h"
#include "flat/sql_session.h"

FlatConnection::FlatConnection(BaseEnv& env) : BaseConnection(env) {}

FlatConnection::~FlatConnection() {
  // Statements (and the table cursors inside their SQLite statements) go before the session.
  resetToAllocated();
  closeSqlSession();
}

UtStatus FlatConnection::openSqlSession(FlatCursorSource& source) {
  // The old session goes first, so a failed open leaves the connection with none.
  closeSqlSession();
  auto session = std::make_unique<FlatSqlSession>(source);
  if (session->open()) return UTFAILURE;
  // The query reads the connection's current mode whenever it is called. It captures this, so the
  // session must not outlive the connection.
  session->getTransaction().setAutoCommitQuery([this] { return isAutoCommit(); });
  Session = std::move(session);
  // Only the address is kept: the caller still owns the source and must keep it alive while the
  // session is open.
  Source = &source;
  return UTSUCCESS;
}

void FlatConnection::closeSqlSession() {
  Session.reset();
  Source = nullptr;
}

UtStatus FlatConnection::engineNativeSql(const std::string& in, std::string& out) {
  return flatTranslateEscapes(in, out);
}

UtStatus FlatConnection::allocStatement(BaseStatement*& statement) {
  statement = new FlatStatement(*this);
  return UTSUCCESS;
}

UtStatus FlatConnection::allocCursor(FlatCursor*& cursor) {
  cursor = nullptr;
  if (Source) return Source->allocCursor(cursor);
  baseAddState("HYC00", "Optional feature not implemented: table cursors are not supported yet");
  return UTFAILURE;
}

void FlatConnection::getExt(std::string& extension) { extension = "DBF"; }

UtStatus FlatConnection::getTable(std::string& name, bool& found, const std::string&, const std::string&, bool) {
  name.clear();
  found = false;
  return UTSUCCESS;
}

bool FlatConnection::isFileOpen(const std::string&) { return false; }

UtStatus FlatConnection::createAliases(UtValueParser&) { return UTSUCCESS; }

UtStatus FlatConnection::engineCommit() { return Session ? Session->getTransaction().commit() : UTSUCCESS; }

UtStatus FlatConnection::engineRollback() { return Session ? Session->getTransaction().rollback() : UTSUCCESS; }

bool FlatConnection::isTransactionStarted() { return Session && Session->getTransaction().isStarted(); }

UtStatus FlatConnection::prepareToCommit(FlatSharedDesc* descriptor, FlatCursor*& cursor) {
  cursor = nullptr;
  if (Source) return Source->prepareToCommit(descriptor, cursor);
  baseAddState("HYC00", "Optional feature not implemented: transactions are not supported yet");
  return UTFAILURE;
}
