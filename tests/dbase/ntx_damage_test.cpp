// Damaged .ntx files: each fault of a table of byte edits is 1260 (page and header checks) or
// 1238 (verification), recorded once, never a crash or a hang; and a bounded mutation run over
// a small file that every operation survives.
#include <random>

#include "index_file_support.h"
#include "util/endian.h"

using namespace dbftest;

namespace {

constexpr U16 KEY_LENGTH = 180;  // four entries per page: a three-level tree from few keys

class NtxDamageTest : public IndexFileTest {
 protected:
  // A built index of `count` keys; returns its bytes.
  std::string builtImage(size_t count) {
    std::vector<NtxEntry> entries;
    for (size_t i = 0; i < count; ++i) {
      char text[16];
      snprintf(text, sizeof text, "K%05zu", i);
      entries.push_back(NtxEntry{0, static_cast<U32>(i + 1), padKey(text, KEY_LENGTH)});
    }
    std::string file = path("base.ntx");
    buildNtx(file, ntxNewHeader(KEY_LENGTH, 0, "NAME", false, false, ""), entries);
    return readAll(file);
  }
};

// Runs every operation over the file; each either succeeds or fails with one error of the
// expected numbers. Returns the first failure's number (0 when all succeeded).
U32 exercise(const std::string& file) {
  UtErrorKeeper list;
  UtErrorListScope scope(list);
  BosFilePtr handle;
  if (bosFileOpen(file, BOS_OPEN_READ_WRITE, &handle) != UTSUCCESS) return list.getLastErrorNumber();
  U32 first = 0;
  auto check = [&](UtStatus s) {
    if (s == UTSUCCESS) return;
    U32 n = list.getLastErrorNumber();
    EXPECT_TRUE(n == ERR_NTX_CORRUPT || n == ERR_NTX_VERIFY || n == ERR_NTX_KEY_NOT_FOUND) << n;
    EXPECT_EQ(list.getCount(), 1u);
    if (first == 0) first = n;
    list.clear();
  };
  NtxTree tree;
  UtStatus opened = tree.open(handle.get());
  check(opened);
  if (opened != UTSUCCESS) return first;
  NtxCursor c;
  check(tree.first(&c));
  for (int steps = 0; !c.atEnd() && steps < 200; ++steps) check(tree.next(&c));
  check(tree.last(&c));
  for (int steps = 0; !c.atEnd() && steps < 200; ++steps) check(tree.prev(&c));
  check(tree.seek(&c, padKey("K00010", KEY_LENGTH)));
  U64 count = 0;
  check(tree.verify(&count));
  check(tree.insert(padKey("K00007", KEY_LENGTH), 500));
  check(tree.remove(padKey("K00003", KEY_LENGTH), 4));
  return first;
}

struct Damage {
  const char* name;
  U32 offset;  // in the file
  U32 width;   // 1, 2 or 4 bytes, little-endian
  U32 value;
  U32 expected;
};

TEST_F(NtxDamageTest, DamagedHeadersAndPagesAreError1260) {
  std::string base = builtImage(40);
  U32 root = utLoadLe32(reinterpret_cast<const U8*>(base.data()) + 4);
  // Storage starts at 2 x (4 + 2) = 12; entries are 188 bytes.
  const Damage cases[] = {
      {"entry length not key length + 8", 12, 2, 200, ERR_NTX_CORRUPT},
      {"key length 0", 14, 2, 0, ERR_NTX_CORRUPT},
      {"MinKeys 0", 20, 2, 0, ERR_NTX_CORRUPT},
      {"MinKeys above MaxKeys / 2", 20, 2, 3, ERR_NTX_CORRUPT},
      {"MaxKeys too many for a page", 18, 2, 40, ERR_NTX_CORRUPT},
      {"root 0", 4, 4, 0, ERR_NTX_CORRUPT},
      {"root not on a page", 4, 4, 1030, ERR_NTX_CORRUPT},
      {"root past the end", 4, 4, 1024 * 1000, ERR_NTX_CORRUPT},
      {"free page past the end", 8, 4, 1024 * 1000, ERR_NTX_CORRUPT},
      {"entry count above MaxKeys", root, 2, 5, ERR_NTX_CORRUPT},
      {"entry offset inside the table", root + 2, 2, 10, ERR_NTX_CORRUPT},
      {"entry past the page end", root + 2, 2, 1024 - 100, ERR_NTX_CORRUPT},
      {"child not on a page", root + 12, 4, 1500, ERR_NTX_CORRUPT},
      {"child past the end", root + 12, 4, 1024 * 900, ERR_NTX_CORRUPT},
      {"child pointing at its own page", root + 12, 4, root, ERR_NTX_CORRUPT},
      {"child 0 beside other children", root + 12, 4, 0, ERR_NTX_CORRUPT},
      {"child pointing at the header page", root + 12, 4, 0x40000000, ERR_NTX_CORRUPT},
      {"keys out of order", root + 12 + 8, 1, 'Z', ERR_NTX_VERIFY},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    std::string bytes = base;
    U8* p = reinterpret_cast<U8*>(bytes.data()) + d.offset;
    if (d.width == 1) p[0] = static_cast<U8>(d.value);
    else if (d.width == 2) utStoreLe16(p, static_cast<U16>(d.value));
    else utStoreLe32(p, d.value);
    std::string file = path("damaged.ntx");
    writeAll(file, bytes);
    EXPECT_EQ(exercise(file), d.expected);
  }
  // A short header and a length off the page size.
  writeAll(path("short.ntx"), base.substr(0, 300));
  EXPECT_EQ(exercise(path("short.ntx")), ERR_NTX_CORRUPT);
  writeAll(path("odd.ntx"), base + "x");
  EXPECT_EQ(exercise(path("odd.ntx")), ERR_NTX_CORRUPT);
}

TEST_F(NtxDamageTest, CyclicChildIsBoundedByDepth) {
  std::string base = builtImage(40);
  const U8* b = reinterpret_cast<const U8*>(base.data());
  U32 root = utLoadLe32(b + 4);
  U32 child = utLoadLe32(b + root + 12);
  // The first child's first child points back at the first child's parent chain: a loop.
  std::string bytes = base;
  U32 grandchildSlot = child + utLoadLe16(b + child + 2);
  utStoreLe32(reinterpret_cast<U8*>(bytes.data()) + grandchildSlot, root);
  writeAll(path("cyclic.ntx"), bytes);
  EXPECT_NE(exercise(path("cyclic.ntx")), 0u);
}

TEST_F(NtxDamageTest, RandomMutationsNeverCrash) {
  std::string base = builtImage(30);
  std::mt19937 rng(1234);
  std::string file = path("fuzz.ntx");
  for (int round = 0; round < 400; ++round) {
    std::string bytes = base;
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      size_t at = rng() % 4 == 0 ? rng() % 24 : rng() % bytes.size();  // the header now and then
      bytes[at] = static_cast<char>(rng() % 3 == 0 ? 0 : rng());
    }
    writeAll(file, bytes);
    (void)exercise(file);
  }
}

}  // namespace
