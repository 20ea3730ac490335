// The file work of PACK: a copy of the table without its deleted records, and of its memo file
// with only the values the kept records point to, written under temporary names ("$" in place
// of one character: T.D$F for the table, T.D$T or T.F$T for the memo, never the same name),
// then exchanged with the originals (atomic renames) and the old files deleted. A failure
// before the exchange deletes the copies and leaves the originals as they were; a failure of
// the second exchange undoes the first, so the table never ends up paired with a memo file of
// the other generation. Records are copied whole, so every system column (_NullFlags) goes with
// them. Memo values are read only within the memo file's length.
//
// The caller holds the table and memo files (the exclusive share lock) and passes the handles.
#pragma once
#include <functional>
#include <string>

#include "util/file.h"
#include "util/status.h"

// Where a test can make PACK fail: called with each step's name before the step runs; a
// UTFAILURE (after recording an error) fails the pack there. Null in normal use.
using DbfPackFaultHook = std::function<UtStatus(const char* step)>;

struct DbfPackJob {
  std::string TablePath;
  std::string MemoPath;        // empty: the table has no memo file
  BosFile* Table = nullptr;    // held open by the caller
  BosFile* Memo = nullptr;
  DbfPackFaultHook Fault;
  // Called with the packed table's temporary name once the packed files are complete and
  // closed, before any original changes: the table's indexes are built from it there. A
  // failure deletes the packed files and fails the pack.
  std::function<UtStatus(const std::string& packedTable)> BeforeExchange;
  // Called once the packed table and memo are in place (the old ones under the temporary
  // names), before the old files are deleted: the built indexes are exchanged into place there.
  // A failure puts the old table and memo back under their own names and fails the pack.
  std::function<UtStatus()> AfterExchange;
  // Results.
  unsigned long KeptRecords = 0;
  unsigned long DroppedRecords = 0;
};

// Packs the table of `job`. The steps a fault hook sees, in order: "create", "records", "header",
// "memo", "sync", "build-indexes", "exchange-table", "exchange-memo", "indexes", "delete-old" (a failure at
// "delete-old" leaves the old files under the temporary names and is only a warning).
UtStatus dbfPackFiles(DbfPackJob& job);
