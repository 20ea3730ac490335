// Tables written by independent tools read through the table cursor and the SQL bridge give the
// values those tools read: python3-dbf writes dBASE III, FoxPro and Visual FoxPro tables with
// memos, python3-dbfread reads them back; and every sample table in the shared fixtures opens
// and reads all its rows (or is refused with a numbered error), with the row count and the
// first rows' values that python3-dbfread reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "dbase/dbf_cursor_test_support.h"
#include "dbase/sample_files.h"
#include "dbase/table/field_codec.h"

using namespace dbftest;
namespace fs = std::filesystem;

namespace {

// Runs independent table readers as child processes and checks what SQL over the same files
// returns against their answers. The embedded scripts print tab-separated lines in which names and
// text or binary values travel as hex, so a tab, newline or comma inside the data cannot split a
// line. readWithPeer turns those lines into one PeerTable per path, and compareTable builds its
// SELECT from that table's columns and passes each value pair to expectSameValue. The dBASE IV
// memo test does its own parsing, because the Python reader's script leaves those memo columns
// out. Tests skip when their tool or sample files are missing.
constexpr const char* PYTHON = "/usr/bin/python3";

// Writes tables with python3-dbf into argv[1].
const char* WRITER_SCRIPT = R"PY(
import sys, os, datetime, decimal
import dbf
os.chdir(sys.argv[1])
long_text = ''.join(chr(65 + i % 26) for i in range(3000))
t = dbf.Table('db3memo', 'name C(12); qty N(5,0); price N(8,2); born D; ok L; notes M', dbf_type='db3')
t.open(dbf.READ_WRITE)
t.append(('Ann', 42, 3.14, datetime.date(1999, 12, 31), True, 'short note'))
t.append(('Bob', -7, -1.5, datetime.date(2024, 2, 29), False, long_text))
t.append(('Cy', 0, 0.25, None, None, ''))
t.close()
t = dbf.Table('foxmemo', 'name C(12); qty N(5,0); rate F(10,3); born D; ok L; notes M; pic G', dbf_type='fp')
t.open(dbf.READ_WRITE)
t.append(('Ann', 42, 1.5, datetime.date(1999, 12, 31), True, 'fox note', b'\x00\x01\xff'))
t.append(('Bob', 3, -2.25, datetime.date(2001, 1, 2), False, long_text * 3, b''))
t.close()
t = dbf.Table('vfpmemo', 'name C(12) null; n I; cash Y; stamp T; dbl B; notes M null; bday D null', dbf_type='vfp')
t.open(dbf.READ_WRITE)
t.append(('Ann', 5, decimal.Decimal('12.3456'), datetime.datetime(2000, 1, 1, 12, 34, 56), 2.5, 'vfp note',
          datetime.date(2020, 3, 15)))
t.append(('Bob', -5, decimal.Decimal('-2.5'), None, -0.75, long_text, None))
t.close()
t = dbf.Table('ordinary', 'id N(6,0); label C(20)', dbf_type='db3')
t.open(dbf.READ_WRITE)
for i in range(1, 501):
    t.append((i, 'row %d' % i))
for i, rec in enumerate(t):
    if i % 7 == 3:
        dbf.delete(rec)
t.close()
)PY";

// Reads tables with python3-dbfread: per table a line "T<tab>path<tab>rows<tab>columns" (columns
// as NAME:TYPE,...; memo columns whose values are not to be compared are left out), then
// "V<tab>path<tab>row<tab>column<tab>value" for the first rows.
// Reads tables with python3-dbfread: per table a line "T<tab>path<tab>rows<tab>columns" (columns
// as HEXNAME:TYPE,... where the name is the one SQL sees: a repeated name gets _<position>;
// memo columns whose values are not to be compared are left out), then
// "V<tab>path<tab>row<tab>column<tab>value" for the first rows.
const char* READER_SCRIPT = R"PY(
import sys, datetime, decimal
from dbfread import DBF
FIRST_ROWS = int(sys.argv[1])
def render(v):
    if v is None: return 'null'
    if isinstance(v, bool): return 'num:%d' % v
    if isinstance(v, (int, float, decimal.Decimal)): return 'num:%r' % float(v)
    if isinstance(v, datetime.datetime): return 'ts:' + v.strftime('%Y-%m-%d %H:%M:%S')
    if isinstance(v, datetime.date): return 'text:' + v.isoformat().encode().hex()
    if isinstance(v, str): return 'text:' + v.encode('latin-1', 'replace').hex()
    if isinstance(v, bytes): return 'bin:' + v.hex()
    return 'other'
for path in sys.argv[2:]:
    try:
        t = DBF(path, encoding='latin-1', ignore_missing_memofile=True, char_decode_errors='ignore',
                recfactory=None)
        # dBASE IV memo files: this reader counts the 8 block-header bytes into the value.
        db4memo = False
        if t.memofilename and t.memofilename.lower().endswith('.dbt'):
            with open(t.memofilename, 'rb') as m:
                head = m.read(24)
            db4memo = len(head) >= 20 and head[18:20] == b'\x02\x01'
        vfp = t.header.dbversion == 0x30
        memo_types = 'MGP' + ('' if vfp else 'B')
        cols, seen, position = [], set(), 0
        for i, f in enumerate(t.fields):
            if f.name.upper() == '_NULLFLAGS': continue
            position += 1
            name = f.name
            while name.lower() in seen: name = '%s_%d' % (f.name, position)
            seen.add(name.lower())
            if f.type in memo_types and (db4memo or not t.memofilename): continue
            cols.append((i, name, f.type))
        rows = list(t)
        print('T\t%s\t%d\t%s' % (path, len(rows), ','.join('%s:%s' % (n.encode('latin-1').hex(), ty) for i, n, ty in cols)))
        for n, rec in enumerate(rows[:FIRST_ROWS], 1):
            for i, name, ty in cols:
                print('V\t%s\t%d\t%s\t%s' % (path, n, name.encode('latin-1').hex(), render(rec[i][1])))
    except Exception as e:
        print('E\t%s\t%s' % (path, type(e).__name__))
)PY";

// One table as the peer read it. Rows counts the whole table, while Values holds only the first
// rows asked for, with row numbers starting at 1. The order of Columns matters: compareTable
// selects in this order, so an index into Columns is also the result column index.
struct PeerTable {
  size_t Rows = 0;
  std::vector<std::pair<std::string, char>> Columns;
  std::map<std::pair<int, std::string>, std::string> Values;  // (row, column) -> rendered
  bool Failed = false;
};

// Turns each pair of hex digits into one byte, so "4e414d45" becomes "NAME". A leftover odd digit
// is dropped, and a pair that does not start with a hex digit makes std::stoi throw.
std::string fromHex(const std::string& h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

// Tries the import in a child interpreter: exit status 0 means both that the interpreter starts
// and that the module loads. The error text is discarded because a missing module leads to a skip,
// not a failure.
bool havePython(const char* module) {
  const std::string cmd = std::string(PYTHON) + " -c 'import " + module + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// The result is pasted into a shell command as the script's path. The byte vector ends before the
// literal's terminating NUL, so the interpreter sees only source text.
std::string writeScript(const TempDir& dir, const char* name, const char* text) {
  return dir.write(name, std::vector<U8>(text, text + std::strlen(text)));
}

// Reads all paths in one interpreter run and keys the result by the path exactly as passed in,
// which the script echoes back. Callers must therefore look up with the same string. A path that
// produced no line has no entry.
std::map<std::string, PeerTable> readWithPeer(const TempDir& scratch, const std::vector<std::string>& paths,
                                              int firstRows) {
  std::map<std::string, PeerTable> out;
  std::string cmd = std::string(PYTHON) + " " + writeScript(scratch, "reader.py", READER_SCRIPT) + " " +
                    std::to_string(firstRows);
  // Single quotes keep blanks in a path from splitting it into two arguments; the path itself must
  // not contain a single quote.
  for (const std::string& p : paths) cmd += " '" + p + "'";
  cmd += " 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  // With no pipe the map is empty, which the callers report as a missing entry for their table.
  if (!pipe) return out;
  std::string line;
  char chunk[4096];
  while (std::fgets(chunk, sizeof chunk, pipe)) {
    line += chunk;
    // fgets returns at most 4095 characters at a time, so a long line arrives in pieces and is
    // parsed only once its newline is there. A 9000-character memo is 18000 hex digits and needs
    // five reads.
    if (line.empty() || line.back() != '\n') continue;
    line.pop_back();
    std::vector<std::string> parts;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '\t');) parts.push_back(part);
    line.clear();
    // The script catches errors per table, so one unreadable file is marked here and the remaining
    // paths are still read.
    if (parts.size() >= 3 && parts[0] == "E") {
      out[parts[1]].Failed = true;
    } else if (parts.size() >= 3 && parts[0] == "T") {
      PeerTable& t = out[parts[1]];
      t.Rows = std::stoul(parts[2]);
      // A table with no comparable column prints an empty last field, and std::getline yields no
      // part for it. Such a line has three parts and leaves Columns empty.
      std::stringstream cs(parts.size() > 3 ? parts[3] : "");
      // Each entry is the hex name, a colon and one type letter, so the last two characters are
      // cut off: "4e414d45:C" gives "NAME" and 'C'.
      for (std::string c; std::getline(cs, c, ',');)
        if (c.size() > 2) t.Columns.emplace_back(fromHex(c.substr(0, c.size() - 2)), c.back());
    } else if (parts.size() == 5 && parts[0] == "V") {
      // Five parts are certain even for empty text, because the script always writes a prefix such
      // as "text:" or a word such as "null" as the value.
      out[parts[1]].Values[{std::stoi(parts[2]), fromHex(parts[3])}] = parts[4];
    }
  }
  // The exit status is not looked at; an interpreter that stops early shows up as tables without
  // an entry.
  pclose(pipe);
  return out;
}

// The loop variable is unsigned so that bytes from 0x80 up give a valid index: 0xE9 becomes "e9",
// where a negative char would index before the digits.
std::string hexOf(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Trailing blanks and NULs of character values are padding to both readers.
std::string trimPadding(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// Compares one value of ours with the peer's rendering; empty text and NULL are the same.
void expectSameValue(const BaseValue& mine, const std::string& theirs, char type, const std::string& where) {
  // rfind with position 0 can match only at the start, so this is a prefix test.
  if (theirs.rfind("num:", 0) == 0) {
    const F64 want = std::stod(theirs.substr(4));
    F64 got = 0;
    // Logical values also take this path: the script renders True as "num:1", which is compared
    // with an Integer.
    if (mine.Kind == BaseValueKind::Integer) got = static_cast<F64>(mine.Int);
    else if (mine.Kind == BaseValueKind::Real) got = mine.Real;
    else {
      // A NULL on our side ends here too; a number from the peer is never matched by NULL or text.
      ADD_FAILURE() << where << ": want " << theirs << ", got " << renderValue(mine);
      return;
    }
    // The tolerance is relative for large values and absolute for small ones: about 0.000012 for
    // 12345.678, but 1e-9 for 0.25.
    EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << where;
    return;
  }
  if (theirs.rfind("ts:", 0) == 0) {
    // This reader truncates the milliseconds of a timestamp; the cursor rounds to the second.
    const std::string want = theirs.substr(3);
    const std::string got = renderValue(mine);
    // Converts a timestamp to a single count of seconds, so rounding up across midnight is still a
    // difference of 1: 23:59:59 against 00:00:00 of the next day. Text without all six numbers
    // gives -1.
    auto seconds = [](const std::string& t) {
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
      if (std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec) != 6) return S64{-1};
      return static_cast<S64>(dbfDateToJulian(y, mo, d)) * 86400 + h * 3600 + mi * 60 + sec;
    };
    const S64 diff = seconds(got) - seconds(want);
    // The check on the peer's own value keeps two unparsable timestamps, both -1 and so with
    // difference 0, from passing as equal.
    EXPECT_TRUE(seconds(want) >= 0 && (diff == 0 || diff == 1)) << where << ": want " << want << ", got " << got;
    return;
  }
  // Only logical columns get this allowance. In a column of another type, 0 against the peer's
  // null goes on to the comparison below and fails there.
  if (theirs == "null" && type == 'L' && mine.Kind == BaseValueKind::Integer && mine.Int == 0) return;  // '?': unset
  // Both start empty and stay so for NULL, which is what makes NULL and empty text compare equal.
  std::string want, got;
  if (theirs.rfind("text:", 0) == 0) want = fromHex(theirs.substr(5));
  else if (theirs.rfind("bin:", 0) == 0) want = fromHex(theirs.substr(4));
  else if (theirs != "null") {
    ADD_FAILURE() << where << ": the peer gave " << theirs;
    return;
  }
  if (mine.Kind == BaseValueKind::Text || mine.Kind == BaseValueKind::Binary) got = std::string(mine.text());
  else if (mine.Kind != BaseValueKind::Null) got = renderValue(mine);
  // Only C columns are trimmed. Memo text is compared to the last byte, so an extra trailing blank
  // or NUL there is a failure.
  if (type == 'C') {
    want = trimPadding(want);
    got = trimPadding(got);
  }
  // Comparing as hex keeps a failure message readable when the values hold control or binary
  // bytes.
  EXPECT_EQ(hexOf(got), hexOf(want)) << where << " (ours: " << renderValue(mine) << ")";
}

// Reads `table` (in `directory`) through SQL and compares it with the peer's reading.
void compareTable(const std::string& path, const PeerTable& peer, DbfTableType type) {
  // The assertions below return from this function only, so a calling loop goes on to its next
  // table.
  const fs::path p(path);
  DbfCursorSettings settings;
  settings.Directory = p.parent_path().string();
  // extension() includes the dot, which substr(1) removes: ".dbf" becomes "dbf" and ".DBF" becomes
  // "DBF". The path must have an extension, since substr(1) throws on an empty string.
  settings.DbfExtension = p.extension().string().substr(1);
  settings.CreateType = type;
  settings.OpenReadOnly = true;
  settings.InsideDatabaseContainer = true;  // container tables read without the container
  SqlFixture f(settings);
  std::string sql = "SELECT ";
  // Names are quoted so that reserved words and unusual characters work as column names, giving
  // for example "ID", "NAME".
  for (size_t i = 0; i < peer.Columns.size(); ++i) sql += (i ? ", \"" : "\"") + peer.Columns[i].first + "\"";
  if (peer.Columns.empty()) sql += "count(*)";
  sql += " FROM \"" + p.stem().string() + "\"";
  // Clears earlier errors so that a description printed below belongs to this table.
  utCurrentErrors().clear();
  std::unique_ptr<FlatSqlStatement> st;
  ASSERT_EQ(f.Session.prepare(sql, st), UTSUCCESS) << path << ": " << sql << ": " << lastErrorDescription();
  std::unique_ptr<BaseResultSet> rs;
  S64 count = 0;
  ASSERT_EQ(st->execute({}, rs, count), UTSUCCESS) << path << ": " << lastErrorDescription();
  size_t rows = 0;
  bool has = false;
  while (true) {
    ASSERT_EQ(rs->fetchNext(has), UTSUCCESS) << path << " row " << rows + 1 << ": " << lastErrorDescription();
    if (!has) break;
    // Counted before the lookup below, because the script numbers rows from 1.
    ++rows;
    for (U16 i = 0; i < peer.Columns.size(); ++i) {
      BaseValue v;
      // Every value of every row is fetched, including rows for which the peer sent no values.
      // Past those first rows this still checks that the values can be read.
      ASSERT_EQ(rs->getValue(i, v), UTSUCCESS) << path;
      auto it = peer.Values.find({static_cast<int>(rows), peer.Columns[i].first});
      if (it == peer.Values.end()) continue;
      expectSameValue(v, it->second, peer.Columns[i].second,
                      path + " row " + std::to_string(rows) + " " + peer.Columns[i].first);
    }
  }
  EXPECT_EQ(rows, peer.Rows) << path;
}

}  // namespace

// Has the writer script create four tables in one temporary directory, while the scripts
// themselves live in another. It needs both Python modules, one to write and one to read back.
TEST(ReadPeer, TablesWrittenByPythonDbf) {
  if (!havePython("dbf") || !havePython("dbfread")) GTEST_SKIP() << "python3-dbf or python3-dbfread missing";
  TempDir dir;
  TempDir scratch;
  const std::string cmd = std::string(PYTHON) + " " + writeScript(scratch, "writer.py", WRITER_SCRIPT) + " " + dir.Path;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Each name must match a table in the writer script. The order counts as well: the last check
  // takes index 3 to be "ordinary".
  const std::vector<std::pair<std::string, DbfTableType>> tables = {
      {"db3memo", DBF_DBASE_3}, {"foxmemo", DBF_FOXPRO_2}, {"vfpmemo", DBF_FOXPRO_3}, {"ordinary", DBF_DBASE_3}};
  std::vector<std::string> paths;
  for (const auto& t : tables) paths.push_back(dir.file(t.first + ".dbf"));
  // The limit of 1000 is above the 500 records of the largest table, so here every value is
  // compared and not just the first rows.
  auto peer = readWithPeer(scratch, paths, 1000);
  for (size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    // count() comes first because operator[] would insert an empty entry for a missing path and
    // hide that the peer gave nothing.
    ASSERT_TRUE(peer.count(paths[i]) && !peer[paths[i]].Failed);
    EXPECT_FALSE(peer[paths[i]].Columns.empty());
    compareTable(paths[i], peer[paths[i]], tables[i].second);
  }
  // The script deletes indexes 3, 10, 17 and so on up to 493 of 0 to 499, which is 71 records,
  // leaving 429. A match shows that deleted records are hidden.
  EXPECT_EQ(peer[paths[3]].Rows, 500u - 71u);  // every 7th from the 4th deleted
}

// Each sample takes one of three paths: it must be refused with DBF_ERR_INVALID_FILE, or it must
// merely return rows because the peer failed on it, or it is compared in full. Only the last kind
// is counted.
TEST(ReadPeer, EverySampleTableReadsLikeDbfread) {
  const std::vector<std::string> tables = sampleFiles({".dbf"});
  if (tables.empty()) GTEST_SKIP() << "no sample files at " << DBF_FIXTURES_DIR;
  if (!havePython("dbfread")) GTEST_SKIP() << "python3-dbfread missing";
  TempDir scratch;
  // Values are compared for the first five rows of each table; the row count still covers the
  // whole table.
  auto peer = readWithPeer(scratch, tables, 5);
  size_t compared = 0;
  for (const std::string& path : tables) {
    SCOPED_TRACE(path);
    const U8 version = versionByte(path);
    // Picks the table type from the version byte. Any accepted byte other than 0x30 and 0xF5 is
    // read as DBF_DBASE_4, so 0x03 is too.
    const DbfTableType type = version == 0x30 ? DBF_FOXPRO_3 : version == 0xF5 ? DBF_FOXPRO_2 : DBF_DBASE_4;
    if (!dbfIsAcceptedVersion(version) || path.ends_with("/polygon.dbf")) {
      // Refused: an unknown version byte, or a table without columns.
      DbfCursorSettings settings;
      settings.Directory = fs::path(path).parent_path().string();
      settings.DbfExtension = fs::path(path).extension().string().substr(1);
      SqlFixture f(settings);
      // Starts true, so the expectation below holds only if the query itself reports failure.
      bool ok = true;
      f.query("SELECT * FROM \"" + fs::path(path).stem().string() + "\"", {}, &ok);
      EXPECT_FALSE(ok);
      EXPECT_EQ(lastError(), DBF_ERR_INVALID_FILE) << lastErrorDescription();
      continue;
    }
    auto it = peer.find(path);
    // The script prints a line for a table whether it can read it or not, so a missing entry means
    // the run itself broke off.
    ASSERT_TRUE(it != peer.end()) << "python3-dbfread gave nothing";
    if (it->second.Failed) {
      // The peer gives up on the file (a value it cannot parse): every row still reads here.
      DbfCursorSettings settings;
      settings.Directory = fs::path(path).parent_path().string();
      settings.DbfExtension = fs::path(path).extension().string().substr(1);
      settings.CreateType = type;
      SqlFixture f(settings);
      EXPECT_FALSE(f.query("SELECT * FROM \"" + fs::path(path).stem().string() + "\"").empty());
      continue;
    }
    compareTable(path, it->second, type);
    ++compared;
  }
  // Guards against a pass in which nearly all samples were refused or failed in the peer and
  // little was compared.
  EXPECT_GT(compared, 20u);
}

namespace {

// Reads the memo columns of dBASE IV tables with DBD::XBase (whose memo lengths are right, unlike
// python3-dbfread's): "V<tab>path<tab>row<tab>HEXNAME<tab>HEXVALUE" for every visible row, or
// "E<tab>path" when it cannot open the table.
const char* XBASE_SCRIPT = R"PL(
use strict;
use XBase;
for my $path (@ARGV) {
  my $memo = $path; $memo =~ s/\.[^.\/]*$//;
  my @args = (name => $path);
  for my $ext ('.dbt', '.DBT') { if (-e $memo . $ext) { push @args, memofile => $memo . $ext; last; } }
  my $t = new XBase @args;
  if (!$t) { print "E\t$path\n"; next; }
  my @names = $t->field_names; my @types = $t->field_types;
  my $row = 0;
  for my $i (0 .. $t->last_record) {
    my ($deleted, @values) = $t->get_record($i);
    next if $deleted;
    $row++;
    for my $c (0 .. $#names) {
      next unless $types[$c] eq 'M';
      my $v = defined $values[$c] ? $values[$c] : '';
      print "V\t$path\t$row\t", unpack('H*', $names[$c]), "\t", unpack('H*', $v), "\n";
    }
  }
}
)PL";

}  // namespace

// Selects samples by looking into their memo files, lets the Perl script dump every memo value of
// the visible rows, then fetches the same columns through SQL and compares them as hex.
TEST(ReadPeer, DbaseIVMemosReadLikeDbdXbase) {
  if (std::system("perl -MXBase -e 1 2>/dev/null") != 0) GTEST_SKIP() << "DBD::XBase missing";
  std::vector<std::string> tables;
  for (const std::string& path : sampleFiles({".dbf"})) {
    std::string memo = fs::path(path).replace_extension(".dbt").string();
    std::string upper = fs::path(path).replace_extension(".DBT").string();
    // The lower-case extension is preferred when both exist, the same order in which the Perl
    // script looks for the memo file.
    const std::string found = fs::exists(memo) ? memo : fs::exists(upper) ? upper : "";
    if (found.empty()) continue;
    FILE* f = std::fopen(found.c_str(), "rb");
    U8 head[24] = {};
    const size_t n = f ? std::fread(head, 1, sizeof head, f) : 0;
    if (f) std::fclose(f);
    // These are the two bytes by which the Python reader script recognises memo files whose
    // columns it leaves out, so this test covers what the others pass over. The length check makes
    // sure both bytes were really read; a file that cannot be opened gives n = 0.
    if (n >= 20 && head[18] == 0x02 && head[19] == 0x01) tables.push_back(path);
  }
  if (tables.empty()) GTEST_SKIP() << "no dBASE IV memo files at " << DBF_FIXTURES_DIR;
  TempDir scratch;
  std::string cmd = "perl " + writeScript(scratch, "xbase.pl", XBASE_SCRIPT);
  for (const std::string& p : tables) cmd += " '" + p + "'";
  cmd += " 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // path -> (row, column) -> value
  std::map<std::string, std::map<std::pair<int, std::string>, std::string>> theirs;
  std::string line;
  char chunk[1 << 15];
  while (std::fgets(chunk, sizeof chunk, pipe)) {
    line += chunk;
    if (line.back() != '\n') continue;
    line.pop_back();
    std::vector<std::string> parts;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '\t');) parts.push_back(part);
    line.clear();
    // std::getline yields no part after a final tab, so a line for an empty memo has four parts.
    // Without the added one it would be ignored and the row lookup below would fail.
    if (parts.size() == 4) parts.emplace_back();  // an empty value
    // An "E" line has only two parts and is ignored, so a table the Perl module cannot open is not
    // compared.
    if (parts.size() == 5 && parts[0] == "V") theirs[parts[1]][{std::stoi(parts[2]), fromHex(parts[3])}] = parts[4];
  }
  pclose(pipe);
  size_t compared = 0;
  for (const auto& [path, values] : theirs) {
    SCOPED_TRACE(path);
    DbfCursorSettings settings;
    settings.Directory = fs::path(path).parent_path().string();
    settings.DbfExtension = fs::path(path).extension().string().substr(1);
    settings.OpenReadOnly = true;
    SqlFixture f(settings);
    // The keys repeat each column name once per row; the set reduces them to one query per column.
    std::set<std::string> columns;
    for (const auto& [key, value] : values) columns.insert(key.second);
    for (const std::string& column : columns) {
      // hex() returns the memo as plain digits, so binary content and line breaks survive the trip
      // through the query result.
      Rows got = f.query("SELECT hex(\"" + column + "\") FROM \"" + fs::path(path).stem().string() + "\"");
      for (size_t row = 1; row <= got.size(); ++row) {
        // The Perl script numbers only rows that are not deleted, so its row n stands beside got[n
        // - 1].
        auto it = values.find({static_cast<int>(row), column});
        ASSERT_TRUE(it != values.end()) << column << " row " << row;
        std::string want = it->second;
        // Perl's unpack writes lower-case digits while SQL hex() writes upper-case ones: "4e6f"
        // has to become "4E6F". The unsigned cast keeps toupper within its valid range.
        for (char& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(got[row - 1], want) << column << " row " << row;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 5u);
}
