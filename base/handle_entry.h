// The one shape of every exported ODBC function: check the handle, enter (serialise on the
// connection, point the error list at the handle, clear old diagnostics), run one internal
// function, exit; no exception escapes (std::bad_alloc -> HY001, anything else -> HY000).
#pragma once
#include <new>

#include "base/handle.h"

// Holds the serialisation lock and the error-list scope for the duration of one call.
class BaseCallScope {
 public:
  BaseCallScope(BaseHandle& handle, U16 functionId, bool clearDiagnostics = true)
      : Lock(handle.getSerialMutex()), Errors(handle.getErrorList()), Handle(handle) {
    Handle.standardEntrance(functionId, clearDiagnostics);
  }
  SQLRETURN exit(SQLRETURN rc) { return Handle.standardExit(rc); }

 private:
  std::lock_guard<std::recursive_mutex> Lock;
  UtErrorListScope Errors;
  BaseHandle& Handle;
};

// Runs `body(object)` for a handle of type `Object` (identified by `handleType`).
template <typename Object, typename Body>
SQLRETURN baseCall(void* handle, SQLSMALLINT handleType, U16 functionId, Body&& body, bool clearDiagnostics = true) {
  if (!baseIsLiveHandle(handle, handleType)) return SQL_INVALID_HANDLE;
  Object& object = *static_cast<Object*>(static_cast<BaseHandle*>(handle));
  BaseCallScope scope(object, functionId, clearDiagnostics);
  SQLRETURN rc = SQL_ERROR;
  try {
    rc = body(object);
  } catch (const std::bad_alloc&) {
    object.getErrorList().addErrorWithState("HY001", 0, "Memory allocation error");
    rc = SQL_ERROR;
  } catch (...) {
    object.getErrorList().addErrorWithState("HY000", 0, "General error: unexpected failure");
    rc = SQL_ERROR;
  }
  return scope.exit(rc);
}
