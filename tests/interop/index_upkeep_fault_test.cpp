// A write that fails while a statement keeps the table's indexes current leaves the table and
// every index as they were before the statement, for every index format: the driver's file
// layer fails its Nth write (ZMDBF17_FAULT, test builds), for N = 1, 2, ... until the
// statement meets no fault (an INSERT, an UPDATE of many records' keys, a DELETE of many
// records with an index that leaves out deleted ones). After each failure the table's bytes
// (its date aside) and the entries of every index equal those from before, and VERIFY INDEX
// passes.
#include <cstdlib>
#include <iterator>

#include "interop/index_upkeep_support.h"

namespace {

using namespace upkeep;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "" when equal, else the lines where `after` first differs from `before`.
std::string difference(const std::string& before, const std::string& after) {
  if (before == after) return "";
  size_t at = 0;
  while (at < before.size() && at < after.size() && before[at] == after[at]) ++at;
  const size_t from = at > 60 ? at - 60 : 0;
  return "differs at " + std::to_string(at) + ": before ..." + before.substr(from, 160) + "\nafter ..." +
         after.substr(from, 160);
}

class FaultUpkeepTest : public IndexUpkeepFixture, public ::testing::WithParamInterface<UpkeepCase> {
 protected:
  void TearDown() override {
    ::setenv("ZMDBF17_FAULT", "off", 1);
    IndexUpkeepFixture::TearDown();
  }
  bool isIndexFile(const fs::path& p) const {
    const std::string ext = p.extension().string();
    return !(ext == ".DBF" || ext == ".INI" || ext == ".DBT" || ext == ".FPT" ||
             p.string().find("journal") != std::string::npos || p.string().find(".pristine") != std::string::npos);
  }
  // The table's bytes (the date of last update left out) and every index's entries.
  std::string state() {
    UtErrorKeeper errors;
    UtErrorListScope scope(errors);
    std::string table = readAll(Dir + "/T.DBF");
    if (table.size() > 4) table.replace(1, 3, "...");
    std::string out = table;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(Dir))
      if (isIndexFile(e.path())) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
      std::vector<std::unique_ptr<DbfIndexDesc>> opened;
      if (dbfOpenIndexesOfType(f, dbfIndexTypeOfPath(f), {}, {}, &opened)) return "cannot open " + f;
      for (auto& index : opened) {
        out += "\n" + index->describe() + ":";
        std::unique_ptr<DbfIndexPosition> at;
        if (index->first(&at)) return "cannot walk " + index->describe();
        while (!at->atEnd()) {
          out += " " + hexWithoutTrail(at->key()) + "/" + std::to_string(at->recordNumber());
          if (at->next()) return "cannot walk " + index->describe();
        }
      }
    }
    return out;
  }
  void keepPristine() {
    for (const auto& e : fs::directory_iterator(Dir))
      if (e.is_regular_file()) fs::copy_file(e.path(), e.path().string() + ".pristine");
  }
  void restorePristine() {
    std::vector<fs::path> present;
    for (const auto& e : fs::directory_iterator(Dir)) present.push_back(e.path());
    for (const fs::path& p : present) {
      const std::string s = p.string();
      if (s.size() > 9 && s.compare(s.size() - 9, 9, ".pristine") == 0)
        fs::copy_file(p, s.substr(0, s.size() - 9), fs::copy_options::overwrite_existing);
      else if (!fs::exists(s + ".pristine"))
        fs::remove(p);  // a journal or anything else the failed statement left
    }
  }
};

TEST_P(FaultUpkeepTest, AWriteFailingDuringIndexUpkeepLeavesTableAndIndexesAsBefore) {
  const UpkeepCase& c = GetParam();
  makeTable(std::string("upkeep-fault-") + c.Name, c.CreateType, "CREATE TABLE T (ID NUMERIC(6,0), NAME CHAR(10), AMT NUMERIC(8,2))", c.Make);
  if (HasFatalFailure()) return;
  // Enough records for node splits: 300 keys of a few names.
  for (int id = 1; id <= 300; ++id)
    ASSERT_EQ("ok", exec("INSERT INTO T VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id * 7 % 90) + "', " +
                         std::to_string(id % 50 * 11 - 100) + ")"))
        << LastText;
  disconnect();
  keepPristine();
  const std::string before = state();
  const std::string statements[] = {
      "INSERT INTO T VALUES (999, 'new one', 250)",
      "UPDATE T SET NAME = 'moved', AMT = AMT + 300 WHERE ID <= 40",
      "DELETE FROM T WHERE ID > 250",
  };
  for (const std::string& sql : statements) {
    int failures = 0;
    for (int n = 1; n < 2000; ++n) {
      SCOPED_TRACE(sql + ", write " + std::to_string(n));
      restorePristine();
      ::setenv("ZMDBF17_FAULT", ("write:" + std::to_string(n) + ":EIO").c_str(), 1);
      connect(Attributes);
      const std::string result = exec(sql);
      ::setenv("ZMDBF17_FAULT", "off", 1);
      disconnect();
      if (result == "ok") break;
      ++failures;
      ASSERT_EQ("", difference(before, state())) << result << ": " << LastText;
      connect(Attributes);
      for (const std::string& v : c.Verify) ASSERT_EQ("ok", exec(v)) << v << ": " << LastText;
      disconnect();
    }
    EXPECT_GE(failures, 3) << sql;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FaultUpkeepTest, ::testing::ValuesIn(upkeepCases()),
                         [](const ::testing::TestParamInfo<UpkeepCase>& info) { return std::string(info.param.Name); });

}  // namespace
