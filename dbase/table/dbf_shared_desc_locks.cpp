// The shared descriptor's lock state: the table's locks on the descriptor's own open of the
// data file (so two connections, each with its own descriptor and open, exclude each other),
// and the release of the locks that cursors' lockRecord took. A lock handle is 8 bytes: the
// locked offset, then DBF_LOCK_HANDLE_RECORD_BYTE when the handle is an appended record's byte
// (0: a lock of the descriptor's granularity).
#include "dbase/table/dbf_shared_desc.h"
#include "util/endian.h"

DbfTableLocks& DbfSharedDesc::getLocks() {
  if (!LocksReady) {
    DbfLockLayout layout;
    layout.Scheme = Settings.LockingScheme;
    layout.BeginData = BeginData;
    layout.RecWidth = RecWidth;
    layout.HasProductionIndex = ProductionIndex != DBF_NO_PRODUCTION;
    Locks.setDataFile(DataFileId.get());
    Locks.setLayout(layout);
    Locks.setWaitBound(Settings.LockTimeout);
    Locks.setEscalationThreshold(Settings.LockEscalation);
    LocksReady = true;
  }
  return Locks;
}

UtStatus DbfSharedDesc::releaseRecordLock(const U8* lockHandle) {
  if (lockHandle == nullptr) return UTSUCCESS;
  // An appended record's lock is its byte, whatever the granularity.
  const bool recordByte = utLoadLe32(lockHandle + 4) == DBF_LOCK_HANDLE_RECORD_BYTE;
  return getLocks().releaseRecordLock(recordByte ? DBF_LOCK_RECORD : LockingGranularity, utLoadLe32(lockHandle));
}

UtStatus DbfSharedDesc::releaseAllLocks() {
  getLocks().releaseAllLocks();
  return UTSUCCESS;
}
