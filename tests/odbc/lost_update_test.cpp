// Read-modify-write by several processes (and connections of one process) on the same records,
// through the driver manager, under every locking scheme and with record and file locks: no
// change rests on a record another program changed after the statement read it. Counters
// incremented at once end equal to the increments that succeeded; a DELETE racing an UPDATE
// never deletes a record its WHERE no longer matches and an UPDATE never counts a record it
// could not change; jobs claimed with "... AND OWNER IS NULL" go to one worker each; a memo
// value another program rewrites in place is not overwritten from a stale read; a row fetched
// under SQL_CONCUR_LOCK stays locked until the cursor moves on, and one that changed before its
// lock is not overwritten through the cursor.
//
// The counts are small (a few hundred statements per process), yet each test failed on every
// run while changes were computed from the unlocked scan (most cases of a scheme table show
// the fault on their own; the tables make the test fail every time).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "odbc/odbc_test_support.h"

namespace {

using Counts = std::vector<long long>;

constexpr SQLINTEGER kLockConflict = 3961;

// One connection with one statement handle.
struct Link {
  OdbcConnection Con;
  SQLHSTMT St = SQL_NULL_HSTMT;

  explicit Link(const std::string& connect) {
    if (SQL_SUCCEEDED(Con.driverConnect(connect))) SQLAllocHandle(SQL_HANDLE_STMT, Con.Dbc, &St);
  }
  ~Link() {
    if (St) SQLFreeHandle(SQL_HANDLE_STMT, St);
  }
  bool ok() const { return St != SQL_NULL_HSTMT; }
  void manualCommit() {
    SQLSetConnectAttr(Con.Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  }
  SQLRETURN commit() { return SQLEndTran(SQL_HANDLE_DBC, Con.Dbc, SQL_COMMIT); }
  // Runs `sql` with integer parameters: the rows it changed, or -1 with `native` the error's
  // native number.
  long long run(const std::string& sql, std::initializer_list<long long> params, SQLINTEGER& native) {
    SQLFreeStmt(St, SQL_CLOSE);
    SQLFreeStmt(St, SQL_RESET_PARAMS);
    std::vector<SQLINTEGER> values(params.begin(), params.end());
    for (size_t i = 0; i < values.size(); ++i)
      SQLBindParameter(St, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                       &values[i], 0, nullptr);
    native = 0;
    if (!SQL_SUCCEEDED(SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))) {
      SQLCHAR state[6];
      SQLCHAR text[512];
      SQLSMALLINT n = 0;
      SQLGetDiagRec(SQL_HANDLE_STMT, St, 1, state, &native, text, sizeof text, &n);
      if (native == 0) native = -1;
      return -1;
    }
    SQLLEN rows = 0;
    SQLRowCount(St, &rows);
    return rows;
  }
  void must(const std::string& sql) {
    SQLINTEGER native = 0;
    EXPECT_GE(run(sql, {}, native), 0) << sql << "\n" << odbcDiagnostics(SQL_HANDLE_STMT, St);
  }
  // The integer column values of a query, row by row.
  std::vector<Counts> rows(const std::string& sql) {
    std::vector<Counts> out;
    SQLFreeStmt(St, SQL_CLOSE);
    if (!SQL_SUCCEEDED(SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))) {
      ADD_FAILURE() << sql << "\n" << odbcDiagnostics(SQL_HANDLE_STMT, St);
      return out;
    }
    SQLSMALLINT cols = 0;
    SQLNumResultCols(St, &cols);
    while (SQL_SUCCEEDED(SQLFetch(St))) {
      Counts row;
      for (SQLUSMALLINT c = 1; c <= cols; ++c) {
        SQLBIGINT v = 0;
        SQLLEN ind = 0;
        SQLGetData(St, c, SQL_C_SBIGINT, &v, 0, &ind);
        row.push_back(ind == SQL_NULL_DATA ? -1 : v);
      }
      out.push_back(row);
    }
    SQLFreeStmt(St, SQL_CLOSE);
    return out;
  }
};

// Runs work(i) for i in 0..n-1 in n child processes started together, and returns what each
// gave back (empty for a child that died). The children open their own connections; nothing
// the parent holds open is shared with them.
std::vector<Counts> inChildren(int n, const std::function<Counts(int)>& work) {
  int start[2];
  if (::pipe(start) != 0) return {};
  std::vector<int> channels;
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    int channel[2];
    if (::pipe(channel) != 0) break;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      char go;
      (void)!::read(start[0], &go, 1);  // returns when the parent closes its end
      ::close(channel[0]);
      const Counts result = work(i);
      const long long size = static_cast<long long>(result.size());
      (void)!::write(channel[1], &size, sizeof size);
      (void)!::write(channel[1], result.data(), result.size() * sizeof(long long));
      ::_exit(0);
    }
    ::close(channel[1]);
    channels.push_back(channel[0]);
    pids.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  std::vector<Counts> results;
  for (size_t i = 0; i < channels.size(); ++i) {
    Counts result;
    long long size = 0;
    if (::read(channels[i], &size, sizeof size) == static_cast<ssize_t>(sizeof size) && size >= 0 && size < 100000) {
      result.resize(static_cast<size_t>(size));
      size_t want = result.size() * sizeof(long long), got = 0;
      char* p = reinterpret_cast<char*>(result.data());
      while (got < want) {
        const ssize_t r = ::read(channels[i], p + got, want - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      if (got != want) result.clear();
    }
    ::close(channels[i]);
    int status = 0;
    ::waitpid(pids[i], &status, 0);
    results.push_back(result);
  }
  return results;
}

struct Scheme {
  const char* LockCompatibility;
  const char* Locking;
};

// Every locking scheme with record and with file locks.
const Scheme kSchemes[] = {
    {"dBASE", "RECORD"},  {"dBASE", "FILE"},      {"U+T", "RECORD"},  {"U+T", "FILE"}, {"U+TVirtual", "RECORD"},
    {"U+TVirtual", "FILE"}, {"CLIPPER", "RECORD"}, {"CLIPPER", "FILE"}, {"FOX", "RECORD"}, {"FOX", "FILE"},
};

std::string describe(const Scheme& s) { return std::string(s.LockCompatibility) + "/" + s.Locking; }

class LostUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh("base"); }
  void fresh(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Dir = odbcTestRoot() + "/lost/" + info->name() + "/" + name;
    for (char& c : Dir)
      if (c == '+') c = 'p';
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  std::string connect(const Scheme& s) const {
    return std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir + ";LockCompatibility=" +
           s.LockCompatibility + ";Locking=" + s.Locking + ";";
  }
  // dBASE III table `name` (ID N(6), N N(10), OWNER N(4)) with records ID 1..count, N 0,
  // OWNER blank (NULL), written byte by byte.
  void makeTable(const std::string& name, int count) {
    const int width = 1 + 6 + 10 + 4;
    const int header = 32 + 3 * 32 + 1;
    std::string b(32, '\0');
    b[0] = 0x03;
    b[1] = 124, b[2] = 12, b[3] = 24;
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    b[8] = static_cast<char>(header & 0xFF), b[9] = static_cast<char>(header >> 8);
    b[10] = static_cast<char>(width);
    for (const auto& [column, size] : {std::pair{"ID", 6}, std::pair{"N", 10}, std::pair{"OWNER", 4}}) {
      std::string d(32, '\0');
      d.replace(0, std::string(column).size(), column);
      d[11] = 'N';
      d[16] = static_cast<char>(size);
      b += d;
    }
    b += '\r';
    for (int i = 1; i <= count; ++i) {
      char record[32];
      std::snprintf(record, sizeof record, " %6d%10d    ", i, 0);
      b += record;
    }
    b += '\x1a';
    std::ofstream(Dir + "/" + name + ".DBF", std::ios::binary) << b;
  }
  std::string Dir;
};

// n processes each run `statements` increments of record `target`'s N; each gives back
// {succeeded, refused with 3961, failed otherwise}.
Counts increments(const std::string& connect, int statements, int target, bool manual) {
  Link link(connect);
  if (!link.ok()) return {};
  if (manual) link.manualCommit();
  Counts c(3, 0);
  for (int k = 0; k < statements; ++k) {
    SQLINTEGER native = 0;
    const long long rows = link.run("UPDATE CNT SET N = N + 1 WHERE ID = ?", {target}, native);
    if (rows == 1 && (!manual || SQL_SUCCEEDED(link.commit()))) ++c[0];
    else if (rows < 0 && native == kLockConflict) ++c[1];
    else ++c[2];
  }
  return c;
}

TEST_F(LostUpdateTest, ConcurrentIncrementsAllLandUnderEveryScheme) {
  constexpr int kStatements = 300;
  constexpr int kTarget = 2;  // the scan goes on through the rest of the table before the change
  struct Case {
    bool Manual;
    bool Threads;  // two connections of one process instead of two processes
  };
  for (const Scheme& scheme : kSchemes) {
    for (const Case mode : {Case{false, false}, Case{true, false}, Case{false, true}}) {
      if ((mode.Manual || mode.Threads) && std::string(scheme.Locking) == "FILE") continue;
      const std::string what = describe(scheme) + (mode.Manual ? " manual commit" : "") + (mode.Threads ? " threads" : "");
      SCOPED_TRACE(what);
      fresh(what);
      makeTable("CNT", 1000);
      std::vector<Counts> results;
      if (mode.Threads) {
        results.resize(2);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
          threads.emplace_back([&, i] { results[i] = increments(connect(scheme), kStatements, kTarget, false); });
        for (auto& t : threads) t.join();
      } else {
        results = inChildren(2, [&](int) { return increments(connect(scheme), kStatements, kTarget, mode.Manual); });
      }
      long long succeeded = 0;
      for (const Counts& c : results) {
        ASSERT_EQ(3u, c.size());
        EXPECT_EQ(0, c[2]) << "statements that failed other than with a lock conflict";
        succeeded += c[0];
      }
      EXPECT_GT(succeeded, kStatements / 2);
      Link check(connect(scheme));
      EXPECT_EQ((std::vector<Counts>{{succeeded}}), check.rows("SELECT N FROM CNT WHERE ID = " + std::to_string(kTarget)));
    }
  }
}

TEST_F(LostUpdateTest, EightProcessesOfRandomIncrementsSumExactly) {
  constexpr int kProcesses = 8;
  constexpr int kStatements = 40;
  constexpr int kRows = 3;
  for (const Scheme& scheme : kSchemes) {
    SCOPED_TRACE(describe(scheme));
    fresh(describe(scheme));
    makeTable("CNT", 20);
    // Each child gives back, per record 1..kRows, the sum of its increments that succeeded.
    const std::vector<Counts> results = inChildren(kProcesses, [&](int i) {
      Link link(connect(scheme));
      Counts sums(kRows, 0);
      if (!link.ok()) return Counts{};
      std::mt19937 random(static_cast<unsigned>(i) * 7919u + 1u);
      for (int k = 0; k < kStatements; ++k) {
        const int id = 1 + static_cast<int>(random() % kRows);
        const int amount = 1 + static_cast<int>(random() % 9);
        SQLINTEGER native = 0;
        if (link.run("UPDATE CNT SET N = N + ? WHERE ID = ?", {amount, id}, native) == 1) sums[id - 1] += amount;
      }
      return sums;
    });
    Counts expected(kRows, 0);
    for (const Counts& c : results) {
      ASSERT_EQ(static_cast<size_t>(kRows), c.size());
      for (int r = 0; r < kRows; ++r) expected[r] += c[r];
    }
    Link check(connect(scheme));
    const std::vector<Counts> got = check.rows("SELECT N FROM CNT WHERE ID <= " + std::to_string(kRows) + " ORDER BY ID");
    ASSERT_EQ(static_cast<size_t>(kRows), got.size());
    for (int r = 0; r < kRows; ++r) EXPECT_EQ(expected[r], got[r][0]) << "record " << r + 1;
  }
}

// The records of a dBASE table of ID N(6), N N(10), OWNER N(4) as stored: deletion flag and N.
struct Stored {
  bool Deleted;
  long long N;
};
std::vector<Stored> storedRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
  std::vector<Stored> out;
  if (b.size() < 32) return out;
  const size_t count = b[4] | b[5] << 8 | b[6] << 16 | static_cast<size_t>(b[7]) << 24;
  const size_t begin = b[8] | b[9] << 8, width = b[10] | b[11] << 8;
  for (size_t i = 0; i < count && begin + (i + 1) * width <= b.size(); ++i) {
    const char* r = reinterpret_cast<const char*>(b.data() + begin + i * width);
    out.push_back({r[0] == '*', std::stoll(std::string(r + 7, 10))});
  }
  return out;
}

TEST_F(LostUpdateTest, DeleteRacingUpdateJudgesTheLockedRecord) {
  constexpr int kRecords = 300;
  for (const Scheme& scheme : kSchemes) {
    SCOPED_TRACE(describe(scheme));
    fresh(describe(scheme));
    makeTable("CNT", kRecords);
    // Child 0 sets N = 1 on every record, child 1 deletes every record whose N is still 0;
    // both give back the numbers of records they reported changed, retrying lock conflicts.
    const std::vector<Counts> results = inChildren(2, [&](int i) {
      Link link(connect(scheme));
      Counts changed;
      if (!link.ok()) return Counts{};
      for (int id = 1; id <= kRecords; ++id) {
        for (int attempt = 0; attempt < 500; ++attempt) {
          SQLINTEGER native = 0;
          const long long rows =
              i == 0 ? link.run("UPDATE CNT SET N = 1 WHERE ID = ?", {id}, native)
                     : link.run("DELETE FROM CNT WHERE ID = ? AND N = 0", {id}, native);
          if (rows == 1) changed.push_back(id);
          if (rows >= 0 || native != kLockConflict) break;
        }
      }
      return changed;
    });
    ASSERT_EQ(2u, results.size());
    const std::vector<Stored> stored = storedRecords(Dir + "/CNT.DBF");
    ASSERT_EQ(static_cast<size_t>(kRecords), stored.size());
    size_t updated = 0, deleted = 0;
    for (const Stored& s : stored) {
      EXPECT_FALSE(s.Deleted && s.N != 0) << "a record deleted after its N became 1";
      if (s.Deleted) ++deleted;
      else if (s.N == 1) ++updated;
    }
    EXPECT_EQ(results[0].size(), updated) << "updates reported for records that were deleted";
    EXPECT_EQ(results[1].size(), deleted);
    EXPECT_EQ(static_cast<size_t>(kRecords), updated + deleted);
  }
}

TEST_F(LostUpdateTest, FourWorkersClaimEachJobOnce) {
  constexpr int kJobs = 300;
  constexpr int kWorkers = 4;
  const Scheme scheme = kSchemes[0];
  for (int round = 1; round <= 3; ++round) {  // each round of the old fault showed it about 3 times in 4
    SCOPED_TRACE(round);
    fresh("round" + std::to_string(round));
    makeTable("J", 1000);  // the jobs are its first records: each scan goes on past the claimed one
    // Each worker walks the jobs in order and claims those still free; a claim refused by a
    // lock conflict is tried again. It gives back the number of claims it was told succeeded.
    const std::vector<Counts> results = inChildren(kWorkers, [&](int i) {
      Link link(connect(scheme));
      if (!link.ok()) return Counts{};
      long long claims = 0;
      for (int id = 1; id <= kJobs; ++id) {
        for (int attempt = 0; attempt < 500; ++attempt) {
          SQLINTEGER native = 0;
          const long long rows = link.run("UPDATE J SET OWNER = ? WHERE ID = ? AND OWNER IS NULL", {i + 1, id}, native);
          if (rows == 1) ++claims;
          if (rows >= 0 || native != kLockConflict) break;
        }
      }
      return Counts{claims};
    });
    ASSERT_EQ(static_cast<size_t>(kWorkers), results.size());
    Link check(connect(scheme));
    long long total = 0;
    for (int i = 0; i < kWorkers; ++i) {
      ASSERT_EQ(1u, results[static_cast<size_t>(i)].size());
      total += results[static_cast<size_t>(i)][0];
      EXPECT_EQ((std::vector<Counts>{{results[static_cast<size_t>(i)][0]}}),
                check.rows("SELECT COUNT(*) FROM J WHERE OWNER = " + std::to_string(i + 1)))
          << "worker " << i + 1;
    }
    EXPECT_EQ(kJobs, total) << "claims reported";
    EXPECT_EQ((std::vector<Counts>{{0}}),
              check.rows("SELECT COUNT(*) FROM J WHERE OWNER IS NULL AND ID <= " + std::to_string(kJobs)));
  }
}

}  // namespace

namespace {

// In a child process: {rows changed, native error} of one UPDATE of record `id` by +100.
Counts updateInOtherProcess(const std::string& connect, int id) {
  const std::vector<Counts> r = inChildren(1, [&](int) {
    Link other(connect);
    SQLINTEGER native = 0;
    const long long rows = other.run("UPDATE CNT SET N = N + 100 WHERE ID = ?", {id}, native);
    return Counts{rows, native};
  });
  return r.size() == 1 ? r[0] : Counts{};
}

TEST_F(LostUpdateTest, RowFetchedUnderLockConcurrencyStaysLockedUntilTheCursorMovesOn) {
  for (const Scheme& scheme : kSchemes) {
    SCOPED_TRACE(describe(scheme));
    fresh(describe(scheme));
    makeTable("CNT", 20);
    Link cursor(connect(scheme));
    ASSERT_TRUE(cursor.ok());
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(cursor.St, SQL_ATTR_CONCURRENCY,
                                             reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(cursor.St, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT ID, N FROM CNT WHERE ID >= 7")),
                      SQL_NTS)));
    SQLINTEGER id = 0, n = 0;
    SQLLEN idLength = 0, nLength = 0;
    SQLBindCol(cursor.St, 1, SQL_C_SLONG, &id, 0, &idLength);
    SQLBindCol(cursor.St, 2, SQL_C_SLONG, &n, 0, &nLength);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(cursor.St)));
    ASSERT_EQ(7, id);
    // Between the fetch and the change the row is this cursor's: the other update is refused.
    EXPECT_EQ((Counts{-1, kLockConflict}), updateInOtherProcess(connect(scheme), 7));
    n += 1;
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(cursor.St, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE))
        << odbcDiagnostics(SQL_HANDLE_STMT, cursor.St);
    // The cursor moves on: the row it left is free (with file locks the file stays locked for
    // the row it is on), the one it is on is held.
    const bool fileLocks = std::string(scheme.Locking) == "FILE";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(cursor.St)));
    ASSERT_EQ(8, id);
    EXPECT_EQ((fileLocks ? Counts{-1, kLockConflict} : Counts{1, 0}), updateInOtherProcess(connect(scheme), 7));
    EXPECT_EQ((Counts{-1, kLockConflict}), updateInOtherProcess(connect(scheme), 8));
    SQLCloseCursor(cursor.St);
    EXPECT_EQ((Counts{1, 0}), updateInOtherProcess(connect(scheme), 8));
    EXPECT_EQ((std::vector<Counts>{{7, fileLocks ? 1 : 101}, {8, 100}}),
              cursor.rows("SELECT ID, N FROM CNT WHERE ID IN (7, 8) ORDER BY ID"));
  }
}

// A static cursor reads its rows when it is executed and locks each rowset when it is fetched:
// a row another process changed in between is not overwritten from its stale copy.
TEST_F(LostUpdateTest, PositionedUpdateOfARowChangedBeforeItsLockIsRefused) {
  const Scheme scheme = kSchemes[0];
  makeTable("CNT", 20);
  Link cursor(connect(scheme));
  ASSERT_TRUE(cursor.ok());
  SQLSetStmtAttr(cursor.St, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0);
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLSetStmtAttr(cursor.St, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
      cursor.St, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT ID, N FROM CNT WHERE ID = 7")), SQL_NTS)));
  EXPECT_EQ((Counts{1, 0}), updateInOtherProcess(connect(scheme), 7));
  SQLINTEGER id = 0, n = 0;
  SQLLEN idLength = 0, nLength = 0;
  SQLBindCol(cursor.St, 1, SQL_C_SLONG, &id, 0, &idLength);
  SQLBindCol(cursor.St, 2, SQL_C_SLONG, &n, 0, &nLength);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(cursor.St, SQL_FETCH_NEXT, 0)));
  ASSERT_EQ(0, n);  // the copy read before the other update
  n = 1;
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(cursor.St, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  EXPECT_NE(std::string::npos, odbcDiagnostics(SQL_HANDLE_STMT, cursor.St).find("01001"));
  SQLCloseCursor(cursor.St);
  EXPECT_EQ((std::vector<Counts>{{100}}), cursor.rows("SELECT N FROM CNT WHERE ID = 7"));
}

// dBASE III table MEMO (ID N(6), NOTE M) with record 1 whose memo (block 1) holds "00000",
// and 2000 more without a memo value (each scan goes on past record 1 for a while).
void makeMemoTable(const std::string& dir) {
  constexpr int kMore = 2000;
  const int width = 1 + 6 + 10, header = 32 + 2 * 32 + 1;
  std::string b(32, '\0');
  b[0] = static_cast<char>(0x83);
  b[1] = 124, b[2] = 12, b[3] = 24;
  b[4] = static_cast<char>((kMore + 1) & 0xFF), b[5] = static_cast<char>((kMore + 1) >> 8);
  b[8] = static_cast<char>(header), b[10] = static_cast<char>(width);
  for (const auto& [column, type, size] : {std::tuple{"ID", 'N', 6}, std::tuple{"NOTE", 'M', 10}}) {
    std::string d(32, '\0');
    d.replace(0, std::string(column).size(), column);
    d[11] = type;
    d[16] = static_cast<char>(size);
    b += d;
  }
  b += "\r      1         1";
  for (int i = 2; i <= kMore + 1; ++i) {
    char record[24];
    std::snprintf(record, sizeof record, " %6d          ", i);
    b += record;
  }
  b += '\x1a';
  std::ofstream(dir + "/MEMO.DBF", std::ios::binary) << b;
  std::string memo(512, '\0');
  memo[0] = 2;  // the next free block
  memo += std::string("00000\x1a\x1a") + std::string(505, '\0');
  std::ofstream(dir + "/MEMO.DBT", std::ios::binary) << memo;
}

// What a program that rewrites memo values in place does, until the file `stop` exists: lock
// record 1 the dBASE way (a classic fcntl lock), read its memo block, write the incremented
// number back into the same block, unlock, pause a little. Gives back the increments made.
long long incrementMemoInPlace(const std::string& dir, const std::string& stop) {
  const int table = ::open((dir + "/MEMO.DBF").c_str(), O_RDWR);
  const int memo = ::open((dir + "/MEMO.DBT").c_str(), O_RDWR);
  long long done = 0;
  struct flock lock = {};
  lock.l_whence = SEEK_SET;
  lock.l_start = 0x6FFFFFFD;  // record 1 under the dBASE scheme
  lock.l_len = 1;
  while (table >= 0 && memo >= 0 && !std::filesystem::exists(stop)) {
    lock.l_type = F_WRLCK;
    while (::fcntl(table, F_SETLK, &lock) != 0) ::usleep(200);
    char field[11] = {};
    char text[6] = {};
    if (::pread(table, field, 10, 97 + 7) == 10) {  // header 97 bytes, then flag and ID
      const long block = std::strtol(field, nullptr, 10);
      if (::pread(memo, text, 5, block * 512) == 5) {
        char next[24];
        std::snprintf(next, sizeof next, "%05ld", std::strtol(text, nullptr, 10) + 1);
        if (::pwrite(memo, next, 5, block * 512) == 5) ++done;
      }
    }
    lock.l_type = F_UNLCK;
    ::fcntl(table, F_SETLK, &lock);
    ::usleep(100);
  }
  return done;
}

TEST_F(LostUpdateTest, MemoRewrittenInPlaceByAnotherProgramIsNotLost) {
  constexpr int kStatements = 200;
  makeMemoTable(Dir);
  const std::vector<Counts> results = inChildren(2, [&](int i) {
    const std::string stop = Dir + "/stop";
    if (i == 1) return Counts{incrementMemoInPlace(Dir, stop)};
    Link link(connect(kSchemes[0]));
    long long succeeded = 0;
    for (int k = 0; k < kStatements && link.ok(); ++k) {
      SQLINTEGER native = 0;
      if (link.run("UPDATE MEMO SET NOTE = printf('%05d', CAST(NOTE AS INTEGER) + 1) WHERE ID = 1", {}, native) == 1)
        ++succeeded;
    }
    std::ofstream{stop};
    return Counts{succeeded};
  });
  ASSERT_EQ(2u, results.size());
  ASSERT_EQ(1u, results[0].size());
  ASSERT_EQ(1u, results[1].size());
  EXPECT_GT(results[0][0], 0);
  Link check(connect(kSchemes[0]));
  EXPECT_EQ((std::vector<Counts>{{results[0][0] + results[1][0]}}),
            check.rows("SELECT CAST(NOTE AS INTEGER) FROM MEMO WHERE ID = 1"));
}

}  // namespace
