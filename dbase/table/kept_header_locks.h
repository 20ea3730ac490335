// The table header locks that transactions of this process keep until they end (an append
// inside a manual-commit transaction keeps its table's append lock). A connection of this
// process that waited for a lock another connection of the same process keeps could only wait
// out the whole lock timeout (one thread driving both connections can never release it
// meanwhile): the header lock asks here first and fails at once instead. Files are known by device and inode,
// so every name and every open of a file is the same entry. Thread-safe.
#pragma once
#include "util/file.h"

// Notes that a transaction of this process keeps the header lock of `file`.
void dbfNoteKeptHeaderLock(const BosFileIdentityKey& file);
// The transaction ended: the lock is no longer kept.
void dbfForgetKeptHeaderLock(const BosFileIdentityKey& file);
// Whether a transaction of this process keeps the header lock of `file`.
bool dbfIsHeaderLockKept(const BosFileIdentityKey& file);
