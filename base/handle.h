// What every ODBC handle object shares: its type, its diagnostics area and its place in the
// process-wide list of live handles, which is how an entry point tells a valid handle from a
// null, freed or foreign one (SQL_INVALID_HANDLE) without reading through the pointer.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <mutex>

#include "base/diagnostics.h"

class BaseEnv;
class BaseConnection;

class BaseHandle {
 public:
  explicit BaseHandle(SQLSMALLINT handleType);
  virtual ~BaseHandle();
  BaseHandle(const BaseHandle&) = delete;
  BaseHandle& operator=(const BaseHandle&) = delete;

  SQLSMALLINT getHandleType() const { return HandleType; }
  BaseDiagnostics& getDiagnostics() { return Diag; }
  UtErrorKeeper& getErrorList() { return Diag.Errors; }

  // The mutex that serialises calls on this handle: the connection's for connections,
  // statements and descriptors, the environment's own for environments.
  virtual std::recursive_mutex& getSerialMutex() = 0;
  // Whether diagnostics are reported with ODBC 2 states.
  virtual bool getOdbc2Behavior() const = 0;

  // Brackets every ODBC call on this handle (see BaseCallScope): takes the serialisation
  // mutex, points the thread's error list at this handle's list and, unless the call is a
  // diagnostics function, clears the old diagnostics.
  void standardEntrance(U16 functionId, bool clearDiagnostics);
  // Ends the call: SQL_SUCCESS becomes SQL_SUCCESS_WITH_INFO when records were added, and the
  // return code is kept for SQL_DIAG_RETURNCODE.
  SQLRETURN standardExit(SQLRETURN rc);
  U16 getCurrentFunction() const { return CurrentFunction; }

 private:
  SQLSMALLINT HandleType;
  U16 CurrentFunction = 0;

 protected:
  BaseDiagnostics Diag;
};

// True when `handle` is a live handle of `handleType`.
bool baseIsLiveHandle(const void* handle, SQLSMALLINT handleType);
