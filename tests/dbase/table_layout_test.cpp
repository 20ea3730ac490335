// Header and column descriptor validation: accepted versions, damaged headers, VFP extensions.
#include <gtest/gtest.h>

#include "dbase/table/table_layout.h"
#include "table_image_builder.h"

using namespace dbftest;

namespace {

// Builds a shape with four columns of widths 10, 8, 8 and 1, so a record takes 28 bytes with its
// deletion flag. The tests turn such a shape into file bytes with buildTable, sometimes patch
// those bytes, run them through parse and then check the layout and the error list. Cases that
// patch bytes depend on this column order, since descriptor i starts at 32 + 32 * i, counted from
// 0.
TableShape simpleTable(U8 version) {
  TableShape s;
  s.Version = version;
  s.Columns = {{"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1}};
  return s;
}

// The path is fixed so that tests can look for it in the text of a recorded error. No file is
// opened under it, because the bytes come from img.
UtStatus parse(const std::vector<U8>& img, DbfTableLayout& layout, const DbfLayoutOptions& o = {}) {
  return dbfParseTableLayout("dir/t.dbf", img, o, layout);
}

}  // namespace

TEST(TableLayout, HeaderRecordsPinTheirBytes) {
  U8 raw[32] = {};
  DbfFileHeader h;
  h.Version = 0x8B;
  h.NumRecords = 0x01020304;
  h.HeaderLength = 0x0A0B;
  h.RecordLength = 0x0C0D;
  h.TableFlags = DBF_TABLE_HAS_PRODUCTION;
  ASSERT_TRUE(h.encode(raw));
  EXPECT_EQ(raw[0], 0x8B);
  // Multi-byte numbers are stored low byte first: 0x01020304 puts 0x04 in byte 4 and 0x01 in byte
  // 7.
  EXPECT_EQ(raw[4], 0x04);
  EXPECT_EQ(raw[7], 0x01);
  EXPECT_EQ(raw[8], 0x0B);
  EXPECT_EQ(raw[9], 0x0A);
  EXPECT_EQ(raw[10], 0x0D);
  EXPECT_EQ(raw[28], 0x01);
  DbfFileHeader back;
  // One byte short of the 32-byte header must be refused, not decoded in part.
  EXPECT_FALSE(back.decode(std::span<const U8>(raw, 31)));
  ASSERT_TRUE(back.decode(raw));
  EXPECT_EQ(back.NumRecords, 0x01020304u);
  DbfFieldDescriptor d;
  EXPECT_FALSE(d.decode(std::span<const U8>(raw, 20)));
  // The date of last update and the count, as every write of them encodes them.
  h.setUpdateDate(BosDate{2026, 12, 24});
  U8 update[DBF_HEADER_DATE_AND_COUNT_SIZE] = {};
  // Three date bytes and four count bytes need 7, so a buffer of 6 is refused.
  EXPECT_FALSE(h.encodeDateAndCount(std::span<U8>(update, 6)));
  ASSERT_TRUE(h.encodeDateAndCount(update));
  // The year is stored as its distance from 1900, so 2026 becomes 126. Month and day follow, then
  // the count with its low byte first.
  const U8 expected[] = {126, 12, 24, 0x04, 0x03, 0x02, 0x01};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), update));
  // Encoding the whole header must give the same seven bytes as the partial encoding, or the two
  // ways of writing would disagree on disk.
  ASSERT_TRUE(h.encode(raw));
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), raw + DBF_HEADER_UPDATE_DATE_OFFSET));
}

TEST(TableLayout, AcceptedAndRefusedVersionBytes) {
  struct Case {
    U8 Version;
    bool Accepted;
    // The memo type is compared only for accepted versions; in the refused rows it merely fills
    // the field. 0x30 gives DBASE3 here because this shape has no memo column or memo flag;
    // VfpMemoTypesAndBackLink covers the case that has them.
    MemoType Memo;
  } cases[] = {{0x03, true, DBASE3}, {0x83, true, DBASE3}, {0x8B, true, DBASE3}, {0xF5, true, FOXPRO},
               {0x30, true, DBASE3}, {0x7B, true, DBASE3}, {0x02, false, DBASE3}, {0x04, false, DBASE3},
               {0x31, false, DBASE3}, {0x8C, false, DBASE3}, {0x00, false, DBASE3}};
  for (const Case& c : cases) {
    // The error list outlives a parse, so it is emptied for each case; otherwise the count of 1
    // below would include earlier refusals.
    utCurrentErrors().clear();
    DbfTableLayout layout;
    UtStatus st = parse(buildTable(simpleTable(c.Version)), layout);
    EXPECT_EQ(st == UTSUCCESS, c.Accepted) << std::hex << int(c.Version);
    if (c.Accepted) {
      EXPECT_EQ(layout.MemoVersion, c.Memo);
      EXPECT_EQ(layout.getNumFields(), 4u);
    } else {
      EXPECT_EQ(lastError(), DBF_ERR_INVALID_FILE);
      EXPECT_NE(lastErrorText().find("dir/t.dbf"), std::string::npos);
      EXPECT_EQ(utCurrentErrors().getCount(), 1u);
    }
  }
}

TEST(TableLayout, ColumnsGetOffsetsWidthsAndTypes) {
  TableShape s = simpleTable(0x03);
  s.Columns.push_back({"LONGTEXT", 'C', 300});
  DbfTableLayout layout;
  ASSERT_EQ(parse(buildTable(s), layout), UTSUCCESS);
  ASSERT_EQ(layout.getNumFields(), 5u);
  EXPECT_EQ(layout.Fields[0].FieldOffset, 1u);
  // Offsets count from the start of the record, where byte 0 is the deletion flag: NAME takes
  // bytes 1 to 10, so AMOUNT starts at 11.
  EXPECT_EQ(layout.Fields[1].FieldOffset, 11u);
  EXPECT_EQ(layout.Fields[1].Scale, 2);
  // The decimal point takes one of the eight characters, which leaves seven digits.
  EXPECT_EQ(layout.Fields[1].Precision, 7u);
  // 300 does not fit in one byte; a parser that kept only the low byte would report 44.
  EXPECT_EQ(layout.Fields[4].Width, 300);
  EXPECT_EQ(layout.Fields[4].NativeType, 'C');
  EXPECT_EQ(layout.RecWidth, 1 + 10 + 8 + 8 + 1 + 300);
  EXPECT_EQ(layout.BeginData, 32 + 5 * 32 + 1);
  // The lookup ignores case and returns the address of the entry inside Fields, not a copy.
  EXPECT_EQ(layout.getFieldFromName("amount"), &layout.Fields[1]);
  EXPECT_EQ(layout.getFieldFromName("nope"), nullptr);
}

// Each case damages a valid image; the result is 4015 (or 4016) with the file name.
TEST(TableLayout, DamagedHeadersAreRefusedWithTheFileName) {
  struct Case {
    const char* What;
    // Each damage starts from simpleTable(0x03). In a descriptor, byte 11 is the type, byte 16 the
    // width and byte 17 the scale, so 32 + 32 + 17 is the scale of AMOUNT; setting it to 8 makes
    // it equal to the width.
    void (*Damage)(std::vector<U8>&);
    U32 Error;
  } cases[] = {
      {"short header", [](std::vector<U8>& b) { b.resize(20); }, DBF_ERR_INVALID_FILE},
      {"unknown version", [](std::vector<U8>& b) { b[0] = 0x02; }, DBF_ERR_INVALID_FILE},
      {"encrypted", [](std::vector<U8>& b) { b[15] = 1; }, DBF_ERR_ENCRYPTED},
      {"terminator missing", [](std::vector<U8>& b) { b[32 + 4 * 32] = 0x20; }, DBF_ERR_INVALID_FILE},
      {"descriptors cut", [](std::vector<U8>& b) { b.resize(32 + 2 * 32 + 5); }, DBF_ERR_INVALID_FILE},
      {"widths short of record length", [](std::vector<U8>& b) { utStoreLe16(&b[10], utLoadLe16(&b[10]) + 2); },
       DBF_ERR_INVALID_FILE},
      {"bad type letter", [](std::vector<U8>& b) { b[32 + 11] = 'X'; }, DBF_ERR_INVALID_FILE},
      {"header length below the descriptors",
       [](std::vector<U8>& b) { utStoreLe16(&b[8], 32 + 4 * 32); }, DBF_ERR_INVALID_FILE},
      {"header length below 32", [](std::vector<U8>& b) { utStoreLe16(&b[8], 5); }, DBF_ERR_INVALID_FILE},
      {"scale not below the width", [](std::vector<U8>& b) { b[32 + 32 + 17] = 8; }, DBF_ERR_INVALID_FILE},
      {"date of width 6",
       [](std::vector<U8>& b) {
         // The record length drops from 28 to 26 along with the width, so the widths still add up
         // and the date width is the only thing wrong.
         b[32 + 64 + 16] = 6;
         utStoreLe16(&b[10], utLoadLe16(&b[10]) - 2);
       },
       DBF_ERR_INVALID_FILE},
      {"no columns",
       [](std::vector<U8>& b) {
         // The terminator replaces the first descriptor. Header length 33 and record length 1
         // agree with a table of no columns, so the refusal comes from the empty column list
         // alone.
         b[32] = 0x0D;
         utStoreLe16(&b[8], 33);
         utStoreLe16(&b[10], 1);
       },
       DBF_ERR_INVALID_FILE},
  };
  for (const Case& c : cases) {
    utCurrentErrors().clear();
    // A fresh image for each case keeps one damage from carrying over into the next.
    std::vector<U8> img = buildTable(simpleTable(0x03));
    c.Damage(img);
    DbfTableLayout layout;
    EXPECT_EQ(parse(img, layout), UTFAILURE) << c.What;
    EXPECT_EQ(lastError(), c.Error) << c.What;
    EXPECT_NE(lastErrorText().find("dir/t.dbf"), std::string::npos) << c.What;
    EXPECT_EQ(utCurrentErrors().getCount(), 1u) << c.What;
  }
}

TEST(TableLayout, VfpNullFlagsAndHiddenColumns) {
  TableShape s;
  s.Version = DBF_FOXPRO3_FILE;
  s.Columns = {{"A", 'I', 4, 0, DBF_FIELD_NULLABLE},
               {"HIDDEN", 'C', 3, 0, DBF_FIELD_SYSTEM},
               {"B", 'C', 5, 0, DBF_FIELD_NULLABLE | DBF_FIELD_BINARY},
               {"C", 'N', 5, 1},
               {"_NullFlags", '0', 1, 0, DBF_FIELD_SYSTEM | DBF_FIELD_BINARY}};
  DbfTableLayout layout;
  ASSERT_EQ(parse(buildTable(s), layout, {.SupportsNotNull = true}), UTSUCCESS);
  // Five descriptors give three fields: the two system columns are left out of Fields, and the
  // null flags column is reached through pNullFlags.
  ASSERT_EQ(layout.getNumFields(), 3u);
  EXPECT_EQ(layout.Fields[0].NullFlagNum, 1u);
  EXPECT_EQ(layout.Fields[1].Name, "B");
  // The hidden column still occupies its 3 bytes in the record, so B starts at 1 + 4 + 3 = 8.
  EXPECT_EQ(layout.Fields[1].FieldOffset, 1u + 4 + 3);
  // Ranks start at 1 and count nullable columns only: A is 1, B is 2, and C, which is not
  // nullable, has 0.
  EXPECT_EQ(layout.Fields[1].NullFlagNum, 2u);
  EXPECT_FALSE(layout.Fields[1].ApplyTranslation);
  EXPECT_EQ(layout.Fields[2].NullFlagNum, 0u);
  EXPECT_FALSE(layout.Fields[2].Nullable);
  ASSERT_TRUE(layout.pNullFlags);
  EXPECT_EQ(layout.pNullFlags->FieldOffset, 1u + 4 + 3 + 5 + 5);
  EXPECT_EQ(layout.pNullFlags->Width, 1);
  ASSERT_TRUE(layout.pNullInsertFlags);
  EXPECT_EQ(layout.pNullInsertFlags->nullFlags.size(), 1u);
  EXPECT_TRUE(layout.pOwnerDatabase.empty());
  EXPECT_FALSE(layout.ReadOnly);
}

TEST(TableLayout, NullableColumnsMustFitTheNullFlagsWidth) {
  TableShape s;
  s.Version = DBF_FOXPRO3_FILE;
  // Nine nullable columns need nine bits, and a bitmap of width 1 has eight. Width 2 gives
  // sixteen, so the same columns then pass.
  for (int i = 0; i < 9; ++i) s.Columns.push_back({"N" + std::to_string(i), 'I', 4, 0, DBF_FIELD_NULLABLE});
  s.Columns.push_back({"_NullFlags", '0', 1, 0, DBF_FIELD_SYSTEM});
  DbfTableLayout layout;
  EXPECT_EQ(parse(buildTable(s), layout), UTFAILURE);
  EXPECT_EQ(lastError(), DBF_ERR_INVALID_FILE);
  s.Columns.back().Width = 2;
  EXPECT_EQ(parse(buildTable(s), layout), UTSUCCESS);
  s.Columns.pop_back();  // nullable columns without a bitmap (real files have them): no ranks
  ASSERT_EQ(parse(buildTable(s), layout), UTSUCCESS);
  EXPECT_EQ(layout.Fields[0].NullFlagNum, 0u);
}

TEST(TableLayout, VfpDoubleColumnsWhateverTheirFlags) {
  // In a VFP table a B column is a double whatever its flag bits say, so it becomes 'b' and does
  // not count as a memo.
  for (U8 flags : {0, 2, 4, 12}) {
    TableShape s;
    s.Version = DBF_FOXPRO3_FILE;
    s.Columns = {{"D", 'B', 8, 2, flags}, {"_NullFlags", '0', 1, 0, DBF_FIELD_SYSTEM}};
    DbfTableLayout layout;
    ASSERT_EQ(parse(buildTable(s), layout), UTSUCCESS) << int(flags);
    EXPECT_EQ(layout.Fields[0].NativeType, 'b') << int(flags);
    EXPECT_FALSE(layout.HasMemo);
  }
  // Outside VFP files a B column is a binary memo, its flags cleared.
  TableShape s;
  s.Version = 0x8B;
  s.Columns = {{"BIN", 'B', 10, 0, 4}};
  DbfTableLayout layout;
  ASSERT_EQ(parse(buildTable(s), layout), UTSUCCESS);
  EXPECT_EQ(layout.Fields[0].NativeType, 'B');
  EXPECT_EQ(layout.Fields[0].Flags, 0);
  EXPECT_TRUE(layout.HasMemo);
}

TEST(TableLayout, VfpMemoTypesAndBackLink) {
  TableShape s;
  s.Version = DBF_FOXPRO3_FILE;
  s.TableFlags = DBF_TABLE_HAS_MEMO | DBF_TABLE_HAS_PRODUCTION;
  s.Columns = {{"NOTES", 'M', 4}, {"BINMEMO", 'M', 4, 0, DBF_FIELD_BINARY}, {"WHEN", 'T', 8}, {"PRICE", 'Y', 8}};
  s.BackLink = "../data/sales.dbc";
  DbfTableLayout layout;
  // Emptied first because the warning checked below has to come from this parse.
  utCurrentErrors().clear();
  ASSERT_EQ(parse(buildTable(s), layout), UTSUCCESS);
  EXPECT_EQ(layout.MemoVersion, FOXPRO3);
  EXPECT_EQ(layout.ProductionIndex, DBF_CDX_PRODUCTION);
  EXPECT_EQ(layout.Fields[1].NativeType, 'G');
  EXPECT_EQ(layout.Fields[3].Scale, 4);
  EXPECT_EQ(layout.pOwnerDatabase, "../data/sales.dbc");
  // A back link makes the table read-only when it is opened outside its container. The parse still
  // succeeds and leaves only a warning.
  EXPECT_TRUE(layout.ReadOnly);
  EXPECT_EQ(lastError(), DBF_WARN_OUTSIDE_CONTAINER);
  EXPECT_TRUE(utCurrentErrors().getLastError()->isWarning());

  utCurrentErrors().clear();
  // The same layout object is parsed into again, so ReadOnly must be reset and not keep its
  // earlier value.
  ASSERT_EQ(parse(buildTable(s), layout, {.InsideDatabaseContainer = true}), UTSUCCESS);
  EXPECT_FALSE(layout.ReadOnly);
  EXPECT_EQ(utCurrentErrors().getCount(), 0u);

  s.TableFlags = DBF_TABLE_IS_DBC | DBF_TABLE_HAS_MEMO;
  ASSERT_EQ(parse(buildTable(s), layout, {.InsideDatabaseContainer = true}), UTSUCCESS);
  EXPECT_EQ(layout.MemoVersion, FOXPRO3_DB);

  // The back-link area must be there in full.
  std::vector<U8> img = buildTable(s);
  // Keeps the header, four descriptors and the terminator, but only 100 bytes of the area that
  // follows them.
  img.resize(32 + 4 * 32 + 1 + 100);
  EXPECT_EQ(parse(img, layout), UTFAILURE);
  EXPECT_EQ(lastError(), DBF_ERR_INVALID_FILE);
}

TEST(TableLayout, ContainerReadOnlyWarnsOnce) {
  utCurrentErrors().clear();
  DbfTableLayout layout;
  ASSERT_EQ(parse(buildTable(simpleTable(0x03)), layout, {.ContainerReadOnly = true}), UTSUCCESS);
  EXPECT_TRUE(layout.ReadOnly);
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
  EXPECT_EQ(lastError(), DBF_WARN_CONTAINER_READ_ONLY);
}

TEST(TableLayout, ProductionIndexFlagAndMdxTags) {
  std::vector<U8> img = buildTable(simpleTable(0x8B));
  img[28] = DBF_TABLE_HAS_PRODUCTION;
  DbfTableLayout layout;
  ASSERT_EQ(parse(img, layout), UTSUCCESS);
  EXPECT_EQ(layout.ProductionIndex, DBF_CDX_PRODUCTION);
  // With the production flag set, a nonzero byte 31 in a column descriptor changes the index kind
  // from CDX to MDX.
  img[32 + 31] = 1;
  ASSERT_EQ(parse(img, layout), UTSUCCESS);
  EXPECT_EQ(layout.ProductionIndex, DBF_MDX_PRODUCTION);
}

TEST(TableLayout, NullFlagsBitmapAddressing) {
  DbfNullFlagsField f;
  // The bitmap sits at record offset 5 and is 2 bytes wide. Rank n uses bit (n - 1) % 8 of byte (n
  // - 1) / 8: rank 9 is bit 0 of byte 1, and rank 17 would need a third byte.
  f.initialize(5, 2);
  f.setValueNull(1, true);
  f.setValueNull(9, true);
  f.setValueNull(17, true);  // outside: ignored
  EXPECT_EQ(f.nullFlags[0], 0x01);
  EXPECT_EQ(f.nullFlags[1], 0x01);
  EXPECT_TRUE(f.isValueNull(9));
  EXPECT_FALSE(f.isValueNull(2));
  EXPECT_FALSE(f.isValueNull(17));
  f.setValueNull(1, false);
  EXPECT_FALSE(f.isValueNull(1));
  // The record ends after the first bitmap byte. 0x80 there is rank 8, and the second byte, still
  // 0x01 from rank 9, must become 0 instead of keeping its old value.
  std::vector<U8> record(6, 0);
  record[5] = 0x80;
  f.loadFromRecord(record);  // only one of the two bytes is there
  EXPECT_TRUE(f.isValueNull(8));
  EXPECT_EQ(f.nullFlags[1], 0);
}
