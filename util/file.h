// Files by POSIX open/pread/pwrite. bosFileOpen gives a BosFilePtr that closes the file (and so
// drops its share lock and byte-range locks) when it is destroyed; reads and writes take an
// explicit offset. Every call returns UTSUCCESS, or UTFAILURE after recording one error that
// names the file (numbers in util/error.h, mapped from errno in util/os_error).
//
// Open modes: the low two bits choose the access, bit 32 exclusive use.
//   0 read only                       1 create for writing (created or emptied; readable too)
//   2 read and write                  3 create for reading and writing (as 1)
//   32 | access: exclusive (32 read, 34 read-write, 35 exclusive with creation)
// Share modes: an ordinary open takes a shared whole-file flock, an exclusive one an exclusive
// flock, both without waiting; a conflict fails with UT_ERR_CANNOT_OPEN ("file in use"). A
// creating open empties the file only after its flock is granted, so creating a file that
// another open holds never destroys that open's data.
#pragma once
#include <compare>
#include <memory>
#include <string>
#include <string_view>

#include "util/region_lock.h"
#include "util/status.h"
#include "util/types.h"

constexpr U32 BOS_OPEN_READ = 0;
constexpr U32 BOS_OPEN_CREATE = 1;
constexpr U32 BOS_OPEN_READ_WRITE = 2;
constexpr U32 BOS_OPEN_CREATE_READ_WRITE = 3;
constexpr U32 BOS_OPEN_EXCLUSIVE = 32;
constexpr U32 BOS_OPEN_ACCESS_MASK = 3;

// Origins of bosFileSeek.
constexpr U32 BOS_SEEK_SET = 0;
constexpr U32 BOS_SEEK_CURRENT = 1;
constexpr U32 BOS_SEEK_END = 2;

class BosFile;
using BosFilePtr = std::unique_ptr<BosFile>;

// Told before each write of a handle (bosFileWrite) which bytes it is about to overwrite, so
// that it can keep them (an undo of a change made of several writes). A failure fails the write
// before anything is written.
class BosWriteObserver {
 public:
  virtual ~BosWriteObserver() = default;
  virtual UtStatus beforeWrite(BosFile& file, U64 offset, U32 length) = 0;
};

// An open file. Not copyable; owned through BosFilePtr.
class BosFile {
 public:
  ~BosFile();
  BosFile(const BosFile&) = delete;
  BosFile& operator=(const BosFile&) = delete;

  const std::string& getName() const { return Name; }
  int getDescriptor() const { return Descriptor; }
  U32 getMode() const { return Mode; }
  bool isWritable() const { return (Mode & BOS_OPEN_ACCESS_MASK) != BOS_OPEN_READ; }
  bool isExclusive() const { return (Mode & BOS_OPEN_EXCLUSIVE) != 0; }
  BosRegionTable& getRegions() { return Regions; }
  const BosRegionTable& getRegions() const { return Regions; }
  // At most one observer at a time (nullptr: none); the caller keeps it alive while it is set.
  void setWriteObserver(BosWriteObserver* observer) { Observer = observer; }
  BosWriteObserver* getWriteObserver() const { return Observer; }

 private:
  friend UtStatus bosFileOpen(std::string_view name, U32 mode, BosFilePtr* handle);
  friend UtStatus bosFileClose(BosFilePtr* handle);
  friend UtStatus bosFileSeek(BosFile* handle, S64 offset, U32 origin, U64* position);
  BosFile(std::string name, int descriptor, U32 mode);

  std::string Name;
  int Descriptor;
  U32 Mode;
  U64 Position = 0;  // kept by bosFileSeek only; reads and writes name their offset
  BosRegionTable Regions;
  BosWriteObserver* Observer = nullptr;
};

// Opens `name` in `mode` (above) into `handle`. Errors: 30040 no such file, 30051 a directory
// of the path is missing, 1509 denied, 1510 in use / a directory / too many open files,
// UT_ERR_PATH_TOO_LONG, UT_ERR_BAD_ARGUMENT for an unknown mode.
UtStatus bosFileOpen(std::string_view name, U32 mode, BosFilePtr* handle);

// Reads up to `length` bytes at `offset`; `count` receives the bytes read, fewer only at the end
// of the file (not an error). With a null `count` anything short of `length` is UT_ERR_IO.
UtStatus bosFileRead(BosFile* handle, U64 offset, void* buffer, U32 length, U32* count);

// Writes all `length` bytes at `offset` (extending the file as needed), or fails:
// UT_ERR_DISK_FULL when there is no space, 1509 on a handle opened read only, else UT_ERR_IO.
UtStatus bosFileWrite(BosFile* handle, U64 offset, const void* buffer, U32 length);

// Sets the handle's position from `origin` (BOS_SEEK_SET/CURRENT/END) and `offset`; `position`
// (may be null) receives it. Seeking 0 from the end gives the file's size.
UtStatus bosFileSeek(BosFile* handle, S64 offset, U32 origin, U64* position);

// The file's current size.
UtStatus bosFileSize(BosFile* handle, U64* size);

// Which file an open handle refers to (device and inode): two opens of one file, under any
// names, have equal identities.
struct BosFileIdentityKey {
  U64 Device = 0;
  U64 Inode = 0;
  auto operator<=>(const BosFileIdentityKey&) const = default;
};
UtStatus bosFileIdentity(BosFile* handle, BosFileIdentityKey* identity);

// Makes the file exactly `size` bytes long (cutting or zero-extending); needs write access.
UtStatus bosFileSetSize(BosFile* handle, U64 size);

// Flushes the file's data to the device (before a rename that replaces a file, for instance).
UtStatus bosFileSync(BosFile* handle);

// Flushes a directory's entries to the device (a file just created in it then survives a power
// loss); counts as a sync for the fault hook.
UtStatus bosSyncDirectory(std::string_view directory);

// Closes the file and empties `handle`; a null or empty handle succeeds.
UtStatus bosFileClose(BosFilePtr* handle);

// Deletes a file; a missing file (or directory of its path) is success.
UtStatus bosFileDelete(std::string_view name);

// True when something exists under `name` (no error is recorded).
bool bosexist(std::string_view name);

// Renames `from` to `to`, replacing an existing file `to` atomically (POSIX rename).
UtStatus bosrname(std::string_view from, std::string_view to);

// Exchanges two existing files atomically (renameat2 RENAME_EXCHANGE), so that a rebuilt table
// and its memo file never end up paired with a file of the other generation.
UtStatus bosFileExchange(std::string_view first, std::string_view second);

// A calendar date (Year in full, e.g. 2024; Month 1-12; Day 1-31), local time.
struct BosDate {
  U16 Year = 0;
  U8 Month = 0;
  U8 Day = 0;
};

enum BosFileKind : U8 {
  BOS_KIND_MISSING = 0,
  BOS_KIND_FILE = 1,  // a regular file (through symbolic links)
  BOS_KIND_DIRECTORY = 2,
  BOS_KIND_OTHER = 3,
};

struct BosFileAttributes {
  BosFileKind Kind = BOS_KIND_MISSING;
  bool IsReadOnly = false;  // this process may not write it
  U64 Size = 0;
  BosDate Modified;
};

// The attributes of `name`; a missing file fails with 30040 or 30051.
UtStatus bosfattr(std::string_view name, BosFileAttributes* attributes);

// What `name` is, BOS_KIND_MISSING when it cannot be examined (no error is recorded).
BosFileKind bosFileKind(std::string_view name);

// Today's date.
void bosdate(BosDate* today);

// The modification date of `name`.
UtStatus bosFileDate(std::string_view name, BosDate* modified);

// Sleeps for `milliseconds`.
void bossleep(U32 milliseconds);

// Test hook: fault injection. Makes the `nth` next read, write or sync of any handle, counting
// from 1, fail as if the system call had reported `error` (ENOSPC, EIO ...). Off by default;
// a disarmed hook costs one relaxed atomic load per call.
enum class BosFault : U8 { Read = 0, Write = 1, Sync = 2 };
void bosSetFault(BosFault operation, U32 nth, int error);
void bosClearFaults();
// Arms the hook from `faults`: "write:N:ENOSPC", "sync:N:EIO", "read:N:EIO" (several separated
// by commas), or "off" (clears every fault). False for text it does not understand.
bool bosSetFaultsFromText(std::string_view faults);
// In builds with DBF_FAULT_INJECTION (test builds), arms the hook from the environment
// variable ZMDBF17_FAULT when it is set; elsewhere it does nothing.
void bosSetFaultsFromEnvironment();
