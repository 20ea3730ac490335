// Tables written by our inserts, updates and deletes, read by independent tools: Debian's
// python3-dbfread (dBASE and Visual FoxPro, with memo files) and Perl's DBD::XBase module
// XBase (dBASE). Both must see the records we left visible, with the same values.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "tests/dbase/record_writer_support.h"

using namespace dbftest;
using namespace dbfwritetest;

namespace {

// Runs a shell command; its standard output (empty and a test failure when it fails).
std::string run(const std::string& command) {
  // Reads the pipe to its end before closing it, so a long output can't block the child, and
  // pclose then gives the command's wait status, 0 only for a normal exit with code 0. Only
  // standard output is captured, so both callers append 2>&1 to make an interpreter's error text
  // show up in the failure message.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

// Every visible record as its values joined by '|', one line each, as dbfread sees them.
std::string dbfread(const std::string& path) {
  // Brings values to one printable form: bytes as hex, text without its trailing blanks ("alpha"
  // padded to 12 prints as "alpha"), and a date or a date with time told apart by the `hour`
  // attribute. Anything else goes through str(), so a float 3 prints as 3.0 and a logical as True
  // or False.
  const std::string script =
      "import sys, dbfread\n"
      "for r in dbfread.DBF(sys.argv[1], char_decode_errors='replace'):\n"
      "    vals = []\n"
      "    for k, v in r.items():\n"
      "        if k == '_NullFlags': continue\n"
      "        if isinstance(v, bytes): v = v.hex()\n"
      "        elif isinstance(v, str): v = v.rstrip()\n"
      "        elif hasattr(v, 'isoformat'): v = v.isoformat(' ') if hasattr(v, 'hour') else v.isoformat()\n"
      "        vals.append(str(v))\n"
      "    print('|'.join(vals))\n";
  const std::string file = path + ".py";
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fputs(script.c_str(), f);
  // Closing flushes the buffered script to disk; the interpreter started next would otherwise find
  // an empty or partial file.
  std::fclose(f);
  return run("/usr/bin/python3 " + file + " " + path + " 2>&1");
}

// The same line format through Perl, with deleted records skipped by the flag that get_record
// returns ahead of the values. Values are not normalized here: dates stay as eight digits and
// logicals print as 1 or 0.
std::string xbase(const std::string& path) {
  const std::string script =
      "use XBase; my $t = XBase->new(shift) or die XBase->errstr;"
      "for my $i (0 .. $t->last_record) { my ($del, @v) = $t->get_record($i); next if $del;"
      " print join('|', map { defined $_ ? $_ : '<undef>' } @v), \"\\n\"; }";
  const std::string file = path + ".pl";
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  return run("perl " + file + " " + path + " 2>&1");
}

class RecordWriterInterop : public SqlFixture {};

TEST_F(RecordWriterInterop, DbaseTableWithMemoReadsTheSameInDbfreadAndXBase) {
  TableShape shape;
  shape.Version = DBF_DBASE3_FILE | DBF_DBT_ATTACHED;
  shape.Columns = {{"NAME", 'C', 12}, {"QTY", 'N', 7, 2}, {"DAY", 'D', 8}, {"OK", 'L', 1}, {"NOTE", 'M', 10}};
  const std::string path = writeTable("T", shape);
  std::vector<U32> blocks;
  // The header above announces a memo file, so an empty one is put beside the table before the
  // first insert.
  Dir.write("T.DBT", buildDbt3({}, blocks));
  {
    SqlConnection& c = connect(settings(DBF_DBASE_3));
    ASSERT_EQ(c.exec("INSERT INTO T VALUES ('alpha', 1.5, '2024-03-01', 1, 'first memo')"), 1) << lastErrorText();
    // 700 bytes don't fit in one 512-byte dBASE III memo block, so this memo has to run on into a
    // second one.
    ASSERT_EQ(c.exec("INSERT INTO T VALUES (?, ?, ?, ?, ?)",
                     {BaseValue::textOf("beta"), BaseValue::real(-22.25), BaseValue::date(1999, 12, 31),
                      BaseValue::integer(0), BaseValue::textOf(std::string(700, 'x'))}),
              1)
        << lastErrorText();
    ASSERT_EQ(c.exec("INSERT INTO T (NAME, QTY) VALUES ('gamma', 3)"), 1) << lastErrorText();
    ASSERT_EQ(c.exec("UPDATE T SET QTY = QTY * 2, NOTE = 'changed' WHERE NAME = 'alpha'"), 1) << lastErrorText();
    ASSERT_EQ(c.exec("DELETE FROM T WHERE NAME = 'gamma'"), 1) << lastErrorText();
    // Connections go before the other programs open the files, so these see only what was written
    // out. The block also keeps `c` from being used past this point.
    Connections.clear();
  }
  const std::string longMemo(700, 'x');
  // QTY is 1.5 * 2 = 3 after the update; gamma was deleted and must not appear.
  EXPECT_EQ(dbfread(path), "alpha|3.0|2024-03-01|True|changed\nbeta|-22.25|1999-12-31|False|" + longMemo + "\n");
  EXPECT_EQ(xbase(path), "alpha|3|20240301|1|changed\nbeta|-22.25|19991231|0|" + longMemo + "\n");
}

TEST_F(RecordWriterInterop, VisualFoxProTableReadsTheSameInDbfread) {
  TableShape shape;
  shape.Version = DBF_FOXPRO3_FILE;
  // Unlike the dBASE version byte above, the Visual FoxPro one doesn't tell of a memo file; this
  // flag does.
  shape.TableFlags = DBF_TABLE_HAS_MEMO;
  // CNT, PRICE, STAMP, RATIO and the 4-byte NOTE reference are stored in binary, not as text.
  // PRICE is an integer count of ten-thousandths, so 12.3456 uses its full precision.
  shape.Columns = {{"NAME", 'C', 10}, {"QTY", 'N', 8, 2}, {"DAY", 'D', 8},     {"OK", 'L', 1},
                  {"CNT", 'I', 4},   {"PRICE", 'Y', 8},  {"STAMP", 'T', 8}, {"RATIO", 'B', 8},
                  {"NOTE", 'M', 4}};
  const std::string path = writeTable("V", shape);
  std::vector<U32> blocks;
  Dir.write("V.FPT", buildFpt(64, {}, blocks));
  {
    SqlConnection& c = connect(settings(DBF_FOXPRO_3, FOX_LOCKING));
    ASSERT_EQ(c.exec("INSERT INTO V VALUES ('one', 12.5, '2024-01-02', 1, -7, 12.3456, '2024-01-02 03:04:05', 0.25, "
                     "'memo one')"),
              1)
        << lastErrorText();
    // Edge values: a leap day in a century year, the largest signed 32-bit integer, and the last
    // second of a year, where rounding up would change the date too.
    ASSERT_EQ(c.exec("INSERT INTO V VALUES ('two', -1, '2000-02-29', 0, 2147483647, -5.5, '1999-12-31 23:59:59', -3.5, "
                     "'memo two')"),
              1)
        << lastErrorText();
    ASSERT_EQ(c.exec("UPDATE V SET CNT = CNT + 1, NOTE = 'memo one, longer than its first block was' WHERE NAME = 'one'"), 1)
        << lastErrorText();
    Connections.clear();
  }
  // Records come in file order, and the update leaves "one" first, with CNT -7 + 1 = -6.
  EXPECT_EQ(dbfread(path),
            "one|12.5|2024-01-02|True|-6|12.3456|2024-01-02 03:04:05|0.25|memo one, longer than its first block was\n"
            "two|-1.0|2000-02-29|False|2147483647|-5.5|1999-12-31 23:59:59|-3.5|memo two\n");
}

}  // namespace
