// Connecting through the driver manager: DRIVER= strings, DSNs, the connection attributes'
// edge cases, bad input, the driver's information answers and type information per create type.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "odbc/odbc_test_support.h"

namespace {

// Connects through the driver manager and checks what the open connection reports, or the
// diagnostic a refused one leaves. Tests build their own OdbcConnection, connect by string or by
// data source name, and read the outcome back through attributes and SQLGetInfo. The small helpers
// do those reads with EXPECT, so a failed read is recorded while the test carries on with an empty
// string or zero. Several tests are tables whose rows pair a connection string or create type with
// the answers expected.
std::string getInfoString(SQLHDBC dbc, SQLUSMALLINT type) {
  char buf[256] = "";
  SQLSMALLINT n = 0;
  EXPECT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc, type, buf, sizeof buf, &n))) << odbcDiagnostics(SQL_HANDLE_DBC, dbc);
  return buf;
}

// `small` must match the width of the info type. A 16-bit answer goes into `s`, since written into
// `v` it would fill only half of it; a 32-bit answer asked for with `small` set would run past
// `s`. ODBC ignores the buffer length for numeric answers, so passing sizeof v in both cases does
// no harm.
SQLUINTEGER getInfoNumber(SQLHDBC dbc, SQLUSMALLINT type, bool small) {
  SQLUINTEGER v = 0;
  SQLUSMALLINT s = 0;
  EXPECT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc, type, small ? static_cast<SQLPOINTER>(&s) : &v, sizeof v, nullptr)));
  return small ? s : v;
}

// Reads attribute 1045, the driver's own option that holds the create type as text. It needs an
// open connection.
std::string createTypeOption(SQLHDBC dbc) {
  char buf[64] = "";
  SQLINTEGER n = 0;
  EXPECT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttr(dbc, 1045, buf, sizeof buf, &n)));
  return buf;
}

}  // namespace

TEST(Connect, DriverStringConnectsAndDisconnects) {
  OdbcConnection c;
  std::string out;
  ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(odbcDriverString(), &out))) << odbcDiagnostics(SQL_HANDLE_DBC, c.Dbc);
  EXPECT_NE(out.find("Database=" + odbcTestDataDir()), std::string::npos) << out;
  EXPECT_NE(out.find("DRIVER="), std::string::npos) << out;
  char catalog[1100] = "";
  SQLINTEGER n = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetConnectAttr(c.Dbc, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, &n));
  EXPECT_EQ(odbcTestDataDir(), catalog);
  EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(c.Dbc));
  // The disconnect was made directly on the handle, so the helper's flag has to be brought into
  // step by hand.
  c.Connected = false;
  // The output string is complete enough to connect again.
  OdbcConnection again;
  EXPECT_TRUE(SQL_SUCCEEDED(again.driverConnect(out))) << out << odbcDiagnostics(SQL_HANDLE_DBC, again.Dbc);
}

TEST(Connect, DataSourceNameWithSQLConnect) {
  OdbcConnection c;
  SQLRETURN rc = SQLConnect(c.Dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("dbftest")), SQL_NTS, nullptr, 0,
                            nullptr, 0);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << odbcDiagnostics(SQL_HANDLE_DBC, c.Dbc);
  // SQLConnect was called on the raw handle and not through the helper, so the flag is set here.
  c.Connected = true;
  EXPECT_EQ("FOXPRO25", createTypeOption(c.Dbc));  // from odbc.ini
}

TEST(Connect, DataSourceEntriesYieldToTheConnectionString) {
  OdbcConnection c;
  // The data source alone gives FOXPRO25, as the test above shows; CLIPPER in the string must win
  // over it.
  ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect("DSN=dbftest;CT=CLIPPER"))) << odbcDiagnostics(SQL_HANDLE_DBC, c.Dbc);
  EXPECT_EQ("CLIPPER", createTypeOption(c.Dbc));
}

// Sits at global scope. The struct of the same name in connection_attributes_test.cpp is in an
// unnamed namespace, which keeps the two definitions apart if both are linked into one program.
struct AttributeCase {
  const char* Attributes;
  bool Connects;
  const char* CreateType;  // expected option 1045 when it connects
};

TEST(Connect, AttributeEdgeCases) {
  // Rows that name no create type expect DBASE5. Names are matched in any case and read back in
  // capitals: dbase3 gives DBASE3. The numeric rows mark the range of an unsigned 32-bit value:
  // 4294967295 is accepted, while 4294967296, -1 and 5s are refused.
  const AttributeCase cases[] = {
      {"", true, "DBASE5"},
      {"LockCompatibility=dBASE", true, "DBASE5"},
      {"LCOMP=nonsense", false, nullptr},  // HY024: outside the set (ConnectionAttributes)
      {"LockCompatibility=FOX;Locking=FILE", true, "DBASE5"},
      {"CreateType=FOXPRO1", false, nullptr},
      {"CreateType=Paradox", false, nullptr},
      {"CT=dbase3", true, "DBASE3"},
      {"CreateType=FOXPRO30", true, "FOXPRO30"},
      {"DataFileExtension=TXT", true, "DBASE5"},
      {"DataFileExtension=MDX", false, nullptr},
      {"DFE=a.b", false, nullptr},
      {"ExtensionCase=lower", true, "DBASE5"},
      {"AllowNullConstraints=1", true, "DBASE5"},  // warning 1205 for a type other than FoxPro 3.0
      {"LockTimeout=250;LockEscalation=0", true, "DBASE5"},
      {"LTO=0;LESC=4294967295", true, "DBASE5"},
      {"LockTimeout=5s", false, nullptr},
      {"LockEscalation=-1", false, nullptr},
      {"LTO=4294967296", false, nullptr},
  };
  for (const AttributeCase& k : cases) {
    OdbcConnection c;
    SQLRETURN rc = c.driverConnect(odbcDriverString(k.Attributes));
    // SQL_SUCCEEDED also covers success with information, so the AllowNullConstraints row counts
    // as connected in spite of its warning.
    EXPECT_EQ(k.Connects, SQL_SUCCEEDED(rc)) << k.Attributes << " " << odbcDiagnostics(SQL_HANDLE_DBC, c.Dbc);
    // Both conditions are needed: the option can be read only from an open connection, and
    // CreateType is null in rows that expect a refusal.
    if (k.Connects && SQL_SUCCEEDED(rc)) {
      EXPECT_EQ(k.CreateType, createTypeOption(c.Dbc)) << k.Attributes;
    }
    if (!k.Connects) {
      EXPECT_FALSE(odbcState(SQL_HANDLE_DBC, c.Dbc).empty()) << k.Attributes;
    }
  }
}

TEST(Connect, NullConstraintsWarnOutsideFoxPro30) {
  OdbcConnection c;
  SQLRETURN rc = c.driverConnect(odbcDriverString("ANC=1"));
  // The exact code matters here, because a plain success would mean that the warning was lost.
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc);
  SQLINTEGER native = 0;
  SQLCHAR state[6];
  // Only the native error is checked, so no message buffer is passed. The state buffer holds five
  // characters and the terminator.
  SQLGetDiagRec(SQL_HANDLE_DBC, c.Dbc, 1, state, &native, nullptr, 0, nullptr);
  EXPECT_EQ(1205, native);
}

TEST(Connect, BadInputGivesDiagnostics) {
  const std::string longDir(1100, 'd');
  const std::string cases[] = {
      std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=/no/such/directory",
      std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + DBF_DRIVER_PATH,  // a file, not a directory
      std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=/" + longDir,
      odbcDriverString("X=" + std::string(20000, 'x')),
      odbcDriverString("CT={unclosed"),
  };
  for (const std::string& text : cases) {
    OdbcConnection c;
    // Must be SQL_ERROR itself; a warning or an invalid handle does not pass. The text is cut to
    // 120 characters because one case is over 20000 long.
    EXPECT_EQ(SQL_ERROR, c.driverConnect(text)) << text.substr(0, 120);
    EXPECT_FALSE(odbcDiagnostics(SQL_HANDLE_DBC, c.Dbc).empty()) << text.substr(0, 120);
  }
}

TEST(Connect, DbqAndDefaultDirNameTheDatabase) {
  for (const char* key : {"DBQ", "DefaultDir"}) {
    OdbcConnection c;
    // Built without odbcDriverString so that the key under test is the only one naming the
    // directory.
    std::string text = std::string("DRIVER={") + DBF_DRIVER_PATH + "};" + key + "=" + odbcTestDataDir();
    ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(text))) << odbcDiagnostics(SQL_HANDLE_DBC, c.Dbc);
    char catalog[1100] = "";
    SQLGetConnectAttr(c.Dbc, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, nullptr);
    EXPECT_EQ(odbcTestDataDir(), catalog) << key;
  }
}

// The SQLUSMALLINT fields are read with getInfoNumber's `small` true and the SQLUINTEGER ones with
// false; a new field must follow the same split.
struct InfoCase {
  const char* CreateType;
  const char* VersionPrefix;
  SQLUSMALLINT MaxColumnName, MaxTableName, MaxColumnsInTable;
  SQLUINTEGER MaxIndexSize, MaxRowSize;
  int TypeRows;
};

TEST(Connect, InformationAndTypeInfoPerCreateType) {
  // The version prefixes end in a blank because the product name is appended to them. In ODBC a
  // maximum row size of 0, as for CLIPPER, means no limit or an unknown one.
  const InfoCase cases[] = {
      {"DBASE3", "01.00.0000 ", 128, 128, 255, 100, 4000, 5},
      {"DBASE4", "02.00.0000 ", 128, 128, 255, 100, 4000, 6},
      {"DBASE5", "05.00.0000 ", 128, 128, 1024, 100, 32767, 8},
      {"CLIPPER", "05.20.0000 ", 128, 128, 255, 250, 0, 5},
      {"FOXPRO25", "02.50.0000 ", 128, 128, 255, 240, 64770, 8},
      {"FOXPRO30", "03.00.0000 ", 128, 128, 255, 239, 64770, 14},
  };
  for (const InfoCase& k : cases) {
    OdbcConnection c;
    ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(odbcDriverString(std::string("CreateType=") + k.CreateType))))
        << k.CreateType << odbcDiagnostics(SQL_HANDLE_DBC, c.Dbc);
    std::string name = getInfoString(c.Dbc, SQL_DBMS_NAME);
    EXPECT_FALSE(name.empty());
    // The name itself is not fixed by the test, only that the version is the prefix followed by
    // that same name: for DBASE5, "05.00.0000 " and then the name.
    EXPECT_EQ(std::string(k.VersionPrefix) + name, getInfoString(c.Dbc, SQL_DBMS_VER)) << k.CreateType;
    EXPECT_EQ(k.MaxColumnName, getInfoNumber(c.Dbc, SQL_MAX_COLUMN_NAME_LEN, true)) << k.CreateType;
    EXPECT_EQ(k.MaxTableName, getInfoNumber(c.Dbc, SQL_MAX_TABLE_NAME_LEN, true)) << k.CreateType;
    EXPECT_EQ(k.MaxColumnsInTable, getInfoNumber(c.Dbc, SQL_MAX_COLUMNS_IN_TABLE, true)) << k.CreateType;
    EXPECT_EQ(k.MaxIndexSize, getInfoNumber(c.Dbc, SQL_MAX_INDEX_SIZE, false)) << k.CreateType;
    EXPECT_EQ(k.MaxRowSize, getInfoNumber(c.Dbc, SQL_MAX_ROW_SIZE, false)) << k.CreateType;

    SQLHSTMT st;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, c.Dbc, &st));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(st, SQL_ALL_TYPES))) << odbcDiagnostics(SQL_HANDLE_STMT, st);
    SQLSMALLINT cols = 0;
    SQLNumResultCols(st, &cols);
    // ODBC 3 defines 19 columns for the SQLGetTypeInfo result, whatever the create type; only the
    // row count varies.
    EXPECT_EQ(19, cols);
    int rows = 0;
    while (SQL_SUCCEEDED(SQLFetch(st))) ++rows;
    EXPECT_EQ(k.TypeRows, rows) << k.CreateType;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  // A database container connection: the container file names the database.
  {
    // An empty file is enough to connect to as a container. Database then names this file and not
    // its directory.
    const std::string dbc = odbcTestDataDir() + "/INFO.DBC";
    { std::FILE* f = std::fopen(dbc.c_str(), "wb"); ASSERT_NE(nullptr, f); std::fclose(f); }
    OdbcConnection c;
    ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + dbc +
                                              ";CreateType=FOXPRO30 DATABASE")))
        << odbcDiagnostics(SQL_HANDLE_DBC, c.Dbc);
    SQLHSTMT st;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, c.Dbc, &st));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(st, SQL_ALL_TYPES))) << odbcDiagnostics(SQL_HANDLE_STMT, st);
    int rows = 0;
    while (SQL_SUCCEEDED(SQLFetch(st))) ++rows;
    // The same 14 types as for plain FOXPRO30.
    EXPECT_EQ(14, rows) << "FOXPRO30 DATABASE";
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    std::remove(dbc.c_str());
  }
  OdbcConnection shortNames;
  ASSERT_TRUE(SQL_SUCCEEDED(shortNames.driverConnect(odbcDriverString("UseLongNames=0"))));
  // With long names off the limit falls from the 128 seen above to 8.
  EXPECT_EQ(8u, getInfoNumber(shortNames.Dbc, SQL_MAX_TABLE_NAME_LEN, true));
}

TEST(Connect, CreateTypeOptionCanBeWritten) {
  OdbcConnection c;
  ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(odbcDriverString())));
  EXPECT_EQ(SQL_SUCCESS, SQLSetConnectAttr(c.Dbc, 1045, const_cast<char*>("CLIPPER"), SQL_NTS));
  EXPECT_EQ("CLIPPER", createTypeOption(c.Dbc));
  // Writing the option is held to the same set of names as the connection string, where FOXPRO1 is
  // refused too.
  EXPECT_EQ(SQL_ERROR, SQLSetConnectAttr(c.Dbc, 1045, const_cast<char*>("FOXPRO1"), SQL_NTS));
  SQLUINTEGER one = 0;
  EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(c.Dbc, 1044, &one, sizeof one, nullptr));
  EXPECT_EQ(1u, one);
  // Integer attributes travel in the pointer argument itself. Autocommit is either 0 or 1, so 7 is
  // an invalid value and gives HY024.
  EXPECT_EQ(SQL_ERROR, SQLSetConnectAttr(c.Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(7), 0));
  EXPECT_EQ("HY024", odbcState(SQL_HANDLE_DBC, c.Dbc));
}
