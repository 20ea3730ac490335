// The before-images of one table's changes that have not been committed yet, and the marks of
// the statement and its savepoints inside them (FlatChangeJournal, held by FlatChangesFile).
//
// Changes are written to the table at once (so the connection's later statements see them);
// the journal keeps what is needed to take them back:
//   - an update or a delete of record n keeps the record's bytes as they were before (its
//     before-image), once per record and mark: a record already imaged since the innermost
//     mark is not imaged again;
//   - an append of record n keeps only its number: taking it back removes the record;
//   - bytes of one of the table's other files (its memo file: FLAT_FILE_MEMO) about to be
//     overwritten are kept with their offset (FileBytes), and a file about to grow keeps its
//     old size (FileSize), once per place and mark, so that the file can be put back too.
// Undoing walks the entries from the newest back to a mark, so every step returns the table
// to a state it really had. Runs of appends with consecutive numbers are taken back in one
// call (removeAppendedRecords), updates by writing their image back (restoreRecord), both
// through a cursor of the table's format (see FlatCursor in cursor.h).
//
// Marks: FLAT_MARK_STATEMENT opens the statement (SQLite's xBegin), savepoint levels 0, 1, ...
// nest inside it (xSavepoint). Marks are idempotent per level so that several virtual tables
// over the same descriptor can report the same event.
#pragma once
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/status.h"
#include "util/types.h"

class FlatCursor;

constexpr int FLAT_MARK_STATEMENT = -1;
// The files of FileBytes / FileSize entries besides the table file itself.
constexpr U8 FLAT_FILE_MEMO = 1;

class FlatChangeJournal {
 public:
  enum class Kind : U8 { Update, Append, FileBytes, FileSize };
  struct Entry {
    Kind What = Kind::Update;
    U32 RecordNumber = 0;
    U8 Info = 0;             // the writing cursor's transaction information
    U8 File = 0;             // FileBytes, FileSize: which file (FLAT_FILE_MEMO)
    U64 Offset = 0;          // FileBytes: where the bytes lie; FileSize: the old size
    std::vector<U8> Image;   // the record (or the file's bytes) before the change
  };

  // Whether a statement (or savepoint) is open, or changes wait for the end of the transaction.
  bool isStatementOpen() const { return !Marks.empty(); }
  bool hasEntries() const { return !Entries.empty(); }
  size_t getEntryCount() const { return Entries.size(); }
  const Entry& at(size_t i) const { return Entries[i]; }

  // Whether record n needs its before-image taken before it is changed now.
  bool needsImage(U32 recordNumber) const;
  void noteUpdate(U32 recordNumber, std::vector<U8> image, U8 info);
  void noteAppend(U32 recordNumber, U8 info);
  // Whether `file`'s bytes at `offset` (or, with FileSize, its size) need keeping now.
  bool needsFileImage(Kind what, U8 file, U64 offset) const;
  void noteFileBytes(U8 file, U64 offset, std::vector<U8> bytes);
  void noteFileSize(U8 file, U64 size);

  // Marks (see the file comment).
  void beginStatement();
  void savepoint(int level);
  void release(int level);
  // The entry position of the mark of `level` (the lowest mark at or above it); false when
  // there is none.
  bool positionOf(int level, size_t& position) const;
  // Drops the marks above `level` (keeping the one at it, renamed to `level`).
  void keepMarksTo(int level);
  // Ends the statement: its marks go, its entries stay (until commitAll or undo).
  void endStatement() { Marks.clear(); }
  // Forgets every entry and mark (the changes are committed).
  void commitAll();

  // Takes back the entries from the newest down to `position` through `cursor`, dropping each
  // one taken back. At the first failure it stops: that entry and the older ones stay.
  UtStatus undoTo(size_t position, FlatCursor& cursor);
  // Drops the entries from `position` on without taking them back.
  void discardFrom(size_t position);

 private:

  std::vector<Entry> Entries;
  std::vector<std::pair<int, size_t>> Marks;     // (level, entry position), levels ascending
  std::unordered_map<U32, size_t> LatestEntry;   // record number -> its newest entry
  std::unordered_map<U64, size_t> LatestFileEntry;  // (kind, file, offset) -> its newest entry
};
