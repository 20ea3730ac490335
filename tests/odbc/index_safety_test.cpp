// Tables with indexes the driver cannot keep current, through the driver manager: a
// structural .cdx whose keys name columns the table does not have (with and without the header
// flag), and a damaged dBASE IV production .mdx. SELECT works with warning 1219 naming the
// index; INSERT, UPDATE and DELETE fail with the reason and leave every file's bytes as they
// were. A table without indexes, one whose announced production index is missing, and one whose
// listed index is missing stay writable. A damaged index named only in one statement's legacy
// clause binds that statement, not the table. IgnoreIndexes=1 writes such tables and warns.
// (Indexes the driver keeps current are tested in tests/interop/index_upkeep_test.cpp.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "odbc/odbc_test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

// T.DBF: ID N(4), NAME C(10), NOTE M; 5 records with memo values.
const char* const kFixtureScript = R"PY(
import os, sys
sys.path.insert(0, sys.argv[1])
import dbf_writer as w
t = w.DbfWriter(os.path.join(sys.argv[2], "T.DBF"),
    [w.Column("ID", "N", 4), w.Column("NAME", "C", 10), w.Column("NOTE", "M", 10)], sys.argv[3])
for i in range(1, 6):
    t.add([i, "n%d" % i, "memo %d" % i])
t.close()
)PY";

const std::string kFixtures = DBF_FIXTURES_DIR;

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
void setHeaderByte(const std::string& path, size_t at, unsigned char value) {
  Bytes b = readFile(path);
  b[at] = static_cast<char>(value);
  writeFile(path, b);
}
void copyFixture(const std::string& from, const std::string& to) { fs::copy_file(kFixtures + "/" + from, to); }

struct Case {
  const char* What;
  const char* Dialect;  // the generated T.DBF's; nullptr: the case brings its own table
  void (*Setup)(const std::string& dir);
  const char* Table;
  const char* Column;   // a character column to write
  const char* Index;    // the index the warning and the refusal name; nullptr: writable
  const char* Warning;  // a warning a writable table's read gives ("" for none)
};

const Case kCases[] = {
    {"structural CDX announced by the header", "foxpro2",
     [](const std::string& d) {
       setHeaderByte(d + "/T.DBF", 28, 0x01);
       copyFixture("infused__dbf/spec/fixtures/foxprodb/setup.CDX", d + "/T.CDX");
     },
     "T", "NOTE", "T.CDX", nullptr},
    {"structural cdx (lower case) without the header flag", "foxpro2",
     [](const std::string& d) { copyFixture("infused__dbf/spec/fixtures/foxprodb/setup.CDX", d + "/T.cdx"); }, "T",
     "NAME", "T.cdx", nullptr},
    {"dBASE IV production MDX (header flag and a column's tag flag)", "dbase3",
     [](const std::string& d) {
       setHeaderByte(d + "/T.DBF", 28, 0x01);
       setHeaderByte(d + "/T.DBF", 32 + 31, 0x01);
       writeFile(d + "/T.MDX", Bytes(2048, '\0'));
     },
     "T", "NOTE", "T.MDX", nullptr},
    {"no index (controls the others)", "dbase3", [](const std::string&) {}, "T", "NOTE", nullptr, ""},
    {"production flag set, no index file", "foxpro2",
     [](const std::string& d) { setHeaderByte(d + "/T.DBF", 28, 0x01); }, "T", "NOTE", nullptr, "01000 1239"},
    {"UTDBF.INI lists a missing NTX", "dbase3",
     [](const std::string& d) { writeText(d + "/UTDBF.INI", "[T.DBF]\nNUMMAINTAINED=1\nMAINTAIN0=GONE.NTX\n"); }, "T",
     "NAME", nullptr, "01000 30040"},
    {"another table's section only", "dbase3",
     [](const std::string& d) {
       writeText(d + "/UTDBF.INI", "[U.DBF]\nMAINTAIN0=U.NDX\n");
       writeFile(d + "/U.NDX", Bytes(512, '\0'));
     },
     "T", "NOTE", nullptr, ""},
};

const Case& caseNamed(const std::string& what) {
  for (const Case& c : kCases)
    if (what == c.What) return c;
  ADD_FAILURE() << "no case " << what;
  return kCases[0];
}

class IndexSafetyTest : public ::testing::Test {
 protected:
  void make(const Case& c) {
    static int serial = 0;
    Dir = odbcTestRoot() + "/indexsafety" + std::to_string(++serial);
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    if (c.Dialect) {
      const std::string script = Dir + "/make_fixture.py";
      std::ofstream(script) << kFixtureScript;
      ASSERT_EQ(odbcRunCommand("/usr/bin/python3 " + script + " " + DBF_SOURCE_DIR "/scripts " + Dir + " " + c.Dialect +
                               " 2>&1; echo rc=$?"),
                "rc=0\n");
      fs::remove(script);
    }
    c.Setup(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  // Every file of the directory with its bytes.
  std::map<std::string, Bytes> files() const {
    std::map<std::string, Bytes> out;
    for (const auto& e : fs::directory_iterator(Dir)) out[e.path().filename().string()] = readFile(e.path().string());
    return out;
  }

  struct Outcome {
    SQLRETURN Rc = SQL_ERROR;
    std::string Diagnostics;
    long Rows = 0;
  };
  // Runs the statements on one connection; the outcome of each.
  std::vector<Outcome> run(const std::vector<std::string>& statements, const std::string& attributes = "") {
    std::vector<Outcome> out;
    OdbcConnection con;
    EXPECT_TRUE(SQL_SUCCEEDED(
        con.driverConnect(std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir + ";" + attributes)));
    for (const std::string& sql : statements) {
      SQLHSTMT st = SQL_NULL_HSTMT;
      EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, con.Dbc, &st));
      Outcome o;
      o.Rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
      o.Diagnostics = odbcDiagnostics(SQL_HANDLE_STMT, st);
      while (SQL_SUCCEEDED(o.Rc) && SQL_SUCCEEDED(SQLFetch(st))) ++o.Rows;
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      out.push_back(o);
    }
    return out;
  }
  std::string Dir;
};

TEST_F(IndexSafetyTest, ReadsWarnAndWritesFailWithoutChangingAByte) {
  if (!fs::exists(kFixtures)) GTEST_SKIP() << "no fixtures at " << kFixtures;
  for (const Case& c : kCases) {
    const std::string t = c.Table, col = c.Column;
    const std::string operations[] = {"SELECT * FROM " + t, "INSERT INTO " + t + " (" + col + ") VALUES ('zz')",
                                      "UPDATE " + t + " SET " + col + " = 'zz'", "DELETE FROM " + t};
    for (const std::string& operation : operations) {
      SCOPED_TRACE(std::string(c.What) + ": " + operation);
      make(c);
      const std::map<std::string, Bytes> before = files();
      const Outcome o = run({operation})[0];
      const bool isRead = operation.rfind("SELECT", 0) == 0;
      if (!c.Index) {
        EXPECT_EQ(*c.Warning ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS, o.Rc) << o.Diagnostics;
        EXPECT_NE(o.Diagnostics.find(c.Warning), std::string::npos) << o.Diagnostics;
        if (isRead) {
          EXPECT_EQ(5, o.Rows);
        } else {
          EXPECT_TRUE(files() != before) << "a write to a table without kept indexes changed nothing";
        }
        continue;
      }
      // The warning names the index file with its path.
      EXPECT_NE(o.Diagnostics.find("01000 1219 "), std::string::npos) << o.Diagnostics;
      EXPECT_NE(o.Diagnostics.find(Dir + "/" + c.Index), std::string::npos) << o.Diagnostics;
      if (isRead) {
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, o.Rc) << o.Diagnostics;
        EXPECT_GT(o.Rows, 0);
      } else {
        EXPECT_EQ(SQL_ERROR, o.Rc) << o.Diagnostics;
        const std::string reason =
            "table is read only: " + t + " (its index " + c.Index + " cannot be kept current by this driver)";
        EXPECT_NE(o.Diagnostics.find(reason), std::string::npos) << o.Diagnostics;
      }
      EXPECT_TRUE(files() == before) << "the files changed";
    }
  }
}

TEST_F(IndexSafetyTest, AnIndexNamedInOneStatementBindsThatStatementOnly) {
  if (!fs::exists(kFixtures)) GTEST_SKIP() << "no fixtures at " << kFixtures;
  make(caseNamed("no index (controls the others)"));
  writeFile(Dir + "/BYID.NDX", Bytes(512, '\0'));
  const std::map<std::string, Bytes> before = files();
  const std::vector<Outcome> o = run({"SELECT * FROM T (byid.ndx)", "UPDATE T (BYID.NDX) SET NAME = 'zz', NOTE = 'a new memo' WHERE ID = 1",
                                      "INSERT INTO T (BYID.NDX) (ID, NOTE) VALUES (9, 'another memo')",
                                      "DELETE FROM T (BYID.NDX) WHERE ID = 2"});
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, o[0].Rc) << o[0].Diagnostics;
  EXPECT_NE(o[0].Diagnostics.find("01000 1219 "), std::string::npos) << o[0].Diagnostics;
  EXPECT_NE(o[0].Diagnostics.find(Dir + "/BYID.NDX"), std::string::npos) << o[0].Diagnostics;
  EXPECT_EQ(5, o[0].Rows);
  for (size_t i : {1u, 2u, 3u}) {
    EXPECT_EQ(SQL_ERROR, o[i].Rc) << o[i].Diagnostics;
    EXPECT_NE(o[i].Diagnostics.find("table is read only: T (its index BYID.NDX cannot be kept current by this driver)"),
              std::string::npos)
        << o[i].Diagnostics;
  }
  EXPECT_TRUE(files() == before) << "the files changed";

  // Statements that do not name the index write the table, also beside one that does.
  const std::vector<Outcome> w = run({"UPDATE T SET NAME = (SELECT MAX(NAME) FROM T (BYID.NDX)) WHERE ID = 1",
                                      "SELECT NAME FROM T WHERE ID = 1 AND NAME = 'n5'"});
  EXPECT_TRUE(SQL_SUCCEEDED(w[0].Rc)) << w[0].Diagnostics;
  EXPECT_EQ(1, w[1].Rows) << w[1].Diagnostics;
}

TEST_F(IndexSafetyTest, IgnoreIndexesWritesTheTableAndSaysTheIndexGoesStale) {
  if (!fs::exists(kFixtures)) GTEST_SKIP() << "no fixtures at " << kFixtures;
  make(caseNamed("structural CDX announced by the header"));
  const std::map<std::string, Bytes> before = files();
  const std::vector<Outcome> o = run({"UPDATE T SET NAME = 'zz' WHERE ID = 1"}, "IgnoreIndexes=1;");
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, o[0].Rc) << o[0].Diagnostics;
  EXPECT_NE(o[0].Diagnostics.find("01000 1219 "), std::string::npos) << o[0].Diagnostics;
  EXPECT_NE(o[0].Diagnostics.find("IgnoreIndexes is on"), std::string::npos) << o[0].Diagnostics;
  EXPECT_NE(o[0].Diagnostics.find("stale"), std::string::npos) << o[0].Diagnostics;
  const std::map<std::string, Bytes> after = files();
  EXPECT_TRUE(after.at("T.DBF") != before.at("T.DBF"));
  EXPECT_TRUE(after.at("T.CDX") == before.at("T.CDX"));
}

}  // namespace
