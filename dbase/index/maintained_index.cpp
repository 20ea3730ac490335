// DbfMaintainedIndex: record writing's view of an open index; see maintained_index.h.
#include "dbase/index/maintained_index.h"

#include <algorithm>

#include "dbase/table/dbf_cursor.h"
#include "util/error.h"

namespace {

// Keeps one index in step with the table's record writes: the cursor's record buffer becomes
// stored key bytes, which DbfIndexDesc inserts or removes. In a unique index addKey and deleteKey
// also settle which record holds the key, and put the old entry back when their second step fails.
// Locks are counted here on top of the descriptor's own counts, so abortIndexLocks gives back just
// what this object took. findIndex leaves the Position that indexTree and compareKey work from, so
// it has to run first. Keys arrive as bare pointers and are read as getKeyLength() bytes.
constexpr size_t SCAN_CHUNK = 64 * 1024;

// The cursor's record (in the file's bytes) as an expression record.
void setFromCursor(DbfXbaseRecord& record, const DbfCursor& cursor, U16 width) {
  record.setRecord(cursor.getRecordBuffer().first(width), cursor.getRecordNumber());
}

}  // namespace

// `key` must have room for getKeyLength() bytes: keyOfRecordOnly sizes the key to the shape's
// stored length and all of it is copied. The FOR condition is not tested here;
// checkRecordAgainstFilter does that.
UtStatus DbfMaintainedIndex::computeIndexKey(DbfCursor& cursor, U8* key) {
  DbfXbaseRecord record(Layout);
  setFromCursor(record, cursor, Layout.RecWidth);
  std::string stored;
  if (Index.keyOfRecordOnly(record, &stored)) {
    if (UtError* e = utCurrentErrors().getLastError()) *e << " (" << Index.describe() << ")";
    return UTFAILURE;
  }
  std::copy(stored.begin(), stored.end(), key);
  return UTSUCCESS;
}

UtStatus DbfMaintainedIndex::checkRecordAgainstFilter(DbfCursor& cursor, bool& passes) {
  DbfXbaseRecord record(Layout);
  setFromCursor(record, cursor, Layout.RecWidth);
  // With `true` a condition such as NOT DELETED() .AND. AGE > 30 is tested as AGE > 30 alone, so a
  // deleted record can pass.
  if (Index.passesCondition(record, true, &passes)) {
    if (UtError* e = utCurrentErrors().getLastError()) *e << " (" << Index.describe() << ")";
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus DbfMaintainedIndex::addKey(DbfCursor& cursor, const U8* key) {
  const U32 recno = cursor.getRecordNumber();
  bool inserted = false;
  if (Index.isUnique()) {
    // The lowest-numbered record of each key holds it, as a rebuild in record order has it:
    // whatever order records take and give back a key in, the index ends the same.
    bool present = false;
    U32 holder = 0;
    if (Index.findEntry(keyOf(key), recno, &present, &holder)) return UTFAILURE;
    // With record 5 holding the key, record 9 changes nothing and still succeeds, while record 3
    // goes on to replace 5. A holder of 0 means that no record has the key yet.
    if (present || (holder != 0 && holder < recno)) return UTSUCCESS;
    bool removed = false;
    // The holder has to go first: insertKey adds nothing to a unique index that still has the key.
    if (holder != 0 && Index.removeKey(keyOf(key), holder, &removed)) return UTFAILURE;
    if (Index.insertKey(keyOf(key), recno, &inserted) == UTSUCCESS) return UTSUCCESS;
    // All or nothing: the former holder takes the key back.
    UtErrorKeeper& errors = utCurrentErrors();
    // The mark is taken after the failed insert, so that error stays and only those of the restore
    // are cut off.
    const size_t mark = errors.getCount();
    if (removed) (void)Index.insertKey(keyOf(key), holder, &inserted);
    errors.truncate(mark);
    return UTFAILURE;
  }
  return Index.insertKey(keyOf(key), recno, &inserted);
}

UtStatus DbfMaintainedIndex::deleteKey(DbfCursor& cursor, const U8* key) {
  bool removed = false;
  if (Index.removeKey(keyOf(key), cursor.getRecordNumber(), &removed)) return UTFAILURE;
  // In a unique index `removed` is false when another record holds the key; the holder is then
  // unchanged and no successor is needed.
  if (!removed || !Index.isUnique()) return UTSUCCESS;
  if (promoteHolder(cursor, keyOf(key), cursor.getRecordNumber()) == UTSUCCESS) return UTSUCCESS;
  // All or nothing: the key goes back to its holder (the first failure is the one reported).
  UtErrorKeeper& errors = utCurrentErrors();
  const size_t mark = errors.getCount();
  bool inserted = false;
  (void)Index.insertKey(keyOf(key), cursor.getRecordNumber(), &inserted);
  errors.truncate(mark);
  return UTFAILURE;
}

UtStatus DbfMaintainedIndex::promoteHolder(DbfCursor& cursor, std::string_view key, U32 leaving) {
  DbfSharedDesc* desc = cursor.getDbfSharedDesc();
  const U16 width = Layout.RecWidth;
  // Every record the file holds: another program's appends since this one counted included
  // (their keys were not added while this record held the key).
  if (desc->flushAppendBuffer()) return UTFAILURE;
  U64 size = 0;
  if (bosFileSize(desc->DataFileId.get(), &size)) return UTFAILURE;
  // Integer division drops a partial record or end mark: with data from byte 97, width 20 and a
  // size of 1098, 1001 / 20 gives 50 records.
  const U64 inFile = width && size > Layout.BeginData ? (size - Layout.BeginData) / width : 0;
  const U32 records = static_cast<U32>(std::min<U64>(std::max<U64>(desc->MaxNumRecs, inFile), 0xFFFFFFFFu));
  const U32 perChunk = static_cast<U32>(std::max<size_t>(SCAN_CHUNK / width, 1));
  std::vector<U8> chunk(static_cast<size_t>(perChunk) * width);
  DbfXbaseRecord record(Layout);
  std::string candidate;
  for (U32 first = 1; first <= records && first != 0; first += perChunk) {
    // The last chunk is cut to what is left: at width 100 a chunk has 655 records, so 1500 records
    // are read from 1, 656 and 1311, the last time 190 of them.
    const U32 count = std::min<U32>(perChunk, records - first + 1);
    size_t got = 0;
    if (desc->readAt(desc->recordOffset(first), std::span<U8>(chunk.data(), static_cast<size_t>(count) * width), got))
      return UTFAILURE;
    // The count of records can exceed what the file holds, so only records read in full are looked
    // at, and a short read ends the scan without an error.
    const U32 whole = static_cast<U32>(got / width);
    for (U32 i = 0; i < whole; ++i) {
      const U32 number = first + i;
      // The leaving record's bytes in the file can still give this key, which would hand the key
      // straight back to it.
      if (number == leaving) continue;
      record.setRecord(std::span<const U8>(chunk.data() + static_cast<size_t>(i) * width, width), number);
      bool qualifies = false;
      // The full FOR condition applies here, NOT DELETED() included. Records are read in ascending
      // order, so the first match is the lowest-numbered successor.
      if (Index.keyOfRecord(record, &candidate, &qualifies)) return UTFAILURE;
      if (!qualifies || candidate != key) continue;
      bool inserted = false;
      return Index.insertKey(key, number, &inserted);
    }
    if (whole < count) break;
  }
  return UTSUCCESS;
}

UtStatus DbfMaintainedIndex::writeLockAllTags(DbfCursor&) {
  if (Index.writeLock()) return UTFAILURE;
  ++WriteLocksHeld;
  return UTSUCCESS;
}

UtStatus DbfMaintainedIndex::writeLockIndex(DbfCursor&) {
  if (Index.writeLock()) return UTFAILURE;
  ++WriteLocksHeld;
  return UTSUCCESS;
}

void DbfMaintainedIndex::releaseIndexWriteLock(DbfCursor&) {
  // Without this test an unmatched release would lower the descriptor's count for a lock somebody
  // else took through it.
  if (WriteLocksHeld == 0) return;
  --WriteLocksHeld;
  Index.releaseWriteLock();
}

void DbfMaintainedIndex::releaseLockAllTags(DbfCursor& cursor) { releaseIndexWriteLock(cursor); }

void DbfMaintainedIndex::abortIndexLocks(DbfCursor&) {
  for (; WriteLocksHeld; --WriteLocksHeld) Index.releaseWriteLock();
  for (; ReadLocksHeld; --ReadLocksHeld) Index.releaseReadLock();
  Position.reset();
}

UtStatus DbfMaintainedIndex::readLockIndex(DbfCursor&) {
  if (Index.readLock()) return UTFAILURE;
  ++ReadLocksHeld;
  return UTSUCCESS;
}

void DbfMaintainedIndex::freeIndexReadLock(DbfCursor&) {
  if (ReadLocksHeld == 0) return;
  --ReadLocksHeld;
  Index.releaseReadLock();
}

UtStatus DbfMaintainedIndex::findIndex(DbfCursor&, const U8* key, U32& recordNumber) {
  recordNumber = 0;
  Position.reset();
  if (Index.seek(keyOf(key), &Position)) return UTFAILURE;
  // seek stops at the first key at or after the one asked for, so equality has to be tested; a
  // record number of 0 reports no match.
  if (!Position->atEnd() && Index.compareKeys(Position->key(), keyOf(key)) == 0) recordNumber = Position->recordNumber();
  return UTSUCCESS;
}

UtStatus DbfMaintainedIndex::indexTree(DbfCursor&, U32& recordNumber) {
  recordNumber = 0;
  if (!Position || Position->atEnd()) return UTSUCCESS;
  // The step does not stop at the end of the key: the next entry may have another key, which
  // compareKey shows.
  if (Position->next()) return UTFAILURE;
  if (!Position->atEnd()) recordNumber = Position->recordNumber();
  return UTSUCCESS;
}

UtStatus DbfMaintainedIndex::compareKey(DbfCursor&, const U8* key, int& result) {
  result = 0;
  // A result of 0 stands for equal keys and for no current entry alike; the record number from
  // findIndex or indexTree, 0 at the end, tells them apart.
  if (!Position || Position->atEnd()) return UTSUCCESS;
  result = Index.compareKeys(Position->key(), keyOf(key));
  return UTSUCCESS;
}

void DbfMaintainedIndex::freeIndex(DbfCursor&) { Position.reset(); }
