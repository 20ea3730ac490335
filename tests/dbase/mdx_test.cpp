// The .mdx codec, directory and tag cursor: pinned bytes, packed-decimal order (a zero equal to
// zero whatever its position byte), a built file with character, descending, numeric, date and
// unique tags read back key for key, damaged directories and tag headers (1238, never a crash)
// and a bounded mutation run over the directory and the tag headers.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "dbase/formats/mdx_builder.h"
#include "dbase/formats/mdx_tree.h"
#include "index_file_support.h"
#include "util/endian.h"

using namespace dbftest;

namespace {

// Builds .mdx index files from known entries and checks them from the raw bytes up to changes of
// keys and tags. The expected order is made here, by sorting the entries or by keeping an ordered
// set beside the index, and the cursor has to return exactly those keys and record numbers. The
// damage tests alter bytes of a good file and pass it to one walker, which tries the directory,
// the name search and each tag, and accepts just two error numbers. Reading follows a fixed order:
// open the file, read the directory, open a tag from it, then move a cursor. Date keys are
// eight-byte little-endian doubles.
std::string dateKey(F64 day) {
  std::string k(8, '\0');
  utStoreLeF64(reinterpret_cast<U8*>(k.data()), day);
  return k;
}

// Entries of the five test tags for `records` records, each sorted in its index order.
std::vector<MdxNewTag> testTags(U32 records) {
  // The position in this vector matters: the tests open tags by this index, and the directory is
  // expected to hold them in the same order, one slot further on.
  std::vector<MdxNewTag> tags(5);
  tags[0] = MdxNewTag{"NAME", 'C', 20, "NAME", MDX_SIMPLE, {}};
  tags[1] = MdxNewTag{"NAMEDESC", 'C', 20, "NAME", MDX_SIMPLE | MDX_DESC, {}};
  tags[2] = MdxNewTag{"AMOUNT", 'N', 12, "AMOUNT", MDX_SIMPLE, {}};
  tags[3] = MdxNewTag{"BORN", 'D', 8, "BORN", MDX_SIMPLE, {}};
  tags[4] = MdxNewTag{"CITY", 'C', 10, "UPPER(CITY)", MDX_UNIQUE, {}};
  // A fixed seed gives the same entries in each run, so a failure can be repeated.
  std::mt19937 rng(5);
  std::map<std::string, U32> cities;
  for (U32 r = 1; r <= records; ++r) {
    // The number is drawn from records / 2 + 1 values, so for the record counts used here some
    // names must repeat and the order among equal keys gets tested.
    std::string name = padKey("P" + std::to_string(rng() % (records / 2 + 1)), 20);
    tags[0].Sorted.push_back(MdxEntry{r, name});
    tags[1].Sorted.push_back(MdxEntry{r, name});
    // The cast to a signed int comes before the subtraction, since the generator's unsigned result
    // would wrap below zero. The values run from -125 to 125 in steps of 0.125.
    F64 amount = (static_cast<int>(rng() % 2001) - 1000) / 8.0;  // negatives, zero, fractions
    tags[2].Sorted.push_back(MdxEntry{r, mdxNumericKey(amount)});
    tags[3].Sorted.push_back(MdxEntry{r, dateKey(2440000.0 + rng() % 4000)});
    std::string city = padKey("C" + std::to_string(rng() % 40), 10);
    // emplace succeeds for the first record of a city only. Records are visited in rising order,
    // so the unique tag keeps the lowest record number of each key.
    if (cities.emplace(city, r).second) tags[4].Sorted.push_back(MdxEntry{r, city});
  }
  for (MdxNewTag& t : tags) {
    bool desc = (t.Flags & MDX_DESC) != 0;
    U8 type = t.KeyType;
    std::stable_sort(t.Sorted.begin(), t.Sorted.end(), [&](const MdxEntry& a, const MdxEntry& b) {
      int c = mdxCompareKeys(type, a.Key, b.Key);
      // A descending tag reverses the record numbers too: among equal keys the highest record
      // comes first.
      if (desc) return c != 0 ? c > 0 : a.Number > b.Number;
      return c != 0 ? c < 0 : a.Number < b.Number;
    });
  }
  return tags;
}

class MdxTest : public IndexFileTest {
 protected:
  // Uses EXPECT because the ASSERT macros return without a value and cannot be used in a function
  // returning a string. The handle's scope ends here, so callers open the file again in the mode
  // they need.
  std::string buildFile(const std::string& name, const std::vector<MdxNewTag>& tags) {
    std::string file = path(name);
    BosFilePtr handle;
    EXPECT_EQ(bosFileOpen(file, BOS_OPEN_CREATE_READ_WRITE, &handle), UTSUCCESS);
    EXPECT_EQ(mdxBuildFile(handle.get(), "PEOPLE", true, tags), UTSUCCESS);
    return file;
  }
};

TEST_F(MdxTest, BytesArePinned) {
  // The explicit length 12 keeps the zero bytes, at which a plain C string would stop. The digits
  // are packed two to a byte, 12 34 50. The first byte is 0x34 plus the three digits before the
  // decimal point, and the second differs between the signs by the bit 0x80.
  EXPECT_EQ(mdxNumericKey(123.45), std::string("\x37\x41\x12\x34\x50\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(mdxNumericKey(-123.45), std::string("\x37\xC1\x12\x34\x50\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(static_cast<U8>(mdxNumericKey(0.0)[0]), 0x35);

  // One entry gives the smallest complete file: block 0 is the file header, blocks 1 to 3 the
  // directory, 4 and 5 the tag header, 6 and 7 the leaf. With 512-byte blocks the byte offsets
  // below follow from this.
  std::string file = buildFile("p.mdx", {MdxNewTag{"NAME", 'C', 10, "NAME", MDX_SIMPLE, {MdxEntry{3, padKey("AB", 10)}}}});
  std::string b = readAll(file);
  const U8* p = reinterpret_cast<const U8*>(b.data());
  EXPECT_EQ(p[0], 2);
  EXPECT_EQ(std::string(b.data() + 4, 6), std::string("PEOPLE"));
  EXPECT_EQ(utLoadLe16(p + 20), 2);      // node size in 512-byte blocks
  EXPECT_EQ(utLoadLe16(p + 22), 1024);   // and in bytes
  EXPECT_EQ(p[24], 1);                   // production
  EXPECT_EQ(p[25], 48);
  EXPECT_EQ(utLoadLe16(p + 26), 32);
  EXPECT_EQ(p[28], 1);
  EXPECT_EQ(p[512 + 17], 1);             // the head names slot 1 as the tree's root
  // The directory's first 32-byte slot, at 512, is the head, so the first tag's slot is at 544.
  // Its block number comes first and its name follows four bytes later, at 548.
  EXPECT_EQ(utLoadLe32(p + 544), 4u);    // the tag header right after the directory
  EXPECT_EQ(std::string(b.data() + 548, 5), std::string("NAME\0", 5));
  EXPECT_EQ(p[544 + 20], 'C');
  const U8* tag = p + 4 * 512;
  EXPECT_EQ(utLoadLe32(tag), 6u);        // root: the leaf after the two-block tag header
  EXPECT_EQ(tag[9], 'C');
  EXPECT_EQ(utLoadLe16(tag + 12), 10);
  EXPECT_EQ(utLoadLe16(tag + 18), 16);   // 4 + 10 rounded up to 4
  // The 12 bytes taken off are the 8 ahead of the entries and the 4-byte number that follows the
  // last one. This gives 1012 / 16 = 63 entries, which end at byte 1016 and leave room for that
  // number.
  EXPECT_EQ(utLoadLe16(tag + 14), (1024 - 12) / 16);
  EXPECT_EQ(std::string(b.data() + 4 * 512 + 24, 5), std::string("NAME\0", 5));
  const U8* leaf = p + 6 * 512;
  EXPECT_EQ(utLoadLe32(leaf), 1u);
  // An entry is a 4-byte number followed by the key; in a leaf the number is the record number.
  EXPECT_EQ(utLoadLe32(leaf + 8), 3u);
  EXPECT_EQ(std::string(b.data() + 6 * 512 + 12, 10), padKey("AB", 10));
  EXPECT_EQ(utLoadLe32(leaf + 8 + 16), 0u);  // entry n: 0 marks the leaf
  EXPECT_EQ(b.size(), 8u * 512);
}

TEST_F(MdxTest, PackedDecimalsCompareInNumericOrder) {
  // The list is ascending and the loops take each pair both ways round, so equality and the
  // opposite sign are checked too. Among negatives the larger magnitude must sort lower.
  const F64 values[] = {-1e6, -1000, -123.45, -10, -1, -0.5, -0.001, 0, 0.001, 0.5, 0.75, 1, 9.99, 10, 123.45, 1e6};
  for (F64 a : values)
    for (F64 b : values) {
      int expected = a < b ? -1 : (a > b ? 1 : 0);
      EXPECT_EQ(mdxCompareKeys('N', mdxNumericKey(a), mdxNumericKey(b)), expected) << a << " " << b;
    }
  // The zero of the compatible form (position 0, no digits) equals the other zero and stays
  // below every value between 0 and 1.
  std::string zero34(12, '\0');
  zero34[0] = 0x34;
  zero34[1] = 0x41;
  EXPECT_EQ(mdxCompareKeys('N', zero34, mdxNumericKey(0)), 0);
  EXPECT_LT(mdxCompareKeys('N', zero34, mdxNumericKey(0.5)), 0);
  EXPECT_GT(mdxCompareKeys('N', zero34, mdxNumericKey(-0.5)), 0);
  // The position byte of zero is 0x35, while by the digit count seen in 123.45 a fraction gets
  // 0x34 or less. Comparing that byte first would put zero above 0.001, so zero needs its own
  // treatment.
  EXPECT_LT(mdxCompareKeys('N', mdxNumericKey(0), mdxNumericKey(0.001)), 0);
}

TEST_F(MdxTest, EveryKeyOfEveryTagReadsBack) {
  // A 20-byte key takes 24 bytes, so a 1024-byte node holds at most 42 of them. 3000 records
  // therefore need inner nodes, not just one leaf.
  std::vector<MdxNewTag> tags = testTags(3000);
  std::string file = buildFile("people.mdx", tags);
  std::vector<std::string> names;
  ASSERT_EQ(mdxGetTagNames(file, &names), UTSUCCESS);
  EXPECT_EQ(names, (std::vector<std::string>{"NAME", "NAMEDESC", "AMOUNT", "BORN", "CITY"}));
  std::vector<std::string> none;
  // No such file is built in this test; the expected answer is success with an empty list, not an
  // error.
  ASSERT_EQ(mdxGetTagNames(path("people.ndx"), &none), UTSUCCESS);
  EXPECT_TRUE(none.empty());

  BosFilePtr handle;
  ASSERT_EQ(bosFileOpen(file, BOS_OPEN_READ, &handle), UTSUCCESS);
  MdxDirectory dir;
  ASSERT_EQ(dir.read(handle.get()), UTSUCCESS);
  for (size_t t = 0; t < tags.size(); ++t) {
    SCOPED_TRACE(tags[t].Name);
    MdxTagSearch search;
    ASSERT_EQ(dbfFindTag(dir, tags[t].Name, file, &search), UTSUCCESS);
    EXPECT_EQ(search.Result, 0);
    // Slots count from 1 because slot 0 is the head of the name tree, whereas MdxTag::open below
    // takes an index from 0.
    EXPECT_EQ(search.Slot, t + 1);
    MdxTag tag;
    ASSERT_EQ(tag.open(handle.get(), dir, static_cast<U32>(t)), UTSUCCESS);
    EXPECT_EQ(tag.header().isDescending(), (tags[t].Flags & MDX_DESC) != 0);
    U64 count = 0;
    ASSERT_EQ(tag.verify(&count), UTSUCCESS);
    EXPECT_EQ(count, tags[t].Sorted.size());
    MdxTagCursor c;
    ASSERT_EQ(tag.first(&c), UTSUCCESS);
    // The walk has to give the entries in exactly the sorted order, record numbers included, and
    // the step after the last entry must succeed and leave the cursor at its end.
    for (const MdxEntry& e : tags[t].Sorted) {
      ASSERT_FALSE(c.atEnd());
      ASSERT_EQ(c.key(), e.Key);
      ASSERT_EQ(c.recno(), e.Number);
      ASSERT_EQ(tag.next(&c), UTSUCCESS);
    }
    EXPECT_TRUE(c.atEnd());
    // A sample of every seventh entry keeps the linear search below affordable.
    for (size_t i = 0; i < tags[t].Sorted.size(); i += 7) {
      const MdxEntry& e = tags[t].Sorted[i];
      ASSERT_EQ(tag.seek(&c, e.Key), UTSUCCESS);
      ASSERT_FALSE(c.atEnd());
      EXPECT_EQ(mdxCompareKeys(tag.header().KeyType, c.key(), e.Key), 0);
      // Finds the first entry in index order with an equal key, since a seek must land there and
      // not on some later duplicate. For the descending tag that is the one with the highest
      // record number.
      auto firstOfKey = std::find_if(tags[t].Sorted.begin(), tags[t].Sorted.end(), [&](const MdxEntry& x) {
        return mdxCompareKeys(tag.header().KeyType, x.Key, e.Key) == 0;
      });
      EXPECT_EQ(c.recno(), firstOfKey->Number);
    }
  }
  // A seek of zero on the numeric tag lands on the first value not below zero.
  MdxTag amount;
  ASSERT_EQ(amount.open(handle.get(), dir, 2), UTSUCCESS);
  MdxTagCursor c;
  std::string zero34(12, '\0');
  zero34[0] = 0x34;
  zero34[1] = 0x41;
  // The sought zero differs in its bytes from the zero mdxNumericKey writes, so this works only if
  // the seek compares by value.
  ASSERT_EQ(amount.seek(&c, zero34), UTSUCCESS);
  ASSERT_FALSE(c.atEnd());
  EXPECT_GE(mdxCompareKeys('N', c.key(), mdxNumericKey(0)), 0);
  MdxTagSearch search;
  // A missing name is not an error: the status is success and a nonzero Result tells that the slot
  // does not hold the name.
  ASSERT_EQ(dbfFindTag(dir, "MISSING", file, &search), UTSUCCESS);
  EXPECT_NE(search.Result, 0);
}

// Opens the directory and every tag and walks each; returns the first error number (0: none).
U32 exerciseMdx(const std::string& file) {
  UtErrorKeeper list;
  // While the scope lives, errors go to the local list, so the expected failures do not mix with
  // the test's own error state.
  UtErrorListScope scope(list);
  BosFilePtr handle;
  if (bosFileOpen(file, BOS_OPEN_READ, &handle) != UTSUCCESS) return list.getLastErrorNumber();
  U32 first = 0;
  // Returns true on failure after checking that the number is one of the two allowed and that
  // exactly one error was recorded. It keeps the first number and empties the list, so the next
  // failure is again counted from zero.
  auto failed = [&](UtStatus s) {
    if (s == UTSUCCESS) return false;
    U32 n = list.getLastErrorNumber();
    EXPECT_TRUE(n == ERR_MDX_CORRUPT || n == ERR_MDX_SHORT) << n;
    EXPECT_EQ(list.getCount(), 1u);
    if (first == 0) first = n;
    list.clear();
    return true;
  };
  MdxDirectory dir;
  // Without a readable directory there are no tags to open, so the walk stops here.
  if (failed(dir.read(handle.get()))) return first;
  MdxTagSearch search;
  for (const MdxTagDirEntry& e : dir.Tags) (void)failed(dbfFindTag(dir, e.TagName, file, &search));
  (void)failed(dbfFindTag(dir, "ZZZ", file, &search));
  for (U32 t = 0; t < dir.Tags.size(); ++t) {
    MdxTag tag;
    // A tag that cannot be opened is skipped and the others are still tried.
    if (failed(tag.open(handle.get(), dir, t))) continue;
    MdxTagCursor c;
    (void)failed(tag.first(&c));
    // Altered links could keep the cursor from reaching an end. 5000 steps are far more than the
    // 400 entries a tag holds at most in the callers, so the bound does not cut a normal walk
    // short.
    for (int steps = 0; !c.atEnd() && steps < 5000; ++steps) (void)failed(tag.next(&c));
    (void)failed(tag.seek(&c, std::string(tag.header().KeyLength, 'P')));
  }
  return first;
}

// One change to a good file: where, how wide, which value, and the first error number the walker
// must then return.
struct MdxDamage {
  const char* name;
  U32 offset;
  U32 width;  // 1, 2 or 4 bytes little-endian; otherwise that many bytes of the value
  U32 value;
  U32 expected;
};

TEST_F(MdxTest, DamagedDirectoriesAndTagHeadersAre1238) {
  std::string base = readAll(buildFile("base.mdx", testTags(400)));
  const U8* p = reinterpret_cast<const U8*>(base.data());
  // Slot and tag header hold block numbers; times 512 they become the byte offsets that the cases
  // below build on.
  U32 tag0 = utLoadLe32(p + 544) * 512;
  U32 root0 = utLoadLe32(p + tag0) * 512;
  // Each row breaks one rule. Filling all 11 name bytes with X leaves no terminating zero. An
  // entry length of 20 is below the key length 20 plus 4, and 60 entries of 24 bytes are 1440,
  // more than the node's 1024. The last rows change the first child number of the root, which is
  // an inner node because 400 entries exceed the 42 a leaf can hold.
  const MdxDamage cases[] = {
      {"48 tags", 28, 1, 48, ERR_MDX_CORRUPT},
      {"slot size 16", 26, 2, 16, ERR_MDX_CORRUPT},
      {"node size not whole blocks", 22, 2, 1000, ERR_MDX_CORRUPT},
      {"node size above 4096", 22, 2, 8192, ERR_MDX_CORRUPT},
      {"node size and block count differ", 20, 2, 3, ERR_MDX_CORRUPT},
      {"tag name without its end", 548, 11, 'X', ERR_MDX_CORRUPT},
      {"left link past NumTags", 544 + 16, 1, 9, ERR_MDX_CORRUPT},
      {"tree root past NumTags", 512 + 17, 1, 6, ERR_MDX_CORRUPT},
      {"name tree loop", 544 + 32 * 1 + 17, 1, 1, ERR_MDX_CORRUPT},  // NAMEDESC's right child: NAME
      {"tag header in the directory", 544, 4, 2, ERR_MDX_CORRUPT},
      {"tag header past the end", 544, 4, 100000, ERR_MDX_CORRUPT},
      {"key type X", tag0 + 9, 1, 'X', ERR_MDX_CORRUPT},
      {"key length 0", tag0 + 12, 2, 0, ERR_MDX_CORRUPT},
      {"entry length below key length + 4", tag0 + 18, 2, 20, ERR_MDX_CORRUPT},
      {"keys past the node", tag0 + 14, 2, 60, ERR_MDX_CORRUPT},
      {"MaxKeys 0", tag0 + 14, 2, 0, ERR_MDX_CORRUPT},
      {"root block 0", tag0, 4, 0, ERR_MDX_CORRUPT},
      {"root past the end", tag0, 4, 50000, ERR_MDX_CORRUPT},
      {"node key count above MaxKeys", root0, 4, 5000, ERR_MDX_CORRUPT},
      {"inner child in the directory", root0 + 8, 4, 1, ERR_MDX_CORRUPT},
      {"inner child pointing at itself", root0 + 8, 4, root0 / 512, ERR_MDX_CORRUPT},
  };
  for (const MdxDamage& d : cases) {
    SCOPED_TRACE(d.name);
    // Starts from the good bytes again, so a case never inherits the damage of the one before.
    std::string bytes = base;
    U8* q = reinterpret_cast<U8*>(bytes.data()) + d.offset;
    if (d.width == 1) q[0] = static_cast<U8>(d.value);
    else if (d.width == 2) utStoreLe16(q, static_cast<U16>(d.value));
    else if (d.width == 4) utStoreLe32(q, d.value);
    else std::fill(q, q + d.width, static_cast<U8>(d.value));
    writeAll(path("damaged.mdx"), bytes);
    EXPECT_EQ(exerciseMdx(path("damaged.mdx")), d.expected);
  }
  // 40 bytes end long before the directory at 512, so this is reported as a short file and not as
  // a corrupt one.
  writeAll(path("short.mdx"), base.substr(0, 40));
  EXPECT_EQ(exerciseMdx(path("short.mdx")), ERR_MDX_SHORT);
}

TEST_F(MdxTest, RandomMutationsOfDirectoryAndTagHeadersNeverCrash) {
  std::string base = readAll(buildFile("base.mdx", testTags(300)));
  const U8* p = reinterpret_cast<const U8*>(base.data());
  std::vector<U32> tagHeaders;
  // The positions come from the undamaged file, once. An edit may change the block numbers in the
  // directory, so they could not be taken from a mutated copy.
  for (U32 t = 0; t < p[28]; ++t) tagHeaders.push_back(utLoadLe32(p + 544 + 32 * t) * 512);
  std::mt19937 rng(99);
  for (int round = 0; round < 400; ++round) {
    std::string bytes = base;
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      size_t at;
      switch (rng() % 3) {
        case 0: at = rng() % 48; break;                                      // file header
        // Covers six slots: the head and the five tags.
        case 1: at = 512 + rng() % (32 * 6); break;                          // directory
        default: at = tagHeaders[rng() % tagHeaders.size()] + rng() % 24; break;  // tag header
      }
      // About a third of the edits write zero, which hits empty counts, links and block numbers
      // far more often than random bytes would.
      bytes[at] = static_cast<char>(rng() % 3 == 0 ? 0 : rng());
    }
    // The walker's result is ignored because an edit may be harmless. Its own checks still demand
    // one of the two allowed errors for each failure.
    writeAll(path("fuzz.mdx"), bytes);
    (void)exerciseMdx(path("fuzz.mdx"));
  }
}

}  // namespace

namespace {

// Random insertions and deletions in tags of nine keys a node (100-byte keys), ascending and
// descending, against an ordered model: every entry walks in order and seeks.
TEST_F(MdxTest, InsertAndRemoveKeepEveryKeyFindable) {
  // The tags start without entries, so the trees grow from empty by insertion alone. A 100-byte
  // key takes 104 bytes, and 1012 / 104 gives the nine keys a node.
  std::vector<MdxNewTag> tags = {MdxNewTag{"ASC", 'C', 100, "NAME", MDX_SIMPLE, {}},
                                  MdxNewTag{"DESC", 'C', 100, "NAME", MDX_SIMPLE | MDX_DESC, {}},
                                  MdxNewTag{"AMOUNT", 'N', 12, "AMOUNT", MDX_SIMPLE, {}}};
  std::string file = buildFile("change.mdx", tags);
  BosFilePtr handle;
  ASSERT_EQ(bosFileOpen(file, BOS_OPEN_READ_WRITE, &handle), UTSUCCESS);
  MdxDirectory dir;
  ASSERT_EQ(dir.read(handle.get()), UTSUCCESS);
  for (U32 t = 0; t < tags.size(); ++t) {
    SCOPED_TRACE(tags[t].Name);
    MdxTag tag;
    ASSERT_EQ(tag.open(handle.get(), dir, t), UTSUCCESS);
    auto order = [&](const MdxEntry& a, const MdxEntry& b) {
      // The tag's own compare already follows its direction, so only the tie between equal keys
      // has to be turned round for a descending tag.
      int c = tag.compare(a.Key, b.Key);
      if (c != 0) return c < 0;
      return tag.header().isDescending() ? a.Number > b.Number : a.Number < b.Number;
    };
    // The set's iteration order is the expected walk. Its comparator refers to the tag above, so
    // the model must not outlive it.
    std::set<MdxEntry, decltype(order)> model(order);
    std::mt19937 rng(11 + t);
    U32 recno = 0;
    U32 changes = 0;
    // A failed ASSERT leaves just this lambda, which is why the callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test itself.
    auto check = [&]() {
      U64 count = 0;
      ASSERT_EQ(tag.verify(&count), UTSUCCESS) << utCurrentErrors().getLastError()->Text;
      ASSERT_EQ(count, model.size());
      MdxTagCursor c;
      ASSERT_EQ(tag.first(&c), UTSUCCESS);
      for (const MdxEntry& e : model) {
        ASSERT_FALSE(c.atEnd());
        ASSERT_EQ(c.key(), e.Key);
        ASSERT_EQ(c.recno(), e.Number);
        ASSERT_EQ(tag.next(&c), UTSUCCESS);
      }
      ASSERT_TRUE(c.atEnd());
      for (const MdxEntry& e : model) {
        ASSERT_EQ(tag.seek(&c, e.Key), UTSUCCESS);
        ASSERT_FALSE(c.atEnd());
        ASSERT_EQ(c.key(), e.Key);
      }
    };
    for (int op = 0; op < 1500; ++op) {
      // Up to operation 900 three of four changes insert, later three of ten, so the tree grows to
      // some 450 entries and then shrinks by about 240. An empty model forces an insertion, since
      // a removal needs an entry to pick.
      bool insert = model.empty() || rng() % 100 < (op < 900 ? 75 : 30);
      if (insert) {
        // Both ranges are small, 400 amounts and 150 names, so duplicate keys are common and
        // removal has to find the right record among them.
        std::string key = t == 2 ? mdxNumericKey((static_cast<int>(rng() % 400) - 200) / 4.0)
                                 : padKey("K" + std::to_string(rng() % 150), 100);
        // The record number rises with each insertion, so no two entries are equal and the set
        // never drops one.
        MdxEntry e{++recno, key};
        ASSERT_EQ(tag.insert(e.Key, e.Number), UTSUCCESS) << utCurrentErrors().getLastError()->Text;
        model.insert(e);
        ++changes;
      } else {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        // Index first, model second: the iterator supplies the key and number and is invalid after
        // the erase.
        ASSERT_EQ(tag.remove(it->Key, it->Number), UTSUCCESS) << utCurrentErrors().getLastError()->Text;
        model.erase(it);
        ++changes;
      }
      // A check walks and seeks every entry, so it runs once in 100 operations.
      if (op % 100 == 0) {
        ASSERT_NO_FATAL_FAILURE(check());
      }
    }
    ASSERT_NO_FATAL_FAILURE(check());
    while (!model.empty()) {
      // Removing from the front drains the tree from one side until it is empty; the check after
      // the loop then expects a cursor that is at its end at once.
      ASSERT_EQ(tag.remove(model.begin()->Key, model.begin()->Number), UTSUCCESS);
      model.erase(model.begin());
      ++changes;
    }
    ASSERT_NO_FATAL_FAILURE(check());
    // Removing an entry that is not there must fail with 1225, also in an emptied tree. The error
    // is then cleared so that the next tag starts with an empty list.
    EXPECT_EQ(tag.remove(padKey("NONE", 100), 1), UTFAILURE);
    EXPECT_EQ(utLastErrorNumber(), 1225u);
    utCurrentErrors().clear();
  }
}

}  // namespace

namespace {

// Removing tags in an order that meets every case of the name tree (a root with two children, a
// leaf, the last slot, a middle slot) keeps every other name findable and every tag readable.
TEST_F(MdxTest, RemovingTagsKeepsTheNameTreeSearchable) {
  // Added one after another to an ordinary binary tree, these names give MIDDLE two children,
  // CHARLIE and TANGO, with the others below them. The order therefore sets the shape that the
  // removals meet.
  const std::vector<std::string> names = {"MIDDLE", "CHARLIE", "TANGO", "ALPHA", "ECHO", "ROMEO", "ZULU", "DELTA"};
  std::vector<MdxNewTag> tags;
  for (size_t i = 0; i < names.size(); ++i)
    tags.push_back(MdxNewTag{names[i], 'C', 10, names[i], MDX_SIMPLE,
                               {MdxEntry{static_cast<U32>(i + 1), padKey(names[i], 10)}}});
  std::string file = buildFile("drop.mdx", tags);
  BosFilePtr handle;
  ASSERT_EQ(bosFileOpen(file, BOS_OPEN_READ_WRITE, &handle), UTSUCCESS);
  EXPECT_EQ(dbfVerifyMdxTagDoesNotExist(file, "ECHO"), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), 3838u);
  utCurrentErrors().clear();
  EXPECT_EQ(dbfVerifyMdxTagDoesNotExist(file, "GOLF"), UTSUCCESS);
  // A file that does not exist cannot hold the tag, so this counts as success.
  EXPECT_EQ(dbfVerifyMdxTagDoesNotExist(path("none.mdx"), "ECHO"), UTSUCCESS);

  std::vector<std::string> remaining = names;
  for (const char* drop : {"MIDDLE", "ALPHA", "DELTA", "CHARLIE", "ZULU", "TANGO", "ECHO", "ROMEO"}) {
    SCOPED_TRACE(drop);
    // 99 is none of the counts that can follow, so a call that leaves the variable unset is
    // noticed.
    U32 left = 99;
    ASSERT_EQ(dbfRemoveTagFromMdx(handle.get(), drop, &left), UTSUCCESS) << utCurrentErrors().getLastError()->Text;
    remaining.erase(std::find(remaining.begin(), remaining.end(), drop));
    EXPECT_EQ(left, remaining.size());
    MdxDirectory dir;
    // Read anew after each removal, because the directory on disk has changed and slots may have
    // moved. For the same reason the tags below are found by name and not by a remembered slot.
    ASSERT_EQ(dir.read(handle.get()), UTSUCCESS);
    MdxTagSearch search;
    ASSERT_EQ(dbfFindTag(dir, drop, file, &search), UTSUCCESS);
    EXPECT_NE(search.Result, 0);
    for (const std::string& name : remaining) {
      ASSERT_EQ(dbfFindTag(dir, name, file, &search), UTSUCCESS);
      ASSERT_EQ(search.Result, 0) << name;
      MdxTag tag;
      ASSERT_EQ(tag.open(handle.get(), dir, search.Slot - 1), UTSUCCESS);
      EXPECT_EQ(tag.name(), name);
      MdxTagCursor c;
      ASSERT_EQ(tag.first(&c), UTSUCCESS);
      ASSERT_FALSE(c.atEnd());
      EXPECT_EQ(c.key(), padKey(name, 10));  // the tag's own header and tree came with it
    }
  }
  U32 left = 0;
  // By now all tags are gone, so removing one again must fail, with 4404.
  EXPECT_EQ(dbfRemoveTagFromMdx(handle.get(), "ECHO", &left), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), 4404u);
  utCurrentErrors().clear();
  ASSERT_EQ(mdxZeroTagDir(handle.get()), UTSUCCESS);
  std::string bytes = readAll(file);
  // The directory spans 48 slots of 32 bytes, 1536 bytes from offset 512, and the head slot must
  // be zeroed along with the rest.
  EXPECT_EQ(bytes.substr(512, 1536), std::string(1536, '\0'));
}

}  // namespace
