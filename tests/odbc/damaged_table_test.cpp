// Damaged tables through the driver manager: a header count past the file's end, a file cut
// inside a counted record, and memo files whose header gives an impossible block size, each
// read and written (SELECT, INSERT, UPDATE, DELETE) on a connection of its own. Reads show
// what is there with the warning or error named; every write fails with a clear error and
// leaves the table and memo bytes as they were. A file without its end-of-file byte, and one
// with records past its count (an interrupted append), stay writable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "odbc/odbc_test_support.h"

namespace {

// T.DBF: ID N(4), NAME C(10), NOTE M; 10 records with memo values "memo 1" ... "memo 10".
// dBASE III with a .dbt (argument dbase3) or FoxPro 2 with an .fpt (foxpro2).
const char* const kFixtureScript = R"PY(
import os, sys
sys.path.insert(0, sys.argv[1])
import dbf_writer as w
t = w.DbfWriter(os.path.join(sys.argv[2], "T.DBF"),
    [w.Column("ID", "N", 4), w.Column("NAME", "C", 10), w.Column("NOTE", "M", 10)], sys.argv[3])
for i in range(1, 11):
    t.add([i, "n%d" % i, "memo %d" % i])
t.close()
)PY";

using Bytes = std::vector<char>;

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
unsigned le16(const Bytes& b, size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8;
}
void putLe16(Bytes& b, size_t at, unsigned v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void putLe32(Bytes& b, size_t at, unsigned v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Every diagnostic record of the handle, "state native text" one per line.
std::string allDiagnostics(SQLHSTMT st) {
  std::string out;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[1024] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, st, i, state, &native, text, sizeof text, &length))) break;
    out += std::string(reinterpret_cast<char*>(state)) + " " + std::to_string(native) + " " +
           reinterpret_cast<char*>(text) + "\n";
  }
  return out;
}

struct Damage {
  const char* What;
  const char* Dialect;    // how the fixture is written
  void (*Apply)(const std::string& dir);
  bool Writable;          // control cases: the desktop programs write such files
  const char* Says;       // in the diagnostics of reads and refused writes
  int RowsRead;           // rows the SELECT shows; -1: the read itself fails
};

// The table made a dBASE IV one, with a .dbt header that says so and the block size given.
template <unsigned Size>
void dbase4MemoWithBlockSize(const std::string& d) {
  Bytes b = readFile(d + "/T.DBF");
  b[0] = static_cast<char>(0x8B);
  writeFile(d + "/T.DBF", b);
  Bytes m = readFile(d + "/T.DBT");
  putLe16(m, 18, 0x0102);
  putLe16(m, 20, Size);
  writeFile(d + "/T.DBT", m);
}

const char* const kOperations[] = {
    "SELECT ID, NOTE FROM T",
    "INSERT INTO T (ID, NAME, NOTE) VALUES (99, 'new', 'new memo')",
    "UPDATE T SET NAME = 'changed', NOTE = 'changed memo' WHERE ID = 2",
    "DELETE FROM T WHERE NOTE = 'memo 3'",
};

const Damage kDamages[] = {
    {"count past the file", "dbase3",
     [](const std::string& d) {
       Bytes b = readFile(d + "/T.DBF");
       putLe32(b, 4, 1000);
       writeFile(d + "/T.DBF", b);
     },
     false, "1296", 10},
    {"file cut inside a counted record", "dbase3",
     [](const std::string& d) {
       Bytes b = readFile(d + "/T.DBF");
       b.resize(le16(b, 8) + 9 * le16(b, 10) + le16(b, 10) / 2);
       writeFile(d + "/T.DBF", b);
     },
     false, "1296", 9},
    {"dBASE IV memo with 1-byte blocks", "dbase3", dbase4MemoWithBlockSize<1>, false, "1213", -1},
    {"dBASE IV memo with 3-byte blocks", "dbase3", dbase4MemoWithBlockSize<3>, false, "1213", -1},
    {"FoxPro memo with 0-byte blocks", "foxpro2",
     [](const std::string& d) {
       Bytes m = readFile(d + "/T.FPT");
       m[6] = m[7] = 0;
       writeFile(d + "/T.FPT", m);
     },
     false, "1213", -1},
    {"no end-of-file byte", "dbase3",
     [](const std::string& d) {
       Bytes b = readFile(d + "/T.DBF");
       b.pop_back();
       writeFile(d + "/T.DBF", b);
     },
     true, "", 10},
    {"records past the count (an interrupted append)", "dbase3",
     [](const std::string& d) {
       Bytes b = readFile(d + "/T.DBF");
       putLe32(b, 4, 8);
       writeFile(d + "/T.DBF", b);
     },
     true, "", 8},
};

class DamagedTableTest : public ::testing::Test {
 protected:
  void make(const Damage& damage) {
    static int serial = 0;
    Dir = odbcTestRoot() + "/damaged" + std::to_string(++serial);
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    const std::string script = Dir + "/make_fixture.py";
    std::ofstream(script) << kFixtureScript;
    ASSERT_EQ(odbcRunCommand("/usr/bin/python3 " + script + " " + DBF_SOURCE_DIR "/scripts " + Dir + " " +
                             damage.Dialect + " 2>&1; echo rc=$?"),
              "rc=0\n");
    std::filesystem::remove(script);
    damage.Apply(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  // The table and memo bytes.
  std::vector<Bytes> files() const {
    std::vector<Bytes> out;
    for (const char* name : {"/T.DBF", "/T.DBT", "/T.FPT"}) out.push_back(readFile(Dir + name));
    return out;
  }
  std::string Dir;
};

TEST_F(DamagedTableTest, ReadsShowWhatIsThereAndWritesChangeNoByte) {
  for (const Damage& damage : kDamages) {
    for (const char* operation : kOperations) {
      SCOPED_TRACE(std::string(damage.What) + ": " + operation);
      make(damage);
      const std::vector<Bytes> before = files();
      SQLRETURN rc = SQL_ERROR;
      std::string diagnostics;
      long rows = 0;
      {
        OdbcConnection con;
        ASSERT_TRUE(SQL_SUCCEEDED(con.driverConnect(std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir + ";")));
        SQLHSTMT st = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, con.Dbc, &st));
        rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(operation)), SQL_NTS);
        diagnostics = allDiagnostics(st);
        while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLFetch(st))) ++rows;
        SQLFreeHandle(SQL_HANDLE_STMT, st);
      }
      const bool isRead = std::string(operation).rfind("SELECT", 0) == 0;
      if (damage.Writable) {
        EXPECT_EQ(SQL_SUCCESS, rc) << diagnostics;
        if (isRead) {
          EXPECT_EQ(damage.RowsRead, rows);
        }
        continue;
      }
      // The warning (1296, with the file's path) or the memo file's error (1213).
      EXPECT_NE(diagnostics.find(std::string(" ") + damage.Says + " "), std::string::npos) << diagnostics;
      if (isRead && damage.RowsRead >= 0) {
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << diagnostics;
        EXPECT_NE(diagnostics.find("01000 1296"), std::string::npos) << diagnostics;
        EXPECT_NE(diagnostics.find(Dir + "/T.DBF"), std::string::npos) << diagnostics;
        EXPECT_EQ(damage.RowsRead, rows);
      } else {
        EXPECT_EQ(SQL_ERROR, rc) << diagnostics;
        if (damage.RowsRead >= 0) {
          EXPECT_NE(diagnostics.find("damaged"), std::string::npos) << diagnostics;
        }
      }
      EXPECT_TRUE(files() == before) << "the files changed";
    }
  }
}

}  // namespace
