// Taking changes back on the table cursor: the before-image of a record, writing it back,
// removing appended records, and the commit cursor the engine does this through.
//
// The engine writes every change to the file at once and keeps the record's stored bytes from
// getRecordImage; to undo it calls restoreRecord (updates and deletes) and
// removeAppendedRecords (appends) newest first. Appended records that are still the last ones
// are cut off, and the file is left ending exactly as it did before the first of them (the
// endings are kept in the descriptor's AppendTails by insertRecord); records another program
// has appended after them are left alone, and ours are marked deleted instead. Appends still
// in the descriptor's append buffer are simply dropped. The memo file's bytes and size come
// back through restoreFileBytes and restoreFileSize, as far as no other program has taken
// blocks since (then the blocks this connection took stay unused, and the header as it is).
#include <algorithm>
#include <cstring>
#include <vector>

#include "dbase/table/dbf_cursor.h"
#include "dbase/table/dbf_table_source.h"
#include "flat/engine_errors.h"
#include "util/error.h"

namespace {

// The largest ending kept byte for byte (what follows the last record is normally one byte).
constexpr U64 DBF_MAX_KEPT_TAIL = 16 * 1024 * 1024;

UtStatus noTable(const char* operation) {
  flatAddError(FLAT_ERR_NOT_SUPPORTED, "no open table to ") << operation;
  return UTFAILURE;
}

UtStatus readOnly(const DbfSharedDesc& desc) {
  flatAddError(FLAT_ERR_READ_ONLY, "table is read only: ") << desc.getTableName() << desc.getReadOnlyReason();
  return UTFAILURE;
}

// Keeps the first failure of steps that all run.
void keepFirst(UtStatus& status, UtStatus step, size_t before) {
  if (step == UTSUCCESS) return;
  if (status != UTSUCCESS) utCurrentErrors().truncate(before);
  status = UTFAILURE;
}

}  // namespace

UtStatus DbfTableSource::prepareToCommit(FlatSharedDesc* descriptor, FlatCursor*& cursor) {
  cursor = nullptr;
  auto* desc = dynamic_cast<DbfSharedDesc*>(descriptor);
  if (!desc) {
    flatAddError(FLAT_ERR_NOT_SUPPORTED, "not a table of this connection: ")
        << (descriptor ? descriptor->getTableName() : std::string());
    return UTFAILURE;
  }
  auto* made = new DbfCursor(this);
  if (made->attachForCommit(*desc)) {
    delete made;
    return UTFAILURE;
  }
  cursor = made;
  return UTSUCCESS;
}

UtStatus DbfCursor::attachForCommit(DbfSharedDesc& desc) {
  if (!Source) return notSupported("a table cursor without a connection");
  releaseDesc();
  FlatSharedDescList& list = Source->getSharedDescList();
  list.enterSharedListSemaphore();
  desc.addUsage();
  Desc = &desc;
  File = &desc;
  list.exitSharedListSemaphore();
  // The table's locks are taken the way the descriptor takes them.
  LockingGranularity = desc.LockingGranularity;
  return allocateRecordBuffer();
}

UtStatus DbfCursor::getRecordImage(std::vector<U8>& image) {
  if (!Desc || RecordNumber == 0) return noTable("keep a record's image");
  // Read from the file rather than taken from the record buffer: the buffer holds translated
  // characters and a blank for a last byte missing in the file.
  const U16 width = Desc->RecWidth;
  image.assign(width, 0);
  size_t got = 0;
  if (Desc->readAt(Desc->recordOffset(RecordNumber), image, got)) return UTFAILURE;
  if (got != width && got + 1 != width) {
    flatAddError(FLAT_ERR_NOT_SUPPORTED, "the record is no longer in the table: ") << RecordNumber;
    return UTFAILURE;
  }
  image.resize(got);
  return UTSUCCESS;
}

UtStatus DbfCursor::changeRecordKeys(bool add) {
  DbfRecordIndexList all, indexes;
  collectIndexes(all, false, false);
  const bool deleted = RecordBuffer[0] == DB_DELETED;
  for (DbfRecordIndex* index : all)
    if (!(deleted && index->noDeletedRecords())) indexes.push_back(index);
  // No uniqueness check: an earlier state of the table is being restored.
  return changeKeys(indexes, add);
}

UtStatus DbfCursor::restoreRecord(U32 recordNumber, const U8* image, size_t length) {
  if (!Desc) return noTable("restore a record");
  if (Desc->isReadOnly()) return readOnly(*Desc);
  const U16 width = Desc->RecWidth;
  std::vector<U8> whole;
  if (image && length == 1 && width > 1 && recordNumber != 0) {
    // Only the deletion flag was kept (a whole-file delete): the rest is as it is now.
    whole.assign(width, 0);
    size_t got = 0;
    if (getNumRecords(nullptr) || Desc->readAt(Desc->recordOffset(recordNumber), whole, got)) return UTFAILURE;
    if (got != width && got + 1 != width) {
      flatAddError(FLAT_ERR_NOT_SUPPORTED, "the record is no longer in the table: ") << recordNumber;
      return UTFAILURE;
    }
    whole.resize(got);
    whole[0] = image[0];
    image = whole.data();
    length = whole.size();
  }
  if (!image || recordNumber == 0 || (length != width && length + 1 != width)) {
    flatAddError(FLAT_ERR_NOT_SUPPORTED, "a record image that does not fit the table ") << Desc->getTableName();
    return UTFAILURE;
  }
  if (getNumRecords(nullptr)) return UTFAILURE;  // also writes buffered appends out
  // A record the change never reached (a statement that failed before writing it) stays
  // untouched, and so does the header's date of last update.
  std::vector<U8> stored(width, 0);
  size_t got = 0;
  if (Desc->readAt(Desc->recordOffset(recordNumber), stored, got)) return UTFAILURE;
  if (got == length && std::equal(image, image + length, stored.begin())) return UTSUCCESS;
  DbfRecordIndexList indexes;
  collectIndexes(indexes, false, false);
  if (!indexes.empty()) {
    // The keys of the record as it is now go first.
    U8 status = DBF_READ_NO_RECORD;
    if (readRecord(recordNumber, status, VM_READ_RANDOM)) return UTFAILURE;
    if (status != DBF_READ_NO_RECORD && changeRecordKeys(false)) return UTFAILURE;
  }
  BosFile* file = Desc->DataFileId.get();
  const U64 offset = Desc->recordOffset(recordNumber);
  if (Desc->journalTableWrite(offset, std::span<const U8>(image, length), true) ||
      bosFileWrite(file, offset, image, static_cast<U32>(length)))
    return UTFAILURE;
  if (length < width) {
    // A last record that lacked its final byte: the update wrote it; the file ends as it did.
    U64 size = 0;
    if (bosFileSize(file, &size)) return UTFAILURE;
    if (size == offset + width && bosFileSetSize(file, offset + length)) return UTFAILURE;
  }
  Desc->noteRecordWritten();  // no cursor keeps the replaced bytes

  std::memcpy(RecordBuffer.data(), image, length);
  if (length < width) RecordBuffer[width - 1] = ' ';
  convertToDriver();
  IsDel = RecordBuffer[0] != DB_UNDELETED;
  if (HasNullFlags) NullFlags.loadFromRecord(std::span<const U8>(RecordBuffer.data(), width));
  setRecordNumber(recordNumber);
  if (!indexes.empty() && changeRecordKeys(true)) return UTFAILURE;
  return UTSUCCESS;
}

UtStatus DbfCursor::noteAppendTail(U32 count, U64 offset, U64 oldSize, const std::vector<U8>& oldTail) {
  std::vector<U8> bytes = oldTail;
  if (oldSize > offset && oldSize - offset > bytes.size()) {
    bytes.resize(static_cast<size_t>(std::min(oldSize - offset, DBF_MAX_KEPT_TAIL)));
    size_t got = 0;
    if (Desc->readAt(offset, bytes, got)) return UTFAILURE;
    bytes.resize(got);
  }
  Desc->AppendTails.note(count, offset, oldSize, std::move(bytes));
  return UTSUCCESS;
}

UtStatus DbfCursor::removeAppendedRecords(U32 first, U32 last) {
  if (!Desc) return noTable("remove appended records");
  if (Desc->isReadOnly()) return readOnly(*Desc);
  if (first == 0 || last < first) {
    flatAddError(FLAT_ERR_NOT_SUPPORTED, "no appended records ") << first << "-" << last << " to remove";
    return UTFAILURE;
  }
  // Records still buffered never reached the file.
  Desc->dropBufferedAppends(first);
  if (Desc->getBufferedAppendBytes() != 0) {
    // Older appends stay buffered: the ones taken back all were in the buffer.
    Desc->MaxNumRecs = first - 1;
    Desc->setRecordCount(first - 1);
    Desc->KnownAppendEnd = Desc->recordOffset(first) + 1;
    Desc->noteRecordWritten();
    setRecordNumber(0);
    return UTSUCCESS;
  }
  DbfTableLocks& locks = Desc->getLocks();
  // Under the header lock (returns at once when this connection's transaction keeps it; the
  // unlock below then leaves it kept).
  const bool headerLocked = isLocking();
  if (headerLocked && locks.lockDbfHeader()) return UTFAILURE;
  Desc->KnownAppendEnd = 0;  // the file's end changes
  UtStatus st = UTSUCCESS;
  U32 count = 0;
  if (getNumRecords(&count)) {
    if (headerLocked) locks.unlockDbfHeader();
    return UTFAILURE;
  }
  const U32 present = std::min(last, count);
  DbfRecordIndexList indexes;
  collectIndexes(indexes, false, false);
  for (U32 n = first; !indexes.empty() && n <= present && n != 0; ++n) {
    const size_t before = utCurrentErrors().getCount();
    U8 status = DBF_READ_NO_RECORD;
    UtStatus step = readRecord(n, status, VM_READ_RANDOM);
    if (step == UTSUCCESS && status != DBF_READ_NO_RECORD) step = changeRecordKeys(false);
    keepFirst(st, step, before);
  }

  BosFile* file = Desc->DataFileId.get();
  const size_t before = utCurrentErrors().getCount();
  UtStatus cut = UTSUCCESS;
  if (count + 1 >= first && count <= last) {
    // Still the last records (or not all of them counted: appends whose writing failed, which
    // no other program can have appended after, as the count does not cover them): the count
    // first (a reader then never counts a record the file no longer holds), then the ending
    // the file had before the first of them.
    const U64 offset = Desc->recordOffset(first);
    const DbfAppendTails::Tail tail = Desc->AppendTails.find(first - 1, offset);
    if (Desc->getJournalFile().isOn()) {
      // The journal learns before the count that the run is to end before `first`, and which
      // count (and last record) the table holds until then: a crash between the two must not
      // take the records still counted for another program's appends.
      U32 check = 0;
      if (count >= first) {
        std::vector<U8> record(Desc->RecWidth);
        size_t got = 0;
        cut = Desc->readAt(Desc->recordOffset(count), record, got);
        if (cut == UTSUCCESS && got == record.size()) check = dbfJournalRecordCheck(record);
      }
      if (cut == UTSUCCESS) {
        Desc->getJournalFile().stageAppendCut(first, count, check);
        cut = Desc->getJournalFile().flush();
      }
    }
    if (cut == UTSUCCESS) {
      Desc->MaxNumRecs = first - 1;
      Desc->setRecordCount(first - 1);
      cut = Desc->setRecordCnt();
    }
    if (cut == UTSUCCESS && !tail.Bytes.empty())
      cut = bosFileWrite(file, offset, tail.Bytes.data(), static_cast<U32>(tail.Bytes.size()));
    if (cut == UTSUCCESS) cut = bosFileSetSize(file, tail.FileSize);
    if (cut == UTSUCCESS) Desc->AppendTails.dropAbove(first - 1);
    Desc->DbfFileSizeChanged = true;
  } else {
    // Another program appended after them: they stay in place, deleted.
    const U8 flag = DB_DELETED;
    for (U32 n = first; n <= present && n != 0 && cut == UTSUCCESS; ++n)
      cut = bosFileWrite(file, Desc->recordOffset(n), &flag, 1);
  }
  keepFirst(st, cut, before);
  if (cut != UTSUCCESS) {
    const size_t mark = utCurrentErrors().getCount();
    (void)getNumRecords(nullptr);  // the count as the file now says
    utCurrentErrors().truncate(mark);
  }
  Desc->noteRecordWritten();
  setRecordNumber(0);
  if (headerLocked) locks.unlockDbfHeader();
  return st;
}

UtStatus DbfCursor::restoreFileBytes(U8 file, U64 offset, const U8* bytes, size_t length) {
  if (!Desc) return noTable("restore memo bytes");
  if (file != FLAT_FILE_MEMO) return FlatCursor::restoreFileBytes(file, offset, bytes, length);
  DbfMemoFile* memo = nullptr;
  if (Desc->openMemoFile(memo)) return UTFAILURE;
  DbfTableLocks& locks = Desc->getLocks();
  const bool header = offset == 0;
  const bool locked = header && isLocking() && !locks.isDbtSysLocked();
  if (locked && locks.lockDbtHeader(memo->getBosFile())) return UTFAILURE;
  UtStatus st = UTSUCCESS;
  if (header) {
    // The next free block goes back only while it is the one this connection wrote: another
    // program that took blocks since owns them now.
    U32 next = 0;
    st = memo->readHeaderNextBlock(next);
    if (st == UTSUCCESS && next == memo->getLastWrittenNextBlock()) {
      st = bosFileWrite(memo->getBosFile(), offset, bytes, static_cast<U32>(length));
      // Older entries of the header follow: they see it as written by this connection.
      if (st == UTSUCCESS) st = memo->readHeaderNextBlock(next);
      if (st == UTSUCCESS) memo->setLastWrittenNextBlock(next);
    }
  } else {
    st = Desc->journalMemoRestore(*memo, offset, std::span<const U8>(bytes, length));
    if (st == UTSUCCESS) st = bosFileWrite(memo->getBosFile(), offset, bytes, static_cast<U32>(length));
  }
  if (locked) locks.unlockDbtHeader();
  return st;
}

UtStatus DbfCursor::restoreFileSize(U8 file, U64 size) {
  if (!Desc) return noTable("restore the memo file's size");
  if (file != FLAT_FILE_MEMO) return FlatCursor::restoreFileSize(file, size);
  DbfMemoFile* memo = nullptr;
  if (Desc->openMemoFile(memo)) return UTFAILURE;
  DbfTableLocks& locks = Desc->getLocks();
  const bool locked = isLocking() && !locks.isDbtSysLocked();
  if (locked && locks.lockDbtHeader(memo->getBosFile())) return UTFAILURE;
  // Cut back only when no block past the old end is in use by the header's account.
  U32 next = 0;
  UtStatus st = memo->readHeaderNextBlock(next);
  if (st == UTSUCCESS) st = memo->refreshFileSize();
  if (st == UTSUCCESS && static_cast<U64>(next) * memo->getBlockSize() <= size && memo->getFileSize() > size) {
    st = bosFileSetSize(memo->getBosFile(), size);
    if (st == UTSUCCESS) st = memo->refreshFileSize();
  }
  if (locked) locks.unlockDbtHeader();
  return st;
}
