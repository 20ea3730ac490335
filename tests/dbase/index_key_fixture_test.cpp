// Keys computed from a table's records (the index's own key expression compiled and evaluated,
// then encoded) are byte-identical to the keys that other programs wrote into the .ndx and
// .ntx files of the shared sample files. The test walks the files' trees itself, with a depth
// bound, and checks every record is indexed exactly once.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

#include "dbase/index/key_encoding.h"
#include "dbase/index/xbase_record_adapter.h"
#include "dbase/table/table_layout.h"
#include "flat/xbase_expr.h"
#include "util/endian.h"
#include "util/error.h"

namespace {

std::vector<U8> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<U8>(std::istreambuf_iterator<char>(f), {});
}

struct IndexEntry {
  U32 RecNo;
  std::vector<U8> Key;
};

std::string cString(const std::vector<U8>& file, size_t at, size_t max) {
  std::string s;
  for (size_t i = at; i < file.size() && i < at + max && file[i]; ++i) s += static_cast<char>(file[i]);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// dBASE III .ndx: header (root block, key length at 12, numeric flag at 16, entry size at 18,
// expression at 24); nodes: count, then entries of left block, record number, key.
void walkNdx(const std::vector<U8>& f, U32 block, U16 keyLength, U16 entrySize, int depth, std::vector<IndexEntry>& out) {
  ASSERT_LT(depth, 16) << "cyclic index";
  const size_t at = static_cast<size_t>(block) * 512;
  ASSERT_LE(at + 512, f.size());
  const U32 count = utLoadLe32(&f[at]);
  ASSERT_LE(4 + count * entrySize + 4, 512u);  // the keys and the last child pointer
  for (U32 i = 0; i <= count; ++i) {
    const U8* e = &f[at + 4 + i * entrySize];
    const U32 left = utLoadLe32(e);
    if (left) {
      walkNdx(f, left, keyLength, entrySize, depth + 1, out);
    } else if (i < count) {
      out.push_back({utLoadLe32(e + 4), std::vector<U8>(e + 8, e + 8 + keyLength)});
    }
  }
}

// Clipper .ntx: header (root page offset at 4, item size at 12, key size at 14, decimals at
// 16, expression at 22); pages: count, item offsets, items of left page offset, record
// number, key. Every item of every page is one key.
void walkNtx(const std::vector<U8>& f, U32 page, U16 keyLength, int depth, std::vector<IndexEntry>& out) {
  ASSERT_LT(depth, 16) << "cyclic index";
  ASSERT_LE(static_cast<size_t>(page) + 1024, f.size());
  const U16 count = utLoadLe16(&f[page]);
  for (U16 i = 0; i <= count; ++i) {
    const U16 itemOffset = utLoadLe16(&f[page + 2 + 2 * i]);
    ASSERT_LE(itemOffset + 8u + keyLength, 1024u);
    const U8* item = &f[page + itemOffset];
    const U32 left = utLoadLe32(item);
    if (left) walkNtx(f, left, keyLength, depth + 1, out);
    if (i < count) out.push_back({utLoadLe32(item + 4), std::vector<U8>(item + 8, item + 8 + keyLength)});
  }
}

struct FixtureIndex {
  const char* Table;
  const char* Index;
};

void PrintTo(const FixtureIndex& f, std::ostream* os) { *os << f.Index; }

class IndexKeyFixture : public ::testing::TestWithParam<FixtureIndex> {};

TEST_P(IndexKeyFixture, KeysFromRecordsMatchTheFileByteForByte) {
  const std::string dir = DBF_FIXTURES_DIR;
  const std::string tablePath = dir + "/" + GetParam().Table, indexPath = dir + "/" + GetParam().Index;
  if (!std::filesystem::exists(tablePath)) GTEST_SKIP() << "shared fixtures absent: " << tablePath;
  UtErrorKeeper list;
  UtErrorListScope scope(list);
  const std::vector<U8> table = readAll(tablePath), index = readAll(indexPath);
  DbfTableLayout layout;
  ASSERT_EQ(dbfParseTableLayout(tablePath, table, {}, layout), UTSUCCESS) << tablePath;
  const U32 recordCount = utLoadLe32(&table[4]);
  const bool ntx = std::filesystem::path(indexPath).extension() == ".ntx";

  std::string expression;
  DbfKeyShape shape;
  std::vector<IndexEntry> entries;
  FlatIndexExpr expr;
  DbfXbaseSchema schema(layout, dbfXbaseAliasOf(tablePath));
  if (ntx) {
    expression = cString(index, 22, 256);
    shape.KeyLength = utLoadLe16(&index[14]);
    ASSERT_EQ(expr.compile(expression, schema), UTSUCCESS) << expression;
    shape.Type = expr.getType() == FlatXbaseType::Character ? DBF_STRING
                 : expr.getType() == FlatXbaseType::Date    ? DBF_ASCII_DATE
                                                            : CLP_NUM;
    shape.Param[0] = utLoadLe16(&index[16]);
    walkNtx(index, utLoadLe32(&index[4]), shape.KeyLength, 0, entries);
  } else {
    expression = cString(index, 24, 488);
    shape.KeyLength = utLoadLe16(&index[12]);
    ASSERT_EQ(expr.compile(expression, schema), UTSUCCESS) << expression;
    const bool numeric = utLoadLe16(&index[16]) != 0;
    shape.Type = !numeric ? DBF_STRING : expr.getType() == FlatXbaseType::Date ? DBF_F64_DATE : DBF_F64_NUM;
    walkNdx(index, utLoadLe32(&index[0]), shape.KeyLength, utLoadLe16(&index[18]), 0, entries);
  }
  if (HasFatalFailure()) return;
  // The key length the expression needs agrees with the file.
  EXPECT_EQ(shape.Type == DBF_STRING ? expr.getPrecision() : 8u, shape.KeyLength) << expression;

  ASSERT_EQ(entries.size(), recordCount) << "every record indexed once";
  std::map<U32, int> seen;
  DbfXbaseRecord record(layout);
  std::vector<U8> key(shape.storedLength());
  for (const IndexEntry& e : entries) {
    ASSERT_GE(e.RecNo, 1u);
    ASSERT_LE(e.RecNo, recordCount);
    ASSERT_EQ(++seen[e.RecNo], 1) << "record " << e.RecNo << " twice";
    const size_t at = layout.BeginData + static_cast<size_t>(e.RecNo - 1) * layout.RecWidth;
    ASSERT_LE(at + layout.RecWidth, table.size());
    record.setRecord(std::span<const U8>(&table[at], layout.RecWidth), e.RecNo);
    FlatXbaseValue v;
    ASSERT_EQ(expr.evaluate(record, v), UTSUCCESS);
    ASSERT_EQ(dbfEncodeKey(shape, v, key), UTSUCCESS);
    EXPECT_EQ(key, e.Key) << GetParam().Index << " record " << e.RecNo;
  }
  // Consecutive entries are in order by the key comparison of the encoding.
  for (size_t i = 1; i < entries.size(); ++i)
    EXPECT_LE(dbfCompareKeys(shape, entries[i - 1].Key.data(), entries[i].Key.data()), 0) << i;
  EXPECT_EQ(list.getCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(SampleFiles, IndexKeyFixture,
                         ::testing::Values(FixtureIndex{"incubus__DBD-XBase/t/ndx-char.dbf", "incubus__DBD-XBase/t/ndx-char.ndx"},
                                           FixtureIndex{"incubus__DBD-XBase/t/ndx-date.dbf", "incubus__DBD-XBase/t/ndx-date.ndx"},
                                           FixtureIndex{"incubus__DBD-XBase/t/ndx-num.dbf", "incubus__DBD-XBase/t/ndx-num.ndx"},
                                           FixtureIndex{"incubus__DBD-XBase/t/ntx-char.dbf", "incubus__DBD-XBase/t/ntx-char.ntx"},
                                           FixtureIndex{"emelhu__NDbfReaderEx/NDbfReaderEx_Test/test_ix.DBF",
                                                        "emelhu__NDbfReaderEx/NDbfReaderEx_Test/test_ix.NDX"}),
                         [](const ::testing::TestParamInfo<FixtureIndex>& info) {
                           std::string name = std::filesystem::path(info.param.Index).filename().string();
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
