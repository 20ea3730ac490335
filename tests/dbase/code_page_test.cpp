// Code pages of tables: where a table's code page comes from (header byte 29, a .cpg file, the
// association file, the connection's attributes), the names a .cpg file or an attribute may
// give, and text through the SQL bridge: what a code page cannot hold (22018, nothing
// written), widths in stored bytes (22001, never a character cut), undefined stored bytes,
// memo values in pieces, and upper()/lower().
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbase/table/code_page.h"
#include "flat/unicode_case.h"
#include "tests/dbase/record_writer_support.h"
#include "util/endian.h"

using namespace dbfwritetest;

namespace {

std::string hexOf(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string fromHex(std::string_view h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return s;
}

// A dBASE III table T with one C column NAME of `width`, its header naming `languageDriver`,
// and the records given as stored bytes (blank-padded to the width).
std::vector<U8> tableWithText(U8 languageDriver, U16 width, const std::vector<std::string>& stored) {
  TableShape s;
  s.Columns = {{"NAME", 'C', width}};
  for (const std::string& v : stored) s.Records.push_back(" " + v + std::string(width - v.size(), ' '));
  std::vector<U8> img = buildTable(s);
  img[DBF_HEADER_LANGUAGE_DRIVER_OFFSET] = languageDriver;
  return img;
}

// The stored bytes of the NAME column of every record.
std::vector<std::string> storedNames(const std::string& path, U16 width) {
  const std::vector<U8> img = readFile(path);
  const U16 begin = utLoadLe16(img.data() + 8), recWidth = utLoadLe16(img.data() + 10);
  std::vector<std::string> out;
  for (U32 n = 0; n < utLoadLe32(img.data() + 4); ++n)
    out.emplace_back(reinterpret_cast<const char*>(img.data()) + begin + n * recWidth + 1, width);
  return out;
}

// Runs a query and reads every value of every row; false at the first failure.
bool readsEveryRow(SqlConnection& c, const std::string& sql) {
  std::unique_ptr<FlatSqlStatement> st;
  std::unique_ptr<BaseResultSet> rs;
  S64 count = 0;
  if (c.session().prepare(sql, st) || st->execute({}, rs, count) || !rs) return false;
  bool has = false;
  while (true) {
    if (rs->fetchNext(has)) return false;
    if (!has) return true;
    for (U16 i = 0; i < rs->getColumnCount(); ++i) {
      BaseValue v;
      if (rs->getValue(i, v)) return false;
    }
  }
}

class CodePageSql : public SqlFixture {
 protected:
  DbfCursorSettings translating(DbfTableType type = DBF_DBASE_3) const {
    DbfCursorSettings s = settings(type);
    s.ApplicationCharset = "UTF-8";
    return s;
  }
};

}  // namespace

TEST(CodePage, LanguageDriverIdsNameTheProductsCodePages) {
  const std::vector<std::pair<U8, U16>> cases = {
      {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x04, 10000}, {0x13, 932},  {0x26, 866},  {0x4D, 936},
      {0x57, 1252}, {0x64, 852},  {0x65, 866},  {0x68, 895},   {0x7A, 936},  {0x7B, 932},  {0x78, 950},
      {0x79, 949},  {0x96, 10007}, {0xC8, 1250}, {0xC9, 1251},  {0xCC, 1257}, {0x00, 0},    {0x05, 0},
      {0xFF, 0}};
  for (const auto& [id, page] : cases) EXPECT_EQ(dbfCodePageOfLanguageDriver(id), page) << std::hex << int{id};
  EXPECT_EQ(dbfCharsetOfCodePage(1252), "CP1252");
  EXPECT_EQ(dbfCharsetOfCodePage(10007), "MAC-CYRILLIC");
  EXPECT_EQ(dbfCharsetOfCodePage(28592), "ISO-8859-2");
  EXPECT_EQ(dbfCharsetOfCodePage(7), "");
}

TEST(CodePage, NamesOfCpgFilesAndAttributes) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"1252", "CP1252"},        {"CP1252", "CP1252"},         {" ANSI 1251\r\n", "CP1251"}, {"OEM 866", "CP866"},
      {"UTF-8", "UTF-8"},        {"utf8", "UTF-8"},            {"65001", "UTF-8"},           {"ISO-8859-1", "ISO-8859-1"},
      {"88591", "ISO-8859-1"},   {"ISO 88592", "ISO-8859-2"},  {"8859-15", "ISO-8859-15"},   {"LDID/87", "CP1252"},
      {"windows-1250", "CP1250"}, {"OEM", "CP437"},            {"GBK", "GBK"},               {"none", ""},
      {"LDID/5", nullptr},       {"no such charset", nullptr}, {"", nullptr},                {"99999", nullptr}};
  for (const auto& [text, charset] : cases) {
    DbfCodePage page;
    EXPECT_EQ(dbfCodePageFromName(text, page), charset != nullptr) << text;
    if (charset) {
      EXPECT_EQ(page.Charset, charset) << text;
    }
  }
}

// Header byte 29 first, then the .cpg file, then CHARSET=IBMPC of the association file, then
// the connection's default; the connection's forced code page above all.
TEST_F(CodePageSql, WhereATablesCodePageComesFrom) {
  // "\x8E" is 'Ä' in 437 and 850, 'Ž' in 1252; "\xC4" is 'Ä' in 1252, '─' in 437.
  Dir.write("BYTE.DBF", tableWithText(0x01, 4, {"\x8E"}));
  Dir.write("CPG.DBF", tableWithText(0, 4, {"\xC4"}));
  Dir.write("CPG.cpg", std::vector<U8>{'1', '2', '5', '2', '\n'});
  Dir.write("OEM.DBF", tableWithText(0, 4, {"\x8E"}));
  const std::string ini = "[OEM.DBF]\nCHARSET=IBMPC\n";
  Dir.write("UTDBF.INI", std::vector<U8>(ini.begin(), ini.end()));
  Dir.write("NONE.DBF", tableWithText(0, 4, {"\xC4"}));
  {
    DbfCursorSettings s = translating();
    ASSERT_TRUE(dbfCodePageFromName("1252", s.DefaultCodePage));
    SqlConnection& c = connect(s);
    EXPECT_EQ(c.rows("SELECT NAME FROM BYTE"), (std::vector<std::string>{"\u00c4"}));
    EXPECT_EQ(c.rows("SELECT NAME FROM CPG"), (std::vector<std::string>{"\u00c4"}));
    EXPECT_EQ(c.rows("SELECT NAME FROM OEM"), (std::vector<std::string>{"\u00c4"}));
    EXPECT_EQ(c.rows("SELECT NAME FROM NONE"), (std::vector<std::string>{"\u00c4"}));
  }
  {
    DbfCursorSettings s = translating();
    ASSERT_TRUE(dbfCodePageFromName("850", s.ForcedCodePage));
    SqlConnection& c = connect(s);
    EXPECT_EQ(c.rows("SELECT NAME FROM CPG"), (std::vector<std::string>{"\u2500"}));  // 0xC4 in 850
    EXPECT_EQ(c.rows("SELECT NAME FROM BYTE"), (std::vector<std::string>{"\u00c4"}));
  }
  // No translation: the stored bytes (OEM ones with warning 4048); and no default code page:
  // a table that names none.
  SqlConnection& raw = connect(settings(DBF_DBASE_3));
  EXPECT_EQ(raw.rows("SELECT NAME FROM BYTE"), (std::vector<std::string>{"\x8E"}));
  utCurrentErrors().clear();
  EXPECT_EQ(raw.rows("SELECT NAME FROM OEM"), (std::vector<std::string>{"\x8E"}));
  bool warned = false;
  for (size_t i = 0; i < utCurrentErrors().getCount(); ++i) warned |= utCurrentErrors().at(i).Number == 4048;
  EXPECT_TRUE(warned);
  SqlConnection& noDefault = connect(translating());
  EXPECT_EQ(noDefault.rows("SELECT NAME FROM NONE"), (std::vector<std::string>{"\xC4"}));
}

// What a code page cannot hold fails with 22018 naming the column and writes nothing; a value
// wider than the column in stored bytes fails with 22001, also in double-byte code pages,
// where a character is never cut.
TEST_F(CodePageSql, UnmappableCharactersAndWidthsInStoredBytes) {
  struct Case {
    U8 LanguageDriver;
    U16 Width;
    const char* Value;   // UTF-8
    const char* Stored;  // hex of the stored bytes without pad blanks; null: the insert fails
    const char* State;
  };
  const std::vector<Case> cases = {
      {0x03, 6, "\u00c1vila\u00f1", "c176696c61f1", nullptr},      // six characters in six bytes
      {0x03, 5, "\u00e9\u00e9\u00e9\u00e9\u00e9  ", "e9e9e9e9e9", nullptr},  // trailing blanks beyond the width
      {0x03, 5, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", nullptr, "22001"},
      {0x03, 8, "Prix \u20ac", "50726978208" "0", nullptr},
      {0x03, 8, "\u0416", nullptr, "22018"},                      // Cyrillic in 1252
      {0x01, 8, "\u20ac", nullptr, "22018"},                      // the euro sign in 437
      {0xC9, 8, "\u0416\u20ac", "c688", nullptr},                 // both in 1251
      {0x65, 8, "\u0416\u00e9", nullptr, "22018"},                // 'é' is not in 866
      {0x7A, 4, "\u4e2d\u6587", "d6d0cec4", nullptr},             // two characters, four bytes
      {0x7A, 5, "\u4e2d\u6587\u4e2d", nullptr, "22001"},          // six bytes: never cut to five
      {0x7A, 5, "a\u4e2d\u6587", "61d6d0cec4", nullptr},
      {0x7A, 4, "\U0001F600", nullptr, "22018"},                  // no emoji in 936
      {0x7B, 4, "\uff71\u65e5", "b193fa", nullptr},               // half-width katakana: one byte in 932
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(std::to_string(i) + ": " + k.Value);
    const std::string name = "T" + std::to_string(i);
    const std::string path = Dir.write(name + ".DBF", tableWithText(k.LanguageDriver, k.Width, {}));
    SqlConnection& c = connect(translating());
    utCurrentErrors().clear();
    const S64 rows = c.exec("INSERT INTO " + name + " (NAME) VALUES (?)", {BaseValue::textOf(k.Value)});
    if (!k.Stored) {
      EXPECT_EQ(rows, -1);
      const UtError* e = utCurrentErrors().getLastError();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(std::string(e->State), k.State) << e->Text;
      EXPECT_NE(e->Text.find("NAME"), std::string::npos) << e->Text;
      EXPECT_TRUE(storedNames(path, k.Width).empty());
      continue;
    }
    ASSERT_EQ(rows, 1) << lastErrorText();
    const std::vector<std::string> stored = storedNames(path, k.Width);
    ASSERT_EQ(stored.size(), 1u);
    std::string want = fromHex(k.Stored);
    want.resize(k.Width, ' ');
    EXPECT_EQ(hexOf(stored[0]), hexOf(want));
    // Read back, searched by the same text.
    std::string text = k.Value;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    EXPECT_EQ(c.rows("SELECT NAME FROM " + name + " WHERE NAME = ?", {BaseValue::textOf(text)}),
              (std::vector<std::string>{text}));
  }
}

// A stored byte the code page does not define is an error naming the column, or with
// ReplaceUndefinedCharacters the replacement character.
TEST_F(CodePageSql, UndefinedStoredBytes) {
  Dir.write("T.DBF", tableWithText(0x03, 4, {"a\x81" "b"}));
  SqlConnection& strict = connect(translating());
  utCurrentErrors().clear();
  EXPECT_FALSE(readsEveryRow(strict, "SELECT NAME FROM T"));
  const UtError* e = utCurrentErrors().getLastError();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->State), "22018");
  EXPECT_NE(e->Text.find("NAME"), std::string::npos) << e->Text;
  DbfCursorSettings s = translating();
  s.ReplaceUndefinedCharacters = true;
  EXPECT_EQ(connect(s).rows("SELECT NAME FROM T"), (std::vector<std::string>{"a\uFFFDb"}));
}

// Memo text in a double-byte code page, longer than a piece of the memo reader, with a
// character across every piece boundary; written back and read again.
TEST_F(CodePageSql, DoubleByteMemoTextInPieces) {
  std::string stored = "a", text = "a";
  for (int i = 0; i < 40000; ++i) {
    stored += "\xd6\xd0";
    text += "\u4e2d";
  }
  std::vector<U32> blocks;
  Dir.write("M.FPT", buildFpt(64, {{stored, 1}}, blocks));
  TableShape s;
  s.Version = DBF_FOXPRO3_FILE;
  s.TableFlags = DBF_TABLE_HAS_MEMO;
  s.Columns = {{"ID", 'N', 2}, {"NOTE", 'M', 4}};
  U8 block[4];
  utStoreLe32(block, blocks[0]);
  s.Records = {"  1" + std::string(reinterpret_cast<const char*>(block), 4)};
  std::vector<U8> img = buildTable(s);
  img[DBF_HEADER_LANGUAGE_DRIVER_OFFSET] = 0x7A;
  Dir.write("M.DBF", img);
  SqlConnection& c = connect(translating(DBF_FOXPRO_3));
  EXPECT_TRUE(c.rows("SELECT NOTE FROM M") == std::vector<std::string>{text});
  EXPECT_EQ(c.exec("UPDATE M SET NOTE = NOTE || ?", {BaseValue::textOf("\u6587")}), 1) << lastErrorText();
  EXPECT_TRUE(c.rows("SELECT NOTE FROM M") == std::vector<std::string>{text + "\u6587"});
  EXPECT_EQ(c.rows("SELECT length(NOTE) FROM M"), (std::vector<std::string>{"40002"}));
  utCurrentErrors().clear();
  EXPECT_EQ(c.exec("UPDATE M SET NOTE = ?", {BaseValue::textOf("\u0e01")}), -1);  // no Thai in 936
  EXPECT_EQ(c.rows("SELECT length(NOTE) FROM M"), (std::vector<std::string>{"40002"}));
}

// Another character set on the application's side: the text arrives in it, and what it cannot
// hold is an error on reading too (the euro sign of code page 1252 in ISO-8859-1).
TEST_F(CodePageSql, AnotherApplicationCharset) {
  Dir.write("T.DBF", tableWithText(0x03, 6, {"Caf\xe9", "5 \x80"}));
  DbfCursorSettings s = translating();
  s.ApplicationCharset = "ISO-8859-1";
  SqlConnection& c = connect(s);
  EXPECT_EQ(c.rows("SELECT NAME FROM T WHERE NAME LIKE 'Caf%'"), (std::vector<std::string>{"Caf\xe9"}));
  utCurrentErrors().clear();
  EXPECT_FALSE(readsEveryRow(c, "SELECT NAME FROM T"));
  EXPECT_EQ(c.exec("INSERT INTO T (NAME) VALUES (?)", {BaseValue::textOf("\xfc\xdf")}), 1) << lastErrorText();
  EXPECT_EQ(storedNames(Dir.file("T.DBF"), 6).back(), "\xfc\xdf    ");
}

TEST(CodePage, UpperAndLowerChangeEveryLetter) {
  EXPECT_EQ(flatChangeCase("caf\u00e9 cr\u00e8me \u0436\u0451 \u03c3", true), "CAF\u00c9 CR\u00c8ME \u0416\u0401 \u03a3");
  EXPECT_EQ(flatChangeCase("\u00c1VILA \u0416", false), "\u00e1vila \u0436");
  EXPECT_EQ(flatChangeCase("\u4e2d1\u00df", true), "\u4e2d1\u00df");
  // Bytes that are not UTF-8 (an untranslated table's) stay as they are.
  EXPECT_EQ(flatChangeCase("a\xE9z\xC3", true), "A\xE9Z\xC3");
}
