/*
 * Gives the ODBC tests a private driver manager configuration in a temporary directory, owners for
 * environment and connection handles, and the text of diagnostics and of command output. The
 * directory is built once, on the first call of odbcTestRoot, which also points the process
 * environment at it. The data directory, the driver string and the OdbcEnv constructor go through
 * that call, so the variables are set before an environment handle is allocated. A registered
 * gtest environment makes the same call before the first test and removes the directory after the
 * last.
 */
#include "odbc/odbc_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

std::string makeRoot() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
  char tmpl[] = "/tmp/dbf-odbc-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  std::string root = dir ? dir : "/tmp";
  std::filesystem::create_directories(root + "/data");
  std::ofstream(root + "/odbcinst.ini") << "[ZMdbf17]\nDescription=dBASE-family files\nDriver=" << DBF_DRIVER_PATH
                                        << "\nThreading=0\n";
  std::ofstream(root + "/odbc.ini") << "[dbftest]\nDescription=test data\nDriver=ZMdbf17\nDatabase=" << root
                                    << "/data\nCreateType=FOXPRO25\n\n[dbfone]\nDriver=ZMdbf17\nDatabase=" << root
                                    << "/data\nWorkArounds=4\nMaxConnections=1\n";
  std::ofstream(root + "/.odbc.ini") << "";
  setenv("ODBCSYSINI", root.c_str(), 1);
  setenv("ODBCINSTINI", "odbcinst.ini", 1);
  // The user file is empty, so the data sources come from odbc.ini in ODBCSYSINI and not from the
  // home of whoever runs the tests.
  setenv("ODBCINI", (root + "/.odbc.ini").c_str(), 1);
  setenv("HOME", root.c_str(), 1);
  return root;
}

// Registers the private configuration before any test makes an ODBC call.
class OdbcConfigEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { (void)odbcTestRoot(); }
  void TearDown() override { std::filesystem::remove_all(odbcTestRoot()); }
};

// gtest takes ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const Registered =
    ::testing::AddGlobalTestEnvironment(new OdbcConfigEnvironment);

}  // namespace

const std::string& odbcTestRoot() {
  static const std::string root = makeRoot();
  return root;
}

const std::string& odbcTestDataDir() {
  static const std::string dir = odbcTestRoot() + "/data";
  return dir;
}

std::string odbcDriverString(const std::string& extra) {
  return std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + odbcTestDataDir() + ";" + extra;
}

OdbcEnv::OdbcEnv(SQLINTEGER version) {
  (void)odbcTestRoot();
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
  // The version must be set before a connection can be allocated on the environment; the integer
  // travels in the pointer argument itself.
  SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(version)), 0);
}

OdbcEnv::~OdbcEnv() { SQLFreeHandle(SQL_HANDLE_ENV, Env); }

// Env is declared before Dbc, so it exists here and outlives the connection handle freed in the
// destructor body.
OdbcConnection::OdbcConnection(SQLINTEGER version) : Env(version) { SQLAllocHandle(SQL_HANDLE_DBC, Env.Env, &Dbc); }

OdbcConnection::~OdbcConnection() {
  // A connected handle cannot be freed, so the disconnect comes first.
  if (Connected) SQLDisconnect(Dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
}

SQLRETURN OdbcConnection::driverConnect(const std::string& text, std::string* out) {
  SQLCHAR buffer[4096];
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLDriverConnect(Dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
                                  buffer, sizeof buffer, &length, SQL_DRIVER_NOPROMPT);
  Connected = SQL_SUCCEEDED(rc);
  if (out && Connected) *out = reinterpret_cast<char*>(buffer);
  return rc;
}

std::string odbcState(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = "";
  SQLINTEGER native = 0;
  SQLCHAR text[512];
  SQLSMALLINT n = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &n))) return "";
  return reinterpret_cast<char*>(state);
}

std::string odbcDiagnostics(SQLSMALLINT type, SQLHANDLE h) {
  std::string all;
  // Records count from 1, and the first number without a record ends the loop.
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR text[1024];
    SQLSMALLINT n = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &n))) break;
    all += std::string(reinterpret_cast<char*>(state)) + " " + std::to_string(native) + " " +
           reinterpret_cast<char*>(text) + "\n";
  }
  return all;
}

std::string odbcRunCommand(const std::string& command) {
  std::string out;
  if (*DBF_SUBPROCESS_PRELOAD) {
    setenv("LD_PRELOAD", DBF_SUBPROCESS_PRELOAD, 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
  // The exit status is dropped and only standard output is read, so callers append "2>&1; echo
  // rc=$?" when they need more.
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
  if (!p) return out;
  std::array<char, 512> buf{};
  while (fgets(buf.data(), buf.size(), p.get())) out += buf.data();
  return out;
}
