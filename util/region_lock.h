// Byte-range locks on open files: bosRegionLock(handle, mode, offset, length) never waits, and
// a range another owner holds fails at once with UT_ERR_LOCK_CONFLICT (1512). Locks of one
// handle nest: each handle keeps a reference count per byte it holds.
//
// Why open-file-description locks. Classic POSIX locks (F_SETLK) belong to the process: two
// descriptors of one file in one process share them, so two connections of one application
// would never exclude each other, and closing ANY descriptor of the file drops ALL of the
// process's locks on it (a cursor closing its own handle would silently unlock another's
// records). Linux open-file-description locks (F_OFD_SETLK) belong to the open file
// description instead: two opens of a file in one process conflict exactly like two processes,
// and a lock lives until its own description is closed. They are the same kernel locks as the
// classic ones, so they also conflict with the classic fcntl locks that other programs take.
// Traps: a description is shared by dup() and inherited across fork(), and so are its locks
// (a child must open the file afresh to contend); the share-mode flock of an open is a separate
// lock table and never meets these byte-range locks (except on NFS, where the kernel turns
// flock into a whole-file byte-range lock).
//
// Nesting. OFD locks of one description merge: locking bytes 10-20 inside a held 0-100 changes
// nothing in the kernel, and unlocking 10-20 afterwards would free those bytes of the outer lock.
// BosRegionTable therefore counts, per byte range, how many held locks cover it; a lock takes
// the kernel lock over its whole range (atomic: all or nothing) and raises the counts; an
// unlock lowers them and releases in the kernel only the bytes whose count falls to zero.
//
// Lock type: exclusive (F_WRLCK) on a handle opened for writing, shared (F_RDLCK) on a
// read-only one or when a shared lock is asked for (a reader's lock that other readers may share).
// A shared lock inside bytes this handle already holds changes nothing in the kernel (never
// turning a held exclusive lock into a shared one); an exclusive lock over bytes held only
// shared turns them exclusive, and they stay so while any lock of the handle covers them.
//
// Cost: the table is an ordered map of pieces, so a lock or an unlock costs O(log n) in the
// number of held pieces plus the pieces its own range spans. Offsets are 64-bit, so 32-bit lock offsets near 0x7FFFFFFF plus their
// lengths fit; locks may lie beyond the end of the file (they are advisory).
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "util/status.h"
#include "util/types.h"

class BosFile;

constexpr U32 BOS_REGION_LOCK = 0;
constexpr U32 BOS_REGION_UNLOCK = 1;

// Locks (mode BOS_REGION_LOCK) or unlocks (BOS_REGION_UNLOCK) `length` bytes from `offset`.
// Errors: 1512 another owner holds part of the range; 1514 unlocking bytes this handle does not
// hold; 1511 a null handle, a zero length or a range past 2^63; 1507 no lock resources.
UtStatus bosRegionLock(BosFile* handle, U32 mode, U64 offset, U64 length);

// The held ranges of one open file description and their counts. Owned by BosFile; all
// operations are serialised by its own mutex.
class BosRegionTable {
 public:
  BosRegionTable(int descriptor, bool exclusive, const std::string* fileName)
      : Descriptor(descriptor), Exclusive(exclusive), FileName(fileName) {}
  BosRegionTable(const BosRegionTable&) = delete;
  BosRegionTable& operator=(const BosRegionTable&) = delete;

  // `shared`: a shared (read) lock even on a handle opened for writing.
  UtStatus lock(U64 offset, U64 length, bool shared = false);
  // With `report` false nothing is recorded on the error list (destructors, cleanup).
  UtStatus unlock(U64 offset, U64 length, bool report = true);
  // True when every byte of the range is held by this handle.
  bool holds(U64 offset, U64 length) const;
  // The number of distinct held pieces (each with one count), for tests and diagnostics.
  size_t getPieceCount() const;

 private:
  struct Piece {
    U64 End;     // one past the last byte
    U32 Count;   // held locks covering these bytes (never 0 in the map)
    bool Write;  // the kernel holds these bytes exclusively
  };
  // Every byte of the range is held (with `writeOnly`: held exclusively). Caller holds Mutex.
  bool covers(U64 offset, U64 length, bool writeOnly = false) const;
  UtStatus lockGaps(U64 offset, U64 end);  // shared kernel locks on the bytes not held
  void splitAt(U64 position);
  void mergeAround(U64 from, U64 to);
  int kernelLock(short type, U64 offset, U64 length) const;

  int Descriptor;
  bool Exclusive;
  const std::string* FileName;
  mutable std::mutex Mutex;
  std::map<U64, Piece> Pieces;  // keyed by first byte; disjoint
};

// Holds one region lock of a handle and releases it when it goes out of scope (errors of that
// release are not reported). The handle must outlive the guard. Move-only.
class BosRegionLockGuard {
 public:
  BosRegionLockGuard() = default;
  ~BosRegionLockGuard() { reset(); }
  BosRegionLockGuard(BosRegionLockGuard&& other) noexcept { *this = std::move(other); }
  BosRegionLockGuard& operator=(BosRegionLockGuard&& other) noexcept;
  BosRegionLockGuard(const BosRegionLockGuard&) = delete;
  BosRegionLockGuard& operator=(const BosRegionLockGuard&) = delete;

  // Takes the lock (releasing any lock the guard held before); on failure the guard is empty.
  UtStatus lock(BosFile* handle, U64 offset, U64 length, bool shared = false);
  // Releases now, reporting a failure.
  UtStatus unlock();
  // Takes ownership of a lock the caller holds (releasing any lock the guard held before).
  void adopt(BosFile* handle, U64 offset, U64 length) {
    reset();
    Handle = handle;
    Offset = offset;
    Length = length;
  }
  // Keeps the lock held but stops owning it (the caller unlocks it later).
  void dismiss() { Handle = nullptr; }
  bool isHeld() const { return Handle != nullptr; }

 private:
  void reset();
  BosFile* Handle = nullptr;
  U64 Offset = 0;
  U64 Length = 0;
};
