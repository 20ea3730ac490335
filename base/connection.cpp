/*
 * Runs a connection from allocation through connect, attributes and transactions to disconnect,
 * calling virtual seams where an engine or driver can step in. The connect calls fill a parser and
 * meet in connectWith, which reads the settings, checks them and lets the logon step end in
 * finishConnect, where Connected becomes true. Connected gates new statements and descriptors,
 * transactions, SQLNativeSql and SQLGetInfo apart from two version questions. Attribute and
 * information requests go to the driver's seam first and to the framework's own answers after. The
 * connection owns its statements and descriptors.
 */
#include "base/connection.h"

#include <odbcinst.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "base/descriptor.h"
#include "base/environment.h"
#include "base/info_defaults.h"
#include "base/output_buffers.h"
#include "base/statement.h"

namespace {

// Longest connection string accepted from an application (bytes); a longer one is refused.
constexpr size_t BASE_MAX_CONNECT_STRING = 8192;

bool equalsCi(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

}  // namespace

BaseConnection::BaseConnection(BaseEnv& env) : BaseHandle(SQL_HANDLE_DBC), Env(env) { Env.addConnection(this); }

// Without the explicit clearing, members would be destroyed in reverse order of declaration,
// descriptors first, while statements may still refer to them. A derived class's part is already
// gone here, so virtual calls made while statements close reach this class's versions, not the
// driver's.
BaseConnection::~BaseConnection() {
  Statements.clear();
  Descriptors.clear();
  Env.removeConnection(this);
}

UtStatus BaseConnection::initialize() { return UTSUCCESS; }

bool BaseConnection::getOdbc2Behavior() const { return Env.getOdbc2Behavior(); }

// ---- default seams -------------------------------------------------------------------

UtStatus BaseConnection::allocStatement(BaseStatement*& statement) {
  statement = new BaseStatement(*this);
  return UTSUCCESS;
}

UtStatus BaseConnection::connectInit(UtValueParser&) { return UTSUCCESS; }
UtStatus BaseConnection::connectLogon() { return UTSUCCESS; }
// Without a dialog the connect goes straight on, whatever the prompt mode. An override that
// returns success without reaching finishConnect leaves Connected false, which connectWith reports
// as SQL_NO_DATA.
UtStatus BaseConnection::connectLogonDialogStart(SQLHWND, SQLUSMALLINT, UtValueParser& parser) {
  return finishConnect(parser);
}
bool BaseConnection::getAskedForInfo(U16, BaseInfoValue&) { return false; }
BaseOptionResult BaseConnection::getConnectOption(SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) {
  return BaseOptionResult::NotMine;
}
BaseOptionResult BaseConnection::setConnectOption(SQLINTEGER, SQLPOINTER, SQLINTEGER) {
  return BaseOptionResult::NotMine;
}
void BaseConnection::drvrSetToAllocatedState() {}
UtStatus BaseConnection::engineCommit() { return UTSUCCESS; }
UtStatus BaseConnection::engineRollback() { return UTSUCCESS; }
// With this default SQLDisconnect never refuses because of an open transaction, so an engine that
// delays its commits must override it.
bool BaseConnection::isTransactionStarted() { return false; }
UtStatus BaseConnection::engineNativeSql(const std::string& in, std::string& out) {
  out = in;
  return UTSUCCESS;
}
std::string BaseConnection::getResourceStr(U32) { return {}; }
std::string BaseConnection::getDllName() { return {}; }
void BaseConnection::declareAttributes(UtValueParser&) {}

// ---- statements and descriptors ---------------------------------------------------------

BaseStatement* BaseConnection::createStatement() {
  if (!Connected) {
    baseAddState("08003", "Connection not open");
    return nullptr;
  }
  BaseStatement* s = nullptr;
  // The seam may fail after setting the pointer, or succeed without setting it; both cases delete
  // what is there, and deleting null does nothing. The statement enters Statements only once
  // initialize has succeeded, so the loops over that list never meet a half-built one.
  if (utFailed(allocStatement(s)) || !s) {
    delete s;
    return nullptr;
  }
  if (utFailed(s->initialize())) {
    delete s;
    return nullptr;
  }
  Statements.emplace_back(s);
  return s;
}

BaseDescriptor* BaseConnection::createDescriptor() {
  if (!Connected) {
    baseAddState("08003", "Connection not open");
    return nullptr;
  }
  auto* d = new BaseAXDWR(*this);
  Descriptors.emplace_back(d);
  return d;
}

void BaseConnection::removeStatement(BaseStatement* s) {
  for (auto it = Statements.begin(); it != Statements.end(); ++it) {
    if (it->get() == s) {
      Statements.erase(it);
      return;
    }
  }
}

BaseStatement* BaseConnection::findStatementByCursorName(std::string_view name) {
  // Folds only ASCII letters, independent of the locale: CUR1 finds cur1, while the bytes of other
  // UTF-8 characters must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (auto& s : Statements) {
    const std::string& own = s->getCursorName();
    if (own.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < own.size() && same; ++i) same = lower(own[i]) == lower(name[i]);
    if (same) return s.get();
  }
  return nullptr;
}

void BaseConnection::removeDescriptor(BaseDescriptor* d) {
  // Statements drop their references first; erasing first would leave them pointing at a freed
  // descriptor.
  for (auto& s : Statements) s->forgetDescriptor(d);
  for (auto it = Descriptors.begin(); it != Descriptors.end(); ++it) {
    if (it->get() == d) {
      Descriptors.erase(it);
      return;
    }
  }
}

// Statements and descriptors go before the driver's side is undone, because closing them may still
// need it. The connection attributes and the settings read from the connect string are kept, so
// attributes set once still hold for the next connect on this handle.
void BaseConnection::resetToAllocated() {
  Statements.clear();
  Descriptors.clear();
  drvrSetToAllocatedState();
  Connected = false;
  OutConnectString.clear();
}

// ---- connect ---------------------------------------------------------------------------

const char* BaseConnection::getConnectionValue(UtValueParser& parser, const char* abbreviation, const char* keyword,
                                               const char* defaultValue) {
  const char* value = nullptr;
  parser.getConnectionValue(abbreviation ? abbreviation : "", keyword ? keyword : "", defaultValue, &value);
  return value;
}

// May run twice in one connect, the second time with the DSN's entries added. WorkArounds,
// MaxConnections and the switches change only when their key is present, so an earlier value
// survives a missing key; DataSource and DriverKeyword are set each time, to empty if absent.
UtStatus BaseConnection::getConnectOptions(UtValueParser& parser) {
  parser.addAttribute("DSN", "");
  parser.addAttribute("DRIVER", "");
  parser.addAttribute("UID", "");
  parser.addAttribute("PWD", "");
  parser.addAttribute("FILEDSN", "");
  parser.addAttribute("SAVEFILE", "");
  // Entries of a DSN that belong to the driver manager, not to the driver.
  for (const char* managerKey : {"Description", "Trace", "TraceFile", "Setup", "FileUsage", "UsageCount", "Threading",
                                 "CPTimeout", "CPTimeToLive", "CPReuse", "DontDLClose"})
    parser.addAttribute(managerKey, "");
  parser.addAttribute("WorkArounds", "WA", UT_VALUES_NUMBER);
  parser.addAttribute("MaxConnections", "MC", UT_VALUES_NUMBER);
  parser.addAttribute("IntlLanguage", "IL", UT_VALUES_SWITCH);
  parser.addAttribute("ReadOnly", "RO", UT_VALUES_SWITCH);
  const char* v = parser.getValue("DSN");
  DataSource = v ? v : "";
  v = parser.getValue("DRIVER");
  DriverKeyword = v ? v : "";
  // Keeps the low 12 bits. BASE_WA_HANDLE_STEP is 4096, so a given 4100 (4096 + 4) becomes 4 and
  // cannot pass for a connection that already has an extra handle.
  if ((v = getConnectionValue(parser, "WA", "WorkArounds", nullptr))) {
    WorkArounds = static_cast<U32>(std::strtoul(v, nullptr, 10)) & 0xFFF;  // the handle count is ours
  }
  if ((v = getConnectionValue(parser, "MC", "MaxConnections", nullptr))) {
    MaxConnections = static_cast<U32>(std::strtoul(v, nullptr, 10));
  }
  if ((v = getConnectionValue(parser, "IL", "IntlLanguage", nullptr))) utParseSwitch(v, IntlLanguage);
  if ((v = getConnectionValue(parser, "RO", "ReadOnly", nullptr))) utParseSwitch(v, OpenReadOnly);
  // An access mode of read-only set before connecting wins over a ReadOnly switch that is turned
  // off in the string.
  if (AccessMode == SQL_MODE_READ_ONLY) OpenReadOnly = true;
  return UTSUCCESS;
}

// A refused value ends the connect, while an unknown keyword only adds a warning. It must run
// after declareAttributes and getConnectOptions, because a keyword not declared by then counts as
// unknown.
UtStatus BaseConnection::checkAttributes(const UtValueParser& parser) {
  std::string keyword, value, accepted;
  if (parser.findRefusedValue(keyword, value, accepted)) {
    baseAddState("HY024", "Invalid attribute value: ") << keyword << "=" << value << " is not accepted; " << keyword
                                                         << " takes " << accepted;
    return UTFAILURE;
  }
  // Unknown keywords are ignored, as ODBC defines for SQLDriverConnect, but said.
  for (const std::string& unknown : parser.getUnknownKeywords())
    baseAddStateWarning("01S00", "Invalid connection string attribute: ")
        << unknown << " is not a keyword of this driver and was ignored";
  return UTSUCCESS;
}

void BaseConnection::mergeDataSource(UtValueParser& parser, const std::string& dsn) {
  if (dsn.empty() || dsn.size() > SQL_MAX_DSN_LENGTH * 4) return;
  // With a null key the call fills this buffer with the section's key names, each ended by a NUL
  // and the list by an empty name. The loop below therefore steps by the name's length plus one:
  // after UID it moves 4 bytes.
  std::vector<char> keys(8192, '\0');
  int n = SQLGetPrivateProfileString(dsn.c_str(), nullptr, "", keys.data(), static_cast<int>(keys.size()), "odbc.ini");
  if (n <= 0) return;
  for (const char* k = keys.data(); *k && k < keys.data() + keys.size(); k += std::strlen(k) + 1) {
    // A key given in the connection string wins over odbc.ini. Driver is skipped because there it
    // names the library for the driver manager to load, and in the parser it would pass for a
    // DRIVER keyword of the string.
    if (parser.hasValue(k) || equalsCi(k, "Driver")) continue;
    char value[4096] = "";
    SQLGetPrivateProfileString(dsn.c_str(), k, "", value, sizeof value, "odbc.ini");
    parser.setValue(k, value);
  }
}

UtStatus BaseConnection::finishConnect(UtValueParser& parser) {
  if (utFailed(connectLogon())) return UTFAILURE;
  Connected = true;
  OutConnectString = parser.getOutputString();
  return UTSUCCESS;
}

SQLRETURN BaseConnection::connectWith(UtValueParser& parser, SQLHWND window, SQLUSMALLINT prompt,
                                      std::string* outString) {
  if (Connected) {
    // An extra handle is counted as 4096 in WorkArounds: 4 + 4096 = 4100 reaches the step, so the
    // connect succeeds with the earlier output string, while 4 alone means a second connect on the
    // same handle and fails.
    if ((WorkArounds & 0xFFFF) >= BASE_WA_HANDLE_STEP) {  // a reused connection: already open
      if (outString) *outString = OutConnectString;
      return SQL_SUCCESS;
    }
    baseAddState("08002", "Connection name in use");
    return SQL_ERROR;
  }
  declareAttributes(parser);
  if (utFailed(getConnectOptions(parser))) return SQL_ERROR;
  // DSN entries are merged only when the string names no driver. The first read supplies the DSN
  // name, and the options are then read again to take in what the merge added.
  if (!DataSource.empty() && DriverKeyword.empty()) {
    mergeDataSource(parser, DataSource);
    if (utFailed(getConnectOptions(parser))) return SQL_ERROR;
  }
  // The order matters: values are checked before the driver parses them, and the logon comes last.
  // A failure at any of the three steps leads to resetToAllocated, so an override of
  // drvrSetToAllocatedState must cope with a logon that never ran.
  if (utFailed(checkAttributes(parser)) || utFailed(connectInit(parser)) ||
      utFailed(connectLogonDialogStart(window, prompt, parser))) {
    resetToAllocated();
    return SQL_ERROR;
  }
  if (!Connected) return SQL_NO_DATA;  // the user cancelled the logon dialog
  if (outString) *outString = OutConnectString;
  return SQL_SUCCESS;
}

SQLRETURN BaseConnection::SQLConnect(SQLCHAR* dsn, SQLSMALLINT dsnLength, SQLCHAR* user, SQLSMALLINT userLength,
                                     SQLCHAR*, SQLSMALLINT authLength) {
  std::string_view name, uid, none;
  // The third check passes a null text, so only the length of the authentication string is looked
  // at and its content does not reach the parser.
  if (!baseInputString(dsn, dsnLength, name) || !baseInputString(user, userLength, uid) ||
      !baseInputString(nullptr, authLength, none)) {
    return SQL_ERROR;
  }
  if (name.size() > SQL_MAX_DSN_LENGTH) {
    baseAddState("HY090", "Invalid string or buffer length: data source name too long");
    return SQL_ERROR;
  }
  UtValueParser parser;
  parser.setValue("DSN", name.empty() ? std::string_view("DEFAULT") : name);
  if (!uid.empty()) parser.setValue("UID", uid);
  return connectWith(parser, nullptr, SQL_DRIVER_NOPROMPT, nullptr);
}

SQLRETURN BaseConnection::SQLDriverConnect(SQLHWND window, SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out,
                                           SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion) {
  if (completion != SQL_DRIVER_NOPROMPT && completion != SQL_DRIVER_COMPLETE && completion != SQL_DRIVER_PROMPT &&
      completion != SQL_DRIVER_COMPLETE_REQUIRED) {
    baseAddState("HY110", "Invalid driver completion");
    return SQL_ERROR;
  }
  if (outMax < 0) {
    baseAddState("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  std::string_view text;
  if (!baseInputString(in, inLength, text)) return SQL_ERROR;
  if (text.size() > BASE_MAX_CONNECT_STRING) {
    baseAddState("HY090", "Invalid string or buffer length: the connection string is longer than ") << "8192 bytes";
    return SQL_ERROR;
  }
  UtValueParser parser;
  if (utFailed(parser.parse(text))) return SQL_ERROR;
  std::string result;
  SQLRETURN rc = connectWith(parser, window, completion, &result);
  if (!SQL_SUCCEEDED(rc)) return rc;
  // An output string that does not fit affects only the return code: the connection is already
  // open and stays so.
  return baseMergeReturn(rc, baseCopyOutString(result, out, outMax, outLength));
}

SQLRETURN BaseConnection::SQLBrowseConnect(SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out, SQLSMALLINT outMax,
                                           SQLSMALLINT* outLength) {
  // Every attribute has a default, so one round always completes the connection.
  return SQLDriverConnect(nullptr, in, inLength, out, outMax, outLength, SQL_DRIVER_NOPROMPT);
}

SQLRETURN BaseConnection::SQLDisconnect() {
  if (!Connected) {
    baseAddState("08003", "Connection not open");
    return SQL_ERROR;
  }
  // The handle count is tested before anything else is touched: while another handle shares the
  // connection, its statements and any open transaction stay as they are and the call succeeds.
  if ((WorkArounds & 0xFFFF) >= BASE_WA_HANDLE_STEP) return SQL_SUCCESS;  // still used by another handle
  for (auto& s : Statements) {
    if (s->isNeedingData()) {
      baseAddState("HY010", "Function sequence error: a statement is waiting for data");
      return SQL_ERROR;
    }
  }
  if (isTransactionStarted()) {
    baseAddState("25000", "Invalid transaction state: commit or roll back the transaction before disconnecting");
    return SQL_ERROR;
  }
  resetToAllocated();
  return SQL_SUCCESS;
}

// ---- attributes ------------------------------------------------------------------------

SQLRETURN BaseConnection::SQLSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  switch (setConnectOption(attribute, value, stringLength)) {
    case BaseOptionResult::Handled:
      return SQL_SUCCESS;
    case BaseOptionResult::Failed:
      return SQL_ERROR;
    case BaseOptionResult::NotMine:
      break;
  }
  // ODBC passes integer attributes in the pointer argument itself, and the low 32 bits are used. A
  // case that breaks out of the switch ends in the HY024 error at the bottom, so a case that
  // accepts its value must return.
  SQLUINTEGER v = static_cast<SQLUINTEGER>(reinterpret_cast<SQLULEN>(value));
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT:
      if (v != SQL_AUTOCOMMIT_ON && v != SQL_AUTOCOMMIT_OFF) break;
      // Turning autocommit on while connected first commits the open transaction. If that fails,
      // the old mode is kept, so the application can still choose to roll back.
      if (v == SQL_AUTOCOMMIT_ON && AutoCommit == SQL_AUTOCOMMIT_OFF && Connected && utFailed(engineCommit())) {
        return SQL_ERROR;
      }
      AutoCommit = v;
      return SQL_SUCCESS;
    case SQL_ATTR_ACCESS_MODE:
      if (v != SQL_MODE_READ_ONLY && v != SQL_MODE_READ_WRITE) break;
      AccessMode = v;
      // After a connect this replaces what the ReadOnly switch had set; before one, choosing
      // read-write does not stop the switch from applying.
      OpenReadOnly = v == SQL_MODE_READ_ONLY;
      return SQL_SUCCESS;
    case SQL_ATTR_LOGIN_TIMEOUT:
      LoginTimeout = v;
      return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_TIMEOUT:
      ConnectionTimeout = v;
      return SQL_SUCCESS;
    case SQL_ATTR_TXN_ISOLATION: {
      BaseInfoValue options;
      if (!getInfo(SQL_TXN_ISOLATION_OPTION, options)) return SQL_ERROR;
      // Exactly one level may be set: v & (v - 1) clears the lowest set bit, so 8 & 7 is 0 and
      // passes, while 6 & 5 is 4 and is refused as two levels.
      if (v == 0 || (v & (v - 1)) != 0) break;
      if ((options.Number & v) == 0) {
        baseAddState("HYC00", "Optional feature not implemented: that transaction isolation level");
        return SQL_ERROR;
      }
      TxnIsolation = v;
      return SQL_SUCCESS;
    }
    case SQL_ATTR_METADATA_ID:
      if (v != SQL_TRUE && v != SQL_FALSE) break;
      MetadataId = v;
      return SQL_SUCCESS;
    case SQL_ATTR_QUIET_MODE:
      // Stored from the full pointer, because v has lost the upper half on a 64-bit platform.
      QuietMode = value;
      return SQL_SUCCESS;
    case SQL_ATTR_ASYNC_ENABLE:
      if (v == SQL_ASYNC_ENABLE_OFF) return SQL_SUCCESS;
      baseAddState("HYC00", "Optional feature not implemented: asynchronous execution");
      return SQL_ERROR;
    case SQL_ATTR_CURRENT_CATALOG:
      baseAddState("HYC00", "Optional feature not implemented: changing the catalog");
      return SQL_ERROR;
    case SQL_ATTR_PACKET_SIZE:
    case SQL_ATTR_TRANSLATE_LIB:
    case SQL_ATTR_TRANSLATE_OPTION:
    case SQL_ATTR_ODBC_CURSORS:
      baseAddState("HYC00", "Optional feature not implemented: connection attribute ") << attribute;
      return SQL_ERROR;
    case SQL_ATTR_AUTO_IPD:
    case SQL_ATTR_CONNECTION_DEAD:
      baseAddState("HY092", "Invalid attribute/option identifier: read-only attribute ") << attribute;
      return SQL_ERROR;
    default:
      baseAddState("HY092", "Invalid attribute/option identifier ") << attribute;
      return SQL_ERROR;
  }
  baseAddState("HY024", "Invalid attribute value for connection attribute ") << attribute;
  return SQL_ERROR;
}

SQLRETURN BaseConnection::SQLGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                            SQLINTEGER* stringLength) {
  switch (getConnectOption(attribute, value, bufferLength, stringLength)) {
    case BaseOptionResult::Handled:
      return SQL_SUCCESS;
    case BaseOptionResult::Failed:
      return SQL_ERROR;
    case BaseOptionResult::NotMine:
      break;
  }
  SQLUINTEGER v = 0;
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT:
      v = AutoCommit;
      break;
    case SQL_ATTR_ACCESS_MODE:
      v = AccessMode;
      break;
    case SQL_ATTR_LOGIN_TIMEOUT:
      v = LoginTimeout;
      break;
    case SQL_ATTR_CONNECTION_TIMEOUT:
      v = ConnectionTimeout;
      break;
    case SQL_ATTR_TXN_ISOLATION: {
      v = TxnIsolation;
      // Zero means that no level was chosen, so the answer is the default level reported by the
      // driver or the framework.
      if (v == 0) {
        BaseInfoValue def;
        if (!getInfo(SQL_DEFAULT_TXN_ISOLATION, def)) return SQL_ERROR;
        v = def.Number;
      }
      break;
    }
    case SQL_ATTR_METADATA_ID:
      v = MetadataId;
      break;
    case SQL_ATTR_ASYNC_ENABLE:
      v = SQL_ASYNC_ENABLE_OFF;
      break;
    case SQL_ATTR_AUTO_IPD:
      v = SQL_FALSE;
      break;
    case SQL_ATTR_CONNECTION_DEAD:
      v = Connected ? SQL_CD_FALSE : SQL_CD_TRUE;
      break;
    case SQL_ATTR_QUIET_MODE:
      if (value) *static_cast<SQLPOINTER*>(value) = QuietMode;
      return SQL_SUCCESS;
    case SQL_ATTR_CURRENT_CATALOG:
      if (!Connected) {
        baseAddState("08003", "Connection not open");
        return SQL_ERROR;
      }
      return baseCopyOutString(DatabaseName, value, bufferLength, stringLength);
    default:
      baseAddState("HY092", "Invalid attribute/option identifier ") << attribute;
      return SQL_ERROR;
  }
  // Integer attributes have a fixed size, so bufferLength is not consulted, and a call with a null
  // value pointer still gets the length.
  if (value) *static_cast<SQLUINTEGER*>(value) = v;
  if (stringLength) *stringLength = sizeof(SQLUINTEGER);
  return SQL_SUCCESS;
}

// ---- information -----------------------------------------------------------------------

bool BaseConnection::getInfo(U16 infoType, BaseInfoValue& value) {
  // An answer from the driver hides those below, including the ones taken from this connection's
  // own settings.
  if (getAskedForInfo(infoType, value)) return true;
  switch (infoType) {
    case SQL_MAX_DRIVER_CONNECTIONS:
      value = BaseInfoValue::small(static_cast<U16>(MaxConnections));
      return true;
    case SQL_DATA_SOURCE_NAME:
      value = BaseInfoValue::string(DataSource);
      return true;
    case SQL_DATABASE_NAME:
      value = BaseInfoValue::string(DatabaseName);
      return true;
    case SQL_SERVER_NAME:
    case SQL_USER_NAME:
      value = BaseInfoValue::string("");
      return true;
    case SQL_DRIVER_NAME:
      value = BaseInfoValue::string(getDllName());
      return true;
    case SQL_DATA_SOURCE_READ_ONLY:
      value = BaseInfoValue::string(OpenReadOnly ? "Y" : "N");
      return true;
    default:
      break;
  }
  if (baseDefaultInfo(infoType, value)) return true;
  baseAddState("HY096", "Information type out of range: ") << infoType;
  return false;
}

SQLRETURN BaseConnection::writeInfo(const BaseInfoValue& v, SQLPOINTER value, SQLSMALLINT bufferLength,
                                    SQLSMALLINT* stringLength) {
  // Numbers have a fixed size, 2 bytes for Small and 4 for Integer, so bufferLength counts only
  // for strings.
  switch (v.ValueKind) {
    case BaseInfoValue::Kind::String:
      return baseCopyOutString(v.Text, value, bufferLength, stringLength);
    case BaseInfoValue::Kind::Small:
      if (value) *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(v.Number);
      if (stringLength) *stringLength = sizeof(SQLUSMALLINT);
      return SQL_SUCCESS;
    case BaseInfoValue::Kind::Integer:
      if (value) *static_cast<SQLUINTEGER*>(value) = v.Number;
      if (stringLength) *stringLength = sizeof(SQLUINTEGER);
      return SQL_SUCCESS;
  }
  return SQL_ERROR;
}

SQLRETURN BaseConnection::SQLGetInfo(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                     SQLSMALLINT* stringLength) {
  if (!Connected && infoType != SQL_ODBC_VER && infoType != SQL_DRIVER_ODBC_VER) {
    baseAddState("08003", "Connection not open");
    return SQL_ERROR;
  }
  BaseInfoValue v;
  if (!getInfo(infoType, v)) return SQL_ERROR;
  // The kind of answer is known only after getInfo, so the length is checked here; with a numeric
  // answer a negative length is ignored.
  if (v.ValueKind == BaseInfoValue::Kind::String && bufferLength < 0) {
    baseAddState("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  return writeInfo(v, value, bufferLength, stringLength);
}

// ---- transactions and SQL text ---------------------------------------------------------

SQLRETURN BaseConnection::endTransaction(SQLSMALLINT completionType) {
  if (completionType != SQL_COMMIT && completionType != SQL_ROLLBACK) {
    baseAddState("HY012", "Invalid transaction operation code");
    return SQL_ERROR;
  }
  if (!Connected) {
    baseAddState("08003", "Connection not open");
    return SQL_ERROR;
  }
  // All statements are checked before the engine is called: one waiting for data is in the middle
  // of an execution that ending the transaction would cut through.
  for (auto& s : Statements) {
    if (s->isNeedingData()) {
      baseAddState("HY010", "Function sequence error: a statement is waiting for data");
      return SQL_ERROR;
    }
  }
  UtStatus st = completionType == SQL_COMMIT ? engineCommit() : engineRollback();
  // On failure the cursors stay open, since the engine has not reported the end of the
  // transaction.
  if (utFailed(st)) return SQL_ERROR;
  // Cursors do not survive the end of a transaction (SQL_CURSOR_COMMIT_BEHAVIOR: close).
  for (auto& s : Statements) s->closeCursorAfterTransaction();
  return SQL_SUCCESS;
}

SQLRETURN BaseConnection::SQLTransact(SQLSMALLINT completionType) { return endTransaction(completionType); }

SQLRETURN BaseConnection::SQLNativeSql(SQLCHAR* in, SQLINTEGER inLength, SQLCHAR* out, SQLINTEGER outMax,
                                       SQLINTEGER* outLength) {
  if (!Connected) {
    baseAddState("08003", "Connection not open");
    return SQL_ERROR;
  }
  if (!in) {
    baseAddState("HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  std::string_view text;
  if (!baseInputString(in, inLength, text)) return SQL_ERROR;
  std::string result;
  if (utFailed(engineNativeSql(std::string(text), result))) return SQL_ERROR;
  // The default seam returns the text unchanged, so without an override the application gets its
  // own statement back.
  return baseCopyOutString(result, out, outMax, outLength);
}
