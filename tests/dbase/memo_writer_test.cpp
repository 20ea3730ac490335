// Writing memo values: every layout read back through the memo reader, values in pieces,
// placement (in place, grown at the end, new blocks), the next free block in the header,
// damaged files, failures half way, and two writers sharing a file under the memo header lock.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <functional>
#include <thread>

#include "dbase/table/memo_allocator.h"
#include "dbase/table/memo_file.h"
#include "dbase/table/memo_writer.h"
#include "dbase/table/table_locks.h"
#include "table_image_builder.h"
#include "util/endian.h"

using namespace dbftest;

namespace {

// Limits the size of files this process writes (a full disk) while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(U64 bytes) {
    ::getrlimit(RLIMIT_FSIZE, &Saved);
    PreviousHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = Saved;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &Saved);
    ::signal(SIGXFSZ, PreviousHandler);
  }

 private:
  rlimit Saved{};
  void (*PreviousHandler)(int) = nullptr;
};

struct Layout {
  const char* Name;
  MemoType Type;
  U32 BlockSize;
  const char* File;
};

const Layout LAYOUTS[] = {
    {"dbase3", DBASE3, 512, "t.dbt"},     {"dbase4-512", DBASE4, 512, "t.dbt"},
    {"dbase4-64", DBASE4, 64, "t.dbt"},   {"dbase4-1024", DBASE4, 1024, "t.dbt"},
    {"foxpro-64", FOXPRO, 64, "t.fpt"},   {"foxpro3-1", FOXPRO3, 1, "t.fpt"},
    {"container-512", FOXPRO3_DB, 512, "t.dct"},
};

bool isText(const Layout& l, U8 type) { return l.Type == DBASE3 && type != 'P'; }

// Text for the text layouts (no 0x1A, no soft line break, never a leading NUL), any byte else.
std::string valueOf(size_t n, bool text, unsigned seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = text ? static_cast<char>('a' + (i * 7 + seed) % 26) : static_cast<char>((i * 131 + seed * 17 + 7) & 0xFF);
  return s;
}

std::vector<U8> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<U8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

U32 headerNext(const std::vector<U8>& img, MemoType t) {
  bool fox = t == FOXPRO || t == FOXPRO3 || t == FOXPRO3_DB;
  return fox ? utLoadBe32(img.data()) : utLoadLe32(img.data());
}

std::span<const U8> bytesOf(const std::string& s) {
  return {reinterpret_cast<const U8*>(s.data()), s.size()};
}

// Writes `value` through updateLongField in pieces of the sizes in `pieces` (cycled); an empty
// `pieces` writes it whole. Returns the block (0 on failure, with `ok` false).
U32 writeValue(DbfMemoWriter& w, U32 oldBlock, U8 type, const std::string& value, std::vector<size_t> pieces,
               bool& ok) {
  ok = true;
  if (pieces.empty()) pieces.push_back(std::max<size_t>(value.size(), 1));
  size_t at = 0, k = 0;
  bool finished = false;
  U32 block = 0;
  do {
    size_t n = std::min(pieces[k++ % pieces.size()], value.size() - at);
    U64 more = value.size() - at - n;
    if (w.updateLongField(oldBlock, type, bytesOf(value).subspan(at, n), more, finished, block) != UTSUCCESS) {
      ok = false;
      return 0;
    }
    at += n;
  } while (!finished);
  return block;
}

class MemoWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { utCurrentErrors().clear(); }
  void TearDown() override { utCurrentErrors().clear(); }

  std::string create(const Layout& l) {
    std::string path = Dir.file(l.File);
    EXPECT_EQ(dbfCreateMemoFile(path, l.Type, l.BlockSize, "T"), UTSUCCESS) << l.Name << lastErrorText();
    return path;
  }
  TempDir Dir;
};

}  // namespace

TEST_F(MemoWriterTest, CreatedFilesOpenWithTheirLayoutAndBlockSize) {
  for (const Layout& l : LAYOUTS) {
    std::string path = create(l);
    std::vector<U8> img = readFile(path);
    ASSERT_EQ(img.size(), 512u) << l.Name;
    DbfMemoFile memo;
    ASSERT_EQ(memo.openPath(path, l.Type == DBASE4 ? DBASE3 : l.Type, true), UTSUCCESS) << l.Name;
    EXPECT_EQ(memo.getMemoVersion(), l.Type) << l.Name;
    EXPECT_EQ(memo.getBlockSize(), l.BlockSize) << l.Name;
    EXPECT_EQ(headerNext(img, l.Type), (512 + l.BlockSize - 1) / l.BlockSize) << l.Name;
    EXPECT_EQ(utCurrentErrors().getCount(), 0u) << l.Name;
  }
  // Defaults: dBASE III always 512, dBASE IV 512, FoxPro 64.
  EXPECT_EQ(dbfCreateMemoFile(Dir.file("d.fpt"), FOXPRO, 0, "D"), UTSUCCESS);
  EXPECT_EQ(utLoadBe16(readFile(Dir.file("d.fpt")).data() + 6), 64);
  EXPECT_EQ(dbfCreateMemoFile(Dir.file("d3.dbt"), DBASE3, 64, "D"), UTSUCCESS);
  DbfMemoFile d3;
  ASSERT_EQ(d3.openPath(Dir.file("d3.dbt"), DBASE3, true), UTSUCCESS);
  EXPECT_EQ(d3.getBlockSize(), 512u);
  EXPECT_EQ(dbfCreateMemoFile(Dir.file("big.fpt"), FOXPRO, 65536, "B"), UTFAILURE);
}

TEST_F(MemoWriterTest, BlockReferenceInTheRecordField) {
  struct Case {
    U32 Block;
    MemoType Type;
    size_t Width;
    std::string Bytes;
  };
  const Case cases[] = {
      {7, DBASE3, 10, "         7"},
      {4000000000u, DBASE4, 10, "4000000000"},
      {0, FOXPRO, 10, "          "},
      {0x01020304, FOXPRO3, 4, "\x04\x03\x02\x01"},
      {0, FOXPRO3_DB, 4, std::string(4, '\0')},
  };
  for (const Case& c : cases) {
    std::vector<U8> field(c.Width, 'x');
    ASSERT_EQ(dbfMemoBlockToField(c.Block, c.Type, field), UTSUCCESS);
    EXPECT_EQ(std::string(field.begin(), field.end()), c.Bytes) << c.Block;
    U32 back = 99;
    ASSERT_EQ(dbfMemoBlockFromField(field, c.Type, back), UTSUCCESS);
    EXPECT_EQ(back, c.Block);
  }
  std::vector<U8> narrow(3, ' ');
  EXPECT_EQ(dbfMemoBlockToField(1234, DBASE3, narrow), UTFAILURE);
  EXPECT_EQ(lastError(), DBF_ERR_MEMO);
}

// Every layout and column type, sizes around the block size, whole and in odd pieces: the
// reader gives back what was written, values never overlap, and the header's next free block
// is the end of the file.
TEST_F(MemoWriterTest, RoundTripsEveryLayoutSizeAndPieceSize) {
  const std::vector<std::vector<size_t>> PIECINGS = {{}, {1}, {7, 333, 4099}, {65536 + 3}};
  for (const Layout& l : LAYOUTS) {
    std::vector<U8> types = {'M', 'G', 'P'};
    std::string path = create(l);
    DbfMemoFile memo;
    ASSERT_EQ(memo.openPath(path, l.Type, false), UTSUCCESS) << l.Name;
    DbfMemoWriter w(memo);
    const U32 bs = l.BlockSize;
    std::vector<size_t> sizes = {0, 1, bs - 1 + (bs == 1), bs, bs + 1, 3 * bs + 5, 1 << 20};
    struct Written {
      U32 Block;
      U8 Type;
      std::string Value;
    };
    std::vector<Written> all;
    unsigned seed = 0;
    for (U8 type : types) {
      for (size_t n : sizes) {
        for (const std::vector<size_t>& piecing : PIECINGS) {
          if (n == (1u << 20) && piecing.size() == 1 && piecing[0] == 1) continue;  // a million calls
          std::string v = valueOf(n, isText(l, type), ++seed);
          bool ok = false;
          U32 block = writeValue(w, 0, type, v, piecing, ok);
          ASSERT_TRUE(ok) << l.Name << " " << type << " " << n << " " << lastErrorText();
          EXPECT_EQ(block == 0, n == 0) << l.Name << " " << n;
          if (block != 0) all.push_back({block, type, v});
        }
      }
    }
    EXPECT_TRUE(w.hasChangedFileSize());
    std::vector<U8> img = readFile(path);
    EXPECT_EQ(img.size() % bs, 0u) << l.Name;
    EXPECT_EQ(headerNext(img, l.Type), img.size() / bs) << l.Name;
    DbfMemoFile reader;
    ASSERT_EQ(reader.openPath(path, l.Type, true), UTSUCCESS);
    U64 previousEnd = 512;
    for (const Written& x : all) {
      std::string got;
      ASSERT_EQ(reader.readValue(x.Block, x.Type, got), UTSUCCESS) << l.Name << " " << lastErrorText();
      EXPECT_TRUE(got == x.Value) << l.Name << " " << x.Type << " size " << x.Value.size() << " got " << got.size();
      U64 start = static_cast<U64>(x.Block) * bs;
      EXPECT_GE(start, previousEnd) << l.Name;  // each value after the one before
      previousEnd = start + x.Value.size() + (isText(l, x.Type) ? 2 : 8);
    }
  }
}

// The bytes each layout writes: the dBASE III terminator and block count, the dBASE IV group
// header whose length counts itself, the FoxPro big-endian signature and length.
TEST_F(MemoWriterTest, ExactBytesOfEachLayout) {
  struct Case {
    Layout L;
    U8 Type;
    size_t Length;
    std::string Header;  // the 8 bytes at the value's block ("" for text)
    U32 Block;
    U32 NextFree;
  };
  const Case cases[] = {
      // 600 characters and two terminator bytes take two blocks.
      {LAYOUTS[0], 'M', 600, "", 1, 3},
      {LAYOUTS[0], 'P', 600, std::string("\x58\x02\x00\x00\x00\x00\x00\x00", 8), 1, 3},
      {LAYOUTS[1], 'M', 504, std::string("\xFF\xFF\x08\x00\x00\x02\x00\x00", 8), 1, 2},
      {LAYOUTS[1], 'M', 505, std::string("\xFF\xFF\x08\x00\x01\x02\x00\x00", 8), 1, 3},
      {LAYOUTS[4], 'M', 56, std::string("\x00\x00\x00\x01\x00\x00\x00\x38", 8), 8, 9},
      {LAYOUTS[4], 'G', 57, std::string("\x00\x00\x00\x02\x00\x00\x00\x39", 8), 8, 10},
      {LAYOUTS[4], 'P', 1, std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8), 8, 9},
  };
  for (const Case& c : cases) {
    std::string path = create(c.L);
    DbfMemoFile memo;
    ASSERT_EQ(memo.openPath(path, c.L.Type, false), UTSUCCESS);
    DbfMemoWriter w(memo);
    std::string v = valueOf(c.Length, isText(c.L, c.Type));
    bool ok = false;
    EXPECT_EQ(writeValue(w, 0, c.Type, v, {}, ok), c.Block) << c.L.Name << " " << c.Type;
    std::vector<U8> img = readFile(path);
    ASSERT_EQ(img.size(), static_cast<size_t>(c.NextFree) * c.L.BlockSize) << c.L.Name << " " << c.Length;
    EXPECT_EQ(headerNext(img, c.L.Type), c.NextFree);
    size_t at = static_cast<size_t>(c.Block) * c.L.BlockSize;
    if (c.Header.empty()) {
      EXPECT_EQ(std::string(img.begin() + at, img.begin() + at + c.Length), v);
      EXPECT_EQ(img[at + c.Length], 0x1A);
      EXPECT_EQ(img[at + c.Length + 1], 0x1A);
    } else {
      EXPECT_EQ(std::string(img.begin() + at, img.begin() + at + 8), c.Header) << c.L.Name << " " << c.Type;
      EXPECT_EQ(std::string(img.begin() + at + 8, img.begin() + at + 8 + c.Length), v);
    }
  }
}

// Where a replacement goes: a value that fits its old blocks stays; a longer one moves to the
// end unless it was the last value (then it grows in place); values in pieces and values under
// setAlwaysNewBlocks never overwrite the old value, which reads back intact.
TEST_F(MemoWriterTest, ReplacementInPlaceOrInNewBlocks) {
  enum Expect { SAME_BLOCK, AT_END };
  struct Case {
    const char* What;
    Layout L;
    size_t OldLength;
    bool OldIsLast;
    size_t NewLength;
    bool InPieces;
    bool AlwaysNew;
    Expect Where;
  };
  const Case cases[] = {
      {"shorter, dBASE III", LAYOUTS[0], 300, false, 100, false, false, SAME_BLOCK},
      {"shorter, dBASE IV", LAYOUTS[2], 300, false, 10, false, false, SAME_BLOCK},
      {"shorter, FoxPro", LAYOUTS[4], 300, false, 250, false, false, SAME_BLOCK},
      {"same blocks, dBASE IV", LAYOUTS[2], 300, false, 312, false, false, SAME_BLOCK},
      {"one byte more than the blocks", LAYOUTS[2], 312, false, 313, false, false, AT_END},
      {"longer, not last", LAYOUTS[4], 100, false, 1000, false, false, AT_END},
      {"longer, last: grows in place", LAYOUTS[4], 100, true, 1000, false, false, SAME_BLOCK},
      {"longer, last, dBASE III", LAYOUTS[0], 100, true, 1000, false, false, SAME_BLOCK},
      // dBASE III text carries no length: only its first block counts as its own.
      {"dBASE III text of two blocks, new needs two", LAYOUTS[0], 600, false, 600, false, false, AT_END},
      {"dBASE III text of two blocks, new fits one", LAYOUTS[0], 600, false, 510, false, false, SAME_BLOCK},
      {"in pieces, would fit", LAYOUTS[4], 300, false, 100, true, false, AT_END},
      {"in pieces, last", LAYOUTS[1], 100, true, 1000, true, false, AT_END},
      {"always new blocks, shorter", LAYOUTS[0], 300, false, 10, false, true, AT_END},
      {"always new blocks, last", LAYOUTS[4], 100, true, 1000, false, true, AT_END},
  };
  for (const Case& c : cases) {
    std::string path = create(c.L);
    DbfMemoFile memo;
    ASSERT_EQ(memo.openPath(path, c.L.Type, false), UTSUCCESS);
    DbfMemoWriter w(memo);
    bool text = isText(c.L, 'M');
    std::string oldValue = valueOf(c.OldLength, text, 1), after = valueOf(50, text, 2);
    bool ok = false;
    U32 old = writeValue(w, 0, 'M', oldValue, {}, ok);
    U32 follower = c.OldIsLast ? 0 : writeValue(w, 0, 'M', after, {}, ok);
    U32 endBefore = headerNext(readFile(path), c.L.Type);

    w.setAlwaysNewBlocks(c.AlwaysNew);
    std::string v = valueOf(c.NewLength, text, 3);
    U32 block = writeValue(w, old, 'M', v, c.InPieces ? std::vector<size_t>{17} : std::vector<size_t>{}, ok);
    ASSERT_TRUE(ok) << c.What << " " << lastErrorText();
    if (c.Where == SAME_BLOCK)
      EXPECT_EQ(block, old) << c.What;
    else
      EXPECT_EQ(block, endBefore) << c.What;

    DbfMemoFile reader;
    ASSERT_EQ(reader.openPath(path, c.L.Type, true), UTSUCCESS);
    std::string got;
    ASSERT_EQ(reader.readValue(block, 'M', got), UTSUCCESS) << c.What;
    EXPECT_TRUE(got == v) << c.What;
    if (follower != 0) {
      ASSERT_EQ(reader.readValue(follower, 'M', got), UTSUCCESS) << c.What;
      EXPECT_EQ(got, after) << c.What;
    }
    if (c.Where == AT_END) {  // the old value is left as it was (for a rollback, or a failure)
      ASSERT_EQ(reader.readValue(old, 'M', got), UTSUCCESS) << c.What;
      EXPECT_TRUE(got == oldValue) << c.What;
    }
    std::vector<U8> img = readFile(path);
    EXPECT_EQ(headerNext(img, c.L.Type), img.size() / c.L.BlockSize) << c.What;
  }
}

// dBASE III text met inside a dBASE IV file is replaced by a value with a group header.
TEST_F(MemoWriterTest, DbaseThreeTextInsideDbaseFourFileIsReplaced) {
  std::vector<U32> blocks;
  std::vector<U8> img = buildDbt4(512, {"x", "second"}, blocks);
  const char text[] = "old text\x1A\x1A";
  std::copy(text, text + sizeof text - 1, img.begin() + blocks[0] * 512);
  std::string path = Dir.write("t.dbt", img);
  DbfMemoFile memo;
  ASSERT_EQ(memo.openPath(path, DBASE3, false), UTSUCCESS);
  std::string got;
  ASSERT_EQ(memo.readValue(blocks[0], 'M', got), UTSUCCESS);
  ASSERT_EQ(got, "old text");
  DbfMemoWriter w(memo);
  bool ok = false;
  EXPECT_EQ(writeValue(w, blocks[0], 'M', std::string(400, 'n'), {}, ok), blocks[0]);
  EXPECT_EQ(writeValue(w, blocks[0], 'M', std::string(600, 'm'), {}, ok), blocks[1] + 1);
  ASSERT_EQ(memo.readValue(blocks[1] + 1, 'M', got), UTSUCCESS);
  EXPECT_EQ(got, std::string(600, 'm'));
  ASSERT_EQ(memo.readValue(blocks[1], 'M', got), UTSUCCESS);
  EXPECT_EQ(got, "second");
}

// The next free block: taken from the header, never behind the end of the file (a stale
// header) nor inside the file header; written back after the value.
TEST_F(MemoWriterTest, NextFreeBlockFromTheHeaderAndTheFileEnd) {
  struct Case {
    const char* What;
    U32 HeaderNext;  // written into the header of a file with values in blocks 1-2
    U32 Expected;
  };
  const Case cases[] = {
      {"header right", 4, 4},
      {"header stale (behind the end)", 2, 4},
      {"header zero (inside the file header)", 0, 4},
      {"header ahead of the end", 7, 7},
  };
  for (const Case& c : cases) {
    std::vector<U32> blocks;
    std::vector<U8> img = buildDbt3({"first", std::string(600, 's')}, blocks);  // blocks 1, 2-3
    img.resize(2 * 512 + 602);  // no padding after the last terminator, as some programs write
    utStoreLe32(img.data(), c.HeaderNext);
    std::string path = Dir.write("t.dbt", img);
    DbfMemoFile memo;
    ASSERT_EQ(memo.openPath(path, DBASE3, false), UTSUCCESS);
    DbfMemoWriter w(memo);
    bool ok = false;
    U32 block = writeValue(w, 0, 'M', "new", {}, ok);
    ASSERT_TRUE(ok) << c.What;
    U32 expected = c.Expected;
    EXPECT_EQ(block, expected) << c.What;
    std::vector<U8> after = readFile(path);
    EXPECT_EQ(headerNext(after, DBASE3), expected + 1) << c.What;
    std::string got;
    ASSERT_EQ(memo.readValue(blocks[1], 'M', got), UTSUCCESS);
    EXPECT_EQ(got, std::string(600, 's')) << c.What;
  }
}

TEST_F(MemoWriterTest, NullAndEmptyValuesTakeNoBlock) {
  for (const Layout& l : LAYOUTS) {
    std::string path = create(l);
    DbfMemoFile memo;
    ASSERT_EQ(memo.openPath(path, l.Type, false), UTSUCCESS);
    DbfMemoWriter w(memo);
    bool finished = false;
    U32 block = 99;
    ASSERT_EQ(w.updateLongField(0, 'M', {}, 0, finished, block), UTSUCCESS);
    EXPECT_TRUE(finished);
    EXPECT_EQ(block, 0u);
    // Announced but nothing came: still no value.
    ASSERT_EQ(w.begin(0, 'M', 0, false), UTSUCCESS);
    ASSERT_EQ(w.finish(block), UTSUCCESS);
    EXPECT_EQ(block, 0u);
    EXPECT_FALSE(w.isInProgress());
    EXPECT_EQ(readFile(path).size(), 512u) << l.Name;
    EXPECT_FALSE(w.hasChangedFileSize());
  }
}

// Damaged files and values: refused with 1213 before anything is written.
TEST_F(MemoWriterTest, DamagedFilesAreRefusedAndLeftUnchanged) {
  // A block size of 0 in the header: the file does not open (no division by zero later).
  {
    std::vector<U32> blocks;
    std::vector<U8> fpt = buildFpt(64, {{"v", 1}}, blocks);
    utStoreBe16(fpt.data() + 6, 0);
    std::vector<U8> dbt4 = buildDbt4(512, {"v"}, blocks);
    utStoreLe16(dbt4.data() + 20, 0);
    struct Zero {
      const char* Name;
      MemoType Type;
      std::vector<U8> Image;
    } zeros[] = {{"z.fpt", FOXPRO, fpt}, {"z.dbt", DBASE3, dbt4}};
    for (const Zero& z : zeros) {
      std::string path = Dir.write(z.Name, z.Image);
      DbfMemoFile memo;
      utCurrentErrors().clear();
      EXPECT_EQ(memo.openPath(path, z.Type, false), UTFAILURE) << z.Name;
      EXPECT_EQ(lastError(), DBF_ERR_MEMO) << z.Name;
      DbfMemoWriter w(memo);  // a writer on the file that did not open writes nothing
      bool finished = false;
      U32 block = 0;
      EXPECT_EQ(w.updateLongField(0, 'M', bytesOf("abc"), 0, finished, block), UTFAILURE);
      EXPECT_EQ(readFile(path), z.Image) << z.Name;
    }
  }
  // Old references that do not point at a value of the file.
  struct Case {
    const char* What;
    U32 OldBlock;
    U8 Type;
  };
  const Case cases[] = {
      {"past the end of the file", 1000, 'M'},
      {"just past the last block", 10, 'M'},
      {"inside the file header", 3, 'M'},
      {"value of another type", 8, 'M'},  // a general value replaced as memo
      {"length running past the end", 9, 'M'},
  };
  std::vector<U32> blocks;
  std::vector<U8> img = buildFpt(64, {{"general", 2}, {"m", 1}}, blocks);  // blocks 8 and 9
  utStoreBe32(img.data() + 9 * 64 + 4, 5000);
  ASSERT_EQ(img.size(), 10u * 64);
  for (const Case& c : cases) {
    std::string path = Dir.write("d.fpt", img);
    DbfMemoFile memo;
    ASSERT_EQ(memo.openPath(path, FOXPRO, false), UTSUCCESS);
    DbfMemoWriter w(memo);
    utCurrentErrors().clear();
    bool finished = false;
    U32 block = 0;
    EXPECT_EQ(w.updateLongField(c.OldBlock, c.Type, bytesOf("new value"), 0, finished, block), UTFAILURE) << c.What;
    EXPECT_EQ(lastError(), DBF_ERR_MEMO) << c.What;
    EXPECT_EQ(utCurrentErrors().getCount(), 1u) << c.What;
    EXPECT_EQ(readFile(path), img) << c.What;
    EXPECT_FALSE(w.isInProgress());
  }
}

// A value that fails or is dropped half way leaves the record's old reference valid: the old
// value reads back unchanged and the next value is written normally.
TEST_F(MemoWriterTest, FailureHalfWayKeepsTheOldValue) {
  for (const Layout& l : LAYOUTS) {
    std::string path = create(l);
    DbfMemoFile memo;
    ASSERT_EQ(memo.openPath(path, l.Type, false), UTSUCCESS);
    DbfTableLocks locks(nullptr, DbfLockLayout{});
    DbfMemoWriter w(memo, &locks);
    bool text = isText(l, 'M');
    std::string oldValue = valueOf(3000, text, 5);
    bool ok = false;
    U32 old = writeValue(w, 0, 'M', oldValue, {}, ok);
    U32 nextBefore = headerNext(readFile(path), l.Type);

    // Dropped after two pieces (a cancelled statement).
    bool finished = false;
    U32 block = 0;
    std::string part = valueOf(1000, text, 6);
    ASSERT_EQ(w.updateLongField(old, 'M', bytesOf(part), 2000, finished, block), UTSUCCESS);
    ASSERT_EQ(w.updateLongField(old, 'M', bytesOf(part), 1000, finished, block), UTSUCCESS);
    EXPECT_TRUE(locks.isDbtSysLocked());
    w.abandon();
    EXPECT_FALSE(locks.isDbtSysLocked()) << l.Name;

    // Failing in its second piece: the file may grow by 1500 bytes only (a full disk).
    utCurrentErrors().clear();
    {
      FileSizeLimit limit(readFile(path).size() + 1500);
      ASSERT_EQ(w.updateLongField(old, 'M', bytesOf(part), 2000, finished, block), UTSUCCESS);
      EXPECT_EQ(w.updateLongField(old, 'M', bytesOf(part), 1000, finished, block), UTFAILURE);
    }
    EXPECT_EQ(utCurrentErrors().getCount(), 1u) << l.Name;
    EXPECT_FALSE(w.isInProgress());
    EXPECT_FALSE(locks.isDbtSysLocked()) << l.Name;
    if (text) {  // dBASE III text cannot hold 0x1A: refused in the second piece
      utCurrentErrors().clear();
      ASSERT_EQ(w.updateLongField(old, 'M', bytesOf(part), 1, finished, block), UTSUCCESS);
      EXPECT_EQ(w.updateLongField(old, 'M', bytesOf("\x1A"), 0, finished, block), UTFAILURE);
      EXPECT_EQ(lastError(), DBF_ERR_MEMO);
      EXPECT_FALSE(locks.isDbtSysLocked()) << l.Name;
    }
    // A whole value that would fit in place, on a read-only open: refused, nothing written.
    DbfMemoFile readOnly;
    ASSERT_EQ(readOnly.openPath(path, l.Type, true), UTSUCCESS);
    DbfMemoWriter ro(readOnly);
    EXPECT_EQ(ro.updateLongField(old, 'M', bytesOf("short"), 0, finished, block), UTFAILURE);

    DbfMemoFile reader;
    ASSERT_EQ(reader.openPath(path, l.Type, true), UTSUCCESS);
    std::string got;
    ASSERT_EQ(reader.readValue(old, 'M', got), UTSUCCESS) << l.Name;
    EXPECT_TRUE(got == oldValue) << l.Name;
    EXPECT_EQ(headerNext(readFile(path), l.Type), nextBefore) << l.Name;
    // The next value goes after whatever the dropped ones left in the file.
    U32 fresh = writeValue(w, old, 'M', valueOf(5000, text, 7), {}, ok);
    ASSERT_TRUE(ok) << lastErrorText();
    ASSERT_EQ(reader.readValue(fresh, 'M', got), UTSUCCESS);
    EXPECT_TRUE(got == valueOf(5000, text, 7));
    ASSERT_EQ(reader.readValue(old, 'M', got), UTSUCCESS);
    EXPECT_TRUE(got == oldValue) << l.Name;
  }
}

// More data than announced: a value placed in its old blocks moves to the end, keeping the
// bytes already written; less data than announced fixes the header's length.
TEST_F(MemoWriterTest, MoreOrLessDataThanAnnounced) {
  for (const Layout& l : {LAYOUTS[0], LAYOUTS[1], LAYOUTS[4]}) {
    std::string path = create(l);
    DbfMemoFile memo;
    ASSERT_EQ(memo.openPath(path, l.Type, false), UTSUCCESS);
    DbfMemoWriter w(memo);
    bool text = isText(l, 'M');
    bool ok = false;
    U32 old = writeValue(w, 0, 'M', valueOf(200, text, 1), {}, ok);
    U32 follower = writeValue(w, 0, 'M', "follower", {}, ok);
    std::string a = valueOf(100, text, 2), b = valueOf(2000, text, 3);
    ASSERT_EQ(w.begin(old, 'M', a.size(), false), UTSUCCESS);
    ASSERT_EQ(w.append(bytesOf(a)), UTSUCCESS);
    EXPECT_EQ(w.append(bytesOf(b)), UTSUCCESS) << lastErrorText();
    U32 block = 0;
    ASSERT_EQ(w.finish(block), UTSUCCESS);
    EXPECT_NE(block, old) << l.Name;
    std::string got;
    ASSERT_EQ(memo.readValue(block, 'M', got), UTSUCCESS);
    EXPECT_TRUE(got == a + b) << l.Name;
    ASSERT_EQ(memo.readValue(follower, 'M', got), UTSUCCESS);
    EXPECT_EQ(got, "follower") << l.Name;

    ASSERT_EQ(w.begin(0, 'M', 5000, true), UTSUCCESS);
    ASSERT_EQ(w.append(bytesOf(a)), UTSUCCESS);
    ASSERT_EQ(w.finish(block), UTSUCCESS);
    ASSERT_EQ(memo.readValue(block, 'M', got), UTSUCCESS);
    EXPECT_EQ(got, a) << l.Name;
  }
}

namespace {
std::function<void()> OnLockPause;
int LockPauses = 0;
void pauseHook(U32) {
  ++LockPauses;
  if (OnLockPause) {
    auto step = std::move(OnLockPause);
    OnLockPause = nullptr;
    step();
  }
  bossleep(1);
}
}  // namespace

// Two writers on their own opens of one memo file, each with its own lock state: while the
// first writes a value in pieces, the second meets the memo header lock and waits; it then
// places its value after the first one's.
TEST_F(MemoWriterTest, SecondWriterWaitsForTheMemoHeaderLock) {
  for (DbfLockingScheme scheme : {BORLAND_LOCKING, FOX_LOCKING, UT_CLASSIC_LOCKING, CLIPPER_LOCKING}) {
    const Layout& l = scheme == FOX_LOCKING ? LAYOUTS[4] : LAYOUTS[1];
    std::string path = create(l);
    DbfMemoFile memoA, memoB;
    ASSERT_EQ(memoA.openPath(path, l.Type, false), UTSUCCESS);
    ASSERT_EQ(memoB.openPath(path, l.Type, false), UTSUCCESS);
    DbfLockLayout layout{scheme, 65, 20, false};
    DbfTableLocks locksA(nullptr, layout), locksB(nullptr, layout);
    DbfMemoWriter a(memoA, &locksA), b(memoB, &locksB);
    std::string va = valueOf(1500, false, 1), vb = valueOf(700, false, 2);
    bool finished = false;
    U32 blockA = 0, blockB = 0;
    ASSERT_EQ(a.updateLongField(0, 'M', bytesOf(va).first(1000), 500, finished, blockA), UTSUCCESS);
    ASSERT_TRUE(locksA.isDbtSysLocked());

    LockPauses = 0;
    OnLockPause = [&] {  // runs while b waits for the lock
      EXPECT_EQ(a.updateLongField(0, 'M', bytesOf(va).subspan(1000), 0, finished, blockA), UTSUCCESS);
    };
    DbfLockSleepFunction previous = dbfSetLockSleep(pauseHook);
    ASSERT_EQ(b.updateLongField(0, 'M', bytesOf(vb), 0, finished, blockB), UTSUCCESS) << lastErrorText();
    dbfSetLockSleep(previous);
    EXPECT_GE(LockPauses, 1) << scheme;
    EXPECT_FALSE(locksA.isDbtSysLocked());
    EXPECT_FALSE(locksB.isDbtSysLocked());
    EXPECT_GE(static_cast<U64>(blockB) * l.BlockSize, static_cast<U64>(blockA) * l.BlockSize + 1508) << scheme;

    DbfMemoFile reader;
    ASSERT_EQ(reader.openPath(path, l.Type, true), UTSUCCESS);
    std::string got;
    ASSERT_EQ(reader.readValue(blockA, 'M', got), UTSUCCESS);
    EXPECT_TRUE(got == va);
    ASSERT_EQ(reader.readValue(blockB, 'M', got), UTSUCCESS);
    EXPECT_TRUE(got == vb);
    std::vector<U8> img = readFile(path);
    EXPECT_EQ(headerNext(img, l.Type), img.size() / l.BlockSize);
  }
}

// Threads with their own opens and lock states writing values in pieces at the same time:
// every value reads back whole, none overlaps another.
TEST_F(MemoWriterTest, ConcurrentWritersNeverInterleave) {
  const Layout& l = LAYOUTS[4];
  std::string path = create(l);
  DbfLockSleepFunction previous = dbfSetLockSleep([](U32) { bossleep(1); });
  constexpr int WRITERS = 3, VALUES = 30;
  std::vector<std::vector<std::pair<U32, std::string>>> results(WRITERS);
  std::vector<std::thread> threads;
  for (int t = 0; t < WRITERS; ++t) {
    threads.emplace_back([&, t] {
      DbfMemoFile memo;
      if (memo.openPath(path, l.Type, false) != UTSUCCESS) return;
      DbfTableLocks locks(nullptr, DbfLockLayout{FOX_LOCKING, 65, 20, true});
      DbfMemoWriter w(memo, &locks);
      for (int i = 0; i < VALUES; ++i) {
        std::string v = valueOf(100 + (i * 397 + t * 131) % 3000, false, static_cast<unsigned>(t * 1000 + i));
        bool ok = false;
        // Some values replace the writer's previous one, in place when it fits.
        U32 old = i % 3 == 2 ? results[t].back().first : 0;
        U32 block = writeValue(w, old, 'M', v, i % 2 ? std::vector<size_t>{97, 1201} : std::vector<size_t>{}, ok);
        if (!ok) return;
        if (old != 0) results[t].pop_back();
        results[t].push_back({block, v});
      }
    });
  }
  for (std::thread& th : threads) th.join();
  dbfSetLockSleep(previous);
  DbfMemoFile reader;
  ASSERT_EQ(reader.openPath(path, l.Type, true), UTSUCCESS);
  std::vector<std::pair<U64, U64>> extents;
  for (int t = 0; t < WRITERS; ++t) {
    ASSERT_GE(results[t].size(), static_cast<size_t>(VALUES * 2 / 3)) << "writer " << t << " stopped";
    for (auto& [block, v] : results[t]) {
      std::string got;
      ASSERT_EQ(reader.readValue(block, 'M', got), UTSUCCESS);
      EXPECT_TRUE(got == v) << "writer " << t << " block " << block;
      extents.push_back({static_cast<U64>(block) * l.BlockSize, static_cast<U64>(block) * l.BlockSize + 8 + v.size()});
    }
  }
  std::sort(extents.begin(), extents.end());
  for (size_t i = 1; i < extents.size(); ++i) EXPECT_LE(extents[i - 1].second, extents[i].first);
  std::vector<U8> img = readFile(path);
  EXPECT_EQ(headerNext(img, l.Type), img.size() / l.BlockSize);
}
