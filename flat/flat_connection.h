// The flat-file engine's connection: a BaseConnection that knows about tables in files.
// The driver overrides the virtual slots below; the engine calls them to open tables, name
// files and enumerate tables. It holds the capability switches the driver sets and, while
// connected, the SQL session (one in-memory SQLite database) that runs the statements over the
// driver's cursor source; the driver opens it at logon and closes it when it disconnects.
//
// Slots for the driver (virtual; the shell's defaults in brackets):
//   allocCursor(FlatCursor*&)                 a new, unopened table cursor; the engine owns it
//                                             [the cursor source's, else HYC00]
//   getExt(std::string&)                      the extension of table files ["DBF"]
//   getTable(name, found, qualifier, owner, first)
//                                             next table of the enumeration; found false at the end [none]
//   isFileOpen(path)                          whether a table file is open on this connection [false]
//   createAliases(UtValueParser&)             type-name aliases for CREATE TABLE [none]
//   prepareToCommit(FlatSharedDesc*, FlatCursor*&)
//                                             the cursor the engine takes back or applies a table's
//                                             changes through [the cursor source's, else HYC00]
#pragma once
#include <memory>
#include <string>

#include "base/connection.h"

class FlatCursor;
class FlatCursorSource;
class FlatSharedDesc;
class FlatSqlSession;

class FlatConnection : public BaseConnection {
 public:
  explicit FlatConnection(BaseEnv& env);
  ~FlatConnection() override;

  UtStatus allocStatement(BaseStatement*& statement) override;

  virtual UtStatus allocCursor(FlatCursor*& cursor);
  virtual void getExt(std::string& extension);
  virtual UtStatus getTable(std::string& name, bool& found, const std::string& qualifier, const std::string& owner,
                            bool first);
  virtual bool isFileOpen(const std::string& path);
  virtual UtStatus createAliases(UtValueParser& parser);
  virtual UtStatus prepareToCommit(FlatSharedDesc* descriptor, FlatCursor*& cursor);

  // SQLNativeSql: the text with its ODBC escape clauses translated.
  UtStatus engineNativeSql(const std::string& in, std::string& out) override;
  // SQLEndTran: the session's transaction commits or rolls back the changes of every table
  // (transaction.h).
  UtStatus engineCommit() override;
  UtStatus engineRollback() override;
  // Changes wait for SQLEndTran (manual-commit mode): data-definition statements are refused.
  bool isTransactionStarted() override;

  // Opens the SQL session over `source` (which must outlive it, until closeSqlSession).
  UtStatus openSqlSession(FlatCursorSource& source);
  // Closes the session; the connection's statements must have been freed.
  void closeSqlSession();
  // The session and the cursor source while connected; null otherwise.
  FlatSqlSession* getSqlSession() { return Session.get(); }
  FlatCursorSource* getCursorSource() { return Source; }

  // Capabilities of the data source, set by the driver's construction and attributes.
  bool CanDoUpdate = false;
  bool CanDoDelete = false;
  bool CanDoInsert = false;
  bool CanDoLocking = false;
  bool CanHaveIndex = false;
  bool ColQuoteSupported = false;
  bool DatabaseSupportsMaxNumRecs = false;
  bool DatabaseIsFileBased = false;
  bool AllBlanksMeansNull = false;
  bool CanHaveRowID = false;
  U32 CanValStmtMaxLength = 0;
  std::string MacFileInfo;

 private:
  std::unique_ptr<FlatSqlSession> Session;
  FlatCursorSource* Source = nullptr;
};
