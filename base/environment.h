// The ODBC environment handle: environment attributes (ODBC version, pooling, output NTS),
// the list of its connections, and the transaction operation over all of them.
// Created by the driver's SQLAllocHandle for a driver number; owns no connections (the
// application frees them), but a connection unregisters itself when destroyed.
#pragma once
#include <mutex>
#include <vector>

#include "base/handle.h"
#include "util/status.h"

constexpr U16 ODN_DBASE = 4;  // the driver number of the dBASE-family driver

class BaseEnv : public BaseHandle {
 public:
  explicit BaseEnv(U16 driverNumber);
  ~BaseEnv() override;

  // Second step of construction; UTFAILURE after recording an error.
  UtStatus initialize();

  std::recursive_mutex& getSerialMutex() override { return Mutex; }
  bool getOdbc2Behavior() const override { return OdbcVersion == SQL_OV_ODBC2; }
  U16 getDriverNumber() const { return DriverNumber; }
  SQLINTEGER getOdbcVersion() const { return OdbcVersion; }

  SQLRETURN SQLSetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  SQLRETURN SQLGetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                          SQLINTEGER* stringLength);
  // SQLEndTran on the environment: commits or rolls back every connection.
  SQLRETURN SQLTransact(SQLSMALLINT completionType);

  void addConnection(BaseConnection* c);
  void removeConnection(BaseConnection* c);
  bool hasConnections();

 private:
  U16 DriverNumber;
  std::recursive_mutex Mutex;
  SQLINTEGER OdbcVersion = SQL_OV_ODBC3;
  SQLUINTEGER ConnectionPooling = SQL_CP_OFF;
  SQLUINTEGER CpMatch = SQL_CP_STRICT_MATCH;
  std::mutex ListMutex;
  std::vector<BaseConnection*> Connections;
};
