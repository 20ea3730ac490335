// Transactions and statement atomicity through the driver manager on real files: autocommit
// on by default; with autocommit off a transaction's statements see its changes, SQL_COMMIT
// makes them durable for other connections and for dbfread, SQL_ROLLBACK returns the table
// byte for byte (the header's date of last update aside) with the memo values intact; a
// statement that fails part-way leaves nothing behind in either mode; data definition inside
// a started transaction and disconnecting with changes pending are refused (25000); appends
// keep the table's append lock until the transaction ends (another connection of this
// process is refused at once, another process waits and lands after); pyodbc.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "odbc/odbc_test_support.h"
#include "odbc/txn_test_support.h"

namespace {

using namespace txn_test;

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Dir = odbcTestRoot() + "/txn/" + info->name();
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    const std::string script = Dir + "/make_fixture.py";
    std::ofstream(script) << kFixtureScript;
    const std::string out =
        odbcRunCommand("/usr/bin/python3 " + script + " " + DBF_SOURCE_DIR "/scripts " + Dir + " 2>&1; echo rc=$?");
    std::filesystem::remove(script);
    ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
    std::ofstream(Dir + "/dump.py") << kDumpScript;
  }

  std::string connectString(const std::string& extra = "") const {
    return std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir + ";" + extra;
  }
  std::string file(const std::string& name) const { return Dir + "/" + name; }
  // dbfread's reading of a table (.DBF name), memo values included.
  std::string dump(const std::string& table) const {
    return odbcRunCommand("/usr/bin/python3 " + Dir + "/dump.py " + file(table) + " 2>&1");
  }

  // Everything a rollback must give back: the table (less its date), the memo file, and
  // what dbfread reads.
  struct Snapshot {
    Bytes Table, Memo;
    std::string Read;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot(const std::string& table, const std::string& memoExtension) const {
    Snapshot s{withoutDate(readFile(file(table + ".DBF"))), {}, dump(table + ".DBF")};
    if (!memoExtension.empty()) s.Memo = readFile(file(table + "." + memoExtension));
    return s;
  }

  std::string Dir;
};

TEST_F(TransactionTest, AutocommitIsOnByDefaultAndEachStatementIsDurableAtOnce) {
  Session a(connectString());
  ASSERT_TRUE(SQL_SUCCEEDED(a.Connect));
  SQLULEN mode = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetConnectAttr(a.Con.Dbc, SQL_ATTR_AUTOCOMMIT, &mode, 0, nullptr));
  EXPECT_EQ(static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON), mode);
  a.run("UPDATE PEOPLE SET NAME = 'auto' WHERE ID = 2");
  Session b(connectString());
  EXPECT_EQ((Rows{{"auto      "}}), b.query("SELECT NAME FROM PEOPLE WHERE ID = 2"));
  // Nothing waits for SQLEndTran: another connection may change the same record now, and
  // disconnecting is allowed.
  b.run("UPDATE PEOPLE SET NAME = 'other' WHERE ID = 2");
  EXPECT_EQ(SQL_SUCCESS, a.disconnect());
  EXPECT_NE(std::string::npos, dump("PEOPLE.DBF").find("'other'")) << dump("PEOPLE.DBF");
}

TEST_F(TransactionTest, CommitMakesTheTransactionsChangesDurable) {
  struct Case {
    const char* Table;
    const char* Connect;
  } cases[] = {{"PEOPLE", ""}, {"VFPT", "CreateType=FOXPRO30;AllowNullConstraints=1;"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Table);
    const std::string t = k.Table;
    Session a(connectString(k.Connect));
    ASSERT_TRUE(SQL_SUCCEEDED(a.Connect)) << odbcDiagnostics(SQL_HANDLE_DBC, a.Con.Dbc);
    ASSERT_EQ(SQL_SUCCESS, a.setAutoCommit(false));
    a.run("UPDATE " + t + " SET NAME = 'changed', NOTE = 'a new note' WHERE ID = 1");
    a.run("DELETE FROM " + t + " WHERE ID = 2");
    a.run("INSERT INTO " + t + " (ID, NAME, NOTE) VALUES (7, 'seven', 'note of seven')");
    // The transaction's own statements see its changes.
    EXPECT_EQ((Rows{{"1", "changed   ", "a new note"}, {"3", "name3     ", ""}, {"7", "seven     ", "note of seven"}}),
              a.query("SELECT ID, NAME, COALESCE(NOTE, '') FROM " + t + " WHERE ID IN (1, 2, 3, 7) ORDER BY ID"));
    EXPECT_EQ(SQL_SUCCESS, a.endTran(SQL_COMMIT));
    // A second connection and dbfread see the committed changes.
    Session b(connectString(k.Connect));
    EXPECT_EQ((Rows{{"1", "changed   "}, {"7", "seven     "}}),
              b.query("SELECT ID, NAME FROM " + t + " WHERE ID IN (1, 2, 7) ORDER BY ID"));
    EXPECT_EQ(SQL_SUCCESS, a.disconnect());
    const std::string read = dump(t + ".DBF");
    EXPECT_NE(std::string::npos, read.find("[1, 'changed', 'a new note']")) << read;
    EXPECT_NE(std::string::npos, read.find("[7, 'seven', 'note of seven']")) << read;
    EXPECT_NE(std::string::npos, read.find("deleted [[2, 'name2'")) << read;
  }
}

TEST_F(TransactionTest, RollbackReturnsTheTableAndMemoValuesToTheirBytes) {
  struct Case {
    const char* Table;
    const char* MemoExtension;
    const char* Connect;
  } cases[] = {{"PEOPLE", "DBT", ""},
               {"VFPT", "FPT", "CreateType=FOXPRO30;AllowNullConstraints=1;"},
               {"BARE", "", ""},   // no end-of-file byte: the file must end as it did
               {"JUNK", "", ""}};  // bytes after the end-of-file byte that appends overwrite
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Table);
    const std::string t = k.Table;
    const bool memo = *k.MemoExtension != 0;
    const Snapshot before = snapshot(t, k.MemoExtension);
    Session a(connectString(k.Connect));
    ASSERT_TRUE(SQL_SUCCEEDED(a.Connect)) << odbcDiagnostics(SQL_HANDLE_DBC, a.Con.Dbc);
    ASSERT_EQ(SQL_SUCCESS, a.setAutoCommit(false));
    const Rows original = a.query("SELECT * FROM " + t + " ORDER BY ID");
    const std::string note = memo ? ", NOTE = 'short'" : "";
    // Updates (a memo value shorter than the old one, which would fit its blocks), an update
    // of the same record in a later statement, a delete, appends and an update of an
    // appended record.
    a.run("UPDATE " + t + " SET NAME = 'upd'" + note + " WHERE ID <= 2");
    a.run("UPDATE " + t + " SET NAME = 'again' WHERE ID = 1");
    if (memo) a.run("UPDATE " + t + " SET NOTE = '" + std::string(900, 'y') + "' WHERE ID = 4");
    a.run("DELETE FROM " + t + " WHERE ID = 5");
    const std::string cols = memo ? " (ID, NAME, NOTE)" : " (ID, NAME)";
    const std::string vals = memo ? ", 'appended note')" : ")";
    a.run("INSERT INTO " + t + cols + " VALUES (7, 'seven'" + vals);
    a.run("INSERT INTO " + t + cols + " VALUES (8, 'eight'" + vals);
    a.run("UPDATE " + t + " SET NAME = 'eight2' WHERE ID = 8");
    EXPECT_EQ((Rows{{"7"}}), a.query("SELECT COUNT(*) FROM " + t));
    EXPECT_EQ(SQL_SUCCESS, a.endTran(SQL_ROLLBACK)) << odbcDiagnostics(SQL_HANDLE_DBC, a.Con.Dbc);
    EXPECT_EQ(original, a.query("SELECT * FROM " + t + " ORDER BY ID"));
    // The table is as it was while the connection is still open, and after it closed.
    Snapshot now = snapshot(t, k.MemoExtension);
    EXPECT_TRUE(now.Table == before.Table);
    EXPECT_EQ(before.Read, now.Read);
    EXPECT_EQ(SQL_SUCCESS, a.disconnect()) << odbcDiagnostics(SQL_HANDLE_DBC, a.Con.Dbc);
    now = snapshot(t, k.MemoExtension);
    EXPECT_TRUE(now.Table == before.Table) << now.Table.size() << " bytes, was " << before.Table.size();
    EXPECT_EQ(before.Read, now.Read);
    // The memo file too: values rewritten in place are back, the blocks taken are cut off.
    EXPECT_TRUE(now.Memo == before.Memo) << now.Memo.size() << " bytes, was " << before.Memo.size();
  }
}

TEST_F(TransactionTest, DeleteWithoutWhereInATransactionRollsBackEveryRecord) {
  const Snapshot before = snapshot("PEOPLE", "DBT");
  Session a(connectString());
  ASSERT_TRUE(SQL_SUCCEEDED(a.Connect));
  const Rows original = a.query("SELECT * FROM PEOPLE ORDER BY ID");
  ASSERT_EQ(SQL_SUCCESS, a.setAutoCommit(false));
  a.run("DELETE FROM PEOPLE");
  EXPECT_EQ((Rows{{"0"}}), a.query("SELECT COUNT(*) FROM PEOPLE"));
  EXPECT_EQ(SQL_SUCCESS, a.endTran(SQL_ROLLBACK)) << odbcDiagnostics(SQL_HANDLE_DBC, a.Con.Dbc);
  EXPECT_EQ(original, a.query("SELECT * FROM PEOPLE ORDER BY ID"));
  EXPECT_TRUE(snapshot("PEOPLE", "DBT") == before);
  // In autocommit the whole-file delete is one statement: committed whole.
  ASSERT_EQ(SQL_SUCCESS, a.setAutoCommit(true));
  a.run("DELETE FROM PEOPLE");
  EXPECT_EQ((Rows{{"0"}}), a.query("SELECT COUNT(*) FROM PEOPLE"));
}

TEST_F(TransactionTest, MemoValuesThatFitTheirBlocksAreRewrittenInPlace) {
  struct Case {
    const char* Table;
    const char* MemoExtension;
    const char* Connect;
  } cases[] = {{"PEOPLE", "DBT", ""}, {"VFPT", "FPT", "CreateType=FOXPRO30;"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Table);
    const std::string t = k.Table;
    const std::string memo = file(t + "." + k.MemoExtension);
    Session a(connectString(k.Connect));
    ASSERT_TRUE(SQL_SUCCEEDED(a.Connect));
    const auto size = std::filesystem::file_size(memo);
    for (int i = 0; i < 100; ++i) a.run("UPDATE " + t + " SET NOTE = 'value " + std::to_string(100 + i) + "' WHERE ID = 1");
    EXPECT_EQ(size, std::filesystem::file_size(memo));
    EXPECT_EQ((Rows{{"value 199"}}), a.query("SELECT NOTE FROM " + t + " WHERE ID = 1"));
    // In a transaction too, and its rollback brings every old value back.
    const Snapshot before = snapshot(t, k.MemoExtension);
    const Rows original = a.query("SELECT ID, NOTE FROM " + t + " ORDER BY ID");
    ASSERT_EQ(SQL_SUCCESS, a.setAutoCommit(false));
    for (int i = 0; i < 20; ++i) a.run("UPDATE " + t + " SET NOTE = 'other " + std::to_string(i % 10) + "' WHERE ID <> 3");
    EXPECT_EQ(size, std::filesystem::file_size(memo));
    EXPECT_EQ(SQL_SUCCESS, a.endTran(SQL_ROLLBACK)) << odbcDiagnostics(SQL_HANDLE_DBC, a.Con.Dbc);
    EXPECT_EQ(original, a.query("SELECT ID, NOTE FROM " + t + " ORDER BY ID"));
    EXPECT_TRUE(snapshot(t, k.MemoExtension) == before);
  }
}

TEST_F(TransactionTest, RollbackWorksUnderEveryLockingSchemeAndGranularity) {
  const Snapshot before = snapshot("PEOPLE", "DBT");
  for (const char* scheme : {"dBASE", "U+TVirtual", "U+T", "FOX", "CLIPPER"}) {
    for (const char* granularity : {"RECORD", "FILE", "NONE"}) {
      SCOPED_TRACE(std::string(scheme) + " " + granularity);
      Session a(connectString(std::string("LockCompatibility=") + scheme + ";Locking=" + granularity + ";"));
      ASSERT_TRUE(SQL_SUCCEEDED(a.Connect)) << odbcDiagnostics(SQL_HANDLE_DBC, a.Con.Dbc);
      ASSERT_EQ(SQL_SUCCESS, a.setAutoCommit(false));
      a.run("UPDATE PEOPLE SET NAME = 'u', NOTE = 'n' WHERE ID IN (2, 4)");
      a.run("DELETE FROM PEOPLE WHERE ID = 6");
      a.run("INSERT INTO PEOPLE (ID, NAME, NOTE) VALUES (7, 'seven', 'note 7')");
      // Another connection reads the table meanwhile (and appends nothing).
      Session b(connectString(std::string("LockCompatibility=") + scheme + ";"));
      EXPECT_EQ((Rows{{"6"}}), b.query("SELECT COUNT(*) FROM PEOPLE"));
      // Appends that the transaction's append lock lets gather in memory.
      a.run("INSERT INTO PEOPLE (ID, NAME) VALUES (8, 'eight')");
      a.run("INSERT INTO PEOPLE (ID, NAME) VALUES (9, 'nine')");
      EXPECT_EQ((Rows{{"8"}}), a.query("SELECT COUNT(*) FROM PEOPLE"));
      EXPECT_EQ(SQL_SUCCESS, a.endTran(SQL_ROLLBACK)) << odbcDiagnostics(SQL_HANDLE_DBC, a.Con.Dbc);
      EXPECT_EQ(SQL_SUCCESS, a.disconnect());
      EXPECT_EQ((Rows{{"6"}}), b.query("SELECT COUNT(*) FROM PEOPLE"));
      const Snapshot now = snapshot("PEOPLE", "DBT");
      EXPECT_TRUE(now.Table == before.Table);
      EXPECT_EQ(before.Read, now.Read);
      // Every lock was released: the other connection can change the records now.
      b.run("UPDATE PEOPLE SET NAME = NAME WHERE ID IN (2, 4, 6)");
    }
  }
}

TEST_F(TransactionTest, RolledBackAppendsFollowedByAnotherConnectionsAreMarkedDeleted) {
  Session a(connectString());
  ASSERT_TRUE(SQL_SUCCEEDED(a.Connect));
  ASSERT_EQ(SQL_SUCCESS, a.setAutoCommit(false));
  // The transaction's first statement appends without keeping the append lock: another
  // connection appends after it.
  a.run("INSERT INTO PEOPLE (ID, NAME, NOTE) VALUES (7, 'mine', 'my note')");
  Session b(connectString());
  ASSERT_TRUE(SQL_SUCCEEDED(b.Connect));
  b.run("INSERT INTO PEOPLE (ID, NAME, NOTE) VALUES (9, 'theirs', 'their note')");
  // From the second statement on the transaction keeps the append lock: the other
  // connection's append fails at once (it would wait for this connection, maybe this thread).
  a.run("INSERT INTO PEOPLE (ID, NAME) VALUES (8, 'mine too')");
  EXPECT_EQ(SQL_ERROR, b.exec("INSERT INTO PEOPLE (ID, NAME) VALUES (10, 'refused')"));
  const std::string refused = b.diagnostics();
  EXPECT_NE(std::string::npos, refused.find("3961")) << refused;
  EXPECT_NE(std::string::npos, refused.find("append lock")) << refused;
  // Record 8 (ours) is the last one and is cut off; record 7 cannot be without losing
  // record 9: it stays, deleted.
  EXPECT_EQ(SQL_SUCCESS, a.endTran(SQL_ROLLBACK)) << odbcDiagnostics(SQL_HANDLE_DBC, a.Con.Dbc);
  EXPECT_EQ((Rows{{"6", "name6     "}, {"9", "theirs    "}}), a.query("SELECT ID, NAME FROM PEOPLE WHERE ID >= 6 ORDER BY ID"));
  // The lock went with the transaction.
  b.run("INSERT INTO PEOPLE (ID, NAME) VALUES (10, 'after')");
  EXPECT_EQ(SQL_SUCCESS, a.disconnect());
  EXPECT_EQ(SQL_SUCCESS, b.disconnect());
  const std::string read = dump("PEOPLE.DBF");
  EXPECT_NE(std::string::npos, read.find("[9, 'theirs', 'their note'], [10, 'after', None]]")) << read;
  EXPECT_NE(std::string::npos, read.find("deleted [[7, 'mine', 'my note']]")) << read;
}

TEST_F(TransactionTest, AppendsInsideATransactionKeepTheAppendLockUntilItEnds) {
  // What another connection sees meanwhile: the records that have reached the file. The
  // transaction's first two appends are written at once; later ones are buffered and reach
  // the file when this connection reads the table, or at commit. The header's count never
  // covers records not yet written, so every reader meets a whole table.
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    SetUp();  // the fixture tables afresh
    const Snapshot before = snapshot("PEOPLE", "DBT");
    Session a(connectString());
    ASSERT_TRUE(SQL_SUCCEEDED(a.Connect));
    ASSERT_EQ(SQL_SUCCESS, a.setAutoCommit(false));
    Session b(connectString());
    ASSERT_TRUE(SQL_SUCCEEDED(b.Connect));
    for (int id = 7; id <= 10; ++id)
      a.run("INSERT INTO PEOPLE (ID, NAME, NOTE) VALUES (" + std::to_string(id) + ", 'new" + std::to_string(id) + "', 'memo " +
            std::to_string(id) + "')");
    EXPECT_EQ((Rows{{"8"}}), b.query("SELECT COUNT(*) FROM PEOPLE"));
    const std::string during = dump("PEOPLE.DBF");
    EXPECT_NE(std::string::npos, during.find("[8, 'new8', 'memo 8']]")) << during;
    EXPECT_EQ(std::string::npos, during.find("Error")) << during;
    // The connection's own statements see every append.
    EXPECT_EQ((Rows{{"10"}}), a.query("SELECT COUNT(*) FROM PEOPLE"));
    EXPECT_EQ((Rows{{"9", "new9      "}, {"10", "new10     "}}), a.query("SELECT ID, NAME FROM PEOPLE WHERE ID >= 9 ORDER BY ID"));
    a.run("INSERT INTO PEOPLE (ID, NAME) VALUES (11, 'new11')");
    a.run("UPDATE PEOPLE SET NAME = 'changed' WHERE ID = 11");
    a.run("INSERT INTO PEOPLE (ID, NAME) VALUES (12, 'new12')");
    // A statement failing on its fifth row takes back its own rows only.
    EXPECT_EQ(SQL_ERROR, a.exec("INSERT INTO PEOPLE (ID, NAME) SELECT ID + 20, CASE WHEN ID = 5 THEN 'far too long' ELSE 'n' END FROM VFPT"));
    a.run("INSERT INTO PEOPLE (ID, NAME) VALUES (13, 'new13')");
    EXPECT_EQ((Rows{{"11", "changed   "}, {"12", "new12     "}, {"13", "new13     "}}),
              a.query("SELECT ID, NAME FROM PEOPLE WHERE ID >= 11 ORDER BY ID"));
    // Another connection of this process cannot append meanwhile: it fails at once.
    EXPECT_EQ(SQL_ERROR, b.exec("INSERT INTO PEOPLE (ID, NAME) VALUES (30, 'refused')"));
    EXPECT_NE(std::string::npos, b.diagnostics().find("append lock")) << b.diagnostics();
    ASSERT_EQ(SQL_SUCCESS, a.endTran(commit ? SQL_COMMIT : SQL_ROLLBACK)) << odbcDiagnostics(SQL_HANDLE_DBC, a.Con.Dbc);
    EXPECT_EQ((Rows{{commit ? "13" : "6"}}), b.query("SELECT COUNT(*) FROM PEOPLE"));
    if (!commit) {
      // Disconnecting after the rollback leaves the table exactly as it was (the memo
      // values written went to new blocks; the old ones are untouched).
      EXPECT_EQ(SQL_SUCCESS, a.disconnect());
      const Snapshot now = snapshot("PEOPLE", "DBT");
      EXPECT_TRUE(now.Table == before.Table) << now.Table.size() << " bytes, was " << before.Table.size();
      EXPECT_EQ(before.Read, now.Read);
    }
    b.run("INSERT INTO PEOPLE (ID, NAME) VALUES (30, 'after')");
    EXPECT_EQ(SQL_SUCCESS, b.disconnect());
    if (commit) {
      EXPECT_EQ(SQL_SUCCESS, a.disconnect());
    }
    const std::string read = dump("PEOPLE.DBF");
    if (commit)
      EXPECT_NE(std::string::npos, read.find("[10, 'new10', 'memo 10'], [11, 'changed', None], [12, 'new12', None], "
                                             "[13, 'new13', None], [30, 'after', None]]"))
          << read;
    else
      EXPECT_NE(std::string::npos, read.find("[6, 'name6', ")) << read;
    EXPECT_NE(std::string::npos, read.find("deleted []")) << read;
  }
}

TEST_F(TransactionTest, AnotherProcessAppendingWaitsForTheTransactionAndLandsAfterIt) {
  if (odbcRunCommand("/usr/bin/python3 -c 'import pyodbc' 2>&1; echo $?").find("0") != 0)
    GTEST_SKIP() << "python3-pyodbc is not installed";
  Session a(connectString());
  ASSERT_TRUE(SQL_SUCCEEDED(a.Connect));
  ASSERT_EQ(SQL_SUCCESS, a.setAutoCommit(false));
  a.run("INSERT INTO PEOPLE (ID, NAME) VALUES (7, 'mine')");
  a.run("INSERT INTO PEOPLE (ID, NAME) VALUES (8, 'mine')");  // keeps the append lock
  // The other process (autocommit) says when it is connected, then appends: it waits for the
  // lock, as writers of other processes do, with a generous limit of its own.
  const std::string script = Dir + "/other.py";
  const std::string out = Dir + "/other.out";
  std::ofstream(script) << "import pyodbc, sys\n"
                           "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                           "open(sys.argv[2] + '.ready', 'w').close()\n"
                           "c.cursor().execute(\"INSERT INTO PEOPLE (ID, NAME) VALUES (50, 'theirs')\")\n"
                           "c.close()\n"
                           "print('appended')\n";
  odbcRunCommand("(timeout 120 /usr/bin/python3 " + script + " '" + connectString() + "' " + out + " > " + out +
                 " 2>&1; echo rc=$? >> " + out + ") > /dev/null 2>&1 &");
  auto finished = [&]() {
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find("rc=") != std::string::npos;
  };
  for (int i = 0; i < 1200 && !std::filesystem::exists(out + ".ready") && !finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(out + ".ready")) << odbcRunCommand("cat " + out);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(finished()) << odbcRunCommand("cat " + out);  // still waiting for the lock
  a.run("INSERT INTO PEOPLE (ID, NAME) VALUES (9, 'mine')");
  EXPECT_FALSE(finished());
  ASSERT_EQ(SQL_SUCCESS, a.endTran(SQL_COMMIT)) << odbcDiagnostics(SQL_HANDLE_DBC, a.Con.Dbc);
  for (int i = 0; i < 2400 && !finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string other = odbcRunCommand("cat " + out);
  EXPECT_NE(std::string::npos, other.find("appended\nrc=0")) << other;
  EXPECT_EQ(SQL_SUCCESS, a.disconnect());
  const std::string read = dump("PEOPLE.DBF");
  EXPECT_NE(std::string::npos, read.find("[7, 'mine', None], [8, 'mine', None], [9, 'mine', None], [50, 'theirs', None]]"))
      << read;
}

TEST_F(TransactionTest, AppendsBeyondTheBufferedMegabyteAreWrittenInRunsAndTakenBack) {
  // BARE has no end-of-file byte: a rollback leaves it so. 3 * 6 ^ 6 = 139968 rows of 15
  // bytes (2 MB) in one statement of the transaction, written in runs of about 1 MiB.
  const std::string from = " FROM VFPT a, VFPT b, VFPT c, VFPT d, VFPT e, VFPT f, VFPT g WHERE a.ID <= 3";
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const Bytes before = withoutDate(readFile(file("BARE.DBF")));
    Session a(connectString());
    ASSERT_TRUE(SQL_SUCCEEDED(a.Connect));
    ASSERT_EQ(SQL_SUCCESS, a.setAutoCommit(false));
    a.run("INSERT INTO BARE (ID, NAME) VALUES (7, 'seven')");
    a.run("INSERT INTO BARE (ID, NAME) VALUES (8, 'eight')");
    a.run("INSERT INTO BARE (ID, NAME) SELECT 100, 'many'" + from);
    const std::string many = a.query("SELECT COUNT(*)" + from)[0][0];
    EXPECT_EQ("139968", many);
    EXPECT_EQ((Rows{{std::to_string(8 + std::stoul(many))}}), a.query("SELECT COUNT(*) FROM BARE"));
    ASSERT_EQ(SQL_SUCCESS, a.endTran(commit ? SQL_COMMIT : SQL_ROLLBACK)) << odbcDiagnostics(SQL_HANDLE_DBC, a.Con.Dbc);
    EXPECT_EQ(SQL_SUCCESS, a.disconnect());
    const Bytes now = readFile(file("BARE.DBF"));
    if (!commit) {
      EXPECT_TRUE(withoutDate(now) == before) << now.size() << " bytes, was " << before.size();
      continue;
    }
    // The header counts every record, and the file holds them and its end-of-file byte.
    ASSERT_GE(now.size(), 32u);
    const unsigned long count = now[4] | now[5] << 8 | now[6] << 16 | static_cast<unsigned long>(now[7]) << 24;
    const unsigned long headerLength = now[8] | now[9] << 8;
    EXPECT_EQ(8 + std::stoul(many), count);
    EXPECT_EQ(headerLength + count * 15 + 1, now.size());
    EXPECT_EQ(0x1A, now.back());
    Session b(connectString());
    EXPECT_EQ((Rows{{many}}), b.query("SELECT COUNT(*) FROM BARE WHERE NAME = 'many'"));
    EXPECT_EQ((Rows{{"8", "eight     "}}), b.query("SELECT ID, NAME FROM BARE WHERE ID = 8"));
  }
}

TEST_F(TransactionTest, AStatementThatFailsPartWayLeavesNoChange) {
  // Each statement fails on its fifth row, after four rows were written: a NULL for a column
  // that is not nullable, a value too wide for its column, a record another connection holds
  // locked (its uncommitted update of record 5, taken back after the check).
  struct Case {
    const char* Table;
    const char* MemoExtension;
    const char* Connect;
    const char* Sql;
    const char* Hold = nullptr;
  } cases[] = {
      {"VFPT", "FPT", "CreateType=FOXPRO30;AllowNullConstraints=1;",
       "UPDATE VFPT SET NOTE = 'replaced', NAME = CASE WHEN ID = 5 THEN NULL ELSE 'x' END"},
      {"PEOPLE", "DBT", "", "UPDATE PEOPLE SET NOTE = 'replaced', NAME = CASE WHEN ID = 5 THEN 'far too long' ELSE 'x' END"},
      {"PEOPLE", "DBT", "", "DELETE FROM PEOPLE", "UPDATE PEOPLE SET NAME = 'held' WHERE ID = 5"},
      {"VFPT", "FPT", "", "UPDATE VFPT SET NOTE = 'replaced' WHERE ID <= 6", "UPDATE VFPT SET NAME = 'held' WHERE ID = 5"},
      {"PEOPLE", "DBT", "",
       "INSERT INTO PEOPLE (ID, NAME, NOTE) SELECT ID + 10, CASE WHEN ID = 5 THEN 'far too long' ELSE 'n' END, "
       "'new' FROM VFPT"},
      {"BARE", "", "", "INSERT INTO BARE (ID, NAME) SELECT ID + 10, CASE WHEN ID = 5 THEN 'far too long' ELSE 'n' END FROM VFPT"},
      {"JUNK", "", "", "INSERT INTO JUNK (ID, NAME) SELECT ID + 10, CASE WHEN ID = 5 THEN 'far too long' ELSE 'n' END FROM VFPT"},
  };
  for (bool autoCommit : {true, false}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.Sql) + (autoCommit ? " (autocommit)" : " (manual commit)"));
      const std::string t = k.Table;
      const Snapshot before = snapshot(t, k.MemoExtension);
      Session a(connectString(k.Connect));
      ASSERT_TRUE(SQL_SUCCEEDED(a.Connect)) << odbcDiagnostics(SQL_HANDLE_DBC, a.Con.Dbc);
      ASSERT_EQ(SQL_SUCCESS, a.setAutoCommit(autoCommit));
      const Rows original = a.query("SELECT * FROM " + t + " ORDER BY ID");
      std::unique_ptr<Session> holder;
      if (k.Hold) {
        holder = std::make_unique<Session>(connectString(k.Connect));
        ASSERT_EQ(SQL_SUCCESS, holder->setAutoCommit(false));
        holder->run(k.Hold);
      }
      const SQLRETURN rc = a.exec(k.Sql);
      EXPECT_EQ(SQL_ERROR, rc) << a.diagnostics();
      if (holder) {
        EXPECT_EQ(SQL_SUCCESS, holder->endTran(SQL_ROLLBACK));
        EXPECT_EQ(SQL_SUCCESS, holder->disconnect());
      }
      EXPECT_EQ(original, a.query("SELECT * FROM " + t + " ORDER BY ID"));
      if (!autoCommit) {
        EXPECT_EQ(SQL_SUCCESS, a.endTran(SQL_COMMIT));
      }
      EXPECT_EQ(SQL_SUCCESS, a.disconnect()) << odbcDiagnostics(SQL_HANDLE_DBC, a.Con.Dbc);
      const Snapshot now = snapshot(t, k.MemoExtension);
      EXPECT_TRUE(now.Table == before.Table) << now.Table.size() << " bytes, was " << before.Table.size();
      EXPECT_EQ(before.Read, now.Read);
      if (!before.Memo.empty()) {
        ASSERT_GE(now.Memo.size(), before.Memo.size());
        EXPECT_TRUE(std::equal(before.Memo.begin() + 8, before.Memo.end(), now.Memo.begin() + 8));
      }
    }
  }
}

TEST_F(TransactionTest, AFailedStatementInsideATransactionKeepsTheEarlierOnes) {
  Session a(connectString());
  ASSERT_TRUE(SQL_SUCCEEDED(a.Connect));
  ASSERT_EQ(SQL_SUCCESS, a.setAutoCommit(false));
  a.run("UPDATE PEOPLE SET NAME = 'kept' WHERE ID = 6");
  a.run("INSERT INTO PEOPLE (ID, NAME) VALUES (7, 'seven')");
  EXPECT_EQ(SQL_ERROR, a.exec("UPDATE PEOPLE SET NAME = CASE WHEN ID = 5 THEN 'far too long' ELSE 'lost' END"));
  EXPECT_EQ((Rows{{"5", "name5     "}, {"6", "kept      "}, {"7", "seven     "}}),
            a.query("SELECT ID, NAME FROM PEOPLE WHERE ID >= 5 ORDER BY ID"));
  EXPECT_EQ((Rows{{"0"}}), a.query("SELECT COUNT(*) FROM PEOPLE WHERE NAME = 'lost'"));
  EXPECT_EQ(SQL_SUCCESS, a.endTran(SQL_COMMIT));
  EXPECT_EQ(SQL_SUCCESS, a.disconnect());
  const std::string read = dump("PEOPLE.DBF");
  EXPECT_NE(std::string::npos, read.find("[6, 'kept'")) << read;
  EXPECT_NE(std::string::npos, read.find("[7, 'seven'")) << read;
  EXPECT_EQ(std::string::npos, read.find("'lost'")) << read;
}

TEST_F(TransactionTest, DataDefinitionInsideAStartedTransactionIsRefused) {
  Session a(connectString());
  ASSERT_TRUE(SQL_SUCCEEDED(a.Connect));
  ASSERT_EQ(SQL_SUCCESS, a.setAutoCommit(false));
  // Nothing started yet: data definition runs as it does in autocommit mode.
  const SQLRETURN outside = a.exec("CREATE TABLE FIRST (A CHAR(3))");
  const std::string outsideState = a.state();
  a.run("UPDATE PEOPLE SET NAME = 'pending' WHERE ID = 1");
  // CREATE TABLE is refused with its own number (3828), the others with 25000; all before the
  // driver looks at whether it can run them.
  const std::pair<const char*, const char*> refusals[] = {
      {"CREATE TABLE SECOND (A CHAR(3))", "3828"}, {"DROP TABLE PEOPLE", "25000"}, {"DROP TABLE FIRST", "25000"}};
  for (const auto& [sql, expected] : refusals) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(SQL_ERROR, a.exec(sql));
    EXPECT_NE(std::string::npos, a.diagnostics().find(expected)) << a.diagnostics();
    EXPECT_EQ(std::string::npos, a.diagnostics().find("not supported yet")) << a.diagnostics();
  }
  EXPECT_FALSE(std::filesystem::exists(file("SECOND.DBF")));
  EXPECT_TRUE(std::filesystem::exists(file("PEOPLE.DBF")));
  // The refusal leaves the transaction as it was.
  EXPECT_EQ((Rows{{"pending   "}}), a.query("SELECT NAME FROM PEOPLE WHERE ID = 1"));
  EXPECT_EQ(SQL_SUCCESS, a.endTran(SQL_ROLLBACK));
  EXPECT_EQ((Rows{{"name1     "}}), a.query("SELECT NAME FROM PEOPLE WHERE ID = 1"));
  // Outside a started transaction the statement reaches the driver (which cannot run data
  // definition yet).
  if (SQL_SUCCEEDED(outside)) EXPECT_TRUE(std::filesystem::exists(file("FIRST.DBF")));
  else EXPECT_NE(std::string::npos, outsideState.find("HYC00")) << outsideState;
}

TEST_F(TransactionTest, DisconnectWithUncommittedChangesIsRefused) {
  const Bytes before = withoutDate(readFile(file("PEOPLE.DBF")));
  Session a(connectString());
  ASSERT_TRUE(SQL_SUCCEEDED(a.Connect));
  ASSERT_EQ(SQL_SUCCESS, a.setAutoCommit(false));
  // Reading starts nothing.
  EXPECT_EQ(6u, a.query("SELECT * FROM PEOPLE").size());
  a.run("UPDATE PEOPLE SET NAME = 'pending' WHERE ID = 1");
  EXPECT_EQ(SQL_ERROR, SQLDisconnect(a.Con.Dbc));
  EXPECT_EQ("25000", odbcState(SQL_HANDLE_DBC, a.Con.Dbc));
  // Still connected, with the change pending; after the rollback disconnecting works.
  EXPECT_EQ((Rows{{"pending   "}}), a.query("SELECT NAME FROM PEOPLE WHERE ID = 1"));
  EXPECT_EQ(SQL_SUCCESS, a.endTran(SQL_ROLLBACK));
  EXPECT_EQ(SQL_SUCCESS, a.disconnect());
  EXPECT_TRUE(withoutDate(readFile(file("PEOPLE.DBF"))) == before);

  // Turning autocommit back on commits what is pending.
  Session b(connectString());
  ASSERT_EQ(SQL_SUCCESS, b.setAutoCommit(false));
  b.run("UPDATE PEOPLE SET NAME = 'on again' WHERE ID = 1");
  EXPECT_EQ(SQL_SUCCESS, b.setAutoCommit(true));
  EXPECT_EQ(SQL_SUCCESS, b.disconnect());
  EXPECT_NE(std::string::npos, dump("PEOPLE.DBF").find("[1, 'on again'"));
}

TEST_F(TransactionTest, PyodbcCommitsAndRollsBack) {
  if (odbcRunCommand("/usr/bin/python3 -c 'import pyodbc' 2>&1; echo $?").find("0") != 0)
    GTEST_SKIP() << "python3-pyodbc is not installed";
  const Snapshot before = snapshot("PEOPLE", "DBT");
  const std::string script =
      "import pyodbc\n"
      "c = pyodbc.connect('" + connectString() + "', autocommit=False)\n"
      "c.execute(\"UPDATE PEOPLE SET NAME = 'rolled', NOTE = 'rolled note' WHERE ID = 2\")\n"
      "c.execute(\"INSERT INTO PEOPLE (ID, NAME, NOTE) VALUES (9, 'nine', 'n9')\")\n"
      "print('inside', c.execute('SELECT COUNT(*) FROM PEOPLE').fetchone()[0])\n"
      "c.rollback()\n"
      "print('after rollback', c.execute('SELECT NAME FROM PEOPLE WHERE ID = 2').fetchone()[0].rstrip(),\n"
      "      c.execute('SELECT COUNT(*) FROM PEOPLE').fetchone()[0])\n"
      "c.close()\n";
  const std::string path = Dir + "/rollback.py";
  std::ofstream(path) << script;
  std::string out = odbcRunCommand("/usr/bin/python3 " + path + " 2>&1");
  EXPECT_NE(std::string::npos, out.find("inside 7")) << out;
  EXPECT_NE(std::string::npos, out.find("after rollback name2 6")) << out;
  EXPECT_TRUE(snapshot("PEOPLE", "DBT").Table == before.Table);
  EXPECT_EQ(before.Read, dump("PEOPLE.DBF"));

  std::ofstream(path) << "import pyodbc\n"
                         "c = pyodbc.connect('" + connectString() + "', autocommit=False)\n"
                         "c.execute(\"UPDATE PEOPLE SET NAME = 'kept', NOTE = 'kept note' WHERE ID = 2\")\n"
                         "c.commit()\n"
                         "c.close()\n";
  out = odbcRunCommand("/usr/bin/python3 " + path + " 2>&1");
  EXPECT_EQ("", out);
  const std::string read = dump("PEOPLE.DBF");
  EXPECT_NE(std::string::npos, read.find("[2, 'kept', 'kept note']")) << read;
}

}  // namespace
