// The lock of an .ntx file as Clipper-compatible programs take it: one byte, 1000000000 (or
// 0x7FFFFFFF in a file with the alternative-lock flag), shared while reading and exclusive
// while changing, waiting while another program holds it (at most the statement's lock wait
// bound: then 3961). Held for the object's lifetime.
#pragma once
#include <string>

#include "dbase/formats/ntx_format.h"
#include "util/file.h"
#include "util/status.h"

class NtxIndexLock {
 public:
  NtxIndexLock() = default;
  ~NtxIndexLock() { release(); }
  NtxIndexLock(const NtxIndexLock&) = delete;
  NtxIndexLock& operator=(const NtxIndexLock&) = delete;

  // Takes the lock byte named by `header` on `handle` (not owned; open while the lock is held).
  UtStatus acquire(BosFile* handle, const NtxFileHeader& header, bool write);
  void release();
  bool isHeld() const { return Handle != nullptr; }

 private:
  BosFile* Handle = nullptr;
  U32 Offset = 0;
};
