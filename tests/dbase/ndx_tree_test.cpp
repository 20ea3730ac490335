// The dBASE B-tree cursor and writer over real .ndx files with tiny nodes (3 to 5 keys, so that
// splits, borrowing, merging and root collapse happen after a few keys): random inserts and
// deletes checked against a std::multimap model, every key found by a search, order forwards
// and backwards, the tree balanced with exact separators, the header current on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "dbase/formats/dbase_btree_verify.h"
#include "dbase/formats/ndx_builder.h"
#include "ndx_test_support.h"

namespace {

using dbftest::NdxEntries;
using dbftest::NdxFixture;
using dbftest::ndxTestKey;

struct TreeCase {
  const char* Name;
  U16 KeyLength;
  NdxKeyKind Kind;
  U16 MaxKeys;  // 0: as dBASE computes it
  int KeySpace;  // keys are drawn from 0 .. KeySpace - 1, so equal keys are frequent
  int Operations;
  bool Unique;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.Name; }

const TreeCase TREE_CASES[] = {
    {"Char3", 150, NdxKeyKind::Character, 0, 60, 1500, false},
    {"Char4", 110, NdxKeyKind::Character, 0, 40, 1500, false},
    {"Char5", 90, NdxKeyKind::Character, 0, 200, 1500, false},
    {"Numeric3", 8, NdxKeyKind::Numeric, 3, 30, 1500, false},
    {"Numeric4Unique", 8, NdxKeyKind::Numeric, 4, 80, 1200, true},
    {"Char10Wide", 10, NdxKeyKind::Character, 0, 400, 2500, false},
};

class NdxTreeTest : public ::testing::TestWithParam<TreeCase> {
 protected:
  void SetUp() override { utCurrentErrors().clear(); }
  void TearDown() override { utCurrentErrors().clear(); }
  dbftest::TempDir Dir;
};

NdxEntries expectedEntries(const std::multimap<int, U32>& model, const TreeCase& c) {
  std::vector<std::pair<int, U32>> sorted(model.begin(), model.end());
  std::sort(sorted.begin(), sorted.end());
  NdxEntries entries;
  for (const auto& [n, recno] : sorted) entries.emplace_back(ndxTestKey(n, c.KeyLength, c.Kind), recno);
  return entries;
}

// Everything the model says must hold of the tree; the depth reached goes to `depth`.
void checkTree(NdxIndexFile& index, const std::multimap<int, U32>& model, const TreeCase& c, U32* depth) {
  const NdxEntries expected = expectedEntries(model, c);
  DbfBtreeVerifyOptions options;
  options.ExactSeparators = true;
  options.Expected = &expected;
  DbfBtreeVerifyResult result;
  ASSERT_EQ(dbfVerifyBtree(index, options, &result), UTSUCCESS) << dbftest::lastErrorText();
  ASSERT_EQ(result.TotalKeys, expected.size());
  *depth = std::max(*depth, result.Depth);

  NdxEntries forward, backward;
  ASSERT_TRUE(dbftest::ndxScan(index, &forward)) << dbftest::lastErrorText();
  ASSERT_TRUE(dbftest::ndxScan(index, &backward, true)) << dbftest::lastErrorText();
  ASSERT_EQ(forward, expected);
  std::reverse(backward.begin(), backward.end());
  ASSERT_EQ(backward, expected);

  // A search for each key lands on its first entry; a search between keys on the next key.
  DbfBtreeCursor cursor(index);
  for (int n = 0; n <= c.KeySpace; ++n) {
    const std::string key = ndxTestKey(n, c.KeyLength, c.Kind);
    auto first = std::find_if(expected.begin(), expected.end(),
                              [&](const auto& e) { return index.compareKeys(e.first, key) >= 0; });
    bool found = false;
    ASSERT_EQ(cursor.seek(key, &found), UTSUCCESS) << dbftest::lastErrorText();
    ASSERT_EQ(found, first != expected.end()) << "key " << n;
    if (found) {
      ASSERT_EQ(cursor.key(), first->first) << "key " << n;
      ASSERT_EQ(cursor.recordNumber(), first->second) << "key " << n;
    }
  }
}

TEST_P(NdxTreeTest, RandomInsertsAndDeletesMatchTheModel) {
  const TreeCase& c = GetParam();
  const std::string path = Dir.file("t.ndx");
  NdxFixture ndx;
  ASSERT_TRUE(dbftest::makeNdx(path, c.KeyLength, c.Kind, c.MaxKeys, &ndx, c.Unique)) << dbftest::lastErrorText();
  NdxIndexFile& index = *ndx.Index;
  if (c.MaxKeys == 0) {
    ASSERT_LE(index.getMaxKeys(), c.KeyLength >= 90 ? 5u : 25u);
  }
  DbfBtreeWriter writer(index);
  std::multimap<int, U32> model;
  std::mt19937 rng(20261224);
  U32 nextRecord = 1;
  U32 depth = 0;
  for (int op = 0; op < c.Operations; ++op) {
    // Grow for the first 60 % of the run, then shrink, so that deletes reach the root.
    const bool growing = op < c.Operations * 6 / 10;
    const unsigned roll = rng() % 100;
    if (model.empty() || roll < (growing ? 70u : 25u)) {
      const int n = static_cast<int>(rng() % static_cast<unsigned>(c.KeySpace));
      // Mostly new record numbers, sometimes a smaller one, so equal keys arrive out of order.
      const U32 recno = (rng() % 4 == 0 && nextRecord > 1) ? 1 + rng() % nextRecord : nextRecord++;
      bool exists = false;
      for (auto [it, end] = model.equal_range(n); it != end; ++it) exists = exists || it->second == recno;
      bool inserted = false;
      UtStatus status = writer.insert(ndxTestKey(n, c.KeyLength, c.Kind), recno, c.Unique, &inserted);
      if (exists) {
        ASSERT_EQ(status, UTFAILURE);
        ASSERT_EQ(dbftest::lastError(), 1238u);
        utCurrentErrors().clear();
      } else {
        ASSERT_EQ(status, UTSUCCESS) << dbftest::lastErrorText();
        const bool keyPresent = model.count(n) != 0;
        ASSERT_EQ(inserted, !(c.Unique && keyPresent));
        if (inserted) model.emplace(n, recno);
      }
    } else if (roll < 97) {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      bool removed = false;
      ASSERT_EQ(writer.remove(ndxTestKey(it->first, c.KeyLength, c.Kind), it->second, c.Unique, &removed), UTSUCCESS)
          << dbftest::lastErrorText();
      ASSERT_TRUE(removed);
      model.erase(it);
    } else {
      bool removed = true;  // an entry that is not there
      UtStatus status = writer.remove(ndxTestKey(c.KeySpace + 7, c.KeyLength, c.Kind), 1, c.Unique, &removed);
      ASSERT_FALSE(removed);
      if (c.Unique) {
        ASSERT_EQ(status, UTSUCCESS);
      } else {
        ASSERT_EQ(status, UTFAILURE);
        ASSERT_EQ(dbftest::lastError(), 1225u);
        utCurrentErrors().clear();
      }
    }
    if (op % 100 == 99) {
      ASSERT_NO_FATAL_FAILURE(checkTree(index, model, c, &depth)) << "after operation " << op;
    }
  }
  ASSERT_NO_FATAL_FAILURE(checkTree(index, model, c, &depth));
  EXPECT_GE(depth, c.MaxKeys != 0 || c.KeyLength >= 90 ? 3u : 2u);  // splits happened

  // The header on disk names the current root and next free block: a fresh open sees the tree.
  NdxFixture reopened;
  ASSERT_TRUE(dbftest::openNdx(path, &reopened)) << dbftest::lastErrorText();
  EXPECT_EQ(reopened.Index->getRootBlock(), index.getRootBlock());
  EXPECT_EQ(reopened.Index->getBlockLimit(), index.getBlockLimit());
  ASSERT_NO_FATAL_FAILURE(checkTree(*reopened.Index, model, c, &depth));

  // Deleting everything collapses the tree to one (empty) leaf, and the header says so.
  for (const auto& [n, recno] : std::multimap<int, U32>(model)) {
    bool removed = false;
    ASSERT_EQ(writer.remove(ndxTestKey(n, c.KeyLength, c.Kind), recno, c.Unique, &removed), UTSUCCESS)
        << dbftest::lastErrorText();
  }
  model.clear();
  DbfBtreeVerifyResult result;
  ASSERT_EQ(dbfVerifyBtree(index, {}, &result), UTSUCCESS) << dbftest::lastErrorText();
  EXPECT_EQ(result.Depth, 1u);
  EXPECT_EQ(result.TotalKeys, 0u);
  NdxFixture emptied;
  ASSERT_TRUE(dbftest::openNdx(path, &emptied)) << dbftest::lastErrorText();
  EXPECT_EQ(emptied.Index->getRootBlock(), index.getRootBlock());
  NdxEntries entries;
  ASSERT_TRUE(dbftest::ndxScan(*emptied.Index, &entries));
  EXPECT_TRUE(entries.empty());
}

// The bulk build fills every node but the last ones of a level, keeps the first record of each
// key when unique, and gives the tree the inserts would: same entries, sound shape.
TEST_P(NdxTreeTest, BulkBuildMatchesTheModel) {
  const TreeCase& c = GetParam();
  for (int count : {0, 1, 2, 3, 4, 5, 6, 7, 11, 25, 26, 27, 63, 200, 677}) {
    NdxFixture ndx;
    const std::string path = Dir.file("b" + std::to_string(count) + ".ndx");
    ASSERT_TRUE(dbftest::makeNdx(path, c.KeyLength, c.Kind, c.MaxKeys, &ndx, c.Unique));
    std::multimap<int, U32> model;
    NdxBuilder builder(*ndx.Index, c.Unique);
    for (int i = 0; i < count; ++i) {
      const int n = i / 3;  // three records per key
      ASSERT_EQ(builder.add(ndxTestKey(n, c.KeyLength, c.Kind), static_cast<U32>(i + 1)), UTSUCCESS);
      if (!c.Unique || model.count(n) == 0) model.emplace(n, static_cast<U32>(i + 1));
    }
    ASSERT_EQ(builder.finish(), UTSUCCESS) << dbftest::lastErrorText();
    U32 depth = 0;
    TreeCase wide = c;
    wide.KeySpace = count / 3 + 1;
    ASSERT_NO_FATAL_FAILURE(checkTree(*ndx.Index, model, wide, &depth)) << count << " keys";
    // Full leaves, every block of the file a node of the tree.
    DbfBtreeVerifyResult shape;
    ASSERT_EQ(dbfVerifyBtree(*ndx.Index, {}, &shape), UTSUCCESS);
    const size_t maxKeys = ndx.Index->getMaxKeys();
    EXPECT_EQ(shape.Leaves, std::max<size_t>(1, (model.size() + maxKeys - 1) / maxKeys)) << count << " keys";
    EXPECT_EQ(shape.Nodes + 1, ndx.Index->getBlockLimit()) << count << " keys";
    NdxFixture reopened;
    ASSERT_TRUE(dbftest::openNdx(path, &reopened));
    NdxEntries entries;
    ASSERT_TRUE(dbftest::ndxScan(*reopened.Index, &entries));
    ASSERT_EQ(entries, expectedEntries(model, wide));
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, NdxTreeTest, ::testing::ValuesIn(TREE_CASES),
                         [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.Name); });

}  // namespace
