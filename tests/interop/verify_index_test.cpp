// VERIFY INDEX through the unixODBC driver manager: on the index files of the shared sample
// files (other programs wrote them), and on files that the format builders made over a table
// written through the driver (with a deleted record, duplicate keys, a FOR tag and numeric
// keys). Each made file then fails with 1238 naming it once a byte of a node is changed, and
// again once a record's key column is changed in the table behind the index's back.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "dbase/formats/cdx_tag_directory.h"
#include "dbase/formats/fox_index_builder.h"
#include "dbase/formats/fox_index_file.h"
#include "dbase/formats/mdx_builder.h"
#include "dbase/formats/ndx_builder.h"
#include "dbase/formats/ndx_index_file.h"
#include "dbase/formats/ntx_builder.h"
#include "dbase/index/key_encoding.h"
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

void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(b.data(), static_cast<std::streamsize>(b.size()));
}

class VerifyIndexTest : public ::testing::Test {
 protected:
  void connect(const std::string& dir) {
    disconnect();
    Con = std::make_unique<OdbcConnection>();
    ASSERT_TRUE(SQL_SUCCEEDED(Con->driverConnect("DRIVER={" DBF_DRIVER_PATH "};Database=" + dir + ";")));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con->Dbc, &St));
  }
  void disconnect() {
    if (St) SQLFreeHandle(SQL_HANDLE_STMT, St);
    St = SQL_NULL_HSTMT;
    Con.reset();
  }
  void TearDown() override { disconnect(); }

  // "ok", "info <native>" or the native number of the error (its state when it has none).
  std::string exec(const std::string& sql) {
    const SQLRETURN rc = SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR text[1024] = "";
    LastText.clear();
    if (rc != SQL_SUCCESS) SQLGetDiagRec(SQL_HANDLE_STMT, St, 1, state, &native, text, sizeof text, nullptr);
    LastText = reinterpret_cast<char*>(text);
    LastState = reinterpret_cast<char*>(state);
    SQLFreeStmt(St, SQL_CLOSE);
    if (rc == SQL_SUCCESS) return "ok";
    if (rc == SQL_SUCCESS_WITH_INFO) return "info " + std::to_string(native);
    return native ? std::to_string(native) : LastState;
  }

  std::unique_ptr<OdbcConnection> Con;
  SQLHSTMT St = SQL_NULL_HSTMT;
  std::string LastText, LastState;
};

// ---- The shared sample files -----------------------------------------------------------------

TEST_F(VerifyIndexTest, SampleIndexFilesOfOtherProgramsPass) {
  const std::string fixtures = DBF_FIXTURES_DIR;
  if (!fs::exists(fixtures + "/incubus__DBD-XBase/t/ndx-char.ndx")) GTEST_SKIP() << "shared fixtures absent";
  const std::string dir = odbcTestRoot() + "/verify-samples";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* f : {"incubus__DBD-XBase/t/ndx-char", "incubus__DBD-XBase/t/ndx-date", "incubus__DBD-XBase/t/ndx-num",
                        "incubus__DBD-XBase/t/ntx-char"}) {
    const std::string name = fs::path(f).filename().string(), ext = name.substr(0, 3);  // ndx-char: .ndx
    fs::copy_file(fixtures + "/" + f + ".dbf", dir + "/" + name + ".dbf");
    fs::copy_file(fixtures + "/" + f + "." + ext, dir + "/" + name + "." + ext);
  }
  for (const char* f : {"test_ix.DBF", "test_ix.NDX"})
    fs::copy_file(fixtures + "/emelhu__NDbfReaderEx/NDbfReaderEx_Test/" + f, dir + "/" + f);
  for (const char* t : {"contacts", "setup", "calls", "types"})
    for (const char* ext : {".dbf", ".CDX"})
      fs::copy_file(fixtures + "/infused__dbf/spec/fixtures/foxprodb/" + t + ext, dir + "/" + t + ext);
  connect(dir);
  struct Case {
    const char* Sql;
    const char* Expected;
  };
  const Case cases[] = {
      {"VERIFY INDEX ndx-char.ndx", "ok"},
      {"VERIFY INDEX ndx-char.ndx-char", "ok"},  // table.index
      {"VERIFY INDEX ndx-date.NDX", "ok"},
      {"VERIFY INDEX ndx-num.ndx", "ok"},
      {"VERIFY INDEX ntx-char.ntx", "ok"},
      {"verify index ntx-char.ntx-char", "ok"},
      {"VERIFY INDEX test_ix.ndx", "ok"},
      {"VERIFY INDEX test_ix.test_ix", "ok"},
      {"VERIFY INDEX calls.cdx", "ok"},
      {"VERIFY INDEX setup.cdx", "ok"},
      {"VERIFY INDEX types.cdx", "info 3920"},
      // Its tags name a column by the long name of the database container: compared for
      // structure and key count only.
      {"VERIFY INDEX contacts.CDX", "info 3920"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Expected, exec(c.Sql)) << c.Sql << ": " << LastText;
}

// ---- Files made by the builders over a table written through the driver ------------------------

constexpr int ROWS = 400;

struct Row {
  std::string Name;  // blank-padded to 10
  double Amount;
};

std::vector<Row> tableRows() {
  std::vector<Row> rows;
  for (int i = 0; i < ROWS; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "N%04d", (i * 7919) % 1000);
    rows.push_back({name, (i % 37) * 12.5 - 100});
  }
  rows[ROWS / 2].Name = "ZULU";
  rows[ROWS / 2].Amount = 300;  // in the FOR tag too
  rows[10].Name = rows[11].Name;  // equal keys
  for (Row& r : rows) r.Name.resize(10, ' ');
  return rows;
}

// Sorted (key, record number) pairs, the record numbers from 1.
template <typename KeyOf, typename Less>
std::vector<std::pair<std::string, U32>> sortedEntries(const std::vector<Row>& rows, KeyOf keyOf, Less less,
                                                       bool (*keep)(const Row&) = nullptr) {
  std::vector<std::pair<std::string, U32>> out;
  for (U32 i = 0; i < rows.size(); ++i)
    if (!keep || keep(rows[i])) out.emplace_back(keyOf(rows[i]), i + 1);
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
    if (less(a.first, b.first)) return true;
    if (less(b.first, a.first)) return false;
    return a.second < b.second;
  });
  return out;
}

std::string nameKey(const Row& r) { return r.Name; }
bool byteLess(const std::string& a, const std::string& b) { return a < b; }
bool bigAmount(const Row& r) { return r.Amount > 200; }

std::string f64Key(const Row& r) { return ndxNumericKey(r.Amount); }
bool f64Less(const std::string& a, const std::string& b) {
  return dbfKeyCompareFloat(reinterpret_cast<const U8*>(a.data()), reinterpret_cast<const U8*>(b.data())) < 0;
}
std::string foxNumKey(const Row& r) {
  std::string k(8, '\0');
  dbfConvertF64ToFoxNum(r.Amount, reinterpret_cast<U8*>(k.data()));
  return k;
}
std::string bcdKey(const Row& r) {
  std::string k(12, '\0');
  dbfEncodeBcdKey(r.Amount, false, reinterpret_cast<U8*>(k.data()));
  return k;
}
bool bcdLess(const std::string& a, const std::string& b) {
  return dbfKeyCompareBCD(reinterpret_cast<const U8*>(a.data()), reinterpret_cast<const U8*>(b.data())) < 0;
}

void buildNdx(const std::string& path, const std::vector<std::pair<std::string, U32>>& entries, U16 keyLength,
              NdxKeyKind kind, const std::string& expr, bool unique = false) {
  BosFilePtr file;
  ASSERT_EQ(UTSUCCESS, bosFileOpen(path, BOS_OPEN_CREATE_READ_WRITE, &file));
  ASSERT_EQ(UTSUCCESS, NdxIndexFile::create(file.get(), ndxNewHeader(keyLength, kind, unique, expr)));
  std::unique_ptr<NdxIndexFile> store;
  ASSERT_EQ(UTSUCCESS, NdxIndexFile::open(file.get(), &store));
  NdxBuilder builder(*store, unique);
  for (const auto& [k, r] : entries) ASSERT_EQ(UTSUCCESS, builder.add(k, r));
  ASSERT_EQ(UTSUCCESS, builder.finish());
}

void buildFoxTree(FoxIdxDesc& desc, const std::vector<std::pair<std::string, U32>>& entries) {
  FoxIndexBuilder builder(desc);
  for (const auto& [k, r] : entries) ASSERT_EQ(UTSUCCESS, builder.add(k, r));
  ASSERT_EQ(UTSUCCESS, builder.finish());
}

void buildIdx(const std::string& path, bool compact, const std::vector<std::pair<std::string, U32>>& entries) {
  FoxTreeOptions options;
  options.KeyLength = 10;
  options.KeyExpr = "NAME";
  std::unique_ptr<FoxIndexFile> file;
  ASSERT_EQ(UTSUCCESS, FoxIndexFile::create(path, compact, options, &file));
  buildFoxTree(file->desc(), entries);
}

void buildCdx(const std::string& path, const std::vector<Row>& rows) {
  std::unique_ptr<CdxFile> cdx;
  ASSERT_EQ(UTSUCCESS, CdxFile::create(path, &cdx));
  struct Tag {
    const char* Name;
    FoxTreeOptions Options;
    std::vector<std::pair<std::string, U32>> Entries;
  };
  Tag tags[] = {
      {"NAME", {10, 0, false, "NAME", "", ' '}, sortedEntries(rows, nameKey, byteLess)},
      {"AMT", {8, 0, false, "AMT", "", 0}, sortedEntries(rows, foxNumKey, byteLess)},
      {"BIG", {10, 0, false, "UPPER(NAME)", "AMT > 200", ' '}, sortedEntries(rows, nameKey, byteLess, bigAmount)},
  };
  for (Tag& t : tags) {
    std::unique_ptr<FoxIdxDesc> desc;
    ASSERT_EQ(UTSUCCESS, cdx->addTag(t.Name, t.Options, &desc));
    buildFoxTree(*desc, t.Entries);
  }
}

void buildNtx(const std::string& path, const std::vector<std::pair<std::string, U32>>& entries) {
  BosFilePtr file;
  ASSERT_EQ(UTSUCCESS, bosFileOpen(path, BOS_OPEN_CREATE_READ_WRITE, &file));
  std::vector<NtxEntry> sorted;
  for (const auto& [k, r] : entries) sorted.push_back({0, r, k});
  ASSERT_EQ(UTSUCCESS, ntxBuildIndex(file.get(), ntxNewHeader(10, 0, "NAME", false, false, ""), sorted));
}

void buildMdx(const std::string& path, const std::vector<Row>& rows) {
  BosFilePtr file;
  ASSERT_EQ(UTSUCCESS, bosFileOpen(path, BOS_OPEN_CREATE_READ_WRITE, &file));
  std::vector<MdxNewTag> tags(2);
  tags[0].Name = "NAME";
  tags[0].KeyLength = 10;
  tags[0].KeyExpr = "NAME";
  for (const auto& [k, r] : sortedEntries(rows, nameKey, byteLess)) tags[0].Sorted.push_back({r, k});
  tags[1].Name = "AMT";
  tags[1].KeyType = 'N';
  tags[1].KeyLength = 12;
  tags[1].KeyExpr = "AMT";
  for (const auto& [k, r] : sortedEntries(rows, bcdKey, bcdLess)) tags[1].Sorted.push_back({r, k});
  ASSERT_EQ(UTSUCCESS, mdxBuildFile(file.get(), "T", true, tags));
}

// Changes the first byte of the first place where `text` is found; false when it is not there.
bool changeFirst(Bytes& b, const std::string& text, char to) {
  const auto at = std::search(b.begin(), b.end(), text.begin(), text.end());
  if (at == b.end()) return false;
  *at = to;
  return true;
}

TEST_F(VerifyIndexTest, FilesTheBuildersMakePassAndFailOnceANodeOrTheTableChanges) {
  const std::string dir = odbcTestRoot() + "/verify-built";
  fs::remove_all(dir);
  fs::create_directories(dir);
  connect(dir);
  const std::vector<Row> rows = tableRows();
  ASSERT_EQ("ok", exec("CREATE TABLE T (NAME CHAR(10), AMT NUMERIC(8,2))")) << LastText;
  for (const Row& r : rows)
    ASSERT_EQ("ok", exec("INSERT INTO T VALUES ('" + r.Name + "', " + std::to_string(r.Amount) + ")")) << LastText;
  // A deleted record keeps its keys.
  ASSERT_EQ("ok", exec("DELETE FROM T WHERE NAME = '" + rows[3].Name + "'")) << LastText;
  disconnect();

  UtErrorKeeper errors;
  UtErrorListScope scope(errors);
  buildNdx(dir + "/BYNAME.NDX", sortedEntries(rows, nameKey, byteLess), 10, NdxKeyKind::Character, "NAME");
  buildNdx(dir + "/BYAMT.NDX", sortedEntries(rows, f64Key, f64Less), 8, NdxKeyKind::Numeric, "AMT");
  buildIdx(dir + "/PLAIN.IDX", false, sortedEntries(rows, nameKey, byteLess));
  buildIdx(dir + "/COMPACT.idx", true, sortedEntries(rows, nameKey, byteLess));
  buildCdx(dir + "/T.CDX", rows);
  buildNtx(dir + "/CLIP.NTX", sortedEntries(rows, nameKey, byteLess));
  buildMdx(dir + "/T.MDX", rows);
  // dBASE-unique: the first record of each key only (the duplicate name is held once).
  buildNdx(dir + "/UNIQ.NDX", sortedEntries(rows, nameKey, byteLess), 10, NdxKeyKind::Character, "NAME", true);
  buildNdx(dir + "/ODD.NDX", sortedEntries(rows, nameKey, byteLess), 10, NdxKeyKind::Character, "NOSUCHFN(NAME)");
  if (HasFatalFailure()) return;
  ASSERT_EQ(0u, errors.getCount());
  connect(dir);

  struct Case {
    std::string Sql;
    std::string File;    // the index file the statement checks
    long FlipAt;         // the node byte to change: -1 the first byte of ZULU's key, -2 none
    bool AmountKey;      // the key is AMT: the table change is to ZULU's amount
  };
  const Case cases[] = {
      {"VERIFY INDEX T.BYNAME", "BYNAME.NDX", -1, false},
      // The first leaf's first key (-100) made a huge positive number: out of order.
      {"VERIFY INDEX T.byamt", "BYAMT.NDX", 512 + 12 + 7, true},
      {"VERIFY INDEX T.PLAIN.IDX", "PLAIN.IDX", -1, false},
      {"VERIFY INDEX T.COMPACT", "COMPACT.idx", -1, false},
      {"VERIFY INDEX T.CDX", "T.CDX", -1, false},
      {"VERIFY INDEX T.BIG", "T.CDX", -2, false},  // (ZULU's first place in the file is tag NAME)
      {"VERIFY INDEX T.CLIP.ntx", "CLIP.NTX", -1, false},
      {"VERIFY INDEX T.MDX", "T.MDX", -1, false},
      {"VERIFY INDEX T.AMT", "T.CDX", -2, true},
  };
  const std::string tablePath = dir + "/T.DBF";
  ASSERT_TRUE(fs::exists(tablePath));
  const Bytes table = readFile(tablePath);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    const std::string path = dir + "/" + c.File;
    EXPECT_EQ("ok", exec(c.Sql)) << LastText;

    const Bytes pristine = readFile(path);
    if (c.FlipAt != -2) {
      Bytes damaged = pristine;
      if (c.FlipAt >= 0) {
        ASSERT_LT(static_cast<size_t>(c.FlipAt), damaged.size());
        damaged[static_cast<size_t>(c.FlipAt)] = 0x7F;
      } else {
        // "ZULU" is the greatest name: made "AULU", the tree is out of order.
        ASSERT_TRUE(changeFirst(damaged, "ZULU", 'A'));
      }
      writeFile(path, damaged);
      EXPECT_EQ("1238", exec(c.Sql)) << LastText;
      EXPECT_NE(std::string::npos, LastText.find(c.File)) << LastText;
      writeFile(path, pristine);
    }

    // The table changed without the index: ZULU's record now gives another key.
    Bytes changed = table;
    const std::string zulu = "ZULU      ";
    const auto at = std::search(changed.begin(), changed.end(), zulu.begin(), zulu.end());
    ASSERT_NE(changed.end(), at);
    if (c.AmountKey)
      *(at + 10 + 2) = '4';  // "  300.00" -> "  400.00"
    else
      *at = 'Y';
    writeFile(tablePath, changed);
    EXPECT_EQ("1238", exec(c.Sql)) << LastText;
    EXPECT_NE(std::string::npos, LastText.find(c.File)) << LastText;
    EXPECT_NE(std::string::npos, LastText.find("record " + std::to_string(ROWS / 2 + 1))) << LastText;
    writeFile(tablePath, table);
    EXPECT_EQ("ok", exec(c.Sql)) << LastText;
  }

  // Names, missing files and damaged ones.
  struct ErrorCase {
    std::string Sql;
    std::string Expected;
  };
  const ErrorCase errorCases[] = {
      {"VERIFY INDEX T", "4032"},
      {"VERIFY INDEX T.NOSUCH", "42S12"},
      {"VERIFY INDEX NOSUCH.BYNAME", "4036"},
      {"VERIFY INDEX T.BYNAME EXTRA", "5107"},
      {"VERIFY INDEX ../T.BYNAME", "4060"},
      {"VERIFY INDEX T.ODD", "info 3920"},
      {"VERIFY INDEX T.UNIQ", "ok"},
      {"VERIFY INDEX sub.dir/T.BYNAME", "ok"},  // split at the last period only
      {"VERIFY INDEX sub.dir/T.CDX", "ok"},
  };
  fs::create_directories(dir + "/sub.dir");
  for (const char* f : {"T.DBF", "BYNAME.NDX", "T.CDX"}) fs::copy_file(dir + "/" + f, dir + "/sub.dir/" + f);
  for (const ErrorCase& c : errorCases) EXPECT_EQ(c.Expected, exec(c.Sql)) << c.Sql << ": " << LastText;

  // A file cut short, or emptied, is a numbered error naming it, in every format.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    const std::string path = dir + "/" + c.File;
    const Bytes pristine = readFile(path);
    for (size_t keep : {pristine.size() / 2, size_t(600), size_t(20), size_t(0)}) {
      writeFile(path, Bytes(pristine.begin(), pristine.begin() + static_cast<long>(keep)));
      const std::string got = exec(c.Sql);
      EXPECT_TRUE(got == "1201" || got == "1222" || got == "1238" || got == "1260") << keep << ": " << got << " " << LastText;
      EXPECT_NE(std::string::npos, LastText.find(c.File)) << keep << ": " << LastText;
    }
    writeFile(path, pristine);
  }

  // Random bytes changed anywhere in each file: every outcome is a return code with a numbered
  // diagnostic (or success), never a crash or a hang; the file is put back after each round.
  std::mt19937 rng(20261224);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    const std::string path = dir + "/" + c.File;
    const Bytes pristine = readFile(path);
    for (int round = 0; round < 60; ++round) {
      Bytes damaged = pristine;
      for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n)
        damaged[rng() % damaged.size()] = static_cast<char>(rng());
      writeFile(path, damaged);
      const std::string got = exec(c.Sql);
      if (got != "ok") {
        EXPECT_EQ(5u, LastState.size()) << got;
      }
    }
    writeFile(path, pristine);
    EXPECT_EQ("ok", exec(c.Sql)) << LastText;
  }
}

// UPPER() here folds ASCII letters only; the program that wrote an index folds the table's code
// page's letters too. Keys that differ only in such bytes are taken as the index holds them,
// with a warning; any other difference still fails.
TEST_F(VerifyIndexTest, CaseFoldingOutsideAsciiIsNotCalledDamage) {
  const std::string dir = odbcTestRoot() + "/verify-folding";
  fs::remove_all(dir);
  fs::create_directories(dir);
  connect(dir);
  ASSERT_EQ("ok", exec("CREATE TABLE U (NAME CHAR(6))")) << LastText;
  for (const char* n : {"cafe", "abc", "zed"}) ASSERT_EQ("ok", exec(std::string("INSERT INTO U VALUES ('") + n + "')"));
  disconnect();
  // Record 1 becomes "caf\xE9" (e acute in Latin-1); its upper-cased key is "CAF\xC9".
  Bytes table = readFile(dir + "/U.DBF");
  const std::string cafe = "cafe";
  auto at = std::search(table.begin(), table.end(), cafe.begin(), cafe.end());
  ASSERT_NE(table.end(), at);
  *(at + 3) = static_cast<char>(0xE9);
  writeFile(dir + "/U.DBF", table);
  UtErrorKeeper errors;
  UtErrorListScope scope(errors);
  const std::vector<std::pair<std::string, U32>> entries = {
      {"ABC   ", 2}, {std::string("CAF\xC9  "), 1}, {"ZED   ", 3}};
  buildNdx(dir + "/UP.NDX", entries, 6, NdxKeyKind::Character, "UPPER(NAME)");
  buildNdx(dir + "/PLAIN.NDX", entries, 6, NdxKeyKind::Character, "NAME");
  if (HasFatalFailure()) return;
  connect(dir);
  EXPECT_EQ("info 3920", exec("VERIFY INDEX U.UP")) << LastText;
  EXPECT_EQ("1238", exec("VERIFY INDEX U.PLAIN")) << LastText;
}

}  // namespace
