// SQL over real table files through the table cursor: every column type of each dialect,
// memo values of several blocks, deleted records, record counts that other writers change,
// random reads by rowid, joins, the legacy clause and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "dbf_cursor_test_support.h"
#include "dbase/table/dbf_cursor.h"
#include "flat/date_time.h"
#include "flat/number_text.h"

using namespace dbftest;

namespace {

// The record bytes of one column, padded (left-aligned) or right-aligned to `width`.
std::string left(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}
std::string right(const std::string& s, size_t width) { return std::string(width - s.size(), ' ') + s; }
std::string le32(U32 v) {
  std::string s(4, '\0');
  utStoreLe32(reinterpret_cast<U8*>(s.data()), v);
  return s;
}
std::string le64(U64 v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string f64(F64 d) {
  U64 bits;
  std::memcpy(&bits, &d, sizeof bits);
  return le64(bits);
}

// The table image, after checking that every record has the record length.
std::vector<U8> buildChecked(const TableShape& s) {
  for (const std::string& r : s.Records) EXPECT_EQ(r.size(), recordWidth(s)) << r;
  return buildTable(s);
}

DbfCursorSettings settingsFor(const TempDir& dir, DbfTableType type = DBF_DBASE_4) {
  DbfCursorSettings s;
  s.Directory = dir.Path;
  s.CreateType = type;
  s.UpperCaseExtensions = true;
  return s;
}

// A long memo text whose pieces can be told apart.
std::string longText(size_t n, char seed) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += std::string(1, static_cast<char>(seed + i % 23)) + std::to_string(i) + ' ';
  s.resize(n);
  return s;
}

std::string hexOf(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

// ---- Column types of each dialect ------------------------------------------------------------

// dBASE III: C N F D L and M (a .dbt of 512-byte blocks, 0x1A-terminated values).
TEST(DbfCursorSql, DbaseIIITypesAndMemo) {
  TempDir dir;
  const std::string memo2 = longText(35000, 'a');  // 69 blocks, more than one piece
  std::vector<U32> blocks;
  dir.write("PEOPLE.DBT", buildDbt3({"short note", memo2, "soft\x8D\nbreak\x8Dkept"}, blocks));
  TableShape s;
  s.Version = DBF_DBASE3_FILE | DBF_DBT_ATTACHED;
  s.Columns = {{"NAME", 'C', 12}, {"QTY", 'N', 5}, {"PRICE", 'N', 8, 2}, {"RATE", 'F', 10, 3},
               {"BORN", 'D', 8},  {"OK", 'L', 1},  {"NOTES", 'M', 10}};
  auto rec = [](const std::string& flag, const std::string& name, const std::string& qty, const std::string& price,
                const std::string& rate, const std::string& born, const std::string& ok, const std::string& memo) {
    return flag + left(name, 12) + right(qty, 5) + right(price, 8) + right(rate, 10) + left(born, 8) + ok +
           right(memo, 10);
  };
  s.Records = {
      rec(" ", "Ann", "42", "3.14", "-0.125", "19991231", "T", std::to_string(blocks[0])),
      rec("*", "Deleted", "1", "1.00", "1.000", "20000101", "F", ""),
      rec(" ", "Bob", "-7", "-1.50", "1.5E+03", "20240229", "y", std::to_string(blocks[1])),
      rec(" ", "", "", "", "", "", " ", ""),  // every column empty
      rec(" ", "Zed", "0", ".50", "0.000", "00000000", "n", "0000000000"),
  };
  dir.write("PEOPLE.DBF", buildChecked(s));
  SqlFixture f(settingsFor(dir, DBF_DBASE_3));
  EXPECT_EQ(f.query("SELECT NAME, QTY, PRICE, RATE, BORN, OK, NOTES FROM PEOPLE WHERE rowid <> 2 AND (NAME IS NULL OR NAME <> 'Bob')"),
            (Rows{"Ann|42|3.14|-0.125|1999-12-31|1|short note", "~|~|~|~|~|~|~", "Zed|0|0.5|0|~|0|~"}));
  EXPECT_EQ(f.query("SELECT NAME, QTY, PRICE, RATE, BORN, OK, length(NOTES), NOTES = ? FROM PEOPLE WHERE NAME = 'Bob'",
                    {BaseValue::textOf(memo2)}),
            (Rows{"Bob|-7|-1.5|1500|2024-02-29|1|35000|1"}));
  EXPECT_EQ(f.query("SELECT count(*) FROM PEOPLE"), (Rows{"4"}));
  // The soft line break 0x8D 0x0A is dropped; a 0x8D before anything else is kept.
  SqlFixture g(settingsFor(dir, DBF_DBASE_3));
  TableShape one = s;
  one.Records = {rec(" ", "Soft", "1", "1", "1", "20000101", "T", std::to_string(blocks[2]))};
  dir.write("SOFT.DBF", buildChecked(one));
  std::filesystem::copy_file(dir.file("PEOPLE.DBT"), dir.file("SOFT.DBT"));
  EXPECT_EQ(g.query("SELECT hex(NOTES) FROM SOFT"), (Rows{hexOf("softbreak\x8Dkept")}));
}

// dBASE IV: memo values with the FF FF 08 00 block header, blocks of 512 and 1024 bytes, a
// dBASE III-style text value inside the dBASE IV file.
TEST(DbfCursorSql, DbaseIVMemoBlockSizes) {
  for (U16 blockSize : {U16{512}, U16{1024}, U16{64}}) {
    TempDir dir;
    const std::string big = longText(40000, 'A');
    std::vector<U32> blocks;
    std::vector<U8> dbt = buildDbt4(blockSize, {"one", big, ""}, blocks, "MEMO4");
    // A text value without the group header, 0x1A-terminated, at the end.
    const U32 textBlock = static_cast<U32>(dbt.size() / blockSize);
    const std::string legacy = "old style\x1A\x1A";
    dbt.insert(dbt.end(), legacy.begin(), legacy.end());
    dbt.resize((dbt.size() + blockSize - 1) / blockSize * blockSize, 0);
    utStoreLe32(dbt.data(), static_cast<U32>(dbt.size() / blockSize));
    dir.write("MEMO4.DBT", dbt);
    TableShape s;
    s.Version = 0x8B;
    s.Columns = {{"ID", 'N', 3}, {"BODY", 'M', 10}};
    for (U32 i = 0; i < blocks.size(); ++i) s.Records.push_back(" " + right(std::to_string(i + 1), 3) + right(std::to_string(blocks[i]), 10));
    s.Records.push_back(" " + right("4", 3) + right(std::to_string(textBlock), 10));
    dir.write("MEMO4.DBF", buildChecked(s));
    SqlFixture f(settingsFor(dir));
    EXPECT_EQ(f.query("SELECT ID, length(BODY), BODY = ? FROM MEMO4 ORDER BY ID", {BaseValue::textOf(big)}),
              (Rows{"1|3|0", "2|40000|1", "3|~|~", "4|9|0"}))
        << blockSize;
    EXPECT_EQ(f.query("SELECT BODY FROM MEMO4 WHERE ID IN (1, 4)"), (Rows{"one", "old style"})) << blockSize;
  }
}

// FoxPro 2: .fpt memo (big-endian headers), M text and G raw values, several blocks.
TEST(DbfCursorSql, FoxProMemoAndGeneral) {
  TempDir dir;
  const std::string text = longText(40000, 'k');  // more than one 32768-byte piece
  const std::string raw("\x00\x01\x02\xFF\x1A\x1A\x00", 7);
  std::vector<U32> blocks;
  dir.write("FOX.FPT", buildFpt(64, {{text, 1}, {raw, 2}, {"tiny", 1}}, blocks));
  TableShape s;
  s.Version = DBF_FOXPRO_WITH_MEMO;
  s.Columns = {{"ID", 'N', 2}, {"TXT", 'M', 10}, {"PIC", 'G', 10}};
  s.Records = {" " + right("1", 2) + right(std::to_string(blocks[0]), 10) + right(std::to_string(blocks[1]), 10),
               " " + right("2", 2) + right(std::to_string(blocks[2]), 10) + std::string(10, ' ')};
  dir.write("FOX.DBF", buildChecked(s));
  SqlFixture f(settingsFor(dir, DBF_FOXPRO_2));
  EXPECT_EQ(f.query("SELECT ID, length(TXT), TXT = ?, quote(PIC) FROM FOX", {BaseValue::textOf(text)}),
            (Rows{"1|40000|1|X'000102FF1A1A00'", "2|4|0|NULL"}));
}

// Visual FoxPro: I Y T B(double) with binary memo references, _NullFlags NULLs, a hidden
// system column, and a nullable column whose bit is set while its bytes hold a value; a memo
// with no block and its null bit clear (or no null flag) is the empty value.
TEST(DbfCursorSql, VisualFoxProTypesAndNullFlags) {
  TempDir dir;
  std::vector<U32> blocks;
  dir.write("VFP.FPT", buildFpt(64, {{"vfp memo", 1}, {std::string("\x01\x02", 2), 2}}, blocks));
  TableShape s;
  s.Version = DBF_FOXPRO3_FILE;
  s.TableFlags = DBF_TABLE_HAS_MEMO;
  s.Columns = {{"NAME", 'C', 6, 0, DBF_FIELD_NULLABLE},
               {"N", 'I', 4},
               {"CASH", 'Y', 8},
               {"STAMP", 'T', 8, 0, DBF_FIELD_NULLABLE},
               {"DBL", 'B', 8},
               {"NOTE", 'M', 4, 0, DBF_FIELD_NULLABLE},
               {"BLOB", 'M', 4, 0, DBF_FIELD_BINARY},
               {"BDAY", 'D', 8, 0, DBF_FIELD_NULLABLE},
               {"_NullFlags", '0', 1, 0, DBF_FIELD_SYSTEM}};
  // Julian day 2451545 is 2000-01-01; 86399600 ms rounds up to midnight of the next day.
  const std::string r1 = " " + left("alpha", 6) + le32(static_cast<U32>(-5)) + le64(123456) + le32(2451545) +
                         le32(45296000) + f64(2.5) + le32(blocks[0]) + le32(blocks[1]) + "20200315" + std::string(1, '\0');
  const std::string r2 = " " + left("beta", 6) + le32(7) + le64(static_cast<U64>(-25000)) + le32(2451545) +
                         le32(86399600) + f64(-0.75) + le32(0) + le32(0) + "        " + std::string(1, '\0');
  // NAME, WHEN, NOTE and BDAY flagged NULL (bits 0, 1, 2, 3), though NAME holds text.
  const std::string r3 = " " + left("ghost", 6) + le32(0) + le64(0) + le32(2451545) + le32(0) + f64(0) + le32(blocks[0]) +
                         le32(0) + "20200101" + std::string(1, '\x0F');
  s.Records = {r1, r2, r3};
  dir.write("VFP.DBF", buildChecked(s));
  SqlFixture f(settingsFor(dir, DBF_FOXPRO_3));
  EXPECT_EQ(f.query("SELECT NAME, N, CASH, STAMP, DBL, NOTE, quote(BLOB), BDAY FROM VFP"),
            (Rows{"alpha|-5|12.3456|2000-01-01 12:34:56|2.5|vfp memo|X'0102'|2020-03-15",
                  "beta|7|-2.5|2000-01-02 00:00:00|-0.75||X''|~", "~|0|0|~|0|~|X''|~"}));
  // The system column is not a column.
  bool ok = true;
  f.query("SELECT _NullFlags FROM VFP", {}, &ok);
  EXPECT_FALSE(ok);
}

// Version bytes of tables with column types beyond the format (VFP varchar/varbinary,
// autoincrement: 0x31, 0x32) are refused with 4015 like any unknown version.
TEST(DbfCursorSql, VersionBytesOutsideTheFormatAreRefused) {
  for (U8 version : {U8{0x02}, U8{0x04}, U8{0x31}, U8{0x32}}) {
    TempDir dir;
    TableShape s;
    s.Version = version;
    s.Columns = {{"A", 'C', 3}};
    s.Records = {" abc"};
    dir.write("T.DBF", buildTable(s));
    SqlFixture f(settingsFor(dir));
    bool ok = true;
    f.query("SELECT * FROM T", {}, &ok);
    EXPECT_FALSE(ok) << int{version};
    EXPECT_EQ(lastError(), DBF_ERR_INVALID_FILE) << int{version} << ": " << lastErrorDescription();
  }
}

// ---- Records and counts ------------------------------------------------------------------------

TEST(DbfCursorSql, DeletedAndOddFlagRecordsAreHidden) {
  TempDir dir;
  TableShape s;
  s.Columns = {{"K", 'C', 2}};
  s.Records = {" a1", "*d1", " a2", "?x1", "*d2", " a3"};
  dir.write("T.DBF", buildTable(s));
  SqlFixture f(settingsFor(dir));
  EXPECT_EQ(f.query("SELECT K, rowid FROM T"), (Rows{"a1|1", "a2|3", "a3|6"}));
  EXPECT_EQ(f.query("SELECT K FROM T WHERE rowid = 2"), Rows{});  // deleted
  EXPECT_EQ(f.query("SELECT K FROM T WHERE rowid = 4"), Rows{});  // neither blank nor '*'
  EXPECT_EQ(f.query("SELECT K FROM T WHERE rowid IN (6, 3, 7, 0)"), (Rows{"a2", "a3"}));
}

TEST(DbfCursorSql, LegacyClauseSelectsDeletedRecords) {
  TempDir dir;
  TableShape s;
  s.Columns = {{"K", 'C', 2}};
  s.Records = {" a1", "*d1", " a2", "?x1", "*d2"};
  dir.write("T.DBF", buildTable(s));
  struct Case {
    const char* Clause;
    Rows Expected;
  };
  for (const Case& c : {Case{"RECORDS = DELETED", {"d1", "d2"}}, Case{"RECORDS = ALL", {"a1", "d1", "a2", "d2"}},
                        Case{"RECORDS = ALL, LOCKING = NONE, CHARSET = ANSI", {"a1", "d1", "a2", "d2"}},
                        Case{"COMPATIBILITY = DBASE", {"a1", "a2"}}}) {
    DbfTableSource source(settingsFor(dir));
    DbfCursor cursor(&source);
    FlatGlobalInfo info;
    ASSERT_EQ(cursor.openTable("", "", "T", info, c.Clause), UTSUCCESS) << c.Clause << ": " << lastErrorDescription();
    Rows got;
    bool atEnd = false;
    ASSERT_EQ(cursor.getNewFirstRecord(atEnd, nullptr), UTSUCCESS);
    while (!atEnd) {
      got.push_back(std::string(reinterpret_cast<const char*>(cursor.getRecordBuffer().data()) + 1, 2));
      ASSERT_EQ(cursor.getNextRecord(atEnd), UTSUCCESS);
    }
    EXPECT_EQ(got, c.Expected) << c.Clause;
    EXPECT_EQ(info.isAnsiSql(), std::string_view(c.Clause) != "COMPATIBILITY = DBASE") << c.Clause;
  }
  // Reads by record number see exactly the records a scan shows (the rest: not shown, or missing).
  struct Random {
    const char* Clause;
    std::vector<U8> Status;  // records 1..6
  };
  const U8 ok = FLAT_RECORD_OK, hidden = FLAT_RECORD_DELETED, none = FLAT_RECORD_MISSING;
  for (const Random& r : {Random{"", {ok, hidden, ok, hidden, hidden, none}},
                          Random{"RECORDS = ALL", {ok, ok, ok, hidden, ok, none}},
                          Random{"RECORDS = DELETED", {hidden, ok, hidden, hidden, ok, none}}}) {
    DbfTableSource source(settingsFor(dir));
    DbfCursor cursor(&source);
    FlatGlobalInfo info;
    ASSERT_EQ(cursor.openTable("", "", "T", info, r.Clause), UTSUCCESS);
    for (U32 n = 1; n <= 6; ++n) {
      U8 handle[4];
      utStoreLe32(handle, n);
      U8 status = 99;
      ASSERT_EQ(cursor.getRandomRecord(handle, status), UTSUCCESS);
      EXPECT_EQ(status, r.Status[n - 1]) << r.Clause << " record " << n;
    }
  }
}

TEST(DbfCursorSql, LegacyClauseErrors) {
  TempDir dir;
  TableShape s;
  s.Columns = {{"K", 'C', 2}};
  s.Records = {" a1"};
  dir.write("T.DBF", buildTable(s));
  // Index files in several cases of their names: the clause finds each whatever its case.
  for (const char* index : {"IDX1.NDX", "ORDERS.ndx", "prod.mdx", "X.Ntx"}) dir.write(index, {0});
  struct Case {
    const char* Clause;
    U32 Error;
  };
  for (const Case& c : {Case{"COLOUR = RED", DBF_ERR_LEGACY_KEYWORD}, Case{"RECORDS = ALL LOCKING = NONE", DBF_ERR_LEGACY_SEPARATOR},
                        Case{"IDX1 / NOTUSE", DBF_ERR_LEGACY_SEPARATOR}, Case{"IDX1,", DBF_ERR_LEGACY_SEPARATOR},
                        Case{"RECORDS = ALL, records = ALL", DBF_ERR_LEGACY_KEYWORD},
                        Case{"MISSING.NDX", DBF_ERR_INDEX_FILE_MISSING}, Case{"IDX1, NONE", DBF_ERR_INDEX_FILE_MISSING},
                        Case{"../T.NDX", DBF_ERR_INDEX_FILE_MISSING}}) {
    DbfTableSource source(settingsFor(dir));
    DbfCursor cursor(&source);
    FlatGlobalInfo info;
    utCurrentErrors().clear();
    EXPECT_EQ(cursor.openTable("", "", "T", info, c.Clause), UTFAILURE) << c.Clause;
    EXPECT_EQ(lastError(), c.Error) << c.Clause << ": " << lastErrorDescription();
  }
  // Index items are collected; the table is read in file order with a warning.
  DbfTableSource source(settingsFor(dir));
  DbfCursor cursor(&source);
  FlatGlobalInfo info;
  ASSERT_EQ(cursor.openTable("", "", "T", info, "RECORDS = ALL, ORDERS, PROD.MDX / BYNAME, / \"Tag 1\", X / USE"),
            UTSUCCESS)
      << lastErrorDescription();
  std::vector<std::string> names;
  for (const DbfIndexName& n : cursor.getIndexNames()) names.push_back(n.IndexName + (n.UseIndex ? "+" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"ORDERS", "PROD.MDX", "BYNAME+", "Tag 1+", "X", "X+"}));
}

TEST(DbfCursorSql, EmptyTableAndCountsFromTheHeader) {
  TempDir dir;
  TableShape s;
  s.Columns = {{"K", 'N', 4}};
  dir.write("EMPTY.DBF", buildTable(s));
  // The header says 2 records though 3 follow: the third is not part of the table.
  s.Records = {"    1", "    2", "    3"};
  std::vector<U8> img = buildTable(s);
  utStoreLe32(img.data() + 4, 2);
  dir.write("TWO.DBF", img);
  SqlFixture f(settingsFor(dir));
  EXPECT_EQ(f.query("SELECT count(*), sum(K) FROM EMPTY"), (Rows{"0|~"}));
  EXPECT_EQ(f.query("SELECT * FROM EMPTY"), Rows{});
  EXPECT_EQ(f.query("SELECT K FROM TWO"), (Rows{"1", "2"}));
  EXPECT_EQ(f.query("SELECT K FROM TWO WHERE rowid = 3"), Rows{});
}

// A last record cut short by one byte is still a record; shorter is none.
TEST(DbfCursorSql, TruncatedLastRecord) {
  for (size_t cut : {size_t{1}, size_t{2}}) {
    TempDir dir;
    TableShape s;
    s.Columns = {{"K", 'C', 4}};
    s.Records = {" abcd", " efgh"};
    s.WriteEof = false;
    std::vector<U8> img = buildTable(s);
    img.resize(img.size() - cut);
    dir.write("T.DBF", img);
    SqlFixture f(settingsFor(dir));
    EXPECT_EQ(f.query("SELECT K FROM T"), cut == 1 ? (Rows{"abcd", "efg"}) : (Rows{"abcd"})) << cut;
  }
}

// The memo reference of a last record missing its final byte still reads (the byte is a
// blank); the single-byte deletion test of uniqueness checks counts only '*'.
TEST(DbfCursorSql, MemoOfARecordMissingItsLastByteAndTheDeletionByte) {
  TempDir dir;
  TableShape s;
  s.Version = 0x83;
  s.Columns = {{"NAME", 'C', 4}, {"NOTE", 'M', 10}};
  std::vector<U32> blocks;
  dir.write("T.DBT", buildDbt3({"first note", "second"}, blocks));
  s.Records = {" abcd         1", "*efgh         2", "#ijkl          ", " mnop        2 "};
  s.WriteEof = false;
  std::vector<U8> img = buildTable(s);
  img.pop_back();
  dir.write("T.DBF", img);
  SqlFixture f(settingsFor(dir));
  EXPECT_EQ(f.query("SELECT NAME, NOTE FROM T"), (Rows{"abcd|first note", "mnop|second"}));
  FlatCursor* raw = nullptr;
  ASSERT_EQ(f.Source.allocCursor(raw), UTSUCCESS);
  std::unique_ptr<FlatCursor> cursor(raw);
  FlatGlobalInfo info;
  ASSERT_EQ(cursor->openTable("", "", "T", info, ""), UTSUCCESS);
  const DbfSharedDesc* desc = static_cast<DbfCursor*>(cursor.get())->getDbfSharedDesc();
  for (U32 n : {1u, 2u, 3u, 4u, 5u}) {
    bool deleted = true;
    ASSERT_EQ(desc->deletedRecord(n, deleted), UTSUCCESS);
    EXPECT_EQ(deleted, n == 2) << n;
  }
}

// Another writer appends records (and raises the count in the header) behind the session's
// back: the next query sees them, also through a table the session already declared.
TEST(DbfCursorSql, RecordsAppendedByAnotherWriterAreSeen) {
  TempDir dir;
  TableShape s;
  s.Columns = {{"K", 'N', 5}};
  s.Records = {"     1", "     2"};
  s.WriteEof = false;
  const std::string path = dir.write("T.DBF", buildTable(s));
  SqlFixture f(settingsFor(dir));
  EXPECT_EQ(f.query("SELECT count(*), max(K) FROM T"), (Rows{"2|2"}));
  {
    // Several read-ahead buffers' worth, so that the scan crosses chunk boundaries.
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(0, std::ios::end);
    for (int k = 3; k <= 40000; ++k) out << ' ' << right(std::to_string(k), 5);
    out.seekp(4);
    const std::string count = le32(40000);
    out.write(count.data(), 4);
  }
  EXPECT_EQ(f.query("SELECT count(*), sum(K), max(K) FROM T"), (Rows{"40000|800020000|40000"}));
  EXPECT_EQ(f.query("SELECT K FROM T WHERE rowid = 39999"), (Rows{"39999"}));
}

// ---- Queries ---------------------------------------------------------------------------------------

TEST(DbfCursorSql, WhereOrderAggregatesAndJoins) {
  TempDir dir;
  TableShape cust;
  cust.Columns = {{"ID", 'N', 3}, {"NAME", 'C', 8}, {"CITY", 'C', 6}};
  cust.Records = {"   1Alice   Oslo  ", "   2Bob     Rome  ", "*  3Gone    Oslo  ", "   4Carol   Oslo  "};
  dir.write("CUST.DBF", buildChecked(cust));
  TableShape ord;
  ord.Columns = {{"CUST", 'N', 3}, {"AMOUNT", 'N', 7, 2}, {"DAY", 'D', 8}};
  ord.Records = {"   1  10.5020240101", "   2   5.0020240102", "   1   2.2520240103",
                 "   3 100.0020240104", "   4   1.0020240105", "*  4 999.0020240106"};
  dir.write("ORD.DBF", buildChecked(ord));
  SqlFixture f(settingsFor(dir));
  EXPECT_EQ(f.query("SELECT NAME FROM CUST WHERE CITY = 'Oslo' ORDER BY NAME DESC"), (Rows{"Carol", "Alice"}));
  EXPECT_EQ(f.query("SELECT NAME FROM CUST WHERE ID >= 2 AND NAME LIKE 'C%'"), (Rows{"Carol"}));
  EXPECT_EQ(f.query("SELECT count(*), sum(AMOUNT), min(DAY), max(DAY) FROM ORD"),
            (Rows{"5|118.75|2024-01-01|2024-01-05"}));
  EXPECT_EQ(f.query("SELECT c.NAME, count(*), sum(o.AMOUNT) FROM CUST c JOIN ORD o ON o.CUST = c.ID "
                    "GROUP BY c.NAME ORDER BY 3 DESC"),
            (Rows{"Alice|2|12.75", "Bob|1|5", "Carol|1|1"}));
  EXPECT_EQ(f.query("SELECT c.NAME, o.DAY FROM ORD o LEFT JOIN CUST c ON c.ID = o.CUST WHERE o.AMOUNT > 50"),
            (Rows{"~|2024-01-04"}));
  EXPECT_EQ(f.query("SELECT NAME FROM CUST WHERE ID IN (SELECT CUST FROM ORD WHERE DAY > '2024-01-02')"),
            (Rows{"Alice", "Carol"}));
}

// Random reads by rowid of a table larger than the read-ahead, interleaved with a scan of the
// same table in the same statement.
TEST(DbfCursorSql, RandomReadsByRowid) {
  TempDir dir;
  TableShape s;
  s.Columns = {{"K", 'N', 6}, {"PAD", 'C', 200}};
  for (int k = 1; k <= 3000; ++k) s.Records.push_back(" " + right(std::to_string(k), 6) + left("p" + std::to_string(k), 200));
  dir.write("BIG.DBF", buildChecked(s));
  SqlFixture f(settingsFor(dir));
  EXPECT_EQ(f.query("SELECT K, PAD FROM BIG WHERE rowid IN (2999, 1, 1500, 3000)"),
            (Rows{"1|p1", "1500|p1500", "2999|p2999", "3000|p3000"}));
  EXPECT_EQ(f.query("SELECT a.K, b.PAD FROM BIG a JOIN BIG b ON b.rowid = 3001 - a.rowid WHERE a.K % 1000 = 0"),
            (Rows{"1000|p2001", "2000|p1001", "3000|p1"}));
  EXPECT_EQ(f.query("SELECT count(*), sum(K) FROM BIG"), (Rows{"3000|4501500"}));
}

// ---- Missing and damaged files ----------------------------------------------------------------

TEST(DbfCursorSql, MissingTableHasStateClass53) {
  TempDir dir;
  SqlFixture f(settingsFor(dir));
  bool ok = true;
  f.query("SELECT * FROM NOSUCH", {}, &ok);
  EXPECT_FALSE(ok);
  const UtError* e = utCurrentErrors().getLastError();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Number, UT_ERR_FILE_NOT_FOUND);
  EXPECT_STREQ(e->State, "42S02");
}

TEST(DbfCursorSql, MissingMemoFileHasStateClass53) {
  TempDir dir;
  TableShape s;
  s.Version = 0x83;
  s.Columns = {{"ID", 'N', 2}, {"M", 'M', 10}};
  s.Records = {"  1         1"};
  dir.write("T.DBF", buildTable(s));
  SqlFixture f(settingsFor(dir));
  EXPECT_EQ(f.query("SELECT ID FROM T"), (Rows{"1"}));  // no memo column read: no memo file needed
  bool ok = true;
  f.query("SELECT M FROM T", {}, &ok);
  EXPECT_FALSE(ok);
  const UtError* e = utCurrentErrors().getLastError();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Number, UT_ERR_FILE_NOT_FOUND);
  EXPECT_STREQ(e->State, "42S02");
}

TEST(DbfCursorSql, DamagedHeadersGiveNumberedErrors) {
  TableShape s;
  s.Columns = {{"A", 'C', 3}, {"B", 'N', 4}};
  s.Records = {" abc   1"};
  const std::vector<U8> good = buildTable(s);
  struct Case {
    const char* What;
    std::vector<U8> Image;
    U32 Error;
  };
  std::vector<Case> cases;
  cases.push_back({"empty file", {}, DBF_ERR_INVALID_FILE});
  cases.push_back({"header cut at 20 bytes", std::vector<U8>(good.begin(), good.begin() + 20), DBF_ERR_INVALID_FILE});
  cases.push_back({"descriptors cut", std::vector<U8>(good.begin(), good.begin() + 50), DBF_ERR_INVALID_FILE});
  std::vector<U8> v = good;
  v[15] = 1;
  cases.push_back({"encrypted", v, DBF_ERR_ENCRYPTED});
  v = good;
  utStoreLe16(v.data() + 10, 10);
  cases.push_back({"record length too long", v, DBF_ERR_INVALID_FILE});
  v = good;
  v[32 + 11] = 'X';
  cases.push_back({"unknown type letter", v, DBF_ERR_INVALID_FILE});
  v = good;
  v[64 + 32] = 'Z';
  cases.push_back({"terminator missing", v, DBF_ERR_INVALID_FILE});
  v = good;
  utStoreLe16(v.data() + 8, 0xFFF0);
  cases.push_back({"header length beyond the file", v, DBF_ERR_INVALID_FILE});
  v = good;
  utStoreLe16(v.data() + 8, 10);
  cases.push_back({"header length inside the header", v, DBF_ERR_INVALID_FILE});
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("T.DBF", c.Image);
    SqlFixture f(settingsFor(dir));
    bool ok = true;
    f.query("SELECT * FROM T", {}, &ok);
    EXPECT_FALSE(ok) << c.What;
    EXPECT_EQ(lastError(), c.Error) << c.What << ": " << lastErrorDescription();
  }
}

TEST(DbfCursorSql, DamagedMemoReferencesGiveNumberedErrors) {
  struct Case {
    const char* What;
    U8 Version;
    std::string Reference;  // the record's memo column (10 characters)
    Rows Expected;          // when it reads
  };
  for (const Case& c : {Case{"block beyond the end of a dBASE III memo", 0x83, right("999", 10), {}},
                        Case{"block beyond the end of a dBASE IV memo", 0x8B, right("999", 10), {}},
                        Case{"block beyond the end of a FoxPro memo", DBF_FOXPRO_WITH_MEMO, right("999", 10), {}},
                        Case{"FoxPro block of another type", DBF_FOXPRO_WITH_MEMO, right("2", 10), {}},
                        Case{"huge block number", 0x8B, "4294967295", {}}}) {
    TempDir dir;
    std::vector<U32> blocks;
    if (c.Version == 0x83) dir.write("T.DBT", buildDbt3({"abc"}, blocks));
    else if (c.Version == 0x8B) dir.write("T.DBT", buildDbt4(512, {"abc"}, blocks, "T"));
    else dir.write("T.FPT", buildFpt(512, {{"abc", 1}, {"pic", 0}}, blocks));
    TableShape s;
    s.Version = c.Version;
    s.Columns = {{"M", 'M', 10}};
    s.Records = {" " + c.Reference};
    dir.write("T.DBF", buildTable(s));
    SqlFixture f(settingsFor(dir, c.Version == DBF_FOXPRO_WITH_MEMO ? DBF_FOXPRO_2 : DBF_DBASE_4));
    bool ok = true;
    f.query("SELECT M FROM T", {}, &ok);
    EXPECT_FALSE(ok) << c.What;
    EXPECT_EQ(lastError(), DBF_ERR_MEMO) << c.What << ": " << lastErrorDescription();
  }
}

// A dBASE III value whose terminator is missing before the end of the file.
TEST(DbfCursorSql, UnterminatedDbaseIIIMemo) {
  TempDir dir;
  std::vector<U8> dbt(512, 0);
  utStoreLe32(dbt.data(), 3);
  const std::string body(700, 'q');
  dbt.insert(dbt.end(), body.begin(), body.end());
  dir.write("T.DBT", dbt);
  TableShape s;
  s.Version = 0x83;
  s.Columns = {{"M", 'M', 10}};
  s.Records = {" " + right("1", 10)};
  dir.write("T.DBF", buildTable(s));
  SqlFixture f(settingsFor(dir, DBF_DBASE_3));
  bool ok = true;
  f.query("SELECT M FROM T", {}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(lastError(), DBF_ERR_MEMO) << lastErrorDescription();
}

// Files written by other programs may repeat a column name: both columns stay readable, the
// repeat under NAME_<position>.
TEST(DbfCursorSql, RepeatedColumnNameStaysReadable) {
  TempDir dir;
  TableShape s;
  s.Columns = {{"ID", 'C', 2}, {"X", 'N', 2}, {"id", 'C', 2}};
  s.Records = {" a1 7b2"};
  dir.write("T.DBF", buildChecked(s));
  SqlFixture f(settingsFor(dir, DBF_DBASE_3));
  EXPECT_EQ(f.query("SELECT * FROM T"), (Rows{"a1|7|b2"}));
  EXPECT_EQ(f.query("SELECT ID, ID_3 FROM T"), (Rows{"a1|b2"}));
}

// Block headers whose lengths run past the end of the memo file, or below the header size.
TEST(DbfCursorSql, MemoLengthsBeyondTheFileGiveNumberedErrors) {
  struct Case {
    const char* What;
    bool Fox;
    U32 Length;  // stored in the block header
  };
  for (const Case& c : {Case{"FoxPro length past the end", true, 0x7FFFFFF0u}, Case{"FoxPro length just past", true, 600},
                        Case{"dBASE IV length past the end", false, 0xFFFFFFF0u},
                        Case{"dBASE IV length below the header", false, 3}, Case{"dBASE IV length just past", false, 1000}}) {
    TempDir dir;
    std::vector<U32> blocks;
    std::vector<U8> memo = c.Fox ? buildFpt(64, {{"abc", 1}}, blocks) : buildDbt4(64, {"abc"}, blocks, "T");
    const size_t at = static_cast<size_t>(blocks[0]) * 64 + 4;
    if (c.Fox) utStoreBe32(memo.data() + at, c.Length);
    else utStoreLe32(memo.data() + at, c.Length);
    dir.write(c.Fox ? "T.FPT" : "T.DBT", memo);
    TableShape s;
    s.Version = c.Fox ? DBF_FOXPRO_WITH_MEMO : 0x8B;
    s.Columns = {{"M", 'M', 10}};
    s.Records = {" " + right(std::to_string(blocks[0]), 10)};
    dir.write("T.DBF", buildChecked(s));
    SqlFixture f(settingsFor(dir, c.Fox ? DBF_FOXPRO_2 : DBF_DBASE_4));
    bool ok = true;
    Rows got = f.query("SELECT length(M) FROM T", {}, &ok);
    EXPECT_FALSE(ok) << c.What << ": " << (got.empty() ? "" : got[0]);
    EXPECT_EQ(lastError(), DBF_ERR_MEMO) << c.What << ": " << lastErrorDescription();
  }
}

// A memo value read in small pieces, as an application reading in parts gets it: the pieces
// join to the whole value in every memo layout, also where a soft line break straddles two
// pieces of dBASE III text.
TEST(DbfCursorPieces, MemoValuesJoinFromSmallPieces) {
  const std::string text = "0123456\x8D\nabcdef\x8D" "X" + longText(3000, 'p');
  const std::string expected = "0123456abcdef\x8D" "X" + longText(3000, 'p');
  struct Case {
    const char* What;
    U8 Version;
    DbfTableType Type;
  };
  for (const Case& c : {Case{"dBASE III", 0x83, DBF_DBASE_3}, Case{"dBASE IV", 0x8B, DBF_DBASE_4},
                        Case{"FoxPro", DBF_FOXPRO_WITH_MEMO, DBF_FOXPRO_2}}) {
    for (size_t pieceSize : {size_t{1}, size_t{7}, size_t{8}, size_t{4096}}) {
      TempDir dir;
      std::vector<U32> blocks;
      if (c.Version == 0x83) dir.write("T.DBT", buildDbt3({text}, blocks));
      else if (c.Version == 0x8B) dir.write("T.DBT", buildDbt4(512, {text}, blocks, "T"));
      else dir.write("T.FPT", buildFpt(64, {{text, 1}}, blocks));
      TableShape s;
      s.Version = c.Version;
      s.Columns = {{"M", 'M', 10}};
      s.Records = {" " + right(std::to_string(blocks[0]), 10)};
      dir.write("T.DBF", buildChecked(s));
      DbfTableSource source(settingsFor(dir, c.Type));
      DbfCursor cursor(&source);
      FlatGlobalInfo info;
      ASSERT_EQ(cursor.openTable("", "", "T", info, ""), UTSUCCESS) << lastErrorDescription();
      bool atEnd = true;
      ASSERT_EQ(cursor.getNewFirstRecord(atEnd, nullptr), UTSUCCESS);
      ASSERT_FALSE(atEnd);
      // Read the value twice: starting again at offset 0 restarts it.
      for (int round = 0; round < 2; ++round) {
        FlatDataValue v;
        v.resetPieces();
        v.setRecommendedReturnLength(pieceSize);
        std::string got;
        for (int pieces = 0; pieces < 100000; ++pieces) {
          ASSERT_EQ(cursor.getFieldData(0, v), UTSUCCESS) << c.What << " " << pieceSize << ": " << lastErrorDescription();
          ASSERT_FALSE(v.isValueNull()) << c.What;
          ASSERT_LE(v.getValueLength(), pieceSize) << c.What;
          got.append(static_cast<const char*>(v.getValueBuffer()), v.getValueLength());
          if (v.getBytesRemaining() == 0) break;
          v.setOffset(v.getOffset() + v.getValueLength());
        }
        EXPECT_EQ(got, c.Version == 0x83 ? expected : text) << c.What << " pieces of " << pieceSize << " round " << round;
      }
    }
  }
}

// Cursors of one connection on one path share a descriptor; an exclusive open of a path in use
// fails with 1234; a later cursor with another granularity takes the descriptor's (1240); a
// table name with '~' opens with warning 1204.
TEST(DbfCursorOpen, SharingExclusiveAndWarnings) {
  TempDir dir;
  TableShape s;
  s.Columns = {{"K", 'C', 2}};
  s.Records = {" a1"};
  const std::vector<U8> img = buildTable(s);
  dir.write("T.DBF", img);
  dir.write("T~1.DBF", img);
  DbfTableSource source(settingsFor(dir));
  FlatGlobalInfo info;
  DbfCursor first(&source);
  ASSERT_EQ(first.openTable("", "", "T", info, ""), UTSUCCESS) << lastErrorDescription();
  utCurrentErrors().clear();
  DbfCursor second(&source);
  ASSERT_EQ(second.openTable("", "", "t", info, "LOCKING = FILE"), UTSUCCESS) << lastErrorDescription();
  EXPECT_EQ(second.getDbfSharedDesc(), first.getDbfSharedDesc());
  EXPECT_EQ(lastError(), DBF_WARN_GRANULARITY) << lastErrorDescription();
  EXPECT_EQ(second.getLockingGranularity(), first.getLockingGranularity());
  EXPECT_TRUE(source.isFileOpen(first.getDbfSharedDesc()->getFileName()));

  utCurrentErrors().clear();
  DbfCursor exclusive(&source);
  EXPECT_EQ(exclusive.openDbfFile(first.getDbfSharedDesc()->getFileName(), true, 0), UTFAILURE);
  EXPECT_EQ(lastError(), DBF_ERR_EXCLUSIVE_IN_USE) << lastErrorDescription();

  utCurrentErrors().clear();
  DbfCursor tilde(&source);
  ASSERT_EQ(tilde.openTable("", "", "T~1", info, ""), UTSUCCESS) << lastErrorDescription();
  EXPECT_EQ(lastError(), DBF_WARN_TILDE_NAME) << lastErrorDescription();
  EXPECT_NE(tilde.getDbfSharedDesc(), first.getDbfSharedDesc());
}

// With translation on, character columns and memo text of a table whose header names code
// page 437 read as UTF-8; binary character columns, numbers and memo block references do not.
TEST(DbfCursorSql, CharacterTranslationOfReadValues) {
  TempDir dir;
  std::vector<U32> blocks;
  dir.write("T.FPT", buildFpt(64, {{"m\x84\x94 text", 1}}, blocks));
  TableShape s;
  s.Version = DBF_FOXPRO3_FILE;
  s.TableFlags = DBF_TABLE_HAS_MEMO;
  s.Columns = {{"TXT", 'C', 4}, {"BIN", 'C', 4, 0, DBF_FIELD_BINARY}, {"NUM", 'N', 4, 1}, {"MEMO", 'M', 4}};
  s.Records = {" \x8E\x99\x9A\xE1\x8E\x99\x9A\xE1 1.5" + le32(blocks[0])};
  std::vector<U8> img = buildChecked(s);
  img[DBF_HEADER_LANGUAGE_DRIVER_OFFSET] = 0x01;  // code page 437
  dir.write("T.DBF", img);
  DbfCursorSettings settings = settingsFor(dir, DBF_FOXPRO_3);
  settings.ApplicationCharset = "UTF-8";
  SqlFixture f(settings);
  EXPECT_EQ(f.query("SELECT TXT, BIN, NUM, MEMO FROM T"),
            (Rows{"\u00c4\u00d6\u00dc\u00df|\x8E\x99\x9A\xE1|1.5|m\u00e4\u00f6 text"}));
  // AlwaysApplyTranslation translates binary character columns too.
  settings.AlwaysApplyTranslation = true;
  SqlFixture always(settings);
  EXPECT_EQ(always.query("SELECT BIN FROM T"), (Rows{"\u00c4\u00d6\u00dc\u00df"}));
}

// Under Clipper locking the record count is the file size's, from the first query on; other
// schemes take the header's.
TEST(DbfCursorSql, ClipperLockingCountsFromTheFileSize) {
  TempDir dir;
  TableShape s;
  s.Columns = {{"K", 'C', 2}};
  s.Records = {" a1", " a2", " a3"};
  std::vector<U8> img = buildTable(s);
  utStoreLe32(img.data() + 4, 1);
  dir.write("T.DBF", img);
  for (DbfLockingScheme scheme : {CLIPPER_LOCKING, UT_CLASSIC_LOCKING}) {
    DbfCursorSettings settings = settingsFor(dir, DBF_CLIPPER);
    settings.LockingScheme = scheme;
    SqlFixture f(settings);
    const Rows expected = scheme == CLIPPER_LOCKING ? Rows{"a1", "a2", "a3"} : Rows{"a1"};
    EXPECT_EQ(f.query("SELECT K FROM T"), expected) << int{scheme};
    // The first cursor of a fresh descriptor too.
    DbfTableSource source(settings);
    DbfCursor cursor(&source);
    FlatGlobalInfo info;
    ASSERT_EQ(cursor.openTable("", "", "T", info, ""), UTSUCCESS);
    size_t count = 0;
    bool atEnd = true;
    ASSERT_EQ(cursor.getNewFirstRecord(atEnd, nullptr), UTSUCCESS);
    for (; !atEnd; ++count) ASSERT_EQ(cursor.getNextRecord(atEnd), UTSUCCESS);
    EXPECT_EQ(count, expected.size()) << int{scheme};
  }
}

// Binary memo types: FoxPro pictures (block signature 0), dBASE binary memos (B) in a dBASE IV
// .dbt, and dBASE III pictures with their 8-byte picture header.
TEST(DbfCursorSql, PictureAndBinaryMemos) {
  const std::string raw("\x89PNG\x00\x1A\x1A\xFF", 8);
  {
    TempDir dir;
    std::vector<U32> blocks;
    dir.write("T.FPT", buildFpt(64, {{raw, 0}, {"gen", 2}}, blocks));
    TableShape s;
    s.Version = DBF_FOXPRO_WITH_MEMO;
    s.Columns = {{"P", 'P', 10}, {"G", 'G', 10}};
    s.Records = {" " + right(std::to_string(blocks[0]), 10) + right(std::to_string(blocks[1]), 10)};
    dir.write("T.DBF", buildChecked(s));
    SqlFixture f(settingsFor(dir, DBF_FOXPRO_2));
    EXPECT_EQ(f.query("SELECT hex(P), CAST(G AS TEXT) FROM T"), (Rows{hexOf(raw) + "|gen"}));
  }
  {
    TempDir dir;
    std::vector<U32> blocks;
    dir.write("T.DBT", buildDbt4(512, {raw}, blocks, "T"));
    TableShape s;
    s.Version = 0x8B;
    s.Columns = {{"B", 'B', 10}};
    s.Records = {" " + right(std::to_string(blocks[0]), 10)};
    dir.write("T.DBF", buildChecked(s));
    SqlFixture f(settingsFor(dir, DBF_DBASE_5));
    EXPECT_EQ(f.query("SELECT hex(B), typeof(B) FROM T"), (Rows{hexOf(raw) + "|blob"}));
  }
  {
    TempDir dir;
    std::vector<U8> dbt(512, 0);
    utStoreLe32(dbt.data(), 2);
    const std::string value = le32(static_cast<U32>(raw.size())) + le32(0) + raw;
    dbt.insert(dbt.end(), value.begin(), value.end());
    dbt.resize(1024, 0);
    dir.write("T.DBT", dbt);
    TableShape s;
    s.Version = 0x83;
    s.Columns = {{"P", 'P', 10}};
    s.Records = {" " + right("1", 10)};
    dir.write("T.DBF", buildChecked(s));
    SqlFixture f(settingsFor(dir, DBF_DBASE_3));
    EXPECT_EQ(f.query("SELECT hex(P) FROM T"), (Rows{hexOf(raw)}));
  }
}

// Damaged bytes anywhere in a table with a memo file: every query either reads or fails with a
// numbered error; nothing crashes and the files are left as they were.
TEST(DbfCursorSql, DamagedBytesNeverCrash) {
  std::vector<U32> blocks;
  const std::vector<U8> memo = buildFpt(64, {{"first value", 1}, {longText(300, 'm'), 1}, {"gen", 2}}, blocks);
  TableShape s;
  s.Version = DBF_FOXPRO_WITH_MEMO;
  s.Columns = {{"C", 'C', 5}, {"N", 'N', 6, 2}, {"D", 'D', 8}, {"L", 'L', 1}, {"M", 'M', 10}, {"G", 'G', 10}};
  for (int i = 0; i < 5; ++i)
    s.Records.push_back(std::string(i == 2 ? "*" : " ") + left("c" + std::to_string(i), 5) + right("1.25", 6) +
                        "20240102" + "T" + right(std::to_string(blocks[i % 2]), 10) + right(std::to_string(blocks[2]), 10));
  const std::vector<U8> table = buildChecked(s);
  U32 seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFFFF;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<U8> t = table, m = memo;
    const int changes = 1 + static_cast<int>(next() % 4);
    for (int k = 0; k < changes; ++k) {
      std::vector<U8>& target = (next() % 3 == 0) ? m : t;
      const size_t at = next() % target.size();
      target[at] = static_cast<U8>(next() & 0xFF);
    }
    if (next() % 10 == 0) t.resize(next() % t.size());
    TempDir dir;
    dir.write("T.DBF", t);
    dir.write("T.FPT", m);
    SqlFixture f(settingsFor(dir, DBF_FOXPRO_2));
    bool ok = true;
    f.query("SELECT * FROM T", {}, &ok);
    if (!ok) {
      EXPECT_NE(lastError(), 0u) << "round " << round;
    }
    f.query("SELECT count(*), max(length(M)), max(length(G)) FROM T WHERE rowid > 1", {}, &ok);
    if (!ok) {
      EXPECT_NE(lastError(), 0u) << "round " << round;
    }
    std::ifstream in(dir.file("T.DBF"), std::ios::binary);
    EXPECT_EQ(std::vector<U8>(std::istreambuf_iterator<char>(in), {}), t) << "round " << round;
  }
}

// Numbers are read from their own column's bytes only, also where digits of the next column
// follow without a blank; text that is no number reads as NULL.
TEST(DbfCursorSql, NumbersStayInsideTheirColumn) {
  TempDir dir;
  TableShape s;
  s.Columns = {{"A", 'N', 2}, {"B", 'N', 2}, {"C", 'N', 4, 1}, {"D", 'F', 3}};
  s.Records = {" 1234-1.5999", " -9 0  .5  1", " 1x     1-  ", " 99    -11-1"};
  dir.write("T.DBF", buildChecked(s));
  SqlFixture f(settingsFor(dir));
  EXPECT_EQ(f.query("SELECT A, B, C, D FROM T"), (Rows{"12|34|-1.5|999", "-9|0|0.5|1", "~|~|1|~", "99|~|-1|~"}));
}

// A scan tests its comparisons on the record bytes of the columns describeStoredColumn names:
// for every value (blanks, NULs, signs, scales, exponents, commas, long digits, text with
// blanks around, translated text with and without non-ASCII bytes, real and impossible dates)
// those bytes must give what getFieldData gives: NULL exactly when it does, else the very
// bytes (parsed the same way) or the same date.
TEST(DbfCursorStoredColumns, RecordBytesGiveTheDecodedValues) {
  const std::vector<std::string> numbers = {"        ", "     1.5", "   -0.00", "  +12.25", "1234.567", "    1,50",
                                            "   1e3  ", "  .     ", std::string(8, '\0'), std::string("\0   12  ", 8), "\t   7.25",
                                            "-1234567", "12345678", "   -    ", "  12 34 ", "    0.  "};
  const std::vector<std::string> texts = {"      ", "ab    ", "  ab  ", "abcdef", "a\x84" "   b", "\x8E     "};
  const std::vector<std::string> dates = {"20200229", "20210229", "        ", std::string(8, '\0'), "00000101",
                                          "99991231", "2020 101", "20201301", "19991231", "2020-1-1"};
  struct Case {
    const char* What;
    bool NotNull;
    bool Translated;
    U8 Flags;  // of the text column
    bool TextStored;
  };
  for (const Case& c : {Case{"plain", false, false, 0, true}, Case{"empty values are values", true, false, 0, true},
                        Case{"code page 437", false, true, 0, true},
                        Case{"nullable text", false, false, DBF_FIELD_NULLABLE, false}}) {
    TempDir dir;
    TableShape s;
    s.Version = DBF_FOXPRO3_FILE;
    s.Columns = {{"N", 'N', 8, 2}, {"F", 'F', 8, 3}, {"T", 'C', 6, 0, c.Flags}, {"D", 'D', 8},
                 {"_NullFlags", '0', 1, 0, DBF_FIELD_SYSTEM}};
    for (size_t i = 0; i < std::max(numbers.size(), texts.size()); ++i)
      s.Records.push_back(" " + numbers[i % numbers.size()] + numbers[(i + 3) % numbers.size()] + texts[i % texts.size()] +
                          dates[i % dates.size()] + std::string(1, '\0'));
    std::vector<U8> img = buildChecked(s);
    if (c.Translated) img[DBF_HEADER_LANGUAGE_DRIVER_OFFSET] = 0x01;
    dir.write("T.DBF", img);
    DbfCursorSettings settings = settingsFor(dir, DBF_FOXPRO_3);
    settings.SupportsNotNull = c.NotNull;
    settings.ApplicationCharset = "UTF-8";
    DbfTableSource source(settings);
    DbfCursor cursor(&source);
    FlatGlobalInfo info;
    ASSERT_EQ(cursor.openTable("", "", "T", info, ""), UTSUCCESS) << lastErrorDescription();
    EXPECT_EQ(cursor.describeStoredColumn(0).Form, FlatStoredForm::NumberText) << c.What;
    EXPECT_EQ(cursor.describeStoredColumn(1).Form, FlatStoredForm::NumberText) << c.What;
    const FlatStoredColumn text = cursor.describeStoredColumn(2);
    EXPECT_EQ(text.Form, c.TextStored ? FlatStoredForm::Text : FlatStoredForm::None) << c.What;
    EXPECT_EQ(text.AsciiOnly, c.Translated) << c.What;
    EXPECT_EQ(cursor.describeStoredColumn(3).Form, FlatStoredForm::DateText) << c.What;
    bool atEnd = true;
    ASSERT_EQ(cursor.getNewFirstRecord(atEnd, nullptr), UTSUCCESS);
    for (int record = 1; !atEnd; ++record) {
      for (U16 col = 0; col < 4; ++col) {
        const FlatStoredColumn stored = cursor.describeStoredColumn(col);
        if (stored.Form == FlatStoredForm::None) continue;
        const std::span<const U8> bytes = cursor.getRecordBytes().subspan(stored.Offset, stored.Width);
        const std::string raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        bool ascii = true;
        for (U8 b : bytes) ascii = ascii && b < 0x80;
        if (stored.AsciiOnly && !ascii) continue;  // read through getFieldData
        FlatDataValue v;
        v.resetPieces();
        ASSERT_EQ(cursor.getFieldData(col, v), UTSUCCESS) << lastErrorDescription();
        const std::string decoded =
            v.isValueNull() ? "" : std::string(static_cast<const char*>(v.getValueBuffer()), v.getValueLength());
        const std::string where = std::string(c.What) + ", record " + std::to_string(record) + ", column " +
                                  std::to_string(col) + " [" + raw + "]";
        if (stored.Form == FlatStoredForm::DateText) {
          // The scan reads a date from eight digits that make a real date, else NULL.
          bool digits = raw.size() == 8;
          for (char ch : raw) digits = digits && ch >= '0' && ch <= '9';
          const int y = digits ? std::stoi(raw.substr(0, 4)) : 0, m = digits ? std::stoi(raw.substr(4, 2)) : 0,
                    d = digits ? std::stoi(raw.substr(6, 2)) : 0;
          const bool real = digits && flatIsValidDate(y, m, d);
          EXPECT_EQ(v.isValueNull(), !real) << where;
          if (real && !v.isValueNull()) {
            BaseDate got;
            ASSERT_EQ(v.getFormat(), INTERNAL_TYPE_DATE) << where;
            std::memcpy(&got, v.getValueBuffer(), sizeof got);
            EXPECT_EQ(got.Year * 10000 + got.Month * 100 + got.Day, y * 10000 + m * 100 + d) << where;
          }
          continue;
        }
        if (stored.Form == FlatStoredForm::NumberText) {
          const FlatNumberKind kind = flatParseNumber(raw.data(), raw.size()).Kind;
          const bool number = kind == FlatNumberKind::Integer || kind == FlatNumberKind::Real;
          if (v.isValueNull()) {
            EXPECT_FALSE(number) << where;
          } else {
            EXPECT_EQ(decoded, raw) << where;
          }
          continue;
        }
        size_t n = raw.size();
        while (n && raw[n - 1] == ' ') --n;
        EXPECT_EQ(v.isValueNull(), n == 0 && stored.BlankIsNull) << where;
        if (!v.isValueNull()) {
          EXPECT_EQ(decoded.substr(0, decoded.find_last_not_of(' ') + 1), raw.substr(0, n)) << where;
        }
      }
      ASSERT_EQ(cursor.getNextRecord(atEnd), UTSUCCESS);
    }
  }
}

// The comparisons a scan evaluates give the rows SQLite's own evaluation gives (the unary
// plus keeps a comparison from being handed to the scan), over signs, scales, blanks, dates and
// CHAR values with trailing blanks, in a translated table as in an untranslated one.
TEST(DbfCursorStoredColumns, ScanComparisonsMatchSqlite) {
  for (U8 languageDriver : {U8{0}, U8{0x01}}) {
    TempDir dir;
    TableShape s;
    s.Version = 0x03;
    s.Columns = {{"ID", 'N', 4}, {"AMOUNT", 'N', 8, 2}, {"NAME", 'C', 6}, {"HIRED", 'D', 8}};
    const std::vector<std::string> amounts = {"    1.50", "   -1.50", "        ", "   12.00", "   12   ", "  -0.00",
                                              "    1,50", "99999.99"};
    const std::vector<std::string> names = {"ab    ", "ab    ", "      ", " ab   ", "abc   ", "a\x84    ", "AB    ",
                                            "ab   x"};
    const std::vector<std::string> hired = {"20200229", "20210229", "        ", "19991231", "20200301", "00000000",
                                            "20200229", "2020 301"};
    for (size_t i = 0; i < amounts.size(); ++i)
      s.Records.push_back(" " + right(std::to_string(i + 1), 4) + left(amounts[i], 8) + names[i] + hired[i]);
    std::vector<U8> img = buildChecked(s);
    img[DBF_HEADER_LANGUAGE_DRIVER_OFFSET] = languageDriver;
    dir.write("T.DBF", img);
    DbfCursorSettings settings = settingsFor(dir, DBF_DBASE_3);
    settings.ApplicationCharset = "UTF-8";
    SqlFixture f(settings);
    for (const char* where : {"AMOUNT > 1.5", "AMOUNT >= 1.5", "AMOUNT < 0", "AMOUNT <= -1.5", "AMOUNT = 12",
                              "AMOUNT = 0", "AMOUNT > -1e9", "ID = 3", "ID > 2", "NAME = 'ab'", "NAME = 'ab   '",
                              "NAME > 'ab'", "NAME < 'b'", "NAME = ''", "NAME LIKE 'ab%'", "NAME = 'a\xc3\xa4'",
                              "NAME >= 'a\xc3\xa4'", "HIRED = '2020-02-29'", "HIRED > '2000-01-01'",
                              "HIRED <= '2020-03-01'", "HIRED < '2020-03-01 00:00:00'"}) {
      std::string plus = where;
      plus.insert(0, "+");
      EXPECT_EQ(f.query(std::string("SELECT ID FROM T WHERE ") + where + " ORDER BY ID"),
                f.query("SELECT ID FROM T WHERE " + plus + " ORDER BY ID"))
          << where << " (language driver " << int{languageDriver} << ")";
    }
    EXPECT_EQ(f.query("SELECT HIRED FROM T WHERE ID <= 3"), (Rows{"2020-02-29", "~", "~"})) << int{languageDriver};
    EXPECT_EQ(f.query("SELECT ID, AMOUNT, NAME FROM T WHERE ID IN (2, 3, 6, 7)"),
              (Rows{"2|-1.5|ab", "3|~|~", languageDriver ? "6|-0|a\xc3\xa4" : "6|-0|a\x84", "7|~|AB"}))
        << int{languageDriver};
  }
}

// Scans read records where the read-ahead put them; a statement that changes the records it
// scans (through the table's own cursor) over more records than one read-ahead holds sees
// every record once, as stored before its change, and leaves the values it computed.
TEST(DbfCursorStoredColumns, ChangingStatementsOverSeveralReadAheads) {
  TempDir dir;
  TableShape s;
  s.Version = 0x03;
  s.Columns = {{"ID", 'N', 6}, {"AMOUNT", 'N', 10, 2}, {"NAME", 'C', 40}};
  const int records = 12000;  // about 700 KB: several read-ahead buffers
  for (int i = 1; i <= records; ++i)
    s.Records.push_back(" " + right(std::to_string(i), 6) + right(std::to_string(i % 100) + ".50", 10) +
                        left("N" + std::to_string(i), 40));
  dir.write("T.DBF", buildChecked(s));
  SqlFixture f(settingsFor(dir, DBF_DBASE_3));
  f.query("UPDATE T SET AMOUNT = AMOUNT + 1000, NAME = NAME || 'x' WHERE AMOUNT < 50");
  EXPECT_EQ(f.query("SELECT COUNT(*), SUM(AMOUNT >= 1000), SUM(NAME LIKE '%x') FROM T"), (Rows{"12000|6000|6000"}));
  EXPECT_EQ(f.query("SELECT ID, AMOUNT, NAME FROM T WHERE ID IN (149, 150, 11999) ORDER BY ID"),
            (Rows{"149|1049.5|N149x", "150|50.5|N150", "11999|99.5|N11999"}));
  f.query("DELETE FROM T WHERE ID % 3 = 0 AND AMOUNT > 1000");
  EXPECT_EQ(f.query("SELECT COUNT(*), MIN(ID), MAX(ID) FROM T"), (Rows{"10000|1|11999"}));
}
