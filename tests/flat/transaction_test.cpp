// Statement atomicity, savepoints and manual-commit transactions through the engine's session
// over a record-file fake: what a failing statement leaves, what COMMIT and ROLLBACK leave in
// the records (byte for byte), appends and deletes included, locks and memo-block switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flat/sql_session.h"
#include "record_file_fake.h"

namespace {

using Rows = std::vector<std::string>;

// Rows 1-4 get free keys; the fifth (in file order) takes the key of record 8.
const std::string kFifthRowDuplicate = "UPDATE emp SET id = CASE WHEN id = 5 THEN 8 ELSE id + 10 END";

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    utCurrentErrors().clear();
    RecordTable& emp = Source.addTable("emp", {{"ID", 'N', 4, true, true}, {"NAME", 'C', 8, true}, {"PAY", 'N', 6}});
    for (int i = 1; i <= 8; ++i) Source.addRecord(emp, {std::to_string(i), "n" + std::to_string(i), std::to_string(100 * i)});
    RecordTable& log = Source.addTable("log", {{"MSG", 'C', 10}});
    Source.addRecord(log, {"start"});
    Session.getTransaction().setAutoCommitQuery([this] { return AutoCommit; });
    ASSERT_EQ(Session.open(), UTSUCCESS);
  }

  RecordTable& emp() { return Source.Tables["emp"]; }
  RecordTable& logTable() { return Source.Tables["log"]; }

  UtStatus run(const std::string& sql, S64* count = nullptr) {
    std::unique_ptr<FlatSqlStatement> st;
    if (Session.prepare(sql, st)) return UTFAILURE;
    std::unique_ptr<BaseResultSet> rs;
    S64 n = 0;
    const UtStatus s = st->execute({}, rs, n);
    if (count) *count = n;
    return s;
  }
  void ok(const std::string& sql) { ASSERT_EQ(run(sql), UTSUCCESS) << sql << ": " << lastError(); }
  Rows query(const std::string& sql) {
    std::unique_ptr<FlatSqlStatement> st;
    EXPECT_EQ(Session.prepare(sql, st), UTSUCCESS) << sql << ": " << lastError();
    if (!st) return {"<prepare failed>"};
    std::unique_ptr<BaseResultSet> rs;
    S64 n = 0;
    EXPECT_EQ(st->execute({}, rs, n), UTSUCCESS) << sql << ": " << lastError();
    Rows out;
    bool has = false;
    while (rs && rs->fetchNext(has) == UTSUCCESS && has) {
      std::string row;
      for (U16 i = 0; i < rs->getColumnCount(); ++i) {
        BaseValue v;
        EXPECT_EQ(rs->getValue(i, v), UTSUCCESS);
        if (i) row += "|";
        row += v.Kind == BaseValueKind::Null      ? std::string("~")
               : v.Kind == BaseValueKind::Integer ? std::to_string(v.Int)
                                                  : std::string(v.text());
      }
      out.push_back(row);
    }
    return out;
  }
  static std::string lastError() {
    const UtError* e = utCurrentErrors().getLastError();
    return e ? std::to_string(e->Number) + " " + e->Text : "(no error)";
  }
  // Every lock the session took has been given back.
  void expectNoLocks(RecordTable& t) { EXPECT_TRUE(t.Desc->LocksHeld.empty()) << t.Desc->LocksHeld.size() << " records locked"; }
  void expectIndexConsistent(RecordTable& t) { EXPECT_EQ(t.Index, t.expectedIndex()); }

  bool AutoCommit = true;
  RecordSource Source;
  FlatSqlSession Session{Source};
};

// A statement that fails part-way, in autocommit mode, leaves every record as it was.
TEST_F(TransactionTest, StatementFailingOnTheFifthRowLeavesNothing) {
  struct Case {
    const char* Name;
    std::string Sql;
    U32 Error;
    int FailAfterWriteOnUpdate = 0;
    int FailDeleteOn = 0;
  };
  const Case cases[] = {
      {"unique violation", kFifthRowDuplicate, FAKE_ERR_DUPLICATE},
      {"NOT NULL violation", "UPDATE emp SET name = CASE WHEN id = 5 THEN NULL ELSE 'x' END", FAKE_ERR_NOT_NULL},
      {"failure after the record write", "UPDATE emp SET pay = pay + 1", FAKE_ERR_INJECTED, 5},
      {"delete failing", "DELETE FROM emp WHERE id > 0", FAKE_ERR_INJECTED, 0, 5},
      {"insert failing on the fifth row",
       "INSERT INTO emp VALUES (20, 'a', 1), (21, 'b', 1), (22, 'c', 1), (23, 'd', 1), (24, NULL, 1)", FAKE_ERR_NOT_NULL},
      {"insert then duplicate", "INSERT INTO emp SELECT id + 100, name, pay FROM emp WHERE id <= 4 UNION ALL SELECT 101, 'z', 0",
       FAKE_ERR_DUPLICATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Session.close();
    Source.Tables.clear();
    SetUp();  // fresh tables
    RecordTable& t = emp();
    const std::vector<std::string> before = t.Records;
    const auto indexBefore = t.Index;
    t.FailAfterWriteOnUpdate = c.FailAfterWriteOnUpdate;
    t.FailDeleteOn = c.FailDeleteOn;
    utCurrentErrors().clear();
    EXPECT_EQ(run(c.Sql), UTFAILURE);
    EXPECT_EQ(utLastErrorNumber(), c.Error) << lastError();
    EXPECT_EQ(utCurrentErrors().getCount(), 1u) << lastError();
    EXPECT_EQ(t.Records, before);
    EXPECT_EQ(t.Index, indexBefore);
    EXPECT_EQ(t.Desc->getRecordCount(), before.size());
    EXPECT_FALSE(t.Desc->getJournal().hasEntries());
    EXPECT_FALSE(t.Desc->isChangeRevocable());
    expectNoLocks(t);
    // Something was written and then taken back.
    EXPECT_GE(t.Log.size(), 5u);
    EXPECT_FALSE(Session.getTransaction().isStarted());
    // The session goes on working.
    EXPECT_EQ(query("SELECT count(*) FROM emp"), (Rows{"8"}));
  }
}

TEST_F(TransactionTest, AutocommitStatementsCommitAtOnce) {
  S64 n = 0;
  ASSERT_EQ(run("UPDATE emp SET pay = pay * 2 WHERE id <= 3", &n), UTSUCCESS) << lastError();
  EXPECT_EQ(n, 3);
  EXPECT_EQ(query("SELECT pay FROM emp WHERE id = 3"), (Rows{"600"}));
  EXPECT_FALSE(emp().Desc->getJournal().hasEntries());
  EXPECT_GE(emp().Desc->Flushes, 1);
  EXPECT_FALSE(Session.getTransaction().isStarted());
  expectNoLocks(emp());
  // While the statement runs its changes can be taken back; after it nothing can.
  ok("UPDATE emp SET name = 'changed' WHERE id = 1");
  ASSERT_FALSE(emp().MemoFlagSeen.empty());
  EXPECT_TRUE(emp().MemoFlagSeen.back());
  EXPECT_FALSE(emp().Desc->isChangeRevocable());
}

TEST_F(TransactionTest, ManualCommitSeesItsOwnChangesAndCommits) {
  AutoCommit = false;
  ok("UPDATE emp SET pay = 1 WHERE id = 2");
  ok("INSERT INTO emp VALUES (9, 'nine', 900)");
  ok("DELETE FROM emp WHERE id = 3");
  ok("INSERT INTO log VALUES ('changed')");
  // The transaction's own statements see its changes.
  EXPECT_EQ(query("SELECT id, pay FROM emp WHERE id IN (2, 3, 9) ORDER BY id"), (Rows{"2|1", "9|900"}));
  EXPECT_EQ(query("SELECT count(*) FROM emp"), (Rows{"8"}));
  EXPECT_TRUE(Session.getTransaction().isStarted());
  EXPECT_TRUE(emp().Desc->isNotCommitted());
  EXPECT_TRUE(emp().Desc->isInTransaction());
  EXPECT_TRUE(emp().Desc->isChangeRevocable());
  // The locks of the changed records are kept until the end (record 9 was appended: no lock).
  EXPECT_EQ(emp().Desc->LocksHeld.count(2), 1u);
  const std::vector<std::string> changed = emp().Records;

  ASSERT_EQ(Session.getTransaction().commit(), UTSUCCESS) << lastError();
  EXPECT_EQ(emp().Records, changed);
  EXPECT_EQ(emp().Records.size(), 9u);
  EXPECT_EQ(logTable().Records.size(), 2u);
  EXPECT_FALSE(Session.getTransaction().isStarted());
  EXPECT_FALSE(emp().Desc->isNotCommitted());
  EXPECT_FALSE(emp().Desc->getJournal().hasEntries());
  EXPECT_FALSE(emp().Desc->isChangeRevocable());
  expectNoLocks(emp());
  expectNoLocks(logTable());
  EXPECT_EQ(Source.CommitCursors, 0);  // nothing had to be taken back
  // A rollback now has nothing to take back.
  ASSERT_EQ(Session.getTransaction().rollback(), UTSUCCESS);
  EXPECT_EQ(emp().Records, changed);
}

TEST_F(TransactionTest, RollbackRestoresTheRecordsByteForByte) {
  RecordTable& t = emp();
  const std::vector<std::string> before = t.Records;
  const std::vector<std::string> logBefore = logTable().Records;
  AutoCommit = false;
  ok("UPDATE emp SET pay = pay + 1");                       // every record
  ok("UPDATE emp SET id = 100 WHERE id = 1");                // a key moves ...
  ok("UPDATE emp SET id = 1 WHERE id = 2");                  // ... and another takes its old value
  ok("INSERT INTO emp VALUES (9, 'nine', 9), (10, 'ten', 10)");
  ok("UPDATE emp SET name = 'again' WHERE id = 9");           // an appended record changed
  ok("DELETE FROM emp WHERE id IN (3, 10)");                  // an old and an appended record deleted
  ok("INSERT INTO emp VALUES (11, 'eleven', 11)");
  ok("INSERT INTO log VALUES ('x'), ('y')");
  EXPECT_EQ(query("SELECT count(*) FROM emp"), (Rows{"9"}));
  EXPECT_EQ(t.Records.size(), 11u);

  ASSERT_EQ(Session.getTransaction().rollback(), UTSUCCESS) << lastError();
  EXPECT_EQ(t.Records, before);
  EXPECT_EQ(t.Desc->getRecordCount(), 8u);
  expectIndexConsistent(t);
  EXPECT_EQ(logTable().Records, logBefore);
  EXPECT_FALSE(Session.getTransaction().isStarted());
  EXPECT_FALSE(t.Desc->getJournal().hasEntries());
  expectNoLocks(t);
  // Appends went in runs: 9-10 and 11 of emp (11 first), 2-3 of log.
  EXPECT_NE(std::find(t.Log.begin(), t.Log.end(), "remove 11-11"), t.Log.end());
  EXPECT_NE(std::find(t.Log.begin(), t.Log.end(), "remove 9-10"), t.Log.end());
  EXPECT_NE(std::find(logTable().Log.begin(), logTable().Log.end(), "remove 2-3"), logTable().Log.end());
  // Each restore got the transaction information of the change.
  ASSERT_FALSE(t.InfoGiven.empty());
  EXPECT_EQ(t.InfoGiven.front(), 0x04);
  EXPECT_EQ(query("SELECT id, pay FROM emp WHERE id <= 2 ORDER BY id"), (Rows{"1|100", "2|200"}));
}

TEST_F(TransactionTest, ARollbackThatFailsSaysSoAndTheRepeatedOneFinishesIt) {
  RecordTable& t = emp();
  const std::vector<std::string> before = t.Records;
  AutoCommit = false;
  ok("UPDATE emp SET pay = 1 WHERE id <= 3");
  ok("INSERT INTO emp VALUES (9, 'nine', 9)");
  t.FailRestoreOn = 2;  // the second record put back fails
  utCurrentErrors().clear();
  EXPECT_EQ(Session.getTransaction().rollback(), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), FAKE_ERR_INJECTED);
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
  EXPECT_NE(lastError().find("not rolled back completely"), std::string::npos) << lastError();
  // What was not taken back is still pending: never success while it is in the table.
  EXPECT_TRUE(Session.getTransaction().isStarted());
  EXPECT_NE(t.Records, before);
  utCurrentErrors().clear();
  ASSERT_EQ(Session.getTransaction().rollback(), UTSUCCESS) << lastError();
  EXPECT_EQ(t.Records, before);
  EXPECT_FALSE(Session.getTransaction().isStarted());
  expectIndexConsistent(t);
  expectNoLocks(t);
}

TEST_F(TransactionTest, ACommitThatFailsRollsTheWholeTransactionBack) {
  RecordTable& t = emp();
  const std::vector<std::string> before = t.Records, logBefore = logTable().Records;
  AutoCommit = false;
  ok("UPDATE emp SET pay = 1 WHERE id <= 3");
  ok("INSERT INTO log VALUES ('x')");
  // The first table's changes are written out, the second's fail.
  logTable().Desc->FailFlushOn = logTable().Desc->Flushes + 1;
  utCurrentErrors().clear();
  EXPECT_EQ(Session.getTransaction().commit(), UTFAILURE);
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
  EXPECT_NE(lastError().find("flush failed (the transaction was rolled back)"), std::string::npos) << lastError();
  EXPECT_EQ(t.Records, before);
  EXPECT_EQ(logTable().Records, logBefore);
  EXPECT_FALSE(Session.getTransaction().isStarted());
  expectNoLocks(t);
  ASSERT_EQ(Session.getTransaction().rollback(), UTSUCCESS);
}

TEST_F(TransactionTest, RollbackLeavesAppendsOfOtherProgramsAlone) {
  RecordTable& t = emp();
  AutoCommit = false;
  ok("INSERT INTO emp VALUES (9, 'mine', 1)");
  Source.addRecord(t, {"50", "theirs", "5"});  // another program appends after us
  ok("INSERT INTO emp VALUES (10, 'mine2', 1)");
  ASSERT_EQ(Session.getTransaction().rollback(), UTSUCCESS) << lastError();
  // The last one was cut off; ours under theirs can only be marked deleted.
  ASSERT_EQ(t.Records.size(), 10u);
  EXPECT_EQ(t.Records[8][0], '*');
  EXPECT_EQ(t.Records[9].substr(0, 5), "   50");
  EXPECT_EQ(query("SELECT name FROM emp WHERE id >= 9"), (Rows{"theirs"}));
}

TEST_F(TransactionTest, FailingStatementInsideATransactionTakesBackOnlyItself) {
  RecordTable& t = emp();
  const std::vector<std::string> before = t.Records;
  AutoCommit = false;
  ok("UPDATE emp SET pay = 7 WHERE id = 1");
  const std::vector<std::string> afterFirst = t.Records;
  utCurrentErrors().clear();
  EXPECT_EQ(run(kFifthRowDuplicate), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), FAKE_ERR_DUPLICATE);
  EXPECT_EQ(t.Records, afterFirst);
  EXPECT_TRUE(Session.getTransaction().isStarted());
  EXPECT_EQ(t.Desc->LocksHeld.count(1), 1u);  // the first statement's lock is still kept
  ok("INSERT INTO emp VALUES (30, 'later', 3)");
  ASSERT_EQ(Session.getTransaction().rollback(), UTSUCCESS) << lastError();
  EXPECT_EQ(t.Records, before);
  expectIndexConsistent(t);
  expectNoLocks(t);
}

TEST_F(TransactionTest, SavepointsNestAndRollBackToTheirMark) {
  RecordTable& t = emp();
  const std::vector<std::string> before = t.Records;
  ok("SAVEPOINT a");
  ok("UPDATE emp SET pay = 1 WHERE id = 1");
  const std::vector<std::string> atB = t.Records;
  ok("SAVEPOINT b");
  ok("UPDATE emp SET pay = 2 WHERE id = 1");
  ok("INSERT INTO emp VALUES (9, 'b', 9)");
  ok("SAVEPOINT c");
  ok("DELETE FROM emp WHERE id = 2");
  ok("RELEASE c");  // c's changes now belong to b
  EXPECT_EQ(query("SELECT count(*) FROM emp"), (Rows{"8"}));
  ok("ROLLBACK TO b");
  EXPECT_EQ(t.Records, atB);
  // b is still open: a change after it and a second rollback to it.
  ok("UPDATE emp SET pay = 3 WHERE id = 4");
  ok("ROLLBACK TO b");
  EXPECT_EQ(t.Records, atB);
  // A failing statement inside the savepoints takes back only itself.
  utCurrentErrors().clear();
  EXPECT_EQ(run(kFifthRowDuplicate), UTFAILURE);
  EXPECT_EQ(t.Records, atB);
  ok("ROLLBACK TO a");
  EXPECT_EQ(t.Records, before);
  ok("UPDATE emp SET pay = 5 WHERE id = 5");
  ok("RELEASE a");  // the outermost release commits (autocommit mode)
  EXPECT_EQ(query("SELECT pay FROM emp WHERE id = 5"), (Rows{"5"}));
  EXPECT_FALSE(t.Desc->getJournal().hasEntries());
  EXPECT_FALSE(t.Desc->getJournal().isStatementOpen());
  expectIndexConsistent(t);
  expectNoLocks(t);
}

TEST_F(TransactionTest, SavepointRollbackInsideAnOdbcTransaction) {
  RecordTable& t = emp();
  const std::vector<std::string> before = t.Records;
  AutoCommit = false;
  ok("UPDATE emp SET pay = 1 WHERE id = 1");
  ok("SAVEPOINT s");
  ok("UPDATE emp SET pay = 2 WHERE id = 1");
  ok("ROLLBACK TO s");
  ok("RELEASE s");
  EXPECT_EQ(query("SELECT pay FROM emp WHERE id = 1"), (Rows{"1"}));
  EXPECT_TRUE(Session.getTransaction().isStarted());
  ASSERT_EQ(Session.getTransaction().rollback(), UTSUCCESS) << lastError();
  EXPECT_EQ(t.Records, before);
}

TEST_F(TransactionTest, TablesThatCannotTakeChangesBack) {
  RecordTable& t = emp();
  t.CanRollback = false;
  // Autocommit: the change is made (without atomicity).
  ok("UPDATE emp SET pay = 1 WHERE id = 1");
  EXPECT_FALSE(t.Desc->getJournal().hasEntries());
  // Manual commit: refused before anything is written.
  AutoCommit = false;
  const std::vector<std::string> before = t.Records;
  utCurrentErrors().clear();
  EXPECT_EQ(run("UPDATE emp SET pay = 2 WHERE id = 1"), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), FLAT_ERR_TXN_NOT_SUPPORTED);
  EXPECT_EQ(t.Records, before);
  EXPECT_FALSE(Session.getTransaction().isStarted());
}

TEST_F(TransactionTest, ClosingTheSessionRollsBackWhatNobodyCommitted) {
  const std::vector<std::string> before = emp().Records;
  AutoCommit = false;
  ok("INSERT INTO emp VALUES (9, 'nine', 9)");
  ok("UPDATE emp SET name = 'gone' WHERE id = 1");
  Session.close();
  EXPECT_EQ(emp().Records, before);
  expectNoLocks(emp());
}

TEST_F(TransactionTest, JournalKeepsOneImagePerRecordAndMark) {
  AutoCommit = false;
  ok("UPDATE emp SET pay = pay + 1 WHERE id = 1");
  ok("UPDATE emp SET pay = pay + 1 WHERE id = 1");
  // Two statements: one image each (either may be rolled back alone).
  EXPECT_EQ(emp().Desc->getJournal().getEntryCount(), 2u);
  ok("INSERT INTO emp VALUES (9, 'x', 1)");
  ok("SAVEPOINT s");
  ok("UPDATE emp SET pay = 5 WHERE id = 9");  // appended since an older mark: still imaged for s
  ok("RELEASE s");
  EXPECT_EQ(emp().Desc->getJournal().getEntryCount(), 4u);
  ASSERT_EQ(Session.getTransaction().commit(), UTSUCCESS);
  EXPECT_EQ(emp().Desc->getJournal().getEntryCount(), 0u);
}

// Another program that updates PAY (+1000) of a record between the scan's read and the lock,
// while the record is not locked; `ignoringLocks` also while it is.
void otherWriter(RecordTable& t, int& writes, bool ignoringLocks) {
  t.BeforeLock = [&writes, ignoringLocks](RecordTable& table, U32 n) {
    if (!ignoringLocks && table.Desc->LocksHeld.count(n)) return;
    std::string& rec = table.Records[n - 1];
    const U32 at = table.offsetOf(2), width = table.Columns[2].Width;
    std::string pay = std::to_string(std::stoll(rec.substr(at, width)) + 1000);
    rec.replace(at, width, std::string(width - pay.size(), ' ') + pay);
    ++writes;
  };
}

// Each run keeps the locks of the runs before it: the records it took are not changed again,
// and the change is computed from what the other program wrote.
TEST_F(TransactionTest, RecordsChangedBeforeTheirLockRunTheStatementAgainUnderTheLocksTaken) {
  RecordTable& t = emp();
  int writes = 0;
  otherWriter(t, writes, false);
  struct Case {
    bool Manual;
    const char* Statement;
    const char* Check;
    Rows Expected;
  };
  for (const Case& c : {Case{false, "UPDATE emp SET pay = pay + 1 WHERE id <= 3", "SELECT pay FROM emp WHERE id <= 4",
                             {"1101", "1201", "1301", "400"}},
                        Case{true, "UPDATE emp SET pay = pay + 1 WHERE id >= 6", "SELECT pay FROM emp WHERE id >= 5",
                             {"500", "1601", "1701", "1801"}}}) {
    SCOPED_TRACE(c.Statement);
    AutoCommit = !c.Manual;
    writes = 0;
    S64 count = 0;
    ASSERT_EQ(run(c.Statement, &count), UTSUCCESS) << lastError();
    EXPECT_EQ(count, 3);
    EXPECT_EQ(writes, 3);  // one per record: each run met one more record not yet locked
    EXPECT_EQ(query(c.Check), c.Expected);
    if (c.Manual) {
      EXPECT_EQ(t.Desc->LocksHeld.size(), 3u);  // kept for the transaction, once each
      EXPECT_EQ(Session.getTransaction().commit(), UTSUCCESS) << lastError();
    }
    expectNoLocks(t);
  }
  t.BeforeLock = nullptr;
}

// A program that writes through the locks: after its bounded runs the statement fails with a
// lock conflict and is taken back; in a manual-commit transaction the earlier statements stay.
TEST_F(TransactionTest, RecordsThatKeepChangingFailTheStatementAfterItsRuns) {
  RecordTable& t = emp();
  AutoCommit = false;
  ok("UPDATE emp SET name = 'first' WHERE id = 1");
  const std::vector<std::string> afterFirst = t.Records;
  int writes = 0;
  otherWriter(t, writes, true);
  EXPECT_EQ(run("UPDATE emp SET name = 'second' WHERE id = 2"), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), FLAT_ERR_LOCK_CONFLICT);
  EXPECT_EQ(writes, static_cast<int>(FLAT_STATEMENT_ATTEMPTS));
  t.BeforeLock = nullptr;
  EXPECT_EQ(t.Records[0], afterFirst[0]);
  EXPECT_EQ(t.Records[1].substr(t.offsetOf(1), 8), "n2      ");  // only the other program's change
  EXPECT_TRUE(Session.getTransaction().isStarted());
  EXPECT_EQ(t.Desc->LocksHeld, (std::map<U32, int>{{1, 1}}));  // the first statement's, kept
  ASSERT_EQ(Session.getTransaction().rollback(), UTSUCCESS) << lastError();
  expectNoLocks(t);
}

}  // namespace
