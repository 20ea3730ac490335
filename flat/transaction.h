// The connection's transaction over the tables it changes (FlatTransaction, owned by the SQL
// session).
//
// Every data change is written to its table at once and noted, with the record's
// before-image, in the table descriptor's journal (FlatChangesFile, change_journal.h):
//   - SQLite's statement transaction (the module's xBegin, xSavepoint, xRelease, xRollbackTo,
//     xRollback, xCommit) opens and closes marks in that journal, so a statement that fails
//     part-way, or a savepoint rolled back, takes back exactly the rows it wrote;
//   - in autocommit mode (the default) a statement that ends well commits at once: the
//     descriptor is flushed and its journal emptied;
//   - with autocommit off, the statement's changes join the ODBC transaction: the connection's
//     later statements see them (they are in the file), the record locks taken for them are
//     kept, and SQLEndTran ends them: SQL_COMMIT flushes and forgets the before-images,
//     SQL_ROLLBACK writes them back through a commit cursor (prepareToCommit) newest first and
//     removes the records appended, so the table returns to its bytes before the transaction
//     (the header's date of last update aside); then each table's endTransaction lets the
//     driver write what it held back and release what it kept for the transaction.
// A started transaction (uncommitted changes in manual-commit mode) refuses data-definition
// statements, whose rebuilt files the before-images would no longer describe.
#pragma once
#include <functional>
#include <vector>

#include "flat/shared_desc.h"
#include "util/status.h"
#include "util/types.h"

class FlatCursor;
class FlatCursorSource;

class FlatTransaction {
 public:
  explicit FlatTransaction(FlatCursorSource& source) : Source(source) {}
  FlatTransaction(const FlatTransaction&) = delete;
  FlatTransaction& operator=(const FlatTransaction&) = delete;

  // Where the connection's autocommit attribute is read; without one autocommit is on.
  void setAutoCommitQuery(std::function<bool()> query) { AutoCommitQuery = std::move(query); }
  bool isAutoCommit() const { return !AutoCommitQuery || AutoCommitQuery(); }
  // Whether changes wait for SQLEndTran.
  bool isStarted() const { return !Pending.empty(); }
  // The tables with changes waiting, in the order they were first changed.
  const std::vector<FlatChangesFile*>& getPendingFiles() const { return Pending; }

  // ---- Statement hooks: per table the statement writes ----
  void beginStatement(FlatChangesFile& file) { file.getJournal().beginStatement(); }
  void savepoint(FlatChangesFile& file, int level) { file.getJournal().savepoint(level); }
  void release(FlatChangesFile& file, int level) { file.getJournal().release(level); }
  UtStatus rollbackTo(FlatChangesFile& file, int level);
  UtStatus rollbackStatement(FlatChangesFile& file);
  // Before SQLite commits the statement (xSync): in autocommit mode its changes are made
  // durable (flushChanges); a failure rolls the statement back.
  UtStatus syncStatement(FlatChangesFile& file);
  // The statement ended well: committed now (autocommit) or joined to the transaction, with
  // `locks` (the record locks it took) released or kept until the transaction ends.
  UtStatus commitStatement(FlatChangesFile& file, std::vector<std::vector<U8>>& locks);

  // ---- For a change about to be made through `cursor` (the module's xUpdate) ----
  // Whether the change may be made: inside a manual-commit transaction the table must keep a
  // journal (`file` not null) and the cursor must be able to take changes back
  // (FLAT_ERR_TXN_NOT_SUPPORTED otherwise).
  UtStatus checkChangeAllowed(const FlatChangesFile* file, FlatCursor& cursor) const;
  // Before updating or deleting the cursor's current record n (locked and re-read).
  UtStatus noteBeforeUpdate(FlatChangesFile& file, FlatCursor& cursor, U32 recordNumber);
  // After appending record n.
  void noteAppend(FlatChangesFile& file, FlatCursor& cursor, U32 recordNumber);

  // ---- SQLEndTran ----
  // Makes every table's changes durable (flushChanges), then ends the transaction. When a table
  // fails, the whole transaction is taken back and the error says so ("the transaction was
  // rolled back"); when that too fails, the changes stay pending for a ROLLBACK.
  UtStatus commit();
  // Takes back every table's changes. A table whose changes cannot all be taken back stays
  // pending with what is left (the error says so), so that a repeated ROLLBACK goes on; it
  // never reports success while changes of the transaction remain in the files.
  UtStatus rollback();

 private:
  // Takes back `file`'s changes down to entry `position` through a commit cursor.
  UtStatus undo(FlatChangesFile& file, size_t position);
  void endForFile(FlatChangesFile& file, UtStatus& status);
  // Takes back every pending table's changes; the tables that fail stay pending.
  UtStatus undoAll();
  // Adds `outcome` to the text of the last error.
  static void noteOutcome(const char* outcome);

  FlatCursorSource& Source;
  std::function<bool()> AutoCommitQuery;
  std::vector<FlatChangesFile*> Pending;
};
