// DbfIndexChangeGuard: makes one change of an index file (a key inserted or removed, which may
// write several nodes and the header) all or nothing. While it is armed it keeps the bytes each
// write of the file overwrites and the file's size; unless commit() is called, its destructor
// writes them back in reverse order and cuts the file to its old size, so a write that fails
// half way through a split leaves the tree as it was. Restoring is best effort: its own
// failures are not reported (the first failure stays the one the caller reports).
#pragma once
#include <vector>

#include "util/file.h"
#include "util/status.h"

class DbfIndexChangeGuard : private BosWriteObserver {
 public:
  // Arms the guard on `file` (not owned; it must outlive the guard). `armed()` is false when
  // the file is read only, its size cannot be read or another observer is set.
  explicit DbfIndexChangeGuard(BosFile* file);
  ~DbfIndexChangeGuard() override;
  DbfIndexChangeGuard(const DbfIndexChangeGuard&) = delete;
  DbfIndexChangeGuard& operator=(const DbfIndexChangeGuard&) = delete;

  bool armed() const { return Armed; }
  // Keeps what was written; returns `result` unchanged (for `return guard.finish(st)`).
  UtStatus finish(UtStatus result);

 private:
  struct Saved {
    U64 Offset = 0;
    std::vector<U8> Bytes;
  };
  UtStatus beforeWrite(BosFile& file, U64 offset, U32 length) override;
  void restore();

  BosFile* File;
  U64 OldSize = 0;
  bool Armed = false;
  bool Kept = false;
  std::vector<Saved> Writes;
};
