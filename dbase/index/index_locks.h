// Byte-range lock helpers of the index formats, on an index file's handle: the first free byte
// of a range (reader bytes), a region with or without waiting, and a quiet unlock. Each
// UtStatus call records exactly one error on failure (lockAByte's "all taken" leaves the last
// conflict, 1512, as that error).
#pragma once
#include "util/file.h"
#include "util/status.h"
#include "util/types.h"

// Tries to lock one byte at `start`, `start` + 1, ... (`count` attempts, never past offset
// 0xFFFFFFFF) and gives the first one obtained in `lockedOffset`. A byte another owner holds
// moves on to the next; when all are taken the call fails with 1512. Errors 1507, 1511 and 1514
// fail at once as they stand; any other error becomes 1512 with " " and the error number in 5
// characters appended. `count` 0 fails with 1511.
UtStatus lockAByte(BosFile* handle, U32 start, U32 count, U32* lockedOffset);

// Locks `length` bytes at `offset`. When another owner holds them: with `noWait`, succeeds
// with `locked` = false; without, waits until they are free, pausing 20, 80, 320, 320 ... ms
// between attempts, at most the running statement's lock wait bound (dbfLockWaitBound, by
// default DBF_DEFAULT_LOCK_TIMEOUT): then 3961. A success that took the lock sets `locked` = true (`locked` may be null
// without `noWait`). Other errors fail.
UtStatus lockABlock(BosFile* handle, U32 offset, U32 length, bool noWait, bool* locked);

// Unlocks `length` bytes at `offset`; errors are ignored and nothing is recorded.
void unlockABlock(BosFile* handle, U32 offset, U32 length);
