// DbfMaintainedIndex: what record writing needs of an open index (DbfRecordIndex) over a
// DbfIndexDesc of any format. Keys are computed from the cursor's record buffer (in the bytes
// the file holds) with the index's compiled key expression, so they are the bytes the index
// file holds and VERIFY INDEX expects. The FOR condition record writing tests leaves out the
// top-level NOT DELETED() conjuncts (record writing removes and restores the keys of deleted
// records itself). In a unique index (dBASE/Clipper UNIQUE, FoxPro distinct) each key is held
// by the lowest-numbered record that has it (as a rebuild in record order makes it): a record
// below the holder takes the key over, and when the holder's key is removed, the next record
// of the table with that key (that passes the FOR condition) takes its place. The index so
// always holds one record of every key the table has, and taking changes back restores it
// exactly.
#pragma once
#include <memory>
#include <string>

#include "dbase/index/open_index.h"
#include "dbase/table/record_index.h"

class DbfSharedDesc;

class DbfMaintainedIndex : public DbfRecordIndex {
 public:
  // `layout` is the table's (kept by the caller for the object's lifetime). `ansiUnique`: a
  // duplicate key is refused (4042): UTDBF.INI names it UNIQUE, or it is a FoxPro candidate.
  DbfMaintainedIndex(DbfIndexDesc& index, const DbfTableLayout& layout, bool ansiUnique)
      : Index(index), Layout(layout), AnsiUnique(ansiUnique || index.isCandidate()) {}

  DbfIndexDesc& getIndex() const { return Index; }
  void setAnsiUnique() { AnsiUnique = true; }

  bool isIndexReadOnly() const override { return !Index.canEvaluate(); }
  bool isAnsiUnique() const override { return AnsiUnique; }
  bool isForExpression() const override { return Index.hasForCondition(); }
  bool noDeletedRecords() const override { return Index.leavesOutDeleted(); }
  bool isFieldInIndex(U16 column) const override { return Index.usesColumn(column); }
  U16 getKeyLength() const override { return static_cast<U16>(Index.getKeyShape().storedLength()); }
  bool isWriteLocked() const override { return Index.isWriteLocked(); }

  UtStatus computeIndexKey(DbfCursor& cursor, U8* key) override;
  UtStatus checkRecordAgainstFilter(DbfCursor& cursor, bool& passes) override;
  UtStatus addKey(DbfCursor& cursor, const U8* key) override;
  UtStatus deleteKey(DbfCursor& cursor, const U8* key) override;

  UtStatus writeLockAllTags(DbfCursor& cursor) override;
  UtStatus writeLockIndex(DbfCursor& cursor) override;
  void releaseIndexWriteLock(DbfCursor& cursor) override;
  void releaseLockAllTags(DbfCursor& cursor) override;
  void abortIndexLocks(DbfCursor& cursor) override;

  UtStatus readLockIndex(DbfCursor& cursor) override;
  void freeIndexReadLock(DbfCursor& cursor) override;
  UtStatus findIndex(DbfCursor& cursor, const U8* key, U32& recordNumber) override;
  UtStatus indexTree(DbfCursor& cursor, U32& recordNumber) override;
  UtStatus compareKey(DbfCursor& cursor, const U8* key, int& result) override;
  void freeIndex(DbfCursor& cursor) override;

 private:
  std::string_view keyOf(const U8* key) const {
    return {reinterpret_cast<const char*>(key), getKeyLength()};
  }
  // After the holder of `key` in a unique index lost it: the first other record of the table
  // (not `leaving`) with that key that passes the FOR condition is added.
  UtStatus promoteHolder(DbfCursor& cursor, std::string_view key, U32 leaving);

  DbfIndexDesc& Index;
  const DbfTableLayout& Layout;
  bool AnsiUnique = false;
  U32 WriteLocksHeld = 0;
  U32 ReadLocksHeld = 0;
  std::unique_ptr<DbfIndexPosition> Position;  // of the last findIndex
};
