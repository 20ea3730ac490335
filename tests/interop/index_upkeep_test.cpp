// Writes through the driver keep a table's indexes current, for every index format: empty
// index files made by the format builders beside a table (the production .cdx or .mdx, .ndx,
// .ntx and .idx files listed in UTDBF.INI), then a few thousand random INSERT, UPDATE and
// DELETE statements in manual-commit transactions, some rolled back; afterwards VERIFY INDEX
// passes for every index (structure, and exactly the keys of the table's records), and the
// indexes hold the keys of the committed records only.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>

#include "dbase/index/open_index.h"
#include "interop/index_upkeep_support.h"
#include "odbc/odbc_test_support.h"
#include "util/error.h"
#include "util/file.h"

namespace fs = std::filesystem;

namespace {

using namespace upkeep;

class IndexUpkeepTest : public IndexUpkeepFixture, public ::testing::WithParamInterface<UpkeepCase> {};

TEST_P(IndexUpkeepTest, RandomWritesWithRollbacksLeaveEveryIndexVerified) {
  const UpkeepCase& c = GetParam();
  makeTable(std::string("upkeep-") + c.Name, c.CreateType, "CREATE TABLE T (ID NUMERIC(6,0), NAME CHAR(10), AMT NUMERIC(8,2))", c.Make);
  if (HasFatalFailure()) return;
  ASSERT_EQ("ok", exec("SELECT * FROM T")) << "the table opens without warnings: " << LastText;
  ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(Con->Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));

  std::mt19937 random(20261224);
  auto name = [&]() {
    static const char* const stems[] = {"ada", "Bob", "cy", "DEE", "eve", "Fay", "gus", "hal", "Ivy", "jo"};
    return std::string(stems[random() % 10]) + std::to_string(random() % 8);
  };
  auto amount = [&]() { return std::to_string(static_cast<int>(random() % 60000) - 30000) + "." + std::to_string(random() % 100); };
  U32 nextId = 1;
  for (int step = 0; step < 2500; ++step) {
    const unsigned what = random() % 10;
    std::string sql;
    if (what < 5 || nextId < 20) {
      sql = "INSERT INTO T VALUES (" + std::to_string(nextId++) + ", '" + name() + "', " + amount() + ")";
    } else if (what < 7) {
      sql = "UPDATE T SET NAME = '" + name() + "' WHERE ID = " + std::to_string(1 + random() % nextId);
    } else if (what < 8) {
      sql = "UPDATE T SET AMT = AMT + 1, NAME = '" + name() + "' WHERE NAME = '" + name() + "'";
    } else if (what < 9) {
      sql = "UPDATE T SET AMT = " + amount() + " WHERE ID = " + std::to_string(1 + random() % nextId);
    } else {
      sql = "DELETE FROM T WHERE ID = " + std::to_string(1 + random() % nextId);
    }
    ASSERT_EQ("ok", exec(sql)) << sql << ": " << LastText;
    if (step % 37 == 36) endTransaction(random() % 4 != 0);
    if (HasFatalFailure()) return;
  }
  endTransaction(true);
  for (const std::string& v : c.Verify) EXPECT_EQ("ok", exec(v)) << v << ": " << LastText;
  // Every index holds keys (a unique one one per name, a filtered one those that pass).
  EXPECT_GT(count("SELECT COUNT(*) FROM T"), 300);
  disconnect();
  UtErrorKeeper errors;
  UtErrorListScope scope(errors);
  size_t indexes = 0;
  for (const auto& e : fs::directory_iterator(Dir)) {
    const std::string path = e.path().string();
    const std::string ext = e.path().extension().string();
    if (ext == ".DBF" || ext == ".INI" || ext == ".DBT" || ext == ".FPT" || path.find("journal") != std::string::npos)
      continue;
    std::vector<std::unique_ptr<DbfIndexDesc>> opened;
    ASSERT_EQ(UTSUCCESS, dbfOpenIndexesOfType(path, dbfIndexTypeOfPath(path), {}, {}, &opened)) << path;
    for (auto& index : opened) {
      U64 keys = 0;
      ASSERT_EQ(UTSUCCESS, index->verifyStructure(&keys)) << index->describe();
      EXPECT_GE(keys, 40u) << index->describe();
      ++indexes;
    }
  }
  EXPECT_GE(indexes, 3u);

  if (!havePerlPeer()) {
    std::cout << "[ NOTE     ] Perl XBase::Index is missing: the indexes were not read by it\n";
    return;
  }
  for (const PeerCheck& p : c.Peers)
    EXPECT_EQ("", perlMisses(Dir + "/" + p.File, p.Tag, p.Fox, Dir + "/keys.txt")) << p.File << " " << p.Tag;
}

class VfpNullKeysTest : public IndexUpkeepFixture {};

// A Visual FoxPro table with nullable columns: tags that can hold NULL keys (a null-flag byte
// before each key) stay current through inserts and updates of NULL and other values.
TEST_F(VfpNullKeysTest, NullableKeysOfAVisualFoxProTableStayCurrent) {
  makeTable("upkeep-vfp-null", "FOXPRO30", "CREATE TABLE T (ID INTEGER NULL, NAME CHAR(10) NULL, AMT NUMERIC(8,2) NULL)",
            [](const std::string& d) {
              FoxTreeOptions id = foxOptions(5, "ID", "", FOX_NULL_INDEX), amt = foxOptions(9, "AMT", "", FOX_NULL_INDEX);
              id.TrailByte = amt.TrailByte = 0;
              makeCdx(d + "/T.CDX", {{"ID", id}, {"NAME", foxOptions(11, "NAME", "", FOX_NULL_INDEX)}, {"AMT", amt}});
            });
  if (HasFatalFailure()) return;
  for (int i = 1; i <= 120; ++i) {
    const std::string name = i % 5 == 0 ? "NULL" : "'v" + std::to_string(i % 13) + "'";
    const std::string amount = i % 7 == 0 ? "NULL" : std::to_string(i * 3 - 100) + ".5";
    const std::string id = i % 11 == 0 ? "NULL" : std::to_string(i);
    ASSERT_EQ("ok", exec("INSERT INTO T VALUES (" + id + ", " + name + ", " + amount + ")")) << LastText;
  }
  ASSERT_EQ("ok", exec("UPDATE T SET NAME = NULL, AMT = NULL WHERE ID < 20")) << LastText;
  ASSERT_EQ("ok", exec("UPDATE T SET NAME = 'back', AMT = 1 WHERE ID < 10")) << LastText;
  ASSERT_EQ("ok", exec("DELETE FROM T WHERE ID > 100")) << LastText;
  EXPECT_EQ("ok", exec("VERIFY INDEX T.CDX")) << LastText;
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexUpkeepTest, ::testing::ValuesIn(upkeepCases()),
                         [](const ::testing::TestParamInfo<UpkeepCase>& info) { return std::string(info.param.Name); });

}  // namespace
