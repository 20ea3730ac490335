// PACK, ALTER TABLE and DROP TABLE of tables with indexes, through the unixODBC driver manager,
// in every index format (.ndx, .ntx, .cdx tags, .idx, .mdx tags): after PACK every index holds
// exactly the live records under their new numbers (VERIFY INDEX, queries by key, and Perl's
// XBase::Index, an independent reader, seeking or walking the keys); after ALTER TABLE the
// indexes are rebuilt over the new layout; a write failure at any point of PACK or ALTER TABLE
// leaves every file byte for byte as it was (also when a rename that puts a rebuilt index in
// place fails); every index keeps its definition (key, FOR, unique kinds, direction); DROP
// TABLE removes the index files with the table.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dbase/ddl/index_replacement.h"
#include "dbase/ddl/index_ddl_support.h"
#include "odbc/odbc_test_support.h"
#include "util/error.h"
#include "util/file.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<char>;

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::map<std::string, Bytes> snapshot(const std::string& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = readFile(e.path().string());
  return files;
}

std::string keyOf(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "K%04d", i);
  return b;
}

std::string noteOf(int i) { return "note of " + keyOf(i) + std::string(static_cast<size_t>(i % 7) * 90, 'x'); }

// An error text naming the temporary file of an index build.
bool namesAnIndexBuild(const std::string& text) {
  for (const char* t : {".ND$", ".NT$", ".CD$", ".ID$", ".MD$"})
    if (text.find(t) != std::string::npos) return true;
  return false;
}

std::string dbftestLastError() {
  UtError* e = utCurrentErrors().getLastError();
  return e ? e->Text : std::string();
}

bool perlPresent() { return std::system("perl -MXBase::Index -e 1 2>/dev/null") == 0; }

constexpr int ROWS = 90;
bool isDeleted(int i) { return i % 3 == 0; }

// One format: the connection's create type, the CREATE INDEX statements, what VERIFY INDEX
// names, and the index Perl reads for NAME ("seek": single file or .mdx tag; "walk": FoxPro).
struct Format {
  const char* CreateType;
  std::vector<const char*> Indexes;
  std::vector<const char*> Verify;
  const char* PerlFile;
  const char* PerlTag;
  bool Walk;
  bool SqlUniqueName = false;  // one index is SQL-unique on NAME
  const char* LastIndexFile = "";  // the table's last index file (production first, then UTDBF.INI order)
};

const Format FORMATS[] = {
    {"DBASE3", {"CREATE INDEX BYNAME ON T (NAME)", "CREATE INDEX UAMT/UNIQUE ON T (AMT)", "CREATE INDEX BYAMT ON T (AMT)"},
     {"T.BYNAME", "T.UAMT", "T.BYAMT"}, "BYNAME.NDX", "-", false, false, "BYAMT.NDX"},
    {"CLIPPER", {"CREATE INDEX CNAME ON T (NAME)", "CREATE INDEX CAMT ON T (AMT) FOR (AMT > 10)"},
     {"T.CNAME", "T.CAMT"}, "CNAME.NTX", "-", false, false, "CAMT.NTX"},
    {"FOXPRO25", {"CREATE INDEX FNAME ON T (NAME)", "CREATE INDEX FAMT ON T (AMT DESC)"}, {"T.CDX"}, "T.CDX",
     "FNAME", true, false, "T.CDX"},
    {"FOXPRO25", {"CREATE INDEX PLAIN.IDX ON T (NAME)"}, {"T.PLAIN.IDX"}, "PLAIN.IDX", "=", true, false, "PLAIN.IDX"},
    {"DBASE4", {"CREATE INDEX MNAME ON T (NAME)", "CREATE INDEX /MFOR ON T (UPPER(NAME)) FOR (AMT > 10)",
                "CREATE INDEX SIDE.NDX ON T (AMT)", "CREATE UNIQUE INDEX MUNIQ ON T (NAME)"},
     {"T.MDX", "T.SIDE"}, "T.MDX", "MNAME", false, true, "SIDE.NDX"},
    {"DBASE4", {"CREATE INDEX UIDX.IDX ON T (NAME)"}, {"T.UIDX.IDX"}, "UIDX.IDX", "-", true, false, "UIDX.IDX"},
    {"FOXPRO30", {"CREATE INDEX VNAME ON T (NAME)", "CREATE UNIQUE INDEX VUNIQ ON T (NAME)",
                  "CREATE INDEX VFOR ON T (UPPER(NAME)) FOR (AMT > 10)"},
     {"T.CDX"}, "T.CDX", "VNAME", true, true, "T.CDX"},
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.CreateType << " " << f.PerlFile; }

class DdlIndexTest : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    Dir = odbcTestRoot() + "/ddl-index-" + name;
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    // A fault armed but not reached by an earlier test stays armed until a connection disarms it.
    ::setenv("ZMDBF17_FAULT", "off", 1);
  }
  void TearDown() override {
    disconnect();
    ::unsetenv("ZMDBF17_FAULT");
  }
  void connect() {
    disconnect();
    Con = std::make_unique<OdbcConnection>();
    ASSERT_TRUE(SQL_SUCCEEDED(Con->driverConnect("DRIVER={" DBF_DRIVER_PATH "};Database=" + Dir +
                                                 ";CreateType=" + GetParam().CreateType + ";")));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con->Dbc, &St));
  }
  void disconnect() {
    if (St) SQLFreeHandle(SQL_HANDLE_STMT, St);
    St = SQL_NULL_HSTMT;
    Con.reset();
  }
  // "ok", "info <native>" or the native number of the error (its state when it has none).
  std::string exec(const std::string& sql) {
    const SQLRETURN rc = SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR text[1024] = "";
    if (rc != SQL_SUCCESS) SQLGetDiagRec(SQL_HANDLE_STMT, St, 1, state, &native, text, sizeof text, nullptr);
    LastText = reinterpret_cast<char*>(text);
    SQLFreeStmt(St, SQL_CLOSE);
    if (rc == SQL_SUCCESS) return "ok";
    if (rc == SQL_SUCCESS_WITH_INFO) return "info " + std::to_string(native);
    return native ? std::to_string(native) : std::string(reinterpret_cast<char*>(state));
  }
  // Every row's first column as text, one per line.
  std::string query(const std::string& sql) {
    std::string out;
    if (!SQL_SUCCEEDED(SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))) {
      SQLCHAR state[6] = "", text[1024] = "";
      SQLINTEGER native = 0;
      SQLGetDiagRec(SQL_HANDLE_STMT, St, 1, state, &native, text, sizeof text, nullptr);
      SQLFreeStmt(St, SQL_CLOSE);
      return std::string("error ") + reinterpret_cast<char*>(text);
    }
    while (SQL_SUCCEEDED(SQLFetch(St))) {
      char buf[4096] = "";
      SQLLEN len = 0;
      SQLGetData(St, 1, SQL_C_CHAR, buf, sizeof buf, &len);
      std::string v = len == SQL_NULL_DATA ? "NULL" : std::string(buf);
      while (!v.empty() && v.back() == ' ') v.pop_back();
      out += v + "\n";
    }
    SQLFreeStmt(St, SQL_CLOSE);
    return out;
  }

  // The table T (NAME, AMT, NOTE memo) with ROWS records, every third one deleted, and the
  // format's indexes.
  void makeTable() {
    connect();
    ASSERT_EQ("ok", exec("CREATE TABLE T (NAME CHAR(10), AMT NUMERIC(8,2), NOTE MEMO)")) << LastText;
    for (const char* sql : GetParam().Indexes) ASSERT_EQ("ok", exec(sql)) << sql << ": " << LastText;
    for (int i = 1; i <= ROWS; ++i)
      ASSERT_EQ("ok", exec("INSERT INTO T VALUES ('" + keyOf(i) + "', " + std::to_string(i % 40) + ", '" + noteOf(i) +
                           "')"))
          << LastText;
    for (int i = 1; i <= ROWS; ++i) {
      if (!isDeleted(i)) continue;
      ASSERT_EQ("ok", exec("DELETE FROM T WHERE NAME = '" + keyOf(i) + "'")) << LastText;
    }
  }

  // VERIFY INDEX passes for every index; queries by key give the live rows with their memo
  // values; Perl finds the live keys under their record numbers in `liveOrder` order.
  void expectIndexesHoldTheLiveRows(const std::vector<int>& live) {
    for (const char* v : GetParam().Verify) EXPECT_EQ("ok", exec(std::string("VERIFY INDEX ") + v)) << v << LastText;
    for (int i : {1, 2, 3, 4, 5, 6, 44, 45, 89, 90}) {
      const bool alive = std::find(live.begin(), live.end(), i) != live.end();
      EXPECT_EQ(alive ? noteOf(i) + "\n" : "", query("SELECT NOTE FROM T WHERE NAME = '" + keyOf(i) + "'")) << i;
    }
    int amtRows = 0;
    for (int i : live) amtRows += i % 40 > 10;
    EXPECT_EQ(std::to_string(amtRows) + "\n", query("SELECT COUNT(*) FROM T WHERE AMT > 10"));
    if (!perlPresent()) return;
    const Format& f = GetParam();
    if (!f.Walk) {
      std::ofstream out(Dir + "/keys.txt", std::ios::trunc);
      for (size_t r = 0; r < live.size(); ++r) {
        std::string k = keyOf(live[r]);
        k.resize(10, ' ');
        out << r + 1 << '\t' << k << '\n';
      }
      out.close();
      EXPECT_EQ(odbcRunCommand("perl " DBF_SOURCE_DIR "/tests/interop/xbase_index_seek.pl " + Dir + "/" + f.PerlFile +
                               " " + f.PerlTag + " " + Dir + "/keys.txt"),
                "checked " + std::to_string(live.size()) + " missing 0\n");
      fs::remove(Dir + "/keys.txt");
    } else {
      std::string want;
      for (size_t r = 0; r < live.size(); ++r) {
        std::string hex;
        for (unsigned char c : keyOf(live[r])) {
          static const char digits[] = "0123456789abcdef";
          hex += digits[c >> 4];
          hex += digits[c & 15];
        }
        want += hex + "\t" + std::to_string(r + 1) + "\n";
      }
      EXPECT_EQ(want, odbcRunCommand("perl " DBF_SOURCE_DIR "/tests/interop/fox_index_peer.pl walk " + Dir + "/" +
                                     f.PerlFile + " " + f.PerlTag + " C"));
    }
  }

  // A fresh table; then `sql` run with the `fault` (a printf pattern for its count) armed at the
  // 1st, 2nd, ... operation until the statement succeeds: after each failure every file of the
  // directory is byte-identical to before, and at least one failure fell in an index build.
  // Leaves a connection open.
  void failEachStepUntilDone(const std::string& sql, const char* fault) {
    disconnect();
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    ASSERT_NO_FATAL_FAILURE(makeTable());
    disconnect();
    const auto before = snapshot(Dir);
    bool done = false, sawIndexFault = false;
    for (int nth = 1; nth < 400 && !done; ++nth) {
      SCOPED_TRACE(nth);
      char armed[64];
      std::snprintf(armed, sizeof armed, fault, nth);
      ::setenv("ZMDBF17_FAULT", armed, 1);
      connect();
      const std::string result = exec(sql);
      ::setenv("ZMDBF17_FAULT", "off", 1);
      disconnect();
      if (result == "ok") {
        done = true;
        break;
      }
      EXPECT_TRUE(before == snapshot(Dir)) << result << " " << LastText;
      sawIndexFault = sawIndexFault || namesAnIndexBuild(LastText);
    }
    EXPECT_TRUE(sawIndexFault);
    ASSERT_TRUE(done);
    connect();
    expectNoTemporaryFiles();
  }

  // What every index file of the directory defines (key, FOR, kinds of uniqueness, direction),
  // read back through the index layer.
  std::string definitions() {
    std::string out;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(Dir)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
      const std::string ext = f.size() > 4 ? f.substr(f.size() - 4) : "";
      if (ext != ".NDX" && ext != ".NTX" && ext != ".CDX" && ext != ".IDX" && ext != ".MDX") continue;
      std::vector<DbfIndexDefinition> defs;
      EXPECT_EQ(UTSUCCESS, dbfReadIndexDefinitions(Dir + "/" + f, &defs)) << f;
      for (const DbfIndexDefinition& d : defs)
        out += f + " " + d.Tag + " [" + d.KeyExpr + "] [" + d.ForExpr + "]" + (d.Descending ? " desc" : "") +
               (d.DbaseUnique ? " unique" : "") + (d.SqlUnique || d.UniqueFlagInFile ? " candidate" : "") + "\n";
    }
    return out;
  }

  std::vector<int> liveRows() const {
    std::vector<int> live;
    for (int i = 1; i <= ROWS; ++i)
      if (!isDeleted(i)) live.push_back(i);
    return live;
  }
  std::vector<int> allRows() const {
    std::vector<int> all;
    for (int i = 1; i <= ROWS; ++i) all.push_back(i);
    return all;
  }

  void expectNoTemporaryFiles() {
    for (const auto& e : fs::directory_iterator(Dir))
      EXPECT_EQ(std::string::npos, e.path().filename().string().find('$')) << e.path();
  }

  std::string Dir;
  std::unique_ptr<OdbcConnection> Con;
  SQLHSTMT St = SQL_NULL_HSTMT;
  std::string LastText;
};

TEST_P(DdlIndexTest, PackRebuildsEveryIndexFromTheLiveRecords) {
  ASSERT_NO_FATAL_FAILURE(makeTable());
  const std::string memo = std::string(GetParam().CreateType).starts_with("FOX") ? "/T.FPT" : "/T.DBT";
  const auto memoBefore = fs::file_size(Dir + memo);
  const std::string defined = definitions();
  EXPECT_NE(std::string::npos, defined.find("[NAME]")) << defined;
  ASSERT_EQ("ok", exec("PACK T")) << LastText;
  expectNoTemporaryFiles();
  EXPECT_EQ(defined, definitions());
  EXPECT_LT(fs::file_size(Dir + memo), memoBefore);
  expectIndexesHoldTheLiveRows(liveRows());
  // The packed table and its indexes take further writes.
  ASSERT_EQ("ok", exec("INSERT INTO T VALUES ('" + keyOf(91) + "', 5, '" + noteOf(91) + "')")) << LastText;
  for (const char* v : GetParam().Verify) EXPECT_EQ("ok", exec(std::string("VERIFY INDEX ") + v)) << v << LastText;
  EXPECT_EQ(noteOf(91) + "\n", query("SELECT NOTE FROM T WHERE NAME = '" + keyOf(91) + "'"));
  if (GetParam().SqlUniqueName) {
    // The SQL-unique index still refuses a live key, and the keys of the packed-away records
    // are free again.
    EXPECT_EQ("4042", exec("INSERT INTO T VALUES ('" + keyOf(1) + "', 1, 'again')")) << LastText;
    EXPECT_EQ("ok", exec("INSERT INTO T VALUES ('" + keyOf(3) + "', 1, 'again')")) << LastText;
    for (const char* v : GetParam().Verify) EXPECT_EQ("ok", exec(std::string("VERIFY INDEX ") + v)) << v << LastText;
  }
}

TEST_P(DdlIndexTest, AWriteFailureAnywhereInPackLeavesEveryFileAsItWas) {
  for (const char* fault : {"write:%d:ENOSPC", "sync:%d:EIO"}) {
    SCOPED_TRACE(fault);
    ASSERT_NO_FATAL_FAILURE(failEachStepUntilDone("PACK T", fault));
    expectIndexesHoldTheLiveRows(liveRows());
  }
}

TEST_P(DdlIndexTest, AlterTableRebuildsTheIndexesOverTheNewLayout) {
  ASSERT_NO_FATAL_FAILURE(makeTable());
  const std::string defined = definitions();
  ASSERT_EQ("ok", exec("ALTER TABLE T ADD EXTRA CHAR(4)")) << LastText;
  expectNoTemporaryFiles();
  EXPECT_EQ(defined, definitions());
  // Deleted records stay (with their flag) and keep their numbers.
  std::vector<int> live = liveRows();
  for (const char* v : GetParam().Verify) EXPECT_EQ("ok", exec(std::string("VERIFY INDEX ") + v)) << v << LastText;
  EXPECT_EQ(noteOf(4) + "\n", query("SELECT NOTE FROM T WHERE NAME = '" + keyOf(4) + "'"));
  ASSERT_EQ("ok", exec("UPDATE T SET EXTRA = 'abc' WHERE NAME = '" + keyOf(5) + "'")) << LastText;
  ASSERT_EQ("ok", exec("ALTER TABLE T DROP COLUMN EXTRA")) << LastText;
  expectNoTemporaryFiles();
  EXPECT_EQ(defined, definitions());
  ASSERT_EQ("ok", exec("PACK T")) << LastText;
  expectIndexesHoldTheLiveRows(live);
  // A column an index reads cannot be dropped: 4424 naming the index, and no byte changes.
  disconnect();
  const auto before = snapshot(Dir);
  connect();
  EXPECT_EQ("4424", exec("ALTER TABLE T DROP COLUMN NAME")) << LastText;
  EXPECT_NE(std::string::npos, LastText.find("NAME")) << LastText;
  disconnect();
  EXPECT_TRUE(before == snapshot(Dir));
}

TEST_P(DdlIndexTest, AWriteFailureAnywhereInAlterTableLeavesEveryFileAsItWas) {
  for (const char* fault : {"write:%d:ENOSPC", "sync:%d:EIO"}) {
    SCOPED_TRACE(fault);
    ASSERT_NO_FATAL_FAILURE(failEachStepUntilDone("ALTER TABLE T ADD EXTRA NUMERIC(3,0)", fault));
    for (const char* v : GetParam().Verify) EXPECT_EQ("ok", exec(std::string("VERIFY INDEX ") + v)) << v << LastText;
    ASSERT_EQ("ok", exec("PACK T")) << LastText;
    expectIndexesHoldTheLiveRows(liveRows());
  }
}

// The exchanges that put rebuilt index files in place: when one fails (here the last file's
// built file is taken away after the build), every file already exchanged is put back and the
// built files are deleted.
TEST_P(DdlIndexTest, AFailedExchangeOfRebuiltIndexesPutsBackEveryOldFile) {
  ASSERT_NO_FATAL_FAILURE(makeTable());
  disconnect();
  const auto before = snapshot(Dir);
  // Indexes built from another table than the one they had (its first name changed), so that
  // each new file differs from its old one.
  fs::copy_file(Dir + "/T.DBF", Dir + "/OTHER.DAT");
  {
    std::fstream other(Dir + "/OTHER.DAT", std::ios::in | std::ios::out | std::ios::binary);
    char len[2];
    other.seekg(8);
    other.read(len, 2);
    other.seekp(static_cast<unsigned char>(len[0]) | static_cast<unsigned char>(len[1]) << 8);
    other.write(" ZZZZZ", 6);
  }
  DbfIndexReplacement indexes;
  ASSERT_EQ(UTSUCCESS, indexes.find(Dir + "/T.DBF", {})) << dbftestLastError();
  BosFilePtr table;
  ASSERT_EQ(UTSUCCESS, bosFileOpen(Dir + "/OTHER.DAT", BOS_OPEN_READ, &table));
  ASSERT_EQ(UTSUCCESS, indexes.build(Dir + "/T.DBF", table.get(), dbfIndexSortMemory())) << dbftestLastError();
  std::string built = std::string(GetParam().LastIndexFile);
  built.back() = '$';
  ASSERT_TRUE(fs::remove(Dir + "/" + built));
  EXPECT_EQ(UTFAILURE, indexes.commit());
  table.reset();
  fs::remove(Dir + "/OTHER.DAT");
  EXPECT_TRUE(before == snapshot(Dir));
  expectNoTemporaryFiles();
  // The same rebuild without the obstacle puts every new file in place.
  ASSERT_EQ(UTSUCCESS, bosFileOpen(Dir + "/T.DBF", BOS_OPEN_READ, &table));
  ASSERT_EQ(UTSUCCESS, indexes.build(Dir + "/T.DBF", table.get(), dbfIndexSortMemory())) << dbftestLastError();
  ASSERT_EQ(UTSUCCESS, indexes.commit());
  indexes.discardOld();
  table.reset();
  expectNoTemporaryFiles();
  connect();
  for (const char* v : GetParam().Verify) EXPECT_EQ("ok", exec(std::string("VERIFY INDEX ") + v)) << v << LastText;
}

TEST_P(DdlIndexTest, AnotherProgramHoldingTheTableGets1510AndNothingChanges) {
  ASSERT_NO_FATAL_FAILURE(makeTable());
  disconnect();
  const auto before = snapshot(Dir);
  // Another program holds the table open with the shared whole-file lock of an ordinary open.
  FILE* holder = ::popen(("/usr/bin/python3 -c \"import fcntl,time; f=open('" + Dir +
                          "/T.DBF','rb'); fcntl.flock(f, fcntl.LOCK_SH); print('held', flush=True); time.sleep(3)\"")
                             .c_str(),
                         "r");
  ASSERT_NE(nullptr, holder);
  char line[16] = "";
  ASSERT_NE(nullptr, std::fgets(line, sizeof line, holder));
  ASSERT_STREQ("held\n", line);
  connect();
  for (const char* sql : {"PACK T", "ALTER TABLE T ADD EXTRA CHAR(2)", "ALTER TABLE T DROP COLUMN AMT", "DROP TABLE T"})
    EXPECT_EQ("1510", exec(sql)) << sql << ": " << LastText;
  disconnect();
  ::pclose(holder);
  EXPECT_TRUE(before == snapshot(Dir));
}

TEST_P(DdlIndexTest, DropTableRemovesTheIndexFilesAndTheIniSection) {
  ASSERT_NO_FATAL_FAILURE(makeTable());
  ASSERT_EQ("ok", exec("DROP TABLE T")) << LastText;
  disconnect();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(Dir)) left.push_back(e.path().filename().string());
  // UTDBF.INI may stay (without the table's section).
  left.erase(std::remove(left.begin(), left.end(), "UTDBF.INI"), left.end());
  EXPECT_TRUE(left.empty()) << left.front();
  if (fs::exists(Dir + "/UTDBF.INI")) {
    const Bytes ini = readFile(Dir + "/UTDBF.INI");
    EXPECT_EQ(std::string::npos, std::string(ini.begin(), ini.end()).find("T.DBF"));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DdlIndexTest, ::testing::ValuesIn(FORMATS),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           std::string n = std::string(info.param.CreateType) + "_" + info.param.PerlFile;
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

}  // namespace

namespace {

// A dBASE III table NAME C(10), AMT N(8,2) of `rows` records written directly; every fourth
// record is marked deleted. NAME is unique.
std::string largeName(U32 r, U32 rows) { return "N" + std::to_string((r * 7919u) % (rows + 13)); }

void writeLargeTable(const std::string& path, U32 rows) {
  const U16 recWidth = 1 + 10 + 8;
  const U16 headerLength = 32 + 2 * 32 + 1;
  Bytes b(headerLength, 0);
  b[0] = 0x03;
  b[1] = 126;
  b[2] = 1;
  b[3] = 1;
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>((rows >> (8 * i)) & 0xFF);
  b[8] = static_cast<char>(headerLength & 0xFF);
  b[9] = static_cast<char>(headerLength >> 8);
  b[10] = static_cast<char>(recWidth & 0xFF);
  b[11] = static_cast<char>(recWidth >> 8);
  std::memcpy(&b[32], "NAME", 4);
  b[32 + 11] = 'C';
  b[32 + 16] = 10;
  std::memcpy(&b[64], "AMT", 3);
  b[64 + 11] = 'N';
  b[64 + 16] = 8;
  b[64 + 17] = 2;
  b[headerLength - 1] = 0x0D;
  for (U32 r = 1; r <= rows; ++r) {
    char rec[32];
    std::snprintf(rec, sizeof rec, "%c%-10s%8.2f", r % 4 == 0 ? '*' : ' ', largeName(r, rows).c_str(),
                  static_cast<double>(r % 1000) / 4);
    b.insert(b.end(), rec, rec + recWidth);
  }
  b.push_back(0x1A);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(b.data(), static_cast<std::streamsize>(b.size()));
}

// PACK of a table large enough for trees of several levels, with the sort spilling to disk:
// every index of every format verifies, and Perl finds every live key under its new number.
TEST(DdlIndexLargeTest, PackOfThirtyThousandRecordsRebuildsDeepIndexesInEveryFormat) {
  constexpr U32 ROWS_LARGE = 30000;
  struct Case {
    const char* CreateType;
    const char* Sql;
    const char* Verify;
    const char* PerlFile;
    const char* PerlTag;  // "=" / tag name with Walk: walked; else seeked
    bool Walk;
  };
  const Case cases[] = {
      {"DBASE3", "CREATE INDEX BYNAME ON T (NAME)", "T.BYNAME", "BYNAME.NDX", "-", false},
      {"CLIPPER", "CREATE INDEX CNAME ON T (NAME)", "T.CNAME", "CNAME.NTX", "-", false},
      {"FOXPRO25", "CREATE INDEX FNAME ON T (NAME)", "T.CDX", "T.CDX", "FNAME", true},
      {"FOXPRO25", "CREATE INDEX PLAIN.IDX ON T (NAME)", "T.PLAIN.IDX", "PLAIN.IDX", "=", true},
      {"DBASE4", "CREATE INDEX MNAME ON T (NAME)", "T.MDX", "T.MDX", "MNAME", false},
  };
  ::setenv("ZMDBF17_SORT_MEMORY", "65536", 1);
  const bool perl = perlPresent();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    const std::string dir = odbcTestRoot() + "/ddl-index-large-" + c.CreateType + "-" + c.PerlFile;
    fs::remove_all(dir);
    fs::create_directories(dir);
    writeLargeTable(dir + "/T.DBF", ROWS_LARGE);
    std::vector<U32> live;
    for (U32 r = 1; r <= ROWS_LARGE; ++r)
      if (r % 4 != 0) live.push_back(r);
    {
      OdbcConnection con;
      ASSERT_TRUE(SQL_SUCCEEDED(
          con.driverConnect("DRIVER={" DBF_DRIVER_PATH "};Database=" + dir + ";CreateType=" + c.CreateType + ";")));
      for (const std::string& sql : {std::string(c.Sql), std::string("PACK T"), std::string("VERIFY INDEX ") + c.Verify}) {
        SQLHSTMT st = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, con.Dbc, &st));
        const SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
        EXPECT_EQ(SQL_SUCCESS, rc) << sql << ": " << odbcState(SQL_HANDLE_STMT, st);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
      }
    }
    EXPECT_EQ(static_cast<std::uintmax_t>(32 + 64 + 1 + live.size() * 19 + 1), fs::file_size(dir + "/T.DBF"));
    if (!perl) continue;
    if (!c.Walk) {
      std::ofstream out(dir + "/keys.txt", std::ios::trunc);
      for (size_t i = 0; i < live.size(); ++i) {
        std::string k = largeName(live[i], ROWS_LARGE);
        k.resize(10, ' ');
        out << i + 1 << '\t' << k << '\n';
      }
      out.close();
      EXPECT_EQ(odbcRunCommand("perl " DBF_SOURCE_DIR "/tests/interop/xbase_index_seek.pl " + dir + "/" + c.PerlFile +
                               " " + c.PerlTag + " " + dir + "/keys.txt"),
                "checked " + std::to_string(live.size()) + " missing 0\n");
    } else {
      std::vector<std::pair<std::string, size_t>> expected;
      for (size_t i = 0; i < live.size(); ++i) {
        std::string hex;
        for (unsigned char ch : largeName(live[i], ROWS_LARGE)) {
          static const char digits[] = "0123456789abcdef";
          hex += digits[ch >> 4];
          hex += digits[ch & 15];
        }
        expected.emplace_back(hex, i + 1);
      }
      std::sort(expected.begin(), expected.end());
      std::string want;
      for (const auto& [k, r] : expected) want += k + "\t" + std::to_string(r) + "\n";
      EXPECT_EQ(want, odbcRunCommand("perl " DBF_SOURCE_DIR "/tests/interop/fox_index_peer.pl walk " + dir + "/" +
                                     c.PerlFile + " " + c.PerlTag + " C"));
    }
  }
  ::unsetenv("ZMDBF17_SORT_MEMORY");
}

}  // namespace

namespace {

// The first column of every row, one per line ("" for a statement without rows), or
// "error <state native text>".
std::string runSql(OdbcConnection& con, const std::string& sql) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, con.Dbc, &st));
  std::string out;
  const SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) {
    out = "error " + odbcDiagnostics(SQL_HANDLE_STMT, st);
  } else {
    SQLSMALLINT columns = 0;
    SQLNumResultCols(st, &columns);
    while (columns > 0 && SQL_SUCCEEDED(SQLFetch(st))) {
      char buf[256] = "";
      SQLLEN len = 0;
      SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &len);
      std::string v = len == SQL_NULL_DATA ? "NULL" : std::string(buf);
      while (!v.empty() && v.back() == ' ') v.pop_back();
      out += v + "\n";
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return out;
}

// Visual FoxPro nullable columns: keys with a null byte, _NullFlags carried by PACK and renumbered
// by ALTER TABLE; the .cdx verifies after both and NULL keys stay found.
TEST(DdlIndexNullableTest, PackAndAlterKeepTheNullKeysOfAVisualFoxProTable) {
  const std::string dir = odbcTestRoot() + "/ddl-index-nullable";
  fs::remove_all(dir);
  fs::create_directories(dir);
  OdbcConnection con;
  ASSERT_TRUE(SQL_SUCCEEDED(con.driverConnect("DRIVER={" DBF_DRIVER_PATH "};Database=" + dir +
                                              ";CreateType=FOXPRO30;AllowNullConstraints=1;")));
  auto run = [&](const std::string& sql) { return runSql(con, sql); };
  ASSERT_EQ("", run("CREATE TABLE V (NAME CHAR(10) NULL, N NUMERIC(5) NULL, M MEMO NULL)"));
  ASSERT_EQ("", run("CREATE INDEX VN ON V (NAME)"));
  ASSERT_EQ("", run("CREATE INDEX VNN ON V (N) FOR (N > 3)"));
  for (int i = 0; i < 40; ++i) {
    const std::string name = i % 5 == 0 ? "NULL" : "'n" + std::to_string(i) + "'";
    const std::string n = i % 7 == 0 ? "NULL" : std::to_string(i);
    ASSERT_EQ("", run("INSERT INTO V VALUES (" + name + ", " + n + ", 'memo " + std::to_string(i) + "')"));
  }
  ASSERT_EQ("", run("DELETE FROM V WHERE N < 10"));
  const std::string nulls = run("SELECT COUNT(*) FROM V WHERE NAME IS NULL");
  EXPECT_EQ("7\n", nulls);
  EXPECT_EQ("32\n", run("SELECT COUNT(*) FROM V"));
  EXPECT_EQ("", run("PACK V"));
  EXPECT_EQ("", run("VERIFY INDEX V.CDX"));
  EXPECT_EQ(nulls, run("SELECT COUNT(*) FROM V WHERE NAME IS NULL"));
  EXPECT_EQ("memo 12\n", run("SELECT M FROM V WHERE NAME = 'n12'"));
  EXPECT_EQ("", run("ALTER TABLE V ADD X CHAR(3) NULL"));
  EXPECT_EQ("", run("VERIFY INDEX V.CDX"));
  EXPECT_EQ(nulls, run("SELECT COUNT(*) FROM V WHERE NAME IS NULL"));
  EXPECT_EQ("NULL\n", run("SELECT N FROM V WHERE NAME = 'n14'"));
  EXPECT_EQ("", run("ALTER TABLE V DROP COLUMN X"));
  EXPECT_EQ("", run("VERIFY INDEX V.CDX"));
  EXPECT_EQ("n12\n", run("SELECT NAME FROM V WHERE N = 12"));
}

// An index the driver cannot rebuild (a foreign .cdx whose keys name columns the table lacks):
// PACK and ALTER TABLE fail with the expression's error and change no byte.
TEST(DdlIndexForeignTest, AnIndexThatCannotBeRebuiltFailsTheStatementAndChangesNothing) {
  const std::string fixture = DBF_FIXTURES_DIR "/infused__dbf/spec/fixtures/foxprodb/setup.CDX";
  if (!fs::exists(fixture)) GTEST_SKIP() << "no fixture " << fixture;
  const std::string dir = odbcTestRoot() + "/ddl-index-foreign";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string connection = "DRIVER={" DBF_DRIVER_PATH "};Database=" + dir + ";CreateType=FOXPRO25;";
  {
    OdbcConnection con;
    ASSERT_TRUE(SQL_SUCCEEDED(con.driverConnect(connection)));
    ASSERT_EQ("", runSql(con, "CREATE TABLE T (NAME CHAR(10), M MEMO)"));
    for (int i = 0; i < 10; ++i)
      ASSERT_EQ("", runSql(con, "INSERT INTO T VALUES ('n" + std::to_string(i) + "', 'm" + std::to_string(i) + "')"));
    ASSERT_EQ("", runSql(con, "DELETE FROM T WHERE NAME = 'n3'"));
  }
  fs::copy_file(fixture, dir + "/T.CDX");
  const auto before = snapshot(dir);
  OdbcConnection con;
  ASSERT_TRUE(SQL_SUCCEEDED(con.driverConnect(connection)));
  for (const char* sql : {"PACK T", "ALTER TABLE T ADD X CHAR(2)"}) {
    const std::string result = runSql(con, sql);
    EXPECT_NE(std::string::npos, result.find("3920")) << sql << ": " << result;
    EXPECT_TRUE(before == snapshot(dir)) << sql;
  }
}

// A process killed at some moment of PACK of an indexed table (no memo): the next PACK goes
// through, and the table then holds exactly the live records, with indexes that verify. The
// old files stay intact until the packed ones are complete (a kill before the swap leaves the
// original table and indexes as they were, byte for byte).
TEST(DdlIndexKillTest, APackKilledAtAnyMomentIsFinishedByTheNextPack) {
  constexpr U32 ROWS_KILL = 200000;
  const std::string dir = odbcTestRoot() + "/ddl-index-kill";
  fs::remove_all(dir);
  fs::create_directories(dir);
  writeLargeTable(dir + "/T.DBF", ROWS_KILL);
  const std::string connection = "DRIVER={" DBF_DRIVER_PATH "};Database=" + dir + ";CreateType=FOXPRO25;";
  {
    OdbcConnection con;
    ASSERT_TRUE(SQL_SUCCEEDED(con.driverConnect(connection)));
    for (const char* sql : {"CREATE INDEX A ON T (NAME)", "CREATE INDEX B ON T (AMT)", "CREATE INDEX X.NDX ON T (NAME)"})
      ASSERT_EQ("", runSql(con, sql)) << sql;
  }
  const auto original = snapshot(dir);
  const std::string script = dir + "/../ddl-index-kill-pack.py";
  {
    std::ofstream py(script);
    py << "import pyodbc\n"
          "c = pyodbc.connect('DRIVER=" DBF_DRIVER_PATH ";Database=" << dir << ";CreateType=FOXPRO25', autocommit=True)\n"
          "c.execute('PACK T')\n";
  }
  const std::string live = std::to_string(ROWS_KILL - ROWS_KILL / 4) + "\n";
  int untouched = 0, packed = 0;
  for (int delayMs : {15, 30, 60, 90, 130, 180, 250, 400}) {
    SCOPED_TRACE(delayMs);
    // The original files again.
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    for (const auto& [name, bytes] : original) {
      std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::usleep(static_cast<useconds_t>(delayMs) * 1000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    bool same = true;
    for (const auto& [name, bytes] : original) same = same && fs::exists(dir + "/" + name) && readFile(dir + "/" + name) == bytes;
    // The table is the original one, and then so is every index, or the packed one.
    const Bytes table = readFile(dir + "/T.DBF");
    if (table == original.at("T.DBF")) {
      EXPECT_TRUE(same);
      ++untouched;
    } else {
      ASSERT_GE(table.size(), 8u);
      const U32 count = static_cast<U8>(table[4]) | static_cast<U8>(table[5]) << 8 | static_cast<U32>(static_cast<U8>(table[6])) << 16;
      EXPECT_EQ(ROWS_KILL - ROWS_KILL / 4, count);
      ++packed;
    }
    OdbcConnection con;
    ASSERT_TRUE(SQL_SUCCEEDED(con.driverConnect(connection)));
    EXPECT_EQ("", runSql(con, "PACK T"));
    EXPECT_EQ("", runSql(con, "VERIFY INDEX T.CDX"));
    EXPECT_EQ("", runSql(con, "VERIFY INDEX T.X"));
    EXPECT_EQ(live, runSql(con, "SELECT COUNT(*) FROM T"));
    EXPECT_EQ(largeName(2, ROWS_KILL) + "\n", runSql(con, "SELECT NAME FROM T WHERE NAME = '" + largeName(2, ROWS_KILL) + "'"));
    EXPECT_EQ("", runSql(con, "SELECT NAME FROM T WHERE NAME = '" + largeName(4, ROWS_KILL) + "'"));
  }
  fs::remove(script);
  std::cout << "[   NOTE   ] killed packs: " << untouched << " left the original files, " << packed
            << " had swapped them\n";
}

}  // namespace
