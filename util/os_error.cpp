/*
 * Turns an errno value into a utility error number and a recorded message. The number is chosen
 * first, from the errno value, the action that failed and, for ENOENT, a look at the directory on
 * disk; the message then adds the path, the action's name and a reason. The errno value travels as
 * a parameter throughout, so the stat call made on the way, which may overwrite errno, cannot
 * change the reason reported.
 */
#include "util/os_error.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// True when the directory that would hold `path` exists (the current directory for a bare name).
bool parentDirectoryExists(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // With trailing slashes gone, the last slash ends the parent: "/d/sub/" gives "/d", "/x" gives
  // "/", and "x" or an empty path gives ".".
  size_t slash = path.rfind('/');
  std::string parent;
  if (slash == std::string_view::npos)
    parent = ".";
  else if (slash == 0)
    parent = "/";
  else
    parent.assign(path.substr(0, slash));
  struct stat st;
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isLockAction(UtOsAction action) {
  return action == UtOsAction::RegionLock || action == UtOsAction::RegionUnlock ||
         action == UtOsAction::ShareLock;
}

}  // namespace

const char* utOsActionName(UtOsAction action) {
  switch (action) {
    case UtOsAction::Open: return "open";
    case UtOsAction::Read: return "read";
    case UtOsAction::Write: return "write";
    case UtOsAction::Seek: return "seek";
    case UtOsAction::Resize: return "resize";
    case UtOsAction::Sync: return "sync";
    case UtOsAction::Close: return "close";
    case UtOsAction::Delete: return "delete";
    case UtOsAction::Rename: return "rename";
    case UtOsAction::Attributes: return "attributes";
    case UtOsAction::ListDirectory: return "list directory";
    case UtOsAction::ShareLock: return "share lock";
    case UtOsAction::RegionLock: return "lock";
    case UtOsAction::RegionUnlock: return "unlock";
  }
  return "file operation";
}

U32 utOsErrorNumber(int error, UtOsAction action, std::string_view path) {
  // A region held by another owner: F_OFD_SETLK reports EAGAIN or EACCES (POSIX allows both).
  if (action == UtOsAction::RegionLock && (error == EAGAIN || error == EACCES))
    return UT_ERR_LOCK_CONFLICT;
  // Another open holds the whole-file share lock.
  if (action == UtOsAction::ShareLock && error == EWOULDBLOCK) return UT_ERR_CANNOT_OPEN;
  // The lock tests must come before the switch, which would turn EACCES into UT_ERR_ACCESS_DENIED
  // and EINVAL into UT_ERR_IO. ENOLCK needs no test here, as the switch maps it without looking at
  // the action.
  if (isLockAction(action) && (error == EINVAL || error == EBADF)) return UT_ERR_LOCK_INVALID;
  switch (error) {
    case ENOENT:
      return parentDirectoryExists(path) ? UT_ERR_FILE_NOT_FOUND : UT_ERR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
      return UT_ERR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return UT_ERR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
    case EBUSY:
    case EISDIR:
    case ETXTBSY:
    case ENOTEMPTY:
    case EEXIST:
      return UT_ERR_CANNOT_OPEN;
    case ENOLCK:
      return UT_ERR_LOCK_FAILED;
    case ENOSPC:
    case EDQUOT:
      return UT_ERR_DISK_FULL;
    case ENAMETOOLONG:
      return UT_ERR_PATH_TOO_LONG;
    case ENOMEM:
      return UT_ERR_NO_MEMORY;
    case EINVAL:
      // For a seek or resize, EINVAL means that the system rejected the offset or size, so the
      // caller's argument is reported rather than an I/O failure.
      return action == UtOsAction::Seek || action == UtOsAction::Resize ? UT_ERR_BAD_ARGUMENT : UT_ERR_IO;
    default:
      return UT_ERR_IO;
  }
}

UtError& utAddOsErrorEntry(int error, UtOsAction action, std::string_view path) {
  U32 number = utOsErrorNumber(error, action, path);
  const char* reason;
  // Must live until the message is appended, since strerror_r may return a pointer into it.
  char buf[128];
  if (action == UtOsAction::ShareLock && number == UT_ERR_CANNOT_OPEN)
    reason = "file in use";
  else if (number == UT_ERR_LOCK_CONFLICT)
    reason = "region locked by another owner";
  else
    reason = strerror_r(error, buf, sizeof buf);  // GNU form: returns the text
  return utAddError(number) << ": " << path << " (" << utOsActionName(action) << ": " << reason << ")";
}

UtStatus utAddOsError(int error, UtOsAction action, std::string_view path) {
  utAddOsErrorEntry(error, action, path);
  return UTFAILURE;
}
