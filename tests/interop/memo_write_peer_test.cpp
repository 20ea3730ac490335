// Memo files written here, read by independent programs (python3-dbfread for dBASE III and
// FoxPro/Visual FoxPro, Perl DBD::XBase for dBASE IV), and memo files written by python3-dbf
// read here after values were appended to them.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "dbase/table/memo_file.h"
#include "dbase/table/memo_writer.h"
#include "dbase/table_image_builder.h"
#include "util/endian.h"

using namespace dbftest;

namespace {

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

bool havePython(const char* module) {
  return run(std::string("/usr/bin/python3 -c 'import ") + module + "' 2>/dev/null && echo yes") == "yes\n";
}
bool havePerlXBase() { return run("perl -MXBase -e 'print qq(yes\\n)' 2>/dev/null") == "yes\n"; }

std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::span<const U8> bytesOf(const std::string& s) { return {reinterpret_cast<const U8*>(s.data()), s.size()}; }

std::string textOf(size_t n, unsigned seed) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 5 + seed) % 26);
  return s;
}
std::string binaryOf(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + 1) & 0xFF);
  return s;
}

U32 write(DbfMemoWriter& w, U32 old, U8 type, const std::string& v, size_t piece = 0) {
  bool finished = false;
  U32 block = 0;
  size_t at = 0;
  do {
    size_t n = piece == 0 ? v.size() : std::min(piece, v.size() - at);
    if (w.updateLongField(old, type, bytesOf(v).subspan(at, n), v.size() - at - n, finished, block) != UTSUCCESS) {
      ADD_FAILURE() << lastErrorText();
      return 0;
    }
    at += n;
  } while (!finished);
  return block;
}

struct Row {
  U8 Type;
  std::string Value;  // "" is no value
  U32 Block = 0;
};

// Writes a table whose one memo column `NOTES` (type of the row) refers to each row's block.
void writeTable(const TempDir& dir, const std::string& name, U8 version, U8 flags, MemoType memoType,
                std::vector<Row>& rows) {
  TableShape shape;
  shape.Version = version;
  shape.TableFlags = flags;
  bool binaryRef = memoType == FOXPRO3;
  shape.Columns = {{"ID", 'N', 4, 0, 0}, {"NOTES", static_cast<char>(rows[0].Type), static_cast<U16>(binaryRef ? 4 : 10), 0, 0}};
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<U8> field(binaryRef ? 4 : 10);
    EXPECT_EQ(dbfMemoBlockToField(rows[i].Block, memoType, field), UTSUCCESS);
    std::string id = std::to_string(i);
    std::string rec = " " + std::string(4 - id.size(), ' ') + id + std::string(field.begin(), field.end());
    shape.Records.push_back(rec);
  }
  dir.write(name, buildTable(shape));
}

// The NOTES column of every record as dbfread gives it: hex, or "-" for no value.
std::string dbfreadValues(const std::string& path) {
  std::string script =
      "import sys\n"
      "from dbfread import DBF\n"
      "for r in DBF(sys.argv[1], encoding='latin1', char_decode_errors='strict'):\n"
      "    v = r['NOTES']\n"
      "    print('-' if v is None else (v.encode('latin1') if isinstance(v, str) else bytes(v)).hex())\n";
  return run("/usr/bin/python3 -c \"" + script + "\" '" + path + "' 2>&1");
}

std::string expectedLines(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) out += (r.Block == 0 ? std::string("-") : hex(r.Value)) + "\n";
  return out;
}

class MemoWritePeerTest : public ::testing::Test {
 protected:
  void SetUp() override { utCurrentErrors().clear(); }
  TempDir Dir;
};

}  // namespace

// Values of every size class, written whole and in pieces, replaced in place and grown: a
// dBASE III .dbt and FoxPro 2 / Visual FoxPro .fpt read back by dbfread.
TEST_F(MemoWritePeerTest, DbfreadReadsOurDbaseThreeAndFoxProMemos) {
  if (!havePython("dbfread")) GTEST_SKIP() << "python3-dbfread not installed";
  struct Case {
    const char* Name;
    U8 Version;
    U8 Flags;
    MemoType Type;
    U32 BlockSize;
    const char* Memo;
    U8 Column;
  };
  const Case cases[] = {
      {"d3", 0x83, 0, DBASE3, 512, "d3.dbt", 'M'},
      {"fp2", DBF_FOXPRO_WITH_MEMO, 0, FOXPRO, 64, "fp2.fpt", 'M'},
      {"vfp", DBF_FOXPRO3_FILE, DBF_TABLE_HAS_MEMO, FOXPRO3, 64, "vfp.fpt", 'M'},
      {"vfpg", DBF_FOXPRO3_FILE, DBF_TABLE_HAS_MEMO, FOXPRO3, 32, "vfpg.fpt", 'G'},
  };
  for (const Case& c : cases) {
    std::string memoPath = Dir.file(c.Memo);
    ASSERT_EQ(dbfCreateMemoFile(memoPath, c.Type, c.BlockSize, c.Name), UTSUCCESS);
    DbfMemoFile memo;
    ASSERT_EQ(memo.openPath(memoPath, c.Type, false), UTSUCCESS);
    DbfMemoWriter w(memo);
    bool binary = c.Column == 'G';
    auto value = [&](size_t n, unsigned seed) { return binary ? binaryOf(n, seed) : textOf(n, seed); };
    std::vector<Row> rows;
    const size_t sizes[] = {1, c.BlockSize - 1, c.BlockSize, c.BlockSize + 1, 5 * c.BlockSize + 3, 300000};
    unsigned seed = 0;
    for (size_t n : sizes) rows.push_back({c.Column, value(n, ++seed)});
    rows.push_back({c.Column, ""});
    for (size_t i = 0; i < rows.size(); ++i)
      if (!rows[i].Value.empty()) rows[i].Block = write(w, 0, c.Column, rows[i].Value, i % 2 ? 77 : 0);
    // Replacements: shorter in place, longer to the end, the last one grown in place.
    rows[4].Value = value(20, 50);
    rows[4].Block = write(w, rows[4].Block, c.Column, rows[4].Value);
    rows[1].Value = value(4000, 51);
    rows[1].Block = write(w, rows[1].Block, c.Column, rows[1].Value);
    rows[1].Value = value(9000, 52);
    rows[1].Block = write(w, rows[1].Block, c.Column, rows[1].Value);
    writeTable(Dir, std::string(c.Name) + ".dbf", c.Version, c.Flags, c.Type, rows);
    EXPECT_EQ(dbfreadValues(Dir.file(std::string(c.Name) + ".dbf")), expectedLines(rows)) << c.Name;
  }
}

// A dBASE IV .dbt (group headers whose length counts the 8 header bytes) read by DBD::XBase,
// which reads that length right (dbfread does not: it gives 8 bytes too many).
TEST_F(MemoWritePeerTest, XBaseReadsOurDbaseFourMemos) {
  if (!havePerlXBase()) GTEST_SKIP() << "DBD::XBase not installed";
  for (U32 blockSize : {512u, 1024u}) {
    std::string memoPath = Dir.file("d4.dbt");
    ASSERT_EQ(dbfCreateMemoFile(memoPath, DBASE4, blockSize, "d4"), UTSUCCESS);
    DbfMemoFile memo;
    ASSERT_EQ(memo.openPath(memoPath, DBASE3, false), UTSUCCESS);
    ASSERT_EQ(memo.getMemoVersion(), DBASE4);
    DbfMemoWriter w(memo);
    std::vector<Row> rows;
    const size_t sizes[] = {1, blockSize - 9, blockSize - 8, blockSize - 7, blockSize, 3 * blockSize + 1, 200000};
    unsigned seed = 0;
    for (size_t n : sizes) rows.push_back({'M', textOf(n, ++seed)});
    for (size_t i = 0; i < rows.size(); ++i) rows[i].Block = write(w, 0, 'M', rows[i].Value, i % 2 ? 333 : 0);
    rows[2].Value = textOf(5, 40);
    rows[2].Block = write(w, rows[2].Block, 'M', rows[2].Value);
    rows[0].Value = textOf(2 * blockSize, 41);
    rows[0].Block = write(w, rows[0].Block, 'M', rows[0].Value);
    rows.push_back({'M', ""});
    writeTable(Dir, "d4.dbf", 0x8B, 0, DBASE4, rows);
    std::string out = run(
        "perl -MXBase -e '$t = XBase->new(shift) or die XBase->errstr; "
        "for $i (0 .. $t->last_record) { ($v) = $t->get_record_as_hash($i)->{NOTES}; "
        "print defined $v && length $v ? unpack(\"H*\", $v) : \"-\", \"\\n\" }' " +
        Dir.file("d4.dbf") + " 2>&1");
    EXPECT_EQ(out, expectedLines(rows)) << "block size " << blockSize;
  }
}

// Memo files that python3-dbf wrote: we read its values, append ours and replace one of its
// values; then we read all of them back, and dbf reads our values through its own table.
TEST_F(MemoWritePeerTest, WeAppendToMemoFilesThatDbfWrote) {
  if (!havePython("dbf")) GTEST_SKIP() << "python3-dbf not installed";
  struct Case {
    const char* Kind;  // dbf's table type
    MemoType Type;
    const char* Memo;
    size_t RefWidth;
  };
  const Case cases[] = {
      {"db3", DBASE3, "p.dbt", 10},
      {"fp", FOXPRO, "p.fpt", 10},
      {"vfp", FOXPRO3, "p.fpt", 4},
  };
  for (const Case& c : cases) {
    std::string dbfPath = Dir.file("p.dbf");
    std::remove(dbfPath.c_str());
    std::remove(Dir.file(c.Memo).c_str());
    std::string script = std::string(
                             "import sys, dbf\n"
                             "t = dbf.Table(sys.argv[1], 'id N(4,0); notes M', dbf_type='") +
                         c.Kind +
                         "', codepage='cp1252')\n"
                         "t.open(dbf.READ_WRITE)\n"
                         "for i, n in enumerate([5, 600, 1500, 20]):\n"
                         "    t.append((i, ''.join(chr(65 + (i + k) % 26) for k in range(n))))\n"
                         "t.close()\n";
    ASSERT_EQ(run("/usr/bin/python3 -c \"" + script + "\" '" + dbfPath + "' 2>&1 && echo ok"), "ok\n") << c.Kind;

    // Their record layout: the NOTES reference follows the 4-byte ID in each record.
    std::vector<U8> table;
    {
      std::ifstream in(dbfPath, std::ios::binary);
      table.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(table.size(), 32u);
    U16 headerLength = utLoadLe16(table.data() + 8), recordLength = utLoadLe16(table.data() + 10);
    U32 count = utLoadLe32(table.data() + 4);
    ASSERT_EQ(count, 4u);
    auto refAt = [&](U32 i) { return static_cast<size_t>(headerLength) + i * recordLength + 1 + 4; };

    DbfMemoFile memo;
    ASSERT_EQ(memo.openPath(Dir.file(c.Memo), c.Type, false), UTSUCCESS) << c.Kind << lastErrorText();
    DbfMemoWriter w(memo);
    std::vector<std::string> expected;
    std::vector<U32> blocks;
    for (U32 i = 0; i < count; ++i) {
      U32 block = 0;
      ASSERT_EQ(dbfMemoBlockFromField(std::span<const U8>(table.data() + refAt(i), c.RefWidth), c.Type, block),
                UTSUCCESS);
      std::string v;
      ASSERT_EQ(memo.readValue(block, 'M', v), UTSUCCESS) << c.Kind << " " << lastErrorText();
      std::string want;
      const size_t lengths[] = {5, 600, 1500, 20};
      for (size_t k = 0; k < lengths[i]; ++k) want += static_cast<char>(65 + (i + k) % 26);
      EXPECT_EQ(v, want) << c.Kind << " record " << i;
      expected.push_back(v);
      blocks.push_back(block);
    }
    // Record 3 (their last value) grows, record 0 is replaced by a shorter one, record 1 by a
    // longer one (to the end); a new value in pieces.
    expected[3] = textOf(3000, 1);
    blocks[3] = write(w, blocks[3], 'M', expected[3]);
    expected[0] = "abc";
    blocks[0] = write(w, blocks[0], 'M', expected[0]);
    expected[1] = textOf(2500, 2);
    blocks[1] = write(w, blocks[1], 'M', expected[1], 999);
    for (U32 i = 0; i < count; ++i) {
      std::string v;
      ASSERT_EQ(memo.readValue(blocks[i], 'M', v), UTSUCCESS) << c.Kind;
      EXPECT_TRUE(v == expected[i]) << c.Kind << " record " << i;
      std::vector<U8> field(c.RefWidth);
      ASSERT_EQ(dbfMemoBlockToField(blocks[i], c.Type, field), UTSUCCESS);
      std::copy(field.begin(), field.end(), table.begin() + refAt(i));
    }
    Dir.write("p.dbf", table);
    std::string check =
        "import sys, dbf\n"
        "t = dbf.Table(sys.argv[1])\n"
        "t.open(dbf.READ_ONLY)\n"
        "for r in t:\n"
        "    print(r.notes.rstrip())\n"
        "t.close()\n";
    std::string want;
    for (const std::string& v : expected) want += v + "\n";
    EXPECT_EQ(run("/usr/bin/python3 -c \"" + check + "\" '" + dbfPath + "' 2>&1"), want) << c.Kind;
    // A value appended after theirs and ours: the header's next free block moved on.
    std::string more = textOf(100, 3);
    U32 extra = write(w, 0, 'M', more);
    EXPECT_GT(extra, *std::max_element(blocks.begin(), blocks.end())) << c.Kind;
  }
}
