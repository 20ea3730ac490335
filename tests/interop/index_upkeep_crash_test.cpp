// A writer that dies inside a transaction (killed with SIGKILL after inserts, key updates and
// deletes it did not commit) leaves its journal; the next opener rolls the table back, and the
// table's indexes are brought back to the records with it, for every index format: VERIFY
// INDEX passes and the committed rows are all there.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>

#include "interop/index_upkeep_support.h"

namespace {

using namespace upkeep;

class CrashUpkeepTest : public IndexUpkeepFixture, public ::testing::WithParamInterface<UpkeepCase> {};

// In the child: the statements in one transaction, then death without COMMIT.
[[noreturn]] void writeAndDie(const std::string& connect, int round) {
  OdbcConnection con;
  SQLHSTMT st = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(con.driverConnect(connect)) || SQLAllocHandle(SQL_HANDLE_STMT, con.Dbc, &st) != SQL_SUCCESS)
    ::_exit(2);
  SQLSetConnectAttr(con.Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  const std::string statements[] = {
      "UPDATE T SET NAME = 'dead" + std::to_string(round) + "', AMT = AMT + 500 WHERE ID <= 60",
      "INSERT INTO T VALUES (900, 'ghost', 1)",
      "INSERT INTO T VALUES (901, 'ghost', 2)",
      "DELETE FROM T WHERE ID > 150",
      "UPDATE T SET NAME = 'n1' WHERE ID = 70",
  };
  for (const std::string& sql : statements)
    if (!SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS)))
      ::_exit(3);
  ::kill(::getpid(), SIGKILL);
  ::_exit(4);
}

TEST_P(CrashUpkeepTest, ADeadWritersUncommittedChangesLeaveNoKeysBehind) {
  const UpkeepCase& c = GetParam();
  makeTable(std::string("upkeep-crash-") + c.Name, c.CreateType, "CREATE TABLE T (ID NUMERIC(6,0), NAME CHAR(10), AMT NUMERIC(8,2))", c.Make);
  if (HasFatalFailure()) return;
  for (int id = 1; id <= 200; ++id)
    ASSERT_EQ("ok", exec("INSERT INTO T VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id * 7 % 90) + "', " +
                         std::to_string(id % 50 * 11 - 100) + ")"))
        << LastText;
  disconnect();
  const std::string connectText = "DRIVER={" DBF_DRIVER_PATH "};Database=" + Dir + ";" + Attributes;
  for (int round = 0; round < 3; ++round) {
    const pid_t child = ::fork();
    if (child == 0) writeAndDie(connectText, round);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer did not get as far as its death: " << status;
    if (round == 2) {
      // The journal is rolled back by a connection that only reads: the indexes follow too.
      OdbcConnection reader;
      ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(reader.Dbc, SQL_ATTR_ACCESS_MODE,
                                               reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0));
      ASSERT_TRUE(SQL_SUCCEEDED(reader.driverConnect(connectText)));
      SQLHSTMT st = SQL_NULL_HSTMT;
      ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, reader.Dbc, &st));
      EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT * FROM T")), SQL_NTS)))
          << odbcDiagnostics(SQL_HANDLE_STMT, st);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    connect(Attributes);
    EXPECT_EQ(200, count("SELECT COUNT(*) FROM T")) << LastText;
    EXPECT_EQ(0, count("SELECT COUNT(*) FROM T WHERE NAME LIKE 'dead%' OR NAME = 'ghost'"));
    for (const std::string& v : c.Verify) EXPECT_EQ("ok", exec(v)) << v << ": " << LastText;
    disconnect();
  }
}

// An index the writer's death left damaged (its first node overwritten here) cannot be brought
// back: the table opens read only with warning 1219 naming it, and writes are refused.
TEST(CrashUpkeepDamage, AnIndexDamagedByTheDeathMakesTheTableReadOnly) {
  const UpkeepCase c = upkeepCases().front();  // .ndx files
  ASSERT_STREQ("ndx", c.Name);
  const std::string dir = odbcTestRoot() + "/upkeep-crash-damaged";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string connectText = "DRIVER={" DBF_DRIVER_PATH "};Database=" + dir + ";CreateType=DBASE3;";
  auto run = [&](const std::string& sql, std::string* diagnostics = nullptr) {
    OdbcConnection con;
    EXPECT_TRUE(SQL_SUCCEEDED(con.driverConnect(connectText)));
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, con.Dbc, &st);
    const SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    if (diagnostics) *diagnostics = odbcDiagnostics(SQL_HANDLE_STMT, st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return rc;
  };
  ASSERT_EQ(SQL_SUCCESS, run("CREATE TABLE T (ID NUMERIC(6,0), NAME CHAR(10), AMT NUMERIC(8,2))"));
  {
    UtErrorKeeper errors;
    UtErrorListScope scope(errors);
    c.Make(dir);
  }
  for (int id = 1; id <= 200; ++id)
    ASSERT_TRUE(SQL_SUCCEEDED(run("INSERT INTO T VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id % 90) + "', 1)")));
  const pid_t child = ::fork();
  if (child == 0) writeAndDie(connectText, 0);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  {
    std::fstream f(dir + "/BYNAME.NDX", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(512);
    const std::string garbage(512, '\xFF');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  {
    // The connection that rolls the journal back: read only, naming the index.
    OdbcConnection con;
    ASSERT_TRUE(SQL_SUCCEEDED(con.driverConnect(connectText)));
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, con.Dbc, &st);
    auto exec = [&](const char* sql, std::string* why) {
      const SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
      *why = odbcDiagnostics(SQL_HANDLE_STMT, st);
      SQLFreeStmt(st, SQL_CLOSE);
      return rc;
    };
    std::string why;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, exec("SELECT * FROM T", &why));
    EXPECT_NE(std::string::npos, why.find("1219")) << why;
    EXPECT_NE(std::string::npos, why.find("BYNAME.NDX")) << why;
    EXPECT_EQ(SQL_ERROR, exec("UPDATE T SET NAME = 'x' WHERE ID = 1", &why));
    EXPECT_NE(std::string::npos, why.find("table is read only: T (its index BYNAME.NDX cannot be kept current by this driver)"))
        << why;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  // A later opener meets the damage when it uses the index: the write fails naming the index
  // and leaves the table as it was.
  std::ifstream in(dir + "/T.DBF", std::ios::binary);
  const std::string table((std::istreambuf_iterator<char>(in)), {});
  in.close();
  std::string why;
  EXPECT_EQ(SQL_ERROR, run("UPDATE T SET NAME = 'x' WHERE ID = 1", &why));
  EXPECT_NE(std::string::npos, why.find("BYNAME.NDX")) << why;
  std::ifstream again(dir + "/T.DBF", std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(again)), {});
  if (after.size() > 4 && table.size() > 4) after.replace(1, 3, table.substr(1, 3));  // the date of last update
  EXPECT_TRUE(after == table) << "the refused write changed the table";
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Formats, CrashUpkeepTest, ::testing::ValuesIn(upkeepCases()),
                         [](const ::testing::TestParamInfo<UpkeepCase>& info) { return std::string(info.param.Name); });

}  // namespace
