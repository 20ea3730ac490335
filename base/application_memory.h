// Reads and writes of length and indicator values in application buffers. Applications that
// bind row-wise may place them at any byte offset (pyodbc's parameter arrays do), so they are
// copied byte-wise instead of dereferenced as aligned SQLLEN objects.
#pragma once
#include <sql.h>

#include <cstring>

inline SQLLEN baseLoadLen(const SQLLEN* where) {
  SQLLEN v;
  std::memcpy(&v, where, sizeof v);
  return v;
}

inline void baseStoreLen(SQLLEN* where, SQLLEN value) { std::memcpy(where, &value, sizeof value); }
