// DbfTableJournal: the journal file of one table's changes that can still be taken back, so
// that a process killed (or, with FULL durability, a machine that loses power) in the middle
// of a statement or transaction leaves a file from which the next opener puts the table back.
//
// The journal lies beside the table as "<table file>-journal-<pid>-<n>" (one per descriptor
// that writes: several processes change one table at the same time). Its owner holds an
// exclusive flock on it for as long as it has it open; a journal whose flock can be taken
// belongs to a process that is gone (dbfRecoverTableJournals). Every entry is written before
// the change it covers reaches the table (stage, then flush); the journal is emptied when the
// changes end (committed, or all taken back) and deleted when the descriptor closes.
//
// Layout, little-endian. File header (DBF_JOURNAL_HEADER_BYTES):
//   0  8  magic "DBFJRNL1"
//   8  2  layout version (DBF_JOURNAL_VERSION, 2); a journal of another version is neither
//         applied nor removed: the table cannot be opened until a driver that knows it has
//         rolled it back (error 1298)
//  10  2  header length (32)
//  12  2  BeginData of the table
//  14  2  RecWidth of the table
//  16  4  process id of the writer (for people reading the directory)
//  20 12  zero
// Entries follow one after the other, each a 32-byte entry header and `Length` data bytes:
//   0  1  kind (DbfJournalKind)
//   1  3  zero
//   4  4  Length
//   8  8  A
//  16  8  B
//  24  4  C
//  28  4  check: FNV-1a of entry bytes 0-27 and the data; an entry that fails it (a write cut
//         short) ends the journal
// Kinds:
//   RecordBytes  A = offset in the table file; data = the bytes there before the write;
//                B = after-image check (dbfJournalBytesCheck) of the C bytes written there.
//                One entry precedes every write of the writer over record bytes: its
//                updates, deletions, and the writes that take its own changes back.
//   MemoBytes    the same for the memo file (A = offset in it; data = the bytes before the
//                write that lay inside the file; B and C cover the bytes written over them:
//                what a write adds past the file's end has nothing to put back, and the
//                writer's own rollback may cut it off again before it puts back the rest)
//   MemoFile     data = the memo file's path (before the first MemoBytes of the journal)
//   AppendRun    A = first appended record F, B = the table file's size before it; data = the
//                bytes that followed record F - 1 then (normally the single end-of-file byte)
//   AppendCount  A = first record F2 and B = last record U of the records about to be written
//                after the run's start, C = check (dbfJournalRecordCheck) of record U's bytes.
//                Each is written before those records and the count U reach the table.
//                U = F2 - 1 says the writer takes its records from F2 on back again: it is
//                written before the count F2 - 1 reaches the table, with data = the count W
//                (4 bytes) the table held until then and C = the check of record W's bytes
//                (0 when W < F2), so that a writer killed between the entry and the count is
//                told apart from another program's appends. (Such an entry without data was
//                written after the count.)
// Memo blocks taken for new values need no entry: a record put back refers to its old value,
// whose bytes stay (in-place rewrites are MemoBytes); the new blocks stay unused until PACK.
//
// Rolling back (dbfRecoverTableJournals), newest entry first, under the locks other programs
// respect: the table's header (append) lock, waiting within the lock timeout, and the record
// lock of every record the journal covers (not waiting: a record another program holds
// locked is being changed by it now, so the open fails with 3961 and the journal stays for a
// later opener). A RecordBytes or MemoBytes entry is put back only when the bytes there now
// are the ones the writer wrote (their check is B) or already the before-image (a record past
// the table's count is no longer there: the writer cut its appends off again); otherwise
// another program changed them after the writer died (its locks died with it): they stay as
// that program wrote them, and so do the older entries of the same bytes; warning 1297
// names the table and counts them. Replaying newest first keeps the check true for bytes the
// writer changed several times: each entry's after-image is what the next newer entry found.
// An AppendRun is judged by the last AppendCount after it and the count the table holds now:
// the count the writer left (either side of that entry) means its records are cut off again,
// a larger one that another program appended after them (they stay, marked deleted). Records
// F2..U count as the writer's only when record U holds its bytes (check C, or the writer
// changed it since and another program changed it again): otherwise the writer died before
// they reached the table and another program appended its own records there, which stay as
// they are (only the writer's records before F2 are marked deleted).
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/table/dbf_cursor_settings.h"
#include "dbase/table/lock_scheme.h"
#include "util/file.h"
#include "util/status.h"
#include "util/types.h"

constexpr size_t DBF_JOURNAL_HEADER_BYTES = 32;
constexpr size_t DBF_JOURNAL_ENTRY_BYTES = 32;
constexpr U16 DBF_JOURNAL_VERSION = 2;
// Warning: changes of a dead writer that another program has changed since were left; the
// table's path and their number appended.
constexpr U32 DBF_WARN_JOURNAL_CHANGES_LEFT = 1297;
// Error: the table's journal has a layout version this driver does not know; path appended.
constexpr U32 DBF_ERR_JOURNAL_VERSION = 1298;

enum class DbfJournalKind : U8 { RecordBytes = 1, MemoBytes = 2, MemoFile = 3, AppendRun = 4, AppendCount = 5 };

// The check of a record's bytes kept in AppendCount.
U32 dbfJournalRecordCheck(std::span<const U8> bytes);
// The after-image check of RecordBytes and MemoBytes: 64-bit FNV-1a of the bytes written.
U64 dbfJournalBytesCheck(std::span<const U8> bytes);

class DbfTableJournal {
 public:
  DbfTableJournal() = default;
  ~DbfTableJournal() { close(); }
  DbfTableJournal(const DbfTableJournal&) = delete;
  DbfTableJournal& operator=(const DbfTableJournal&) = delete;

  void configure(std::string_view tablePath, DbfDurability durability, U16 beginData, U16 recWidth);
  bool isOn() const { return Durability != DbfDurability::Off; }
  DbfDurability getDurability() const { return Durability; }

  // Whether entries are in the journal file (changes it covers may be in the table).
  bool holdsEntries() const { return File != nullptr && End != 0; }

  // Entries wait in memory until flush. `before`: the bytes at `offset` now; `after`: the
  // bytes about to be written there.
  void stageRecordBytes(U64 offset, std::span<const U8> before, std::span<const U8> after);
  void stageMemoBytes(std::string_view memoPath, U64 offset, std::span<const U8> before, std::span<const U8> after);
  void stageAppendRun(U32 first, U64 oldFileSize, std::span<const U8> oldTail);
  void stageAppendCount(U32 from, U32 to, U32 check);
  // Before the count `first` - 1 is written over `countNow` (whose last record's check is
  // `check`): the writer takes its appended records from `first` on back.
  void stageAppendCut(U32 first, U32 countNow, U32 check);
  // Writes the staged entries (creating the journal on first use); under FULL synced.
  UtStatus flush();
  // The changes it covers are over: the journal is emptied (kept open for the next ones).
  UtStatus reset();
  // Deletes the journal file and closes it.
  void close();
  // Closes the journal file but leaves it in place: changes it covers could not be taken back,
  // so the next opener of the table rolls them back from it.
  void abandon();

 private:
  void stage(DbfJournalKind kind, U64 a, U64 b, U32 c, std::span<const U8> data);
  UtStatus create();

  std::string TablePath;
  std::string Path;
  BosFilePtr File;
  DbfDurability Durability = DbfDurability::Off;
  U16 BeginData = 0;
  U16 RecWidth = 0;
  U64 End = 0;            // where the next entry goes
  bool MemoNamed = false; // a MemoFile entry is in the journal
  std::vector<U8> Staged;
};

// How the opener that rolls a journal back locks the table meanwhile.
struct DbfJournalRecoveryLocks {
  bool Locking = true;  // false: the table is the opener's alone (opened exclusively, or no locking)
  DbfLockingScheme Scheme = BORLAND_LOCKING;
  bool HasProductionIndex = false;  // the header's production index flag (FoxPro scheme)
  U32 WaitBound = DBF_DEFAULT_LOCK_TIMEOUT;             // the header lock's wait, milliseconds
  U32 EscalationThreshold = DBF_DEFAULT_LOCK_ESCALATION;  // record locks before the file lock
};

// Rolls back into the table at `tablePath` (open as `table`) every journal of it left behind
// by a process that no longer holds it, under `locks` (see the file comment), then deletes
// that journal. Journals held by live writers are left alone. Damaged journals are deleted
// after their good entries are applied. Changes left because another program changed the
// bytes since: warning 1297. A journal that cannot be applied now (a record locked by another
// program: 3961; an unknown layout version: 1298; a failed write) makes this fail and stays
// (the table must not be used).
// `rolledBack`, when given, is set when a journal's changes were put back (the table's indexes
// may then hold keys of the dead writer's records: the caller brings them back to the table).
UtStatus dbfRecoverTableJournals(std::string_view tablePath, BosFile* table, const DbfJournalRecoveryLocks& locks,
                                 bool* rolledBack = nullptr);
