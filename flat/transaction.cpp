// Statement atomicity and ODBC transactions over the tables' journals; see transaction.h.
#include "flat/transaction.h"

#include <algorithm>
#include <memory>

#include "flat/cursor.h"
#include "flat/engine_errors.h"
#include "util/error.h"

namespace {

// Keeps the first failure of a sequence of steps that all run.
void keepFirst(UtStatus& status, UtStatus step, size_t before) {
  if (step == UTSUCCESS) return;
  // Cuts the list back to its length before this step, which drops the step's own errors and keeps
  // those of the first failure.
  if (status != UTSUCCESS) utCurrentErrors().truncate(before);
  status = UTFAILURE;
}

}  // namespace

// Takes back the journal entries from `position` on, newest state first being the journal's
// concern; 0 means all of them. The cursor is made for this call alone and freed on each way out.
UtStatus FlatTransaction::undo(FlatChangesFile& file, size_t position) {
  FlatChangeJournal& journal = file.getJournal();
  if (position >= journal.getEntryCount()) return UTSUCCESS;
  FlatCursor* raw = nullptr;
  const UtStatus made = Source.prepareToCommit(&file, raw);
  std::unique_ptr<FlatCursor> cursor(raw);
  if (made != UTSUCCESS || !cursor) {
    if (made == UTSUCCESS)
      flatAddError(FLAT_ERR_NOT_SUPPORTED, "no cursor to take back the changes of ") << file.getTableName();
    return UTFAILURE;  // the changes stay for a later attempt
  }
  return journal.undoTo(position, *cursor);
}

UtStatus FlatTransaction::rollbackTo(FlatChangesFile& file, int level) {
  FlatChangeJournal& journal = file.getJournal();
  size_t position = 0;
  if (!journal.positionOf(level, position)) return UTSUCCESS;  // nothing written since
  const UtStatus st = undo(file, position);
  // The marks are cut back whether or not the undo succeeded.
  journal.keepMarksTo(level);
  return st;
}

UtStatus FlatTransaction::rollbackStatement(FlatChangesFile& file) {
  FlatChangeJournal& journal = file.getJournal();
  size_t position = 0;
  if (!journal.positionOf(FLAT_MARK_STATEMENT, position)) return UTSUCCESS;  // already done
  const UtStatus st = undo(file, position);
  journal.endStatement();
  // The journal ends here only if no entries remain and the file is not part of an open
  // transaction; otherwise earlier changes still need it.
  if (st == UTSUCCESS && !journal.hasEntries() && !file.isNotCommitted()) file.journalEnded();
  return st;
}

UtStatus FlatTransaction::syncStatement(FlatChangesFile& file) {
  // In autocommit mode the statement's changes are made durable here, before SQLite commits
  // it: a failure makes SQLite roll the statement back (xRollback).
  if (!isAutoCommit() || file.isNotCommitted() || !file.getJournal().hasEntries()) return UTSUCCESS;
  return file.flushChanges();
}

// In manual-commit mode a statement that changed something leaves its file in Pending and hands
// its locks to the file, to be held until the transaction ends. Otherwise the locks are released
// here.
UtStatus FlatTransaction::commitStatement(FlatChangesFile& file, std::vector<std::vector<U8>>& locks) {
  FlatChangeJournal& journal = file.getJournal();
  journal.endStatement();
  UtStatus status = UTSUCCESS;
  if (journal.hasEntries() && !isAutoCommit()) {
    // A file is listed once however many statements change it, so commit and undoAll handle it
    // once.
    if (std::find(Pending.begin(), Pending.end(), &file) == Pending.end()) Pending.push_back(&file);
    file.setNotCommitted(true);
    file.keepRecordLocks(locks);
    return UTSUCCESS;
  }
  // A statement that wrote nothing to a file with uncommitted changes skips this block, so those
  // changes can still be rolled back.
  if (!file.isNotCommitted()) {
    const size_t before = utCurrentErrors().getCount();
    keepFirst(status, file.flushChanges(), before);
    journal.commitAll();
    file.journalEnded();
  }
  for (auto& lock : locks) {
    const size_t before = utCurrentErrors().getCount();
    // A failed release does not stop the loop; the remaining locks are still released.
    keepFirst(status, file.releaseRecordLock(lock.data()), before);
  }
  locks.clear();
  return status;
}

UtStatus FlatTransaction::checkChangeAllowed(const FlatChangesFile* file, FlatCursor& cursor) const {
  if (isAutoCommit() || (file && cursor.supportsRollback())) return UTSUCCESS;
  FlatSharedDesc* desc = cursor.getSharedDesc();
  flatAddError(FLAT_ERR_TXN_NOT_SUPPORTED, "changes in a manual-commit transaction cannot be taken back on table ")
      << (desc ? desc->getTableName() : std::string());
  return UTFAILURE;
}

UtStatus FlatTransaction::noteBeforeUpdate(FlatChangesFile& file, FlatCursor& cursor, U32 recordNumber) {
  FlatChangeJournal& journal = file.getJournal();
  // Must be called while the record still holds its old bytes, since the image read below is what
  // an undo would restore.
  if (!cursor.supportsRollback() || !journal.isStatementOpen() || !journal.needsImage(recordNumber)) return UTSUCCESS;
  std::vector<U8> image;
  if (cursor.getRecordImage(image)) return UTFAILURE;
  U8 info = 0;
  if (file.getTxnInfoSize()) cursor.getTransactionInfo(info);
  journal.noteUpdate(recordNumber, std::move(image), info);
  return UTSUCCESS;
}

void FlatTransaction::noteAppend(FlatChangesFile& file, FlatCursor& cursor, U32 recordNumber) {
  FlatChangeJournal& journal = file.getJournal();
  if (!cursor.supportsRollback() || !journal.isStatementOpen()) return;
  U8 info = 0;
  if (file.getTxnInfoSize()) cursor.getTransactionInfo(info);
  journal.noteAppend(recordNumber, info);
}

// Shared by commit and undoAll, once the changes are flushed or taken back. Each step runs even if
// an earlier one failed, and `status` keeps the first failure.
void FlatTransaction::endForFile(FlatChangesFile& file, UtStatus& status) {
  file.getJournal().commitAll();
  file.journalEnded();
  const size_t before = utCurrentErrors().getCount();
  keepFirst(status, file.releaseKeptLocks(), before);
  file.setNotCommitted(false);
  const size_t beforeEnd = utCurrentErrors().getCount();
  keepFirst(status, file.endTransaction(), beforeEnd);
}

void FlatTransaction::noteOutcome(const char* outcome) {
  if (UtError* e = utCurrentErrors().getLastError()) *e << " (" << outcome << ")";
}

UtStatus FlatTransaction::commit() {
  // Every table's changes are made durable first; only when all of them are does the
  // transaction end. A table that fails takes the whole transaction back.
  bool flushed = true;
  for (FlatChangesFile* file : Pending) {
    if (file->flushChanges() != UTSUCCESS) {
      flushed = false;
      break;
    }
  }
  if (!flushed) {
    const size_t mark = utCurrentErrors().getCount();
    const bool undone = undoAll() == UTSUCCESS;
    // The undo's own errors must go before noteOutcome runs, because it appends to the last error
    // on the list.
    utCurrentErrors().truncate(mark);  // the failed write is the error reported
    noteOutcome(undone ? "the transaction was rolled back"
                       : "the transaction could not be rolled back completely: its changes stay until a ROLLBACK succeeds");
    return UTFAILURE;
  }
  UtStatus status = UTSUCCESS;
  const std::vector<FlatChangesFile*> files = std::move(Pending);
  Pending.clear();
  // The changes are already flushed, so a failure here is reported but no longer rolls anything
  // back.
  for (FlatChangesFile* file : files) endForFile(*file, status);
  return status;
}

UtStatus FlatTransaction::undoAll() {
  UtStatus status = UTSUCCESS;
  std::vector<FlatChangesFile*> left;
  // Newest table first (the order does not matter between tables; within one it does).
  for (auto it = Pending.rbegin(); it != Pending.rend(); ++it) {
    const size_t before = utCurrentErrors().getCount();
    const UtStatus st = undo(**it, 0);
    keepFirst(status, st, before);
    if (st == UTSUCCESS) {
      endForFile(**it, status);
    } else {
      // Inserting at the front while walking backwards keeps the original order: if A and C of A,
      // B, C fail, `left` goes from C to A, C.
      left.insert(left.begin(), *it);  // its changes stay: a later ROLLBACK tries again
    }
  }
  Pending = std::move(left);
  return status;
}

UtStatus FlatTransaction::rollback() {
  if (undoAll() == UTSUCCESS) return UTSUCCESS;
  // Pending can be empty after a failure, when the changes were undone but ending a file's
  // transaction failed; another ROLLBACK would then have nothing to undo.
  if (!Pending.empty()) noteOutcome("the transaction is not rolled back completely: call ROLLBACK again");
  return UTFAILURE;
}
