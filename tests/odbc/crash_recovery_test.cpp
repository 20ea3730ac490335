// A writer killed with SIGKILL at a random point of a stream of inserts, updates and deletes
// with memo values, in autocommit and in manual-commit mode (and in transactions that all end
// in ROLLBACK, killed also while taking their changes back): the next connection that opens
// the table rolls back what the dead writer left in its journal, so the table holds exactly
// the committed work (every committed row with its memo value, no uncommitted one), its header
// count matches the records in the file, no journal stays behind, and dbfread and python-dbf
// open every table left by the rounds and read the same number of rows. A dead writer's
// record that another program changed (under its record lock) after the death keeps the other
// program's value while the rest is rolled back (warning 1297); while another program holds
// one of those records locked, the open fails with 3961 and the journal waits for a later one.
//
// The writer is this test program run again (CrashChild.Run, skipped unless CRASH_DIR is set);
// it reports on file descriptor 3 the number of operations (or transactions) that returned
// committed. The parent replays the same seeded stream to know what committed means.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <map>
#include <sstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "odbc/odbc_test_support.h"
#include "odbc/txn_test_support.h"

namespace {

using namespace txn_test;
namespace fs = std::filesystem;

constexpr int kRounds = 50;
constexpr int kOpsPerTransaction = 4;
constexpr int kReportFd = 3;

// ID N(6), V C(10), NOTE M: twenty rows to start from.
const char* const kMakeTable = R"PY(
import os, sys
sys.path.insert(0, sys.argv[1])
import dbf_writer as w
t = w.DbfWriter(os.path.join(sys.argv[2], "T.DBF"),
    [w.Column("ID", "N", 6), w.Column("V", "C", 10), w.Column("NOTE", "M", 10)], w.DBASE3)
for i in range(1, 21):
    t.add([i, "v%d" % i, "start %d " % i * (i * 7)])
t.close()
)PY";

// For every directory given: the number of live rows as dbfread and as python-dbf read them.
const char* const kOpenWithTools = R"PY(
import sys
from dbfread import DBF
import dbf
for d in sys.argv[1:]:
    a = sum(1 for r in DBF(d + "/T.DBF", char_decode_errors="replace") if r["NOTE"] is not None or True)
    t = dbf.Table(d + "/T.DBF")
    t.open(dbf.READ_ONLY)
    b = sum(1 for r in t if not dbf.is_deleted(r))
    notes = sum(len(r.note or "") for r in t if not dbf.is_deleted(r))
    t.close()
    print(d.rsplit("/", 1)[1], a, b, notes)
)PY";

struct Row {
  std::string V, Note;
  bool operator==(const Row&) const = default;
};
using Model = std::map<int, Row>;

// The seeded stream of statements; each applies itself to the model.
class Stream {
 public:
  explicit Stream(unsigned seed) : Rng(seed) {
    for (int i = 1; i <= 20; ++i) {
      std::string note;
      for (int k = 0; k < i * 7; ++k) note += "start " + std::to_string(i) + " ";
      Rows[i] = {"v" + std::to_string(i), note};
    }
  }
  std::string next() {
    const int kind = static_cast<int>(Rng() % 10);
    ++Count;
    if (kind < 4 || Rows.size() < 3) {
      const int id = NextId++;
      Rows[id] = {"i" + std::to_string(Count), note()};
      return "INSERT INTO T (ID, V, NOTE) VALUES (" + std::to_string(id) + ", '" + Rows[id].V + "', '" + Rows[id].Note + "')";
    }
    auto it = Rows.begin();
    std::advance(it, static_cast<long>(Rng() % Rows.size()));
    const int id = it->first;
    if (kind < 8) {
      it->second = {"u" + std::to_string(Count), note()};
      return "UPDATE T SET V = '" + it->second.V + "', NOTE = '" + it->second.Note + "' WHERE ID = " + std::to_string(id);
    }
    Rows.erase(it);
    return "DELETE FROM T WHERE ID = " + std::to_string(id);
  }
  const Model& rows() const { return Rows; }

 private:
  std::string note() {
    const size_t length = 1 + Rng() % 1200;
    std::string s;
    const char c = static_cast<char>('a' + Count % 26);
    while (s.size() < length) s += std::string(1, c) + std::to_string(Count) + " ";
    s.resize(length);
    return s;
  }

  std::mt19937 Rng;
  Model Rows;
  int NextId = 1000;
  int Count = 0;
};

std::string connectFor(const std::string& dir) {
  return std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + dir + ";";
}

// ---- the writer ----

TEST(CrashChild, Run) {
  const char* dir = std::getenv("CRASH_DIR");
  if (!dir) GTEST_SKIP() << "run by CrashRecoveryTest";
  const std::string mode = std::getenv("CRASH_MODE");
  if (mode == "hold") {
    // Five appends in a transaction that never ends, written out by the SELECT.
    Session s(connectFor(dir));
    ASSERT_TRUE(SQL_SUCCEEDED(s.Connect));
    ASSERT_EQ(SQL_SUCCESS, s.setAutoCommit(false));
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(SQL_SUCCEEDED(s.exec("INSERT INTO T (ID, V, NOTE) VALUES (" + std::to_string(500 + i) + ", 'mine', 'x')")));
    EXPECT_EQ((Rows{{"25"}}), s.query("SELECT COUNT(*) FROM T"));
    const char ready = 'r';
    ASSERT_EQ(1, ::write(kReportFd, &ready, 1));
    ::pause();
  }
  if (mode == "update") {
    // Records 1-3 updated, memo values rewritten in place, in a transaction that never ends.
    Session s(connectFor(dir));
    ASSERT_TRUE(SQL_SUCCEEDED(s.Connect));
    ASSERT_EQ(SQL_SUCCESS, s.setAutoCommit(false));
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("UPDATE T SET V = 'mine', NOTE = 'mine note' WHERE ID <= 3"))) << s.diagnostics();
    const char ready = 'r';
    ASSERT_EQ(1, ::write(kReportFd, &ready, 1));
    ::pause();
  }
  // "rollback": manual-commit transactions that all end in ROLLBACK (killed inside one, the
  // writer leaves a journal of changes it was already taking back itself).
  const bool rollback = mode == "rollback";
  const bool manual = mode == "manual" || rollback;
  Stream stream(static_cast<unsigned>(std::atoi(std::getenv("CRASH_SEED"))));
  Session s(connectFor(dir));
  ASSERT_TRUE(SQL_SUCCEEDED(s.Connect));
  if (manual) {
    ASSERT_EQ(SQL_SUCCESS, s.setAutoCommit(false));
  }
  const char ready = 'r';
  ASSERT_EQ(1, ::write(kReportFd, &ready, 1));
  for (uint32_t done = 1; done < 100000; ++done) {
    if (!manual) {
      ASSERT_TRUE(SQL_SUCCEEDED(s.exec(stream.next()))) << s.diagnostics();
    } else {
      for (int k = 0; k < kOpsPerTransaction; ++k) {
        // Rolled back, the stream's rows are not the table's: a statement may find no row.
        const SQLRETURN rc = s.exec(stream.next());
        ASSERT_TRUE(SQL_SUCCEEDED(rc) || (rollback && rc == SQL_NO_DATA)) << s.diagnostics();
      }
      // Every record written twice more: its rollback goes back over several writes at once.
      for (const char* v : {"again", "again2"}) {
        if (rollback) {
          ASSERT_TRUE(SQL_SUCCEEDED(s.exec(std::string("UPDATE T SET V = '") + v + "'"))) << s.diagnostics();
        }
      }
      ASSERT_EQ(SQL_SUCCESS, s.endTran(rollback ? SQL_ROLLBACK : SQL_COMMIT));
    }
    // Committed: the count of what returned committed.
    ASSERT_EQ(static_cast<ssize_t>(sizeof done), ::write(kReportFd, &done, sizeof done));
  }
}

// ---- the rounds ----

class CrashRecoveryTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    Dir = odbcTestRoot() + "/crash/" + GetParam();
    fs::remove_all(Dir);
    fs::create_directories(Dir + "/base");
    const std::string script = Dir + "/make.py";
    std::ofstream(script) << kMakeTable;
    const std::string out =
        odbcRunCommand("/usr/bin/python3 " + script + " " + DBF_SOURCE_DIR "/scripts " + Dir + "/base 2>&1; echo rc=$?");
    ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  }

  // Starts the writer on `dir`, kills it at a random moment after it connected; returns the
  // count of what it reported committed.
  uint32_t runWriter(const std::string& dir, int seed, std::mt19937& rng) { return runWriter(dir, seed, rng, GetParam()); }
  uint32_t runWriter(const std::string& dir, int seed, std::mt19937& rng, const char* mode) {
    int report[2];
    EXPECT_EQ(0, ::pipe(report));
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(report[1], kReportFd);
      ::setenv("CRASH_DIR", dir.c_str(), 1);
      ::setenv("CRASH_MODE", mode, 1);
      ::setenv("CRASH_SEED", std::to_string(seed).c_str(), 1);
      ::execl("/proc/self/exe", "crash-child", "--gtest_filter=CrashChild.Run", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(report[1]);
    char ready = 0;
    EXPECT_EQ(1, ::read(report[0], &ready, 1));
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 25000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    uint32_t done = 0, got = 0;
    while (::read(report[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) done = got;
    ::close(report[0]);
    return done;
  }

  std::string Dir;
};

Model modelAfter(int seed, uint32_t units, bool manual) {
  Stream stream(static_cast<unsigned>(seed));
  const uint32_t statements = manual ? units * kOpsPerTransaction : units;
  for (uint32_t i = 0; i < statements; ++i) (void)stream.next();
  return stream.rows();
}

TEST_P(CrashRecoveryTest, TheNextOpenerFindsExactlyTheCommittedWork) {
  const bool rollback = std::string(GetParam()) == "rollback";
  const bool manual = rollback || std::string(GetParam()) == "manual";
  std::mt19937 rng(rollback ? 11 : manual ? 7 : 3);
  std::vector<std::string> dirs;
  std::map<std::string, size_t> expectedRows;
  int inFlight = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string dir = Dir + "/r" + std::to_string(round);
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(Dir + "/base")) fs::copy_file(e.path(), dir + "/" + e.path().filename().string());
    const int seed = round * 31 + (manual ? 1 : 0);
    const uint32_t done = runWriter(dir, seed, rng);
    if (std::getenv("CRASH_VERBOSE")) std::fprintf(stderr, "round %d done %u\n", round, done);

    // The next opener: what it reads is the work committed up to `done`, or one unit more
    // when the writer died after its commit but before it reported it.
    Session s(connectFor(dir));
    ASSERT_TRUE(SQL_SUCCEEDED(s.Connect));
    // No other program wrote: nothing of the dead writer's is left as someone else's (1297).
    EXPECT_TRUE(SQL_SUCCEEDED(s.exec("SELECT COUNT(*) FROM T"))) << s.diagnostics();
    EXPECT_EQ(std::string::npos, s.diagnostics().find("1297")) << s.diagnostics();
    const Rows rows = s.query("SELECT ID, RTRIM(V), NOTE FROM T ORDER BY ID");
    ASSERT_EQ(SQL_SUCCESS, s.disconnect());
    Model seen;
    for (const auto& r : rows) seen[std::stoi(r[0])] = {r[1], r[2]};
    // Nothing is ever committed in "rollback" mode: the table must be as it started.
    const Model committed = modelAfter(seed, rollback ? 0 : done, manual);
    const bool exact = seen == committed;
    if (!exact) ++inFlight;
    EXPECT_TRUE(exact || (!rollback && seen == modelAfter(seed, done + 1, manual)))
        << "after " << done << ": " << seen.size() << " rows, committed " << committed.size();

    // The header count matches the records in the file; no journal is left.
    const Bytes file = readFile(dir + "/T.DBF");
    ASSERT_GE(file.size(), 12u);
    const size_t count = file[4] | file[5] << 8 | file[6] << 16 | static_cast<size_t>(file[7]) << 24;
    const size_t header = file[8] | file[9] << 8, width = file[10] | file[11] << 8;
    const size_t body = header + count * width;
    EXPECT_TRUE(file.size() == body || (file.size() == body + 1 && file.back() == 0x1A))
        << file.size() << " bytes for " << count << " records";
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(std::string::npos, e.path().filename().string().find("-journal-")) << e.path();
    dirs.push_back(dir);
    expectedRows[fs::path(dir).filename().string()] = seen.size();
  }
  // Killed mid-way most of the time: the rounds did leave work to roll back.
  EXPECT_LT(inFlight, kRounds);

  std::string command = "/usr/bin/python3 " + Dir + "/tools.py";
  std::ofstream(Dir + "/tools.py") << kOpenWithTools;
  for (const auto& d : dirs) command += " " + d;
  const std::string out = odbcRunCommand(command + " 2>&1");
  std::istringstream lines(out);
  std::string name;
  size_t a = 0, b = 0, notes = 0, seenLines = 0;
  while (lines >> name >> a >> b >> notes) {
    ++seenLines;
    EXPECT_EQ(expectedRows[name], a) << name;
    EXPECT_EQ(expectedRows[name], b) << name;
  }
  EXPECT_EQ(dirs.size(), seenLines) << out;
}

class DeadWriterTest : public CrashRecoveryTest {};

TEST_P(DeadWriterTest, AppendsThatAnotherProgramAppendedAfterAreMarkedDeleted) {
  const std::string dir = Dir + "/after";
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(Dir + "/base")) fs::copy_file(e.path(), dir + "/" + e.path().filename().string());
  std::mt19937 rng(1);
  (void)runWriter(dir, 0, rng, "hold");
  // Another program appends after the dead writer's records (python-dbf counts from the header).
  const std::string out = odbcRunCommand("/usr/bin/python3 -c \"import dbf; t = dbf.Table('" + dir +
                                         "/T.DBF'); t.open(dbf.READ_WRITE); t.append((900, 'theirs', 'their note')); "
                                         "print(len(t)); t.close()\" 2>&1");
  EXPECT_EQ("26\n", out);
  Session s(connectFor(dir));
  ASSERT_TRUE(SQL_SUCCEEDED(s.Connect));
  EXPECT_EQ((Rows{{"21", "0", "1"}}),
            s.query("SELECT COUNT(*), SUM(ID >= 500 AND ID < 505), SUM(ID = 900) FROM T"));
  const Bytes file = readFile(dir + "/T.DBF");
  EXPECT_EQ(26, file[4] | file[5] << 8);
}

// Another program that writes the table the way the desktop programs do: under a classic fcntl
// lock of the record's byte at the default scheme's offset (0x6FFFFFFE - n), in a process of
// its own. Record n of T: header 129 bytes, 27 bytes a record, V at byte 7.
constexpr off_t kRecordLockBase = 0x6FFFFFFE;
constexpr off_t kHeaderBytes = 129, kWidth = 27, kVAt = 7;

void lockByte(int fd, off_t at, short type, int command) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  (void)::fcntl(fd, command, &lock);
}

// Sets V of record n under its lock and lets go (a change committed by the other program).
void otherProgramSetsV(const std::string& table, int n, const char* value) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(table.c_str(), O_RDWR);
    lockByte(fd, kRecordLockBase - n, F_WRLCK, F_SETLKW);
    char v[10];
    std::memset(v, ' ', sizeof v);
    std::memcpy(v, value, std::strlen(value));
    const bool written = ::pwrite(fd, v, sizeof v, kHeaderBytes + (n - 1) * kWidth + kVAt) == sizeof v;
    lockByte(fd, kRecordLockBase - n, F_UNLCK, F_SETLK);
    ::_exit(written ? 0 : 1);
  }
  int status = 1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A process of the other program holding record n locked (it edits it) until release().
class OtherProgramEditing {
 public:
  OtherProgramEditing(const std::string& table, int n) {
    int ready[2], done[2];
    EXPECT_EQ(0, ::pipe(ready));
    EXPECT_EQ(0, ::pipe(done));
    Pid = ::fork();
    if (Pid == 0) {
      ::close(ready[0]);
      ::close(done[1]);  // the parent's end: its closing says "let go"
      const int fd = ::open(table.c_str(), O_RDWR);
      lockByte(fd, kRecordLockBase - n, F_WRLCK, F_SETLKW);
      char byte = 'r';
      ssize_t ignored = ::write(ready[1], &byte, 1);
      ignored = ::read(done[0], &byte, 1);
      (void)ignored;
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char byte = 0;
    EXPECT_EQ(1, ::read(ready[0], &byte, 1));
    ::close(ready[0]);
    Done = done[1];
  }
  ~OtherProgramEditing() { release(); }
  void release() {
    if (Pid <= 0) return;
    ::close(Done);
    int status = 0;
    ::waitpid(Pid, &status, 0);
    Pid = -1;
  }

 private:
  pid_t Pid = -1;
  int Done = -1;
};

std::vector<std::string> journalsOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find("-journal-") != std::string::npos) names.push_back(e.path().string());
  return names;
}

class SharedRecoveryTest : public CrashRecoveryTest {
 protected:
  // A copy of the base table and a writer that died inside its update of records 1-3.
  std::string deadWriter(const std::string& name) {
    const std::string dir = Dir + "/" + name;
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(Dir + "/base")) fs::copy_file(e.path(), dir + "/" + e.path().filename().string());
    OriginalNotes = Session(connectFor(dir)).query("SELECT ID, NOTE FROM T WHERE ID <= 3 ORDER BY ID");
    std::mt19937 rng(1);
    (void)runWriter(dir, 0, rng, "update");
    EXPECT_EQ(1u, journalsOf(dir).size());
    return dir;
  }
  Rows OriginalNotes;
};

TEST_P(SharedRecoveryTest, ARecordAnotherProgramChangedAfterTheWriterDiedKeepsItsValue) {
  const std::string dir = deadWriter("changed");
  otherProgramSetsV(dir + "/T.DBF", 2, "theirs");
  Session s(connectFor(dir));
  ASSERT_TRUE(SQL_SUCCEEDED(s.Connect));
  // The opener rolls records 1 and 3 back, memo values included, and says what it left.
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, s.exec("SELECT COUNT(*) FROM T"));
  const std::string diagnostics = s.diagnostics();
  EXPECT_NE(std::string::npos, diagnostics.find("1297")) << diagnostics;
  EXPECT_NE(std::string::npos, diagnostics.find("T.DBF (1 change ")) << diagnostics;
  EXPECT_EQ((Rows{{"1", "v1"}, {"2", "theirs"}, {"3", "v3"}}), s.query("SELECT ID, RTRIM(V) FROM T WHERE ID <= 3 ORDER BY ID"));
  const Rows notes = s.query("SELECT ID, NOTE FROM T WHERE ID IN (1, 3) ORDER BY ID");
  EXPECT_EQ((Rows{OriginalNotes[0], OriginalNotes[2]}), notes);
  EXPECT_TRUE(journalsOf(dir).empty());
}

TEST_P(SharedRecoveryTest, ARecordAnotherProgramHoldsLockedFailsTheOpenAndKeepsTheJournal) {
  const std::string dir = deadWriter("locked");
  const Bytes left = readFile(dir + "/T.DBF");
  {
    OtherProgramEditing editing(dir + "/T.DBF", 2);
    Session s(connectFor(dir));
    ASSERT_TRUE(SQL_SUCCEEDED(s.Connect));
    EXPECT_EQ(SQL_ERROR, s.exec("SELECT COUNT(*) FROM T"));
    const std::string diagnostics = s.diagnostics();
    EXPECT_NE(std::string::npos, diagnostics.find(" 3961 ")) << diagnostics;
    EXPECT_NE(std::string::npos, diagnostics.find("kept for a later open")) << diagnostics;
    EXPECT_EQ(left, readFile(dir + "/T.DBF"));
    EXPECT_EQ(1u, journalsOf(dir).size());
  }
  // Once the other program has let go, the next opener rolls everything back.
  Session s(connectFor(dir));
  ASSERT_TRUE(SQL_SUCCEEDED(s.Connect));
  EXPECT_EQ(SQL_SUCCESS, s.exec("SELECT COUNT(*) FROM T")) << s.diagnostics();
  EXPECT_EQ((Rows{{"1", "v1"}, {"2", "v2"}, {"3", "v3"}}), s.query("SELECT ID, RTRIM(V) FROM T WHERE ID <= 3 ORDER BY ID"));
  EXPECT_EQ(OriginalNotes, s.query("SELECT ID, NOTE FROM T WHERE ID <= 3 ORDER BY ID"));
  EXPECT_TRUE(journalsOf(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Transaction, SharedRecoveryTest, ::testing::Values("manual"));
INSTANTIATE_TEST_SUITE_P(Transaction, DeadWriterTest, ::testing::Values("manual"));
INSTANTIATE_TEST_SUITE_P(Modes, CrashRecoveryTest, ::testing::Values("autocommit", "manual", "rollback"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
