// DbfIndexDesc over every format: one case table makes an empty index of 10-byte character
// keys (ascending, descending, unique), then random inserts and removes against a model; the
// structure verifies, a walk gives the model's entries in index order, and seeks land on the
// model's lower bound. Also: a reader of another open sees a writer's changes without locks,
// and a writer's lock keeps the other open's writer out until it is released.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "dbase/formats/cdx_tag_directory.h"
#include "dbase/formats/fox_index_file.h"
#include "dbase/formats/mdx_builder.h"
#include "dbase/formats/ndx_index_file.h"
#include "dbase/formats/ntx_builder.h"
#include "dbase/index/open_index.h"
#include "dbase/table/table_locks.h"
#include "index_file_support.h"

namespace {

using dbftest::padKey;

// Goes both to the index creators and to padKey, so the keys given to insertKey, removeKey and
// seek have the length the index was made with.
constexpr U16 KEY = 10;

// Empty when no error is recorded. The assertions stream it so that a failed call shows its error
// text as well as its status.
std::string lastText() {
  const UtError* e = utCurrentErrors().getLastError();
  return e ? e->Text : std::string();
}

// Descending and Unique serve twice: makeEmpty builds the index with them, and the tests expect
// the opened index to report them and behave accordingly. Name becomes part of the generated test
// name, so it must be unique and limited to letters, digits and underscores.
struct FormatCase {
  const char* Name;
  const char* File;
  DbfIndexType Type;
  bool Descending;
  bool Unique;
};

// An ASSERT in here ends this helper but not the calling test, which goes on to open the file. The
// file handles are local, so they are gone before the test opens the path again.
void makeEmpty(const FormatCase& c, const std::string& path) {
  switch (c.Type) {
    // Descending is not passed on in this branch or in the .idx one, so table rows of these types
    // must leave it false.
    case DBF_DB3_NDX: {
      BosFilePtr file;
      ASSERT_EQ(UTSUCCESS, bosFileOpen(path, BOS_OPEN_CREATE_READ_WRITE, &file));
      ASSERT_EQ(UTSUCCESS, NdxIndexFile::create(file.get(), ndxNewHeader(KEY, NdxKeyKind::Character, c.Unique, "NAME")));
      return;
    }
    case FOX_IDX:
    case FOX_COMP_IDX: {
      FoxTreeOptions options;
      options.KeyLength = KEY;
      options.KeyExpr = "NAME";
      options.Flags = c.Unique ? FOX_DISTINCT_INDEX : 0;
      std::unique_ptr<FoxIndexFile> file;
      // The two .idx types share this branch and differ in the second argument alone, which asks
      // for the compact form.
      ASSERT_EQ(UTSUCCESS, FoxIndexFile::create(path, c.Type == FOX_COMP_IDX, options, &file));
      return;
    }
    case FOX_CDX: {
      std::unique_ptr<CdxFile> cdx;
      ASSERT_EQ(UTSUCCESS, CdxFile::create(path, &cdx));
      FoxTreeOptions options;
      options.KeyLength = KEY;
      options.KeyExpr = "NAME";
      options.Descending = c.Descending;
      options.Flags = c.Unique ? FOX_DISTINCT_INDEX : 0;
      std::unique_ptr<FoxIdxDesc> tag;
      ASSERT_EQ(UTSUCCESS, cdx->addTag("NAME", options, &tag));
      return;
    }
    case DBF_CLIP_NTX: {
      BosFilePtr file;
      ASSERT_EQ(UTSUCCESS, bosFileOpen(path, BOS_OPEN_CREATE_READ_WRITE, &file));
      // The empty braces at the end are the list of entries, so the builder writes an index
      // without keys.
      ASSERT_EQ(UTSUCCESS, ntxBuildIndex(file.get(), ntxNewHeader(KEY, 0, "NAME", c.Unique, c.Descending, ""), {}));
      return;
    }
    case DBF_DB4_MDX: {
      BosFilePtr file;
      ASSERT_EQ(UTSUCCESS, bosFileOpen(path, BOS_OPEN_CREATE_READ_WRITE, &file));
      // A single tag, because open() expects to find exactly one index in the file.
      std::vector<MdxNewTag> tags(1);
      tags[0].Name = "NAME";
      tags[0].KeyLength = KEY;
      tags[0].KeyExpr = "NAME";
      tags[0].Flags = static_cast<U8>(MDX_SIMPLE | (c.Descending ? MDX_DESC : 0) | (c.Unique ? MDX_UNIQUE : 0));
      ASSERT_EQ(UTSUCCESS, mdxBuildFile(file.get(), "T", true, tags));
      return;
    }
  }
}

// Both parameterized tests run once for each row, so a new row needs no other change as long as
// makeEmpty handles its type. No row combines Descending with Unique.
const FormatCase CASES[] = {
    {"ndx", "T.NDX", DBF_DB3_NDX, false, false},       {"ndx_unique", "U.NDX", DBF_DB3_NDX, false, true},
    {"idx", "T.IDX", FOX_IDX, false, false},           {"compact_idx", "C.IDX", FOX_COMP_IDX, false, false},
    {"cdx", "T.CDX", FOX_CDX, false, false},           {"cdx_descending", "D.CDX", FOX_CDX, true, false},
    {"cdx_distinct", "U.CDX", FOX_CDX, false, true},   {"ntx", "T.NTX", DBF_CLIP_NTX, false, false},
    {"ntx_descending", "D.NTX", DBF_CLIP_NTX, true, false}, {"ntx_unique", "U.NTX", DBF_CLIP_NTX, false, true},
    {"mdx", "T.MDX", DBF_DB4_MDX, false, false},       {"mdx_descending", "D.MDX", DBF_DB4_MDX, true, false},
    {"mdx_unique", "U.MDX", DBF_DB4_MDX, false, true},
};

class OpenIndexTest : public dbftest::IndexFileTest, public ::testing::WithParamInterface<FormatCase> {
 protected:
  // Each call is a separate open of the same file, which lets a test play several users. The
  // checks are EXPECTs because the function returns a value; the result is null when no index was
  // opened, so callers must assert it before use.
  std::unique_ptr<DbfIndexDesc> open(const std::string& file, bool writable, bool locking = false) {
    DbfIndexOpenOptions options;
    options.Writable = writable;
    options.Locking = locking;
    options.Scheme = BORLAND_LOCKING;
    std::vector<std::unique_ptr<DbfIndexDesc>> indexes;
    EXPECT_EQ(UTSUCCESS, dbfOpenIndexesOfType(file, GetParam().Type, options, {}, &indexes));
    EXPECT_EQ(1u, indexes.size());
    return indexes.empty() ? nullptr : std::move(indexes.front());
  }
};

// (key, record number) in index order: keys by the index's order, equal keys by record number.
struct Entry {
  std::string Key;
  U32 Recno;
};

std::vector<Entry> walk(DbfIndexDesc& index) {
  std::vector<Entry> out;
  std::unique_ptr<DbfIndexPosition> at;
  EXPECT_EQ(UTSUCCESS, index.first(&at));
  while (at && !at->atEnd()) {
    // The key is copied into a string before next() moves the position.
    out.push_back({std::string(at->key()), at->recordNumber()});
    EXPECT_EQ(UTSUCCESS, at->next());
  }
  return out;
}

TEST_P(OpenIndexTest, RandomInsertsAndRemovesKeepTheTreeEqualToTheModel) {
  const FormatCase& c = GetParam();
  const std::string file = path(c.File);
  makeEmpty(c, file);
  auto index = open(file, true);
  ASSERT_TRUE(index);
  EXPECT_EQ(c.Descending, index->isDescending());
  EXPECT_EQ(c.Unique, index->isUnique());
  EXPECT_EQ(KEY, index->getKeyLength());
  EXPECT_EQ("NAME", index->keyExpression());

  // The fixed seed makes every run perform the same operations, so a failure can be repeated.
  std::mt19937 random(7);
  std::map<std::string, std::set<U32>> model;  // key -> record numbers held
  // Record numbers are not reused, so each (key, record number) pair occurs once even though keys
  // repeat.
  U32 nextRecord = 1;
  // The same entries as the model, as a flat list from which a random one can be drawn. Both must
  // change together: its size is later compared with the count from verifyStructure.
  std::vector<std::pair<std::string, U32>> live;
  for (int step = 0; step < 3000; ++step) {
    // About two steps in three insert, so a non-unique tree grows while entries are also being
    // removed. The empty test comes first and also keeps the modulo by live.size() below from
    // dividing by zero.
    if (live.empty() || random() % 3 != 0) {
      // With 400 possible keys equal keys are frequent. They order as text, not as numbers: K10
      // comes before K2.
      const std::string key = padKey("K" + std::to_string(random() % 400), KEY);
      const U32 recno = nextRecord++;
      bool inserted = false;
      ASSERT_EQ(UTSUCCESS, index->insertKey(key, recno, &inserted)) << lastText();
      // Must be worked out before the model takes the new record. Looking up an unknown key adds
      // an empty set to the model, which adds nothing to the expected entries later.
      const bool expected = !c.Unique || model[key].empty();
      ASSERT_EQ(expected, inserted) << key;
      if (inserted) {
        model[key].insert(recno);
        live.emplace_back(key, recno);
      }
    } else {
      const size_t pick = random() % live.size();
      // A copy, not a reference, because the erase below would leave a reference pointing at
      // another or a destroyed element.
      const auto [key, recno] = live[pick];
      live.erase(live.begin() + static_cast<long>(pick));
      bool removed = false;
      ASSERT_EQ(UTSUCCESS, index->removeKey(key, recno, &removed)) << lastText();
      ASSERT_TRUE(removed);
      model[key].erase(recno);
    }
  }
  U64 count = 0;
  ASSERT_EQ(UTSUCCESS, index->verifyStructure(&count)) << lastText();
  EXPECT_EQ(live.size(), count);

  // The map and its sets already iterate by ascending key and then ascending record number, so an
  // ascending index needs no sorting.
  std::vector<Entry> expected;
  for (const auto& [key, recnos] : model)
    for (U32 r : recnos) expected.push_back({key, r});
  if (c.Descending) {
    // Descending .cdx and .mdx tags give equal keys by descending record number; .ntx keeps
    // them ascending in both directions.
    const bool recnoDown = c.Type != DBF_CLIP_NTX;
    // With entries (K1,3), (K1,8), (K2,5), a descending .cdx or .mdx gives (K2,5), (K1,8), (K1,3),
    // and a descending .ntx gives (K2,5), (K1,3), (K1,8).
    std::stable_sort(expected.begin(), expected.end(), [&](const Entry& a, const Entry& b) {
      if (a.Key != b.Key) return a.Key > b.Key;
      return recnoDown ? a.Recno > b.Recno : a.Recno < b.Recno;
    });
  }
  const std::vector<Entry> got = walk(*index);
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(expected[i].Key, got[i].Key) << i;
    ASSERT_EQ(expected[i].Recno, got[i].Recno) << i;
  }

  // Seeks: the first entry at or after the key in index order.
  for (int i = 0; i < 50; ++i) {
    // K400 to K449 are never inserted, so some seeks ask for a key that is certainly absent and
    // must land on a neighbour.
    const std::string key = padKey("K" + std::to_string(random() % 450), KEY);
    std::unique_ptr<DbfIndexPosition> at;
    ASSERT_EQ(UTSUCCESS, index->seek(key, &at));
    // In a descending index the lower bound is the first key not greater than the one sought:
    // among K2 and K1, a seek for K15 lands on K1.
    const auto want = std::find_if(expected.begin(), expected.end(),
                                   [&](const Entry& e) { return c.Descending ? e.Key <= key : e.Key >= key; });
    if (want == expected.end()) {
      EXPECT_TRUE(at->atEnd()) << key;
    } else {
      ASSERT_FALSE(at->atEnd()) << key;
      EXPECT_EQ(want->Key, std::string(at->key()));
      bool present = false;
      U32 holder = 0;
      ASSERT_EQ(UTSUCCESS, index->findEntry(want->Key, want->Recno, &present, &holder));
      EXPECT_TRUE(present);
      EXPECT_NE(0u, holder);
    }
  }
  // A missing entry is 1225 unless the index is unique.
  bool removed = true;
  // Starting removed as true shows that the unique index really sets it to false. The key begins
  // with N and the record number is beyond the 3000 steps, so the entry cannot exist.
  const UtStatus st = index->removeKey(padKey("NOTTHERE", KEY), 99999, &removed);
  if (c.Unique) {
    EXPECT_EQ(UTSUCCESS, st);
    EXPECT_FALSE(removed);
  } else {
    EXPECT_EQ(UTFAILURE, st);
    EXPECT_EQ(1225u, utLastErrorNumber());
  }
}

TEST_P(OpenIndexTest, AnotherOpenSeesChangesAndWaitsForTheWriteLock) {
  const FormatCase& c = GetParam();
  const std::string file = path(c.File);
  makeEmpty(c, file);
  auto writer = open(file, true, true);
  auto reader = open(file, false, false);  // Locking=NONE
  auto other = open(file, true, true);
  ASSERT_TRUE(writer && reader && other);
  std::unique_ptr<DbfIndexPosition> at;
  // Makes the reader look at the tree before the writer fills it, so the later walk fails if the
  // reader keeps answering from what it read then.
  ASSERT_EQ(UTSUCCESS, reader->first(&at));  // reads the empty tree first
  EXPECT_TRUE(at->atEnd());
  ASSERT_EQ(UTSUCCESS, writer->writeLock());
  // Key and record number are both distinct for each r, so unique indexes accept all 500 as well.
  for (U32 r = 1; r <= 500; ++r) {
    bool inserted = false;
    ASSERT_EQ(UTSUCCESS, writer->insertKey(padKey("W" + std::to_string(r), KEY), r, &inserted));
  }
  // Another writer cannot lock meanwhile (a short wait bound).
  {
    // Limited to this block, so the short wait does not apply to the second writeLock of the same
    // open below.
    DbfLockWaitScope scope(50);
    EXPECT_EQ(UTFAILURE, other->writeLock());
    utCurrentErrors().clear();
  }
  writer->releaseWriteLock();
  EXPECT_EQ(500u, walk(*reader).size());
  ASSERT_EQ(UTSUCCESS, other->writeLock());
  bool removed = false;
  // This open dates from when the tree was empty, so it must pick up the writer's 500 entries to
  // find W7.
  ASSERT_EQ(UTSUCCESS, other->removeKey(padKey("W7", KEY), 7, &removed));
  other->releaseWriteLock();
  EXPECT_EQ(499u, walk(*reader).size());
  // The first writer must see the other's removal too: 500 - 1 = 499.
  EXPECT_EQ(499u, walk(*writer).size());
}

INSTANTIATE_TEST_SUITE_P(Formats, OpenIndexTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.Name); });

}  // namespace
