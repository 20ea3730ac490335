// DbfIndexChangeGuard; see index_change_guard.h.
#include "dbase/index/index_change_guard.h"

#include <algorithm>

#include "util/error.h"

DbfIndexChangeGuard::DbfIndexChangeGuard(BosFile* file) : File(file) {
  // Only one observer is used at a time, so a guard created inside another leaves the outer one in
  // charge.
  if (!File || !File->isWritable() || File->getWriteObserver()) return;
  if (bosFileSize(File, &OldSize)) {
    utCurrentErrors().clearLastError();  // the change goes ahead without an undo
    return;
  }
  File->setWriteObserver(this);
  Armed = true;
}

DbfIndexChangeGuard::~DbfIndexChangeGuard() {
  if (!Armed) return;
  // The observer is removed before restoring, since the restoring writes would otherwise call
  // beforeWrite and add to the list being walked.
  File->setWriteObserver(nullptr);
  if (!Kept) restore();
}

UtStatus DbfIndexChangeGuard::finish(UtStatus result) {
  if (result == UTSUCCESS) Kept = true;
  return result;
}

UtStatus DbfIndexChangeGuard::beforeWrite(BosFile& file, U64 offset, U32 length) {
  Saved saved;
  saved.Offset = offset;
  // With an old size of 1000, a write of 512 bytes at 900 keeps only 100 bytes.
  if (offset < OldSize) {
    // Bytes past the old end need nothing kept: the file is cut back to its old size.
    const U32 kept = static_cast<U32>(std::min<U64>(length, OldSize - offset));
    saved.Bytes.resize(kept);
    U32 got = 0;
    if (bosFileRead(&file, offset, saved.Bytes.data(), kept, &got)) return UTFAILURE;
    // After a short read only the bytes really obtained are put back.
    saved.Bytes.resize(got);
  }
  Writes.push_back(std::move(saved));
  return UTSUCCESS;
}

void DbfIndexChangeGuard::restore() {
  UtErrorKeeper& errors = utCurrentErrors();
  const size_t mark = errors.getCount();
  // Where writes overlap, the earliest saved bytes are the original ones, so they must be written
  // last.
  for (auto it = Writes.rbegin(); it != Writes.rend(); ++it)
    if (!it->Bytes.empty()) (void)bosFileWrite(File, it->Offset, it->Bytes.data(), static_cast<U32>(it->Bytes.size()));
  U64 size = 0;
  if (bosFileSize(File, &size) == UTSUCCESS && size > OldSize) (void)bosFileSetSize(File, OldSize);
  errors.truncate(mark);
}
