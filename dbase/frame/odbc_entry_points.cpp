// The exported ODBC functions. Each has one shape: check the handle, enter (serialise on the
// connection, point the error list at the handle, clear old diagnostics), call one operation of
// the handle's class, exit; baseCall catches every exception. Handle allocation and freeing,
// the reuse of one connection per process and SQLEndTran are here; the wide (W) twins are in
// odbc_wide_entry_points.cpp, the diagnostics functions in odbc_diagnostics_entry_points.cpp.
// Beyond the 53 functions of the driver, SQLPrimaryKeys and SQLForeignKeys are exported too
// (empty result sets until the engine answers them); SQLGetFunctions is left to the driver
// manager, which derives it from the exported names.
#include "dbase/frame/odbc_entry_calls.h"

#include "dbase/frame/connection.h"
#include "util/per_task.h"

// The module's identity: the address of its name.
static const char BASEHINST[] = "ZMdbf17";
// Only the address is compared, not the text. allocConnection uses it to tell whether the
// remembered connection was stored by this very module.
const void* const BUTHINST = BASEHINST;

namespace {

// Handles are given out as BaseHandle pointers, so they must be cast back to BaseHandle first and
// only then to the derived class. A direct cast from the untyped handle could give a wrong address
// if the base is not at the start of the object.
BaseHandle* liveHandle(SQLSMALLINT type, SQLHANDLE h) {
  return baseIsLiveHandle(h, type) ? static_cast<BaseHandle*>(h) : nullptr;
}

}  // namespace

// Stores three values per task: the connection, this module's identity and the owning environment.
// allocConnection requires all three to fit before it hands the connection out again.
void dbfRememberForReuse(BaseConnection& c) {
  if (!(c.WorkArounds & BASE_WA_REUSE_CONNECTION)) return;
  BaseInfoValue v;
  if (!c.getInfo(SQL_MAX_DRIVER_CONNECTIONS, v)) {
    // The connect itself has succeeded, so the error left by the failed query is removed and the
    // connection is simply not remembered.
    c.getErrorList().clearLastError();
    return;
  }
  // Only a limit of exactly one calls for sharing; in ODBC zero means no limit or an unknown one.
  if (v.Number != 1) return;
  (void)mdsSetPerTaskData(MDS_ODBC_WORKAROUND, &c);
  (void)mdsSetPerTaskData(MDS_ODBC_WORKAROUND_HINST, const_cast<void*>(BUTHINST));
  (void)mdsSetPerTaskData(MDS_ODBC_WORKAROUND_ENV, &c.getOwnerEnv());
}

namespace {

// A failure here is reported by the return code alone, since no environment exists yet to carry a
// diagnostic. A successful mdsPerTaskInit is paired with mdsPerTaskTerm, either on the failure
// path below or when SQLFreeHandle frees the environment.
SQLRETURN allocEnv(SQLHANDLE* out) {
  if (utFailed(mdsPerTaskInit())) {
    *out = SQL_NULL_HANDLE;
    return SQL_ERROR;
  }
  auto* env = new (std::nothrow) BaseEnv(ODN_DBASE);
  if (!env || utFailed(env->initialize())) {
    // env may be null here if the allocation failed; deleting null does nothing.
    delete env;
    mdsPerTaskTerm();
    *out = SQL_NULL_HANDLE;
    return SQL_ERROR;
  }
  *out = static_cast<BaseHandle*>(env);
  return SQL_SUCCESS;
}

// Does by hand what baseCall does for other functions: checks the environment, locks it, clears
// its diagnostics and makes its error list current, so that errors raised while the connection is
// built land on the environment.
SQLRETURN allocConnection(SQLHANDLE input, SQLHANDLE* out) {
  BaseHandle* h = liveHandle(SQL_HANDLE_ENV, input);
  if (!h) return SQL_INVALID_HANDLE;
  auto& env = static_cast<BaseEnv&>(*h);
  std::lock_guard<std::recursive_mutex> lock(env.getSerialMutex());
  env.getDiagnostics().clear();
  UtErrorListScope scope(env.getErrorList());
  auto* remembered = static_cast<BaseConnection*>(mdsGetPerTaskData(MDS_ODBC_WORKAROUND));
  // The remembered pointer is used only if this module stored it, it belongs to the same
  // environment and it is still a live connection. The live check covers a connection freed since
  // it was remembered, because freeing does not clear the per-task values.
  if (remembered && mdsGetPerTaskData(MDS_ODBC_WORKAROUND_HINST) == BUTHINST &&
      mdsGetPerTaskData(MDS_ODBC_WORKAROUND_ENV) == &env && baseIsLiveHandle(remembered, SQL_HANDLE_DBC)) {
    std::lock_guard<std::recursive_mutex> cl(remembered->getSerialMutex());
    // Each extra allocation of the shared connection adds one step to WorkArounds, which thus
    // holds a count beside its flags. After one normal allocation and one reuse the count is one:
    // the first SQLFreeHandle takes the step off, the second deletes the connection.
    remembered->WorkArounds += BASE_WA_HANDLE_STEP;
    *out = static_cast<BaseHandle*>(remembered);
    return SQL_SUCCESS;
  }
  try {
    auto* c = new DbfConnection(env);
    if (utFailed(c->initialize())) {
      delete c;
      *out = SQL_NULL_HANDLE;
      return SQL_ERROR;
    }
    *out = static_cast<BaseHandle*>(c);
    return SQL_SUCCESS;
  } catch (...) {
    // No exception may cross the C interface, so whatever was thrown ends here as HY001 on the
    // environment.
    env.getErrorList().addErrorWithState("HY001", 0, "Memory allocation error");
    *out = SQL_NULL_HANDLE;
    return SQL_ERROR;
  }
}

}  // namespace

// The meaning of input depends on type: it is ignored for an environment, is an environment for a
// connection, and is a connection for a statement or descriptor.
DBF_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  if (type < SQL_HANDLE_ENV || type > SQL_HANDLE_DESC) return SQL_ERROR;
  if (!output) {
    if (type == SQL_HANDLE_ENV) return SQL_ERROR;
    // The missing output pointer is reported on the parent handle, the only one the caller has to
    // read a diagnostic from. An environment has no parent, hence the plain SQL_ERROR above.
    BaseHandle* h = liveHandle(type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC, input);
    if (!h) return SQL_INVALID_HANDLE;
    // The parent's own handle type is passed, not type, which names the kind of handle being
    // requested.
    return baseCall<BaseHandle>(h, h->getHandleType(), SQL_API_SQLALLOCHANDLE, [](BaseHandle&) {
      baseAddState("HY009", "Invalid use of null pointer: no output handle");
      return SQL_ERROR;
    });
  }
  switch (type) {
    case SQL_HANDLE_ENV:
      return allocEnv(output);
    case SQL_HANDLE_DBC:
      return allocConnection(input, output);
    // The output is set to null before the connection is checked, so the caller also gets a null
    // handle when input is invalid.
    case SQL_HANDLE_STMT:
      *output = SQL_NULL_HANDLE;
      return dbfDbcCall(input, SQL_API_SQLALLOCHANDLE, [&](BaseConnection& c) {
        BaseStatement* s = c.createStatement();
        if (!s) return SQL_ERROR;
        *output = static_cast<BaseHandle*>(s);
        return SQL_SUCCESS;
      });
    // Only SQL_HANDLE_DESC can arrive here, because the range test at the top has turned away
    // every other value.
    default:
      *output = SQL_NULL_HANDLE;
      return dbfDbcCall(input, SQL_API_SQLALLOCHANDLE, [&](BaseConnection& c) {
        BaseDescriptor* d = c.createDescriptor();
        if (!d) return SQL_ERROR;
        *output = static_cast<BaseHandle*>(d);
        return SQL_SUCCESS;
      });
  }
}

// Refusals go through the call helpers so that their message is recorded on the handle, which
// stays alive. Successful frees do not, because the helper's exit step would then work on an
// object that no longer exists.
DBF_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  switch (type) {
    case SQL_HANDLE_ENV: {
      BaseHandle* h = liveHandle(SQL_HANDLE_ENV, handle);
      if (!h) return SQL_INVALID_HANDLE;
      auto* env = static_cast<BaseEnv*>(h);
      // Connections refer to their environment, so they have to be freed first.
      if (env->hasConnections()) {
        return dbfEnvCall(handle, SQL_API_SQLFREEHANDLE, [](BaseEnv&) {
          baseAddState("HY010", "Function sequence error: connections are still allocated");
          return SQL_ERROR;
        });
      }
      delete env;
      // Balances the mdsPerTaskInit of allocEnv, and runs after the delete so that the
      // environment's destructor still finds the per-task data.
      mdsPerTaskTerm();
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC: {
      BaseHandle* h = liveHandle(SQL_HANDLE_DBC, handle);
      if (!h) return SQL_INVALID_HANDLE;
      auto* c = static_cast<BaseConnection*>(h);
      {
        // The guard sits in an inner block so that it releases the connection's mutex before the
        // delete below destroys it.
        std::lock_guard<std::recursive_mutex> lock(c->getSerialMutex());
        // A count of at least one step means the handle was given out more than once, so only one
        // step is removed and the connection stays as it is, even while connected. The mask limits
        // the test to the low 16 bits, and the flags below the step must together stay smaller
        // than one step for it to hold.
        if ((c->WorkArounds & 0xFFFF) >= BASE_WA_HANDLE_STEP) {
          c->WorkArounds -= BASE_WA_HANDLE_STEP;
          return SQL_SUCCESS;
        }
        if (c->isConnected()) {
          // The mutex is still held at this point; being recursive, it lets the same thread enter
          // again through the helper.
          return dbfDbcCall(handle, SQL_API_SQLFREEHANDLE, [](BaseConnection&) {
            baseAddState("HY010", "Function sequence error: the connection is still open");
            return SQL_ERROR;
          });
        }
      }
      delete c;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
      BaseHandle* h = liveHandle(SQL_HANDLE_STMT, handle);
      if (!h) return SQL_INVALID_HANDLE;
      auto* s = static_cast<BaseStatement*>(h);
      // The owner is fetched and locked before the removal: the statement is gone afterwards,
      // while the connection and its mutex live on.
      BaseConnection& c = s->getOwnerCon();
      std::lock_guard<std::recursive_mutex> lock(c.getSerialMutex());
      c.removeStatement(s);
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_DESC: {
      BaseHandle* h = liveHandle(SQL_HANDLE_DESC, handle);
      if (!h) return SQL_INVALID_HANDLE;
      auto* d = static_cast<BaseDescriptor*>(h);
      // A descriptor that came with a statement belongs to that statement and is released with it,
      // so the application may free only those it allocated itself.
      if (!d->isExplicit()) {
        return dbfDescCall(handle, SQL_API_SQLFREEHANDLE, [](BaseDescriptor&) {
          baseAddState("HY017", "Invalid use of an automatically allocated descriptor handle");
          return SQL_ERROR;
        });
      }
      // As with statements, the lock is taken on the owner, which outlives the descriptor.
      BaseConnection& c = d->getOwnerCon();
      std::lock_guard<std::recursive_mutex> lock(c.getSerialMutex());
      c.removeDescriptor(d);
      return SQL_SUCCESS;
    }
    default:
      return SQL_ERROR;
  }
}

DBF_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT h, SQLUSMALLINT option) {
  // Dropping destroys the statement, so it takes the path of SQLFreeHandle; the other options
  // leave the handle usable and run as an ordinary call.
  if (option == SQL_DROP) return SQLFreeHandle(SQL_HANDLE_STMT, h);
  return dbfStmtCall(h, SQL_API_SQLFREESTMT, [&](BaseStatement& s) { return s.SQLFreeStmt(option); });
}

// ---- connection ------------------------------------------------------------------------

DBF_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC h, SQLCHAR* dsn, SQLSMALLINT dsnLength, SQLCHAR* user,
                                        SQLSMALLINT userLength, SQLCHAR* auth, SQLSMALLINT authLength) {
  return dbfDbcCall(h, SQL_API_SQLCONNECT, [&](BaseConnection& c) {
    SQLRETURN rc = c.SQLConnect(dsn, dsnLength, user, userLength, auth, authLength);
    // Runs inside the call, while the connection is still serialised and its error list is
    // current, because remembering asks the connection for information and may have to remove an
    // error. SQL_SUCCESS_WITH_INFO counts as connected too.
    if (SQL_SUCCEEDED(rc)) dbfRememberForReuse(c);
    return rc;
  });
}

DBF_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC h, SQLHWND window, SQLCHAR* in, SQLSMALLINT inLength,
                                              SQLCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                                              SQLUSMALLINT completion) {
  return dbfDbcCall(h, SQL_API_SQLDRIVERCONNECT, [&](BaseConnection& c) {
    SQLRETURN rc = c.SQLDriverConnect(window, in, inLength, out, outMax, outLength, completion);
    if (SQL_SUCCEEDED(rc)) dbfRememberForReuse(c);
    return rc;
  });
}

DBF_EXPORT SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC h, SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out,
                                              SQLSMALLINT outMax, SQLSMALLINT* outLength) {
  // Unlike the two connect functions above, this one does not store the connection for reuse.
  return dbfDbcCall(h, SQL_API_SQLBROWSECONNECT,
                    [&](BaseConnection& c) { return c.SQLBrowseConnect(in, inLength, out, outMax, outLength); });
}

DBF_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC h) {
  // Closes the connection but keeps the handle, which can be connected again. It has to come
  // before SQLFreeHandle, which otherwise answers HY010.
  return dbfDbcCall(h, SQL_API_SQLDISCONNECT, [](BaseConnection& c) { return c.SQLDisconnect(); });
}

DBF_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC h, SQLINTEGER attribute, SQLPOINTER value,
                                               SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  return dbfDbcCall(h, SQL_API_SQLGETCONNECTATTR, [&](BaseConnection& c) {
    return c.SQLGetConnectAttr(attribute, value, bufferLength, stringLength);
  });
}

DBF_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC h, SQLINTEGER attribute, SQLPOINTER value,
                                               SQLINTEGER stringLength) {
  // Depending on the attribute, value is a number or a pointer, so it is passed on without being
  // looked at here.
  return dbfDbcCall(h, SQL_API_SQLSETCONNECTATTR,
                    [&](BaseConnection& c) { return c.SQLSetConnectAttr(attribute, value, stringLength); });
}

DBF_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC h, SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                        SQLSMALLINT* stringLength) {
  return dbfDbcCall(h, SQL_API_SQLGETINFO,
                    [&](BaseConnection& c) { return c.SQLGetInfo(infoType, value, bufferLength, stringLength); });
}

DBF_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC h, SQLCHAR* in, SQLINTEGER inLength, SQLCHAR* out,
                                          SQLINTEGER outMax, SQLINTEGER* outLength) {
  return dbfDbcCall(h, SQL_API_SQLNATIVESQL,
                    [&](BaseConnection& c) { return c.SQLNativeSql(in, inLength, out, outMax, outLength); });
}

DBF_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT completion) {
  // The handle type sets the reach of the commit or rollback: one connection, or the environment
  // as a whole.
  switch (type) {
    case SQL_HANDLE_DBC:
      return dbfDbcCall(h, SQL_API_SQLENDTRAN, [&](BaseConnection& c) { return c.SQLTransact(completion); });
    case SQL_HANDLE_ENV:
      return dbfEnvCall(h, SQL_API_SQLENDTRAN, [&](BaseEnv& e) { return e.SQLTransact(completion); });
    default:
      return SQL_SUCCESS;
  }
}

// ---- environment -----------------------------------------------------------------------

DBF_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV h, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                           SQLINTEGER* stringLength) {
  return dbfEnvCall(h, SQL_API_SQLGETENVATTR,
                    [&](BaseEnv& e) { return e.SQLGetEnvAttr(attribute, value, bufferLength, stringLength); });
}

DBF_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV h, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  return dbfEnvCall(h, SQL_API_SQLSETENVATTR,
                    [&](BaseEnv& e) { return e.SQLSetEnvAttr(attribute, value, stringLength); });
}

// ---- descriptors -----------------------------------------------------------------------

DBF_EXPORT SQLRETURN SQL_API SQLGetDescField(SQLHDESC h, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                             SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  return dbfDescCall(h, SQL_API_SQLGETDESCFIELD, [&](BaseDescriptor& d) {
    return d.SQLGetDescField(record, field, value, bufferLength, stringLength);
  });
}

DBF_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC h, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                             SQLINTEGER bufferLength) {
  return dbfDescCall(h, SQL_API_SQLSETDESCFIELD,
                     [&](BaseDescriptor& d) { return d.SQLSetDescField(record, field, value, bufferLength); });
}

DBF_EXPORT SQLRETURN SQL_API SQLGetDescRec(SQLHDESC h, SQLSMALLINT record, SQLCHAR* name, SQLSMALLINT bufferLength,
                                           SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                           SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                           SQLSMALLINT* nullable) {
  return dbfDescCall(h, SQL_API_SQLGETDESCREC, [&](BaseDescriptor& d) {
    return d.SQLGetDescRec(record, name, bufferLength, stringLength, type, subType, length, precision, scale,
                           nullable);
  });
}

DBF_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC h, SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subType,
                                           SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                           SQLLEN* stringLength, SQLLEN* indicator) {
  // data, stringLength and indicator are deferred pointers in ODBC: their addresses are kept for
  // later fetches or executions, so the application's buffers must outlive this call.
  return dbfDescCall(h, SQL_API_SQLSETDESCREC, [&](BaseDescriptor& d) {
    return d.SQLSetDescRec(record, type, subType, length, precision, scale, data, stringLength, indicator);
  });
}

DBF_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source, SQLHDESC target) {
  // The helper checks only the handle it is called with, the target, so the source needs its own
  // check before it is dereferenced. Errors of the copy are recorded on the target.
  if (!baseIsLiveHandle(source, SQL_HANDLE_DESC)) return SQL_INVALID_HANDLE;
  return dbfDescCall(target, SQL_API_SQLCOPYDESC, [&](BaseDescriptor& d) {
    return d.copyFrom(*static_cast<BaseDescriptor*>(static_cast<BaseHandle*>(source)));
  });
}
