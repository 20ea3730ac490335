// Uniqueness through the driver: an index that UTDBF.INI names UNIQUE, and a FoxPro candidate
// tag, refuse a duplicate key with 4042 and change nothing; a key held only by a deleted record
// may be used again; an UPDATE that keeps its own key passes. A dBASE UNIQUE index and a FoxPro
// distinct tag take duplicates without an error (they hold one record per key).
#include "interop/index_upkeep_support.h"

namespace {

using namespace upkeep;

struct UniqueCase {
  const char* Name;
  const char* CreateType;
  std::function<void(const std::string& dir)> Make;
  std::vector<std::string> Verify;
};

std::vector<UniqueCase> uniqueCases() {
  return {
      {"ndx_ini_unique", "DBASE3",
       [](const std::string& d) {
         makeNdx(d + "/BYID.NDX", 8, NdxKeyKind::Numeric, false, "ID");
         makeNdx(d + "/UNAME.NDX", 10, NdxKeyKind::Character, true, "NAME");
         writeText(d + "/UTDBF.INI",
                   "[T.DBF]\nNUMMAINTAINED=2\nMAINTAIN0=BYID.NDX\nMAINTAIN1=UNAME.NDX\nNUMUNIQUE=1\nUNIQUE0=BYID.NDX\n");
       },
       {"VERIFY INDEX T.BYID.NDX", "VERIFY INDEX T.UNAME.NDX"}},
      {"cdx_candidate", "FOXPRO25",
       [](const std::string& d) {
         FoxTreeOptions id = foxOptions(8, "ID", "", FOX_UNIQUE_INDEX);
         id.TrailByte = 0;
         makeCdx(d + "/T.CDX", {{"ID", id}, {"DIST", foxOptions(10, "NAME", "", FOX_DISTINCT_INDEX)}});
       },
       {"VERIFY INDEX T.CDX"}},
      {"mdx_ini_unique_tag", "DBASE4",
       [](const std::string& d) {
         makeMdx(d + "/T.MDX", {mdxTag("ID", 'N', 12, "ID"), mdxTag("UNAME", 'C', 10, "NAME", MDX_SIMPLE | MDX_UNIQUE)});
         writeText(d + "/UTDBF.INI", "[T.DBF]\nNUMUNIQUE=1\nUNIQUE0=T.MDX,ID\n");
       },
       {"VERIFY INDEX T.MDX"}},
  };
}

class UniqueTest : public IndexUpkeepFixture, public ::testing::WithParamInterface<UniqueCase> {};

TEST_P(UniqueTest, ADuplicateOfAnAnsiUniqueKeyIsRefusedAndChangesNothing) {
  const UniqueCase& c = GetParam();
  makeTable(std::string("upkeep-unique-") + c.Name, c.CreateType, "CREATE TABLE T (ID NUMERIC(6,0), NAME CHAR(10))", c.Make);
  if (HasFatalFailure()) return;
  for (int id = 1; id <= 5; ++id) ASSERT_EQ("ok", exec("INSERT INTO T VALUES (" + std::to_string(id) + ", 'same')")) << LastText;
  EXPECT_EQ("4042", exec("INSERT INTO T VALUES (3, 'other')")) << LastText;
  EXPECT_EQ("4042", exec("UPDATE T SET ID = 2 WHERE ID = 4")) << LastText;
  EXPECT_EQ("ok", exec("UPDATE T SET ID = 4, NAME = 'four' WHERE ID = 4")) << LastText;  // its own key
  EXPECT_EQ(5, count("SELECT COUNT(*) FROM T"));
  EXPECT_EQ(1, count("SELECT COUNT(*) FROM T WHERE ID = 3"));
  // A key held only by a deleted record is free again.
  ASSERT_EQ("ok", exec("DELETE FROM T WHERE ID = 5")) << LastText;
  EXPECT_EQ("ok", exec("INSERT INTO T VALUES (5, 'again')")) << LastText;
  for (const std::string& v : c.Verify) EXPECT_EQ("ok", exec(v)) << v << ": " << LastText;
}

INSTANTIATE_TEST_SUITE_P(Formats, UniqueTest, ::testing::ValuesIn(uniqueCases()),
                         [](const ::testing::TestParamInfo<UniqueCase>& info) { return std::string(info.param.Name); });

}  // namespace
