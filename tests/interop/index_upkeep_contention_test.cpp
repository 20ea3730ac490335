// Two processes increment one counter through the driver, 200 times each, on a table with an
// index on the counter and another on the key, for every index format, and after each also a
// counter of their own (so the index on the counter changes in both at once): each UPDATE
// N = N + 1 is retried until it succeeds (a lock conflict, 3961, is the only failure allowed).
// The shared counter ends at 400, the own ones at 200, and VERIFY INDEX passes: no index change
// of one process was lost or doubled by the other's.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "interop/index_upkeep_support.h"

namespace {

using namespace upkeep;

constexpr int kIncrements = 200;
constexpr SQLINTEGER kLockConflict = 3961;

struct ContentionCase {
  std::string Name;
  const char* CreateType;
  std::function<void(const std::string& dir)> Make;
  std::vector<std::string> Verify;
  const char* Scheme = "";  // LockCompatibility (the table's locking scheme); "" the default
};

std::vector<ContentionCase> contentionCases() {
  return {
      {"ndx", "DBASE3",
       [](const std::string& d) {
         makeNdx(d + "/BYN.NDX", 8, NdxKeyKind::Numeric, false, "N");
         makeNdx(d + "/BYID.NDX", 8, NdxKeyKind::Numeric, false, "ID");
         writeText(d + "/UTDBF.INI", "[CNT.DBF]\nNUMMAINTAINED=2\nMAINTAIN0=BYN.NDX\nMAINTAIN1=BYID.NDX\n");
       },
       {"VERIFY INDEX CNT.BYN.NDX", "VERIFY INDEX CNT.BYID.NDX"}},
      {"ntx", "CLIPPER",
       [](const std::string& d) {
         makeNtx(d + "/BYN.NTX", ntxNewHeader(8, 0, "N", false, false, ""));
         makeNtx(d + "/BYID.NTX", ntxNewHeader(4, 0, "ID", false, false, ""));
         writeText(d + "/UTDBF.INI", "[CNT.DBF]\nNUMMAINTAINED=2\nMAINTAIN0=BYN.NTX\nMAINTAIN1=BYID.NTX\n");
       },
       {"VERIFY INDEX CNT.BYN.NTX", "VERIFY INDEX CNT.BYID.NTX"}},
      {"cdx", "FOXPRO25",
       [](const std::string& d) {
         FoxTreeOptions n = foxOptions(8, "N"), id = foxOptions(8, "ID");
         n.TrailByte = id.TrailByte = 0;
         makeCdx(d + "/CNT.CDX", {{"N", n}, {"ID", id}});
       },
       {"VERIFY INDEX CNT.CDX"}},
      {"idx", "FOXPRO25",
       [](const std::string& d) {
         makeIdx(d + "/BYN.IDX", false, foxOptions(8, "N"));
         FoxTreeOptions id = foxOptions(8, "ID");
         id.TrailByte = 0;
         makeIdx(d + "/BYID.IDX", true, id);
         writeText(d + "/UTDBF.INI", "[CNT.DBF]\nNUMMAINTAINED=2\nMAINTAIN0=BYN.IDX\nMAINTAIN1=BYID.IDX\n");
       },
       {"VERIFY INDEX CNT.BYN.IDX", "VERIFY INDEX CNT.BYID.IDX"}},
      {"mdx", "DBASE4",
       [](const std::string& d) { makeMdx(d + "/CNT.MDX", {mdxTag("N", 'N', 12, "N"), mdxTag("ID", 'N', 12, "ID")}); },
       {"VERIFY INDEX CNT.MDX"}},
  };
}

// The formats whose locks follow the table's locking scheme, under the other schemes too.
std::vector<ContentionCase> allContentionCases() {
  std::vector<ContentionCase> cases = contentionCases();
  const std::pair<const char*, const char*> schemes[] = {
      {"classic", "U+T"}, {"virtual", "U+TVirtual"}, {"clipper", "Clipper"}, {"fox", "FOX"}};
  for (const ContentionCase& c : contentionCases()) {
    if (c.Name != "ndx" && c.Name != "mdx") continue;
    for (const auto& [suffix, scheme] : schemes) {
      ContentionCase v = c;
      v.Name = c.Name + "_" + suffix;
      v.Scheme = scheme;
      cases.push_back(v);
    }
  }
  return cases;
}

class ContentionTest : public IndexUpkeepFixture, public ::testing::WithParamInterface<ContentionCase> {};

// Runs `sql` until it changed one record, retrying lock conflicts (a record lock is refused at
// once while the other process holds it) after a short pause: false on another failure, or
// when the other process kept the record for a minute.
bool untilDone(SQLHSTMT st, const std::string& sql) {
  for (int attempt = 0; attempt < 60000; ++attempt) {
    if (attempt) ::usleep(1000);
    const SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    SQLLEN rows = 0;
    if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLRowCount(st, &rows)) && rows == 1) return true;
    SQLCHAR state[6];
    SQLINTEGER native = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, nullptr, 0, nullptr);
    if (native != kLockConflict) {
      std::fprintf(stderr, "%s: rc %d rows %ld: %s\n", sql.c_str(), static_cast<int>(rc), static_cast<long>(rows),
                   odbcDiagnostics(SQL_HANDLE_STMT, st).c_str());
      return false;
    }
  }
  std::fprintf(stderr, "%s: still refused after a minute of attempts\n", sql.c_str());
  return false;
}

// In child process `child`: kIncrements increments of record 1's N, each followed by one of
// the child's own record (ID 2 + child), so that both processes change the index on N at the
// same time through different records. Exit status 0 when all went through, else 1.
int incrementInChild(const std::string& connect, int child) {
  OdbcConnection con;
  if (!SQL_SUCCEEDED(con.driverConnect(connect))) return 1;
  SQLHSTMT st = SQL_NULL_HSTMT;
  if (SQLAllocHandle(SQL_HANDLE_STMT, con.Dbc, &st) != SQL_SUCCESS) return 1;
  const std::string own = "UPDATE CNT SET N = N + 1 WHERE ID = " + std::to_string(2 + child);
  int done = 0;
  for (; done < kIncrements; ++done)
    if (!untilDone(st, "UPDATE CNT SET N = N + 1 WHERE ID = 1") || !untilDone(st, own)) break;
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return done == kIncrements ? 0 : 1;
}

TEST_P(ContentionTest, TwoProcessesIncrementingKeepTheCountAndTheIndexes) {
  const ContentionCase& c = GetParam();
  makeTable("upkeep-contention-" + c.Name, c.CreateType, "CREATE TABLE CNT (ID NUMERIC(4,0), N NUMERIC(8,0))", c.Make);
  if (*c.Scheme) {
    Attributes += std::string("LockCompatibility=") + c.Scheme + ";";
    connect(Attributes);
  }
  if (HasFatalFailure()) return;
  for (int id = 1; id <= 30; ++id)
    ASSERT_EQ("ok", exec("INSERT INTO CNT VALUES (" + std::to_string(id) + ", " + std::to_string(id * 3 % 7) + ")"))
        << LastText;
  ASSERT_EQ("ok", exec("UPDATE CNT SET N = 0 WHERE ID <= 3")) << LastText;
  disconnect();

  const std::string connectText = "DRIVER={" DBF_DRIVER_PATH "};Database=" + Dir + ";" + Attributes;
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = ::fork();
    if (children[i] == 0) ::_exit(incrementInChild(connectText, i));
    ASSERT_GT(children[i], 0);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child failed: " << status;
  }
  connect(Attributes);
  EXPECT_EQ(2 * kIncrements, count("SELECT N FROM CNT WHERE ID = 1"));
  EXPECT_EQ(kIncrements, count("SELECT N FROM CNT WHERE ID = 2"));
  EXPECT_EQ(kIncrements, count("SELECT N FROM CNT WHERE ID = 3"));
  for (const std::string& v : c.Verify) EXPECT_EQ("ok", exec(v)) << v << ": " << LastText;
}

INSTANTIATE_TEST_SUITE_P(Formats, ContentionTest, ::testing::ValuesIn(allContentionCases()),
                         [](const ::testing::TestParamInfo<ContentionCase>& info) { return info.param.Name; });

}  // namespace
