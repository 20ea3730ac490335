// Tables written by independent tools (python3-dbf, GDAL's ogr2ogr, DBD::XBase, the project's
// dbf_writer.py) and the shared sample files, read through the unixODBC driver manager and the
// built driver, give the values that independent readers take from the same files: pyodbc and
// python3-dbfread read them in one Python run per case (driver_peer.py) and this program compares
// the two readings, the Python type of each column, and (through SQLDescribeCol) its SQL type.
// Memo values of every size also come through SQLGetData in pieces.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "dbase/sample_files.h"
#include "dbase/table/dbf_format.h"
#include "odbc/odbc_test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* PYTHON = "/usr/bin/python3";

struct ScratchDir {
  std::string Path;
  ScratchDir() {
    char tmpl[] = "/tmp/dbf-driver-peer-XXXXXX";
    const char* d = mkdtemp(tmpl);
    Path = d ? d : "";
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!Path.empty()) fs::remove_all(Path, ec);
  }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string p = Path + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

bool havePython(const char* modules) {
  return odbcRunCommand(std::string(PYTHON) + " -c 'import " + modules + "' >/dev/null 2>&1; echo $?") == "0\n";
}

struct ColumnSeen {
  std::string Name;
  char Letter = 0;
  std::string PyType;
};

struct ValueSeen {
  int Row = 0;
  std::string Column, Theirs, Ours;
};

struct TableReading {
  long PeerRows = -2, OdbcRows = -2;  // -1: dbfread gave up; -2: no T line
  std::vector<ColumnSeen> Columns;
  std::vector<ValueSeen> Values;
  std::vector<std::pair<std::string, std::string>> Skips;  // (who, reason)
};

std::string fromHex(const std::string& h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::stringstream ss(line);
  for (std::string part; std::getline(ss, part, '\t');) parts.push_back(part);
  if (!line.empty() && line.back() == '\t') parts.emplace_back();
  return parts;
}

// Runs driver_peer.py over `paths` (values of the first `rows` rows; 0 = all).
std::map<std::string, TableReading> readBoth(const std::vector<std::string>& paths, int rows) {
  std::string cmd = std::string(PYTHON) + " " DBF_SOURCE_DIR "/tests/interop/driver_peer.py " DBF_DRIVER_PATH " " +
                    std::to_string(rows);
  for (const std::string& p : paths) cmd += " '" + p + "'";
  const std::string out = odbcRunCommand(cmd + " 2>&1");
  std::map<std::string, TableReading> tables;
  std::stringstream ss(out);
  for (std::string line; std::getline(ss, line);) {
    const std::vector<std::string> p = splitTabs(line);
    if (p.size() == 4 && p[0] == "T") {
      tables[p[1]].PeerRows = std::stol(p[2]);
      tables[p[1]].OdbcRows = std::stol(p[3]);
    } else if (p.size() == 5 && p[0] == "C") {
      tables[p[1]].Columns.push_back({fromHex(p[2]), p[3].empty() ? '?' : p[3][0], p[4]});
    } else if (p.size() == 6 && p[0] == "V") {
      tables[p[1]].Values.push_back({std::stoi(p[2]), fromHex(p[3]), p[4], p[5]});
    } else if (p.size() >= 4 && p[0] == "S") {
      tables[p[1]].Skips.emplace_back(p[2], p[3]);
    } else {
      ADD_FAILURE() << "driver_peer.py: " << line;
    }
  }
  return tables;
}

bool isEmptyRendering(const std::string& r) { return r == "null" || r == "text:" || r == "bin:"; }

// One value: the peer's rendering against the one read through ODBC.
void expectSameValue(const ValueSeen& v, char letter, const std::string& where) {
  const std::string at = where + " row " + std::to_string(v.Row) + " " + v.Column;
  if (v.Theirs == "null!") {  // NULL by the table's null flags
    EXPECT_EQ(v.Ours, "null") << at;
    return;
  }
  if (isEmptyRendering(v.Theirs) && isEmptyRendering(v.Ours)) return;  // empty and NULL are alike
  // An unset logical ('?' or blank in a column that has a null flag) reads as false here.
  if (letter == 'L' && v.Theirs == "null" && v.Ours == "num:0") return;
  if (v.Theirs.rfind("num:", 0) == 0 && v.Ours.rfind("num:", 0) == 0) {
    const double want = std::stod(v.Theirs.substr(4)), got = std::stod(v.Ours.substr(4));
    EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << at;
    return;
  }
  if (v.Theirs.rfind("ts:", 0) == 0 && v.Ours.rfind("ts:", 0) == 0) {
    // dbfread drops the milliseconds of a timestamp; the driver rounds them to the second.
    auto seconds = [](const std::string& t) {
      std::tm tm{};
      if (!strptime(t.c_str() + 3, "%Y-%m-%d %H:%M:%S", &tm)) return -1.0;
      return static_cast<double>(timegm(&tm));
    };
    const double diff = seconds(v.Ours) - seconds(v.Theirs);
    EXPECT_TRUE(diff == 0 || diff == 1) << at << ": " << v.Theirs << " vs " << v.Ours;
    return;
  }
  EXPECT_EQ(v.Ours, v.Theirs) << at;
}

// The Python type pyodbc gives a column of each dBASE type ('b': the Visual FoxPro double).
const std::map<char, std::string> PY_TYPE = {
    {'C', "str"},       {'N', "Decimal"},   {'F', "Decimal"}, {'D', "date"},  {'L', "bool"},
    {'M', "str"},       {'G', "bytearray"}, {'P', "bytearray"}, {'B', "bytearray"}, {'b', "float"},
    {'Y', "float"},     {'I', "int"},       {'T', "datetime"}};
// The SQL type SQLDescribeCol reports for each.
const std::map<char, SQLSMALLINT> SQL_TYPE = {
    {'C', SQL_CHAR},         {'N', SQL_DECIMAL},       {'F', SQL_DECIMAL},       {'D', SQL_TYPE_DATE},
    {'L', SQL_BIT},          {'M', SQL_LONGVARCHAR},   {'G', SQL_LONGVARBINARY}, {'P', SQL_LONGVARBINARY},
    {'B', SQL_LONGVARBINARY}, {'b', SQL_DOUBLE},       {'Y', SQL_DOUBLE},        {'I', SQL_INTEGER},
    {'T', SQL_TYPE_TIMESTAMP}};

// Compares a table's two readings; returns the number of values compared.
size_t compareReading(const std::string& path, const TableReading& t) {
  EXPECT_EQ(t.OdbcRows, t.PeerRows) << path << ": rows through ODBC vs dbfread";
  for (const ColumnSeen& c : t.Columns) {
    auto it = PY_TYPE.find(c.Letter);
    if (it == PY_TYPE.end()) continue;
    EXPECT_EQ(c.PyType, it->second) << path << " column " << c.Name << " (" << c.Letter << ")";
  }
  std::map<std::string, char> letters;
  for (const ColumnSeen& c : t.Columns) letters[c.Name] = c.Letter;
  for (const ValueSeen& v : t.Values) expectSameValue(v, letters[v.Column], path);
  return t.Values.size();
}

std::string connectString(const std::string& directory, const char* createType) {
  return std::string("DRIVER=") + DBF_DRIVER_PATH + ";Database=" + directory + ";CreateType=" + createType;
}

struct Statement {
  OdbcConnection Conn;
  SQLHSTMT Stmt = SQL_NULL_HSTMT;
  bool open(const std::string& directory, const char* createType) {
    if (!SQL_SUCCEEDED(Conn.driverConnect(connectString(directory, createType)))) {
      ADD_FAILURE() << odbcDiagnostics(SQL_HANDLE_DBC, Conn.Dbc);
      return false;
    }
    return SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, Conn.Dbc, &Stmt));
  }
  bool exec(const std::string& sql) {
    SQLRETURN rc = SQLExecDirect(Stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) ADD_FAILURE() << sql << ": " << odbcDiagnostics(SQL_HANDLE_STMT, Stmt);
    return SQL_SUCCEEDED(rc);
  }
  ~Statement() {
    if (Stmt) SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
  }
};

// SQLDescribeCol over SELECT * gives, column by column, the SQL type of its dBASE type.
void expectDescribedTypes(const std::string& path, const char* createType, const std::vector<ColumnSeen>& columns) {
  Statement s;
  ASSERT_TRUE(s.open(fs::path(path).parent_path().string(), createType));
  ASSERT_TRUE(s.exec("SELECT * FROM \"" + fs::path(path).stem().string() + "\""));
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLNumResultCols(s.Stmt, &count), SQL_SUCCESS);
  ASSERT_EQ(static_cast<size_t>(count), columns.size()) << path;
  for (SQLUSMALLINT i = 1; i <= count; ++i) {
    SQLCHAR name[128];
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(s.Stmt, i, name, sizeof name, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
    const ColumnSeen& c = columns[i - 1];
    EXPECT_EQ(reinterpret_cast<char*>(name), c.Name) << path;
    auto it = SQL_TYPE.find(c.Letter);
    ASSERT_TRUE(it != SQL_TYPE.end()) << path << " " << c.Name << " type " << c.Letter;
    EXPECT_EQ(type, it->second) << path << " column " << c.Name << " (" << c.Letter << ")";
  }
}

// Writes with python3-dbf into argv[1]: dBASE III and FoxPro 2 tables with memos, and a Visual
// FoxPro table with nullable columns (some rows NULL by the null flags) and its own types.
const char* PYTHON_DBF_WRITER = R"PY(
import sys, os, datetime, decimal
import dbf
os.chdir(sys.argv[1])
long_text = ''.join(chr(65 + i % 26) for i in range(3000))
t = dbf.Table('pdb3', 'name C(12); qty N(5,0); price N(8,2); born D; ok L; notes M', dbf_type='db3',
              codepage='cp1252')
t.open(dbf.READ_WRITE)
t.append(('Ann', 42, 3.14, datetime.date(1999, 12, 31), True, 'short note'))
t.append(('B\xe9a', -7, -1.5, datetime.date(2024, 2, 29), False, long_text))
t.append(('Cy', 0, 0.25, None, None, ''))
t.close()
t = dbf.Table('pfox', 'name C(12); qty N(5,0); rate F(10,3); born D; ok L; notes M; pic G', dbf_type='fp')
t.open(dbf.READ_WRITE)
t.append(('Ann', 42, 1.5, datetime.date(1999, 12, 31), True, 'fox note', b'\x00\x01\xff'))
t.append(('Bob', 3, -2.25, datetime.date(2001, 1, 2), False, long_text * 3, b''))
t.close()
# Nullable columns first: python3-dbf numbers a null flag by the column's position among all
# columns, the format by its rank among the nullable ones; the two agree only this way.
t = dbf.Table('pvfp', 'name C(12) null; num I null; money Y null; stamp T null; dbn B null; notes M null; '
              'bday D null; ok L null; pic G null; n I; cash Y; dbl B', dbf_type='vfp')
t.open(dbf.READ_WRITE)
t.append(('Ann', 6, decimal.Decimal('-0.5'), datetime.datetime(2000, 1, 1, 12, 34, 56), 1e300, 'vfp note',
          datetime.date(2020, 3, 15), True, b'\x01\x02', 5, decimal.Decimal('12.3456'), 2.5))
t.append((dbf.Null, dbf.Null, dbf.Null, dbf.Null, dbf.Null, dbf.Null, dbf.Null, dbf.Null, dbf.Null, -5,
          decimal.Decimal('-2.5'), -0.75))
t.append(('Cy', -2147483000, decimal.Decimal('0'), datetime.datetime(1999, 12, 31, 23, 59, 59), -1.25, long_text,
          datetime.date(1900, 1, 1), False, b'\x00' * 700, 2147483000, decimal.Decimal('922337203685477.5807'), 0.0))
t.close()
# A logical without a null flag holding no value: python3-dbf stores '?'.
t = dbf.Table('pvfpl', 'n I; ok L', dbf_type='vfp')
t.open(dbf.READ_WRITE)
for row in ((1, True), (2, None), (3, False)):
    t.append(row)
t.close()
)PY";

// Writes with DBD::XBase into ARGV[0]: a dBASE III table (0x83) and a dBASE IV one (0x8B), both
// with memos.
const char* XBASE_WRITER = R"PL(
use strict; use XBase;
my $dir = $ARGV[0];
for my $v ([3, 'xdb3'], [0x8B, 'xdb4']) {
  my $t = XBase->create(name => "$dir/$v->[1].dbf", version => $v->[0],
    field_names => ['ID', 'NAME', 'AMT', 'RATE', 'DAY', 'OK', 'NOTES'],
    field_types => ['N', 'C', 'N', 'F', 'D', 'L', 'M'], field_lengths => [5, 10, 8, 10, 8, 1, 10],
    field_decimals => [0, 0, 2, 3, 0, 0, 0]) or die XBase->errstr;
  $t->set_record(0, 1, 'Ann', 3.25, 1.5, '20200102', 1, 'hello') or die $t->errstr;
  $t->set_record(1, 2, 'Bob', -7.5, -0.125, '19991231', 0, 'x' x 2000) or die $t->errstr;
  $t->set_record(2, 3, '', 0, 0, '', 0, '') or die $t->errstr;
  $t->close;
}
)PL";

const char* GDAL_CSV =
    "id,name,amount,day\n"
    "1,Ann,3.25,2020-01-02\n"
    "2,Bob,-7.5,1999-12-31\n"
    "3,,0,\n"
    "4,Zoe with a longer name,123456.125,2000-02-29\n";

}  // namespace

TEST(DriverPeer, TablesOfIndependentWritersReadThroughTheDriverLikeTheirReaders) {
  if (!havePython("pyodbc, dbf, dbfread")) GTEST_SKIP() << "python3-pyodbc, python3-dbf or python3-dbfread missing";
  ScratchDir dir;
  ASSERT_FALSE(dir.Path.empty());
  // (path, create type of the connection, written by)
  std::vector<std::tuple<std::string, const char*, std::string>> tables;
  ASSERT_EQ(odbcRunCommand(std::string(PYTHON) + " " + dir.write("w.py", PYTHON_DBF_WRITER) + " " + dir.Path +
                           " >/dev/null 2>&1; echo $?"),
            "0\n");
  tables.emplace_back(dir.Path + "/pdb3.dbf", "DBASE3", "python3-dbf");
  tables.emplace_back(dir.Path + "/pfox.dbf", "FOXPRO25", "python3-dbf");
  tables.emplace_back(dir.Path + "/pvfp.dbf", "FOXPRO30", "python3-dbf");
  tables.emplace_back(dir.Path + "/pvfpl.dbf", "FOXPRO30", "python3-dbf");
  if (odbcRunCommand("command -v ogr2ogr").empty()) {
    std::cout << "[ skipped  ] GDAL tables: ogr2ogr missing\n";
  } else {
    fs::create_directories(dir.Path + "/gdal");
    const std::string csv = dir.write("gdal_people.csv", GDAL_CSV);
    EXPECT_EQ(odbcRunCommand("ogr2ogr -f 'ESRI Shapefile' -oo AUTODETECT_TYPE=YES " + dir.Path + "/gdal " + csv +
                             " >/dev/null 2>&1; echo $?"),
              "0\n");
    tables.emplace_back(dir.Path + "/gdal/gdal_people.dbf", "DBASE3", "ogr2ogr");
  }
  if (odbcRunCommand("perl -MXBase -e 1 2>&1; echo $?") != "0\n") {
    std::cout << "[ skipped  ] DBD::XBase tables: XBase missing\n";
  } else {
    EXPECT_EQ(odbcRunCommand("perl " + dir.write("x.pl", XBASE_WRITER) + " " + dir.Path + " 2>&1; echo $?"), "0\n");
    tables.emplace_back(dir.Path + "/xdb3.dbf", "DBASE3", "DBD::XBase");
    tables.emplace_back(dir.Path + "/xdb4.dbf", "DBASE4", "DBD::XBase");
  }
  std::vector<std::string> paths;
  for (const auto& t : tables) paths.push_back(std::get<0>(t));
  const auto readings = readBoth(paths, 0);
  for (const auto& [path, createType, writer] : tables) {
    SCOPED_TRACE(path + " written by " + writer);
    auto it = readings.find(path);
    ASSERT_TRUE(it != readings.end()) << "no reading";
    const TableReading& t = it->second;
    for (const auto& [who, reason] : t.Skips) ADD_FAILURE() << who << ": " << reason;
    EXPECT_GT(t.PeerRows, 1);
    EXPECT_GT(compareReading(path, t), 5u);
    expectDescribedTypes(path, createType, t.Columns);
  }
  // The NULLs of the Visual FoxPro table: every nullable column of its second row.
  const TableReading& vfp = readings.at(dir.Path + "/pvfp.dbf");
  size_t nulls = 0;
  for (const ValueSeen& v : vfp.Values) nulls += v.Row == 2 && v.Theirs == "null!";
  EXPECT_EQ(nulls, 9u);
  // Its '?' logical is NULL, as python3-dbf and dbfread read it (not false).
  const TableReading& logical = readings.at(dir.Path + "/pvfpl.dbf");
  size_t seen = 0;
  for (const ValueSeen& v : logical.Values) {
    if (v.Column != "OK") continue;
    ++seen;
    EXPECT_EQ(v.Ours, v.Theirs) << "row " << v.Row;
  }
  EXPECT_EQ(seen, 3u);
}

TEST(DriverPeer, EverySampleTableReadsThroughPyodbcLikeDbfread) {
  const std::vector<std::string> tables = dbftest::sampleFiles({".dbf"});
  if (tables.empty()) GTEST_SKIP() << "no sample files at " << DBF_FIXTURES_DIR;
  if (!havePython("pyodbc, dbf, dbfread")) GTEST_SKIP() << "python3-pyodbc, python3-dbf or python3-dbfread missing";
  const auto readings = readBoth(tables, 50);
  size_t compared = 0, nonAscii = 0;
  for (const std::string& path : tables) {
    SCOPED_TRACE(path);
    const std::string shortName = path.substr(std::string(DBF_FIXTURES_DIR).size() + 1);
    auto it = readings.find(path);
    ASSERT_TRUE(it != readings.end()) << "no reading";
    const TableReading& t = it->second;
    std::string refused, peerFailed;
    for (const auto& [who, reason] : t.Skips) {
      if (who == "odbc") refused = reason;
      else if (who == "dbfread") peerFailed = reason;
      else std::cout << "[ partly   ] " << shortName << ": " << reason << "\n";
    }
    const U8 version = dbftest::versionByte(path);
    // Refused by the driver, as by the table code: an unknown version byte, or no columns.
    const bool expectRefusal = !dbfIsAcceptedVersion(version) || path.ends_with("/polygon.dbf");
    if (expectRefusal) {
      EXPECT_NE(refused.find("(4015)"), std::string::npos) << "want error 4015, got: " << refused;
      const size_t at = refused.rfind(fs::path(path).filename().string());
      std::cout << "[ skipped  ] " << shortName << ": refused"
                << (at == std::string::npos ? ", " + refused : refused.substr(at + fs::path(path).filename().string().size()))
                << "\n";
      continue;
    }
    ASSERT_TRUE(refused.empty()) << "refused through ODBC: " << refused;
    if (!peerFailed.empty()) {
      // dbfread gives up on the file (a value it cannot parse): the driver still reads every row.
      EXPECT_GT(t.OdbcRows, 0);
      std::cout << "[ skipped  ] " << shortName << ": dbfread fails (" << peerFailed << "), " << t.OdbcRows
                << " rows through ODBC\n";
      continue;
    }
    compared += compareReading(path, t);
    // Text of tables whose byte 29 names a code page is compared as characters (dbfread
    // decodes it with that code page, pyodbc takes the driver's UTF-8).
    std::ifstream in(path, std::ios::binary);
    char head[32] = {};
    in.read(head, sizeof head);
    if (head[29] == 0) continue;
    for (const ValueSeen& v : t.Values) {
      const std::string text = v.Theirs.rfind("text:", 0) == 0 ? fromHex(v.Theirs.substr(5)) : "";
      nonAscii += v.Theirs == v.Ours && std::any_of(text.begin(), text.end(), [](char c) { return c & 0x80; });
    }
  }
  EXPECT_GT(compared, 1000u);
  EXPECT_GT(nonAscii, 0u) << "non-ASCII text values of tables with a code page";
}

namespace {

// Memo tables written with the project's dbf_writer.py into argv[1]: per layout (dBASE III
// .dbt, FoxPro 2 .fpt, Visual FoxPro .fpt) a table of an empty, a one-block, a several-block and
// a 10 MB value, and for dBASE III also the small ones alone (dbfread reads a 10 MB dBASE III
// memo far too slowly for a test).
const char* MEMO_WRITER = R"PY(
import sys, os
sys.path.insert(0, sys.argv[2])
import dbf_writer as w
os.chdir(sys.argv[1])
def text(n):
    return (''.join(chr(65 + i % 26) for i in range(26 * 40)) * (n // 1040 + 1))[:n]
big = [0, 100, 3000, 10 * 1024 * 1024]
for name, kind, sizes in (('m3', w.DBASE3, big), ('m3small', w.DBASE3, big[:3]), ('mf', w.FOXPRO2, big),
                          ('mv', w.VFP, big)):
    t = w.DbfWriter(name + '.dbf', [w.Column('ID', 'N', 3), w.Column('BODY', 'M', 4 if kind == w.VFP else 10)], kind)
    for i, n in enumerate(sizes):
        t.add([i + 1, text(n) if n else None])
    t.close()
)PY";

std::string memoText(size_t n) {
  std::string unit;
  for (int i = 0; i < 26 * 40; ++i) unit += static_cast<char>('A' + i % 26);
  std::string s;
  while (s.size() < n) s += unit;
  s.resize(n);
  return s;
}

}  // namespace

TEST(DriverPeer, MemosOfEverySizeInPiecesAndThroughPyodbc) {
  if (!havePython("pyodbc, dbf, dbfread")) GTEST_SKIP() << "python3-pyodbc, python3-dbf or python3-dbfread missing";
  ScratchDir dir;
  ASSERT_EQ(odbcRunCommand(std::string(PYTHON) + " " + dir.write("m.py", MEMO_WRITER) + " " + dir.Path +
                           " " DBF_SOURCE_DIR "/scripts 2>&1; echo $?"),
            "0\n");
  // Through pyodbc, against dbfread.
  const std::vector<std::string> paths = {dir.Path + "/m3small.dbf", dir.Path + "/mf.dbf", dir.Path + "/mv.dbf"};
  const auto readings = readBoth(paths, 0);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(readings.count(path));
    const TableReading& t = readings.at(path);
    for (const auto& [who, reason] : t.Skips) ADD_FAILURE() << who << ": " << reason;
    compareReading(path, t);
    bool sawBig = false;
    for (const ValueSeen& v : t.Values) sawBig |= v.Theirs.rfind("long:10485760:", 0) == 0;
    EXPECT_EQ(sawBig, !path.ends_with("m3small.dbf"));
  }
  // Through SQLGetData in pieces of 64 KiB (and a small first piece), against the text written.
  const std::vector<size_t> sizes = {0, 100, 3000, 10 * 1024 * 1024};
  for (const auto& [table, createType] :
       std::vector<std::pair<std::string, const char*>>{{"m3", "DBASE3"}, {"mf", "FOXPRO25"}, {"mv", "FOXPRO30"}}) {
    SCOPED_TRACE(table);
    Statement s;
    ASSERT_TRUE(s.open(dir.Path, createType));
    ASSERT_TRUE(s.exec("SELECT ID, BODY FROM " + table + " ORDER BY ID"));
    std::vector<char> buffer(65536 + 1);
    for (size_t row = 0; row < sizes.size(); ++row) {
      ASSERT_EQ(SQLFetch(s.Stmt), SQL_SUCCESS) << odbcDiagnostics(SQL_HANDLE_STMT, s.Stmt);
      std::string got;
      bool isNull = false;
      size_t pieces = 0;
      for (;;) {
        SQLLEN indicator = 0;
        const SQLLEN room = pieces == 0 ? 11 : static_cast<SQLLEN>(buffer.size());
        const SQLRETURN rc = SQLGetData(s.Stmt, 2, SQL_C_CHAR, buffer.data(), room, &indicator);
        if (rc == SQL_NO_DATA) break;
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << odbcDiagnostics(SQL_HANDLE_STMT, s.Stmt);
        ++pieces;
        if (indicator == SQL_NULL_DATA) {
          isNull = true;
          break;
        }
        if (rc == SQL_SUCCESS_WITH_INFO) {
          EXPECT_EQ(odbcState(SQL_HANDLE_STMT, s.Stmt), "01004");
          // The length still to come (or no total), never less than what the piece held.
          EXPECT_TRUE(indicator == SQL_NO_TOTAL || indicator >= room - 1) << indicator;
          got.append(buffer.data(), static_cast<size_t>(room - 1));
        } else {
          ASSERT_GE(indicator, 0);
          ASSERT_LT(indicator, room);
          got.append(buffer.data(), static_cast<size_t>(indicator));
        }
        ASSERT_LT(pieces, 1000u);
      }
      if (sizes[row] == 0) {
        EXPECT_TRUE(isNull || got.empty()) << "row " << row + 1;
        continue;
      }
      EXPECT_FALSE(isNull) << "row " << row + 1;
      EXPECT_EQ(got.size(), sizes[row]) << "row " << row + 1;
      EXPECT_TRUE(got == memoText(sizes[row])) << "row " << row + 1 << " differs";
      EXPECT_EQ(pieces, sizes[row] <= 10 ? 1u : 2u + (sizes[row] - 10) / 65536) << "row " << row + 1;
    }
    EXPECT_EQ(SQLFetch(s.Stmt), SQL_NO_DATA);
  }
}
