// POSIX implementation of the table file seam.
#include "dbase/table/table_file_access.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/error.h"

namespace {

U32 openErrorNumber(int err) {
  switch (err) {
    case ENOENT: return UT_ERR_FILE_NOT_FOUND;
    case ENOTDIR: return UT_ERR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: return UT_ERR_ACCESS_DENIED;
    default: return UT_ERR_CANNOT_OPEN;
  }
}

}  // namespace

DbfFileHandle::DbfFileHandle(DbfFileHandle&& other) noexcept
    : Fd(std::exchange(other.Fd, -1)), Path(std::move(other.Path)) {}

DbfFileHandle& DbfFileHandle::operator=(DbfFileHandle&& other) noexcept {
  if (this != &other) {
    close();
    Fd = std::exchange(other.Fd, -1);
    Path = std::move(other.Path);
  }
  return *this;
}

UtStatus DbfFileHandle::open(std::string_view path, bool readOnly) {
  close();
  Path.assign(path);
  int fd = ::open(Path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) {
    utAddError(openErrorNumber(errno)) << " " << Path;
    return UTFAILURE;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    utAddError(UT_ERR_CANNOT_OPEN) << " " << Path;
    return UTFAILURE;
  }
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    utAddError(UT_ERR_CANNOT_OPEN) << " " << Path;
    return UTFAILURE;
  }
  Fd = fd;
  return UTSUCCESS;
}

void DbfFileHandle::close() {
  if (Fd >= 0) ::close(Fd);  // closing the descriptor releases its flock
  Fd = -1;
}

UtStatus DbfFileHandle::read(U64 offset, std::span<U8> buffer, size_t& count) const {
  count = 0;
  while (count < buffer.size()) {
    ssize_t n = ::pread(Fd, buffer.data() + count, buffer.size() - count, static_cast<off_t>(offset + count));
    if (n < 0) {
      if (errno == EINTR) continue;
      utAddError(UT_ERR_IO) << " " << Path;
      return UTFAILURE;
    }
    if (n == 0) break;
    count += static_cast<size_t>(n);
  }
  return UTSUCCESS;
}

UtStatus DbfFileHandle::getSize(U64& size) const {
  struct stat st;
  if (::fstat(Fd, &st) != 0) {
    utAddError(UT_ERR_IO) << " " << Path;
    return UTFAILURE;
  }
  size = static_cast<U64>(st.st_size);
  return UTSUCCESS;
}

bool dbfFileExists(std::string_view path) {
  struct stat st;
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
