/*
 * Takes and frees byte-range locks on an index file and sorts their failures into "held by another
 * owner" and real errors. A conflict moves lockAByte on to the next byte, while lockABlock either
 * reports it through its flag or waits under the running statement's bound. Errors that are
 * overcome are removed again, so a success leaves none of them behind.
 */
#include "dbase/index/index_locks.h"

#include <cstdio>

#include "dbase/table/table_locks.h"
#include "util/error.h"

namespace {

constexpr U64 LAST_LOCK_OFFSET = 0xFFFFFFFF;

bool failsAsItStands(U32 error) {
  return error == UT_ERR_LOCK_FAILED || error == UT_ERR_LOCK_INVALID || error == UT_ERR_UNLOCK_FAILED;
}

}  // namespace

UtStatus lockAByte(BosFile* handle, U32 start, U32 count, U32* lockedOffset) {
  if (count == 0) {
    utAddError(UT_ERR_LOCK_INVALID) << ": no bytes to lock";
    return UTFAILURE;
  }
  U64 end = static_cast<U64>(start) + count;  // one past the last byte to try
  // The sum is 64 bits wide, so it cannot wrap. From 0xFFFFFFFE with count 5, just two bytes are
  // tried.
  if (end > LAST_LOCK_OFFSET + 1) end = LAST_LOCK_OFFSET + 1;
  for (U64 offset = start; offset < end; ++offset) {
    if (bosRegionLock(handle, BOS_REGION_LOCK, offset, 1) == UTSUCCESS) {
      *lockedOffset = static_cast<U32>(offset);
      return UTSUCCESS;
    }
    U32 error = utLastErrorNumber();
    if (error == UT_ERR_LOCK_CONFLICT) {
      if (offset + 1 < end) utCurrentErrors().clearLastError();  // the last conflict stays
      continue;
    }
    if (failsAsItStands(error)) return UTFAILURE;
    utCurrentErrors().clearLastError();
    char number[16];
    std::snprintf(number, sizeof number, "%5u", static_cast<unsigned>(error));
    utAddError(UT_ERR_LOCK_CONFLICT) << " " << number;
    return UTFAILURE;
  }
  return UTFAILURE;
}

UtStatus lockABlock(BosFile* handle, U32 offset, U32 length, bool noWait, bool* locked) {
  if (locked != nullptr) *locked = false;
  if (noWait) {
    if (bosRegionLock(handle, BOS_REGION_LOCK, offset, length)) {
      // Only a conflict counts as "not locked"; any other error is a failure even without waiting.
      if (utLastErrorNumber() != UT_ERR_LOCK_CONFLICT) return UTFAILURE;
      utCurrentErrors().clearLastError();
      return UTSUCCESS;
    }
  } else if (dbfLockRegionWaiting(handle, offset, length, false, dbfLockWaitBound(DBF_DEFAULT_LOCK_TIMEOUT),
                                  "an index lock")) {
    return UTFAILURE;
  }
  if (locked != nullptr) *locked = true;
  return UTSUCCESS;
}

void unlockABlock(BosFile* handle, U32 offset, U32 length) {
  if (handle != nullptr && length != 0) (void)handle->getRegions().unlock(offset, length, false);
}
