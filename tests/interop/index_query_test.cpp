// Queries answered through indexes give exactly the rows of the same queries on a copy of the
// table without indexes, for .ndx, .cdx, .ntx and .mdx indexes on numeric, character, date,
// UPPER and two-column keys (index_query_kit.py runs them through pyodbc and the unixODBC
// driver manager, and asks EXPLAIN QUERY PLAN which ones went through an index). The indexes
// are made here with the formats' own writers (open_index.h), filled with the key of every
// record, deleted ones included, as the programs that write these files keep them. Also: a
// change another process makes to the table and its index is seen by the next query of a
// Locking=NONE connection, and damaged indexes leave the answers as they are.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dbase/ddl/index_table_check.h"
#include "dbase/formats/cdx_tag_directory.h"
#include "dbase/formats/mdx_builder.h"
#include "dbase/formats/ndx_index_file.h"
#include "dbase/formats/ntx_builder.h"
#include "dbase/index/open_index.h"
#include "dbase/index/xbase_record_adapter.h"
#include "dbase/table_image_builder.h"
#include "odbc/odbc_test_support.h"
#include "util/endian.h"

namespace fs = std::filesystem;

namespace {

struct IndexCase {
  const char* Name;
  const char* Expr;
  char Kind;  // C, N or D
  U16 CharLength;
};

const IndexCase INDEX_CASES[] = {
    {"ID", "ID", 'N', 0},           {"NAME", "NAME", 'C', 12},         {"BORN", "BORN", 'D', 0},
    {"UPN", "UPPER(NAME)", 'C', 12}, {"CN", "CITY+NAME", 'C', 22},
};

struct FormatCase {
  const char* Name;
  DbfIndexType Type;
};

const FormatCase FORMATS[] = {{"ndx", DBF_DB3_NDX}, {"cdx", FOX_CDX}, {"ntx", DBF_CLIP_NTX}, {"mdx", DBF_DB4_MDX}};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// T: ID N(6), NAME C(12), CITY C(10), BORN D, with repeated keys, blank names and dates, names
// that differ only in case, and deleted records. J: CID N(6), partly matching T's IDs.
void writeTables(const std::string& dir) {
  static const char* const NAMES[] = {"Smith",  "smith", "SMITH", "Smithers", "Jones", "Brown", "Miller", "Moore",
                                      "Nilsen", "Olsen", "Parker", "Peters",  "Quinn", "Adams", "Young",  "Zeta"};
  // "Lyon\t" sorts before "Lyon" in a blank-padded key, after it in SQL.
  static const char* const CITIES[] = {"12 Oslo", "1 Rome", "Bergen", "Lyon", "120 Kyiv", "Turku", "Lyon\t"};
  dbftest::TableShape t;
  t.Columns = {{"ID", 'N', 6}, {"NAME", 'C', 12}, {"CITY", 'C', 10}, {"BORN", 'D', 8}};
  for (int i = 0; i < 420; ++i) {
    const int id = (i * 7) % 350 + 1;
    std::string name = i % 23 == 0 ? "" : NAMES[(i * 5) % 16];
    std::string born = "        ";
    if (i % 31 != 0) {
      // Spread over 1950..2004, with 1990-05-17 several times.
      const int y = 1950 + (i * 13) % 55, m = 1 + (i * 5) % 12, d = 1 + (i * 3) % 28;
      char b[9];
      std::snprintf(b, sizeof b, "%04d%02d%02d", i % 50 == 7 ? 1990 : y, i % 50 == 7 ? 5 : m, i % 50 == 7 ? 17 : d);
      born = b;
    }
    char idText[8];
    std::snprintf(idText, sizeof idText, "%6d", id);
    t.Records.push_back(std::string(i % 13 == 0 ? "*" : " ") + idText + pad(name, 12) + pad(CITIES[i % 7], 10) + born);
  }
  const std::vector<U8> image = dbftest::buildTable(t);
  writeFile(dir + "/T.DBF", std::string(image.begin(), image.end()));
  dbftest::TableShape j;
  j.Columns = {{"CID", 'N', 6}};
  for (int c = 1; c <= 120; c += 3) {
    char text[8];
    std::snprintf(text, sizeof text, "%6d", c == 100 ? 9999 : c);
    j.Records.push_back(std::string(" ") + text);
  }
  const std::vector<U8> jImage = dbftest::buildTable(j);
  writeFile(dir + "/J.DBF", std::string(jImage.begin(), jImage.end()));
}

U16 keyLength(DbfIndexType type, const IndexCase& s) {
  if (s.Kind == 'C') return s.CharLength;
  if (type == DBF_DB4_MDX && s.Kind == 'N') return 12;
  if (type == DBF_CLIP_NTX && s.Kind == 'N') return 6;
  return 8;
}

std::string fileOf(const std::string& dir, DbfIndexType type, const IndexCase& s) {
  switch (type) {
    case DBF_DB3_NDX: return dir + "/" + s.Name + ".NDX";
    case DBF_CLIP_NTX: return dir + "/" + s.Name + ".NTX";
    case FOX_CDX: return dir + "/T.CDX";
    default: return dir + "/T.MDX";
  }
}

// Empty index files of the format for `cases`.
void makeEmpty(const std::string& dir, DbfIndexType type, const std::vector<IndexCase>& cases) {
  if (type == FOX_CDX) {
    std::unique_ptr<CdxFile> cdx;
    ASSERT_EQ(UTSUCCESS, CdxFile::create(dir + "/T.CDX", &cdx));
    for (const IndexCase& s : cases) {
      FoxTreeOptions options;
      options.KeyLength = keyLength(type, s);
      options.KeyExpr = s.Expr;
      options.TrailByte = s.Kind == 'C' ? ' ' : 0;
      std::unique_ptr<FoxIdxDesc> tag;
      ASSERT_EQ(UTSUCCESS, cdx->addTag(s.Name, options, &tag));
    }
    return;
  }
  if (type == DBF_DB4_MDX) {
    BosFilePtr file;
    ASSERT_EQ(UTSUCCESS, bosFileOpen(dir + "/T.MDX", BOS_OPEN_CREATE_READ_WRITE, &file));
    std::vector<MdxNewTag> tags;
    for (const IndexCase& s : cases) {
      MdxNewTag tag;
      tag.Name = s.Name;
      tag.KeyType = static_cast<U8>(s.Kind);
      tag.KeyLength = keyLength(type, s);
      tag.KeyExpr = s.Expr;
      tags.push_back(tag);
    }
    ASSERT_EQ(UTSUCCESS, mdxBuildFile(file.get(), "T", true, tags));
    return;
  }
  std::string ini = "[T.DBF]\nNUMMAINTAINED=" + std::to_string(cases.size()) + "\n";
  for (size_t k = 0; k < cases.size(); ++k) {
    const IndexCase& s = cases[k];
    const std::string path = fileOf(dir, type, s);
    ini += "MAINTAIN" + std::to_string(k) + "=" + fs::path(path).filename().string() + "\n";
    BosFilePtr file;
    ASSERT_EQ(UTSUCCESS, bosFileOpen(path, BOS_OPEN_CREATE_READ_WRITE, &file));
    if (type == DBF_DB3_NDX) {
      ASSERT_EQ(UTSUCCESS, NdxIndexFile::create(file.get(), ndxNewHeader(keyLength(type, s),
                                                                          s.Kind == 'C' ? NdxKeyKind::Character : NdxKeyKind::Numeric,
                                                                          false, s.Expr)));
    } else {
      ASSERT_EQ(UTSUCCESS, ntxBuildIndex(file.get(), ntxNewHeader(keyLength(type, s), 0, s.Expr, false, false, ""), {}));
    }
  }
  writeFile(dir + "/UTDBF.INI", ini);
}

// Adds the key of every record in `first`..`last` (deleted ones too) to every index of `path`.
void addKeys(const std::string& dir, const std::string& path, U32 first, U32 last) {
  DbfVerifyTable table;
  ASSERT_EQ(UTSUCCESS, table.open(dir + "/T.DBF"));
  DbfIndexOpenOptions options;
  options.Writable = true;
  options.Locking = false;
  std::vector<std::unique_ptr<DbfIndexDesc>> indexes;
  ASSERT_EQ(UTSUCCESS, dbfOpenIndexFile(path, options, table.layout(), "T", &indexes)) << utCurrentErrors().getLastError()->Text;
  const std::string bytes = readFile(dir + "/T.DBF");
  const DbfTableLayout& layout = table.layout();
  for (auto& index : indexes) {
    ASSERT_TRUE(index->canEvaluate()) << index->describe() << ": " << index->getEvaluateProblem();
    ASSERT_EQ(UTSUCCESS, index->writeLock());
    DbfXbaseRecord record(layout);
    for (U32 n = first; n <= last; ++n) {
      const size_t at = layout.BeginData + static_cast<size_t>(n - 1) * layout.RecWidth;
      record.setRecord(std::span<const U8>(reinterpret_cast<const U8*>(bytes.data()) + at, layout.RecWidth), n);
      std::string key;
      bool qualifies = false;
      ASSERT_EQ(UTSUCCESS, index->keyOfRecord(record, &key, &qualifies));
      bool inserted = false;
      if (qualifies) {
        ASSERT_EQ(UTSUCCESS, index->insertKey(key, n, &inserted)) << index->describe();
      }
    }
    index->releaseWriteLock();
  }
}

void buildIndexes(const std::string& dir, DbfIndexType type) {
  const std::vector<IndexCase> cases(std::begin(INDEX_CASES), std::end(INDEX_CASES));
  makeEmpty(dir, type, cases);
  std::vector<std::string> files;
  for (const IndexCase& s : cases)
    if (std::find(files.begin(), files.end(), fileOf(dir, type, s)) == files.end()) files.push_back(fileOf(dir, type, s));
  for (const std::string& f : files) addKeys(dir, f, 1, 420);
}

struct Dirs {
  std::string Root, Indexed, Plain;
  Dirs() {
    char tmpl[] = "/tmp/dbf-index-query-XXXXXX";
    Root = mkdtemp(tmpl) ? tmpl : "";
    Indexed = Root + "/indexed";
    Plain = Root + "/plain";
    fs::create_directories(Indexed);
    fs::create_directories(Plain);
    writeTables(Indexed);
    writeTables(Plain);
  }
  ~Dirs() {
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
};

std::string kit(const std::string& args) {
  if (*DBF_SUBPROCESS_PRELOAD) {
    setenv("LD_PRELOAD", DBF_SUBPROCESS_PRELOAD, 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
  return odbcRunCommand("/usr/bin/python3 " DBF_SOURCE_DIR "/tests/interop/index_query_kit.py " + args + " 2>&1");
}

bool havePyodbc() { return odbcRunCommand("/usr/bin/python3 -c 'import pyodbc' >/dev/null 2>&1; echo $?") == "0\n"; }

// "OK 0" ... "OK n-1", "DONE n": the whole output when every query agrees, and only query 1
// (ID = 99999) has no rows.
std::string allAgree(const std::string& output) {
  size_t count = 0;
  const size_t done = output.rfind("DONE ");
  if (done != std::string::npos) count = std::stoul(output.substr(done + 5));
  std::string expected;
  for (size_t i = 0; i < count; ++i) expected += "OK " + std::to_string(i) + "\n";
  return expected + "EMPTY 1\nDONE " + std::to_string(count) + "\n";
}

class IndexQueryTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(IndexQueryTest, QueriesGiveTheRowsOfTheTableWithoutIndexesAndUseTheIndexes) {
  if (!havePyodbc()) GTEST_SKIP() << "python3-pyodbc missing";
  Dirs d;
  buildIndexes(d.Indexed, GetParam().Type);
  const std::string out = kit(std::string("queries ") + DBF_DRIVER_PATH + " " + d.Indexed + " " + d.Plain);
  EXPECT_NE(std::string::npos, out.find("DONE ")) << out;
  EXPECT_EQ(allAgree(out), out);
}

// SQLStatistics: the table's row, then one row per key component of each index, by index file
// and name: the column each component names (UPPER(NAME) names NAME; CITY+NAME is two).
TEST_P(IndexQueryTest, StatisticsListEveryIndexWithItsKeyColumns) {
  if (!havePyodbc()) GTEST_SKIP() << "python3-pyodbc missing";
  Dirs d;
  buildIndexes(d.Indexed, GetParam().Type);
  const bool single = GetParam().Type == DBF_DB3_NDX || GetParam().Type == DBF_CLIP_NTX;
  const std::string ext = GetParam().Type == DBF_DB3_NDX ? "NDX" : GetParam().Type == DBF_CLIP_NTX ? "NTX" : "";
  // UTDBF.INI makes the ID index of the single-index formats enforce SQL uniqueness.
  if (single) writeFile(d.Indexed + "/UTDBF.INI", readFile(d.Indexed + "/UTDBF.INI") + "NUMUNIQUE=1\nUNIQUE0=ID." + ext + "\n");
  const std::string out = kit(std::string("statistics ") + DBF_DRIVER_PATH + " " + d.Indexed + " T");
  auto file = [&](const std::string& index) {
    return single ? index + "." + ext : std::string(GetParam().Type == FOX_CDX ? "T.CDX" : "T.MDX");
  };
  auto row = [&](const std::string& index, int position, const std::string& column, int nonUnique = 1) {
    return "('T', " + std::to_string(nonUnique) + ", '" + file(index) + "', '" + index + "', 3, " +
           std::to_string(position) + ", '" + column + "', 'A', None, None, None)\n";
  };
  // Unique indexes first, then by file and index name.
  std::string expected = "('T', None, None, None, 0, None, None, None, 420, None, None)\n";
  if (single) expected += row("ID", 1, "ID", 0);
  expected += row("BORN", 1, "BORN") + row("CN", 1, "CITY") + row("CN", 2, "NAME");
  if (!single) expected += row("ID", 1, "ID");
  expected += row("NAME", 1, "NAME") + row("UPN", 1, "NAME");
  EXPECT_EQ(expected, out);
}

// The same with the change made through the driver by another process, which keeps the
// indexes current as it writes the record.
TEST_P(IndexQueryTest, AnInsertThroughTheDriverInAnotherProcessIsSeenByTheNextQuery) {
  if (!havePyodbc()) GTEST_SKIP() << "python3-pyodbc missing";
  Dirs d;
  buildIndexes(d.Indexed, GetParam().Type);
  const std::string signals = d.Root;
  auto output = std::async(std::launch::async, [&] {
    return kit(std::string("change ") + DBF_DRIVER_PATH + " " + d.Indexed + " " + signals + " 778");
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(signals + "/ready") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(signals + "/ready"));
  EXPECT_EQ("inserted\n", kit(std::string("insert ") + DBF_DRIVER_PATH + " " + d.Indexed + " 778"));
  writeFile(signals + "/go", "");
  EXPECT_EQ(output.get(),
            "before [] True\n"
            "after [(778, 'Newcomer')] True\n"
            "range [778]\n");
}

// A lookup prepared once and run again, by a connection with the default locking: another
// process's UPDATE that moves the key (the table and the index written under their locks, which
// the waiting connection must not hold) is seen by the next run of the same statement.
TEST_P(IndexQueryTest, ARepeatedPreparedLookupSeesAnotherProcesssKeyChange) {
  if (!havePyodbc()) GTEST_SKIP() << "python3-pyodbc missing";
  Dirs d;
  buildIndexes(d.Indexed, GetParam().Type);
  const std::string signals = d.Root;
  auto output = std::async(std::launch::async, [&] {
    return kit(std::string("prepared ") + DBF_DRIVER_PATH + " " + d.Indexed + " " + signals + " 8 779");
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(signals + "/ready") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(signals + "/ready"));
  EXPECT_EQ("moved 8\n", kit(std::string("move ") + DBF_DRIVER_PATH + " " + d.Indexed + " 8 779"));
  writeFile(signals + "/go", "");
  EXPECT_EQ(output.get(),
            "before 8 0 True\n"
            "after 0 8\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexQueryTest, ::testing::ValuesIn(FORMATS),
                         [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.Name); });

// Another process appends record 421 with ID 777 and adds its keys while a Locking=NONE
// connection is open; that connection's next query through the index finds it.
TEST_P(IndexQueryTest, AChangeByAnotherProcessIsSeenByTheNextQuery) {
  if (!havePyodbc()) GTEST_SKIP() << "python3-pyodbc missing";
  Dirs d;
  buildIndexes(d.Indexed, GetParam().Type);
  const std::string signals = d.Root;
  auto output = std::async(std::launch::async, [&] {
    return kit(std::string("change ") + DBF_DRIVER_PATH + " " + d.Indexed + " " + signals + " 777");
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(signals + "/ready") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(signals + "/ready"));
  // Append the record the way a desktop program does: the record, the count, then the keys.
  std::string bytes = readFile(d.Indexed + "/T.DBF");
  const U32 count = utLoadLe32(reinterpret_cast<const U8*>(bytes.data()) + 4);
  const U16 begin = utLoadLe16(reinterpret_cast<const U8*>(bytes.data()) + 8);
  const U16 width = utLoadLe16(reinterpret_cast<const U8*>(bytes.data()) + 10);
  bytes.resize(begin + static_cast<size_t>(count) * width);
  bytes += std::string(" ") + "   777" + pad("Newcomer", 12) + pad("Lyon", 10) + "20010203" + "\x1a";
  utStoreLe32(reinterpret_cast<U8*>(bytes.data()) + 4, count + 1);
  writeFile(d.Indexed + "/T.DBF", bytes);
  std::vector<std::string> files;
  for (const IndexCase& s : INDEX_CASES)
    if (std::find(files.begin(), files.end(), fileOf(d.Indexed, GetParam().Type, s)) == files.end())
      files.push_back(fileOf(d.Indexed, GetParam().Type, s));
  for (const std::string& f : files) addKeys(d.Indexed, f, count + 1, count + 1);
  writeFile(signals + "/go", "");
  EXPECT_EQ(output.get(),
            "before [] True\n"
            "after [(777, 'Newcomer')] True\n"
            "range [777]\n");
}

// The index's read lock: while another owner holds the .ndx's write lock (the Borland scheme's
// byte, as a desktop program changing the index does), a lookup through the index waits the
// lock wait bound and fails with 3961; one without locks (Locking=NONE) reads. Once the lock
// is gone both read.
TEST(IndexQueryLocks, ALookupWaitsForTheIndexWriterUnlessLockingIsNone) {
  if (!havePyodbc()) GTEST_SKIP() << "python3-pyodbc missing";
  Dirs d;
  buildIndexes(d.Indexed, DBF_DB3_NDX);
  DbfIndexOpenOptions options;
  options.Writable = true;
  options.Locking = true;
  options.Scheme = BORLAND_LOCKING;
  std::vector<std::unique_ptr<DbfIndexDesc>> writer;
  ASSERT_EQ(UTSUCCESS, dbfOpenIndexesOfType(d.Indexed + "/ID.NDX", DBF_DB3_NDX, options, {}, &writer));
  ASSERT_EQ(1u, writer.size());
  ASSERT_EQ(UTSUCCESS, writer.front()->writeLock());
  const std::string args = std::string("locked ") + DBF_DRIVER_PATH + " " + d.Indexed;
  EXPECT_EQ("LockTimeout=300 3961\nLocking=NONE 8 rows\n", kit(args));
  writer.front()->releaseWriteLock();
  EXPECT_EQ("LockTimeout=300 8 rows\nLocking=NONE 8 rows\n", kit(args));
}

// CREATE INDEX through the driver: the next query goes through the new index (the index files
// found for the table are found again when the directory changes), inserts and deletes keep
// it current, and after DROP INDEX the query scans again, with the same answers throughout.
TEST(IndexQueryDdl, CreatedIndexesAreUsedAndDroppedOnesAreNot) {
  if (!havePyodbc()) GTEST_SKIP() << "python3-pyodbc missing";
  for (const char* createType : {"DBASE3", "DBASE4", "CLIPPER", "FOXPRO25"}) {
    SCOPED_TRACE(createType);
    Dirs d;
    EXPECT_EQ(kit(std::string("ddl ") + DBF_DRIVER_PATH + " " + d.Plain + " " + createType),
              "no index 11 False\n"
              "created 11 True\n"
              "changed 11 True\n"
              "dropped 11 False\n");
  }
}

// Indexes this driver must not plan with give the same rows as the plain table: a key longer
// than the file's keys (1217), a key type that disagrees with the file (1218), an expression
// that cannot be evaluated (1224), and a tree whose nodes are overwritten (1238, met when the
// scan walks it).
TEST(IndexQueryDamage, DamagedIndexesAreNotUsedAndTheQueriesStillAnswer) {
  if (!havePyodbc()) GTEST_SKIP() << "python3-pyodbc missing";
  struct Damage {
    const char* What;
    IndexCase Index;
    bool Numeric;
    bool Garbage;
  };
  const Damage CASES[] = {
      {"1217 key shorter than its expression", {"NAME", "NAME", 'C', 6}, false, false},
      {"1218 character expression in a numeric file", {"NAME", "NAME", 'N', 0}, true, false},
      {"1224 expression that cannot be evaluated", {"NAME", "NOSUCHFUNC(NAME)", 'C', 12}, false, false},
      {"1238 nodes overwritten", {"ID", "ID", 'N', 0}, false, true},
      {"1238 nodes of a DTOS key overwritten (ORDER BY BORN then sorts the records' own keys)",
       {"BD", "DTOS(BORN)", 'C', 8}, false, true},
  };
  for (const Damage& c : CASES) {
    SCOPED_TRACE(c.What);
    Dirs d;
    const std::string path = d.Indexed + "/" + c.Index.Name + ".NDX";
    {
      BosFilePtr file;
      ASSERT_EQ(UTSUCCESS, bosFileOpen(path, BOS_OPEN_CREATE_READ_WRITE, &file));
      const U16 length = c.Index.Kind == 'C' ? c.Index.CharLength : 8;
      ASSERT_EQ(UTSUCCESS, NdxIndexFile::create(file.get(), ndxNewHeader(length, c.Numeric || c.Index.Kind == 'N'
                                                                                     ? NdxKeyKind::Numeric
                                                                                     : NdxKeyKind::Character,
                                                                          false, c.Index.Expr)));
    }
    writeFile(d.Indexed + "/UTDBF.INI", std::string("[T.DBF]\nNUMMAINTAINED=1\nMAINTAIN0=") + c.Index.Name + ".NDX\n");
    if (c.Garbage) {
      addKeys(d.Indexed, path, 1, 420);
      std::string bytes = readFile(path);
      for (size_t i = 512; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ (i * 31));
      writeFile(path, bytes);
    }
    const std::string out = kit(std::string("damaged ") + DBF_DRIVER_PATH + " " + d.Indexed + " " + d.Plain);
    EXPECT_NE(std::string::npos, out.find("DONE ")) << out;
    EXPECT_EQ(allAgree(out), out);
    if (!c.Garbage) {
      const std::string plan = kit(std::string("plan ") + DBF_DRIVER_PATH + " " + d.Indexed +
                                   " \"SELECT ID FROM T WHERE NAME = 'Smith'\"");
      EXPECT_EQ(std::string::npos, plan.find("VIRTUAL TABLE INDEX 3:")) << plan;
      EXPECT_NE(std::string::npos, plan.find("VIRTUAL TABLE INDEX")) << plan;
    }
  }
}

}  // namespace
