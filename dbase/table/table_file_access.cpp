// The table file seam over the utility's bos* calls (shared flock on every open).
#include "dbase/table/table_file_access.h"

#include <algorithm>
#include <utility>

#include "util/error.h"
#include "util/file.h"

DbfFileHandle::DbfFileHandle(DbfFileHandle&& other) noexcept
    : File(std::move(other.File)), Path(std::move(other.Path)) {}

DbfFileHandle& DbfFileHandle::operator=(DbfFileHandle&& other) noexcept {
  // Without this test, self-assignment would close the very file it is meant to keep.
  if (this != &other) {
    close();
    File = std::move(other.File);
    Path = std::move(other.Path);
  }
  return *this;
}

UtStatus DbfFileHandle::open(std::string_view path, bool readOnly) {
  close();
  // Set before anything can fail, so after a failed open getPath() still names the path that was
  // tried.
  Path.assign(path);
  if (bosFileKind(path) == BOS_KIND_DIRECTORY) {
    utAddError(UT_ERR_CANNOT_OPEN) << " " << Path;
    return UTFAILURE;
  }
  return bosFileOpen(path, readOnly ? BOS_OPEN_READ : BOS_OPEN_READ_WRITE, &File);
}

void DbfFileHandle::close() {
  if (File) (void)bosFileClose(&File);
}

UtStatus DbfFileHandle::read(U64 offset, std::span<U8> buffer, size_t& count) const {
  count = 0;
  while (count < buffer.size()) {
    // bosFileRead counts in U32, so a large buffer is filled in pieces of at most 1 GiB: 2.5 GiB
    // takes reads of 1, 1 and 0.5 GiB.
    U32 want = static_cast<U32>(std::min<size_t>(buffer.size() - count, 1u << 30));
    U32 got = 0;
    if (utFailed(bosFileRead(File.get(), offset + count, buffer.data() + count, want, &got))) return UTFAILURE;
    count += got;
    // A short read counts as the end of the file and still succeeds, so callers must compare count
    // with the size they asked for.
    if (got < want) break;
  }
  return UTSUCCESS;
}

UtStatus DbfFileHandle::getSize(U64& size) const { return bosFileSize(File.get(), &size); }

bool dbfFileExists(std::string_view path) { return bosFileKind(path) == BOS_KIND_FILE; }
