// A .dbf record's stored bytes as expression values: every column type, Visual FoxPro null
// flags, blank numbers and dates as the xBase runtimes read them, and the table's alias.
#include <gtest/gtest.h>

#include "dbase/index/xbase_record_adapter.h"
#include "flat/date_time.h"
#include "flat/xbase_expr.h"
#include "table_image_builder.h"

using namespace dbftest;

namespace {

// Writes the low n bytes, lowest first: le(42, 4) gives 2A 00 00 00. n must not exceed 8, since a
// shift by 64 bits or more is undefined.
std::string le(U64 v, int n) {
  std::string s(static_cast<size_t>(n), '\0');
  for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// Copies the bit pattern instead of converting the number, which would lose the fraction.
std::string leDouble(F64 d) {
  U64 bits;
  std::memcpy(&bits, &d, 8);
  return le(bits, 8);
}

TEST(XbaseRecordAdapter, TypedValuesOfEveryColumnType) {
  TableShape s;
  s.Version = DBF_FOXPRO3_FILE;
  s.Columns = {{"NAME", 'C', 5, 0, 2}, {"CNT", 'I', 4},  {"PRICE", 'Y', 8, 4}, {"RATE", 'B', 8, 2},
               {"STAMP", 'T', 8},      {"BORN", 'D', 8}, {"OK", 'L', 1},       {"QTY", 'N', 6, 2},
               {"_NullFlags", '0', 1, 0, 5}};
  // These 28 bytes fill CNT to STAMP, so their order must follow Columns. 32500 at scale 4 is
  // 3.25, which makes PRICE * 2 equal 6.5. STAMP is a Julian day and then milliseconds: 49510000
  // is 13:45:10.
  const std::string common = le(42, 4) + le(32500, 8) + leDouble(1.5) +
                             le(static_cast<U64>(BaseDateToJulian(2024, 1, 31)), 4) + le(49510000, 4);
  // The first record ends in a flag byte with bit 0 set, which makes NAME null there; its BORN and
  // QTY are blank.
  s.Records = {std::string(" ") + "     " + common + "        " + "T" + "      " + "\x01",
               std::string("*") + "abc  " + common + "19690720" + "F" + " -1.25" + "\x00"};
  s.BackLink = "";
  const std::vector<U8> image = buildTable(s);
  DbfTableLayout layout;
  UtErrorKeeper list;
  UtErrorListScope scope(list);
  ASSERT_EQ(dbfParseTableLayout("/data/my-table.dbf", image, {}, layout), UTSUCCESS) << lastErrorText();
  // The hyphen of the file name becomes an underscore, so that my_table->CNT can be written in an
  // expression.
  DbfXbaseSchema schema(layout, dbfXbaseAliasOf("/data/my-table.dbf"));
  EXPECT_EQ(schema.getAlias(), "my_table");
  DbfXbaseRecord record(layout);

  struct Case {
    const char* Text;
    const char* First;   // over record 1
    const char* Second;  // over record 2
  };
  // Expected texts carry the type before the value, and character results keep their padding:
  // UPPER(NAME) is 'ABC  ' with two blanks.
  const Case cases[] = {
      {"ISNULL(NAME)", "L:T", "L:F"},
      {"UPPER(NAME)", "NULL", "C:'ABC  '"},
      {"NVL(NAME, 'none')", "C:'none'", "C:'abc  '"},
      {"my_table->CNT + 1", "N:43", "N:43"},
      {"PRICE * 2", "N:6.5", "N:6.5"},
      {"RATE", "N:1.5", "N:1.5"},
      {"TTOC(STAMP,1)", "C:'20240131134510'", "C:'20240131134510'"},
      {"EMPTY(BORN)", "L:T", "L:F"},
      {"DTOS(BORN)", "C:'        '", "C:'19690720'"},
      {"OK", "L:T", "L:F"},
      {"QTY", "N:0", "N:-1.25"},  // a blank number is 0
      {"STR(QTY,6,2)", "C:'  0.00'", "C:' -1.25'"},
      {"DELETED()", "L:F", "L:T"},
      {"RECNO()", "N:1", "N:2"},
  };
  for (const Case& c : cases) {
    FlatIndexExpr e;
    // Compiled once and evaluated for both records; just the record behind the adapter changes
    // between evaluations.
    ASSERT_EQ(e.compile(c.Text, schema), UTSUCCESS) << c.Text << ": " << lastErrorText();
    for (U32 r = 1; r <= 2; ++r) {
      // Records count from 1, so record 2 starts at BeginData + RecWidth.
      record.setRecord(std::span<const U8>(image.data() + layout.BeginData + (r - 1) * layout.RecWidth, layout.RecWidth), r);
      FlatXbaseValue v;
      ASSERT_EQ(e.evaluate(record, v), UTSUCCESS) << c.Text;
      std::string got = "NULL";
      if (!v.Null) {
        char buf[64];
        switch (v.Type) {
          case FlatXbaseType::Character: got = "C:'" + v.Text + "'"; break;
          case FlatXbaseType::Numeric: std::snprintf(buf, sizeof buf, "N:%.15g", v.Number), got = buf; break;
          case FlatXbaseType::Logical: got = v.Logical ? "L:T" : "L:F"; break;
          default: got = "?"; break;
        }
      }
      EXPECT_EQ(got, r == 1 ? c.First : c.Second) << c.Text << " record " << r;
    }
  }
  // A column the table does not have is 3920.
  FlatIndexExpr e;
  // One unknown column fails the whole compile, although NAME exists.
  EXPECT_EQ(e.compile("NAME + OTHER", schema), UTFAILURE);
  EXPECT_EQ(list.getLastErrorNumber(), FLAT_ERR_XBASE_CANNOT_EVALUATE);
}

}  // namespace
