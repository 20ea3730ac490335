// Index files of other programs (the shared sample files) are kept current by writes through
// the driver: each table with its .ndx or .ntx listed in UTDBF.INI takes random INSERT, UPDATE
// and DELETE statements (one transaction rolled back), after which VERIFY INDEX passes and Perl's
// XBase::Index still finds every key of the character indexes.
#include <iterator>
#include <random>

#include "interop/index_upkeep_support.h"

namespace {

using namespace upkeep;

// Set at compile time; when a case's table isn't found under it, the test skips rather than fails.
const std::string kFixtures = DBF_FIXTURES_DIR;

enum class Kind { Text, Date, Number };

struct FixtureCase {
  const char* Name;
  const char* Folder;  // under the fixtures
  const char* Table;   // file base name; the index has the same base name
  // Spelled in the case the file has on disk (ndx or NDX), since the copy and the UTDBF.INI entry
  // both use it as is.
  const char* IndexExt;
  const char* Column;
  Kind Type;
};

const FixtureCase kCases[] = {
    {"ndx_char", "incubus__DBD-XBase/t", "ndx-char", "ndx", "V1", Kind::Text},
    {"ndx_date", "incubus__DBD-XBase/t", "ndx-date", "ndx", "FIELD1", Kind::Date},
    {"ndx_num", "incubus__DBD-XBase/t", "ndx-num", "ndx", "FIELD1", Kind::Number},
    {"ntx_char", "incubus__DBD-XBase/t", "ntx-char", "ntx", "V1", Kind::Text},
    {"test_ix", "emelhu__NDbfReaderEx/NDbfReaderEx_Test", "test_ix", "NDX", "AAA", Kind::Text},
};

// A file that cannot be opened reads as an empty string, not as an error.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FixtureUpkeepTest : public IndexUpkeepFixture, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(FixtureUpkeepTest, RandomWritesKeepTheIndexOfAnotherProgramValid) {
  const FixtureCase& c = GetParam();
  const std::string from = kFixtures + "/" + c.Folder + "/" + c.Table;
  const std::string dbf = fs::exists(from + ".dbf") ? ".dbf" : ".DBF";
  if (!fs::exists(from + dbf)) GTEST_SKIP() << "no fixtures at " << kFixtures;
  Dir = odbcTestRoot() + "/upkeep-fixture-" + c.Name;
  // copy_file throws when its target exists, so leftovers of an earlier run have to go first.
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  fs::copy_file(from + dbf, Dir + "/" + c.Table + dbf);
  const std::string index = std::string(c.Table) + "." + c.IndexExt;
  fs::copy_file(from + "." + c.IndexExt, Dir + "/" + index);
  writeText(Dir + "/UTDBF.INI",
            "[" + std::string(c.Table) + dbf + "]\nNUMMAINTAINED=1\nMAINTAIN0=" + index + "\n");
  const auto before = fs::file_size(Dir + "/" + index);
  const std::string original = readAll(Dir + "/" + index);
  connect("");
  // Quoted because names such as ndx-char hold a hyphen, which a plain SQL identifier cannot.
  const std::string table = std::string("\"") + c.Table + "\"";
  // Checked before any write, so that a failure at the end can be blamed on the statements in
  // between.
  ASSERT_EQ("ok", exec("VERIFY INDEX " + std::string(c.Table) + "." + index)) << LastText;
  ASSERT_EQ("ok", exec("SELECT * FROM " + table)) << "the table opens writable without warnings: " << LastText;

  std::mt19937 random(99);
  std::vector<std::string> used;
  // Every literal made is also kept in `used`. Text has only 50 distinct values, so 300 steps
  // produce duplicate keys.
  auto value = [&]() {
    std::string v;
    switch (c.Type) {
      case Kind::Text: v = "'upkeep " + std::to_string(random() % 50) + "'"; break;
      case Kind::Date:
        // Years 2010 to 2029, months 01 to 09 and days 10 to 19: each combination is a real date.
        v = "{d '20" + std::to_string(10 + random() % 20) + "-0" + std::to_string(1 + random() % 9) + "-1" +
            std::to_string(random() % 10) + "'}";
        break;
      // The cast comes before the subtraction, as unsigned arithmetic would wrap below zero; the
      // range is -1000 to 999.
      case Kind::Number: v = std::to_string(static_cast<int>(random() % 2000) - 1000); break;
    }
    used.push_back(v);
    return v;
  };
  // A value drawn here may have left the table through a DELETE or the rollback, so a WHERE can
  // match no record.
  auto someUsed = [&]() { return used.empty() ? value() : used[random() % used.size()]; };
  const std::string col = c.Column;
  for (int step = 0; step < 300; ++step) {
    // Steps 0 to 149 commit one by one, and 150 to 199 form the transaction undone at step 200.
    // Autocommit stays off, so 200 to 299 form another.
    if (step == 150) {
      ASSERT_EQ(SQL_SUCCESS,
                SQLSetConnectAttr(Con->Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
    }
    if (step == 200) endTransaction(false);
    // 0 to 4 insert, 5 to 7 update, 8 and 9 delete: the table tends to grow.
    const unsigned what = random() % 10;
    std::string sql;
    if (what < 5) sql = "INSERT INTO " + table + " (" + col + ") VALUES (" + value() + ")";
    else if (what < 8) sql = "UPDATE " + table + " SET " + col + " = " + value() + " WHERE " + col + " = " + someUsed();
    else sql = "DELETE FROM " + table + " WHERE " + col + " = " + someUsed();
    ASSERT_EQ("ok", exec(sql)) << sql << ": " << LastText;
  }
  // Commits steps 200 to 299, still pending here, before the index is verified and the connection
  // closed.
  endTransaction(true);
  EXPECT_EQ("ok", exec("VERIFY INDEX " + std::string(c.Table) + "." + index)) << LastText;
  disconnect();
  // Guards against an empty pass in which the writes never reached the index file.
  EXPECT_NE(original, readAll(Dir + "/" + index)) << "the index did not change (" << before << " bytes)";
  if (c.Type != Kind::Text) return;
  // Skipping this late hides nothing: expectations that failed above still fail the test.
  if (!havePerlPeer()) GTEST_SKIP() << "Perl XBase::Index is missing";
  UtErrorKeeper errors;
  UtErrorListScope scope(errors);
  EXPECT_EQ("", perlMisses(Dir + "/" + index, "-", false, Dir + "/keys.txt"));
}

// Test names may hold only letters, digits and underscores, hence ndx_char beside the file name
// ndx-char.
INSTANTIATE_TEST_SUITE_P(Samples, FixtureUpkeepTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.Name); });

}  // namespace
