// Table names and paths through the driver manager: every spelling of a name (quoted or not,
// with the data-file extension, in any case) finds the same file on a fresh connection and
// after other spellings ran; memo files are found whatever the case of their extension; and
// one rule for paths: names with "..", absolute names, the catalog position and symbolic links
// resolve inside the data directory unless AllowPathsOutside is set, for reads and writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "odbc/odbc_test_support.h"

namespace {

// data/: BIG.DBF, customer.dbf, b_daten.DBF with its memo b_daten.DBt, sub/T2.DBF, and
// symbolic links LINK -> ../outside and SLINK.DBF -> ../outside/SECRET.DBF.
// outside/: SECRET.DBF.
const char* const kFixtureScript = R"PY(
import os, sys
sys.path.insert(0, sys.argv[1])
import dbf_writer as w
root = sys.argv[2]
def table(path, value, memo=False):
    cols = [w.Column("ID", "N", 4), w.Column("NAME", "C", 8)] + ([w.Column("NOTE", "M", 10)] if memo else [])
    t = w.DbfWriter(path, cols, w.DBASE3)
    t.add([1, value] + (["memo of " + value] if memo else []))
    t.close()
table(os.path.join(root, "data", "BIG.DBF"), "big")
table(os.path.join(root, "data", "customer.dbf"), "customer")
table(os.path.join(root, "data", "sub", "T2.DBF"), "t2")
table(os.path.join(root, "outside", "SECRET.DBF"), "secret")
table(os.path.join(root, "data", "b_daten.DBF"), "daten", memo=True)
memo = [n for n in os.listdir(os.path.join(root, "data")) if n.lower() == "b_daten.dbt"][0]
os.rename(os.path.join(root, "data", memo), os.path.join(root, "data", "b_daten.DBt"))
os.symlink("../outside", os.path.join(root, "data", "LINK"))
os.symlink("../outside/SECRET.DBF", os.path.join(root, "data", "SLINK.DBF"))
)PY";

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class TableNamesTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    Root = odbcTestRoot() + "/names";
    std::filesystem::create_directories(Root + "/data/sub");
    std::filesystem::create_directories(Root + "/outside");
    const std::string script = Root + "/make_fixture.py";
    std::ofstream(script) << kFixtureScript;
    Built = odbcRunCommand("/usr/bin/python3 " + script + " " + DBF_SOURCE_DIR "/scripts " + Root + " 2>&1; echo rc=$?");
  }

 protected:
  void SetUp() override { ASSERT_NE(std::string::npos, Built.find("rc=0")) << Built; }

  // Connects afresh and runs `sql`: "rows:<first NAME>" on success, else "<state> <native>".
  static std::string run(const std::string& sql, const std::string& extra = "", OdbcConnection* reuse = nullptr) {
    OdbcConnection fresh;
    OdbcConnection& c = reuse ? *reuse : fresh;
    if (!c.Connected) {
      const std::string text = std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Root + "/data;" + extra;
      if (!SQL_SUCCEEDED(c.driverConnect(text))) return "connect " + odbcDiagnostics(SQL_HANDLE_DBC, c.Dbc);
    }
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, c.Dbc, &st);
    std::string result;
    if (!SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))) {
      SQLCHAR state[6] = "";
      SQLINTEGER native = 0;
      SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, nullptr, 0, nullptr);
      result = std::string(reinterpret_cast<char*>(state)) + " " + std::to_string(native);
    } else {
      SQLSMALLINT cols = 0;
      SQLNumResultCols(st, &cols);
      result = "rows:";
      char name[64] = "";
      SQLLEN ind = 0;
      if (cols >= 2 && SQL_SUCCEEDED(SQLFetch(st)) && SQL_SUCCEEDED(SQLGetData(st, 2, SQL_C_CHAR, name, sizeof name, &ind)))
        result += std::string(name).substr(0, std::string(name).find(' '));
      if (cols == 0) result = "done";
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return result;
  }

  static std::string Root;
  static std::string Built;
};

std::string TableNamesTest::Root;
std::string TableNamesTest::Built;

struct NameCase {
  std::string Sql;
  std::string Extra;  // connection attributes
  std::string Expected;
};

TEST_F(TableNamesTest, EverySpellingFindsTheSameFileOnAFreshConnection) {
  const std::vector<NameCase> cases = {
      {"SELECT * FROM BIG", "", "rows:big"},
      {"SELECT * FROM big", "", "rows:big"},
      {"SELECT * FROM \"big.dbf\"", "", "rows:big"},
      {"SELECT * FROM \"BIG.DBF\"", "", "rows:big"},
      {"SELECT * FROM big.DBF", "", "rows:big"},
      {"SELECT * FROM customer.dbf", "", "rows:customer"},
      {"SELECT * FROM CUSTOMER.DBF", "", "rows:customer"},
      {"SELECT * FROM \"Customer.Dbf\"", "", "rows:customer"},
      {"SELECT * FROM \"customer\"", "", "rows:customer"},
      {"SELECT * FROM sub.T2", "", "rows:t2"},  // a relative qualifier lies below the data directory
      {"SELECT * FROM \"sub/t2\"", "", "rows:t2"},
      {"SELECT * FROM \"sub/T2.dbf\"", "", "rows:t2"},
      // The memo file's extension in mixed case (b_daten.DBt) is found like a table's.
      {"SELECT ID, NOTE FROM b_daten", "", "rows:memo"},
      {"SELECT * FROM nosuch", "", "42S02 30040"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(c.Expected, run(c.Sql, c.Extra)) << c.Sql;
}

TEST_F(TableNamesTest, TheOrderOfEarlierStatementsDoesNotMatter) {
  const std::vector<std::string> spellings = {"\"big.dbf\"", "\"BIG.DBF\"", "big", "Big.Dbf"};
  for (size_t first = 0; first < spellings.size(); ++first) {
    OdbcConnection c;
    for (size_t k = 0; k < spellings.size(); ++k) {
      const std::string& name = spellings[(first + k) % spellings.size()];
      EXPECT_EQ("rows:big", run("SELECT * FROM " + name, "", &c)) << name << " after " << spellings[first];
    }
  }
}

TEST_F(TableNamesTest, PathsResolveInsideTheDataDirectoryUnlessAllowed) {
  const std::string outside = Root + "/outside";
  const std::string data = Root + "/data";
  const std::string secret = fileBytes(outside + "/SECRET.DBF");
  const std::vector<NameCase> cases = {
      {"SELECT * FROM \"../outside/SECRET\"", "", "42000 4060"},
      {"SELECT * FROM \"" + outside + "/SECRET\"", "", "42000 4060"},
      {"SELECT * FROM \"" + outside + "\".SECRET", "", "42000 4060"},  // the catalog position
      {"SELECT * FROM \"sub/../../outside/SECRET\"", "", "42000 4060"},
      {"SELECT * FROM LINK.SECRET", "", "42000 4060"},  // a directory link leading out
      {"SELECT * FROM \"LINK/SECRET\"", "", "42000 4060"},
      {"SELECT * FROM SLINK", "", "42000 4060"},  // a file link leading out
      {"INSERT INTO \"../outside/SECRET\" (ID, NAME) VALUES (2, 'x')", "", "42000 4060"},
      {"UPDATE \"" + outside + "\".SECRET SET NAME = 'x'", "", "42000 4060"},
      {"DELETE FROM SLINK", "", "42000 4060"},
      // Inside the data directory: absolute names and the catalog that SQLTables reports.
      {"SELECT * FROM \"" + data + "\".BIG", "", "rows:big"},
      {"SELECT * FROM \"" + data + "/sub\".T2", "", "rows:t2"},
      {"SELECT * FROM \"" + data + "/BIG\"", "", "rows:big"},
      {"SELECT * FROM \"sub/../BIG\"", "", "rows:big"},
      // Allowed by the connection.
      {"SELECT * FROM \"../outside/SECRET\"", "AllowPathsOutside=Yes", "rows:secret"},
      {"SELECT * FROM \"" + outside + "\".SECRET", "AllowPathsOutside=1", "rows:secret"},
      {"SELECT * FROM SLINK", "APO=true", "rows:secret"},
      {"SELECT * FROM \"../outside/SECRET\"", "AllowPathsOutside=No", "42000 4060"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(c.Expected, run(c.Sql, c.Extra)) << c.Sql << " " << c.Extra;
  EXPECT_EQ(secret, fileBytes(outside + "/SECRET.DBF"));  // no refused write touched it
}

TEST_F(TableNamesTest, SQLTablesKeepsWorkingWithTheReportedCatalog) {
  OdbcConnection c;
  ASSERT_TRUE(SQL_SUCCEEDED(c.driverConnect(std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Root + "/data")));
  char catalog[1100] = "";
  SQLINTEGER n = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetConnectAttr(c.Dbc, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, &n));
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, c.Dbc, &st);
  auto tables = [&](const std::string& qualifier) {
    std::vector<std::string> names;
    SQLFreeStmt(st, SQL_CLOSE);
    if (!SQL_SUCCEEDED(SQLTables(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(qualifier.c_str())), SQL_NTS,
                                 nullptr, 0, nullptr, 0, nullptr, 0)))
      return std::vector<std::string>{odbcState(SQL_HANDLE_STMT, st)};
    char name[256];
    SQLLEN ind = 0;
    while (SQL_SUCCEEDED(SQLFetch(st)) && SQL_SUCCEEDED(SQLGetData(st, 3, SQL_C_CHAR, name, sizeof name, &ind)))
      names.push_back(name);
    return names;
  };
  EXPECT_EQ((std::vector<std::string>{"BIG", "b_daten", "customer"}), tables(catalog));
  EXPECT_EQ((std::vector<std::string>{"42000"}), tables(Root + "/outside"));
  // The catalog it reports names the tables it lists.
  EXPECT_EQ("rows:big", run("SELECT * FROM \"" + std::string(catalog) + "\".BIG", "", &c));
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

}  // namespace
