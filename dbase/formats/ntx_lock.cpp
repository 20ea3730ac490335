#include "dbase/formats/ntx_lock.h"

#include "dbase/types/table_types.h"
#include "dbase/index/index_locks.h"
#include "dbase/table/table_locks.h"

UtStatus NtxIndexLock::acquire(BosFile* handle, const NtxFileHeader& header, bool write) {
  release();
  U32 offset = header.lockOffset();
  // A reader's lock is shared so that readers do not exclude each other; a handle opened read
  // only can only take a shared lock anyway.
  if (dbfLockRegionWaiting(handle, offset, 1, false, dbfLockWaitBound(DBF_DEFAULT_LOCK_TIMEOUT), handle->getName(),
                           !write) != UTSUCCESS)
    return UTFAILURE;
  Handle = handle;
  Offset = offset;
  return UTSUCCESS;
}

void NtxIndexLock::release() {
  if (Handle == nullptr) return;
  unlockABlock(Handle, Offset, 1);
  Handle = nullptr;
}
