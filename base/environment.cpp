/*
 * Keeps the environment's attributes and a registry of its connections, and ends transactions on
 * all the connected ones in one call. Attribute values are checked before they are stored; a
 * refused value records a state and leaves the old one in place. Two kinds of lock are involved:
 * ListMutex guards the registry alone, while a connection's serial mutex is held as its
 * transaction ends.
 */
#include "base/environment.h"

#include <algorithm>

#include "base/connection.h"
#include "base/output_buffers.h"

BaseEnv::BaseEnv(U16 driverNumber) : BaseHandle(SQL_HANDLE_ENV), DriverNumber(driverNumber) {}

BaseEnv::~BaseEnv() = default;

UtStatus BaseEnv::initialize() { return UTSUCCESS; }

SQLRETURN BaseEnv::SQLSetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  // Integer attributes arrive in the pointer argument itself, not behind it, so the pointer is not
  // dereferenced and only its low 32 bits count.
  SQLUINTEGER v = static_cast<SQLUINTEGER>(reinterpret_cast<SQLULEN>(value));
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      if (v != SQL_OV_ODBC2 && v != SQL_OV_ODBC3 && v != 380 /* SQL_OV_ODBC3_80 */) {
        baseAddState("HY024", "Invalid attribute value for SQL_ATTR_ODBC_VERSION");
        return SQL_ERROR;
      }
      // Once a connection is registered the version is frozen, so the choice between ODBC 2 and
      // ODBC 3 states cannot change under it.
      if (hasConnections()) {
        baseAddState("HY010", "Function sequence error: connections are allocated");
        return SQL_ERROR;
      }
      OdbcVersion = static_cast<SQLINTEGER>(v);
      return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_POOLING:
      if (v != SQL_CP_OFF && v != SQL_CP_ONE_PER_DRIVER && v != SQL_CP_ONE_PER_HENV) {
        baseAddState("HY024", "Invalid attribute value for SQL_ATTR_CONNECTION_POOLING");
        return SQL_ERROR;
      }
      ConnectionPooling = v;
      return SQL_SUCCESS;
    case SQL_ATTR_CP_MATCH:
      if (v != SQL_CP_STRICT_MATCH && v != SQL_CP_RELAXED_MATCH) {
        baseAddState("HY024", "Invalid attribute value for SQL_ATTR_CP_MATCH");
        return SQL_ERROR;
      }
      CpMatch = v;
      return SQL_SUCCESS;
    case SQL_ATTR_OUTPUT_NTS:
      // Nothing is stored for this attribute: SQLGetEnvAttr answers the constant SQL_TRUE.
      if (v != SQL_TRUE) {
        baseAddState("HYC00", "Optional feature not implemented: strings are always NUL terminated");
        return SQL_ERROR;
      }
      return SQL_SUCCESS;
    default:
      baseAddState("HY092", "Invalid attribute/option identifier");
      return SQL_ERROR;
  }
}

SQLRETURN BaseEnv::SQLGetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER* stringLength) {
  SQLUINTEGER v = 0;
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      v = static_cast<SQLUINTEGER>(OdbcVersion);
      break;
    case SQL_ATTR_CONNECTION_POOLING:
      v = ConnectionPooling;
      break;
    case SQL_ATTR_CP_MATCH:
      v = CpMatch;
      break;
    case SQL_ATTR_OUTPUT_NTS:
      v = SQL_TRUE;
      break;
    default:
      baseAddState("HY092", "Invalid attribute/option identifier");
      return SQL_ERROR;
  }
  if (value) *static_cast<SQLUINTEGER*>(value) = v;
  if (stringLength) *stringLength = sizeof(SQLUINTEGER);
  return SQL_SUCCESS;
}

SQLRETURN BaseEnv::SQLTransact(SQLSMALLINT completionType) {
  if (completionType != SQL_COMMIT && completionType != SQL_ROLLBACK) {
    baseAddState("HY012", "Invalid transaction operation code");
    return SQL_ERROR;
  }
  std::vector<BaseConnection*> list;
  {
    // Copies the list and drops ListMutex before any transaction is ended, so registering a
    // connection need not wait for that work.
    std::lock_guard<std::mutex> g(ListMutex);
    list = Connections;
  }
  SQLRETURN rc = SQL_SUCCESS;
  for (BaseConnection* c : list) {
    std::lock_guard<std::recursive_mutex> lock(c->getSerialMutex());
    if (!c->isConnected()) continue;
    size_t before = getErrorList().getCount();
    SQLRETURN one = c->endTransaction(completionType);
    (void)before;
    // A failing connection does not end the loop: the remaining ones still get their commit or
    // rollback, and the results are merged. With nothing connected the answer is SQL_SUCCESS.
    rc = baseMergeReturn(rc, one);
  }
  return rc;
}

void BaseEnv::addConnection(BaseConnection* c) {
  std::lock_guard<std::mutex> g(ListMutex);
  Connections.push_back(c);
}

void BaseEnv::removeConnection(BaseConnection* c) {
  std::lock_guard<std::mutex> g(ListMutex);
  Connections.erase(std::remove(Connections.begin(), Connections.end(), c), Connections.end());
}

bool BaseEnv::hasConnections() {
  std::lock_guard<std::mutex> g(ListMutex);
  return !Connections.empty();
}
