// A writer that dies inside a transaction (killed with SIGKILL after inserts, key updates and
// deletes it did not commit) leaves its journal; the next opener rolls the table back, and the
// table's indexes are brought back to the records with it, for every index format: VERIFY
// INDEX passes and the committed rows are all there.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
  Dir = odbcTestRoot() + "/upkeep-crash-" + c.Name;
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  const std::string attributes = std::string("CreateType=") + c.CreateType + ";";
  connect(attributes);
  ASSERT_EQ("ok", exec("CREATE TABLE T (ID NUMERIC(6,0), NAME CHAR(10), AMT NUMERIC(8,2))")) << LastText;
  disconnect();
  {
    UtErrorKeeper errors;
    UtErrorListScope scope(errors);
    c.Make(Dir);
    if (HasFatalFailure()) return;
  }
  connect(attributes);
  for (int id = 1; id <= 200; ++id)
    ASSERT_EQ("ok", exec("INSERT INTO T VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id * 7 % 90) + "', " +
                         std::to_string(id % 50 * 11 - 100) + ")"))
        << LastText;
  disconnect();
  const std::string connectText = "DRIVER={" DBF_DRIVER_PATH "};Database=" + Dir + ";" + attributes;
  for (int round = 0; round < 2; ++round) {
    const pid_t child = ::fork();
    if (child == 0) writeAndDie(connectText, round);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer did not get as far as its death: " << status;
    connect(attributes);
    EXPECT_EQ(200, count("SELECT COUNT(*) FROM T")) << LastText;
    EXPECT_EQ(0, count("SELECT COUNT(*) FROM T WHERE NAME LIKE 'dead%' OR NAME = 'ghost'"));
    for (const std::string& v : c.Verify) EXPECT_EQ("ok", exec(v)) << v << ": " << LastText;
    disconnect();
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CrashUpkeepTest, ::testing::ValuesIn(upkeepCases()),
                         [](const ::testing::TestParamInfo<UpkeepCase>& info) { return std::string(info.param.Name); });

}  // namespace
