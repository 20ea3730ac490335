// FoxPro keys against the structural .cdx files of the shared Visual FoxPro sample database:
// every tag's keys, computed from the records (the tag's expression compiled and evaluated,
// encoded in FoxPro order), are byte-identical to the keys the desktop program stored. The
// test decodes the compact nodes itself (prefix and trailing compression, bit-packed
// entries), with every count and offset checked against the node and a depth bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <map>

#include "dbase/index/key_encoding.h"
#include "dbase/index/xbase_record_adapter.h"
#include "dbase/table/table_layout.h"
#include "flat/xbase_expr.h"
#include "util/endian.h"
#include "util/error.h"

namespace {

constexpr size_t CDX_NODE = 512;

std::vector<U8> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<U8>(std::istreambuf_iterator<char>(f), {});
}

struct CdxEntry {
  U32 RecNo;
  std::vector<U8> Key;
};

// Walks the tree at byte offset `node` in key order. Leaf entries hold a record number, a
// count of bytes shared with the previous key and a count of trailing fill bytes, packed in
// `bytesPerEntry` bytes after a 24-byte header; the differing key bytes are stacked from the
// node's end backwards. Inner entries are key, record number and child (both big-endian).
void walkCdx(const std::vector<U8>& f, U32 node, U16 keyLength, U8 fill, int depth, std::vector<CdxEntry>& out) {
  ASSERT_LT(depth, 16) << "cyclic index";
  ASSERT_LE(static_cast<size_t>(node) + CDX_NODE, f.size());
  const U8* n = &f[node];
  const U16 attributes = utLoadLe16(n), count = utLoadLe16(n + 2);
  if (!(attributes & 2)) {
    ASSERT_LE(12 + count * (keyLength + 8u), CDX_NODE);
    for (U16 i = 0; i < count; ++i) walkCdx(f, utLoadBe32(n + 12 + i * (keyLength + 8u) + keyLength + 4), keyLength, fill, depth + 1, out);
    return;
  }
  const U32 recMask = utLoadLe32(n + 14);
  const U8 dupMask = n[18], trailMask = n[19], recBits = n[20], dupBits = n[21], bytesPerEntry = n[23];
  ASSERT_TRUE(bytesPerEntry >= 1 && bytesPerEntry <= 8);
  ASSERT_LE(24 + count * static_cast<size_t>(bytesPerEntry), CDX_NODE);
  size_t dataEnd = CDX_NODE;
  std::vector<U8> previous(keyLength, fill);
  for (U16 i = 0; i < count; ++i) {
    U64 v = 0;
    for (U8 b = 0; b < bytesPerEntry; ++b) v |= static_cast<U64>(n[24 + i * bytesPerEntry + b]) << (8 * b);
    const U32 recNo = static_cast<U32>(v & recMask);
    const size_t dup = (v >> recBits) & dupMask, trail = (v >> (recBits + dupBits)) & trailMask;
    ASSERT_LE(dup + trail, keyLength);
    const size_t fresh = keyLength - dup - trail;
    ASSERT_GE(dataEnd, 24 + count * static_cast<size_t>(bytesPerEntry) + fresh);
    dataEnd -= fresh;
    std::vector<U8> key(previous.begin(), previous.begin() + static_cast<long>(dup));
    key.insert(key.end(), n + dataEnd, n + dataEnd + fresh);
    key.resize(keyLength, fill);
    out.push_back({recNo, key});
    previous = key;
  }
}

DbfKeyType foxKeyType(const FlatIndexExpr& e) {
  switch (e.getType()) {
    case FlatXbaseType::Character: return DBF_STRING;
    case FlatXbaseType::Date: return FOX_DATE;
    case FlatXbaseType::Timestamp: return FOX_TIMESTAMP;
    case FlatXbaseType::Logical: return DBF_BOOLEAN;
    case FlatXbaseType::Numeric: return e.getNativeType() == 'I' ? FOX_INTEGER : e.isCurrency() ? FOX_CURRENCY : FOX_NUM;
  }
  return DBF_STRING;
}

class CdxKeyFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(CdxKeyFixture, EveryTagsKeysMatchTheFileByteForByte) {
  const std::string base = std::string(DBF_FIXTURES_DIR) + "/infused__dbf/spec/fixtures/foxprodb/" + GetParam();
  if (!std::filesystem::exists(base + ".dbf")) GTEST_SKIP() << "shared fixtures absent";
  UtErrorKeeper list;
  UtErrorListScope scope(list);
  const std::vector<U8> table = readAll(base + ".dbf"), cdx = readAll(base + ".CDX");
  DbfTableLayout layout;
  ASSERT_EQ(dbfParseTableLayout(base + ".dbf", table, {}, layout), UTSUCCESS);
  const U32 recordCount = utLoadLe32(&table[4]);
  DbfXbaseSchema schema(layout, dbfXbaseAliasOf(base + ".dbf"));
  // The tags name columns by the long names the database container (.dbc) gives them; the
  // .dbf holds their first ten characters.
  for (U16 i = 0; i < layout.Fields.size(); ++i)
    if (layout.Fields[i].Name == "CONTACT_TY") schema.addColumnName("contact_type_id", i);

  // The tag directory: a compact index of tag names whose record numbers are the offsets of
  // the tags' headers.
  std::vector<CdxEntry> tags;
  walkCdx(cdx, utLoadLe32(&cdx[0]), utLoadLe16(&cdx[12]), ' ', 0, tags);
  ASSERT_FALSE(tags.empty());
  size_t checked = 0;
  for (const CdxEntry& tag : tags) {
    const std::string tagName(tag.Key.begin(), tag.Key.end());
    ASSERT_LE(static_cast<size_t>(tag.RecNo) + 1024, cdx.size()) << tagName;
    const U8* h = &cdx[tag.RecNo];
    const U16 keyLength = utLoadLe16(h + 12);
    const U16 expressionLength = utLoadLe16(h + 510);
    ASSERT_LE(expressionLength, 512u);
    const std::string expression(reinterpret_cast<const char*>(h + 512), strnlen(reinterpret_cast<const char*>(h + 512), expressionLength));
    if (h[14] & 0x08) continue;  // a FOR condition: not every record has a key
    FlatIndexExpr expr;
    ASSERT_EQ(expr.compile(expression, schema), UTSUCCESS) << tagName << ": " << expression;
    DbfKeyShape shape;
    shape.Type = foxKeyType(expr);
    shape.KeyLength = keyLength;
    std::vector<CdxEntry> entries;
    walkCdx(cdx, utLoadLe32(h), keyLength, shape.Type == DBF_STRING ? ' ' : 0, 0, entries);
    if (HasFatalFailure()) return;
    ASSERT_EQ(entries.size(), recordCount) << tagName;
    std::map<U32, int> seen;
    DbfXbaseRecord record(layout);
    std::vector<U8> key(shape.storedLength());
    for (size_t i = 0; i < entries.size(); ++i) {
      const CdxEntry& e = entries[i];
      ASSERT_TRUE(e.RecNo >= 1 && e.RecNo <= recordCount) << tagName;
      ASSERT_EQ(++seen[e.RecNo], 1) << tagName;
      record.setRecord(std::span<const U8>(&table[layout.BeginData + static_cast<size_t>(e.RecNo - 1) * layout.RecWidth], layout.RecWidth),
                       e.RecNo);
      FlatXbaseValue v;
      ASSERT_EQ(expr.evaluate(record, v), UTSUCCESS);
      ASSERT_EQ(dbfEncodeKey(shape, v, key), UTSUCCESS);
      EXPECT_EQ(key, e.Key) << tagName << " (" << expression << ") record " << e.RecNo;
      if (i) {
        EXPECT_LE(dbfCompareKeys(shape, entries[i - 1].Key.data(), e.Key.data()), 0) << tagName;
      }
    }
    ++checked;
  }
  EXPECT_GT(checked, 0u);
  // (Opening a container's table without its container leaves a read-only warning.)
  EXPECT_FALSE(list.hasErrors()) << (list.getCount() ? list.at(0).Text : "");
}

INSTANTIATE_TEST_SUITE_P(SampleDatabase, CdxKeyFixture, ::testing::Values("calls", "contacts", "setup", "types"));

}  // namespace
