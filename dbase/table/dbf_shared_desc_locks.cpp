// The shared descriptor's lock state: the table's locks on the descriptor's own open of the
// data file (so two connections, each with its own descriptor and open, exclude each other),
// and the release of the locks that cursors' lockRecord took.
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
    LocksReady = true;
  }
  return Locks;
}

UtStatus DbfSharedDesc::releaseRecordLock(const U8* lockHandle) {
  if (lockHandle == nullptr) return UTSUCCESS;
  return getLocks().releaseRecordLock(LockingGranularity, utLoadLe32(lockHandle));
}

UtStatus DbfSharedDesc::releaseAllLocks() {
  getLocks().releaseAllLocks();
  return UTSUCCESS;
}
