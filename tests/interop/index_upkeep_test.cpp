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

// An index that Perl's XBase::Index reads after the writes: a FoxPro file is walked (Tag: a
// .cdx tag, "-" an uncompressed .idx, "=" a compact one), the others seek every key.
struct PeerCheck {
  std::string File;
  std::string Tag;  // "-" for a single-index file
  bool Fox = false;
};

struct UpkeepCase {
  const char* Name;
  const char* CreateType;
  std::function<void(const std::string& dir)> Make;
  std::vector<std::string> Verify;  // VERIFY INDEX statements that must pass
  std::vector<PeerCheck> Peers;
};

std::vector<UpkeepCase> upkeepCases() {
  return {
      {"ndx", "DBASE3",
       [](const std::string& d) {
         makeNdx(d + "/BYNAME.NDX", 10, NdxKeyKind::Character, false, "NAME");
         makeNdx(d + "/BYAMT.NDX", 8, NdxKeyKind::Numeric, false, "AMT");
         makeNdx(d + "/UNAME.NDX", 10, NdxKeyKind::Character, true, "UPPER(NAME)");
         makeNdx(d + "/NAMEID.NDX", 16, NdxKeyKind::Character, false, "NAME+STR(ID,6)");
         writeText(d + "/UTDBF.INI",
                   "[T.DBF]\nNUMMAINTAINED=4\nMAINTAIN0=BYNAME.NDX\nMAINTAIN1=BYAMT.NDX\nMAINTAIN2=UNAME.NDX\n"
                   "MAINTAIN3=NAMEID.NDX\n");
       },
       {"VERIFY INDEX T.BYNAME.NDX", "VERIFY INDEX T.BYAMT.NDX", "VERIFY INDEX T.UNAME.NDX",
        "VERIFY INDEX T.NAMEID.NDX"},
       {{"BYNAME.NDX", "-"}, {"UNAME.NDX", "-"}, {"NAMEID.NDX", "-"}}},
      {"ntx", "CLIPPER",
       [](const std::string& d) {
         makeNtx(d + "/CLIP.NTX", ntxNewHeader(10, 0, "NAME", false, false, ""));
         makeNtx(d + "/CLIPAMT.NTX", ntxNewHeader(8, 2, "AMT", false, false, ""));
         makeNtx(d + "/CLIPDESC.NTX", ntxNewHeader(10, 0, "NAME", false, true, ""));
         makeNtx(d + "/CLIPUNIQ.NTX", ntxNewHeader(10, 0, "UPPER(NAME)", true, false, ""));
         makeNtx(d + "/CLIPFOR.NTX", ntxNewHeader(10, 0, "NAME", false, false, "AMT > 0"));
         writeText(d + "/UTDBF.INI",
                   "[T.DBF]\nNUMMAINTAINED=5\nMAINTAIN0=CLIP.NTX\nMAINTAIN1=CLIPAMT.NTX\nMAINTAIN2=CLIPDESC.NTX\n"
                   "MAINTAIN3=CLIPUNIQ.NTX\nMAINTAIN4=CLIPFOR.NTX\n");
       },
       {"VERIFY INDEX T.CLIP.NTX", "VERIFY INDEX T.CLIPAMT.NTX", "VERIFY INDEX T.CLIPDESC.NTX",
        "VERIFY INDEX T.CLIPUNIQ.NTX", "VERIFY INDEX T.CLIPFOR.NTX"},
       // (XBase::ntx refuses the header flag of a FOR condition or descending order: CLIPFOR.NTX
       // and CLIPDESC.NTX are not given to it.)
       {{"CLIP.NTX", "-"}, {"CLIPUNIQ.NTX", "-"}}},
      {"cdx", "FOXPRO25",
       [](const std::string& d) {
         FoxTreeOptions amt = foxOptions(8, "AMT");
         amt.TrailByte = 0;
         makeCdx(d + "/T.CDX", {{"NAME", foxOptions(10, "NAME")},
                                {"AMT", amt},
                                {"BIG", foxOptions(10, "UPPER(NAME)", "AMT > 200")},
                                {"LIVE", foxOptions(10, "NAME", "!DELETED()")},
                                {"DESC", foxOptions(10, "NAME", "", 0, true)},
                                {"DIST", foxOptions(10, "UPPER(NAME)", "", FOX_DISTINCT_INDEX)},
                                {"NAMEID", foxOptions(16, "NAME+STR(ID,6)")}});
       },
       {"VERIFY INDEX T.CDX"},
       {{"T.CDX", "NAME", true}, {"T.CDX", "BIG", true}, {"T.CDX", "LIVE", true}, {"T.CDX", "DIST", true},
        {"T.CDX", "NAMEID", true}}},
      {"idx", "FOXPRO25",
       [](const std::string& d) {
         makeIdx(d + "/PLAIN.IDX", false, foxOptions(10, "NAME"));
         makeIdx(d + "/COMPACT.IDX", true, foxOptions(10, "UPPER(NAME)"));
         makeIdx(d + "/DIST.IDX", true, foxOptions(10, "NAME", "", FOX_DISTINCT_INDEX));
         writeText(d + "/UTDBF.INI",
                   "[T.DBF]\nNUMMAINTAINED=3\nMAINTAIN0=PLAIN.IDX\nMAINTAIN1=COMPACT.IDX\nMAINTAIN2=DIST.IDX\n");
       },
       {"VERIFY INDEX T.PLAIN.IDX", "VERIFY INDEX T.COMPACT.IDX", "VERIFY INDEX T.DIST.IDX"},
       {{"PLAIN.IDX", "-", true}, {"COMPACT.IDX", "=", true}, {"DIST.IDX", "=", true}}},
      {"mdx", "DBASE4",
       [](const std::string& d) {
         makeMdx(d + "/T.MDX", {mdxTag("NAME", 'C', 10, "NAME"), mdxTag("AMT", 'N', 12, "AMT"),
                                mdxTag("UNAME", 'C', 10, "UPPER(NAME)", MDX_SIMPLE | MDX_UNIQUE),
                                mdxTag("DNAME", 'C', 10, "NAME", MDX_SIMPLE | MDX_DESC)});
       },
       {"VERIFY INDEX T.MDX"},
       {{"T.MDX", "NAME"}, {"T.MDX", "UNAME"}}},
  };
}

class IndexUpkeepTest : public IndexUpkeepFixture, public ::testing::WithParamInterface<UpkeepCase> {};

TEST_P(IndexUpkeepTest, RandomWritesWithRollbacksLeaveEveryIndexVerified) {
  const UpkeepCase& c = GetParam();
  Dir = odbcTestRoot() + "/upkeep-" + c.Name;
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  const std::string attributes = std::string("CreateType=") + c.CreateType + ";";
  connect(attributes);
  ASSERT_EQ("ok", exec("CREATE TABLE T (ID NUMERIC(6,0), NAME CHAR(10), AMT NUMERIC(8,2))")) << LastText;
  disconnect();
  {
    UtErrorKeeper errors;
    UtErrorListScope scope(errors);
    c.Make(Dir);
    if (HasFatalFailure()) return;
  }
  connect(attributes);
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

INSTANTIATE_TEST_SUITE_P(Formats, IndexUpkeepTest, ::testing::ValuesIn(upkeepCases()),
                         [](const ::testing::TestParamInfo<UpkeepCase>& info) { return std::string(info.param.Name); });

}  // namespace
