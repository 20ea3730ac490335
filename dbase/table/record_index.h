// What record writing needs of an open index (DbfRecordIndex): the key of the current record,
// adding and removing keys, its write and read locks, its FOR condition and a key lookup. The
// index layer implements it for each index format and lists the table's open indexes in the
// shared descriptor (DbfSharedDesc::WriteIndexes); the record writer maintains every listed
// index on insert, update and delete, and checks uniqueness through it. Every UtStatus call
// records exactly one error on failure.
#pragma once
#include <vector>

#include "util/status.h"
#include "util/types.h"

class DbfCursor;

class DbfRecordIndex {
 public:
  virtual ~DbfRecordIndex() = default;

  // Properties.
  virtual bool isIndexReadOnly() const = 0;     // never maintained (an unevaluable key, ...)
  virtual bool isAnsiUnique() const = 0;        // a duplicate key is an error (4042)
  virtual bool isForExpression() const = 0;     // the index has a FOR condition
  virtual bool noDeletedRecords() const = 0;    // deleted records have no keys
  virtual bool isFieldInIndex(U16 column) const = 0;  // the key or FOR condition uses the column
  virtual U16 getKeyLength() const = 0;
  // True while the index's descriptor holds its write lock (no read lock needed then).
  virtual bool isWriteLocked() const = 0;

  // The key of the cursor's current record (getKeyLength bytes).
  virtual UtStatus computeIndexKey(DbfCursor& cursor, U8* key) = 0;
  // Whether the cursor's current record passes the FOR condition (true without one).
  virtual UtStatus checkRecordAgainstFilter(DbfCursor& cursor, bool& passes) = 0;
  virtual UtStatus addKey(DbfCursor& cursor, const U8* key) = 0;
  virtual UtStatus deleteKey(DbfCursor& cursor, const U8* key) = 0;

  // Locks for changing the index: all tags of its file, then the index itself.
  virtual UtStatus writeLockAllTags(DbfCursor& cursor) = 0;
  virtual UtStatus writeLockIndex(DbfCursor& cursor) = 0;
  virtual void releaseIndexWriteLock(DbfCursor& cursor) = 0;
  virtual void releaseLockAllTags(DbfCursor& cursor) = 0;
  // Drops every lock this cursor holds on the index after a failure.
  virtual void abortIndexLocks(DbfCursor& cursor) = 0;

  // Key lookup for the uniqueness check, under the read lock the caller takes.
  virtual UtStatus readLockIndex(DbfCursor& cursor) = 0;
  virtual void freeIndexReadLock(DbfCursor& cursor) = 0;
  // Positions on the first key equal to `key` (exact): its record number, 0 when none.
  virtual UtStatus findIndex(DbfCursor& cursor, const U8* key, U32& recordNumber) = 0;
  // Steps to the next key: its record number, 0 at the end.
  virtual UtStatus indexTree(DbfCursor& cursor, U32& recordNumber) = 0;
  // Compares the key at the current position with `key` (result < 0, 0, > 0).
  virtual UtStatus compareKey(DbfCursor& cursor, const U8* key, int& result) = 0;
  // Releases the tree buffers of a search.
  virtual void freeIndex(DbfCursor& cursor) = 0;
};

using DbfRecordIndexList = std::vector<DbfRecordIndex*>;

// What the record writer did to one index for one record, so that it can be taken back.
struct DbfKeyChange {
  DbfRecordIndex* Index = nullptr;
  std::vector<U8> OldKey, NewKey;
  bool OldRemoved = false;
  bool NewAdded = false;
};
using DbfKeyChanges = std::vector<DbfKeyChange>;

enum class DbfKeyWork : U8 { Add, Remove, Replace };
