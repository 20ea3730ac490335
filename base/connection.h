// The ODBC connection handle of the framework: connection attributes, the connect sequence
// (SQLConnect, SQLDriverConnect, SQLBrowseConnect), SQLGetInfo, transactions, SQLNativeSql,
// and the statements and explicit descriptors allocated on it.
//
// Seams for the engine and the driver (virtual, overridden below):
//   connectInit(UtValueParser&)          parse the driver's attributes; UTFAILURE fails the connect
//   connectLogonDialogStart(window, prompt, parser)
//                                        the logon dialog; must end in finishConnect(parser)
//   connectLogon()                       open what the connection needs (called by finishConnect)
//   getAskedForInfo(infoType, value)     the driver's SQLGetInfo answers; true when answered
//   getConnectOption / setConnectOption  driver-specific connection options; HandledByDriver::No
//                                        passes the option on to the framework
//   allocStatement(BaseStatement*&)      create the driver's statement
//   drvrSetToAllocatedState()            undo connectLogon (SQLDisconnect, destruction)
//   engineCommit() / engineRollback()    end the ODBC transaction
//   isTransactionStarted()               uncommitted changes wait for SQLEndTran
//   engineNativeSql(in, out)             SQLNativeSql's translation
//   getResourceStr(id)                   the driver's resource strings (type names ...)
// Every seam returning UtStatus has recorded exactly one error when it fails.
#pragma once
#include <memory>
#include <mutex>
#include <string_view>
#include <string>
#include <vector>

#include "base/handle.h"
#include "base/type_info.h"
#include "util/status.h"
#include "util/value_parser.h"

class BaseEnv;
class BaseStatement;
class BaseDescriptor;

// Bits and steps of BaseConnection::WorkArounds.
constexpr U32 BASE_WA_REUSE_CONNECTION = 0x04;  // one connection per process may be handed out again
constexpr U32 BASE_WA_HANDLE_STEP = 4096;       // one extra handle given out for a reused connection

enum class BaseOptionResult : U8 { Handled, Failed, NotMine };

class BaseConnection : public BaseHandle {
 public:
  explicit BaseConnection(BaseEnv& env);
  ~BaseConnection() override;

  // Second step of construction (the framework's connection initialisation).
  UtStatus initialize();

  std::recursive_mutex& getSerialMutex() override { return Mutex; }
  bool getOdbc2Behavior() const override;
  BaseEnv& getOwnerEnv() { return Env; }
  bool isConnected() const { return Connected; }
  // SQL_ATTR_AUTOCOMMIT: on unless the application turned it off.
  bool isAutoCommit() const { return AutoCommit == SQL_AUTOCOMMIT_ON; }
  const std::string& getDatabaseName() const { return DatabaseName; }
  const std::string& getDataSource() const { return DataSource; }

  // ---- ODBC operations (called by the entry points inside a BaseCallScope) ----
  SQLRETURN SQLConnect(SQLCHAR* dsn, SQLSMALLINT dsnLength, SQLCHAR* user, SQLSMALLINT userLength, SQLCHAR* auth,
                       SQLSMALLINT authLength);
  SQLRETURN SQLDriverConnect(SQLHWND window, SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out,
                             SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion);
  SQLRETURN SQLBrowseConnect(SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out, SQLSMALLINT outMax,
                             SQLSMALLINT* outLength);
  SQLRETURN SQLDisconnect();
  SQLRETURN SQLGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                              SQLINTEGER* stringLength);
  SQLRETURN SQLSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  SQLRETURN SQLGetInfo(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength);
  SQLRETURN SQLNativeSql(SQLCHAR* in, SQLINTEGER inLength, SQLCHAR* out, SQLINTEGER outMax, SQLINTEGER* outLength);
  SQLRETURN SQLTransact(SQLSMALLINT completionType);
  // Commit or rollback without the handle checks (used by the environment too).
  SQLRETURN endTransaction(SQLSMALLINT completionType);

  // A new statement / explicit descriptor on this connection; null after recording an error.
  BaseStatement* createStatement();
  BaseDescriptor* createDescriptor();
  void removeStatement(BaseStatement* s);
  // The statement whose cursor name is `name` (ignoring case), or null.
  BaseStatement* findStatementByCursorName(std::string_view name);
  void removeDescriptor(BaseDescriptor* d);

  // The answer to an information request: the driver's own first, then the framework's.
  // False (HY096 recorded) for a type nobody answers.
  bool getInfo(U16 infoType, BaseInfoValue& value);

  // The value of `keyword` or `abbreviation` in the connect attributes, else `defaultValue`
  // (null when absent and no default).
  const char* getConnectionValue(UtValueParser& parser, const char* abbreviation, const char* keyword,
                                 const char* defaultValue);

  // Completes a connect after the logon dialog: connectLogon, then the connection is open and
  // the output connection string is built. UTFAILURE after recording an error.
  UtStatus finishConnect(UtValueParser& parser);

  // ---- seams ----
  virtual UtStatus allocStatement(BaseStatement*& statement);
  virtual UtStatus connectInit(UtValueParser& parser);
  virtual UtStatus connectLogon();
  virtual UtStatus connectLogonDialogStart(SQLHWND window, SQLUSMALLINT prompt, UtValueParser& parser);
  virtual bool getAskedForInfo(U16 infoType, BaseInfoValue& value);
  virtual BaseOptionResult getConnectOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER bufferLength,
                                            SQLINTEGER* stringLength);
  virtual BaseOptionResult setConnectOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER stringLength);
  virtual void drvrSetToAllocatedState();
  virtual UtStatus engineCommit();
  virtual UtStatus engineRollback();
  // Whether a transaction holds changes not yet committed or rolled back (SQLDisconnect then
  // fails with 25000).
  virtual bool isTransactionStarted();
  virtual UtStatus engineNativeSql(const std::string& in, std::string& out);
  virtual std::string getResourceStr(U32 id);
  // The file name of the loaded driver module (SQL_DRIVER_NAME).
  virtual std::string getDllName();
  // HY024 for a value outside an attribute's declared set (the attribute and its accepted
  // values named); a warning 01S00 naming each keyword that no declaration knows.
  static UtStatus checkAttributes(const UtValueParser& parser);
  // Declares the driver's keywords and abbreviations on the parser before it is read.
  virtual void declareAttributes(UtValueParser& parser);

  // The connection's type-information table: the first NumRowsTypeInfo rows are visible.
  const BaseTypeInfo* TypeInfo = nullptr;
  U16 NumRowsTypeInfo = 0;
  U16 TotalRowsTypeInfo = 0;

  // Settings the driver and the engine consult.
  std::string DatabaseName;       // the database directory (or container path)
  std::string DataSource;         // the DSN, empty for DRIVER= connections
  std::string DriverKeyword;      // the DRIVER value when one was given
  U32 WorkArounds = 0;
  U32 MaxConnections = 0;         // SQLGetInfo(SQL_MAX_DRIVER_CONNECTIONS): 0 no limit
  bool OpenReadOnly = false;
  bool IntlLanguage = false;
  bool SupportsNotNull = false;
  bool CaseInsensitiveFieldNames = false;
  bool PromptedForConnect = false;  // the connect string came through a logon dialog

 protected:
  // Adds the attributes the framework itself reads (DSN, UID, PWD, WorkArounds ...).
  UtStatus getConnectOptions(UtValueParser& parser);
  // Closes statements and descriptors and returns to the allocated state.
  void resetToAllocated();

 private:
  SQLRETURN connectWith(UtValueParser& parser, SQLHWND window, SQLUSMALLINT prompt, std::string* outString);
  // Adds to the parser the DSN's entries of odbc.ini that the string did not give.
  void mergeDataSource(UtValueParser& parser, const std::string& dsn);
  SQLRETURN writeInfo(const BaseInfoValue& v, SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength);

  BaseEnv& Env;
  std::recursive_mutex Mutex;
  bool Connected = false;
  std::string OutConnectString;
  std::vector<std::unique_ptr<BaseStatement>> Statements;
  std::vector<std::unique_ptr<BaseDescriptor>> Descriptors;

  // Connection attributes.
  SQLUINTEGER AutoCommit = SQL_AUTOCOMMIT_ON;
  SQLUINTEGER AccessMode = SQL_MODE_READ_WRITE;
  SQLUINTEGER LoginTimeout = 0;
  SQLUINTEGER ConnectionTimeout = 0;
  SQLUINTEGER TxnIsolation = 0;  // 0: the data source's default
  SQLUINTEGER MetadataId = SQL_FALSE;
  SQLPOINTER QuietMode = nullptr;
};
