// CREATE TABLE and DROP TABLE through the driver manager: every type spelling of both grammars
// under every create type, allowed or refused, with the header bytes written; the limits and
// error numbers; the existing-table rules of each grammar; NOT NULL with AllowNullConstraints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "odbc/odbc_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

class CreateTableTest : public ::testing::Test {
 protected:
  // A fresh directory unless `keep`.
  void connect(const std::string& createType, const std::string& extra = "", bool keep = false) {
    disconnect();
    Dir = odbcTestRoot() + "/create-" + createType;
    if (!keep) std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    Con = std::make_unique<OdbcConnection>();
    ASSERT_TRUE(SQL_SUCCEEDED(Con->driverConnect("DRIVER={" DBF_DRIVER_PATH "};Database=" + Dir +
                                                 ";CreateType=" + createType + ";" + extra)));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con->Dbc, &St));
  }
  void disconnect() {
    if (St) SQLFreeHandle(SQL_HANDLE_STMT, St);
    St = SQL_NULL_HSTMT;
    Con.reset();
  }
  void TearDown() override { disconnect(); }

  // "ok" or the native error number of the failure (the state when there is none).
  std::string exec(const std::string& sql, bool native = false) {
    SQLSetStmtAttr(St, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(native ? SQL_NOSCAN_ON : SQL_NOSCAN_OFF), 0);
    const SQLRETURN rc = SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    SQLCHAR state[6] = "";
    SQLINTEGER nativeNumber = 0;
    SQLCHAR text[512] = "";
    // The error rather than a warning recorded before it (the native grammar's 4010).
    for (SQLSMALLINT r = 1; rc != SQL_SUCCESS; ++r) {
      if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, St, r, state, &nativeNumber, text, sizeof text, nullptr))) break;
      if (rc == SQL_SUCCESS_WITH_INFO || std::string(reinterpret_cast<char*>(state), 2) != "01") break;
    }
    SQLFreeStmt(St, SQL_CLOSE);
    if (rc == SQL_SUCCESS) return "ok";
    LastText = reinterpret_cast<char*>(text);
    if (rc == SQL_SUCCESS_WITH_INFO) return "info " + std::to_string(nativeNumber);
    return nativeNumber ? std::to_string(nativeNumber) : std::string(reinterpret_cast<char*>(state));
  }

  // Version, table flags, then type letter, width, decimals and flags of the first column, and
  // the memo file's extension when one was written: "83 00 M 10 0 00 DBT".
  std::string describe(const std::string& table) {
    const Bytes b = readFile(Dir + "/" + table + ".DBF");
    if (b.size() < 65) return "short";
    std::string out = hex2(b[0]) + " " + hex2(b[28]) + " " + std::string(1, static_cast<char>(b[43])) + " " +
                      std::to_string(b[48] | (b[43] == 'C' ? b[49] << 8 : 0)) + " " +
                      std::to_string(b[43] == 'C' ? 0 : b[49]) + " " + hex2(b[50]);
    for (const char* ext : {"DBT", "FPT"})
      if (std::filesystem::exists(Dir + "/" + table + "." + ext)) out += std::string(" ") + ext;
    return out;
  }

  std::unique_ptr<OdbcConnection> Con;
  SQLHSTMT St = SQL_NULL_HSTMT;
  std::string Dir;
  std::string LastText;
};

const char* const CREATE_TYPES[] = {"DBASE3", "DBASE4", "DBASE5", "CLIPPER", "FOXPRO25", "FOXPRO30"};

struct Spelling {
  const char* Type;
  bool Native;
  const char* Expected[6];  // per create type, in CREATE_TYPES order
};

// Each type keyword of the native grammar and each type name of the standard grammar (the
// type-information rows' names and the SQL aliases), by create type.
const Spelling SPELLINGS[] = {
    {"CHARACTER(10)", true, {"03 00 C 10 0 00", "03 00 C 10 0 00", "03 00 C 10 0 00", "03 00 C 10 0 00", "03 00 C 10 0 00", "30 00 C 10 0 00"}},
    {"CHAR(300)", true, {"1231", "1231", "1231", "03 00 C 300 0 00", "1231", "1231"}},
    {"NUMBER(5,2)", true, {"03 00 N 6 2 00", "03 00 N 6 2 00", "03 00 N 6 2 00", "03 00 N 6 2 00", "03 00 N 6 2 00", "30 00 N 6 2 00"}},
    {"NUMERIC(5)", true, {"03 00 N 5 0 00", "03 00 N 5 0 00", "03 00 N 5 0 00", "03 00 N 5 0 00", "03 00 N 5 0 00", "30 00 N 5 0 00"}},
    {"FLOAT(8,3)", true, {"1216", "03 00 F 9 3 00", "03 00 F 9 3 00", "1216", "1216", "1216"}},
    {"DATE", true, {"03 00 D 8 0 00", "03 00 D 8 0 00", "03 00 D 8 0 00", "03 00 D 8 0 00", "03 00 D 8 0 00", "30 00 D 8 0 00"}},
    {"LOGICAL", true, {"03 00 L 1 0 00", "03 00 L 1 0 00", "03 00 L 1 0 00", "03 00 L 1 0 00", "03 00 L 1 0 00", "30 00 L 1 0 00"}},
    {"MEMO", true, {"83 00 M 10 0 00 DBT", "8B 00 M 10 0 00 DBT", "8B 00 M 10 0 00 DBT", "83 00 M 10 0 00 DBT", "F5 00 M 10 0 00 FPT", "30 02 M 4 0 00 FPT"}},
    {"PICTURE", true, {"3825", "3825", "3825", "3825", "F5 00 P 10 0 00 FPT", "30 02 P 4 0 00 FPT"}},
    {"GENERAL", true, {"3825", "3825", "8B 00 G 10 0 00 DBT", "3825", "F5 00 G 10 0 00 FPT", "30 02 G 4 0 00 FPT"}},
    {"BINARY", true, {"3825", "3825", "8B 00 B 10 0 00 DBT", "3825", "3825", "3825"}},
    {"CURRENCY", true, {"3825", "3825", "3825", "3825", "3825", "30 00 Y 8 4 04"}},
    {"TIMESTAMP", true, {"3825", "3825", "3825", "3825", "3825", "30 00 T 8 0 04"}},
    {"DOUBLE(10,2)", true, {"3825", "3825", "3825", "3825", "3825", "30 00 B 8 2 04"}},
    {"INTEGER", true, {"3825", "3825", "3825", "3825", "3825", "30 00 I 4 0 04"}},
    {"DATE(8)", true, {"3824", "3824", "3824", "3824", "3824", "3824"}},
    {"VARCHAR(10)", true, {"3825", "3825", "3825", "3825", "3825", "3825"}},
    // The standard grammar: names of the type-information rows ...
    {"CHAR(10)", false, {"03 00 C 10 0 00", "03 00 C 10 0 00", "03 00 C 10 0 00", "03 00 C 10 0 00", "03 00 C 10 0 00", "30 00 C 10 0 00"}},
    {"NUMERIC(5,2)", false, {"03 00 N 6 2 00", "03 00 N 6 2 00", "03 00 N 6 2 00", "03 00 N 6 2 00", "03 00 N 6 2 00", "30 00 N 6 2 00"}},
    {"LOGICAL", false, {"03 00 L 1 0 00", "03 00 L 1 0 00", "03 00 L 1 0 00", "03 00 L 1 0 00", "03 00 L 1 0 00", "30 00 L 1 0 00"}},
    {"DATE", false, {"03 00 D 8 0 00", "03 00 D 8 0 00", "03 00 D 8 0 00", "03 00 D 8 0 00", "03 00 D 8 0 00", "30 00 D 8 0 00"}},
    {"MEMO", false, {"83 00 M 10 0 00 DBT", "8B 00 M 10 0 00 DBT", "8B 00 M 10 0 00 DBT", "83 00 M 10 0 00 DBT", "F5 00 M 10 0 00 FPT", "30 02 M 4 0 00 FPT"}},
    {"FLOAT(8,3)", false, {"3825", "03 00 F 9 3 00", "03 00 F 9 3 00", "3825", "03 00 F 9 3 00", "30 00 F 9 3 00"}},
    {"PICTURE", false, {"3825", "3825", "3825", "3825", "F5 00 P 10 0 00 FPT", "30 02 P 4 0 00 FPT"}},
    {"GENERAL", false, {"3825", "3825", "8B 00 G 10 0 00 DBT", "3825", "F5 00 G 10 0 00 FPT", "30 02 G 4 0 00 FPT"}},
    {"BINARY", false, {"3825", "3825", "8B 00 B 10 0 00 DBT", "3825", "3825", "3825"}},
    {"DOUBLE", false, {"3825", "3825", "3825", "3825", "3825", "30 00 B 8 0 04"}},
    {"CURRENCY", false, {"3825", "3825", "3825", "3825", "3825", "30 00 Y 8 4 04"}},
    {"INTEGER", false, {"3825", "3825", "3825", "3825", "3825", "30 00 I 4 0 04"}},
    {"TIMESTAMP", false, {"3825", "3825", "3825", "3825", "3825", "30 00 T 8 0 04"}},
    {"CHAR BINARY(6)", false, {"3825", "3825", "3825", "3825", "3825", "30 00 C 6 0 04"}},
    {"MEMO BINARY", false, {"3825", "3825", "3825", "3825", "3825", "30 02 M 4 0 04 FPT"}},
    // ... and SQL aliases.
    {"VARCHAR(10)", false, {"03 00 C 10 0 00", "03 00 C 10 0 00", "03 00 C 10 0 00", "03 00 C 10 0 00", "03 00 C 10 0 00", "30 00 C 10 0 00"}},
    {"DECIMAL(8,2)", false, {"03 00 N 9 2 00", "03 00 N 9 2 00", "03 00 N 9 2 00", "03 00 N 9 2 00", "03 00 N 9 2 00", "30 00 N 9 2 00"}},
    {"INT", false, {"3825", "3825", "3825", "3825", "3825", "30 00 I 4 0 04"}},
    {"DOUBLE PRECISION", false, {"3825", "3825", "3825", "3825", "3825", "30 00 B 8 0 04"}},
    {"BIT", false, {"03 00 L 1 0 00", "03 00 L 1 0 00", "03 00 L 1 0 00", "03 00 L 1 0 00", "03 00 L 1 0 00", "30 00 L 1 0 00"}},
    {"CHAR(10,2)", false, {"3824", "3824", "3824", "3824", "3824", "3824"}},
    {"NOSUCHTYPE", false, {"3825", "3825", "3825", "3825", "3825", "3825"}},
};

TEST_F(CreateTableTest, EveryTypeSpellingUnderEveryCreateType) {
  for (size_t t = 0; t < std::size(CREATE_TYPES); ++t) {
    connect(CREATE_TYPES[t]);
    for (size_t i = 0; i < std::size(SPELLINGS); ++i) {
      const Spelling& s = SPELLINGS[i];
      const std::string table = "T" + std::to_string(i);
      std::string result = exec("CREATE TABLE " + table + " (COL " + s.Type + ")", s.Native);
      if (result == "ok") result = describe(table);
      EXPECT_EQ(s.Expected[t], result) << CREATE_TYPES[t] << " " << (s.Native ? "native " : "standard ") << s.Type
                                       << " " << LastText;
    }
  }
}

TEST_F(CreateTableTest, HeaderLayoutAndMemoHeaders) {
  struct Case {
    const char* CreateType;
    size_t HeaderLength;
    unsigned RecordLength;
    unsigned Displacement;  // of the first column
  };
  // Two columns (C(10), MEMO): 32 x 3 + 1, plus 263 bytes of back-link for Visual FoxPro.
  const Case cases[] = {{"DBASE3", 97, 21, 0},   {"DBASE4", 97, 21, 0},   {"DBASE5", 97, 21, 0},
                        {"CLIPPER", 97, 21, 0},  {"FOXPRO25", 97, 21, 1}, {"FOXPRO30", 360, 15, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.CreateType);
    connect(c.CreateType);
    ASSERT_EQ("ok", exec("CREATE TABLE H (A CHAR(10), M MEMO)"));
    const Bytes b = readFile(Dir + "/H.DBF");
    ASSERT_EQ(c.HeaderLength, b.size());  // no records and no end-of-file byte
    EXPECT_EQ(0u, b[4] | b[5] | b[6] | b[7]);
    EXPECT_EQ(c.HeaderLength, size_t(b[8] | b[9] << 8));
    EXPECT_EQ(c.RecordLength, unsigned(b[10] | b[11] << 8));
    EXPECT_EQ(c.Displacement, unsigned(b[32 + 12]));
    EXPECT_EQ(0x0D, b[96]);
    const bool fox = std::string(c.CreateType).rfind("FOX", 0) == 0;
    const Bytes memo = readFile(Dir + (fox ? "/H.FPT" : "/H.DBT"));
    ASSERT_EQ(512u, memo.size());
    if (fox) {
      EXPECT_EQ((Bytes{0, 0, 0, 1, 0, 0, 2, 0}), Bytes(memo.begin(), memo.begin() + 8));
    } else {
      EXPECT_EQ((Bytes{1, 0, 0, 0}), Bytes(memo.begin(), memo.begin() + 4));
      const bool dbase4 = std::string(c.CreateType) == "DBASE4" || std::string(c.CreateType) == "DBASE5";
      const Bytes named = {'H', 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 2};  // DbfName, Version, BlockSize
      EXPECT_EQ(dbase4 ? named : Bytes(14, 0), Bytes(memo.begin() + 8, memo.begin() + 22));
    }
  }
}

TEST_F(CreateTableTest, LimitsAndErrorNumbers) {
  connect("DBASE4");
  const std::pair<const char*, const char*> native[] = {
      {"CREATE TABLE", "3820"},
      {"CREATE TABLE X.TXT (A CHAR(1))", "4017"},
      {"CREATE TABLE X A CHAR(1)", "3821"},
      {"CREATE TABLE X (\"\" CHAR(1))", "3822"},
      {"CREATE TABLE X (\"ELEVENCHARS\" CHAR(1))", "3823"},
      {"CREATE TABLE X (A CHAR(1) B CHAR(1))", "3824"},
      {"CREATE TABLE X (A CHAR 10)", "3821"},
      {"CREATE TABLE X (A CHAR(0))", "1231"},
      {"CREATE TABLE X (A NUMERIC(20,1))", "1232"},
      {"CREATE TABLE X (A NUMERIC(2,2))", "1233"},
      {"CREATE TABLE X (A NUMERIC(20))", "ok"},
      {"CREATE TABLE TOOLONGNAMEXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"
       "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX (A CHAR(1))", "3827"},
  };
  for (const auto& [sql, expected] : native) EXPECT_EQ(expected, exec(sql, true)) << sql << " " << LastText;
  const std::pair<const char*, const char*> standard[] = {
      {"CREATE TABLE S (1A CHAR(1))", "5107"},
      {"CREATE TABLE S (_A CHAR(1))", "3822"},
      {"CREATE TABLE S (ELEVENCHARS CHAR(1))", "3823"},
      {"CREATE TABLE S (A CHAR(1), a CHAR(2))", "3822"},
      {"CREATE TABLE S (A CHAR)", "3821"},
      {"CREATE TABLE S (A DATE(8))", "3824"},
      {"CREATE TABLE S (A CHAR(255))", "1231"},
      {"CREATE TABLE S (A NUMERIC(20,2))", "1232"},
      // Key constraints need an index, NOT NULL a table that records it: refused (HYC00).
      {"CREATE TABLE S (A CHAR(10) PRIMARY KEY)", "5102"},
      {"CREATE TABLE S (A CHAR(10), UNIQUE (A))", "5102"},
      {"CREATE TABLE S (A CHAR(10) NOT NULL)", "5102"},
      {"CREATE TABLE S (A CHAR(250), B CHAR(250), C CHAR(250), D CHAR(250), E CHAR(250), F CHAR(250), "
       "G CHAR(250), H CHAR(250), I CHAR(250), J CHAR(250), K CHAR(250), L CHAR(250), M CHAR(250), "
       "N CHAR(250), O CHAR(250), P CHAR(250), Q CHAR(250))", "3829"},
      {"CREATE TABLE S (A CHAR(10) NULL DEFAULT 'x')", "ok"},
      {"CREATE TABLE \"Q.DBF\" (A CHAR(1))", "ok"},
      {"CREATE TABLE \"Q.dbf\" (A CHAR(1))", "4010"},
  };
  for (const auto& [sql, expected] : standard) EXPECT_EQ(expected, exec(sql)) << sql << " " << LastText;
  // Nothing was made by the refused statements.
  EXPECT_FALSE(std::filesystem::exists(Dir + "/TOOLONGNAMEXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX.DBF"));
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(Dir)) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ((std::vector<std::string>{"Q.DBF", "S.DBF", "X.DBF"}), files);
}

TEST_F(CreateTableTest, AnExistingTableIsReplacedOnlyByTheNativeGrammarAndNeverWhileOpen) {
  connect("DBASE3");
  ASSERT_EQ("ok", exec("CREATE TABLE E (A CHAR(4))"));
  ASSERT_EQ("ok", exec("INSERT INTO E VALUES ('keep')"));
  const Bytes before = readFile(Dir + "/E.DBF");
  // The standard grammar never replaces.
  EXPECT_EQ("4010", exec("CREATE TABLE E (B CHAR(2))"));
  // Nor does the native one while the connection has the table open.
  EXPECT_EQ("4019", exec("CREATE TABLE E (B CHAR(2))", true));
  EXPECT_EQ(before, readFile(Dir + "/E.DBF"));
  connect("DBASE3", "", true);
  const std::string ini = Dir + "/UTDBF.INI";
  std::ofstream(ini) << "[E.DBF]\nMAINTAIN0=E1.NDX\n[N.DBF]\nMAINTAIN0=STALE.NDX\n";
  // Another program holding the file: the native grammar's replacement fails and changes
  // nothing, not even the table's UTDBF.INI section.
  const std::string holder = "exec 9<" + Dir + "/E.DBF; flock -s 9; echo held; sleep 3";
  FILE* h = popen(("/bin/sh -c '" + holder + "'").c_str(), "r");
  char line[16] = "";
  ASSERT_TRUE(std::fgets(line, sizeof line, h));
  EXPECT_EQ("1510", exec("CREATE TABLE E (B CHAR(2))", true));
  EXPECT_EQ(before, readFile(Dir + "/E.DBF"));
  pclose(h);
  auto iniText = [&] {
    std::ifstream in(ini);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ("[E.DBF]\nMAINTAIN0=E1.NDX\n[N.DBF]\nMAINTAIN0=STALE.NDX\n", iniText());
  // A table another program removed while this connection had it open can be made anew, and
  // the new file is the one read.
  // (The section lists E1.NDX, which is not there: warning 30040, the table stays writable.)
  ASSERT_EQ("info 30040", exec("SELECT * FROM E"));
  std::filesystem::remove(Dir + "/E.DBF");
  EXPECT_EQ("ok", exec("CREATE TABLE E (C CHAR(4))"));
  EXPECT_EQ("ok", exec("INSERT INTO E (C) VALUES ('anew')"));
  EXPECT_EQ("03 00 C 4 0 00", describe("E"));
  connect("DBASE3", "", true);
  // Alone, it replaces (warning 4010 at parse), and a new table inherits no stale section.
  EXPECT_EQ("info 4010", exec("CREATE TABLE E (B CHAR(2))", true));
  EXPECT_EQ("03 00 C 2 0 00", describe("E"));
  EXPECT_EQ("ok", exec("CREATE TABLE N (A CHAR(1))"));
  EXPECT_EQ("", iniText());
}

TEST_F(CreateTableTest, NullConstraintsForVisualFoxPro) {
  connect("FOXPRO30", "AllowNullConstraints=1");
  std::string columns;
  for (int i = 0; i < 9; ++i) columns += std::string(i ? ", " : "") + "C" + std::to_string(i) + " CHAR(1)";
  ASSERT_EQ("ok", exec("CREATE TABLE N (" + columns + ", K CHAR(2) NOT NULL)"));
  const Bytes b = readFile(Dir + "/N.DBF");
  // Eleven descriptors (ten columns and _NullFlags), terminator, back-link.
  ASSERT_EQ(32u * 12 + 1 + 263, b.size());
  const size_t flags = 32 * 11;
  EXPECT_EQ("_NullFlags", std::string(reinterpret_cast<const char*>(&b[flags])));
  EXPECT_EQ('0', b[flags + 11]);
  EXPECT_EQ(2, b[flags + 16]);     // nine nullable columns: two bytes
  EXPECT_EQ(0x05, b[flags + 18]);  // hidden system column, binary
  EXPECT_EQ(1u + 9 + 2, unsigned(b[flags + 12]));  // at the end of the record
  EXPECT_EQ(0x02, b[32 + 18]);     // C0 nullable
  EXPECT_EQ(0x00, b[32 * 10 + 18]);  // K not
  ASSERT_EQ("ok", exec("INSERT INTO N (C0, K) VALUES (NULL, 'k')"));
  SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT C0, K FROM N")), SQL_NTS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(St)));
  char value[8];
  SQLLEN length = 0;
  SQLGetData(St, 1, SQL_C_CHAR, value, sizeof value, &length);
  EXPECT_EQ(SQL_NULL_DATA, length);
  SQLFreeStmt(St, SQL_CLOSE);
}

TEST_F(CreateTableTest, DatabaseContainerConnectionsRefuseDataDefinition) {
  connect("FOXPRO30");
  ASSERT_EQ("ok", exec("CREATE TABLE FREE (A CHAR(1))"));
  disconnect();
  const std::string dbc = Dir + "/X.DBC";
  std::ofstream(dbc, std::ios::binary) << "container";
  Con = std::make_unique<OdbcConnection>();
  ASSERT_TRUE(SQL_SUCCEEDED(Con->driverConnect("DRIVER={" DBF_DRIVER_PATH "};Database=" + dbc +
                                               ";CreateType=FOXPRO30 DATABASE")));
  ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con->Dbc, &St));
  for (const char* sql : {"CREATE TABLE C (A CHAR(1))", "DROP TABLE FREE", "PACK FREE"}) {
    EXPECT_EQ("5102", exec(sql)) << sql;
    EXPECT_NE(std::string::npos, LastText.find("FOXPRO30 DATABASE")) << LastText;
  }
  EXPECT_FALSE(std::filesystem::exists(Dir + "/C.DBF"));
  EXPECT_TRUE(std::filesystem::exists(Dir + "/FREE.DBF"));
}

TEST_F(CreateTableTest, DropTableRefusesATableOfADatabaseContainer) {
  connect("FOXPRO30");
  ASSERT_EQ("ok", exec("CREATE TABLE OWNED (A CHAR(1))"));
  ASSERT_EQ("ok", exec("CREATE TABLE FREE (A CHAR(1))"));
  // The back-link names the container the table belongs to.
  Bytes b = readFile(Dir + "/OWNED.DBF");
  const std::string link = "sales.dbc";
  std::copy(link.begin(), link.end(), b.end() - 263);
  std::ofstream(Dir + "/OWNED.DBF", std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                             static_cast<std::streamsize>(b.size()));
  EXPECT_EQ("1288", exec("DROP TABLE OWNED"));
  EXPECT_NE(std::string::npos, LastText.find("sales.dbc")) << LastText;
  EXPECT_TRUE(std::filesystem::exists(Dir + "/OWNED.DBF"));
  EXPECT_EQ("ok", exec("DROP TABLE FREE"));
  EXPECT_FALSE(std::filesystem::exists(Dir + "/FREE.DBF"));
  EXPECT_EQ("4036", exec("DROP TABLE FREE"));
}

TEST_F(CreateTableTest, CompanionFilesWhoseExtensionHasTheOtherCase) {
  connect("DBASE4");
  ASSERT_EQ("ok", exec("CREATE TABLE LC (A CHAR(2), M MEMO)"));
  ASSERT_EQ("ok", exec("INSERT INTO LC VALUES ('a', 'first memo')"));
  ASSERT_EQ("ok", exec("INSERT INTO LC VALUES ('b', 'second memo')"));
  ASSERT_EQ("ok", exec("DELETE FROM LC WHERE A = 'a'"));
  disconnect();
  std::filesystem::rename(Dir + "/LC.DBT", Dir + "/LC.dbt");
  connect("DBASE4", "", true);
  // PACK finds the memo file as the table layer does, and keeps its value.
  ASSERT_EQ("ok", exec("PACK LC")) << LastText;
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT M FROM LC")), SQL_NTS));
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(St));
  char value[32] = "";
  SQLGetData(St, 1, SQL_C_CHAR, value, sizeof value, nullptr);
  EXPECT_STREQ("second memo", value);
  EXPECT_EQ(SQL_NO_DATA, SQLFetch(St));
  SQLFreeStmt(St, SQL_CLOSE);
  // DROP TABLE deletes it.
  ASSERT_EQ("ok", exec("DROP TABLE LC"));
  EXPECT_TRUE(std::filesystem::is_empty(Dir));
}

// A directory in the way of a file a statement must create is a real failure at that step: the
// statement fails and the table is as it was, with nothing of the statement left behind.
TEST_F(CreateTableTest, AFailedStepLeavesTheTableAsItWas) {
  connect("DBASE4");
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  // CREATE TABLE whose memo file cannot be made deletes the table file it made.
  std::filesystem::create_directory(Dir + "/F.DBT");
  EXPECT_EQ("1510", exec("CREATE TABLE F (A CHAR(1), M MEMO)"));
  EXPECT_EQ((std::vector<std::string>{"F.DBT"}), files());
  std::filesystem::remove(Dir + "/F.DBT");

  ASSERT_EQ("ok", exec("CREATE TABLE E (A CHAR(4), M MEMO)"));
  ASSERT_EQ("ok", exec("INSERT INTO E VALUES ('one', 'memo one')"));
  ASSERT_EQ("ok", exec("INSERT INTO E VALUES ('two', 'memo two')"));
  ASSERT_EQ("ok", exec("DELETE FROM E WHERE A = 'one'"));
  const Bytes table = readFile(Dir + "/E.DBF"), memo = readFile(Dir + "/E.DBT");
  const struct {
    const char* Blocker;
    const char* Sql;
  } cases[] = {
      {"E.D$F", "PACK E"},
      {"E.D$T", "PACK E"},
      {"E.D$F", "ALTER TABLE E ADD B CHAR(2)"},
      {"E.D$F", "ALTER TABLE E DROP COLUMN M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::filesystem::create_directory(Dir + "/" + c.Blocker);
    EXPECT_NE("ok", exec(c.Sql));
    EXPECT_EQ(table, readFile(Dir + "/E.DBF"));
    EXPECT_EQ(memo, readFile(Dir + "/E.DBT"));
    std::vector<std::string> expected = {"E.DBF", "E.DBT", c.Blocker};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, files());
    std::filesystem::remove(Dir + "/" + c.Blocker);
  }
  // Without the obstacles they run.
  EXPECT_EQ("ok", exec("PACK E"));
  EXPECT_EQ("ok", exec("ALTER TABLE E DROP COLUMN M"));
  EXPECT_EQ((std::vector<std::string>{"E.DBF"}), files());
}

}  // namespace
