// Index keys against an independent reader: Perl's XBase::Index lists the keys of the sample
// .ndx and .ntx files in index order; the same list, made here from the table alone (the
// index's key expression compiled and evaluated on every record, encoded, and sorted by the
// key comparison and then by record number), must be identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "dbase/index/key_encoding.h"
#include "dbase/index/xbase_record_adapter.h"
#include "flat/xbase_expr.h"
#include "odbc/odbc_test_support.h"
#include "util/endian.h"
#include "util/error.h"

namespace {

// Rebuilds the list of an index's entries from the table alone and compares it as text with what
// the Perl module lists. The test takes the key expression, type and length from the index header,
// compiles the expression against the table's schema, and evaluates and encodes it for each
// record. The entries are then sorted and printed in the format PERL_DUMP uses, so the two formats
// must be changed together.
std::vector<U8> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<U8>(std::istreambuf_iterator<char>(f), {});
}

std::string hexOf(const U8* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// The shell sees the program in single quotes, so the Perl code may use only double quotes. The
// index path and an optional type are appended as arguments; numeric keys print with 15
// significant digits, others as hex.
constexpr const char* PERL_DUMP = R"(perl -MXBase::Index -e '
  my ($file, $type) = @ARGV;
  my $i = XBase::Index->new($file, ($type ? (type => $type) : ())) or die XBase::Index->errstr;
  $i->prepare_select;
  while (my ($k, $v) = $i->fetch) {
    if ($i->{key_type}) { printf "%.15g\t%d\n", $k, $v } else { printf "%s\t%d\n", unpack("H*", $k), $v }
  }' )";

// Both paths are relative to the fixtures directory.
struct PeerIndex {
  const char* Table;
  const char* Index;
};

// Google Test finds this by argument-dependent lookup and prints the index path for a parameter
// instead of its raw bytes.
void PrintTo(const PeerIndex& f, std::ostream* os) { *os << f.Index; }

class IndexKeysPeer : public ::testing::TestWithParam<PeerIndex> {};

TEST_P(IndexKeysPeer, KeysInIndexOrderMatchXBaseIndex) {
  if (std::system("perl -MXBase::Index -e 1 2>/dev/null") != 0) GTEST_SKIP() << "DBD::XBase missing";
  const std::string dir = DBF_FIXTURES_DIR;
  const std::string tablePath = dir + "/" + GetParam().Table, indexPath = dir + "/" + GetParam().Index;
  if (!std::filesystem::exists(tablePath)) GTEST_SKIP() << "shared fixtures absent";
  // The comparison is case-sensitive, and whatever is not ".ntx" is read with the .ndx header
  // offsets, which is how the upper-case .NDX sample is handled.
  const bool ntx = std::filesystem::path(indexPath).extension() == ".ntx";
  const std::string peer = odbcRunCommand(std::string(PERL_DUMP) + "'" + indexPath + "' " + (ntx ? "char" : "") + " 2>&1");

  UtErrorKeeper list;
  UtErrorListScope scope(list);
  const std::vector<U8> table = readAll(tablePath), index = readAll(indexPath);
  DbfTableLayout layout;
  ASSERT_EQ(dbfParseTableLayout(tablePath, table, {}, layout), UTSUCCESS);
  // The expression is read as a NUL-terminated string, from offset 22 in an .ntx header and 24 in
  // an .ndx header.
  const std::string expression(reinterpret_cast<const char*>(&index[ntx ? 22 : 24]));
  DbfXbaseSchema schema(layout, dbfXbaseAliasOf(tablePath));
  FlatIndexExpr expr;
  ASSERT_EQ(expr.compile(expression, schema), UTSUCCESS) << expression;
  const bool numeric = !ntx && utLoadLe16(&index[16]) != 0;
  DbfKeyShape shape;
  shape.KeyLength = utLoadLe16(&index[ntx ? 14 : 12]);
  // A numeric .ndx holds either numbers or dates, and the header flag does not tell which, so the
  // type of the compiled expression decides.
  shape.Type = !numeric ? DBF_STRING : expr.getType() == FlatXbaseType::Date ? DBF_F64_DATE : DBF_F64_NUM;

  struct Entry {
    std::vector<U8> Key;
    F64 Number;
    U32 RecNo;
  };
  std::vector<Entry> entries;
  DbfXbaseRecord record(layout);
  const U32 count = utLoadLe32(&table[4]);
  for (U32 r = 1; r <= count; ++r) {
    // Record numbers start at 1, so record 3 begins two record widths after BeginData. The cast
    // widens the product before it can overflow 32 bits.
    record.setRecord(std::span<const U8>(&table[layout.BeginData + static_cast<size_t>(r - 1) * layout.RecWidth], layout.RecWidth), r);
    FlatXbaseValue v;
    ASSERT_EQ(expr.evaluate(record, v), UTSUCCESS);
    // A date is kept as its day number, because that is the number printed for a date key in a
    // numeric index.
    Entry e{std::vector<U8>(shape.storedLength()), v.Type == FlatXbaseType::Date ? static_cast<F64>(v.Day) : v.Number, r};
    ASSERT_EQ(dbfEncodeKey(shape, v, e.Key), UTSUCCESS);
    entries.push_back(std::move(e));
  }
  // Entries were added in record order, and a stable sort keeps that order among equal keys; the
  // comparison itself looks only at the keys.
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    return dbfCompareKeys(shape, a.Key.data(), b.Key.data()) < 0;
  });
  std::string ours;
  char line[64];
  for (const Entry& e : entries) {
    if (numeric) {
      std::snprintf(line, sizeof line, "%.15g", e.Number);
      ours += line;
    } else {
      ours += hexOf(e.Key.data(), e.Key.size());
    }
    ours += "\t" + std::to_string(e.RecNo) + "\n";
  }
  // The peer's error output was merged into its text, so a Perl failure appears here as a
  // mismatch.
  EXPECT_EQ(ours, peer) << expression;
}

INSTANTIATE_TEST_SUITE_P(SampleFiles, IndexKeysPeer,
                         ::testing::Values(PeerIndex{"incubus__DBD-XBase/t/ndx-char.dbf", "incubus__DBD-XBase/t/ndx-char.ndx"},
                                           PeerIndex{"incubus__DBD-XBase/t/ndx-date.dbf", "incubus__DBD-XBase/t/ndx-date.ndx"},
                                           PeerIndex{"incubus__DBD-XBase/t/ndx-num.dbf", "incubus__DBD-XBase/t/ndx-num.ndx"},
                                           PeerIndex{"incubus__DBD-XBase/t/ntx-char.dbf", "incubus__DBD-XBase/t/ntx-char.ntx"},
                                           PeerIndex{"emelhu__NDbfReaderEx/NDbfReaderEx_Test/test_ix.DBF",
                                                     "emelhu__NDbfReaderEx/NDbfReaderEx_Test/test_ix.NDX"}),
                         [](const ::testing::TestParamInfo<PeerIndex>& info) {
                           // Google Test allows only letters, digits and underscores in these
                           // names, and they must be unique: ndx-char.ndx becomes ndx_char_ndx.
                           std::string name = std::filesystem::path(info.param.Index).filename().string();
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
