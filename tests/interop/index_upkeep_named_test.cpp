// An index file named with the table in a statement's legacy clause (and not listed in
// UTDBF.INI) is kept current by that statement's inserts, updates and deletes.
#include "interop/index_upkeep_support.h"

namespace {

using namespace upkeep;

class NamedIndexTest : public IndexUpkeepFixture {};

TEST_F(NamedIndexTest, AStatementKeepsTheIndexItNamesCurrent) {
  makeTable("upkeep-named", "DBASE3", "CREATE TABLE T (ID NUMERIC(6,0), NAME CHAR(10))",
            [](const std::string& d) { makeNdx(d + "/BYNAME.NDX", 10, NdxKeyKind::Character, false, "NAME"); });
  if (HasFatalFailure()) return;
  for (int id = 1; id <= 50; ++id) {
    // The first use of the table says that scans still read it in file order (warning 5102).
    const std::string r = exec("INSERT INTO T (BYNAME.NDX) VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id % 7) + "')");
    ASSERT_TRUE(r == "ok" || (id == 1 && r == "info 5102")) << r << ": " << LastText;
  }
  ASSERT_EQ("ok", exec("UPDATE T (BYNAME.NDX) SET NAME = 'changed' WHERE ID <= 10")) << LastText;
  ASSERT_EQ("ok", exec("DELETE FROM T (BYNAME.NDX) WHERE ID > 45")) << LastText;
  EXPECT_EQ("ok", exec("VERIFY INDEX T.BYNAME.NDX")) << LastText;
  disconnect();
  UtErrorKeeper errors;
  UtErrorListScope scope(errors);
  EXPECT_EQ(50u, driverEntries(Dir + "/BYNAME.NDX", "-").size());  // deleted records keep their keys
}

}  // namespace
