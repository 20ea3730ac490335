// The engine's description of one open table file, shared by all cursors of a connection that
// open it (FlatSharedDesc, with its columns FlatSharedField), the connection's list of them
// (FlatSharedDescList, guarded by the shared-list semaphore), and FlatChangesFile, the base of
// descriptors whose changes take part in transactions. Descriptors own their fields; indexes
// are owned by the driver's index-file chain and only listed here.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "flat/change_journal.h"
#include "util/status.h"
#include "util/types.h"

class FlatFileIndex;

class FlatSharedField {
 public:
  virtual ~FlatSharedField() = default;

  void setName(std::string_view name) { Name = name; }
  const std::string& getName() const { return Name; }
  // The internal column type letter (C, N, F, D, L, M, G, P, B, I, T, Y, b).
  void setType(char type) { Type = type; }
  char getType() const { return Type; }
  // Width in characters or bytes as the column stores it; precision as ODBC reports it.
  void setWidth(U32 width) { Width = width; }
  U32 getWidth() const { return Width; }
  void setPrecision(U32 precision) { Precision = precision; }
  U32 getPrecision() const { return Precision ? Precision : Width; }
  void setScale(S16 scale) { Scale = scale; }
  S16 getScale() const { return Scale; }
  void setNullable(bool nullable) { Nullable = nullable; }
  bool isNullable() const { return Nullable; }
  void setUpdatable(bool updatable) { Updatable = updatable; }
  bool isUpdatable() const { return Updatable; }
  // A negative number needs one more integer position than its digits (the '-').
  void setNegDecPrec(bool on) { NegDecPrec = on; }
  bool isNegDecPrec() const { return NegDecPrec; }

 private:
  std::string Name;
  char Type = 'C';
  U32 Width = 0;
  U32 Precision = 0;
  S16 Scale = 0;
  bool Nullable = true;
  bool Updatable = true;
  bool NegDecPrec = true;
};

class FlatSharedDesc {
 public:
  FlatSharedDesc() = default;
  virtual ~FlatSharedDesc() = default;
  FlatSharedDesc(const FlatSharedDesc&) = delete;
  FlatSharedDesc& operator=(const FlatSharedDesc&) = delete;

  // Virtual operations in slot order after the destructor.
  // Orders descriptors by file name (negative, 0, positive).
  virtual int compare(const FlatSharedDesc& other) const { return FileName.compare(other.FileName); }
  virtual UtStatus flushChanges() { return UTSUCCESS; }
  virtual UtStatus releaseAllLocks() { return UTSUCCESS; }
  virtual void releaseRecordHandlePatchingInfo() {}
  // Releases the lock that a cursor's lockRecord took, described by `lockHandle`.
  virtual UtStatus releaseRecordLock(const U8* lockHandle) {
    (void)lockHandle;
    return UTSUCCESS;
  }

  // Columns, owned.
  void addField(std::unique_ptr<FlatSharedField> field) { Fields.push_back(std::move(field)); }
  FlatSharedField* getSharedField(size_t i) const { return i < Fields.size() ? Fields[i].get() : nullptr; }
  U16 getNumFields() const { return static_cast<U16>(Fields.size()); }

  // Indexes, listed (owned by the driver).
  void addIndex(FlatFileIndex* index) { Indexes.push_back(index); }
  void deleteIndex(FlatFileIndex* index);
  FlatFileIndex* getIndex(size_t i) const { return i < Indexes.size() ? Indexes[i] : nullptr; }
  size_t getIndexCount() const { return Indexes.size(); }
  void markHasUniqueIndex() { HasUniqueIndex = true; }
  bool hasUniqueIndex() const { return HasUniqueIndex; }

  // File name as opened (the path) and table name (its base name without extension).
  void setIdentifiers(std::string_view fileName);
  const std::string& getFileName() const { return FileName; }
  const std::string& getTableName() const { return TableName; }

  void setRecordCount(U32 count) { RecordCount = count; }
  U32 getRecordCount() const { return RecordCount; }
  void setReadOnly(bool on) { ReadOnly = on; }
  bool isReadOnly() const { return ReadOnly; }
  // Why a table that could be written is read only (a damaged file); empty otherwise. Write
  // refusals append it to their message.
  void setReadOnlyReason(std::string reason) { ReadOnlyReason = std::move(reason); }
  const std::string& getReadOnlyReason() const { return ReadOnlyReason; }
  void setInitialized(bool on) { Initialized = on; }
  bool isInitialized() const { return Initialized; }
  void setExLock(bool on) { ExLock = on; }
  bool isExLock() const { return ExLock; }
  // Bytes of a lock handle (what lockRecord writes and releaseRecordLock reads).
  void setLockHandleSize(U16 size) { LockHandleSize = size; }
  U16 getLockHandleSize() const { return LockHandleSize; }

  // Cursors using the descriptor.
  void addUsage() { ++UsageCount; }
  void releaseUsage() {
    if (UsageCount) --UsageCount;
  }
  U32 getUsageCount() const { return UsageCount; }

  // Serialises work on one table among the cursors of a connection (recursive).
  void enterTableSemaphore() { TableSemaphore.lock(); }
  void exitTableSemaphore() { TableSemaphore.unlock(); }

 private:
  std::vector<std::unique_ptr<FlatSharedField>> Fields;
  std::vector<FlatFileIndex*> Indexes;
  std::string FileName;
  std::string TableName;
  std::recursive_mutex TableSemaphore;
  U32 RecordCount = 0;
  U32 UsageCount = 0;
  U16 LockHandleSize = 4;
  bool ReadOnly = false;
  std::string ReadOnlyReason;
  bool Initialized = false;
  bool ExLock = false;
  bool HasUniqueIndex = false;
};

// A descriptor whose changes take part in transactions. Changes are written to the table at
// once; the descriptor keeps their before-images (FlatChangeJournal, change_journal.h) until
// the statement ends in autocommit mode, or until SQLEndTran in manual-commit mode, so that a
// failing statement, a rolled-back savepoint or an ODBC rollback can take them back through a
// cursor of the table's format (FlatCursorSource::prepareToCommit). The engine's transaction
// (FlatTransaction) drives it; the driver's descriptor only reads the two switches below.
class FlatChangesFile : public FlatSharedDesc {
 public:
  // Bytes of driver transaction information carried by each change (getTransactionInfo; the
  // engine keeps at most one byte).
  void setTxnInfoSize(U16 size) { TxnInfoSize = size; }
  U16 getTxnInfoSize() const { return TxnInfoSize; }
  // Whether releasing all locks at once is allowed (record granularity turns it off).
  void setCanUnlockAll(bool on) { CanUnlockAll = on; }
  bool canUnlockAll() const { return CanUnlockAll; }
  // A change not yet committed keeps the descriptor alive after its last cursor.
  void setNotCommitted(bool on) { NotCommitted = on; }
  bool isNotCommitted() const { return NotCommitted; }

  // For the driver: while this is true a change may still be taken back, so bytes of the
  // table's files that a change overwrites (memo values rewritten in place) are kept first.
  bool isChangeRevocable() const { return Journal.isStatementOpen() || Journal.hasEntries(); }
  // For the driver: an ODBC transaction holds uncommitted changes of this table.
  bool isInTransaction() const { return NotCommitted; }

  // The transaction holding this table's changes has ended (committed or rolled back, its kept
  // record locks released): the driver writes what it still holds back and releases what it
  // kept for the transaction. The first failure is reported; everything is released anyway.
  virtual UtStatus endTransaction() { return UTSUCCESS; }
  // The journal has been emptied (its changes committed, or all of them taken back): the
  // driver forgets what it kept for taking them back.
  virtual void journalEnded() {}

  // The engine's side.
  FlatChangeJournal& getJournal() { return Journal; }
  const FlatChangeJournal& getJournal() const { return Journal; }
  // Record locks kept until the transaction ends (lock handles as lockRecord wrote them).
  void keepRecordLocks(std::vector<std::vector<U8>>& locks);
  // Releases the kept locks (releaseRecordLock for each); the first failure is reported.
  UtStatus releaseKeptLocks();
  size_t getKeptLockCount() const { return KeptLocks.size(); }

 private:
  FlatChangeJournal Journal;
  std::vector<std::vector<U8>> KeptLocks;
  U16 TxnInfoSize = 0;
  bool CanUnlockAll = true;
  bool NotCommitted = false;
};

// The connection's descriptors, one per open file, owned. Walks and changes of the list happen
// between enterSharedListSemaphore and exitSharedListSemaphore.
class FlatSharedDescList {
 public:
  void enterSharedListSemaphore() { Semaphore.lock(); }
  void exitSharedListSemaphore() { Semaphore.unlock(); }

  void addSharedDesc(std::unique_ptr<FlatSharedDesc> desc) { Descs.push_back(std::move(desc)); }
  // Deletes `desc` (which must be in the list and unused); false when it is not in the list.
  bool removeSharedDesc(FlatSharedDesc* desc);
  // Takes `desc` out of the list without deleting it (a cursor that keeps it privately).
  std::unique_ptr<FlatSharedDesc> unlinkSharedDesc(FlatSharedDesc* desc);
  // The first initialised descriptor whose file name equals `fileName` byte for byte.
  FlatSharedDesc* findSharedDesc(std::string_view fileName) const;
  size_t getCount() const { return Descs.size(); }
  FlatSharedDesc* at(size_t i) const { return Descs[i].get(); }
  // Deletes the descriptors that no cursor uses and that hold no uncommitted change.
  void removeUnusedSharedDescs();

 private:
  std::vector<std::unique_ptr<FlatSharedDesc>> Descs;
  std::recursive_mutex Semaphore;
};
