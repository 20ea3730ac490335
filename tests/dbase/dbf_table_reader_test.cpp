// The read-only table reader: records by number, deletion flags, partial last record,
// record count refresh, memo values through the companion file.
#include <gtest/gtest.h>

#include <fstream>

#include "dbase/table/dbf_table_reader.h"
#include "table_image_builder.h"

using namespace dbftest;

TEST(DbfTableReader, RecordsFlagsAndPartialLastRecord) {
  TempDir dir;
  TableShape s;
  s.Version = 0x83;
  s.Columns = {{"NAME", 'C', 4}, {"NOTE", 'M', 10}};
  std::vector<U32> blocks;
  std::vector<U8> memo = buildDbt3({"first note", "second"}, blocks);
  s.Records = {" abcd         1", "*efgh         2", "#ijkl          ", " mnop        2 "};
  s.WriteEof = false;
  std::vector<U8> img = buildTable(s);
  img.pop_back();  // the last record misses its last byte
  std::string path = dir.write("t.dbf", img);
  dir.write("t.dbt", memo);

  DbfTableReader r;
  ASSERT_EQ(r.open(path), UTSUCCESS) << lastErrorText();
  EXPECT_EQ(r.getMaxNumRecs(), 4u);
  DbfReadStatus st;
  ASSERT_EQ(r.readRecord(1, st), UTSUCCESS);
  EXPECT_EQ(st, DBF_RECORD_READ);
  std::string text;
  bool isNull;
  ASSERT_EQ(r.readMemoValue(1, text, isNull), UTSUCCESS);
  EXPECT_EQ(text, "first note");
  ASSERT_EQ(r.readRecord(2, st, false), UTSUCCESS);
  EXPECT_EQ(st, DBF_RECORD_DELETED_HIDDEN);
  ASSERT_EQ(r.readRecord(3, st, true), UTSUCCESS);
  EXPECT_TRUE(r.isDeleted());  // any flag other than blank
  ASSERT_EQ(r.readMemoValue(1, text, isNull), UTSUCCESS);
  EXPECT_TRUE(isNull);
  bool deleted;
  ASSERT_EQ(r.deletedRecord(3, deleted), UTSUCCESS);
  EXPECT_FALSE(deleted);  // only '*' counts for the single-byte test
  ASSERT_EQ(r.deletedRecord(2, deleted), UTSUCCESS);
  EXPECT_TRUE(deleted);
  ASSERT_EQ(r.readRecord(4, st), UTSUCCESS);
  EXPECT_EQ(st, DBF_RECORD_READ);
  DbfFieldValue v;
  ASSERT_EQ(r.getFieldValue(1, v), UTSUCCESS);
  ASSERT_EQ(v.Kind, DbfValueKind::MemoBlock);  // "        2" + a blank for the missing byte
  EXPECT_EQ(v.MemoBlock, 2u);
  ASSERT_EQ(r.readRecord(5, st), UTSUCCESS);
  EXPECT_EQ(st, DBF_RECORD_MISSING);

  // A record short by two bytes does not exist; an appended count shows up after a refresh.
  img.pop_back();
  path = dir.write("t.dbf", img);
  DbfTableReader cut;
  ASSERT_EQ(cut.open(path), UTSUCCESS);
  ASSERT_EQ(cut.readRecord(4, st), UTSUCCESS);
  EXPECT_EQ(st, DBF_RECORD_MISSING);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4);
    char three[4] = {3, 0, 0, 0};
    f.write(three, 4);
  }
  ASSERT_EQ(cut.refreshRecordCount(), UTSUCCESS);
  EXPECT_EQ(cut.getMaxNumRecs(), 3u);
}

TEST(DbfTableReader, OpenFailuresCarryThePath) {
  TempDir dir;
  DbfTableReader r;
  EXPECT_EQ(r.open(dir.file("missing.dbf")), UTFAILURE);
  EXPECT_EQ(lastError(), UT_ERR_FILE_NOT_FOUND);
  std::string path = dir.write("short.dbf", std::vector<U8>(10, 0x03));
  EXPECT_EQ(r.open(path), UTFAILURE);
  EXPECT_EQ(lastError(), DBF_ERR_INVALID_FILE);
  EXPECT_NE(lastErrorText().find("short.dbf"), std::string::npos);
}
