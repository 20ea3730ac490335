// The connection's side of transactions: SQLEndTran's seams reach the session's transaction,
// the autocommit attribute decides whether statements commit, and data-definition statements
// are refused while a transaction holds uncommitted changes.
#include <gtest/gtest.h>

#include <sql.h>

#include <memory>
#include <string>

#include "base/environment.h"
#include "flat/flat_connection.h"
#include "flat/flat_descriptor.h"
#include "flat/flat_statement.h"
#include "flat/sql_session.h"
#include "record_file_fake.h"

namespace {

// A descriptor that only counts its runs.
class CountingDesc : public FlatDescriptor {
 public:
  // Held by reference, so descriptors made by different factory calls all add to one total. The
  // counter has to outlive each of them.
  explicit CountingDesc(int& runs) : Runs(runs) {}
  // Accepts the text unread, so a UTFAILURE seen by a test cannot come from this descriptor.
  UtStatus parse(std::string_view) override { return UTSUCCESS; }
  UtStatus execute() override {
    ++Runs;
    return UTSUCCESS;
  }

 private:
  int& Runs;
};

// Swaps the descriptor factories for counting ones, so a data-definition statement shows up only
// as Runs going up. Each call returns a new heap object and keeps no pointer to it, so the caller
// has to own it.
class DdlStatement : public FlatStatement {
 public:
  DdlStatement(FlatConnection& c, int& runs) : FlatStatement(c), Runs(runs) {}
  FlatDescriptor* allocCreateDesc() override { return new CountingDesc(Runs); }
  FlatDescriptor* allocCrIndexDesc() override { return new CountingDesc(Runs); }
  FlatDescriptor* allocDropTableDesc() override { return new CountingDesc(Runs); }
  FlatDescriptor* allocDropIndexDesc() override { return new CountingDesc(Runs); }
  FlatDescriptor* allocAlterTableDesc() override { return new CountingDesc(Runs); }
  FlatDescriptor* allocUseDesc() override { return new CountingDesc(Runs); }

 private:
  int& Runs;
};

class TestConnection : public FlatConnection {
 public:
  TestConnection(BaseEnv& env, int& runs) : FlatConnection(env), Runs(runs) {}
  UtStatus allocStatement(BaseStatement*& statement) override {
    statement = new DdlStatement(*this, Runs);
    return UTSUCCESS;
  }

 private:
  int& Runs;
};

// Runs SQL through one connection and one statement over in-memory records, without a driver
// manager.
class TransactionConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    utCurrentErrors().clear();
    RecordTable& t = Source.addTable("emp", {{"ID", 'N', 4, true, true}, {"NAME", 'C', 8}});
    for (int i = 1; i <= 3; ++i) Source.addRecord(t, {std::to_string(i), "n"});
    ASSERT_EQ(Connection.openSqlSession(Source), UTSUCCESS);
    // (A statement made directly: the framework's createStatement wants a connected handle.)
    Statement = std::make_unique<DdlStatement>(Connection, Runs);
    ASSERT_EQ(Statement->initialize(), UTSUCCESS);
  }
  void TearDown() override {
    // The statement holds a reference to the connection, so it goes before the session is closed.
    Statement.reset();
    Connection.closeSqlSession();
  }
  // A failed prepare returns before execute, so a refusal at either stage reaches the test as the
  // same UTFAILURE. The result set and the row count are dropped.
  UtStatus run(const std::string& sql) {
    U16 params = 0;
    if (Statement->enginePrepare(sql, params)) return UTFAILURE;
    std::unique_ptr<BaseResultSet> rs;
    S64 n = 0;
    return Statement->engineExecute({}, rs, n);
  }
  // ODBC passes this integer attribute in the pointer argument, hence the widening to SQLULEN
  // before the cast. A failed ASSERT leaves only this helper; the calling test goes on.
  void setAutoCommit(bool on) {
    ASSERT_EQ(Connection.SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)), 0),
              SQL_SUCCESS);
  }

  BaseEnv Env{ODN_DBASE};
  // Declared before Connection and Statement, which refer to it: members are destroyed in reverse
  // order, so the counter and Source outlive both.
  int Runs = 0;
  RecordSource Source;
  TestConnection Connection{Env, Runs};
  std::unique_ptr<DdlStatement> Statement;
};

TEST_F(TransactionConnectionTest, AutocommitIsOnByDefault) {
  EXPECT_TRUE(Connection.isAutoCommit());
  ASSERT_EQ(run("UPDATE emp SET name = 'x'"), UTSUCCESS);
  // After an autocommitted statement nothing is left to take back: no transaction is open and the
  // journal of the table is empty.
  EXPECT_FALSE(Connection.isTransactionStarted());
  EXPECT_FALSE(Source.Tables["emp"].Desc->getJournal().hasEntries());
}

TEST_F(TransactionConnectionTest, EndTranSeamsCommitAndRollBack) {
  RecordTable& t = Source.Tables["emp"];
  // A copy, because t refers to the live table that the next statements change.
  const auto before = t.Records;
  setAutoCommit(false);
  ASSERT_EQ(run("INSERT INTO emp VALUES (4, 'four')"), UTSUCCESS);
  EXPECT_TRUE(Connection.isTransactionStarted());
  ASSERT_EQ(Connection.engineRollback(), UTSUCCESS);
  EXPECT_EQ(t.Records, before);
  // The same row once more: key 4 is free again after the rollback. With the commit the table then
  // holds 3 + 1 = 4 records.
  ASSERT_EQ(run("INSERT INTO emp VALUES (4, 'four')"), UTSUCCESS);
  ASSERT_EQ(Connection.engineCommit(), UTSUCCESS);
  EXPECT_FALSE(Connection.isTransactionStarted());
  EXPECT_EQ(t.Records.size(), 4u);
  setAutoCommit(true);
  ASSERT_EQ(run("DELETE FROM emp WHERE id = 4"), UTSUCCESS);
  EXPECT_FALSE(Connection.isTransactionStarted());
}

TEST_F(TransactionConnectionTest, DataDefinitionIsRefusedInsideAStartedTransaction) {
  struct Case {
    const char* Sql;
    U32 Error;
  };
  // The two CREATE forms are refused with numbers of their own; the other three share
  // FLAT_ERR_TXN_STARTED.
  const Case cases[] = {
      {"CREATE TABLE t2 (a CHAR(1))", 3828},
      {"CREATE INDEX i ON emp (name)", 3836},
      {"DROP TABLE emp", FLAT_ERR_TXN_STARTED},
      {"DROP INDEX emp.i", FLAT_ERR_TXN_STARTED},
      {"ALTER TABLE emp ADD b CHAR(2)", FLAT_ERR_TXN_STARTED},
  };
  setAutoCommit(false);
  // Manual commit without changes: nothing is started, DDL runs.
  for (const Case& c : cases) ASSERT_EQ(run(c.Sql), UTSUCCESS) << c.Sql;
  EXPECT_EQ(Runs, 5);
  ASSERT_EQ(run("UPDATE emp SET name = 'y' WHERE id = 1"), UTSUCCESS);
  ASSERT_TRUE(Connection.isTransactionStarted());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    // Cleared for each case, so that the count of 1 below belongs to this statement alone.
    utCurrentErrors().clear();
    EXPECT_EQ(run(c.Sql), UTFAILURE);
    EXPECT_EQ(utCurrentErrors().getCount(), 1u);
    EXPECT_EQ(utLastErrorNumber(), c.Error);
  }
  // Still the five runs from before the UPDATE: the refusal came before a descriptor was executed.
  EXPECT_EQ(Runs, 5);
  // USE is not refused.
  EXPECT_EQ(run("USE other"), UTSUCCESS);
  // The commit ends the transaction, and the CREATE TABLE refused above is accepted again.
  ASSERT_EQ(Connection.engineCommit(), UTSUCCESS);
  EXPECT_EQ(run("CREATE TABLE t2 (a CHAR(1))"), UTSUCCESS);
}

}  // namespace
