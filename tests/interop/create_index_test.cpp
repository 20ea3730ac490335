// CREATE INDEX and DROP INDEX through the unixODBC driver manager, in every index format: each
// statement's index passes VERIFY INDEX and Perl's XBase::Index (an independent reader) finds
// every record under its key; SQL-unique duplicates, injected write failures, a transaction,
// and bad statements leave every file as it was; a build of 200,000 records sorts through the
// external sort's runs; DROP INDEX removes files, tags, last tags (the production flag with
// them) and UTDBF.INI entries; the rebuild of a table's indexes repairs stale ones.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>

#include "dbase/ddl/index_ddl_support.h"
#include "odbc/odbc_test_support.h"
#include "util/error.h"
#include "util/file.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<char>;

// A file that can't be opened gives an empty result, because the iterator over an unopened stream
// equals the end iterator at once. Callers thus see a missing file and an empty one alike.
Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The file is truncated first, so writing back saved bytes also removes the tail of a file that
// grew in the meantime.
void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(b.data(), static_cast<std::streamsize>(b.size()));
}

// Every file of a directory with its bytes.
std::map<std::string, Bytes> snapshot(const std::string& dir) {
  // Keying by file name makes two snapshots comparable with == whatever order the directory is
  // listed in. A file added, removed or changed by one byte makes them differ.
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = readFile(e.path().string());
  return files;
}

// With no UTDBF.INI the text is empty, so a check that an entry is absent passes both when the
// entry was removed and when the whole file is gone.
std::string iniText(const std::string& dir) {
  const Bytes b = readFile(dir + "/UTDBF.INI");
  return std::string(b.begin(), b.end());
}

// A dBASE III table NAME C(10), AMT N(8,2), D D with `rows` records written directly.
void writeTable(const std::string& path, U32 rows, U8 version = 0x03) {
  // One byte for the deletion flag and then the three columns: 27 bytes. Tests that patch records
  // in place rely on this layout: NAME at offset 1, AMT at 11, D at 19.
  const U16 recWidth = 1 + 10 + 8 + 8;
  // 32 bytes of header, three 32-byte column descriptors and the terminator byte: 129, the offset
  // of the first record.
  const U16 headerLength = 32 + 3 * 32 + 1;
  // The zero fill matters for the bytes not set below: byte 28 (the production index flag) and
  // byte 31 of each descriptor (the index mark) start at 0, so a 1 found there later came from the
  // driver.
  Bytes b(headerLength, 0);
  b[0] = static_cast<char>(version);
  b[1] = 126;
  b[2] = 1;
  b[3] = 1;
  // The record count is stored low byte first: 3000 is 0x0BB8 and becomes B8 0B 00 00.
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>((rows >> (8 * i)) & 0xFF);
  b[8] = static_cast<char>(headerLength & 0xFF);
  b[9] = static_cast<char>(headerLength >> 8);
  b[10] = static_cast<char>(recWidth & 0xFF);
  b[11] = static_cast<char>(recWidth >> 8);
  const struct {
    const char* Name;
    char Type;
    U8 Width, Decimals;
  } fields[] = {{"NAME", 'C', 10, 0}, {"AMT", 'N', 8, 2}, {"D", 'D', 8, 0}};
  // The descriptors start at 32, 64 and 96, with the type at offset 11, the width at 16 and the
  // decimals at 17 of each.
  for (int f = 0; f < 3; ++f) {
    char* d = &b[32 + 32 * f];
    std::strncpy(d, fields[f].Name, 10);
    d[11] = fields[f].Type;
    d[16] = static_cast<char>(fields[f].Width);
    d[17] = static_cast<char>(fields[f].Decimals);
  }
  // The 0x0D that ends the column descriptors, here at byte 128.
  b[headerLength - 1] = 0x0D;
  // Reserving the records and the end mark up front avoids repeated reallocation in the larger
  // tables of 200,000 and 300,000 rows.
  b.reserve(b.size() + static_cast<size_t>(rows) * recWidth + 1);
  for (U32 r = 1; r <= rows; ++r) {
    char rec[64];
    // The leading blank marks the record live. 7919 is prime and doesn't divide the moduli used
    // here, so a table's names are all different, which the SQL-unique builds on NAME need. With
    // 3000 rows, record 1 gets 7919 % 3013 = 1893, so N1893, amount (1 - 500) / 4 = -124.75 and
    // date 19910202. Days stop at 28, so each date exists in its month.
    std::snprintf(rec, sizeof rec, " %-10s%8.2f%04u%02u%02u", ("N" + std::to_string((r * 7919u) % (rows + 13))).c_str(),
                  (static_cast<double>(r % 1000) - 500) / 4, 1990 + r % 30, 1 + r % 12, 1 + r % 28);
    // Copies exactly 27 bytes, leaving out the terminating zero that snprintf adds.
    b.insert(b.end(), rec, rec + recWidth);
  }
  // The end-of-file mark after the last record.
  b.push_back(0x1A);
  writeFile(path, b);
}

// Gives each test a directory of its own, one connection with one statement handle, and helpers
// that turn a statement's outcome into a short string to compare. A test calls connect() with the
// CreateType it needs, runs SQL through exec(), and calls disconnect() before it looks at or
// patches the files directly.
class CreateIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = odbcTestRoot() + "/create-index-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The directory is cleared before the test rather than after it: an index left by an earlier
    // run would make CREATE INDEX fail on a name already taken, while the files of a failed test
    // stay for inspection.
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  // Replaces any open connection, so a test changes the index format by calling this again.
  // CreateType decides the kind of file for an index name without an extension. `extra` follows a
  // semicolon already written, so it is passed as Key=Value with none in front.
  void connect(const std::string& createType, const std::string& extra = "") {
    disconnect();
    Con = std::make_unique<OdbcConnection>();
    ASSERT_TRUE(SQL_SUCCEEDED(Con->driverConnect("DRIVER={" DBF_DRIVER_PATH "};Database=" + Dir +
                                                 ";CreateType=" + createType + ";" + extra)));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con->Dbc, &St));
  }
  // The statement is freed before its connection, as ODBC requires. Both members are reset, so a
  // second call does nothing, and TearDown can follow a test that has disconnected itself.
  void disconnect() {
    if (St) SQLFreeHandle(SQL_HANDLE_STMT, St);
    St = SQL_NULL_HSTMT;
    Con.reset();
  }
  void TearDown() override { disconnect(); }

  // "ok", "info <native>" or the native number of the error (its state when it has none).
  // Warning 1219 (a table whose indexes this driver does not keep current yet is opened read
  // only) counts as "ok": the statements here only read such tables.
  std::string exec(const std::string& sql) {
    // The ODBC call takes a non-const pointer for its input text, hence the cast.
    const SQLRETURN rc = SQLExecDirect(St, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR text[1024] = "";
    // The diagnostics must be read before SQLFreeStmt below, since the next call on the handle
    // discards them. Just the first record is taken. After a plain success LastText becomes empty.
    if (rc != SQL_SUCCESS) SQLGetDiagRec(SQL_HANDLE_STMT, St, 1, state, &native, text, sizeof text, nullptr);
    LastText = reinterpret_cast<char*>(text);
    // Closes the cursor a SELECT or VERIFY INDEX may have left open; without it the next statement
    // on this handle would fail with an invalid cursor state.
    SQLFreeStmt(St, SQL_CLOSE);
    if (rc == SQL_SUCCESS) return "ok";
    // A warning other than 1219 is kept distinct from success, so a test can ask for it: "info
    // 1237" is the DROP INDEX of a file that is already gone.
    if (rc == SQL_SUCCESS_WITH_INFO) return native == 1219 ? "ok" : "info " + std::to_string(native);
    // An error without a native number shows its SQLSTATE, which is why some expectations read
    // "42S12" and others "1236".
    return native ? std::to_string(native) : std::string(reinterpret_cast<char*>(state));
  }

  // Perl's XBase::Index seeks every (record, NAME) of the table in `index` (tag or "-").
  void expectPerlFindsNames(const std::string& index, const std::string& tag, U32 rows, bool (*keep)(U32) = nullptr) {
    std::ofstream out(Dir + "/keys.txt", std::ios::trunc);
    U32 listed = 0;
    // Recomputes the names with the formula of writeTable, so `rows` must be the count the table
    // was written with: the modulus rows + 13 depends on it.
    for (U32 r = 1; r <= rows; ++r) {
      if (keep && !keep(r)) continue;
      std::string name = "N" + std::to_string((r * 7919u) % (rows + 13));
      // The key is padded to the column's 10 characters, as the record stores it.
      name.resize(10, ' ');
      out << r << '\t' << name << '\n';
      ++listed;
    }
    // Closed before Perl starts, so the buffered lines are in the file when the other process
    // reads it.
    out.close();
    // The number of keys is part of the expected text, so a script that stops early or checks too
    // few keys fails as surely as one that reports missing ones.
    EXPECT_EQ(odbcRunCommand("perl " DBF_SOURCE_DIR "/tests/interop/xbase_index_seek.pl " + Dir + "/" + index + " " +
                             tag + " " + Dir + "/keys.txt"),
              "checked " + std::to_string(listed) + " missing 0\n")
        << index << " " << tag;
    // The key list is removed again so that it doesn't turn up in the test's directory later.
    fs::remove(Dir + "/keys.txt");
  }

  // Perl's XBase::Index walks a FoxPro index (`tag`: a .cdx tag, "-" an uncompressed .idx, "=" a
  // compact one): every record with its NAME, in ascending order.
  void expectPerlWalksNames(const std::string& index, const std::string& tag, U32 rows) {
    const std::string walked = odbcRunCommand("perl " DBF_SOURCE_DIR "/tests/interop/fox_index_peer.pl walk " + Dir + "/" +
                                              index + " " + tag + " C");
    std::vector<std::pair<std::string, U32>> expected;
    for (U32 r = 1; r <= rows; ++r) {
      // The name stays without its trailing blanks here, unlike in expectPerlFindsNames, and is
      // written as lowercase hex: N9 becomes 4e39.
      std::string name = "N" + std::to_string((r * 7919u) % (rows + 13)), hex;
      for (unsigned char c : name) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
      }
      expected.emplace_back(hex, r);
    }
    // Sorting the hex text gives the byte order of the keys, because each byte takes two digits
    // and 0-9 sort before a-f. A name that is the start of another comes first, as it would with
    // blank padding. Equal keys would go by record number.
    std::sort(expected.begin(), expected.end());
    std::string want;
    for (const auto& [k, r] : expected) want += k + "\t" + std::to_string(r) + "\n";
    // Comparing the whole walk catches a missing, repeated or misplaced key, which seeking keys
    // one at a time would not all show.
    EXPECT_EQ(want, walked) << index << " " << tag;
  }

  std::string Dir;
  // Owns the connection; null between disconnect() and the next connect().
  std::unique_ptr<OdbcConnection> Con;
  // Belongs to Con and is valid while Con is connected; exec() uses it for each statement.
  SQLHSTMT St = SQL_NULL_HSTMT;
  // The message of the last exec(), printed when an expectation fails.
  std::string LastText;
};

// Enough keys for a tree of several levels: an .ndx node holds 25 keys of 10 characters, so 3000
// keys need at least 120 leaves, more than one node can point to.
constexpr U32 ROWS = 3000;

// Loading the module and doing nothing else exits with 0 when both Perl and XBase::Index are
// installed.
bool perlPresent() { return std::system("perl -MXBase::Index -e 1 2>/dev/null") == 0; }

// ---- Each grammar and format ------------------------------------------------------------------

TEST_F(CreateIndexTest, EveryFormatAndGrammarBuildsAnIndexThatVerifiesAndThatPerlSeeks) {
  struct Case {
    const char* CreateType;
    const char* Sql;
    const char* Verify;     // VERIFY INDEX name
    const char* PerlFile;   // file and tag Perl seeks NAME keys in ("" none)
    const char* PerlTag;
  };
  // The cases run in order on one table and their indexes add up, so the names must not clash.
  // "/TAG" puts a tag in the table's production file, "FILE/TAG" in another compound file, and an
  // extension picks the file kind over CreateType. PLAIN.IDX from FOXPRO25 is compact and UIDX.IDX
  // from DBASE4 is not, which is why their Perl tags are "=" and "-".
  const Case cases[] = {
      {"DBASE3", "CREATE INDEX BYNAME ON T (NAME)", "T.BYNAME", "BYNAME.NDX", "-"},
      {"DBASE3", "CREATE INDEX BYAMT ON T (AMT)", "T.BYAMT", "", ""},
      {"DBASE3", "CREATE INDEX BYDATE ON T (D)", "T.BYDATE", "", ""},
      {"DBASE3", "CREATE INDEX MULTI ON T (NAME, AMT, D)", "T.MULTI", "", ""},
      {"DBASE3", "CREATE INDEX UNAME/UNIQUE ON T (NAME)", "T.UNAME", "", ""},
      {"DBASE3", "CREATE INDEX UPNAME ON T (UPPER(NAME))", "T.UPNAME", "", ""},
      {"CLIPPER", "CREATE INDEX CNAME ON T (NAME)", "T.CNAME", "CNAME.NTX", "-"},
      {"CLIPPER", "CREATE INDEX CAMT ON T (AMT)", "T.CAMT", "", ""},
      {"CLIPPER", "CREATE INDEX CDESC ON T (NAME DESC)", "T.CDESC", "", ""},
      {"CLIPPER", "CREATE INDEX CFOR ON T (NAME) FOR (AMT > 0)", "T.CFOR", "", ""},
      {"CLIPPER", "CREATE INDEX CDATE ON T (D)", "T.CDATE", "", ""},
      {"FOXPRO25", "CREATE INDEX FNAME ON T (NAME)", "T.FNAME", "T.CDX", "FNAME"},
      {"FOXPRO25", "CREATE INDEX FAMT ON T (AMT DESC)", "T.FAMT", "", ""},
      {"FOXPRO25", "CREATE INDEX FND ON T (NAME, D) FOR (AMT > 0 AND AMT < 100)", "T.FND", "", ""},
      {"FOXPRO25", "CREATE INDEX /FDATE ON T (D)", "T.FDATE", "", ""},
      {"FOXPRO25", "CREATE INDEX LIVE ON T (NAME) FOR (NOT DELETED())", "T.LIVE", "", ""},
      {"FOXPRO25", "CREATE INDEX DOTTED ON T (NAME) FOR (AMT > 0 .AND. AMT < 50)", "T.DOTTED", "", ""},
      {"FOXPRO25", "CREATE UNIQUE INDEX FUNIQ ON T (NAME)", "T.FUNIQ", "", ""},
      {"FOXPRO25", "CREATE UNIQUE INDEX /FDIST ON T (UPPER(NAME))", "T.FDIST", "", ""},
      {"FOXPRO25", "CREATE INDEX PLAIN.IDX ON T (NAME)", "T.PLAIN.IDX", "PLAIN.IDX", "="},
      {"FOXPRO25", "CREATE INDEX COMPDESC.IDX ON T (UPPER(NAME) DESC)", "T.COMPDESC.IDX", "", ""},
      {"FOXPRO30", "CREATE INDEX OTHER/VNAME ON T (NAME)", "T.OTHER.CDX", "OTHER.CDX", "VNAME"},
      {"DBASE4", "CREATE INDEX UIDX.IDX ON T (NAME)", "T.UIDX.IDX", "UIDX.IDX", "-"},
      {"DBASE4", "CREATE INDEX MNAME ON T (NAME)", "T.MNAME", "T.MDX", "MNAME"},
      {"DBASE4", "CREATE INDEX MAMT ON T (AMT)", "T.MAMT", "", ""},
      {"DBASE4", "CREATE INDEX MDATE ON T (D DESC)", "T.MDATE", "", ""},
      {"DBASE4", "CREATE INDEX MMULTI ON T (NAME, D)", "T.MMULTI", "", ""},
      {"DBASE4", "CREATE INDEX /MFOR ON T (UPPER(NAME)) FOR (AMT > 10)", "T.MFOR", "", ""},
      {"DBASE4", "CREATE INDEX SIDE/SNAME ON T (NAME)", "T.SIDE.MDX", "SIDE.MDX", "SNAME"},
  };
  // Written once, outside the loop, so later cases also build beside the indexes of the earlier
  // ones.
  writeTable(Dir + "/T.DBF", ROWS);
  // Without Perl the loop still runs the driver's own VERIFY INDEX; just the independent
  // comparison is left out.
  const bool perl = perlPresent();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.CreateType) + ": " + c.Sql);
    connect(c.CreateType);
    ASSERT_EQ("ok", exec(c.Sql)) << LastText;
    EXPECT_EQ("ok", exec(std::string("VERIFY INDEX ") + c.Verify)) << LastText;
    // The next statement sees the table with its new index.
    EXPECT_EQ("ok", exec("SELECT COUNT(*) FROM T")) << LastText;
    // An empty PerlFile means the key isn't the plain NAME the Perl helpers compute, or that the
    // case has no Perl check.
    if (!perl || !*c.PerlFile) continue;
    const std::string file = c.PerlFile;
    // FoxPro-style files, .CDX and .IDX, are walked from first key to last; .NDX, .NTX and .MDX
    // are checked by seeking each key.
    if (file.ends_with("CDX") || file.ends_with("IDX")) expectPerlWalksNames(file, c.PerlTag, ROWS);
    else expectPerlFindsNames(file, c.PerlTag, ROWS);
  }
  disconnect();
  EXPECT_FALSE(fs::exists(Dir + "/BYNAME.ND$"));
  // The production files are announced in the table's header; the .mdx marks its columns.
  const Bytes table = readFile(Dir + "/T.DBF");
  // Bit 0 of header byte 28 says that the table has a production index.
  EXPECT_EQ(0x01, table[28] & 0x01);
  // Byte 31 of a column's descriptor marks it as indexed in the production .mdx. The descriptors
  // start at 32, 64 and 96, so the marks are at 63, 95 and 127.
  EXPECT_EQ(1, table[32 + 31]);        // NAME
  EXPECT_EQ(1, table[32 + 32 + 31]);   // AMT
  EXPECT_EQ(1, table[32 + 64 + 31]);   // D
  const std::string ini = iniText(Dir);
  // The index files other than the production ones have to be listed in UTDBF.INI, since nothing
  // in the table's header names them.
  for (const char* entry : {"BYNAME.NDX", "CNAME.NTX", "PLAIN.IDX", "OTHER.CDX", "SIDE.MDX", "UIDX.IDX"})
    EXPECT_NE(std::string::npos, ini.find(entry)) << ini;
  // FUNIQ must be the first UNIQUE entry although UNAME/UNIQUE was built before it: the entry goes
  // with CREATE UNIQUE INDEX, not with the /UNIQUE form.
  EXPECT_NE(std::string::npos, ini.find("UNIQUE0=T.CDX,FUNIQ")) << ini;
  // The production .cdx is found through the table itself and so gets no MAINTAIN entry.
  EXPECT_EQ(std::string::npos, ini.find("MAINTAIN0=T.CDX")) << ini;
}

// The bytes go through U8 first because char may be signed: 0xFF would otherwise widen to -1 and
// fill the upper bits. The low byte comes first.
U16 le16(const Bytes& b, size_t at) { return static_cast<U16>(static_cast<U8>(b[at]) | static_cast<U8>(b[at + 1]) << 8); }
// The high half is widened to U32 before the shift, so a set top bit does not overflow a signed
// int.
U32 le32(const Bytes& b, size_t at) { return le16(b, at) | static_cast<U32>(le16(b, at + 2)) << 16; }
// Reads up to the first zero byte, so it suits the zero-terminated expression fields of a header.
std::string textAt(const Bytes& b, size_t at) { return std::string(&b[at]); }

// The header values each format's creator gives a key of 10 characters (and of a number).
TEST_F(CreateIndexTest, NewFilesHoldTheHeaderValuesOfTheirFormat) {
  // Few rows are enough, as nearly everything checked here is in the headers.
  writeTable(Dir + "/T.DBF", 30);
  connect("DBASE3");
  ASSERT_EQ("ok", exec("CREATE INDEX H ON T (NAME)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE INDEX HN ON T (AMT)")) << LastText;
  // The same kinds of key are built again in another format; the index names differ because all
  // the files share one directory and one table.
  connect("CLIPPER");
  ASSERT_EQ("ok", exec("CREATE INDEX C ON T (NAME)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE INDEX CN ON T (AMT)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE INDEX CD ON T (NAME DESC)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE INDEX CF ON T (NAME DESC) FOR (AMT > 1)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE INDEX CU/UNIQUE ON T (NAME)")) << LastText;
  connect("DBASE4");
  ASSERT_EQ("ok", exec("CREATE INDEX MN ON T (NAME)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE INDEX MA ON T (AMT DESC)")) << LastText;
  disconnect();

  const Bytes ndx = readFile(Dir + "/H.NDX"), ndxNum = readFile(Dir + "/HN.NDX");
  // An .ndx entry has two 4-byte numbers before the key: 8 + 10 = 18 bytes, rounded up to a
  // multiple of 4, gives the EntryLength of 20, and 25 of them fit in 504 bytes.
  EXPECT_EQ(10, le16(ndx, 12));    // KeyLength
  EXPECT_EQ(25, le16(ndx, 14));    // MaxKeys: 504 / 20
  EXPECT_EQ(0, le16(ndx, 16));     // a character key
  EXPECT_EQ(20, le16(ndx, 18));    // EntryLength
  EXPECT_EQ("NAME", textAt(ndx, 24));
  // A number is kept in an .ndx as an 8-byte double with key type 1. The 8 is the size of the
  // double and not the width of AMT, which happens to be 8 as well.
  EXPECT_EQ(8, le16(ndxNum, 12));
  EXPECT_EQ(1, le16(ndxNum, 16));

  const Bytes ntx = readFile(Dir + "/C.NTX");
  EXPECT_EQ(6, le16(ntx, 0));      // NTX_IS_A_NTX
  // An .ntx entry also has 8 bytes before the key, but without rounding: 8 + 10 = 18.
  EXPECT_EQ(18, le16(ntx, 12));    // EntryLength
  EXPECT_EQ(10, le16(ntx, 14));    // KeyLength
  EXPECT_EQ(50, le16(ntx, 18));    // MaxKeys
  EXPECT_EQ(25, le16(ntx, 20));    // MinKeys
  EXPECT_EQ("NAME", textAt(ntx, 22));
  const Bytes ntxNum = readFile(Dir + "/CN.NTX");
  EXPECT_EQ(8, le16(ntxNum, 14));  // STR(AMT): the column's width
  EXPECT_EQ(2, le16(ntxNum, 16));  // its decimals
  const Bytes ntxDesc = readFile(Dir + "/CD.NTX"), ntxFor = readFile(Dir + "/CF.NTX"), ntxUnique = readFile(Dir + "/CU.NTX");
  // Without a FOR condition, descending order is written into the key expression and the flag at
  // 280 stays 0. With one, as in CF.NTX below, the expression stays plain and the flag is 1.
  EXPECT_EQ("DESCEND(NAME)", textAt(ntxDesc, 22));
  EXPECT_EQ(0, le16(ntxDesc, 280));
  EXPECT_EQ(7, le16(ntxFor, 0));   // a FOR condition (or descending order) is flagged
  EXPECT_EQ("NAME", textAt(ntxFor, 22));
  EXPECT_EQ(1, le16(ntxFor, 280));
  // The condition is stored without the blanks of the statement.
  EXPECT_EQ("AMT>1", textAt(ntxFor, 282));
  EXPECT_EQ(1, le16(ntxUnique, 278));

  const Bytes mdx = readFile(Dir + "/T.MDX");
  EXPECT_EQ(1, mdx[24]);           // the production index
  EXPECT_EQ(2, mdx[28]);           // NumTags
  EXPECT_EQ(4u, le32(mdx, 544));   // the first tag's header in block 4
  // The tag table's entries are 32 bytes apart, so the second tag's block number is at 544 + 32 =
  // 576. Block numbers count units of 512 bytes: block 4 starts at byte 2048.
  const size_t name = 4 * 512, amount = static_cast<size_t>(le32(mdx, 576)) * 512;
  EXPECT_EQ('C', mdx[name + 9]);
  EXPECT_EQ(10, le16(mdx, name + 12));
  EXPECT_EQ(63, le16(mdx, name + 14));  // MaxKeys: (1024 - 12) / 16
  // Here an entry has one 4-byte number before the key: 4 + 10 = 14, rounded up to 16.
  EXPECT_EQ(16, le16(mdx, name + 18));
  EXPECT_EQ("NAME", textAt(mdx, name + 24));
  EXPECT_EQ('N', mdx[amount + 9]);
  EXPECT_EQ(12, le16(mdx, amount + 12));  // packed decimal
  EXPECT_EQ(0x08 | 0x10, mdx[amount + 8]);  // descending, one column
  // Beyond the header bytes, the driver has to accept the files as well, including the .ntx with a
  // numeric key from a connection of another CreateType.
  connect("DBASE4");
  EXPECT_EQ("ok", exec("VERIFY INDEX T.MDX")) << LastText;
  EXPECT_EQ("ok", exec("VERIFY INDEX T.CN")) << LastText;
}

#ifdef DBF_XBASE64_TOOL
// xbase64 (another independent reader) seeks the keys of a one-node .ndx: its packaged version
// misreads inner nodes on 64-bit hosts and agrees with the dBASE node capacity only for some key
// lengths (24 bytes is one), so it is asked about a small index only (see ndx_peer_test).
TEST_F(CreateIndexTest, XbaseSixtyFourSeeksTheKeysOfABuiltNdx) {
  connect("DBASE3");
  ASSERT_EQ("ok", exec("CREATE TABLE T (F CHAR(24))")) << LastText;
  std::vector<std::string> names;
  // Fifteen keys just fill one node: an entry is 8 + 24 = 32 bytes and 504 / 32 is 15. The factor
  // 37 modulo the prime 101 gives different names in unsorted order: K0, K37, K74, K10 and so on.
  for (int i = 0; i < 15; ++i) {
    names.push_back("K" + std::to_string((i * 37) % 101));
    ASSERT_EQ("ok", exec("INSERT INTO T VALUES ('" + names.back() + "')")) << LastText;
  }
  ASSERT_EQ("ok", exec("CREATE INDEX SMALL ON T (F)")) << LastText;
  disconnect();
  std::string keys, expected;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string key = names[i];
    // The tool is given the full 24-byte key, blanks included, as the index stores it.
    key.resize(24, ' ');
    for (unsigned char c : key) {
      static const char digits[] = "0123456789abcdef";
      keys += digits[c >> 4];
      keys += digits[c & 15];
    }
    keys += "\n";
    // Records are numbered from 1 in the order of insertion, so the name at position i belongs to
    // record i + 1.
    expected += std::to_string(i + 1) + "\n";
  }
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // the tool below opens it.
  std::ofstream(Dir + "/keys.hex") << keys;
  FILE* pipe = ::popen((std::string("'") + DBF_XBASE64_TOOL + "' seek '" + Dir + "/T.DBF' '" + Dir + "/SMALL.NDX' < '" +
                        Dir + "/keys.hex' 2>/dev/null")
                           .c_str(),
                       "r");
  ASSERT_NE(nullptr, pipe);
  std::string found;
  char chunk[4096];
  // Reads to the end of the output before pclose, so the tool can't block on a full pipe while it
  // is being waited for.
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) found.append(chunk, n);
  if (::pclose(pipe) != 0) GTEST_SKIP() << "xbase64 failed on this host (its 64-bit faults), no comparison made";
  EXPECT_EQ(expected, found);
}
#endif

// ---- Uniqueness, failures, transactions, bad statements: nothing changes ----------------------

TEST_F(CreateIndexTest, AnSqlUniqueDuplicateFailsAndLeavesNoFileNoTagAndNoIniEntry) {
  writeTable(Dir + "/T.DBF", 50);
  connect("DBASE3");
  // Appends record 51 through the driver. Its twin is made below by patching bytes, since the
  // generated names are all different.
  ASSERT_EQ("ok", exec("INSERT INTO T (NAME) VALUES ('DUP')")) << LastText;
  disconnect();
  // Two live records with one name: the first and the one just added.
  {
    Bytes b = readFile(Dir + "/T.DBF");
    const size_t header = 32 + 3 * 32 + 1;
    // header is 129, the deletion flag of record 1; one byte further its NAME begins.
    std::memcpy(&b[header + 1], "DUP       ", 10);
    writeFile(Dir + "/T.DBF", b);
  }
  connect("FOXPRO25");
  // A plain index accepts the duplicates. It also gives the failing FoxPro build an existing T.CDX
  // that must come through unchanged, while the other two formats would have to create new files.
  ASSERT_EQ("ok", exec("CREATE INDEX BYNAME ON T (NAME)")) << LastText;
  disconnect();
  const auto before = snapshot(Dir);
  connect("DBASE3");
  EXPECT_EQ("1236", exec("CREATE UNIQUE INDEX UQ ON T (NAME)")) << LastText;
  connect("FOXPRO25");
  EXPECT_EQ("1236", exec("CREATE UNIQUE INDEX UQ ON T (NAME)")) << LastText;
  connect("DBASE4");
  EXPECT_EQ("1236", exec("CREATE UNIQUE INDEX UQ ON T (NAME)")) << LastText;
  disconnect();
  EXPECT_EQ(before, snapshot(Dir));
  // One of the two deleted: the build succeeds.
  {
    Bytes b = readFile(Dir + "/T.DBF");
    // An asterisk in the flag byte deletes record 1, and deleted records don't count towards
    // uniqueness.
    b[32 + 3 * 32 + 1] = '*';
    writeFile(Dir + "/T.DBF", b);
  }
  connect("DBASE3");
  EXPECT_EQ("ok", exec("CREATE UNIQUE INDEX UQ ON T (NAME)")) << LastText;
  EXPECT_EQ("ok", exec("VERIFY INDEX T.UQ")) << LastText;
  // The unique rule is recorded for the file, which the failed attempts above must not have done.
  EXPECT_NE(std::string::npos, iniText(Dir).find("UNIQUE0=UQ.NDX")) << iniText(Dir);
}

TEST_F(CreateIndexTest, AWriteFailureDuringTheBuildLeavesNoPartialFileAndTheOldIndexIntact) {
  writeTable(Dir + "/T.DBF", 5000);
  connect("FOXPRO25");
  // These indexes give the cases something to damage: a .cdx with two tags, an .mdx whose single
  // tag is MNAME, and a file listed in UTDBF.INI.
  ASSERT_EQ("ok", exec("CREATE INDEX BYNAME ON T (NAME)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE INDEX BYAMT ON T (AMT)")) << LastText;
  connect("DBASE4");
  ASSERT_EQ("ok", exec("CREATE INDEX MNAME ON T (NAME)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE INDEX OLD.NDX ON T (NAME)")) << LastText;
  disconnect();
  // The state to which each case must return, by the driver's own doing after a failure or by the
  // restoring code below after a success.
  const auto before = snapshot(Dir);
  struct Case {
    const char* CreateType;
    const char* Sql;
  };
  const Case cases[] = {
      {"FOXPRO25", "CREATE INDEX BYDATE ON T (D)"},      // a tag added to the .cdx
      {"DBASE4", "CREATE INDEX MAMT ON T (AMT)"},         // a tag added to the .mdx
      {"DBASE3", "CREATE INDEX NEWF ON T (NAME)"},        // a new .ndx
      {"CLIPPER", "CREATE INDEX NEWC ON T (NAME)"},       // a new .ntx
      {"FOXPRO25", "CREATE INDEX NEWI.IDX ON T (NAME)"},  // a new compact .idx
      {"FOXPRO25", "DROP INDEX T.BYAMT"},                 // a tag taken out of the .cdx
      {"DBASE4", "DROP INDEX T.MNAME"},                   // the last tag of the .mdx
      {"DBASE4", "DROP INDEX T.OLD"},                     // a file UTDBF.INI lists
  };
  // The fault hits the nth write, from the very first to well into a build. A statement with fewer
  // writes than that succeeds, which the loop allows.
  for (int nth : {1, 2, 3, 8, 30}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(nth) + ": " + c.Sql);
      ::setenv("ZMDBF17_FAULT", ("write:" + std::to_string(nth) + ":ENOSPC").c_str(), 1);
      // Connects after the variable is set, because it is a connection that arms or disarms the
      // fault.
      connect(c.CreateType);
      const std::string result = exec(c.Sql);
      ::setenv("ZMDBF17_FAULT", "off", 1);
      disconnect();
      if (result == "ok") {
        // The fault fell after the statement's last write: undo it for the next case.
        writeFile(Dir + "/UTDBF.INI", before.at("UTDBF.INI"));
        for (const auto& [name, bytes] : before) writeFile(Dir + "/" + name, bytes);
        // Files the statement added have to go as well: an index such as NEWF.NDX left here would
        // make the same CREATE INDEX fail in the next round because the name is taken.
        for (const auto& e : fs::directory_iterator(Dir))
          if (!before.count(e.path().filename().string())) fs::remove(e.path());
        continue;
      }
      const auto after = snapshot(Dir);
      // The one statement that may stop halfway: dropping a listed file changes both the file and
      // UTDBF.INI, and a failed write can fall between the two.
      if (after != before && std::string(c.Sql) == "DROP INDEX T.OLD") {
        // The file went before the entry could: the table skips the entry, and the statement
        // run again removes it.
        EXPECT_FALSE(fs::exists(Dir + "/OLD.NDX"));
        // The variable is "off" by now, so this new connection runs without a fault.
        connect(c.CreateType);
        EXPECT_EQ("info 1237", exec(c.Sql)) << LastText;
        disconnect();
        EXPECT_EQ(std::string::npos, iniText(Dir).find("OLD.NDX"));
        // Brings back OLD.NDX and the old UTDBF.INI; no new file was made, so nothing needs
        // removing.
        for (const auto& [name, bytes] : before) writeFile(Dir + "/" + name, bytes);
        continue;
      }
      // The rule under test: a failed statement leaves the same files with the same bytes, with no
      // temporary file among them.
      EXPECT_EQ(before, after) << result << " " << LastText;
    }
  }
  // A fault that no write reached stays armed until a connection disarms it.
  ::setenv("ZMDBF17_FAULT", "off", 1);
  connect("FOXPRO25");
  ::unsetenv("ZMDBF17_FAULT");
  // Both compound files still verify after all the failed and undone statements.
  EXPECT_EQ("ok", exec("VERIFY INDEX T.CDX")) << LastText;
  EXPECT_EQ("ok", exec("VERIFY INDEX T.MDX")) << LastText;
}

TEST_F(CreateIndexTest, InsideAStartedTransactionCreateIndexIsRefusedWith3836) {
  writeTable(Dir + "/T.DBF", 20);
  connect("DBASE3");
  ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(Con->Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
  // With autocommit off this insert starts the transaction; the snapshot is taken after it, so
  // that the comparison shows the effect of CREATE INDEX alone.
  ASSERT_EQ("ok", exec("INSERT INTO T (NAME) VALUES ('NEW')")) << LastText;
  const auto before = snapshot(Dir);
  EXPECT_EQ("3836", exec("CREATE INDEX BYNAME ON T (NAME)")) << LastText;
  EXPECT_EQ(before, snapshot(Dir));
  ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, Con->Dbc, SQL_ROLLBACK));
  // Autocommit is still off here: the refusal depends on a transaction having started, not on the
  // connection's mode.
  EXPECT_EQ("ok", exec("CREATE INDEX BYNAME ON T (NAME)")) << LastText;
}

TEST_F(CreateIndexTest, AStatementPreparedBeforeTheIndexRunsAfterIt) {
  writeTable(Dir + "/T.DBF", 100);
  connect("FOXPRO25");
  SQLHSTMT prepared = SQL_NULL_HSTMT;
  ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con->Dbc, &prepared));
  const char* query = "SELECT COUNT(*) FROM T WHERE NAME = 'N9'";  // record 1
  // Prepared while the table has no index, then run after two were added, so the statement has to
  // cope with a table that has changed since. Record 1 is N9 because 7919 % 113 = 9.
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(prepared, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query)), SQL_NTS));
  EXPECT_EQ("ok", exec("CREATE INDEX BYNAME ON T (NAME)")) << LastText;
  // The FOR text is kept in the dBASE form.
  EXPECT_EQ("ok", exec("CREATE INDEX BIG ON T (NAME) FOR (AMT > 1 AND NOT AMT > 50)")) << LastText;
  const Bytes cdx = readFile(Dir + "/T.CDX");
  // The file is binary, so all of it is taken as a string, zero bytes included, and searched for
  // the condition's text.
  const std::string text(cdx.begin(), cdx.end());
  // The blanks are dropped and the operators get dots, so the end of .AND. and the start of .NOT.
  // meet as two dots.
  EXPECT_NE(std::string::npos, text.find("AMT>1.AND..NOT.AMT>50"));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(prepared))) << odbcDiagnostics(SQL_HANDLE_STMT, prepared);
  // Starts at -1, so a value that was never filled in can't pass for a count.
  SQLINTEGER count = -1;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(prepared)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(prepared, 1, SQL_C_SLONG, &count, 0, nullptr)));
  EXPECT_EQ(1, count);
  SQLFreeHandle(SQL_HANDLE_STMT, prepared);
  // A cursor still reading the table when an index is made is closed (24000 at its next fetch).
  SQLHSTMT reading = SQL_NULL_HSTMT;
  ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, Con->Dbc, &reading));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(reading, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT NAME FROM T")), SQL_NTS)));
  // One row is fetched so that the cursor is in the middle of the table when the index is made.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(reading)));
  EXPECT_EQ("ok", exec("CREATE INDEX LATER ON T (AMT)")) << LastText;
  EXPECT_EQ(SQL_ERROR, SQLFetch(reading));
  EXPECT_EQ("24000", odbcState(SQL_HANDLE_STMT, reading));
  SQLFreeHandle(SQL_HANDLE_STMT, reading);

}

TEST_F(CreateIndexTest, BadStatementsGiveNumberedErrorsAndChangeNoByte) {
  writeTable(Dir + "/T.DBF", 20);
  connect("FOXPRO25");
  // Two names that are already taken, a tag and a file, for the cases that expect 3838.
  ASSERT_EQ("ok", exec("CREATE INDEX BYNAME ON T (NAME)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE INDEX SOLO.IDX ON T (NAME)")) << LastText;
  const auto before = snapshot(Dir);
  struct Case {
    const char* CreateType;
    const char* Sql;
    const char* Expected;
  };
  // Groups of cases: unknown columns and functions, names taken in any format, malformed names,
  // conditions and syntax, paths that lead out of the directory, and things .ndx can't do. The
  // eleven NAMEs make a key of 110 characters, over the 100 an .ndx key may have. The last three
  // check DROP INDEX, two of them by SQLSTATE.
  const Case cases[] = {
      {"FOXPRO25", "CREATE INDEX X ON T (NOSUCH)", "4020"},
      {"FOXPRO25", "CREATE INDEX X ON T (NOSUCHFN(NAME))", "3920"},
      {"FOXPRO25", "CREATE INDEX X ON T (NAME + )", "3920"},
      {"FOXPRO25", "CREATE INDEX BYNAME ON T (AMT)", "3838"},
      {"FOXPRO25", "CREATE INDEX SOLO.IDX ON T (AMT)", "3838"},
      {"DBASE3", "CREATE INDEX BYNAME ON T (AMT)", "3838"},  // a tag of the table's .cdx
      {"CLIPPER", "CREATE INDEX SOLO ON T (AMT)", "3838"},   // SOLO.IDX is the table's already
      {"FOXPRO25", "CREATE INDEX SOLO ON T (AMT)", "3838"},
      {"FOXPRO25", "CREATE INDEX 1ABC ON T (NAME)", "4411"},
      {"FOXPRO25", "CREATE INDEX ABCDEFGHIJK ON T (NAME)", "3835"},
      {"FOXPRO25", "CREATE INDEX X ON T (NAME ASC, AMT DESC)", "4418"},
      {"FOXPRO25", "CREATE INDEX X ON T (NAME) FOR (AMT)", "4420"},
      {"FOXPRO25", "CREATE UNIQUE INDEX X ON T (NAME) FOR (AMT > 1)", "1241"},
      {"FOXPRO25", "CREATE INDEX X ON NOTABLE (NAME)", "4036"},
      {"FOXPRO25", "CREATE INDEX X T (NAME)", "3831"},
      {"FOXPRO25", "CREATE INDEX X ON T NAME", "3833"},
      {"FOXPRO25", "CREATE INDEX X ON T (NAME", "3834"},
      {"FOXPRO25", "CREATE INDEX X.XYZ ON T (NAME)", "1229"},
      {"FOXPRO25", "CREATE INDEX \"../X\" ON T (NAME)", "1229"},
      {"FOXPRO25", "CREATE INDEX ../X ON T (NAME)", "1229"},
      {"FOXPRO25", "CREATE INDEX .X.IDX ON T (NAME)", "1229"},
      {"FOXPRO25", "CREATE INDEX \"/tmp/X.IDX\" ON T (NAME)", "1229"},
      {"DBASE3", "CREATE INDEX X ON T (NAME DESC)", "4421"},
      {"DBASE3", "CREATE INDEX X ON T (NAME) FOR (AMT > 1)", "4419"},
      {"DBASE3", "CREATE INDEX X ON T (NAME + NAME + NAME + NAME + NAME + NAME + NAME + NAME + NAME + NAME + NAME)", "4403"},
      {"FOXPRO25", "DROP INDEX T.NOSUCH", "42S12"},
      {"FOXPRO25", "DROP INDEX NOSUCH.NDX", "42S12"},
      {"FOXPRO25", "DROP INDEX T", "4032"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    connect(c.CreateType);
    EXPECT_EQ(c.Expected, exec(c.Sql)) << LastText;
  }
  disconnect();
  // One comparison after the loop covers all the cases: a byte changed by any of them and not put
  // back shows here.
  EXPECT_EQ(before, snapshot(Dir));
}

TEST_F(CreateIndexTest, ATableAnotherProgramHasOpenIsRefusedWith1510AndNothingChanges) {
  writeTable(Dir + "/T.DBF", 20);
  const auto before = snapshot(Dir);
  // Another program holds the table open with the shared whole-file lock of an ordinary open.
  FILE* holder = ::popen(("/usr/bin/python3 -c \"import fcntl,time; f=open('" + Dir +
                          "/T.DBF','rb'); fcntl.flock(f, fcntl.LOCK_SH); print('held', flush=True); time.sleep(3)\"")
                             .c_str(),
                         "r");
  ASSERT_NE(nullptr, holder);
  char line[16] = "";
  // Waits for the line the other process prints after taking its lock, so the lock is in place
  // before the driver tries. The sleep of 3 seconds must outlast both attempts below.
  ASSERT_NE(nullptr, std::fgets(line, sizeof line, holder));
  ASSERT_STREQ("held\n", line);
  connect("FOXPRO25");
  EXPECT_EQ("1510", exec("CREATE INDEX BYNAME ON T (NAME)")) << LastText;
  // Tried in two formats, one that adds a tag to a compound file and one that makes a separate
  // file; both also need the table.
  connect("DBASE3");
  EXPECT_EQ("1510", exec("CREATE INDEX BYNAME ON T (NAME)")) << LastText;
  disconnect();
  ::pclose(holder);
  EXPECT_EQ(before, snapshot(Dir));
}

TEST_F(CreateIndexTest, NullableVisualFoxProColumnsGetKeysWithANullByte) {
  connect("FOXPRO30", "AllowNullConstraints=1");
  ASSERT_EQ("ok", exec("CREATE TABLE T (NAME CHAR(10) NULL, N INTEGER NULL, D DATE)")) << LastText;
  // NAME is NULL in the 8 rows where i is a multiple of 5, N in the 10 where it is a multiple of
  // 4, and both are in rows 0 and 20. The other names repeat as X0 to X6, so null and duplicate
  // keys occur together.
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ("ok", exec("INSERT INTO T VALUES (" + (i % 5 == 0 ? std::string("NULL") : "'X" + std::to_string(i % 7) + "'") +
                         ", " + (i % 4 == 0 ? std::string("NULL") : std::to_string(i)) + ", {d '2020-01-01'})"))
        << LastText;
  for (const char* sql : {"CREATE INDEX A ON T (NAME)", "CREATE INDEX B ON T (N)", "CREATE INDEX E ON T (NAME, N)",
                          "CREATE INDEX X.IDX ON T (N)", "CREATE INDEX U ON T (UPPER(NAME))", "CREATE INDEX Y.IDX ON T (UPPER(NAME))"})
    EXPECT_EQ("ok", exec(sql)) << sql << ": " << LastText;
  EXPECT_EQ("ok", exec("VERIFY INDEX T.CDX")) << LastText;
  EXPECT_EQ("ok", exec("VERIFY INDEX T.X.IDX")) << LastText;
  // The tag header's flags (offset 14 of the tag's 1024-byte header) carry FOX_NULL_INDEX, the
  // key length (offset 12) the extra byte.
  const Bytes idx = readFile(Dir + "/X.IDX");
  ASSERT_GE(idx.size(), 16u);
  // One null byte and the 4 bytes of the integer.
  EXPECT_EQ(5, idx[12]);
  EXPECT_EQ(0x02, idx[14] & 0x02);
  // An expression over a nullable column too.
  const Bytes upper = readFile(Dir + "/Y.IDX");
  ASSERT_GE(upper.size(), 16u);
  // One null byte and the 10 characters of UPPER(NAME).
  EXPECT_EQ(11, upper[12]);
  EXPECT_EQ(0x02, upper[14] & 0x02);
  EXPECT_EQ("ok", exec("VERIFY INDEX T.Y.IDX")) << LastText;
}

// ---- Size ---------------------------------------------------------------------------------------

TEST_F(CreateIndexTest, TwoHundredThousandRecordsSortThroughSpilledRuns) {
  constexpr U32 BIG = 200000;
  writeTable(Dir + "/T.DBF", BIG);
  // 64 KiB of sort memory: the keys spill to many runs before they are merged.
  ::setenv("ZMDBF17_SORT_MEMORY", "65536", 1);
  connect("DBASE3");
  // The keys alone take 200,000 times 10 bytes, about 30 times the sort memory set above, so the
  // sort can't finish in memory.
  EXPECT_EQ("ok", exec("CREATE INDEX BYNAME ON T (NAME)")) << LastText;
  connect("FOXPRO25");
  EXPECT_EQ("ok", exec("CREATE INDEX BYDATE ON T (D)")) << LastText;
  ::unsetenv("ZMDBF17_SORT_MEMORY");
  // VERIFY INDEX checks both results after the memory setting is gone again; Perl then seeks the
  // names without using the driver.
  EXPECT_EQ("ok", exec("VERIFY INDEX T.BYNAME")) << LastText;
  EXPECT_EQ("ok", exec("VERIFY INDEX T.BYDATE")) << LastText;
  if (perlPresent()) expectPerlFindsNames("BYNAME.NDX", "-", BIG);
}

// A process killed while it builds: the compound file is the old one or the complete new one,
// never a mix, and the temporary file it leaves does not hinder the next build.
TEST_F(CreateIndexTest, AProcessKilledDuringTheBuildLeavesTheOldFileOrTheWholeNewOne) {
  // Many rows make the build last long enough for some of the kills below to fall inside it.
  writeTable(Dir + "/T.DBF", 300000);
  connect("FOXPRO25");
  ASSERT_EQ("ok", exec("CREATE INDEX BYNAME ON T (NAME)")) << LastText;
  disconnect();
  // The file with its one tag, taken while nothing is connected: what an interrupted build must
  // leave behind byte for byte.
  const Bytes old = readFile(Dir + "/T.CDX");
  const std::string script = Dir + "/build.py";
  {
    std::ofstream py(script);
    py << "import pyodbc\n"
          "c = pyodbc.connect('DRIVER=" DBF_DRIVER_PATH ";Database=" << Dir << ";CreateType=FOXPRO25', autocommit=True)\n"
          "c.execute('CREATE INDEX BYDATE ON T (D)')\n";
  }
  // These are just reported at the end. Which outcomes occur depends on the speed of the machine,
  // so neither is required.
  bool sawOld = false, sawNew = false;
  // The delays spread the kill from the start of Python to a build that may be finished.
  for (int delayMs : {20, 35, 50, 70, 90, 120, 160, 250}) {
    SCOPED_TRACE(delayMs);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child becomes Python at once. If that fails it leaves through _exit, so it neither goes
    // on with the test nor runs the parent's exit handlers.
    if (child == 0) {
      ::execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::usleep(static_cast<useconds_t>(delayMs) * 1000);
    ::kill(child, SIGKILL);
    // Collecting the child makes sure it has ended, and its file locks with it, before the files
    // are checked.
    int status = 0;
    ::waitpid(child, &status, 0);
    connect("FOXPRO25");
    EXPECT_EQ("ok", exec("VERIFY INDEX T.CDX")) << LastText;
    const std::string tag = exec("VERIFY INDEX T.BYDATE");
    if (tag == "ok") {
      sawNew = true;
      // Takes the tag out again so that the next round can build it once more.
      EXPECT_EQ("ok", exec("DROP INDEX T.BYDATE")) << LastText;
    } else {
      sawOld = true;
      EXPECT_EQ("42S12", tag) << LastText;
      // If an earlier round completed and dropped its tag, this also asks that the drop gave back
      // exactly the old bytes.
      EXPECT_EQ(old, readFile(Dir + "/T.CDX"));
    }
    disconnect();
  }
  // Whatever was left under the temporary name, the next build goes through.
  connect("FOXPRO25");
  EXPECT_EQ("ok", exec("CREATE INDEX BYDATE ON T (D)")) << LastText;
  EXPECT_EQ("ok", exec("VERIFY INDEX T.BYDATE")) << LastText;
  EXPECT_FALSE(fs::exists(Dir + "/T.CD$"));
  std::cout << "[   NOTE   ] killed builds: " << (sawOld ? "some before" : "none before") << " and "
            << (sawNew ? "some after" : "none after") << " the rename\n";
}

// ---- DROP INDEX ---------------------------------------------------------------------------------

TEST_F(CreateIndexTest, DropIndexRemovesFilesTagsAndTheLastTagWithTheProductionFlag) {
  writeTable(Dir + "/T.DBF", 100);
  connect("FOXPRO25");
  ASSERT_EQ("ok", exec("CREATE INDEX A ON T (NAME)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE INDEX B ON T (AMT)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE INDEX F.IDX ON T (NAME)")) << LastText;
  // The extension makes these .ndx files although the connection's type is DBASE4, and the drops
  // below come from a FoxPro connection: dropping doesn't depend on CreateType.
  connect("DBASE4");
  ASSERT_EQ("ok", exec("CREATE INDEX N.NDX ON T (NAME)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE UNIQUE INDEX U.NDX ON T (AMT)")) << LastText;
  ASSERT_EQ(0x01, readFile(Dir + "/T.DBF")[28] & 0x01);

  connect("FOXPRO25");
  EXPECT_EQ("ok", exec("DROP INDEX T.N")) << LastText;  // standard form, a UTDBF.INI file
  EXPECT_FALSE(fs::exists(Dir + "/N.NDX"));
  EXPECT_EQ("ok", exec("DROP INDEX U.NDX ON T")) << LastText;  // xBase form
  EXPECT_FALSE(fs::exists(Dir + "/U.NDX"));
  ASSERT_EQ("ok", exec("CREATE INDEX G.IDX ON T (NAME)")) << LastText;
  EXPECT_EQ("ok", exec("DROP INDEX T.F")) << LastText;
  EXPECT_FALSE(fs::exists(Dir + "/F.IDX"));
  EXPECT_EQ("ok", exec("DROP INDEX T.G.IDX")) << LastText;  // table.file.ext
  EXPECT_FALSE(fs::exists(Dir + "/G.IDX"));
  std::string ini = iniText(Dir);
  EXPECT_EQ(std::string::npos, ini.find("N.NDX")) << ini;
  EXPECT_EQ(std::string::npos, ini.find("U.NDX")) << ini;
  EXPECT_EQ(std::string::npos, ini.find("F.IDX")) << ini;
  EXPECT_EQ(std::string::npos, ini.find("G.IDX")) << ini;
  // An index file another program has open is not deleted under it.
  ASSERT_EQ("ok", exec("CREATE INDEX H.IDX ON T (NAME)")) << LastText;
  {
    FILE* holder = ::popen(("/usr/bin/python3 -c \"import fcntl,time; f=open('" + Dir +
                            "/H.IDX','rb'); fcntl.flock(f, fcntl.LOCK_SH); print('held', flush=True); time.sleep(2)\"")
                               .c_str(),
                           "r");
    ASSERT_NE(nullptr, holder);
    char line[16] = "";
    // The lock is held once this line has arrived; the sleep of 2 seconds must outlast the DROP
    // INDEX that follows.
    ASSERT_NE(nullptr, std::fgets(line, sizeof line, holder));
    EXPECT_EQ("1510", exec("DROP INDEX H.IDX")) << LastText;
    EXPECT_TRUE(fs::exists(Dir + "/H.IDX"));
    ::pclose(holder);
  }
  // The same index can be dropped once the other process has ended, so the refusal left nothing
  // behind that stands in the way.
  EXPECT_EQ("ok", exec("DROP INDEX T.H")) << LastText;
  EXPECT_FALSE(fs::exists(Dir + "/H.IDX"));

  EXPECT_EQ("ok", exec("DROP INDEX T.A")) << LastText;  // a tag: the file keeps B
  ASSERT_TRUE(fs::exists(Dir + "/T.CDX"));
  EXPECT_EQ("ok", exec("VERIFY INDEX T.CDX")) << LastText;
  EXPECT_EQ("42S12", exec("VERIFY INDEX T.A")) << LastText;
  // The flag stays while the file still has a tag; it is cleared below together with the last one.
  EXPECT_EQ(0x01, readFile(Dir + "/T.DBF")[28] & 0x01);
  EXPECT_EQ("ok", exec("DROP INDEX /B ON T")) << LastText;  // the last tag
  EXPECT_FALSE(fs::exists(Dir + "/T.CDX"));
  EXPECT_EQ(0, readFile(Dir + "/T.DBF")[28] & 0x01);
  EXPECT_EQ("42S12", exec("DROP INDEX T.B")) << LastText;
  disconnect();
  // An independent reader still finds all 100 records after the table's header was changed.
  EXPECT_EQ("100\n", odbcRunCommand("/usr/bin/python3 -c \"import dbfread; print(len(list(dbfread.DBF('" + Dir +
                                    "/T.DBF'))))\""));

  // The same over a production .mdx: its columns' marks follow the tags left.
  connect("DBASE4");
  ASSERT_EQ("ok", exec("CREATE INDEX MA ON T (NAME)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE INDEX MB ON T (AMT)")) << LastText;
  // A second tag on NAME: dropping it still leaves MA on that column, so NAME's mark may go only
  // when MA goes as well.
  ASSERT_EQ("ok", exec("CREATE UNIQUE INDEX MU ON T (NAME)")) << LastText;
  ASSERT_NE(std::string::npos, iniText(Dir).find("T.MDX,MU")) << iniText(Dir);
  EXPECT_EQ("ok", exec("DROP INDEX T.MU")) << LastText;  // found by its UNIQUE entry
  EXPECT_EQ(std::string::npos, iniText(Dir).find("T.MDX,MU")) << iniText(Dir);
  EXPECT_EQ("ok", exec("DROP INDEX T.MA")) << LastText;
  Bytes table = readFile(Dir + "/T.DBF");
  // Offset 63 is NAME's mark, which no remaining tag needs, and offset 95 is AMT's, which MB still
  // does.
  EXPECT_EQ(0, table[32 + 31]);
  EXPECT_EQ(1, table[64 + 31]);
  EXPECT_EQ("ok", exec("VERIFY INDEX T.MDX")) << LastText;
  EXPECT_EQ("ok", exec("DROP INDEX T.MB")) << LastText;
  EXPECT_FALSE(fs::exists(Dir + "/T.MDX"));
  table = readFile(Dir + "/T.DBF");
  EXPECT_EQ(0, table[28] & 0x01);
  EXPECT_EQ(0, table[64 + 31]);

  // The last tag of a compound file UTDBF.INI lists: the file and its entry go.
  ASSERT_EQ("ok", exec("CREATE INDEX SIDE/S1 ON T (NAME)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE INDEX SIDE/S2 ON T (AMT)")) << LastText;
  ASSERT_NE(std::string::npos, iniText(Dir).find("SIDE.MDX")) << iniText(Dir);
  // The entry names the file and not its tags, so it stays as long as S2 is in there.
  EXPECT_EQ("ok", exec("DROP INDEX SIDE/S1 ON T")) << LastText;
  EXPECT_NE(std::string::npos, iniText(Dir).find("SIDE.MDX")) << iniText(Dir);
  EXPECT_EQ("ok", exec("VERIFY INDEX T.SIDE.MDX")) << LastText;
  EXPECT_EQ("ok", exec("DROP INDEX SIDE.MDX/S2 ON T")) << LastText;
  EXPECT_FALSE(fs::exists(Dir + "/SIDE.MDX"));
  EXPECT_EQ(std::string::npos, iniText(Dir).find("SIDE.MDX")) << iniText(Dir);

  // A file still listed but gone: only the entry goes, with warning 1237.
  ASSERT_EQ("ok", exec("CREATE INDEX GONE.NDX ON T (NAME)")) << LastText;
  // Deleted without the driver, so UTDBF.INI still names it.
  fs::remove(Dir + "/GONE.NDX");
  EXPECT_EQ("info 1237", exec("DROP INDEX T.GONE")) << LastText;
  EXPECT_EQ(std::string::npos, iniText(Dir).find("GONE")) << iniText(Dir);
}

// ---- Rebuild ------------------------------------------------------------------------------------

TEST_F(CreateIndexTest, RebuildingATablesIndexesRepairsKeysTheTableNoLongerMatches) {
  writeTable(Dir + "/T.DBF", 500);
  connect("FOXPRO25");
  ASSERT_EQ("ok", exec("CREATE INDEX A ON T (NAME)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE INDEX B ON T (AMT) FOR (AMT > 0)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE INDEX S.IDX ON T (UPPER(NAME))")) << LastText;
  connect("DBASE4");
  ASSERT_EQ("ok", exec("CREATE INDEX C.NTX ON T (NAME)")) << LastText;
  ASSERT_EQ("ok", exec("CREATE INDEX D.NDX ON T (D)")) << LastText;
  disconnect();
  // Records changed behind the indexes' back.
  Bytes b = readFile(Dir + "/T.DBF");
  // The layout of writeTable: records start at byte 129 and are 27 bytes wide.
  const size_t header = 32 + 3 * 32 + 1, width = 27;
  // Changes 72 of the 500 records, numbers 1, 8, 15 and so on. NAME and D are overwritten and AMT
  // is left alone, so of the two .cdx tags A goes stale.
  for (size_t r = 0; r < 500; r += 7) {
    std::memcpy(&b[header + r * width + 1], "ZZZ       ", 10);
    // Offset 19 is past the flag, NAME and AMT: 1 + 10 + 8.
    std::memcpy(&b[header + r * width + 19], "20240229", 8);
  }
  writeFile(Dir + "/T.DBF", b);
  connect("FOXPRO25");
  // The stale state is confirmed first; otherwise the checks after the rebuild would prove
  // nothing.
  for (const char* v : {"T.CDX", "T.S.IDX", "T.C.NTX", "T.D.NDX"}) EXPECT_EQ("1238", exec(std::string("VERIFY INDEX ") + v)) << v;
  disconnect();
  {
    // The rebuild is called directly, without ODBC, so the test sets up the error list itself and
    // can print the last error if a call fails.
    UtErrorKeeper errors;
    UtErrorListScope scope(errors);
    BosFilePtr table;
    // Opened exclusively, after the connection was closed above, and handed to the rebuild, so no
    // one else changes the table while its keys are read.
    ASSERT_EQ(UTSUCCESS, bosFileOpen(Dir + "/T.DBF", BOS_OPEN_EXCLUSIVE | BOS_OPEN_READ_WRITE, &table));
    DbfIndexBuildOptions options;
    // The smallest sort memory allowed, to put the rebuild under the tightest setting.
    options.SortMemory = UT_SORT_MIN_MEMORY;
    ASSERT_EQ(UTSUCCESS, dbfRebuildTableIndexes(Dir + "/T.DBF", table.get(), options))
        << (errors.getLastError() ? errors.getLastError()->Text : "");
  }
  EXPECT_FALSE(fs::exists(Dir + "/T.CD$"));
  connect("FOXPRO25");
  // One call repaired the .cdx, the .idx, the .ntx and the .ndx, though they were made under two
  // CreateTypes.
  for (const char* v : {"T.CDX", "T.S.IDX", "T.C.NTX", "T.D.NDX"}) EXPECT_EQ("ok", exec(std::string("VERIFY INDEX ") + v)) << v << LastText;
}

}  // namespace
