// Damaged .ndx files: every header value checked before use, every node checked as it is read,
// every walk bounded. A damaged file gives 1222 (short header), 1201 (short node) or 1238 with
// the file name, one error per failed call, and never a hang or a crash; a bounded mutation
// run of node and header bytes holds the same for search, scans, inserts, deletes and checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>

#include "dbase/formats/dbase_btree_verify.h"
#include "dbase/formats/ndx_builder.h"
#include "dbase/formats/ndx_node.h"
#include "ndx_test_support.h"
#include "util/endian.h"

namespace {

using dbftest::NdxFixture;
using dbftest::ndxTestKey;

constexpr U16 KEY_LENGTH = 110;  // 4 keys a node: three levels from 17 keys on
constexpr int KEYS = 60;
constexpr U32 ENTRY = 120;  // the entry length of 110-byte keys

std::vector<U8> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<U8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::vector<U8>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class NdxDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    utCurrentErrors().clear();
    Path = Dir.file("SOUND.NDX");
    NdxFixture ndx;
    ASSERT_TRUE(dbftest::makeNdx(Path, KEY_LENGTH, NdxKeyKind::Character, 0, &ndx));
    NdxBuilder builder(*ndx.Index, false);
    for (int i = 0; i < KEYS; ++i) ASSERT_EQ(builder.add(ndxTestKey(i, KEY_LENGTH, NdxKeyKind::Character), i + 1), UTSUCCESS);
    ASSERT_EQ(builder.finish(), UTSUCCESS);
    Root = ndx.Index->getRootBlock();
    ndx = NdxFixture();
    Sound = readAll(Path);
  }
  void TearDown() override { utCurrentErrors().clear(); }

  // The block of the root's first child, an inner node of the sound file.
  U32 firstChild() const { return utLoadLe32(&Sound[Root * NDX_BLOCK_SIZE + 4]); }

  // Runs open, a search, both scans, an insert, a delete and the check on `image`: each either
  // succeeds or fails with one error whose number is in `allowed` and whose text names the
  // file. Returns the numbers seen.
  std::set<U32> exercise(const std::vector<U8>& image, const std::set<U32>& allowed) {
    const std::string path = Dir.file("DAMAGED.NDX");
    writeAll(path, image);
    std::set<U32> seen;
    auto check = [&](UtStatus status) {
      if (status == UTSUCCESS) {
        EXPECT_EQ(utCurrentErrors().getCount(), 0u);
      } else {
        EXPECT_EQ(utCurrentErrors().getCount(), 1u);
        const U32 number = utLastErrorNumber();
        seen.insert(number);
        EXPECT_TRUE(allowed.count(number)) << number << " " << dbftest::lastErrorText();
        EXPECT_NE(dbftest::lastErrorText().find("DAMAGED.NDX"), std::string::npos) << dbftest::lastErrorText();
      }
      utCurrentErrors().clear();
    };
    BosFilePtr file;
    EXPECT_EQ(bosFileOpen(path, BOS_OPEN_READ_WRITE, &file), UTSUCCESS);
    std::unique_ptr<NdxIndexFile> index;
    UtStatus opened = NdxIndexFile::open(file.get(), &index);
    check(opened);
    if (opened) return seen;
    DbfBtreeCursor cursor(*index);
    bool found = false;
    check(cursor.seek(ndxTestKey(KEYS / 2, KEY_LENGTH, NdxKeyKind::Character), &found));
    for (bool backward : {false, true}) {
      UtStatus status = backward ? cursor.last(&found) : cursor.first(&found);
      int steps = 0;
      for (; status == UTSUCCESS && found && steps < 100000; ++steps) {
        status = backward ? cursor.previous(&found) : cursor.next(&found);
      }
      EXPECT_LT(steps, 100000) << "a scan does not end";
      check(status);
    }
    DbfBtreeWriter writer(*index);
    bool changed = false;
    check(writer.insert(ndxTestKey(KEYS / 3, KEY_LENGTH, NdxKeyKind::Character), 9999, false, &changed));
    check(writer.remove(ndxTestKey(KEYS / 4, KEY_LENGTH, NdxKeyKind::Character), KEYS / 4 + 1, false, &changed));
    DbfBtreeVerifyResult result;
    check(dbfVerifyBtree(*index, {}, &result));
    return seen;
  }

  dbftest::TempDir Dir;
  std::string Path;
  std::vector<U8> Sound;
  U32 Root = 0;
};

TEST_F(NdxDamageTest, SoundFileHasThreeLevels) {
  NdxFixture ndx;
  ASSERT_TRUE(dbftest::openNdx(Path, &ndx));
  DbfBtreeVerifyResult result;
  ASSERT_EQ(dbfVerifyBtree(*ndx.Index, {}, &result), UTSUCCESS);
  EXPECT_EQ(result.Depth, 3u);
  EXPECT_TRUE(exercise(Sound, {}).empty());
}

struct DamageCase {
  const char* Name;
  std::function<void(std::vector<U8>&, U32 root, U32 child)> Damage;
  U32 Expected;  // the error every failing call gives
};

void setLe32(std::vector<U8>& b, size_t at, U32 v) { utStoreLe32(&b[at], v); }
void setLe16(std::vector<U8>& b, size_t at, U16 v) { utStoreLe16(&b[at], v); }

TEST_F(NdxDamageTest, DamagedHeadersAndNodesGiveNumberedErrors) {
  const DamageCase cases[] = {
      {"header shorter than 248 bytes", [](auto& b, U32, U32) { b.resize(100); }, 1222},
      {"zero root", [](auto& b, U32, U32) { setLe32(b, 0, 0); }, 1238},
      {"root past the end", [](auto& b, U32, U32) { setLe32(b, 0, 5000); }, 1238},
      {"root at the next free block", [](auto& b, U32, U32) { setLe32(b, 0, utLoadLe32(&b[4])); }, 1238},
      {"key length past the entry", [](auto& b, U32, U32) { setLe16(b, 12, KEY_LENGTH + 30); }, 1238},
      {"entry length not a multiple of 4", [](auto& b, U32, U32) { setLe16(b, 18, ENTRY + 2); }, 1238},
      {"more keys than fit a block", [](auto& b, U32, U32) { setLe16(b, 14, 5); }, 1238},
      {"numeric key not 8 bytes", [](auto& b, U32, U32) { setLe16(b, 16, 1); }, 1238},
      {"node cut short", [](auto& b, U32, U32) { b.erase(b.end() - std::min<std::ptrdiff_t>(300, std::ssize(b)), b.end()); }, 1201},
      {"key count above MaxKeys", [](auto& b, U32 root, U32) { setLe32(b, root * 512, 9); }, 1238},
      {"cyclic child", [](auto& b, U32 root, U32 child) { setLe32(b, child * 512 + 4, root); }, 1238},
      {"child is itself", [](auto& b, U32, U32 child) { setLe32(b, child * 512 + 4 + ENTRY, child); }, 1238},
      {"inner entry with child 0", [](auto& b, U32 root, U32) { setLe32(b, root * 512 + 4 + ENTRY, 0); }, 1238},
      {"child past the next free block", [](auto& b, U32 root, U32) { setLe32(b, root * 512 + 4, 4000); }, 1238},
      {"two children share a subtree", [](auto& b, U32 root, U32 child) { setLe32(b, root * 512 + 4 + ENTRY, child); },
       1238},
      {"leaves at two depths", [](auto& b, U32 root, U32 child) {
         setLe32(b, root * 512 + 4 + ENTRY, utLoadLe32(&b[child * 512 + 4]));
       }, 1238},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<U8> image = Sound;
    c.Damage(image, Root, firstChild());
    const std::set<U32> seen = exercise(image, {c.Expected});
    EXPECT_EQ(seen, std::set<U32>{c.Expected});
  }
}

// The edge of the node size: 10-byte keys in 20-byte entries fit 25 to a block, not 26.
TEST_F(NdxDamageTest, MaxKeysIsCheckedAgainstTheBlock) {
  for (U16 maxKeys : {25, 26}) {
    NdxFileHeader header = ndxNewHeader(10, NdxKeyKind::Character, false, "NAME");
    ASSERT_EQ(header.EntryLength, 20);
    header.MaxKeys = maxKeys;
    std::vector<U8> image(2 * NDX_BLOCK_SIZE, 0);
    header.encode(image);
    const std::string path = Dir.file("EDGE.NDX");
    writeAll(path, image);
    NdxFixture ndx;
    EXPECT_EQ(dbftest::openNdx(path, &ndx), maxKeys == 25);
    if (maxKeys == 26) {
      EXPECT_EQ(utLastErrorNumber(), 1238u);
    }
    utCurrentErrors().clear();
  }
}

// Random damage to header and node bytes: no call crashes, hangs or fails without one numbered
// error naming the file.
TEST_F(NdxDamageTest, MutatedFilesNeverCrashOrHang) {
  std::mt19937 rng(424242);
  const std::set<U32> allowed = {1201, 1222, 1225, 1238};
  for (int round = 0; round < 1500; ++round) {
    std::vector<U8> image = Sound;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && image.size() >= NDX_BLOCK_SIZE; ++e) {
      const size_t block = rng() % (image.size() / NDX_BLOCK_SIZE);
      const size_t at = block * NDX_BLOCK_SIZE + (rng() % 4 == 0 ? rng() % 24 : rng() % NDX_BLOCK_SIZE);
      switch (rng() % 5) {
        case 0: image[at] = static_cast<U8>(rng()); break;
        case 1:  // a count or block number set to a small value
          if (at + 4 <= image.size()) setLe32(image, at & ~size_t{3}, rng() % 40);
          break;
        case 2: image.resize(at); break;
        case 3: image[at] ^= static_cast<U8>(1u << (rng() % 8)); break;
        default:  // one node's bytes over another's
          if (image.size() >= 2 * NDX_BLOCK_SIZE) {
            const size_t from = (1 + rng() % (image.size() / NDX_BLOCK_SIZE - 1)) * NDX_BLOCK_SIZE;
            std::copy(image.begin() + static_cast<long>(from), image.begin() + static_cast<long>(from + NDX_BLOCK_SIZE),
                      image.begin() + static_cast<long>(block * NDX_BLOCK_SIZE));
          }
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE((void)exercise(image, allowed));
  }
}

// The node codec alone over random blocks: decoding never reads past the block and rejects
// what does not fit; what it accepts encodes back to a block that decodes the same.
TEST(NdxNodeCodec, RandomBlocksDecodeOrFailCleanly) {
  std::mt19937 rng(99);
  const NdxNodeLayout layouts[] = {{8, 16, 31}, {10, 20, 25}, {110, 120, 4}, {99, 108, 4}};
  for (int round = 0; round < 3000; ++round) {
    const NdxNodeLayout& layout = layouts[round % 4];
    std::vector<U8> block(NDX_BLOCK_SIZE);
    for (U8& b : block) b = static_cast<U8>(rng() % 4 == 0 ? rng() : 0);
    utStoreLe32(block.data(), rng() % (layout.MaxKeys + 3));
    if (rng() % 2) utStoreLe32(block.data() + 4, 0);  // a leaf
    const size_t length = rng() % 10 == 0 ? rng() % NDX_BLOCK_SIZE : NDX_BLOCK_SIZE;
    DbfBtreeNode node;
    utCurrentErrors().clear();
    if (ndxDecodeNode(std::span<const U8>(block.data(), length), layout, "X.NDX", 3, &node)) {
      ASSERT_EQ(utCurrentErrors().getCount(), 1u);
      const U32 number = utLastErrorNumber();
      ASSERT_TRUE(number == 1201 || number == 1238) << number;
      continue;
    }
    ASSERT_LE(node.Keys.size(), layout.MaxKeys);
    std::vector<U8> again(NDX_BLOCK_SIZE);
    ndxEncodeNode(node, layout, again);
    DbfBtreeNode decoded;
    ASSERT_EQ(ndxDecodeNode(again, layout, "X.NDX", 3, &decoded), UTSUCCESS);
    EXPECT_EQ(decoded.Keys, node.Keys);
    EXPECT_EQ(decoded.RecNos, node.RecNos);
    EXPECT_EQ(decoded.Children, node.Children);
  }
  utCurrentErrors().clear();
}

// A leaf and an inner node as dBASE lays them out: count, then per entry child, record, key;
// the inner node's tail child after its last key.
TEST(NdxNodeCodec, NodeBytesArePinned) {
  const NdxNodeLayout layout{2, 12, 41};  // 2-byte keys in 12-byte entries (8 + 2 rounded up)
  DbfBtreeNode leaf;
  leaf.Keys = {"AB", "CD"};
  leaf.RecNos = {7, 0x01020304};
  std::vector<U8> block(NDX_BLOCK_SIZE, 0xEE);
  ndxEncodeNode(leaf, layout, block);
  const std::vector<U8> leafBytes = {2, 0, 0, 0,  0, 0, 0, 0, 7, 0, 0, 0, 'A', 'B', 0, 0,
                                     0, 0, 0, 0,  4, 3, 2, 1, 'C', 'D', 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<U8>(block.begin(), block.begin() + 32), leafBytes);
  EXPECT_TRUE(std::all_of(block.begin() + 32, block.end(), [](U8 b) { return b == 0; }));
  DbfBtreeNode inner;
  inner.Leaf = false;
  inner.Keys = {"AB"};
  inner.Children = {5, 9};
  ndxEncodeNode(inner, layout, block);
  const std::vector<U8> innerBytes = {1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 'A', 'B', 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<U8>(block.begin(), block.begin() + 24), innerBytes);
  DbfBtreeNode back;
  ASSERT_EQ(ndxDecodeNode(block, layout, "X.NDX", 2, &back), UTSUCCESS);
  EXPECT_FALSE(back.Leaf);
  EXPECT_EQ(back.Keys, inner.Keys);
  EXPECT_EQ(back.Children, inner.Children);
}

// The header's bytes as dBASE lays them out.
TEST(NdxNodeCodec, HeaderBytesArePinned) {
  NdxFileHeader header = ndxNewHeader(10, NdxKeyKind::Numeric, true, "AMOUNT");
  header.KeyLength = 8;
  header.EntryLength = 16;
  header.MaxKeys = 31;
  header.RootNode = 0x01020304;
  header.NextNode = 0x05060708;
  std::vector<U8> bytes(NDX_HEADER_LENGTH, 0xEE);
  header.encode(bytes);
  const std::vector<U8> start = {4, 3, 2, 1, 8, 7, 6, 5, 0, 0, 0, 0, 8, 0, 31, 0, 1, 0, 16, 0, 0, 0, 0, 1,
                                 'A', 'M', 'O', 'U', 'N', 'T', 0};
  EXPECT_EQ(std::vector<U8>(bytes.begin(), bytes.begin() + static_cast<long>(start.size())), start);
  NdxFileHeader back;
  ASSERT_EQ(back.decode(bytes, "X.NDX"), UTSUCCESS);
  EXPECT_EQ(back.KeyExpr, "AMOUNT");
  EXPECT_TRUE(back.isUnique());
  // Version 2 takes the flags from byte 8; other versions ignore that byte.
  bytes[8] = NDX_READONLY;
  bytes[20] = 2;
  bytes[23] = 0;
  ASSERT_EQ(back.decode(bytes, "X.NDX"), UTSUCCESS);
  EXPECT_EQ(back.descriptorFlags(), NDX_READONLY);
  bytes[20] = 0;
  ASSERT_EQ(back.decode(bytes, "X.NDX"), UTSUCCESS);
  EXPECT_EQ(back.descriptorFlags(), 0);
  // -0.0 is stored as 0.0.
  EXPECT_EQ(ndxNumericKey(-0.0), ndxNumericKey(0.0));
  EXPECT_EQ(ndxNumericKey(-0.0), std::string(8, '\0'));
}

}  // namespace

namespace {

// The check against the table's keys: an entry missing, one too many, a wrong record number or
// key is 1238; the right list passes.
TEST_F(NdxDamageTest, VerifyAgainstTheTablesKeys) {
  NdxFixture ndx;
  ASSERT_TRUE(dbftest::openNdx(Path, &ndx));
  dbftest::NdxEntries table;
  for (int i = 0; i < KEYS; ++i) table.emplace_back(ndxTestKey(i, KEY_LENGTH, NdxKeyKind::Character), i + 1);
  DbfBtreeVerifyResult result;
  DbfBtreeVerifyOptions options;
  options.ExactSeparators = true;
  options.Expected = &table;
  ASSERT_EQ(dbfVerifyBtree(*ndx.Index, options, &result), UTSUCCESS) << dbftest::lastErrorText();
  EXPECT_EQ(result.TotalKeys, static_cast<U64>(KEYS));
  const std::vector<std::function<void(dbftest::NdxEntries&)>> wrongs = {
      [](auto& t) { t.pop_back(); },
      [](auto& t) { t.emplace_back(std::string(KEY_LENGTH, 'z'), 999); },
      [](auto& t) { t[7].second = 70; },
      [](auto& t) { t[9].first[3] = '#'; },
  };
  for (const auto& wrong : wrongs) {
    dbftest::NdxEntries expected = table;
    wrong(expected);
    options.Expected = &expected;
    EXPECT_EQ(dbfVerifyBtree(*ndx.Index, options, &result), UTFAILURE);
    EXPECT_EQ(utLastErrorNumber(), 1238u);
    EXPECT_NE(dbftest::lastErrorText().find("SOUND.NDX"), std::string::npos);
    utCurrentErrors().clear();
  }
}

}  // namespace
