/*
 * Locks byte ranges of a file through the kernel's open-file-description locks and counts them in
 * a table. The kernel keeps no count, so a single F_UNLCK would free bytes that another lock on
 * the same handle still needs; the table therefore lets a byte go only when its last lock ends.
 * Pieces maps each start to an end (exclusive), a count and a write flag, and its pieces never
 * overlap. Locking asks the kernel first and then updates the table, under one mutex; the guard at
 * the end ties one such lock to an object.
 */
#include "util/region_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "util/error.h"
#include "util/file.h"
#include "util/os_error.h"

namespace {

constexpr U64 MAX_OFFSET = static_cast<U64>(INT64_MAX);

// Written as a subtraction so that offset + length cannot overflow in the test or later. Zero is
// refused because fcntl takes a length of 0 to mean "to the end of the file, however far it
// grows".
bool validRange(U64 offset, U64 length) {
  return length != 0 && offset <= MAX_OFFSET && length <= MAX_OFFSET - offset;
}

void appendRange(UtError& e, U64 offset, U64 length) {
  e << " at offset " << offset << ", " << length << " bytes";
}

UtStatus invalidRange(const std::string& name, U64 offset, U64 length) {
  appendRange(utAddError(UT_ERR_LOCK_INVALID) << ": " << name << " (lock: empty range or range beyond 2^63)",
              offset, length);
  return UTFAILURE;
}

struct Run {
  U64 Start;
  U64 End;
};

}  // namespace

// Never waits for another owner: F_OFD_SETLK reports a conflict at once. Returns 0 or the errno
// value, and repeats the call only when a signal interrupted it.
int BosRegionTable::kernelLock(short type, U64 offset, U64 length) const {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = static_cast<off_t>(offset);
  request.l_len = static_cast<off_t>(length);
  request.l_pid = 0;  // required by F_OFD_SETLK
  while (::fcntl(Descriptor, F_OFD_SETLK, &request) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Makes `position` a piece boundary without changing what is held: [0,100) split at 40 becomes
// [0,40) and [40,100) with the same count and flag. A position in a gap or already on a boundary
// changes nothing.
void BosRegionTable::splitAt(U64 position) {
  auto it = Pieces.upper_bound(position);
  if (it == Pieces.begin()) return;
  --it;
  if (it->first < position && position < it->second.End) {
    Piece tail{it->second.End, it->second.Count, it->second.Write};
    it->second.End = position;
    Pieces.emplace_hint(std::next(it), position, tail);
  }
}

// Undoes splits that no longer matter. It starts one piece before `from` and goes on to a piece
// starting at `to`, so both outer edges of the changed range are compared too.
void BosRegionTable::mergeAround(U64 from, U64 to) {
  auto it = Pieces.lower_bound(from);
  if (it != Pieces.begin()) --it;
  if (it == Pieces.end()) return;
  for (auto next = std::next(it); next != Pieces.end() && next->first <= to; next = std::next(it)) {
    if (it->second.End == next->first && it->second.Count == next->second.Count &&
        it->second.Write == next->second.Write) {
      it->second.End = next->second.End;
      Pieces.erase(next);
    } else {
      it = next;
    }
  }
}

// Steps from piece to piece and fails at the first gap. The caller must hold Mutex, which is why
// `holds` takes it first, and must have checked the range.
bool BosRegionTable::covers(U64 offset, U64 length, bool writeOnly) const {
  U64 end = offset + length;
  auto it = Pieces.upper_bound(offset);
  if (it == Pieces.begin()) return false;
  --it;
  U64 position = offset;
  for (;;) {
    if (it == Pieces.end() || it->first > position || it->second.End <= position) return false;
    if (writeOnly && !it->second.Write) return false;
    position = it->second.End;
    if (position >= end) return true;
    ++it;
  }
}

bool BosRegionTable::holds(U64 offset, U64 length) const {
  if (!validRange(offset, length)) return false;
  std::lock_guard<std::mutex> guard(Mutex);
  return covers(offset, length);
}

size_t BosRegionTable::getPieceCount() const {
  std::lock_guard<std::mutex> guard(Mutex);
  return Pieces.size();
}

// With [10,20) held, a request for [0,30) locks [0,10) and [20,30) in two kernel calls. If the
// second fails, the first is released again, and the bytes held before are untouched.
UtStatus BosRegionTable::lockGaps(U64 offset, U64 end) {
  std::vector<Run> taken;
  U64 position = offset;
  auto it = Pieces.upper_bound(offset);
  // A piece that begins before `offset` may reach into the range, so the walk has to start with
  // it.
  if (it != Pieces.begin() && std::prev(it)->second.End > offset) --it;
  while (position < end) {
    if (it != Pieces.end() && it->first <= position) {
      position = std::max(position, it->second.End);
      ++it;
      continue;
    }
    const U64 gapEnd = it != Pieces.end() && it->first < end ? it->first : end;
    if (int error = kernelLock(F_RDLCK, position, gapEnd - position)) {
      for (const Run& run : taken) (void)kernelLock(F_UNLCK, run.Start, run.End - run.Start);
      appendRange(utAddOsErrorEntry(error, UtOsAction::RegionLock, *FileName), offset, end - offset);
      return UTFAILURE;
    }
    taken.push_back(Run{position, gapEnd});
    position = gapEnd;
  }
  return UTSUCCESS;
}

// The table changes only after the kernel has agreed, so a refused request leaves it as it was.
UtStatus BosRegionTable::lock(U64 offset, U64 length, bool shared) {
  if (!validRange(offset, length)) return invalidRange(*FileName, offset, length);
  std::lock_guard<std::mutex> guard(Mutex);
  U64 end = offset + length;
  const bool write = Exclusive && !shared;
  if (write) {
    // One kernel request over the whole range: it succeeds or changes nothing, and bytes this
    // description already holds never conflict with it (bytes held shared become exclusive).
    if (!covers(offset, length, true)) {
      if (int error = kernelLock(F_WRLCK, offset, length)) {
        appendRange(utAddOsErrorEntry(error, UtOsAction::RegionLock, *FileName), offset, length);
        return UTFAILURE;
      }
    }
  } else if (!covers(offset, length) && utFailed(lockGaps(offset, end))) {
    // Shared: only the bytes not held yet, so that no held exclusive byte turns shared.
    return UTFAILURE;
  }
  // After the two splits each piece lies wholly inside or outside the range and can be counted as
  // a unit. With [0,10) held once, locking [5,15) gives [0,5) count 1, [5,10) count 2 and [10,15)
  // count 1.
  splitAt(offset);
  splitAt(end);
  U64 position = offset;
  auto it = Pieces.lower_bound(offset);
  while (position < end) {
    if (it != Pieces.end() && it->first == position) {
      ++it->second.Count;
      // Set but never cleared while the piece lives: the kernel lock on these bytes stays
      // exclusive until the count reaches zero, even if the remaining locks are shared.
      if (write) it->second.Write = true;
      position = it->second.End;
      ++it;
    } else {
      U64 gapEnd = it != Pieces.end() && it->first < end ? it->first : end;
      Pieces.emplace_hint(it, position, Piece{gapEnd, 1, write});
      position = gapEnd;
    }
  }
  mergeAround(offset, end);
  return UTSUCCESS;
}

// The range need not match an earlier lock; it is enough that each of its bytes is held. Coverage
// is checked before any count changes, so a partly held range is refused whole.
UtStatus BosRegionTable::unlock(U64 offset, U64 length, bool report) {
  if (!validRange(offset, length)) return report ? invalidRange(*FileName, offset, length) : UTFAILURE;
  std::lock_guard<std::mutex> guard(Mutex);
  if (!covers(offset, length)) {
    if (report) {
      appendRange(utAddError(UT_ERR_UNLOCK_FAILED) << ": " << *FileName << " (unlock: range not locked by this handle)",
                  offset, length);
    }
    return UTFAILURE;
  }
  U64 end = offset + length;
  splitAt(offset);
  splitAt(end);
  std::vector<Run> released;  // bytes no held lock covers any more
  for (auto it = Pieces.lower_bound(offset); it != Pieces.end() && it->first < end;) {
    if (--it->second.Count != 0) {
      ++it;
      continue;
    }
    // Neighbouring freed pieces are joined, so [0,5) and [5,10) need one kernel call instead of
    // two.
    if (!released.empty() && released.back().End == it->first)
      released.back().End = it->second.End;
    else
      released.push_back(Run{it->first, it->second.End});
    it = Pieces.erase(it);
  }
  mergeAround(offset, end);
  int firstError = 0;
  for (const Run& run : released) {
    // An error does not stop the loop, so the remaining runs are still released; the first error
    // is the one reported.
    int error = kernelLock(F_UNLCK, run.Start, run.End - run.Start);
    if (error != 0 && firstError == 0) firstError = error;
  }
  if (firstError != 0) {
    if (report) {
      appendRange(utAddOsErrorEntry(firstError, UtOsAction::RegionUnlock, *FileName), offset, length);
    }
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus bosRegionLock(BosFile* handle, U32 mode, U64 offset, U64 length) {
  if (handle == nullptr) {
    utAddError(UT_ERR_LOCK_INVALID) << ": no file handle";
    return UTFAILURE;
  }
  switch (mode) {
    case BOS_REGION_LOCK: return handle->getRegions().lock(offset, length);
    case BOS_REGION_UNLOCK: return handle->getRegions().unlock(offset, length);
    default:
      utAddError(UT_ERR_LOCK_INVALID) << ": " << handle->getName() << " (lock: unknown mode " << mode << ")";
      return UTFAILURE;
  }
}

BosRegionLockGuard& BosRegionLockGuard::operator=(BosRegionLockGuard&& other) noexcept {
  if (this != &other) {
    // Gives up this guard's own range before taking over the other's. Without the self-assignment
    // test, it would release the very lock being moved.
    reset();
    Handle = other.Handle;
    Offset = other.Offset;
    Length = other.Length;
    other.Handle = nullptr;
  }
  return *this;
}

UtStatus BosRegionLockGuard::lock(BosFile* handle, U64 offset, U64 length, bool shared) {
  // The old range is released even if the new lock then fails, which leaves the guard empty.
  reset();
  // Called only to record the error for a null handle; it cannot lock anything.
  if (handle == nullptr) return bosRegionLock(handle, BOS_REGION_LOCK, offset, length);
  if (handle->getRegions().lock(offset, length, shared)) return UTFAILURE;
  Handle = handle;
  Offset = offset;
  Length = length;
  return UTSUCCESS;
}

UtStatus BosRegionLockGuard::unlock() {
  if (Handle == nullptr) return UTSUCCESS;
  BosFile* handle = Handle;
  // Cleared before the call, so a failed unlock is not tried again by a later reset.
  Handle = nullptr;
  return handle->getRegions().unlock(Offset, Length);
}

// Unlike unlock, records no error when the release fails. The guard keeps a plain pointer, so the
// file must outlive the lock held here.
void BosRegionLockGuard::reset() {
  if (Handle == nullptr) return;
  (void)Handle->getRegions().unlock(Offset, Length, false);
  Handle = nullptr;
}
