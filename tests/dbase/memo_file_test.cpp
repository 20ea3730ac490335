// Memo files in each layout: finding, headers, values read whole and in pieces, damage.
#include <gtest/gtest.h>

#include "dbase/table/memo_file.h"
#include "table_image_builder.h"

using namespace dbftest;

namespace {

// Byte i is 'a' + (i * 7) % 26, giving "ahovc..."; 7 and 26 share no factor, so all 26 letters
// pass before a repeat and a piece shifted by a few bytes does not compare equal. No byte is 0x1A,
// so the same values can be stored as dBASE III text.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

// Lengths on both sides of a 512-byte block: 504 plus an 8-byte value header fills it exactly and
// 505 spills over, while 511 and 512 put the first text terminator on the last byte of a block or
// the first byte of the next.
const size_t SIZES[] = {0, 1, 504, 505, 511, 512, 513, 2000};

}  // namespace

TEST(MemoFile, PathOfTheCompanionFile) {
  EXPECT_EQ(dbfMemoFilePath("/d/emp.dbf", DBASE3, false), "/d/emp.dbt");
  EXPECT_EQ(dbfMemoFilePath("/d/emp.DBF", FOXPRO, true), "/d/emp.FPT");
  EXPECT_EQ(dbfMemoFilePath("/d/emp", FOXPRO3, false), "/d/emp.fpt");
  EXPECT_EQ(dbfMemoFilePath("/d/base.dbc", FOXPRO3_DB, false), "/d/base.dct");
  // Only a dot after the last slash starts an extension; cutting at the last dot of the whole path
  // would give "/d.dbt".
  EXPECT_EQ(dbfMemoFilePath("/d.x/emp", DBASE4, false), "/d.x/emp.dbt");
}

TEST(MemoFile, EachLayoutReadsValuesOfEverySize) {
  TempDir dir;
  std::vector<std::string> values;
  for (size_t n : SIZES) values.push_back(pattern(n));
  std::vector<MemoValue> fox;
  // The 1 is the FoxPro signature for memo text, which the 'M' reads below require.
  for (const std::string& v : values) fox.push_back({v, 1});

  struct Layout {
    const char* Name;
    MemoType Type;
    std::vector<U8> Image;
    std::vector<U32> Blocks;
    U32 BlockSize;
  };
  std::vector<Layout> layouts(4);
  layouts[0] = {"dbase3", DBASE3, {}, {}, 512};
  layouts[0].Image = buildDbt3(values, layouts[0].Blocks);
  // Both dBASE IV images are opened as DBASE3, so the block size of 64 in the next layout can only
  // come from the reader recognising the file header.
  layouts[1] = {"dbase4-512", DBASE3, {}, {}, 512};
  layouts[1].Image = buildDbt4(512, values, layouts[1].Blocks, "dbase4-5");
  layouts[2] = {"dbase4-64", DBASE3, {}, {}, 64};
  layouts[2].Image = buildDbt4(64, values, layouts[2].Blocks, "dbase4-6");
  layouts[3] = {"foxpro-32", FOXPRO3, {}, {}, 32};
  layouts[3].Image = buildFpt(32, fox, layouts[3].Blocks);

  for (Layout& l : layouts) {
    std::string path = dir.write(std::string(l.Name) + ".mem", l.Image);
    DbfMemoFile memo;
    utCurrentErrors().clear();
    ASSERT_EQ(memo.openPath(path, l.Type, true), UTSUCCESS) << l.Name << lastErrorText();
    EXPECT_EQ(memo.getBlockSize(), l.BlockSize) << l.Name;
    for (size_t i = 0; i < values.size(); ++i) {
      std::string got;
      ASSERT_EQ(memo.readValue(l.Blocks[i], 'M', got), UTSUCCESS) << l.Name << " " << SIZES[i];
      EXPECT_EQ(got, values[i]) << l.Name << " " << SIZES[i];
    }
  }
}

TEST(MemoFile, DbaseFourHeaderDecidesTheLayout) {
  TempDir dir;
  std::vector<U32> blocks;
  std::vector<U8> img = buildDbt4(512, {"hello"}, blocks, "T");
  DbfMemoFile memo;
  ASSERT_EQ(memo.openPath(dir.write("t.dbt", img), DBASE3, true), UTSUCCESS);
  EXPECT_EQ(memo.getMemoVersion(), DBASE4);
  // Version other than 0x0102: dBASE III with 512-byte blocks, whatever the block size says.
  img[18] = 0;
  // A block size that differs from 512 is planted so that the 512 expected below proves the field
  // was ignored.
  utStoreLe16(&img[20], 64);
  DbfMemoFile old;
  ASSERT_EQ(old.openPath(dir.write("u.dbt", img), DBASE3, true), UTSUCCESS);
  EXPECT_EQ(old.getMemoVersion(), DBASE3);
  EXPECT_EQ(old.getBlockSize(), 512u);
  // The same file of a dBASE IV table (version byte 0x8B; some writers leave the mark zero): the
  // values are read by their block headers, with the block size the header gives.
  blocks.clear();
  // With its 8-byte header the second value takes 308 bytes, or five blocks of 64; a reader
  // assuming 512-byte blocks would look for it at the wrong offset.
  img = buildDbt4(64, {"hello", std::string(300, 'x')}, blocks, "T");
  img[18] = img[19] = 0;
  DbfMemoFile unmarked;
  utCurrentErrors().clear();
  ASSERT_EQ(unmarked.openPath(dir.write("w.dbt", img), DBASE4, true), UTSUCCESS);
  EXPECT_EQ(unmarked.getMemoVersion(), DBASE4);
  EXPECT_EQ(unmarked.getBlockSize(), 64u);
  // The header names T while the file is w.dbt, yet an unmarked header must not raise even the
  // name warning tested below.
  EXPECT_TRUE(utCurrentErrors().getCount() == 0);
  std::string got;
  ASSERT_EQ(unmarked.readValue(blocks[1], 'M', got), UTSUCCESS) << lastErrorText();
  EXPECT_EQ(got, std::string(300, 'x'));
  // A header naming another table is a warning only.
  utCurrentErrors().clear();
  DbfMemoFile other;
  ASSERT_EQ(other.openPath(dir.write("v.dbt", buildDbt4(512, {"x"}, blocks, "OTHER")), DBASE3, true), UTSUCCESS);
  EXPECT_EQ(lastError(), DBF_WARN_MEMO_NAME);
}

TEST(MemoFile, DbaseThreeTextInsideDbaseFourFileAndSoftBreaks) {
  TempDir dir;
  std::vector<U32> blocks;
  std::vector<U8> img = buildDbt4(64, {"x"}, blocks, "T");
  // The image length is a multiple of 64, so text appended at its end starts exactly on this
  // block, with no group header before it.
  U32 textBlock = static_cast<U32>(img.size() / 64);
  // The pair 0x8D 0x0A is a soft break and is dropped; the 0x8D before the x has no line feed
  // after it and must survive.
  std::string text = "line\x8D\nnext\x8D" "x\x1A\x1A";
  img.insert(img.end(), text.begin(), text.end());
  img.resize(img.size() + 64, 0);
  DbfMemoFile memo;
  ASSERT_EQ(memo.openPath(dir.write("t.dbt", img), DBASE3, true), UTSUCCESS);
  std::string got;
  ASSERT_EQ(memo.readValue(textBlock, 'M', got), UTSUCCESS);
  EXPECT_EQ(got, "linenext\x8Dx");
  // In pieces of 3 bytes the lengths ignore the dropped soft breaks.
  DbfMemoReadState state;
  U8 buf[3];
  DbfMemoPiece piece;
  ASSERT_EQ(memo.readPiece(state, textBlock, 'M', buf, piece), UTSUCCESS);
  // The text is 12 bytes before its terminator and 10 without the soft break, so 7 remain after
  // the first 3. Counting raw bytes would give 9, although the break itself lies beyond this first
  // piece.
  EXPECT_EQ(piece.BytesRemaining, 7u);
  EXPECT_TRUE(state.Dbase3MemoIn4Dbt);
  std::string joined(reinterpret_cast<char*>(buf), piece.Length);
  while (piece.more()) {
    // The block number matters only on the first call; later pieces continue from the position
    // kept in state, so 0 is passed.
    ASSERT_EQ(memo.readPiece(state, 0, 'M', buf, piece), UTSUCCESS);
    joined.append(reinterpret_cast<char*>(buf), piece.Length);
  }
  EXPECT_EQ(joined, "linenext\x8Dx");
}

TEST(MemoFile, TenMegabytesInPiecesWithRemainingLengths) {
  TempDir dir;
  // The extra 17 bytes make the length odd, so no even buffer size divides it and the last piece
  // is a short one.
  const std::string big = pattern(10 * 1024 * 1024 + 17);
  std::vector<U32> b3, b4, bf;
  struct Case {
    const char* Name;
    MemoType Type;
    std::vector<U8> Image;
    U32 Block;
  } cases[] = {{"d3", DBASE3, buildDbt3({big}, b3), 0},
               {"d4", DBASE3, buildDbt4(1024, {big}, b4, "d4"), 0},
               {"fp", FOXPRO, buildFpt(64, {{big, 1}}, bf), 0}};
  // The builders fill these vectors while the array is being initialised, so the block numbers are
  // copied in afterwards.
  cases[0].Block = b3[0];
  cases[1].Block = b4[0];
  cases[2].Block = bf[0];
  std::vector<U8> buf(DBF_LONG_FIELD_BUFFER_SIZE);
  for (Case& c : cases) {
    DbfMemoFile memo;
    ASSERT_EQ(memo.openPath(dir.write(std::string(c.Name) + ".m", c.Image), c.Type, true), UTSUCCESS);
    DbfMemoReadState state;
    DbfMemoPiece piece;
    U64 delivered = 0;
    bool same = true;
    U32 block = c.Block;
    do {
      ASSERT_EQ(memo.readPiece(state, block, 'M', buf, piece), UTSUCCESS) << c.Name;
      block = 0;
      same = same && std::memcmp(buf.data(), big.data() + delivered, piece.Length) == 0;
      delivered += piece.Length;
      // The remaining length must be exact from the first piece on. dBASE III text stores no
      // length, so the reader has to locate the terminator before it can report this.
      ASSERT_EQ(piece.BytesRemaining, big.size() - delivered) << c.Name;
      // Only the last piece may be short; this also stops the loop if a reader kept returning
      // empty pieces with more to come.
      ASSERT_TRUE(piece.Length == buf.size() || !piece.more()) << c.Name;
    } while (piece.more());
    EXPECT_EQ(delivered, big.size()) << c.Name;
    EXPECT_TRUE(same) << c.Name;
    // Delivering the last piece ends the read by itself, with no closing call.
    EXPECT_FALSE(state.isInProgress());
  }
}

TEST(MemoFile, DamagedFilesGiveErrorsNeverWrongValues) {
  TempDir dir;
  std::vector<U32> blocks;
  struct Case {
    const char* What;
    MemoType Type;
    std::vector<U8> Image;
    U32 Block;     // 0: the open itself must fail
    U8 FieldType;
  };
  std::vector<Case> cases;
  {
    std::vector<U8> img = buildFpt(64, {{"abc", 1}}, blocks);
    img[6] = img[7] = 0;
    cases.push_back({"fpt block size 0", FOXPRO, img, 0, 'M'});
  }
  {
    std::vector<U8> img = buildDbt4(512, {"abc"}, blocks, "c");
    img[20] = img[21] = 0;
    cases.push_back({"dbt4 block size 0", DBASE3, img, 0, 'M'});
  }
  // Block sizes below the header's 24 bytes put block 1 inside the header: every value
  // would read as NULL. With or without the version mark.
  for (U16 size : {1, 3, 23}) {
    for (bool marked : {true, false}) {
      std::vector<U8> img = buildDbt4(512, {"abc"}, blocks, "c");
      utStoreLe16(&img[20], size);
      if (!marked) img[18] = img[19] = 0;
      // The unmarked image is opened as DBASE4 because under DBASE3 it would count as a dBASE III
      // file with fixed 512-byte blocks, and its bad block size would never be examined.
      cases.push_back({marked ? "dbt4 block size below 24" : "unmarked dbt4 block size below 24",
                       marked ? DBASE3 : DBASE4, img, 0, 'M'});
    }
  }
  // Five bytes end before the block size, which a FoxPro header keeps in bytes 6 and 7.
  cases.push_back({"fpt header short", FOXPRO, std::vector<U8>(5, 0), 0, 'M'});
  blocks.clear();
  cases.push_back({"block past the end", FOXPRO, buildFpt(64, {{"abc", 1}}, blocks), 1000, 'M'});
  blocks.clear();
  cases.push_back({"dbt3 block past the end", DBASE3, buildDbt3({"abc"}, blocks), 77, 'M'});
  {
    // Emptied before building, so that blocks[0] can only mean a block of this image.
    blocks.clear();
    std::vector<U8> img = buildFpt(64, {{"abc", 1}}, blocks);
    // Bytes 4 to 7 of a FoxPro value hold its big-endian length. About 2 GB is claimed here for a
    // 3-byte value, so the length has to be checked against the file size.
    utStoreBe32(&img[64 * blocks[0] + 4], 0x7FFFFFFF);
    cases.push_back({"length past the end", FOXPRO, img, blocks[0], 'M'});
  }
  {
    blocks.clear();
    std::vector<U8> img = buildDbt4(64, {"abc"}, blocks, "c");
    // The group length includes its own 8-byte header, so 8 is the minimum; subtracting 8 from 5
    // in unsigned arithmetic would wrap to nearly 4 GB.
    utStoreLe32(&img[64 * blocks[0] + 4], 5);
    cases.push_back({"group length below 8", DBASE3, img, blocks[0], 'M'});
  }
  {
    blocks.clear();
    std::vector<U8> img = buildFpt(64, {{"abc", 2}}, blocks);
    cases.push_back({"general block read as memo", FOXPRO, img, blocks[0], 'M'});
  }
  {
    // The zero block serves as a dBASE III header, which puts the text at block 1; it runs to the
    // end of the file without a 0x1A.
    std::vector<U8> img(512, 0);
    std::string t = "no terminator";
    img.insert(img.end(), t.begin(), t.end());
    cases.push_back({"text without terminator", DBASE3, img, 1, 'M'});
  }
  for (Case& c : cases) {
    utCurrentErrors().clear();
    DbfMemoFile memo;
    std::string path = dir.write("damaged.mem", c.Image);
    UtStatus st = memo.openPath(path, c.Type, true);
    std::string got;
    if (c.Block == 0) {
      EXPECT_EQ(st, UTFAILURE) << c.What;
    } else {
      ASSERT_EQ(st, UTSUCCESS) << c.What;
      EXPECT_EQ(memo.readValue(c.Block, c.FieldType, got), UTFAILURE) << c.What;
    }
    EXPECT_EQ(lastError(), DBF_ERR_MEMO) << c.What;
    // The message must name the file as well as carry the error code, whether the open or the read
    // failed.
    EXPECT_NE(lastErrorText().find("damaged.mem"), std::string::npos) << c.What;
  }
}

TEST(MemoFile, FoxSignaturesAcceptedPerType) {
  TempDir dir;
  std::vector<U32> blocks;
  std::vector<U8> img = buildFpt(64, {{"m", 1}, {"g", 2}, {"p", 0}, {"x", 7}}, blocks);
  DbfMemoFile memo;
  ASSERT_EQ(memo.openPath(dir.write("t.fpt", img), FOXPRO, true), UTSUCCESS);
  // Value is an index into blocks, not a signature: index 0 has signature 1 and index 2 has
  // signature 0. 'G' accepts signatures 1 and 2, 'M' refuses 0 and 2, 'P' refuses 1, and the
  // unlisted signature 7 is readable as 'M' or 'B'.
  struct Case {
    int Value;
    U8 Type;
    bool Ok;
  } cases[] = {{0, 'M', true}, {0, 'G', true}, {0, 'P', false}, {1, 'G', true}, {1, 'M', false},
               {2, 'P', true}, {2, 'M', false}, {3, 'M', true},  {3, 'B', true}};
  for (const Case& c : cases) {
    std::string got;
    EXPECT_EQ(memo.readValue(blocks[c.Value], c.Type, got) == UTSUCCESS, c.Ok) << c.Value << " " << c.Type;
  }
}

TEST(MemoFile, CompanionFoundInTheOtherExtensionCase) {
  TempDir dir;
  std::vector<U32> blocks;
  dir.write("t.DBT", buildDbt3({"abc"}, blocks));
  DbfMemoFile memo;
  ASSERT_EQ(memo.open(dir.file("t.dbf"), DBASE3, false, true), UTSUCCESS);
  // The path reported is that of the file found on disk, not the lower-case name derived from the
  // table.
  EXPECT_EQ(memo.getPath(), dir.file("t.DBT"));
  DbfMemoFile missing;
  // With no companion in either case the open fails as file not found, which keeps a missing memo
  // file distinct from a damaged one.
  EXPECT_EQ(missing.open(dir.file("none.dbf"), DBASE3, false, true), UTFAILURE);
  EXPECT_EQ(lastError(), UT_ERR_FILE_NOT_FOUND);
}
