// DbfIndexDesc: one open index of a table (a single-index file, or one tag of a .cdx or .mdx),
// whatever its format: what its key is, the key of a record in the bytes the file stores,
// searching (a position at the first entry at or after a key, stepping in index order), and
// keeping it current (insertKey/removeKey). dbfOpenIndexFile opens every index of one file
// (open_index_formats.cpp picks the format's adapter by the extension).
//
// Locks follow the table's locking scheme: readLock before a search, writeLock before a change
// (writers exclude readers and writers of every process; locks of one descriptor nest). Every
// operation re-reads the header it depends on first, so a reader without locks (Locking=NONE)
// still sees what other processes changed. Positions borrow their index and are valid until
// the index is changed. Every failure records one numbered error that names the file.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/index/index_type.h"
#include "dbase/index/key_encoding.h"
#include "dbase/index/xbase_record_adapter.h"
#include "dbase/table/table_layout.h"
#include "dbase/types/table_types.h"
#include "flat/xbase_expr.h"
#include "util/file.h"
#include "util/status.h"
#include "util/types.h"

// One entry of an index, where a search or a step left it.
class DbfIndexPosition {
 public:
  virtual ~DbfIndexPosition() = default;
  // Past the last (or before the first) entry: key() and recordNumber() are not valid.
  virtual bool atEnd() const = 0;
  virtual std::string_view key() const = 0;  // the stored key bytes
  virtual U32 recordNumber() const = 0;
  // The next (previous) entry in index order; at the end atEnd() becomes true.
  virtual UtStatus next() = 0;
  virtual UtStatus prev() = 0;
};

// How the table is opened for its indexes.
struct DbfIndexOpenOptions {
  bool Writable = false;                        // opened for reading and writing
  bool Locking = true;                          // false: Locking=NONE, no locks are taken
  DbfLockingScheme Scheme = UT_CLASSIC_LOCKING;
};

class DbfIndexDesc {
 public:
  virtual ~DbfIndexDesc() = default;
  DbfIndexDesc() = default;
  DbfIndexDesc(const DbfIndexDesc&) = delete;
  DbfIndexDesc& operator=(const DbfIndexDesc&) = delete;

  // ---- What the index is (format) --------------------------------------------------------
  // The file and, for a tag, the tag ("people.cdx, tag NAME").
  virtual std::string describe() const = 0;
  virtual DbfIndexType getIndexType() const = 0;
  virtual const std::string& getFileName() const = 0;
  virtual std::string getTagName() const = 0;  // the tag of a .cdx or .mdx; else the base name
  virtual const std::string& keyExpression() const = 0;
  virtual const std::string& forExpression() const = 0;  // empty without a FOR condition
  // dBASE/Clipper UNIQUE, FoxPro distinct: only one record of each key value is held.
  virtual bool isUnique() const = 0;
  // FoxPro candidate index: a duplicate key value is refused (ANSI unique).
  virtual bool isCandidate() const { return false; }
  // Entries run from the greatest key to the smallest.
  virtual bool isDescending() const = 0;
  // Stored bytes of one key (a FoxPro null-flag byte included).
  virtual U16 getKeyLength() const = 0;
  // STR(n) without a width takes its column's width (the Clipper runtimes' expressions).
  virtual bool usesClipperStr() const { return false; }
  // How the index stores the value of `key`. False when the stored form of such a value is
  // not known in this format. A .cdx or compact .idx is read again with the trail byte of
  // the key's type (a failure there records an error and returns false).
  virtual bool keyShape(const FlatIndexExpr& key, DbfKeyShape* shape) = 0;
  // Two stored keys in index order: negative, 0, positive.
  virtual int compareKeys(std::string_view a, std::string_view b) const = 0;

  // ---- Locks -------------------------------------------------------------------------------
  // Nest within the descriptor: the file's lock is taken by the first and given back by the
  // last; a read lock inside a write lock takes nothing more. Without locking (Locking=NONE)
  // only the counts move.
  UtStatus readLock();
  void releaseReadLock();
  UtStatus writeLock();
  void releaseWriteLock();
  bool isWriteLocked() const { return WriteLocks != 0; }

  // ---- Search --------------------------------------------------------------------------------
  // The first entry whose key is at or after `key` in index order (among equal keys the first).
  virtual UtStatus seek(std::string_view key, std::unique_ptr<DbfIndexPosition>* position) = 0;
  virtual UtStatus first(std::unique_ptr<DbfIndexPosition>* position) = 0;
  // The last entry; formats that cannot walk backwards fail with FLAT_ERR_NOT_SUPPORTED.
  virtual UtStatus last(std::unique_ptr<DbfIndexPosition>* position) = 0;
  // Whether the entry (key, recordNumber) is held; for a unique index `holder` receives the
  // record that holds `key` (0 when none), whatever `recordNumber` is.
  virtual UtStatus findEntry(std::string_view key, U32 recordNumber, bool* present, U32* holder);

  // ---- Upkeep (under writeLock) ---------------------------------------------------------------
  // Each change is all or nothing: a write that fails half way puts back what the change wrote
  // (index_change_guard.h).
  // Adds (key, recordNumber). A unique index that holds the key already adds nothing
  // (`inserted` false); the same key and record number already present is damage (1238/1260).
  UtStatus insertKey(std::string_view key, U32 recordNumber, bool* inserted);
  // Removes (key, recordNumber). Missing: 1225, except in a unique index (`removed` false).
  UtStatus removeKey(std::string_view key, U32 recordNumber, bool* removed);
  // Walks the whole structure with the format's verifier; `keyCount` gets the keys it holds.
  virtual UtStatus verifyStructure(U64* keyCount) = 0;

  // ---- The key of a record (format independent) --------------------------------------------------
  // Compiles the key and FOR expressions against the table and settles the key's stored
  // form. Fails only when the index file cannot be read again; an expression this driver
  // cannot evaluate or a key form it does not know leaves canEvaluate() false with the
  // reason in getEvaluateProblem() (error number 3920 kind; nothing recorded).
  UtStatus compileKey(const DbfTableLayout& layout, std::string_view alias);
  bool canEvaluate() const { return Evaluable; }
  const std::string& getEvaluateProblem() const { return Problem; }
  const DbfKeyShape& getKeyShape() const { return Shape; }
  const FlatIndexExpr& getKeyExpr() const { return Key; }
  bool hasForCondition() const { return Filtered; }
  // The FOR condition has a top-level NOT DELETED() (or !DELETED(), .NOT.DELETED()) conjunct:
  // deleted records hold no key.
  bool leavesOutDeleted() const { return NoDeleted; }
  // The key or the FOR condition reads column `column` (position in the table's layout).
  bool usesColumn(U16 column) const;
  // The stored key of `record` in `key` and whether it passes the FOR condition (without one,
  // always). `key` is only set when it passes.
  UtStatus keyOfRecord(const DbfXbaseRecord& record, std::string* key, bool* qualifies) const;
  // The stored key of `record`, whatever its FOR condition says.
  UtStatus keyOfRecordOnly(const DbfXbaseRecord& record, std::string* key) const;
  // Whether `record` passes the FOR condition; with `withoutDeleted`, the condition without its
  // top-level NOT DELETED() conjuncts (record writing handles deleted records itself).
  UtStatus passesCondition(const DbfXbaseRecord& record, bool withoutDeleted, bool* passes) const;

 protected:
  // What a format supplies for the operations above. takeLock/dropLock lock the file for
  // reading (shared) or writing; addEntry/removeEntry change the tree, after the header was
  // re-read; `handlesUnique`: addEntry and removeEntry keep a unique index's rule themselves.
  virtual UtStatus takeLock(bool write) = 0;
  virtual void dropLock(bool write) = 0;
  virtual BosFile* changedFile() const = 0;
  virtual UtStatus addEntry(std::string_view key, U32 recordNumber, bool* inserted) = 0;
  virtual UtStatus removeEntry(std::string_view key, U32 recordNumber, bool* removed) = 0;
  virtual bool handlesUnique() const { return false; }
  // The adapter's destructor gives back the locks still held (before its file closes).
  void dropAllLocks();
  bool Locking = true;  // false: Locking=NONE (set by the adapter from its options)


 private:
  FlatIndexExpr Key, Condition, Filter;  // Filter: Condition without NOT DELETED() conjuncts
  DbfKeyShape Shape;
  bool Evaluable = false;
  bool Filtered = false;
  bool HasFilter = false;
  bool NoDeleted = false;
  U32 WriteLocks = 0;  // nesting of writeLock in this descriptor
  U32 ReadLocks = 0;
  bool ReadHeld = false;  // the read lock was taken on the file (not inside a write lock)
  std::string Problem;
  std::vector<bool> Columns;
};

// Opens every index of the index file `path` (format by extension, index_type.h): the file
// itself for .ndx, .idx and .ntx; every tag of a .cdx or .mdx. Keys are compiled against
// `layout` (compileKey). The descriptors share the open file.
UtStatus dbfOpenIndexFile(const std::string& path, const DbfIndexOpenOptions& options, const DbfTableLayout& layout,
                          std::string_view alias, std::vector<std::unique_ptr<DbfIndexDesc>>* indexes);

// The same by format, without compiling keys (VERIFY INDEX style: `tagName` empty for all tags,
// else only that tag, compared without case).
UtStatus dbfOpenIndexesOfType(const std::string& path, DbfIndexType type, const DbfIndexOpenOptions& options,
                              std::string_view tagName, std::vector<std::unique_ptr<DbfIndexDesc>>* indexes);
