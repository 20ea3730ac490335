// FoxPro index trees (.idx uncompressed and compact, .cdx tags): compact-leaf bytes against
// hand-built leaves, random inserts and deletes against a model over small and large keys (so
// nodes split and empty early), the bulk build, descending and distinct tags, the tag directory,
// and damaged nodes giving 1238 with the file name.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbase/formats/cdx_tag_directory.h"
#include "dbase/formats/fox_index_builder.h"
#include "dbase/index/key_encoding.h"
#include "dbase/formats/fox_index_file.h"
#include "dbase/formats/fox_node_codec.h"
#include "dbase/formats/fox_tree_cursor.h"
#include "util/endian.h"
#include "util/file_test_support.h"

namespace {

using Item = std::pair<std::string, U32>;

// One tree to test: an .idx (uncompressed or compact) or a tag of a new .cdx.
enum class TreeKind { Idx, CompactIdx, CdxTag };

struct TreeCase {
  const char* Name;
  TreeKind Kind;
  U16 KeyLength;
  U8 TrailByte;
};

class FoxTree {
 public:
  UtStatus create(const std::string& path, const TreeCase& c, U8 flags = 0, bool descending = false) {
    FoxTreeOptions options;
    options.KeyLength = c.KeyLength;
    options.Flags = flags;
    options.Descending = descending;
    options.KeyExpr = "KEYEXPR";
    options.TrailByte = c.TrailByte;
    Path = path;
    Case = c;
    if (c.Kind == TreeKind::CdxTag) {
      if (utFailed(CdxFile::create(path, &Cdx))) return UTFAILURE;
      FoxTreeOptions other = options;
      other.KeyLength = 8;  // a second tag whose nodes interleave with the first one's
      std::unique_ptr<FoxIdxDesc> ignored;
      if (utFailed(Cdx->addTag("OTHER", other, &ignored))) return UTFAILURE;
      return Cdx->addTag("T1", options, &Tag);
    }
    return FoxIndexFile::create(path, c.Kind == TreeKind::CompactIdx, options, &Single);
  }
  UtStatus reopen() {
    Tag.reset();
    Cdx.reset();
    Single.reset();
    if (Case.Kind == TreeKind::CdxTag) {
      if (utFailed(CdxFile::open(Path, true, &Cdx))) return UTFAILURE;
      return Cdx->openTag("T1", Case.TrailByte, &Tag);
    }
    return FoxIndexFile::open(Path, true, Case.TrailByte, &Single);
  }
  FoxIdxDesc& desc() { return Tag ? *Tag : Single->desc(); }

  std::string Path;
  TreeCase Case{};
  std::unique_ptr<CdxFile> Cdx;
  std::unique_ptr<FoxIdxDesc> Tag;
  std::unique_ptr<FoxIndexFile> Single;
};

std::string errorText() {
  const UtError* e = utCurrentErrors().getLastError();
  return e ? std::to_string(e->Number) + " " + e->Text : "no error";
}

std::vector<Item> walk(FoxIdxDesc& desc, bool backwards = false) {
  std::vector<Item> items;
  FoxTreeCursor cursor(desc);
  EXPECT_EQ(backwards ? cursor.lastPhysical() : cursor.firstPhysical(), UTSUCCESS) << errorText();
  while (!cursor.atEnd()) {
    items.emplace_back(cursor.key(), cursor.recordNumber());
    EXPECT_EQ(backwards ? cursor.stepBackward() : cursor.stepForward(), UTSUCCESS) << errorText();
    if (items.size() > 100000) break;
  }
  return items;
}

// Keys with shared prefixes, repeats and trailing fill, so that compression and duplicate runs
// across nodes both occur.
std::string randomKey(std::mt19937& rng, U16 length, U8 trail) {
  std::string key(length, static_cast<char>(trail));
  U32 used = 1 + rng() % std::min<U32>(length, 6);
  for (U32 i = 0; i < used; ++i) key[i] = static_cast<char>("ABCabc\x01\xfe"[rng() % (i < 2 ? 3 : 8)]);
  if (length > 8 && rng() % 3 == 0) key[length - 1] = 'z';
  return key;
}

void checkAgainstModel(FoxIdxDesc& desc, const std::set<Item>& model) {
  U64 count = 0;
  ASSERT_EQ(desc.verify(&count), UTSUCCESS) << errorText();
  EXPECT_EQ(count, model.size());
  std::vector<Item> expected(model.begin(), model.end());
  ASSERT_EQ(walk(desc), expected);
  std::vector<Item> reversed(expected.rbegin(), expected.rend());
  ASSERT_EQ(walk(desc, true), reversed);
  FoxTreeCursor cursor(desc);
  for (auto it = model.begin(); it != model.end(); it = model.upper_bound({it->first, 0xFFFFFFFF})) {
    ASSERT_EQ(cursor.seek(it->first), UTSUCCESS) << errorText();
    ASSERT_FALSE(cursor.atEnd());
    EXPECT_EQ(cursor.key(), it->first);
    EXPECT_EQ(cursor.recordNumber(), it->second);  // the first record of the key
  }
}

class FoxTreeModelTest : public UtTempDirTest, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(FoxTreeModelTest, RandomInsertsAndDeletesKeepOrderAndEveryKeyFindable) {
  const TreeCase& c = GetParam();
  FoxTree tree;
  ASSERT_EQ(tree.create(path("t.idx"), c), UTSUCCESS) << errorText();
  std::mt19937 rng(1234 + c.KeyLength);
  std::set<Item> model;
  std::vector<Item> present;
  U32 nextRecno = 1;
  for (int op = 0; op < 1600; ++op) {
    if (present.empty() || rng() % 10 < 7) {
      // Record numbers jump past 16 and 24 bits now and then, widening compact locators.
      U32 recno = nextRecno++;
      if (op % 97 == 0) recno += 70000;
      if (op % 389 == 0) recno += 20000000;
      nextRecno = std::max(nextRecno, recno + 1);
      Item item{randomKey(rng, c.KeyLength, c.TrailByte), recno};
      ASSERT_EQ(tree.desc().addKey(item.first, item.second), UTSUCCESS) << errorText();
      model.insert(item);
      present.push_back(item);
    } else {
      size_t at = rng() % present.size();
      Item item = present[at];
      present[at] = present.back();
      present.pop_back();
      ASSERT_EQ(tree.desc().deleteKey(item.first, item.second), UTSUCCESS) << errorText();
      model.erase(item);
    }
    if (op % 400 == 399) checkAgainstModel(tree.desc(), model);
  }
  FoxTreeCursor probe(tree.desc());
  ASSERT_EQ(probe.firstPhysical(), UTSUCCESS);
  EXPECT_GE(probe.path().size(), c.KeyLength >= 100 ? 4u : 2u);  // leaves split, and large keys grew deep trees
  ASSERT_EQ(tree.reopen(), UTSUCCESS) << errorText();
  checkAgainstModel(tree.desc(), model);
  // Deleting everything leaves an empty root leaf; a missing item is 1225.
  for (const Item& item : present) ASSERT_EQ(tree.desc().deleteKey(item.first, item.second), UTSUCCESS) << errorText();
  checkAgainstModel(tree.desc(), {});
  EXPECT_EQ(tree.desc().deleteKey(std::string(c.KeyLength, 'A'), 1), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), 1225u);
}

TEST_P(FoxTreeModelTest, BulkBuildMatchesInsertsAndAcceptsLaterChanges) {
  const TreeCase& c = GetParam();
  FoxTree tree;
  ASSERT_EQ(tree.create(path("b.idx"), c), UTSUCCESS) << errorText();
  std::mt19937 rng(99);
  std::set<Item> model;
  for (U32 recno = 1; recno <= 1200; ++recno) model.insert({randomKey(rng, c.KeyLength, c.TrailByte), recno * 61});
  FoxIndexBuilder builder(tree.desc());
  for (const Item& item : model) ASSERT_EQ(builder.add(item.first, item.second), UTSUCCESS) << errorText();
  ASSERT_EQ(builder.finish(), UTSUCCESS) << errorText();
  checkAgainstModel(tree.desc(), model);
  for (U32 i = 0; i < 200; ++i) {
    Item item{randomKey(rng, c.KeyLength, c.TrailByte), 100000 + i};
    ASSERT_EQ(tree.desc().addKey(item.first, item.second), UTSUCCESS) << errorText();
    model.insert(item);
  }
  ASSERT_EQ(tree.reopen(), UTSUCCESS) << errorText();
  checkAgainstModel(tree.desc(), model);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FoxTreeModelTest,
                         ::testing::Values(TreeCase{"Idx4", TreeKind::Idx, 4, 0},
                                           TreeCase{"Idx100", TreeKind::Idx, 100, ' '},
                                           TreeCase{"CompactIdx10", TreeKind::CompactIdx, 10, ' '},
                                           TreeCase{"CdxKey1", TreeKind::CdxTag, 1, 0},
                                           TreeCase{"CdxKey240", TreeKind::CdxTag, 240, ' '}),
                         [](const auto& info) { return std::string(info.param.Name); });

using FoxIndexTest = UtTempDirTest;

// Compact leaves byte for byte: the locator packing rows and the stored key bytes.
TEST(FoxNodeCodecTest, CompactLeafBytesMatchHandBuiltLeaves) {
  struct Case {
    U16 KeyLength;
    std::string Previous, Key;
    U32 Recno;
    std::vector<U8> Locator;  // item 1's locator
    U32 Stored;               // item 1's stored bytes
  };
  const std::vector<Case> cases = {
      // key length 10 (R 16, D 4, T 4, L 3): record 5, dup 2, trail 3
      {10, "ABCDEFGHIJ", "ABxyzQR   ", 5, {0x05, 0x00, 0x32}, 5},
      // key length 240 (R 16, D 8, T 8, L 4): record 1000, dup 5, trail 200
      {240, "HELLOabc" + std::string(232, 'q'), "HELLO" + std::string(35, 'w') + std::string(200, ' '), 1000,
       {0xE8, 0x03, 0x05, 0xC8}, 35},
      // only blanks: nothing stored (trail = key length)
      {10, "ABCDEFGHIJ", std::string(10, ' '), 7, {0x07, 0x00, 0xA0}, 0},
      // an exact repeat: nothing stored (dup + trail = key length)
      {10, "ABCDE     ", "ABCDE     ", 9, {0x09, 0x00, 0x55}, 0},
  };
  for (const Case& c : cases) {
    FoxNodeFormat format{true, c.KeyLength, ' '};
    FoxNode node = foxNewNode(format, FOX_ROOT_LEAF);
    node.Items = {{c.Previous, 1, 0}, {c.Key, c.Recno, 0}};
    ASSERT_TRUE(foxNodeFits(node, format));
    std::array<U8, 512> page{};
    foxEncodeNode(node, format, page);
    U32 L = node.Meta.LocatorBytes;
    ASSERT_EQ(L, c.Locator.size());
    EXPECT_EQ(std::vector<U8>(page.begin() + 24 + L, page.begin() + 24 + 2 * L), c.Locator) << c.Key;
    U32 first = c.KeyLength - static_cast<U32>(c.Previous.size() - c.Previous.find_last_not_of(' ') - 1);
    EXPECT_EQ(utLoadLe16(&page[12]), 488 - 2 * L - first - c.Stored);
    // The first item's bytes end at the end of the body, the second's right below them.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&page[512 - first]), first), c.Previous.substr(0, first));
    FoxNode back;
    ASSERT_EQ(foxDecodeNode(page, format, 1024, "t.cdx", &back), UTSUCCESS) << errorText();
    ASSERT_EQ(back.Items.size(), 2u);
    EXPECT_EQ(back.Items[1].Key, c.Key);
    EXPECT_EQ(back.Items[1].RecordNumber, c.Recno);
  }
  // Key length 4 takes row 2 (R 18, L 3), key length 1 row 0 (R 14, L 2); record 70000 in a
  // key-length-10 leaf widens every locator from 3 to 4 bytes, a 28-bit one by 2.
  EXPECT_EQ(CdxMetaData::initial(4).BitsForRecordNumber, 18);
  EXPECT_EQ(CdxMetaData::initial(4).LocatorBytes, 3);
  EXPECT_EQ(CdxMetaData::initial(1).BitsForRecordNumber, 14);
  EXPECT_EQ(CdxMetaData::initial(1).LocatorBytes, 2);
  CdxMetaData m = CdxMetaData::initial(10);
  ASSERT_TRUE(m.growFor(70000));
  EXPECT_EQ(m.LocatorBytes, 4);
  EXPECT_EQ(m.RecordNumberMask, 0xFFFFFFu);
  m = CdxMetaData::initial(10);
  ASSERT_TRUE(m.growFor(1u << 27));
  EXPECT_EQ(m.LocatorBytes, 5);
}

TEST_F(FoxIndexTest, DescendingTagWalksTheExactReverseAndSeeksDownward) {
  TreeCase c{"desc", TreeKind::CdxTag, 6, ' '};
  FoxTree asc, desc;
  ASSERT_EQ(asc.create(path("a.cdx"), c), UTSUCCESS) << errorText();
  ASSERT_EQ(desc.create(path("d.cdx"), c, 0, true), UTSUCCESS) << errorText();
  std::mt19937 rng(5);
  for (U32 recno = 1; recno <= 400; ++recno) {
    std::string key = randomKey(rng, 6, ' ');
    ASSERT_EQ(asc.desc().addKey(key, recno), UTSUCCESS);
    ASSERT_EQ(desc.desc().addKey(key, recno), UTSUCCESS);
  }
  ASSERT_EQ(desc.reopen(), UTSUCCESS) << errorText();
  ASSERT_TRUE(desc.desc().isDescending());
  std::vector<Item> ascending, descending;
  FoxTreeCursor a(asc.desc()), d(desc.desc());
  ASSERT_EQ(a.first(), UTSUCCESS);
  while (!a.atEnd()) {
    ascending.emplace_back(a.key(), a.recordNumber());
    ASSERT_EQ(a.next(), UTSUCCESS);
  }
  ASSERT_EQ(d.first(), UTSUCCESS);
  while (!d.atEnd()) {
    descending.emplace_back(d.key(), d.recordNumber());
    ASSERT_EQ(d.next(), UTSUCCESS);
  }
  ASSERT_EQ(descending.size(), 400u);
  EXPECT_EQ(descending, std::vector<Item>(ascending.rbegin(), ascending.rend()));
  // A descending seek lands on the first key at or below the start, its highest record first.
  const Item& middle = ascending[200];
  ASSERT_EQ(d.seek(middle.first), UTSUCCESS);
  auto last = std::prev(std::upper_bound(ascending.begin(), ascending.end(), Item{middle.first, 0xFFFFFFFF}));
  EXPECT_EQ(Item(d.key(), d.recordNumber()), *last);
  ASSERT_EQ(d.seek(std::string(6, '\0')), UTSUCCESS);
  EXPECT_TRUE(d.atEnd());
  ASSERT_EQ(d.seek(std::string(6, '\xff')), UTSUCCESS);
  EXPECT_EQ(Item(d.key(), d.recordNumber()), ascending.back());
}

TEST_F(FoxIndexTest, DistinctTagHoldsTheFirstRecordOfEachKey) {
  for (TreeKind kind : {TreeKind::Idx, TreeKind::CdxTag}) {
    TreeCase c{"u", kind, 4, 0};
    FoxTree built, inserted;
    ASSERT_EQ(built.create(path("u1.cdx"), c, FOX_DISTINCT_INDEX), UTSUCCESS) << errorText();
    ASSERT_EQ(inserted.create(path("u2.cdx"), c, FOX_DISTINCT_INDEX), UTSUCCESS) << errorText();
    std::set<Item> all;
    std::mt19937 rng(8);
    for (U32 recno = 1; recno <= 300; ++recno) all.insert({randomKey(rng, 4, 0), recno});
    FoxIndexBuilder builder(built.desc());
    for (const Item& item : all) ASSERT_EQ(builder.add(item.first, item.second), UTSUCCESS);
    ASSERT_EQ(builder.finish(), UTSUCCESS);
    std::vector<Item> byRecord(all.begin(), all.end());
    std::sort(byRecord.begin(), byRecord.end(), [](const Item& a, const Item& b) { return a.second < b.second; });
    for (const Item& item : byRecord) ASSERT_EQ(inserted.desc().addKey(item.first, item.second), UTSUCCESS);
    std::set<Item> firsts;
    for (const Item& item : all)
      if (firsts.empty() || firsts.rbegin()->first != item.first) firsts.insert(item);
    checkAgainstModel(built.desc(), firsts);
    checkAgainstModel(inserted.desc(), firsts);
    // Deleting a record the index does not hold succeeds and changes nothing.
    ASSERT_EQ(inserted.desc().deleteKey(std::prev(all.end())->first, 999999), UTSUCCESS);
    checkAgainstModel(inserted.desc(), firsts);
  }
}

// Keys in order whose record numbers jump past what a leaf's locators hold (65,535 with the
// first widths for 8-byte keys): a full leaf whose next item would need wider locators is
// written with the widths it had, and every key stays findable.
TEST_F(FoxIndexTest, BulkBuildPastWideRecordNumbersKeepsEveryLeafInItsBlock) {
  TreeCase c{"wide", TreeKind::CdxTag, 8, 0};
  FoxTree built;
  ASSERT_EQ(built.create(path("w.cdx"), c), UTSUCCESS) << errorText();
  // Date keys (FoxPro doubles) repeating in runs, as a table of 70,000 records gives them.
  std::set<Item> all;
  for (U32 recno = 1; recno <= 70000; ++recno) {
    std::string key(8, '\0');
    dbfConvertF64ToFoxNum(2447893.0 + (recno % 30) * 365 + (recno % 12) * 30 + recno % 28, reinterpret_cast<U8*>(key.data()));
    all.insert({key, recno});
  }
  FoxIndexBuilder builder(built.desc());
  for (const Item& item : all) ASSERT_EQ(builder.add(item.first, item.second), UTSUCCESS) << errorText();
  ASSERT_EQ(builder.finish(), UTSUCCESS) << errorText();
  U64 keys = 0;
  ASSERT_EQ(built.desc().verify(&keys), UTSUCCESS) << errorText();
  EXPECT_EQ(keys, all.size());
  checkAgainstModel(built.desc(), all);
}

TEST_F(FoxIndexTest, TagDirectoryAddsListsOpensAndRemovesTags) {
  std::unique_ptr<CdxFile> cdx;
  ASSERT_EQ(CdxFile::create(path("x.cdx"), &cdx), UTSUCCESS) << errorText();
  FoxTreeOptions options;
  options.KeyLength = 12;
  options.KeyExpr = "UPPER(name)";
  options.ForExpr = "!DELETED()";
  std::unique_ptr<FoxIdxDesc> tag;
  ASSERT_EQ(cdx->addTag("NAME", options, &tag), UTSUCCESS) << errorText();
  EXPECT_EQ(tag->getStartBlock(), 1536u);  // the first tag's header follows the directory's root leaf
  for (int i = 0; i < 99; ++i) ASSERT_EQ(cdx->addTag("T" + std::to_string(i), options, &tag), UTSUCCESS) << i;
  EXPECT_EQ(cdx->addTag("ONEMORE", options, &tag), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), 4409u);
  EXPECT_EQ(cdx->addTag("TOOLONGNAME", options, &tag), UTFAILURE);
  ASSERT_EQ(CdxFile::open(path("x.cdx"), true, &cdx), UTSUCCESS) << errorText();
  std::vector<CdxTagEntry> tags;
  ASSERT_EQ(cdx->listTags(&tags), UTSUCCESS) << errorText();
  ASSERT_EQ(tags.size(), 100u);
  EXPECT_EQ(tags.front().Name, "NAME");
  ASSERT_EQ(cdx->openTag("NAME", ' ', &tag), UTSUCCESS) << errorText();
  EXPECT_EQ(tag->getKeyExpr(), "UPPER(name)");
  EXPECT_EQ(tag->getForExpr(), "!DELETED()");
  EXPECT_EQ(tag->getFlags() & (FOX_COMPACT | FOX_COMPOUND | FOX_FOR_CLAUSE), FOX_COMPACT | FOX_COMPOUND | FOX_FOR_CLAUSE);
  U64 size = std::filesystem::file_size(path("x.cdx"));
  ASSERT_EQ(cdx->removeTag("T5"), UTSUCCESS) << errorText();
  EXPECT_EQ(cdx->openTag("T5", ' ', &tag), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), 4404u);
  EXPECT_EQ(cdx->removeTag("T5"), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), 4404u);
  ASSERT_EQ(cdx->listTags(&tags), UTSUCCESS);
  EXPECT_EQ(tags.size(), 99u);
  EXPECT_EQ(std::filesystem::file_size(path("x.cdx")), size);  // the file does not shrink
  U64 keys = 0;
  EXPECT_EQ(cdx->directory().verify(&keys), UTSUCCESS) << errorText();
  EXPECT_EQ(keys, 99u);
}

U32 fileWord(const std::string& path, U32 offset, bool bigEndian = false) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  std::array<U8, 4> b{};
  in.read(reinterpret_cast<char*>(b.data()), 4);
  return bigEndian ? utLoadBe32(b.data()) : utLoadLe32(b.data());
}

std::string key10(U32 n) {
  std::string k = "K" + std::to_string(100000 + n);
  k.resize(10, ' ');
  return k;
}

// The shape of uncompressed trees (35 items of 10-byte keys per node): ascending appends keep
// full nodes behind them, a middle insertion splits a full node in half, an emptied leaf goes to
// the free list, a root left with one child hands over to it, and freed nodes are reused.
TEST_F(FoxIndexTest, UncompressedTreeShapeAndFreeList) {
  TreeCase c{"shape", TreeKind::Idx, 10, ' '};
  FoxTree tree;
  ASSERT_EQ(tree.create(path("s.idx"), c), UTSUCCESS);
  FoxIdxDesc& d = tree.desc();
  for (U32 r = 1; r <= 36; ++r) ASSERT_EQ(d.addKey(key10(r * 2), r), UTSUCCESS);
  FoxNode root, left, right;
  ASSERT_EQ(d.readNode(d.getRootNode(), &root), UTSUCCESS);
  ASSERT_EQ(root.NodeType, FOX_ROOT_NODE);
  ASSERT_EQ(root.Items.size(), 2u);
  ASSERT_EQ(d.readNode(root.Items[0].Child, &left), UTSUCCESS);
  ASSERT_EQ(d.readNode(root.Items[1].Child, &right), UTSUCCESS);
  EXPECT_EQ(left.Items.size(), 35u);  // stays full
  EXPECT_EQ(right.Items.size(), 1u);  // the new item alone, chained to the right
  EXPECT_EQ(left.NodeType, FOX_LEAF_NODE);
  EXPECT_EQ(left.RightSibling, root.Items[1].Child);
  EXPECT_EQ(right.LeftSibling, root.Items[0].Child);
  EXPECT_EQ(root.Items[0].Key, key10(70));  // an interior key is its child's last key
  // A key into the middle of the full left leaf splits it at half.
  ASSERT_EQ(d.addKey(key10(31), 100), UTSUCCESS);
  ASSERT_EQ(d.readNode(d.getRootNode(), &root), UTSUCCESS);
  ASSERT_EQ(root.Items.size(), 3u);
  ASSERT_EQ(d.readNode(root.Items[0].Child, &left), UTSUCCESS);
  FoxNode middle;
  ASSERT_EQ(d.readNode(root.Items[1].Child, &middle), UTSUCCESS);
  EXPECT_EQ(left.Items.size(), 18u);
  EXPECT_EQ(middle.Items.size(), 18u);
  EXPECT_EQ(middle.RightSibling, root.Items[2].Child);
  // Emptying the one-item right leaf releases it to the free list and drops its parent item;
  // the header holds the list's head and the node's first 4 bytes the old head (-1).
  U32 released = root.Items[2].Child;
  ASSERT_EQ(d.deleteKey(key10(72), 36), UTSUCCESS);
  EXPECT_EQ(fileWord(path("s.idx"), 4), released);
  EXPECT_EQ(fileWord(path("s.idx"), released), FOX_NO_NODE);
  ASSERT_EQ(d.readNode(d.getRootNode(), &root), UTSUCCESS);
  ASSERT_EQ(root.Items.size(), 2u);
  ASSERT_EQ(d.readNode(root.Items[1].Child, &middle), UTSUCCESS);
  EXPECT_EQ(middle.RightSibling, FOX_NO_NODE);
  EXPECT_EQ(root.Items[1].Key, key10(70));  // the parent key follows the new last key
  // The next node taken is the released one.
  U32 fileEnd = fileWord(path("s.idx"), 8);
  for (U32 r = 200; r < 240; ++r) ASSERT_EQ(d.addKey(key10(r), r), UTSUCCESS);
  EXPECT_EQ(fileWord(path("s.idx"), 4), FOX_NO_NODE);
  EXPECT_EQ(fileWord(path("s.idx"), 8), fileEnd);
  // Down to one leaf: the last sibling becomes the root and the old root is released.
  FoxTreeCursor cursor(d);
  std::vector<Item> items;
  ASSERT_EQ(cursor.firstPhysical(), UTSUCCESS);
  for (; !cursor.atEnd(); (void)cursor.stepForward()) items.emplace_back(cursor.key(), cursor.recordNumber());
  for (size_t i = 0; i + 3 < items.size(); ++i) ASSERT_EQ(d.deleteKey(items[i].first, items[i].second), UTSUCCESS);
  ASSERT_EQ(d.readNode(d.getRootNode(), &root), UTSUCCESS);
  EXPECT_EQ(root.NodeType, FOX_ROOT_LEAF);
  EXPECT_EQ(root.Items.size(), 3u);
  EXPECT_EQ(root.LeftSibling, FOX_NO_NODE);
  EXPECT_EQ(root.RightSibling, FOX_NO_NODE);
  U64 count = 0;
  EXPECT_EQ(d.verify(&count), UTSUCCESS) << errorText();
}

// Compact headers count changes (big-endian at offset 8): a compact .idx's own counter rises by
// 2 per change (its header is also the file's), a .cdx directory's with every change of any tag.
TEST_F(FoxIndexTest, CompactChangeCounters) {
  FoxTree single;
  ASSERT_EQ(single.create(path("c.idx"), TreeCase{"c", TreeKind::CompactIdx, 10, ' '}), UTSUCCESS);
  U32 before = fileWord(path("c.idx"), 8, true);
  ASSERT_EQ(single.desc().addKey(key10(1), 1), UTSUCCESS);
  ASSERT_EQ(single.desc().addKey(key10(2), 2), UTSUCCESS);
  EXPECT_EQ(fileWord(path("c.idx"), 8, true), before + 4);
  FoxTree tagged;
  ASSERT_EQ(tagged.create(path("t.cdx"), TreeCase{"t", TreeKind::CdxTag, 10, ' '}), UTSUCCESS);
  U32 directory = fileWord(path("t.cdx"), 8, true);
  U32 tag = fileWord(path("t.cdx"), tagged.desc().getStartBlock() + 8, true);
  ASSERT_EQ(tagged.desc().addKey(key10(1), 1), UTSUCCESS);
  ASSERT_EQ(tagged.desc().deleteKey(key10(1), 1), UTSUCCESS);
  EXPECT_EQ(fileWord(path("t.cdx"), 8, true), directory + 2);
  EXPECT_EQ(fileWord(path("t.cdx"), tagged.desc().getStartBlock() + 8, true), tag + 2);
}

// Damaged files: each gives 1238 naming the file, never a crash or a hang.
TEST_F(FoxIndexTest, DamagedNodesAreNumberedErrors) {
  struct Damage {
    const char* What;
    U32 Offset;  // within the root leaf / header
    std::vector<U8> Bytes;
    bool Header;
  };
  TreeCase compact{"c", TreeKind::CompactIdx, 10, ' '};
  const std::vector<Damage> damages = {
      {"count past the page", 2, {0xFF, 0x00}, false},
      {"locator bytes 7", 23, {7}, false},
      {"bit counts that do not fill the locator", 20, {15}, false},
      {"a mask that does not match its bits", 18, {0x1F}, false},
      {"free space past the body", 12, {0xF0, 0x01}, false},
      {"dup + trail past the key length", 24 + 3 + 2, {0xFF}, false},
      {"a leaf read as an interior node", 0, {1, 0}, false},
      {"zero root", 0, {0, 0, 0, 0}, true},
      {"key length past the node", 12, {0xF1, 0}, true},
      {"root inside the header", 0, {0, 2, 0, 0}, true},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.What);
    FoxTree tree;
    ASSERT_EQ(tree.create(path("d.idx"), compact), UTSUCCESS);
    for (U32 r = 1; r <= 30; ++r) ASSERT_EQ(tree.desc().addKey("KEY" + std::to_string(r % 7) + "      ", r), UTSUCCESS);
    U32 root = tree.desc().getRootNode();
    tree.Single.reset();
    {
      std::fstream f(path("d.idx"), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp((d.Header ? 0 : root) + d.Offset);
      f.write(reinterpret_cast<const char*>(d.Bytes.data()), static_cast<std::streamsize>(d.Bytes.size()));
    }
    utCurrentErrors().clear();
    std::unique_ptr<FoxIndexFile> file;
    UtStatus s = FoxIndexFile::open(path("d.idx"), false, ' ', &file);
    if (s == UTSUCCESS) {
      FoxTreeCursor cursor(file->desc());
      s = cursor.firstPhysical();
    }
    EXPECT_EQ(s, UTFAILURE);
    EXPECT_EQ(utLastErrorNumber(), 1238u) << errorText();
    EXPECT_NE(errorText().find("d.idx"), std::string::npos) << errorText();
  }
}

TEST_F(FoxIndexTest, CyclicAndDeepTreesStopWithAnError) {
  // An uncompressed tree of 4-item nodes three levels deep, then interior links bent back.
  TreeCase c{"deep", TreeKind::Idx, 100, ' '};
  FoxTree tree;
  ASSERT_EQ(tree.create(path("c.idx"), c), UTSUCCESS);
  for (U32 r = 1; r <= 60; ++r) ASSERT_EQ(tree.desc().addKey(std::string(99, 'a') + char('0' + r % 50), r), UTSUCCESS);
  U32 root = tree.desc().getRootNode();
  FoxNode rootNode;
  ASSERT_EQ(tree.desc().readNode(root, &rootNode), UTSUCCESS);
  ASSERT_FALSE(rootNode.isLeaf());
  U32 child = rootNode.Items[0].Child;
  FoxNode childNode;
  ASSERT_EQ(tree.desc().readNode(child, &childNode), UTSUCCESS);
  ASSERT_FALSE(childNode.isLeaf());
  for (U32 target : {root, child}) {
    SCOPED_TRACE(target);
    FoxNode bent = childNode;
    bent.Items[0].Child = target;  // the child points at an ancestor (or itself)
    ASSERT_EQ(tree.desc().writeNode(child, bent), UTSUCCESS);
    utCurrentErrors().clear();
    FoxTreeCursor cursor(tree.desc());
    EXPECT_EQ(cursor.firstPhysical(), UTFAILURE);
    EXPECT_EQ(utLastErrorNumber(), 1238u);
    U64 count = 0;
    EXPECT_EQ(tree.desc().verify(&count), UTFAILURE);
    EXPECT_EQ(utLastErrorNumber(), 1238u);
  }
}

// A bounded mutation run: random bytes of valid nodes changed, decoded, walked and changed;
// damage is always a numbered error, never a crash, a hang or an endless walk. DBF_FOX_FUZZ_SEED
// picks another run (longer runs by hand, under the sanitizers).
TEST_F(FoxIndexTest, MutatedNodesNeverCrash) {
  const char* seed = std::getenv("DBF_FOX_FUZZ_SEED");
  for (TreeKind kind : {TreeKind::CompactIdx, TreeKind::Idx}) {
    TreeCase c{"m", kind, 8, ' '};
    FoxTree tree;
    ASSERT_EQ(tree.create(path("m.idx"), c), UTSUCCESS);
    std::mt19937 rng(seed ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 77u);
    for (U32 r = 1; r <= 300; ++r) ASSERT_EQ(tree.desc().addKey(randomKey(rng, 8, ' '), r), UTSUCCESS);
    tree.Single.reset();
    std::string original;
    {
      std::ifstream in(path("m.idx"), std::ios::binary);
      original.assign(std::istreambuf_iterator<char>(in), {});
    }
    U32 headerLength = kind == TreeKind::Idx ? 512 : 1024;
    for (int round = 0; round < 300; ++round) {
      std::string bytes = original;
      int edits = 1 + static_cast<int>(rng() % 6);
      for (int e = 0; e < edits; ++e) {
        size_t at = headerLength + rng() % (bytes.size() - headerLength);
        if (rng() % 4 == 0) at = (at / 512) * 512 + rng() % 24;  // node headers and leaf metadata
        bytes[at] = static_cast<char>(rng());
      }
      std::ofstream(path("m.idx"), std::ios::binary | std::ios::trunc) << bytes;
      std::unique_ptr<FoxIndexFile> file;
      utCurrentErrors().clear();
      if (FoxIndexFile::open(path("m.idx"), true, ' ', &file) != UTSUCCESS) continue;
      FoxTreeCursor cursor(file->desc());
      U32 steps = 0;
      UtStatus s = cursor.firstPhysical();
      while (s == UTSUCCESS && !cursor.atEnd() && steps++ < 5000) s = cursor.stepForward();
      EXPECT_LT(steps, 5000u);
      if (s == UTFAILURE) {
        EXPECT_TRUE(utLastErrorNumber() == 1238 || utLastErrorNumber() == 1201) << errorText();
      }
      U64 count = 0;
      (void)file->desc().verify(&count);
      if (file->desc().addKey(randomKey(rng, 8, ' '), 5000 + round) == UTFAILURE) continue;
      (void)file->desc().deleteKey(randomKey(rng, 8, ' '), 7);
    }
  }
}

}  // namespace
