// Every statement and every COMMIT happens whole or not at all when a write or a sync fails.
// For each operation of the table below, the driver's file layer is made to fail its Nth write
// (or sync) with ENOSPC or EIO (ZMDBF17_FAULT, read at connect in test builds), for N = 1, 2, ...
// until the operation meets no fault. After each failure (and, in a transaction, the ROLLBACK
// that follows a failed statement) the table and memo files hold their bytes from before (the
// header's date aside), dbfread and the driver read the rows they read before, no journal is
// left, and a failed COMMIT says that the transaction was rolled back; a ROLLBACK that fails
// says it is not done, and the repeated one finishes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "odbc/odbc_test_support.h"
#include "odbc/txn_test_support.h"

namespace {

using namespace txn_test;
namespace fs = std::filesystem;

enum class End { None, Commit, Rollback };

struct Operation {
  const char* Name;
  const char* Connect;   // extra connection attributes
  End Ending;            // None: autocommit, one statement
  const char* Fault;     // "write" or "sync"
  std::vector<std::string> Sql;
  bool EndingWrites = false;  // the COMMIT or ROLLBACK itself writes (or syncs)
};

std::string repeated(const std::string& text, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += text;
  return s;
}

std::vector<std::string> bufferedAppends() {
  std::vector<std::string> sql;
  for (int i = 0; i < 200; ++i) sql.push_back("INSERT INTO BARE (ID, NAME) VALUES (" + std::to_string(100 + i) + ", 'app')");
  return sql;
}

const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      {"InsertWithMemo", "", End::None, "write",
       {"INSERT INTO PEOPLE (ID, NAME, NOTE) VALUES (7, 'seven', '" + repeated("memo seven ", 70) + "')"}},
      {"MultiRowUpdateInPlaceDbaseThree", "", End::None, "write",
       {"UPDATE PEOPLE SET NAME = 'upd', NOTE = 'short' WHERE ID <= 4"}},
      {"MemoGrowsFoxPro", "CreateType=FOXPRO30;", End::None, "write",
       {"UPDATE VFPT SET NOTE = '" + repeated("y", 1000) + "' WHERE ID >= 4"}},
      {"MemoDbaseFour", "CreateType=DBASE4;", End::None, "write",
       {"UPDATE D4 SET NOTE = CASE WHEN ID = 2 THEN '" + repeated("z", 900) + "' ELSE 'tiny' END WHERE ID <= 3"}},
      {"DeleteWhere", "", End::None, "write", {"DELETE FROM PEOPLE WHERE ID > 2"}},
      {"DeleteWithoutWhere", "", End::None, "write", {"DELETE FROM PEOPLE"}},
      {"BufferedAppendsAtCommit", "", End::Commit, "write", bufferedAppends(), true},
      {"TransactionOverTwoTablesCommitted", "CreateType=FOXPRO30;", End::Commit, "write",
       {"UPDATE PEOPLE SET NOTE = 'short' WHERE ID = 1", "INSERT INTO PEOPLE (ID, NAME, NOTE) VALUES (9, 'nine', 'n')",
        "DELETE FROM PEOPLE WHERE ID = 5", "UPDATE VFPT SET NAME = 'v', NOTE = '" + repeated("w", 300) + "'"}},
      {"TransactionSyncedInFull", "Durability=FULL;", End::Commit, "sync",
       {"UPDATE PEOPLE SET NOTE = 'short' WHERE ID = 1", "INSERT INTO BARE (ID, NAME) VALUES (9, 'nine')",
        "INSERT INTO BARE (ID, NAME) VALUES (10, 'ten')"},
       true},
      {"TransactionRolledBack", "", End::Rollback, "write",
       {"UPDATE PEOPLE SET NAME = 'x', NOTE = 'tiny' WHERE ID <= 3", "INSERT INTO PEOPLE (ID, NAME) VALUES (8, 'e')",
        "DELETE FROM PEOPLE"},
       true},
  };
  return ops;
}

const std::vector<std::string> kTables = {"PEOPLE", "VFPT", "BARE", "D4"};

class FaultInjectionTest : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    Op = &operations()[GetParam()];
    Dir = odbcTestRoot() + "/faults/" + Op->Name;
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    const std::string script = Dir + "/make_fixture.py";
    std::ofstream(script) << kFixtureScript;
    const std::string out =
        odbcRunCommand("/usr/bin/python3 " + script + " " + DBF_SOURCE_DIR "/scripts " + Dir + " 2>&1; echo rc=$?");
    fs::remove(script);
    ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
    Dump = Dir + "_dump.py";
    std::ofstream(Dump) << kDumpScript;
    // D4: an empty dBASE IV table with its .dbt (write_kit.py), filled through the driver.
    const std::string made = odbcRunCommand(
        "/usr/bin/python3 -c \"import sys; sys.argv = ['kit', 'none', '', '" + Dir + "']; sys.path.insert(0, '" +
        DBF_SOURCE_DIR "/tests/odbc'); import write_kit as k; "
        "k.make_table('D4', 0x8B, [('ID', 'N', 4), ('NAME', 'C', 10), ('NOTE', 'M', 10)], memo='dbt4')\" 2>&1; echo rc=$?");
    ASSERT_NE(std::string::npos, made.find("rc=0")) << made;
    {
      Session s(connectString("CreateType=DBASE4;"));
      ASSERT_TRUE(SQL_SUCCEEDED(s.Connect));
      for (int i = 1; i <= 5; ++i)
        s.run("INSERT INTO D4 VALUES (" + std::to_string(i) + ", 'd" + std::to_string(i) + "', '" +
              repeated("four ", i * 30) + "')");
    }
    Pristine = Dir + "_pristine";
    fs::remove_all(Pristine);
    fs::create_directories(Pristine);
    for (const auto& e : fs::directory_iterator(Dir)) fs::copy_file(e.path(), Pristine + "/" + e.path().filename().string());
  }
  void TearDown() override { ::setenv("ZMDBF17_FAULT", "off", 1); }

  std::string connectString(const std::string& extra) const {
    return std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir + ";" + extra;
  }
  void restore() const {
    for (const auto& e : fs::directory_iterator(Pristine))
      fs::copy_file(e.path(), Dir + "/" + e.path().filename().string(), fs::copy_options::overwrite_existing);
  }

  struct State {
    std::vector<Bytes> Files;
    std::vector<std::string> Read, Rows;
    bool operator==(const State&) const = default;
  };
  State state(const std::string& connect) const {
    State s;
    Session v(connect);
    EXPECT_TRUE(SQL_SUCCEEDED(v.Connect));
    for (const std::string& t : kTables) {
      s.Rows.push_back(testing::PrintToString(v.query("SELECT * FROM " + t + " ORDER BY ID")));
      s.Read.push_back(odbcRunCommand("/usr/bin/python3 " + Dump + " " + Dir + "/" + t + ".DBF 2>&1"));
    }
    v.disconnect();
    for (const auto& e : fs::directory_iterator(Dir)) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(std::string::npos, name.find("-journal-")) << name << " left behind";
      s.Files.push_back(name.ends_with(".DBF") ? withoutDate(readFile(e.path().string())) : readFile(e.path().string()));
    }
    return s;
  }

  const Operation* Op = nullptr;
  std::string Dir, Pristine, Dump;
};

TEST_P(FaultInjectionTest, AFailureAtAnyWriteLeavesEveryFileAsBefore) {
  const std::string connect = connectString(Op->Connect);
  ::setenv("ZMDBF17_FAULT", "off", 1);
  const State before = state(connect);
  int failures = 0, endingFailures = 0;
  for (int n = 1; n < 400; ++n) {
    SCOPED_TRACE(std::string(Op->Fault) + " " + std::to_string(n));
    restore();
    const std::string fault = std::string(Op->Fault) + ":" + std::to_string(n) + (n % 2 ? ":ENOSPC" : ":EIO");
    ::setenv("ZMDBF17_FAULT", fault.c_str(), 1);
    bool failed = false;
    {
      Session s(connect);
      ASSERT_TRUE(SQL_SUCCEEDED(s.Connect)) << odbcDiagnostics(SQL_HANDLE_DBC, s.Con.Dbc);
      if (Op->Ending != End::None) {
        ASSERT_EQ(SQL_SUCCESS, s.setAutoCommit(false));
      }
      for (const std::string& sql : Op->Sql) {
        if (!SQL_SUCCEEDED(s.exec(sql))) {
          failed = true;
          EXPECT_NE(std::string::npos, s.diagnostics().find("HY000")) << s.diagnostics();
          break;
        }
      }
      if (Op->Ending != End::None) {
        const SQLSMALLINT completion = failed || Op->Ending == End::Rollback ? SQL_ROLLBACK : SQL_COMMIT;
        if (!SQL_SUCCEEDED(s.endTran(completion))) {
          EXPECT_FALSE(failed) << "the ROLLBACK after a failed statement failed too";
          failed = true;
          ++endingFailures;
          const std::string why = odbcDiagnostics(SQL_HANDLE_DBC, s.Con.Dbc);
          EXPECT_NE(std::string::npos, why.find(completion == SQL_COMMIT ? "the transaction was rolled back"
                                                                         : "is not rolled back completely"))
              << why;
          // Asked again, the connection tells the truth: nothing (more) to take back.
          EXPECT_EQ(SQL_SUCCESS, s.endTran(SQL_ROLLBACK)) << odbcDiagnostics(SQL_HANDLE_DBC, s.Con.Dbc);
        }
      }
      ::setenv("ZMDBF17_FAULT", "off", 1);  // the next connection disarms what did not fire
    }
    if (!failed) break;
    ++failures;
    EXPECT_TRUE(state(connect) == before);
  }
  EXPECT_GE(failures, 2);
  // Some of the faults met the COMMIT or the ROLLBACK itself.
  if (Op->EndingWrites) {
    EXPECT_GE(endingFailures, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultInjectionTest, ::testing::Range<size_t>(0, operations().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return operations()[info.param].Name; });

}  // namespace
