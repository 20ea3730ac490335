// Hostile statement text through the driver manager: escapes and parentheses nested 100,000
// deep on a thread with a 512 KiB stack, and a bounded mutation run over the statement front
// end (escape clauses, legacy clauses after table names, special statements). Every statement
// ends with a return code and, when it fails, a diagnostic; nothing crashes the process.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "odbc/odbc_test_support.h"
#include "text_mutator.h"

namespace {

// T (dBASE III with a .dbt): ID N(4), NAME C(10), NOTE M; with an index file name that does
// not exist for the legacy clauses to name.
const char* const kFixtureScript = R"PY(
import os, sys
sys.path.insert(0, sys.argv[1])
import dbf_writer as w
t = w.DbfWriter(os.path.join(sys.argv[2], "T.DBF"),
    [w.Column("ID", "N", 4), w.Column("NAME", "C", 10), w.Column("NOTE", "M", 10)], w.DBASE3)
for i in range(1, 4):
    t.add([i, "n%d" % i, "memo %d" % i])
t.close()
)PY";

std::string repeated(const std::string& part, size_t n) {
  std::string s;
  s.reserve(part.size() * n);
  for (size_t i = 0; i < n; ++i) s += part;
  return s;
}

class StatementTextTest : public ::testing::Test {
 public:
  void SetUp() override {
    static int serial = 0;
    Dir = odbcTestRoot() + "/text" + std::to_string(++serial);
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    const std::string script = Dir + "/make_fixture.py";
    std::ofstream(script) << kFixtureScript;
    ASSERT_EQ(odbcRunCommand("/usr/bin/python3 " + script + " " + DBF_SOURCE_DIR "/scripts " + Dir + " 2>&1; echo rc=$?"),
              "rc=0\n");
    std::filesystem::remove(script);
    ASSERT_TRUE(SQL_SUCCEEDED(Con.driverConnect(std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir + ";")));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con.Dbc, &St));
  }
  void TearDown() override {
    if (St) SQLFreeHandle(SQL_HANDLE_STMT, St);
    std::filesystem::remove_all(Dir);
  }

  SQLRETURN exec(const std::string& sql) {
    SQLFreeStmt(St, SQL_CLOSE);
    return SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                         static_cast<SQLINTEGER>(sql.size()));
  }

  OdbcConnection Con;
  SQLHSTMT St = SQL_NULL_HSTMT;
  std::string Dir;
};

// Runs `body` on a thread whose stack is 512 KiB (an application's worker thread).
void onSmallStack(void (*body)(void*), void* arg) {
  struct Call {
    void (*Body)(void*);
    void* Arg;
  } call{body, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(0, pthread_attr_setstacksize(&attr, 512 * 1024));
  pthread_t thread;
  ASSERT_EQ(0, pthread_create(
                   &thread, &attr,
                   [](void* p) -> void* {
                     auto* c = static_cast<Call*>(p);
                     c->Body(c->Arg);
                     return nullptr;
                   },
                   &call));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST_F(StatementTextTest, TextNestedOneHundredThousandDeepFailsWithASyntaxErrorOnASmallStack) {
  struct Case {
    std::string Sql;
    std::string State;  // SQLSTATE seen
    SQLRETURN Rc;
  };
  const size_t deep = 100000;
  std::vector<Case> cases = {
      {"SELECT " + repeated("{fn UCASE(", deep) + "NAME" + repeated(")}", deep) + " FROM T", "", 0},
      {"SELECT " + repeated("{", deep) + "1", "", 0},
      {"SELECT " + repeated("(", deep) + "1" + repeated(")", deep) + " FROM T", "", 0},
      {"SELECT * FROM T" + repeated("(SELECT * FROM T", deep), "", 0},
      {"VERIFY " + repeated("(", deep), "", 0},
  };
  struct Run {
    StatementTextTest* Test;
    std::vector<Case>* Cases;
  } run{this, &cases};
  onSmallStack(
      [](void* p) {
        auto* r = static_cast<Run*>(p);
        for (Case& c : *r->Cases) {
          c.Rc = r->Test->exec(c.Sql);
          c.State = odbcState(SQL_HANDLE_STMT, r->Test->St);
        }
      },
      &run);
  for (const Case& c : cases) {
    EXPECT_EQ(SQL_ERROR, c.Rc) << c.Sql.substr(0, 40);
    EXPECT_EQ("42000", c.State) << c.Sql.substr(0, 40);
  }
  // The connection works on.
  EXPECT_EQ(SQL_SUCCESS, exec("SELECT COUNT(*) FROM T"));
}

// Seeds of each front-end path, cut, spliced and sprinkled with the characters and words the
// front end looks at. A fixed seed and count keep the run short and repeatable.
TEST_F(StatementTextTest, MutatedStatementsEndWithAReturnCodeAndADiagnostic) {
  const std::vector<std::string> seeds = {
      "SELECT {fn UCASE(NAME)}, {fn LOCATE('a', NAME, 2)}, {fn CONVERT(ID, SQL_INTEGER)} FROM T",
      "SELECT * FROM {oj T LEFT OUTER JOIN T U ON T.ID = U.ID} WHERE T.NAME LIKE 'n\\%' {escape '\\'}",
      "SELECT COUNT(*) FROM T WHERE {fn CONCAT({fn LTRIM(NAME)}, 'x,y')} <> {d '2020-01-02'}",
      "SELECT * FROM T (T.NDX, X.MDX / TAG, Y.NTX / USE) WHERE ID > 1",
      "SELECT * FROM T (COMPATIBILITY = DBASE, LOCKING = RECORD, RECORDS = ALL) A, T (T.NDX) B",
      "UPDATE T (LOCKING = FILE) SET NAME = {fn LCASE('Q')} WHERE ID = 2",
      "INSERT INTO T (ID, NAME) VALUES (9, {fn SUBSTRING('abcdef', 2, 3)})",
      "DELETE FROM T WHERE ID IN (SELECT ID FROM T (RECORDS = DELETED))",
      "PACK T",
      "VERIFY INDEX ON T",
      "CREATE DATABASE x",
      "ADD TABLE T",
      "REMOVE TABLE T",
      "SELECT '{d x}', \"{y}\", [z(] -- {fn x}\n/* (T.NDX) */ FROM T",
  };
  std::mt19937 rng(20261224);
  int outcomes[2] = {0, 0};  // failed, succeeded
  std::set<std::string> natives;
  for (int i = 0; i < 3000; ++i) {
    std::string s = seeds[rng() % seeds.size()];
    dbftest::mutateStatement(s, rng, 3);
    const SQLRETURN rc = exec(s);
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR || rc == SQL_NO_DATA)
        << rc << " for " << s;
    ++outcomes[rc == SQL_ERROR ? 0 : 1];
    if (rc == SQL_ERROR) {
      const std::string state = odbcState(SQL_HANDLE_STMT, St);
      ASSERT_EQ(5u, state.size()) << "no diagnostic for " << s;
      const std::string diagnostic = odbcDiagnostics(SQL_HANDLE_STMT, St);  // "state native text"
      natives.insert(diagnostic.substr(6, diagnostic.find(' ', 6) - 6));
    }
  }
  // The run reached every part of the front end: escape clauses and SQLite (5107), legacy
  // clauses (3805 keyword, 3900 separator) and special statements (3800), and some mutations
  // stayed statements that ran.
  for (const char* n : {"5107", "3805", "3900", "3800"}) EXPECT_EQ(1u, natives.count(n)) << n;
  EXPECT_GT(outcomes[1], 0);
  EXPECT_EQ(SQL_SUCCESS, exec("SELECT COUNT(*) FROM T"));
}

}  // namespace
