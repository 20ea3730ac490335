/*
 * Keeps an offset-addressed byte area split at BufferSize: lower offsets live in a vector, higher
 * ones in an unlinked scratch file opened when first needed. Writes, reads and truncation split
 * their range at that boundary and handle the two parts separately. They share Size, the logical
 * end, which can lie beyond what the file physically holds; reads fill that difference with zeros.
 */
#include "util/tmp_file.h"

#include "util/os_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/error.h"

namespace {


}  // namespace

UtStatus utOpenScratchFile(int& fd) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = dir && *dir ? dir : "/tmp";
  path += "/utscratch.XXXXXX";
  // mkostemp overwrites the six X characters in place, so it gets a writable, NUL-terminated copy,
  // while path keeps the template for the error message.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  // O_CLOEXEC keeps the descriptor from passing to programs this process executes.
  int handle = mkostemp(name.data(), O_CLOEXEC);
  if (handle < 0) {
    return utAddOsError(errno, UtOsAction::Open, path);
  }
  // Unlinked at once: nothing is left behind however the process ends.
  ::unlink(name.data());
  fd = handle;
  return UTSUCCESS;
}

UtTmpFile::UtTmpFile(U32 bufferSize) : BufferSize(bufferSize) {}

UtTmpFile::~UtTmpFile() {
  if (Fd >= 0) ::close(Fd);
}

UtStatus UtTmpFile::openFile() {
  if (Fd >= 0) return UTSUCCESS;
  // Fd is set only on success, so after a failure it stays -1 and a later call tries again.
  return utOpenScratchFile(Fd);
}

// Grows Memory with zero bytes and never shrinks it. The zeros are what make a gap within the
// buffer read as zero.
UtStatus UtTmpFile::reserveMemory(size_t bytes) {
  if (bytes <= Memory.size()) return UTSUCCESS;
  try {
    Memory.resize(bytes, 0);
  } catch (const std::bad_alloc&) {
    utAddError(UT_ERR_NO_MEMORY) << ": temporary buffer of " << static_cast<S64>(bytes) << " bytes";
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus UtTmpFile::tmpWrite(U64 offset, const void* data, U32 length) {
  if (offset == UT_TMP_APPEND) offset = Size;
  if (length > 0 && !data) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": no data for a temporary file write";
    return UTFAILURE;
  }
  // Bounds the end to UT_TMP_APPEND - 1, so offset + length cannot wrap and Size can never equal
  // the append marker. The subtraction itself cannot underflow, as length has only 32 bits.
  if (offset > UT_TMP_APPEND - 1 - length) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": temporary file offset out of range";
    return UTFAILURE;
  }
  const U8* bytes = static_cast<const U8*>(data);
  U64 end = offset + length;
  size_t oldMemory = Memory.size();
  // Memory first (it may fail for want of space, which leaves nothing changed), then the file.
  if (utFailed(reserveMemory(static_cast<size_t>(std::min<U64>(end, BufferSize))))) return UTFAILURE;
  // With BufferSize 32768, 20 bytes at offset 32760 end at 32780: fileStart is 32768, so the last
  // 12 bytes go to file position 0 here and the first 8 go to Memory below.
  if (end > BufferSize) {
    U64 fileStart = std::max<U64>(offset, BufferSize);
    const U8* p = bytes + (fileStart - offset);
    U64 left = end - fileStart;
    U64 pos = fileStart - BufferSize;
    if (utFailed(openFile())) {
      Memory.resize(oldMemory);
      return UTFAILURE;
    }
    U64 oldFileSize = Size > BufferSize ? Size - BufferSize : 0;
    while (left > 0) {
      ssize_t n = ::pwrite(Fd, p, static_cast<size_t>(left), static_cast<off_t>(pos));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write of zero bytes sets no errno and would repeat forever, so it is reported as a
        // full disk.
        int err = n < 0 ? errno : ENOSPC;
        utAddOsErrorEntry(err, UtOsAction::Write, "temporary file");
        // Leave the file as it was so that a later extension reads zeros, not stale bytes.
        int rc = ::ftruncate(Fd, static_cast<off_t>(oldFileSize));
        (void)rc;
        Memory.resize(oldMemory);
        return UTFAILURE;
      }
      p += n;
      pos += static_cast<U64>(n);
      left -= static_cast<U64>(n);
    }
  }
  if (offset < BufferSize) {
    size_t n = static_cast<size_t>(std::min<U64>(end, BufferSize) - offset);
    std::memcpy(Memory.data() + offset, bytes, n);
  }
  Size = std::max(Size, end);
  return UTSUCCESS;
}

UtStatus UtTmpFile::tmpRead(U64 offset, void* data, U32 length) {
  // Comparing length with Size - offset, after offset is known not to exceed Size, avoids a sum
  // that could wrap.
  if (offset > Size || length > Size - offset) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": read past the end of a temporary file (offset " << static_cast<S64>(offset)
                                    << ", length " << length << ", size " << static_cast<S64>(Size) << ")";
    return UTFAILURE;
  }
  if (length > 0 && !data) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": no buffer for a temporary file read";
    return UTFAILURE;
  }
  U8* out = static_cast<U8*>(data);
  U64 end = offset + length;
  if (offset < BufferSize) {
    size_t n = static_cast<size_t>(std::min<U64>(end, BufferSize) - offset);
    std::memcpy(out, Memory.data() + offset, n);
  }
  if (end > BufferSize) {
    U64 fileStart = std::max<U64>(offset, BufferSize);
    U8* p = out + (fileStart - offset);
    U64 left = end - fileStart;
    U64 pos = fileStart - BufferSize;
    while (left > 0) {
      ssize_t n = Fd >= 0 ? ::pread(Fd, p, static_cast<size_t>(left), static_cast<off_t>(pos)) : 0;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        utAddOsErrorEntry(errno, UtOsAction::Read, "temporary file");
        return UTFAILURE;
      }
      // A zero-length write past the end raises Size without writing to the file, which is one way
      // to get here; Fd may even be valid with an empty file.
      if (n == 0) {  // a hole at the end that the file does not cover reads as zeros
        std::memset(p, 0, static_cast<size_t>(left));
        break;
      }
      p += n;
      pos += static_cast<U64>(n);
      left -= static_cast<U64>(n);
    }
  }
  return UTSUCCESS;
}

UtStatus UtTmpFile::tmpTruncate(U64 offset) {
  // The append marker has no meaning as a size, and accepting it would make Size equal to the
  // marker.
  if (offset == UT_TMP_APPEND) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": temporary file size out of range";
    return UTFAILURE;
  }
  size_t memoryBytes = static_cast<size_t>(std::min<U64>(offset, BufferSize));
  if (utFailed(reserveMemory(memoryBytes))) return UTFAILURE;
  U64 fileBytes = offset > BufferSize ? offset - BufferSize : 0;
  // Once the file exists it is resized even when fileBytes is 0, so that bytes cut off now cannot
  // reappear when the area grows again.
  if (Fd >= 0 || fileBytes > 0) {
    if (utFailed(openFile())) return UTFAILURE;
    if (::ftruncate(Fd, static_cast<off_t>(fileBytes)) != 0) {
      utAddOsErrorEntry(errno, UtOsAction::Resize, "temporary file");
      return UTFAILURE;
    }
  }
  // Memory beyond the new size is dropped; an extension within memory was zero-filled above.
  Memory.resize(memoryBytes);
  Size = offset;
  return UTSUCCESS;
}
