/*
 * Implements file access over POSIX descriptors, recording failures on the thread's error list and
 * returning UTFAILURE. bosFileOpen checks the name, opens the file, takes a share lock and only
 * then hands out a BosFilePtr, through which the handle calls work. Reads and writes pass explicit
 * offsets to the system, so the position that bosFileSeek keeps in the handle does not affect
 * them. Fault counters shared by the threads can make a chosen read, write or sync fail.
 */
#include "util/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "util/error.h"
#include "util/os_error.h"
#include "util/path.h"

namespace {

// ---- fault injection (tests only) ----
std::atomic<bool> FaultsArmed{false};
// Indexed by operation: n means that the nth call from now fails, 0 that no fault is pending.
std::atomic<U32> FaultCountdown[3];
std::atomic<int> FaultError[3];

// The errno to fail this call with, 0 to let it run.
int takeFault(BosFault operation) {
  if (!FaultsArmed.load(std::memory_order_relaxed)) return 0;
  auto& countdown = FaultCountdown[static_cast<int>(operation)];
  U32 left = countdown.load();
  // The exchange takes exactly one count per call even with several threads, and never goes below
  // zero; a lost race reloads left and tries again.
  while (left != 0 && !countdown.compare_exchange_weak(left, left - 1)) {
  }
  // left is the count before this call took one. Set to 3, three calls see 3, 2 and 1, the third
  // fails, and later calls see 0 and run.
  return left == 1 ? FaultError[static_cast<int>(operation)].load() : 0;
}

// ---- helpers ----
constexpr U64 MAX_OFFSET = static_cast<U64>(INT64_MAX);

// A NUL-terminated copy of a name, refusing names too long or with an embedded NUL.
UtStatus toSystemName(std::string_view name, std::string* out) {
  if (name.size() > UT_MAX_PATH) {
    utAddError(UT_ERR_PATH_TOO_LONG) << ": " << name.substr(0, 64) << "... (" << name.size()
                                     << " bytes, at most " << UT_MAX_PATH << ")";
    return UTFAILURE;
  }
  // The system reads a name up to its first NUL, so such a name would silently refer to another
  // file.
  if (name.find('\0') != std::string_view::npos) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": file name with a NUL byte";
    return UTFAILURE;
  }
  out->assign(name);
  return UTSUCCESS;
}

UtStatus noHandle(const char* call) {
  utAddError(UT_ERR_BAD_ARGUMENT) << ": " << call << " without an open file";
  return UTFAILURE;
}

// Closes a descriptor when a multi-step open fails part way.
class DescriptorCloser {
 public:
  explicit DescriptorCloser(int descriptor) : Descriptor(descriptor) {}
  ~DescriptorCloser() {
    if (Descriptor >= 0) ::close(Descriptor);
  }
  // Hands the descriptor to the caller; the -1 left behind makes the destructor do nothing.
  int release() {
    int d = Descriptor;
    Descriptor = -1;
    return d;
  }

 private:
  int Descriptor;
};

BosDate toDate(time_t t) {
  struct tm parts {};
  // Dates are in local time. The system counts years from 1900 and months from 0, so 124 and 0
  // become 2024 and 1.
  localtime_r(&t, &parts);
  BosDate d;
  d.Year = static_cast<U16>(parts.tm_year + 1900);
  d.Month = static_cast<U8>(parts.tm_mon + 1);
  d.Day = static_cast<U8>(parts.tm_mday);
  return d;
}

}  // namespace

void bosSetFault(BosFault operation, U32 nth, int error) {
  // Stored before the countdown, so a thread that takes the last count finds the matching error.
  FaultError[static_cast<int>(operation)].store(error);
  FaultCountdown[static_cast<int>(operation)].store(nth);
  FaultsArmed.store(true);
}

void bosClearFaults() {
  FaultsArmed.store(false);
  for (auto& c : FaultCountdown) c.store(0);
}

// Takes items of the form operation:nth:error, joined by commas. For example
// write:3:ENOSPC,sync:1:EIO fails the third write and the first sync from now. Items are armed as
// they are read, so those before a malformed one stay armed when this returns false.
bool bosSetFaultsFromText(std::string_view faults) {
  if (faults == "off" || faults.empty()) {
    bosClearFaults();
    return true;
  }
  while (!faults.empty()) {
    const size_t comma = faults.find(',');
    std::string_view one = faults.substr(0, comma);
    faults = comma == std::string_view::npos ? std::string_view() : faults.substr(comma + 1);
    const size_t a = one.find(':');
    // Stays npos when either colon is missing, so one test below covers both.
    const size_t b = a == std::string_view::npos ? a : one.find(':', a + 1);
    if (b == std::string_view::npos) return false;
    const std::string_view what = one.substr(0, a), error = one.substr(b + 1);
    U32 nth = 0;
    for (char c : one.substr(a + 1, b - a - 1)) {
      // The bound is tested before multiplying: at most 100000000 * 10 + 9 is reached, which fits
      // 32 bits. An empty number leaves 0 and is refused further down.
      if (c < '0' || c > '9' || nth > 100000000u) return false;
      nth = nth * 10 + static_cast<U32>(c - '0');
    }
    // An unknown word becomes Write for the moment; the next line refuses it before the value is
    // used.
    const BosFault operation = what == "read" ? BosFault::Read : what == "sync" ? BosFault::Sync : BosFault::Write;
    if (what != "read" && what != "write" && what != "sync") return false;
    const int code = error == "ENOSPC" ? ENOSPC : error == "EIO" ? EIO : 0;
    if (code == 0 || nth == 0) return false;
    bosSetFault(operation, nth, code);
  }
  return true;
}

void bosSetFaultsFromEnvironment() {
#ifdef DBF_FAULT_INJECTION
  if (const char* faults = std::getenv("ZMDBF17_FAULT")) (void)bosSetFaultsFromText(faults);
#endif
}

// Takes over the descriptor, which the destructor closes unless bosFileClose has taken it out
// first.
BosFile::BosFile(std::string name, int descriptor, U32 mode)
    : Name(std::move(name)),
      Descriptor(descriptor),
      Mode(mode),
      Regions(descriptor, (mode & BOS_OPEN_ACCESS_MASK) != BOS_OPEN_READ, &Name) {}

// Closing the description releases its flock and every byte-range lock it holds.
BosFile::~BosFile() {
  if (Descriptor >= 0) ::close(Descriptor);
}

UtStatus bosFileOpen(std::string_view name, U32 mode, BosFilePtr* handle) {
  std::string path;
  // A status tests true on failure, here and in the calls below. The caller's handle is assigned
  // only at the very end, so a failed open leaves it as it was.
  if (toSystemName(name, &path)) return UTFAILURE;
  if ((mode & ~(BOS_OPEN_EXCLUSIVE | BOS_OPEN_ACCESS_MASK)) != 0 || handle == nullptr) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": " << path << " (open: unknown mode " << mode << ")";
    return UTFAILURE;
  }
  U32 access = mode & BOS_OPEN_ACCESS_MASK;
  bool create = access == BOS_OPEN_CREATE || access == BOS_OPEN_CREATE_READ_WRITE;
  // O_NONBLOCK keeps an open of a FIFO from hanging; it is cleared for the regular file.
  // O_TRUNC is not used: the file is emptied only once the share lock is held.
  int flags = O_CLOEXEC | O_NONBLOCK | (access == BOS_OPEN_READ ? O_RDONLY : O_RDWR) | (create ? O_CREAT : 0);
  // Without access-time updates: with relatime every read that follows a write would otherwise
  // dirty the inode, which costs more than the read itself on a table being appended to. Only
  // the file's owner may ask for it, so anyone else opens without.
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), flags | O_NOATIME, 0666);
  } while (descriptor < 0 && errno == EINTR);
  // EPERM is the answer to O_NOATIME from someone who is not the owner, so only that error leads
  // to a second try without the flag.
  if (descriptor < 0 && errno == EPERM) {
    do {
      descriptor = ::open(path.c_str(), flags, 0666);
    } while (descriptor < 0 && errno == EINTR);
  }
  if (descriptor < 0) return utAddOsError(errno, UtOsAction::Open, path);
  // From here to release, a return closes the descriptor. The error number is passed on before
  // that close can change errno.
  DescriptorCloser closer(descriptor);

  struct stat st;
  // Asks about the descriptor, not the path, so the checks hold for the file actually opened even
  // if the name has since moved to another.
  if (::fstat(descriptor, &st) != 0) return utAddOsError(errno, UtOsAction::Open, path);
  if (S_ISDIR(st.st_mode)) return utAddOsError(EISDIR, UtOsAction::Open, path);
  if (!S_ISREG(st.st_mode)) {
    utAddError(UT_ERR_CANNOT_OPEN) << ": " << path << " (open: not a regular file)";
    return UTFAILURE;
  }
  if (::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0)
    return utAddOsError(errno, UtOsAction::Open, path);

  // Many shared opens can coexist, while an exclusive one tolerates no other. LOCK_NB makes a
  // conflict fail at once instead of waiting.
  int share = ((mode & BOS_OPEN_EXCLUSIVE) ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  do {
    rc = ::flock(descriptor, share);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return utAddOsError(errno, UtOsAction::ShareLock, path);

  // Coming after the lock, this cannot empty a file that another opener holds; that open has
  // already failed above.
  if (create && st.st_size != 0 && ::ftruncate(descriptor, 0) != 0)
    return utAddOsError(errno, UtOsAction::Resize, path);

  *handle = BosFilePtr(new BosFile(std::move(path), closer.release(), mode));
  return UTSUCCESS;
}

// With count given, reaching the end of the file is a success and count tells how much was read;
// without it, a short read is an error. Reading 20 bytes at offset 90 of a 100-byte file gives
// count 10, or fails when count is null.
UtStatus bosFileRead(BosFile* handle, U64 offset, void* buffer, U32 length, U32* count) {
  if (count != nullptr) *count = 0;
  if (handle == nullptr) return noHandle("read");
  // Written as a subtraction because offset + length could wrap around; length has only 32 bits,
  // so the right side cannot.
  if (offset > MAX_OFFSET - length) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": " << handle->getName() << " (read: offset " << offset
                                    << " out of range)";
    return UTFAILURE;
  }
  if (int fault = takeFault(BosFault::Read)) return utAddOsError(fault, UtOsAction::Read, handle->getName());
  U8* bytes = static_cast<U8*>(buffer);
  U32 done = 0;
  // pread may deliver less than asked before the end of the file, so the rest is requested until
  // length or the end is reached. After an error count stays 0, though part of the buffer may be
  // filled.
  while (done < length) {
    ssize_t n = ::pread(handle->getDescriptor(), bytes + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return utAddOsError(errno, UtOsAction::Read, handle->getName());
    }
    if (n == 0) break;  // end of file
    done += static_cast<U32>(n);
  }
  if (count != nullptr) {
    *count = done;
  } else if (done < length) {
    utAddError(UT_ERR_IO) << ": " << handle->getName() << " (read: end of file after " << done << " of "
                          << length << " bytes at offset " << offset << ")";
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus bosFileWrite(BosFile* handle, U64 offset, const void* buffer, U32 length) {
  if (handle == nullptr) return noHandle("write");
  if (!handle->isWritable()) {
    utAddError(UT_ERR_ACCESS_DENIED) << ": " << handle->getName() << " (write: file opened read only)";
    return UTFAILURE;
  }
  if (offset > MAX_OFFSET - length) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": " << handle->getName() << " (write: offset " << offset
                                    << " out of range)";
    return UTFAILURE;
  }
  // The observer runs before any byte changes and can stop the write by failing. It comes ahead of
  // the fault check, so a stopped write uses up no fault count.
  if (BosWriteObserver* observer = handle->getWriteObserver()) {
    if (observer->beforeWrite(*handle, offset, length)) return UTFAILURE;
  }
  if (int fault = takeFault(BosFault::Write)) return utAddOsError(fault, UtOsAction::Write, handle->getName());
  const U8* bytes = static_cast<const U8*>(buffer);
  U32 done = 0;
  // A failure in a later round leaves the first done bytes in the file; nothing is rolled back.
  while (done < length) {
    ssize_t n = ::pwrite(handle->getDescriptor(), bytes + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return utAddOsError(errno, UtOsAction::Write, handle->getName());
    }
    // A write of nothing counts as a full disk; trying again could loop forever.
    if (n == 0) return utAddOsError(ENOSPC, UtOsAction::Write, handle->getName());
    done += static_cast<U32>(n);
  }
  return UTSUCCESS;
}

UtStatus bosFileSize(BosFile* handle, U64* size) {
  if (handle == nullptr) return noHandle("size");
  struct stat st;
  if (::fstat(handle->getDescriptor(), &st) != 0) return utAddOsError(errno, UtOsAction::Seek, handle->getName());
  *size = static_cast<U64>(st.st_size);
  return UTSUCCESS;
}

// Device and inode together name the file itself, so handles opened through different paths or
// links to one file get equal keys.
UtStatus bosFileIdentity(BosFile* handle, BosFileIdentityKey* identity) {
  if (handle == nullptr) return noHandle("identify");
  struct stat st;
  if (::fstat(handle->getDescriptor(), &st) != 0) return utAddOsError(errno, UtOsAction::Seek, handle->getName());
  identity->Device = static_cast<U64>(st.st_dev);
  identity->Inode = static_cast<U64>(st.st_ino);
  return UTSUCCESS;
}

UtStatus bosFileSeek(BosFile* handle, S64 offset, U32 origin, U64* position) {
  if (handle == nullptr) return noHandle("seek");
  U64 base = 0;
  switch (origin) {
    case BOS_SEEK_SET: break;
    case BOS_SEEK_CURRENT: base = handle->Position; break;
    case BOS_SEEK_END:
      if (bosFileSize(handle, &base)) return UTFAILURE;
      break;
    default:
      utAddError(UT_ERR_BAD_ARGUMENT) << ": " << handle->getName() << " (seek: unknown origin " << origin << ")";
      return UTFAILURE;
  }
  // Negating the smallest S64 would overflow, so 1 is added before the negation and again after
  // the cast. With base 10 and offset -4 this gives 3 + 1 = 4, which is not above 10, and the new
  // position is 6.
  bool negative = offset < 0 && static_cast<U64>(-(offset + 1)) + 1 > base;
  bool overflow = offset > 0 && static_cast<U64>(offset) > MAX_OFFSET - base;
  if (negative || overflow) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": " << handle->getName() << " (seek: position out of range)";
    return UTFAILURE;
  }
  // The position may lie beyond the end of the file; only the offset range is checked.
  handle->Position = offset < 0 ? base - (static_cast<U64>(-(offset + 1)) + 1) : base + static_cast<U64>(offset);
  if (position != nullptr) *position = handle->Position;
  return UTSUCCESS;
}

// A larger size adds zero bytes, a smaller one cuts the end off. The write observer is not called
// for either.
UtStatus bosFileSetSize(BosFile* handle, U64 size) {
  if (handle == nullptr) return noHandle("resize");
  if (!handle->isWritable()) {
    utAddError(UT_ERR_ACCESS_DENIED) << ": " << handle->getName() << " (resize: file opened read only)";
    return UTFAILURE;
  }
  if (size > MAX_OFFSET) return utAddOsError(EINVAL, UtOsAction::Resize, handle->getName());
  int rc;
  do {
    rc = ::ftruncate(handle->getDescriptor(), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return utAddOsError(errno, UtOsAction::Resize, handle->getName());
  return UTSUCCESS;
}

UtStatus bosFileSync(BosFile* handle) {
  if (handle == nullptr) return noHandle("sync");
  if (int fault = takeFault(BosFault::Sync)) return utAddOsError(fault, UtOsAction::Sync, handle->getName());
  // fdatasync writes the data and what is needed to read it back, such as a changed size, but may
  // leave out the modification time.
  if (::fdatasync(handle->getDescriptor()) != 0) return utAddOsError(errno, UtOsAction::Sync, handle->getName());
  return UTSUCCESS;
}

// Makes created, renamed or deleted names durable, which syncing the file itself does not promise.
// It draws on the same fault counter as bosFileSync, so a count for sync includes both.
UtStatus bosSyncDirectory(std::string_view directory) {
  std::string path;
  if (toSystemName(directory, &path)) return UTFAILURE;
  if (int fault = takeFault(BosFault::Sync)) return utAddOsError(fault, UtOsAction::Sync, path);
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return utAddOsError(errno, UtOsAction::Open, path);
  DescriptorCloser closer(descriptor);
  if (::fsync(descriptor) != 0) return utAddOsError(errno, UtOsAction::Sync, path);
  return UTSUCCESS;
}

UtStatus bosFileClose(BosFilePtr* handle) {
  if (handle == nullptr || !*handle) return UTSUCCESS;
  // Copied because reset destroys the object and the message below still needs the name.
  std::string name = (*handle)->getName();
  // Taken out of the object so that its destructor does not close it as well; closing here makes
  // the result visible. The caller's handle is empty afterwards even when close fails.
  int descriptor = (*handle)->Descriptor;
  (*handle)->Descriptor = -1;
  handle->reset();
  // On Linux the descriptor is gone even when close reports EINTR; only real errors count.
  if (::close(descriptor) != 0 && errno != EINTR) return utAddOsError(errno, UtOsAction::Close, name);
  return UTSUCCESS;
}

UtStatus bosFileDelete(std::string_view name) {
  std::string path;
  if (toSystemName(name, &path)) return UTFAILURE;
  // A file that is already missing, or whose path runs through something that is not a directory,
  // counts as deleted.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    return utAddOsError(errno, UtOsAction::Delete, path);
  return UTSUCCESS;
}

bool bosexist(std::string_view name) { return bosFileKind(name) != BOS_KIND_MISSING; }

UtStatus bosrname(std::string_view from, std::string_view to) {
  std::string source, target;
  if (toSystemName(from, &source) || toSystemName(to, &target)) return UTFAILURE;
  if (::rename(source.c_str(), target.c_str()) != 0) {
    // Saved first because bosexist makes a system call that can change errno.
    int error = errno;
    // A missing target directory is named by the target; anything else by the source.
    std::string_view named = error == ENOENT && bosexist(source) ? std::string_view(target) : source;
    utAddOsErrorEntry(error, UtOsAction::Rename, named) << " renaming " << source << " to " << target;
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus bosFileExchange(std::string_view first, std::string_view second) {
  std::string a, b;
  if (toSystemName(first, &a) || toSystemName(second, &b)) return UTFAILURE;
  // The swap is one step, so neither name is missing at any moment; both must exist beforehand.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    int error = errno;
    // ENOENT does not tell which name is missing: if the first still exists, the second is
    // reported.
    std::string_view named = error == ENOENT && bosexist(a) ? std::string_view(b) : a;
    utAddOsErrorEntry(error, UtOsAction::Rename, named) << " exchanging " << a << " and " << b;
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus bosfattr(std::string_view name, BosFileAttributes* attributes) {
  std::string path;
  if (toSystemName(name, &path)) return UTFAILURE;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return utAddOsError(errno, UtOsAction::Attributes, path);
  // Filled locally, so the caller's structure is unchanged when the call fails.
  BosFileAttributes a;
  a.Kind = S_ISREG(st.st_mode) ? BOS_KIND_FILE : S_ISDIR(st.st_mode) ? BOS_KIND_DIRECTORY : BOS_KIND_OTHER;
  // Asks whether this process may write, which also covers read-only file systems, instead of
  // judging by the permission bits.
  a.IsReadOnly = ::access(path.c_str(), W_OK) != 0;
  a.Size = static_cast<U64>(st.st_size);
  a.Modified = toDate(st.st_mtime);
  *attributes = a;
  return UTSUCCESS;
}

// Records no error, so it suits plain questions. Any failure of stat reads as missing, including a
// directory that may not be searched or a link whose target is gone.
BosFileKind bosFileKind(std::string_view name) {
  if (name.size() > UT_MAX_PATH || name.find('\0') != std::string_view::npos) return BOS_KIND_MISSING;
  std::string path(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return BOS_KIND_MISSING;
  return S_ISREG(st.st_mode) ? BOS_KIND_FILE : S_ISDIR(st.st_mode) ? BOS_KIND_DIRECTORY : BOS_KIND_OTHER;
}

void bosdate(BosDate* today) { *today = toDate(::time(nullptr)); }

UtStatus bosFileDate(std::string_view name, BosDate* modified) {
  BosFileAttributes a;
  if (bosfattr(name, &a)) return UTFAILURE;
  *modified = a.Modified;
  return UTSUCCESS;
}

void bossleep(U32 milliseconds) {
  // Split because the nanosecond part must stay below one second: 1500 ms becomes 1 s and
  // 500000000 ns.
  struct timespec left {
    static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L
  };
  // An interrupted sleep stores the remaining time in left, so the next round waits only for the
  // rest.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
