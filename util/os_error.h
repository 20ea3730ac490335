// The one place where operating-system errors (errno) become utility error numbers.
// utAddOsError records exactly one error naming the file and returns UTFAILURE, so a failing
// bos* call ends with `return utAddOsError(errno, UtOsAction::Open, name);`.
#pragma once
#include <string_view>

#include "util/error.h"
#include "util/status.h"
#include "util/types.h"

// What the failing system call was doing: some errno values mean different things for a lock
// than for an open (EACCES is "denied" for open, "held by another owner" for a region lock).
enum class UtOsAction : U8 {
  Open,
  Read,
  Write,
  Seek,
  Resize,
  Sync,
  Close,
  Delete,
  Rename,
  Attributes,
  ListDirectory,
  ShareLock,     // the whole-file flock of an open
  RegionLock,    // F_OFD_SETLK with a read or write lock
  RegionUnlock,  // F_OFD_SETLK with F_UNLCK
};

// The utility error number for `error` met while doing `action` on `path`. For ENOENT the
// path's directory is examined: a missing directory gives UT_ERR_PATH_NOT_FOUND.
U32 utOsErrorNumber(int error, UtOsAction action, std::string_view path);

// Records the mapped error with the text ": <path> (<action>: <reason>)"; returns UTFAILURE.
UtStatus utAddOsError(int error, UtOsAction action, std::string_view path);
// The same, returning the entry so that the caller can append to its text.
UtError& utAddOsErrorEntry(int error, UtOsAction action, std::string_view path);

// The name of an action as it appears in error texts ("open", "read", "lock" ...).
const char* utOsActionName(UtOsAction action);
