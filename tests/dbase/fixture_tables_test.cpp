// The real sample tables: every table the format accepts opens and each record decodes; a
// few records are compared with the independent python3-dbfread (not for dBASE IV memos,
// whose lengths that tool reads 8 bytes too long).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "dbase/table/dbf_table_reader.h"
#include "sample_files.h"
#include "table_image_builder.h"

using namespace dbftest;
namespace fs = std::filesystem;

namespace {

bool acceptedVersion(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int c = std::fgetc(f);
  std::fclose(f);
  return c != EOF && dbfIsAcceptedVersion(static_cast<U8>(c));
}

std::string fromHex(const std::string& h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

std::string trim(std::string s) {
  size_t b = s.find_first_not_of(" \0", 0, 2);
  size_t e = s.find_last_not_of(" \0", std::string::npos, 2);
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

const char* PEER_SCRIPT = R"PY(
import sys, datetime
from dbfread import DBF
for path in sys.argv[1:]:
    try:
        t = DBF(path, encoding='latin-1', ignore_missing_memofile=True, char_decode_errors='ignore')
        n = 0
        for rec in t:
            if n >= 5: break
            n += 1
            for f in t.fields:
                v = rec[f.name]
                if v is None: out = 'null'
                elif isinstance(v, bool): out = 'bool:%d' % v
                elif isinstance(v, (int, float)) or type(v).__name__ == 'Decimal': out = 'num:%r' % float(v)
                elif isinstance(v, datetime.datetime): out = 'date:' + v.strftime('%Y-%m-%d')
                elif isinstance(v, datetime.date): out = 'date:' + v.isoformat()
                elif isinstance(v, str): out = 'text:' + v.encode('latin-1', 'replace').hex()
                else: out = 'other'
                print('%s\t%d\t%s\t%s' % (path, n, f.name, out))
    except Exception as e:
        print('%s\t0\tERROR\t%s' % (path, type(e).__name__))
)PY";

// (path, n-th visible record, field) -> peer's value
std::map<std::tuple<std::string, int, std::string>, std::string> peerValues(const std::vector<std::string>& paths,
                                                                            const TempDir& dir) {
  std::map<std::tuple<std::string, int, std::string>, std::string> out;
  std::string script = dir.write("peer.py", std::vector<U8>(PEER_SCRIPT, PEER_SCRIPT + std::strlen(PEER_SCRIPT)));
  std::string cmd = "/usr/bin/python3 " + script;
  for (const std::string& p : paths) cmd += " '" + p + "'";
  cmd += " 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return out;
  char line[1 << 16];
  while (std::fgets(line, sizeof line, pipe)) {
    std::stringstream ss(line);
    std::string path, n, field, value;
    std::getline(ss, path, '\t');
    std::getline(ss, n, '\t');
    std::getline(ss, field, '\t');
    std::getline(ss, value, '\n');
    out[{path, std::stoi(n), field}] = value;
  }
  pclose(pipe);
  return out;
}

}  // namespace

TEST(FixtureTables, EveryAcceptedTableOpensAndDecodes) {
  std::vector<std::string> tables = sampleFiles({".dbf", ".dbc"});
  if (tables.empty()) GTEST_SKIP() << "no sample files at " << DBF_FIXTURES_DIR;
  TempDir dir;
  std::vector<std::string> opened;
  for (const std::string& path : tables) {
    utCurrentErrors().clear();
    DbfTableReader reader;
    UtStatus st = reader.open(path, {.InsideDatabaseContainer = true});
    if (!acceptedVersion(path)) {
      EXPECT_EQ(st, UTFAILURE) << path;
      EXPECT_EQ(lastError(), DBF_ERR_INVALID_FILE) << path;
      continue;
    }
    if (path.ends_with("/polygon.dbf")) {  // a table without columns is refused
      EXPECT_EQ(lastError(), DBF_ERR_INVALID_FILE) << path;
      continue;
    }
    EXPECT_EQ(st, UTSUCCESS) << path << ": " << lastErrorText();
    if (st != UTSUCCESS) continue;
    opened.push_back(path);
    const DbfTableLayout& layout = reader.getLayout();
    bool memoMissing = false;
    for (U32 n = 1; n <= layout.MaxNumRecs; ++n) {
      DbfReadStatus status;
      ASSERT_EQ(reader.readRecord(n, status), UTSUCCESS) << path << " #" << n;
      if (status == DBF_RECORD_MISSING) break;
      for (U32 c = 0; c < layout.getNumFields(); ++c) {
        DbfFieldValue v;
        ASSERT_EQ(reader.getFieldValue(c, v), UTSUCCESS) << path << " #" << n << " " << layout.Fields[c].Name;
        if (v.Kind == DbfValueKind::MemoBlock && !memoMissing) {
          std::string text;
          bool isNull;
          UtStatus ms = reader.readMemoValue(c, text, isNull);
          if (ms == UTFAILURE && lastError() == UT_ERR_FILE_NOT_FOUND) {
            memoMissing = true;  // sample tables without their memo file
            continue;
          }
          EXPECT_EQ(ms, UTSUCCESS) << path << " #" << n << " " << layout.Fields[c].Name << ": " << lastErrorText();
        }
      }
    }
  }
  EXPECT_GT(opened.size(), 10u);

  // Compare the first visible records with the peer tool.
  auto peer = peerValues(opened, dir);
  if (peer.empty()) GTEST_SKIP() << "python3-dbfread is not installed";
  size_t compared = 0;
  for (const std::string& path : opened) {
    if (peer.count({path, 0, "ERROR"})) continue;
    DbfTableReader reader;
    ASSERT_EQ(reader.open(path, {.InsideDatabaseContainer = true}), UTSUCCESS);
    const DbfTableLayout& layout = reader.getLayout();
    int visible = 0;
    for (U32 n = 1; n <= layout.MaxNumRecs && visible < 5; ++n) {
      DbfReadStatus status;
      ASSERT_EQ(reader.readRecord(n, status, false), UTSUCCESS);
      if (status == DBF_RECORD_MISSING) break;
      if (status != DBF_RECORD_READ) continue;
      ++visible;
      for (U32 c = 0; c < layout.getNumFields(); ++c) {
        const DbfSharedField& f = layout.Fields[c];
        auto it = peer.find({path, visible, f.Name});
        if (it == peer.end()) continue;
        const std::string& want = it->second;
        DbfFieldValue v;
        ASSERT_EQ(reader.getFieldValue(c, v), UTSUCCESS);
        std::string where = path + " #" + std::to_string(n) + " " + f.Name;
        if (want.rfind("text:", 0) == 0 && v.Kind == DbfValueKind::String && f.NativeType == 'C') {
          std::string mine(reinterpret_cast<const char*>(v.Bytes.data()), v.Bytes.size());
          EXPECT_EQ(trim(mine), trim(fromHex(want.substr(5)))) << where;
          ++compared;
        } else if (want.rfind("num:", 0) == 0 && (f.NativeType == 'N' || f.NativeType == 'F')) {
          F64 mine = 0;
          ASSERT_EQ(v.Kind, DbfValueKind::String) << where;
          ASSERT_TRUE(dbfParseNumber(v.Bytes, mine)) << where;
          F64 theirs = std::stod(want.substr(4));
          EXPECT_NEAR(mine, theirs, 1e-9 * std::max(1.0, std::fabs(theirs))) << where;
          ++compared;
        } else if (want.rfind("num:", 0) == 0 && v.Kind == DbfValueKind::S32) {
          EXPECT_EQ(v.Int, std::stod(want.substr(4))) << where;
          ++compared;
        } else if (want.rfind("num:", 0) == 0 && v.Kind == DbfValueKind::F64) {
          EXPECT_NEAR(v.Real, std::stod(want.substr(4)), 1e-6) << where;
          ++compared;
        } else if (want.rfind("date:", 0) == 0 && f.NativeType == 'D') {
          ASSERT_EQ(v.Kind, DbfValueKind::Date) << where;
          char d[48];
          std::snprintf(d, sizeof d, "%04d-%02u-%02u", v.Date.Year, unsigned{v.Date.Month}, unsigned{v.Date.Day});
          EXPECT_EQ(want.substr(5), d) << where;
          ++compared;
        } else if (want.rfind("bool:", 0) == 0 && f.NativeType == 'L') {
          ASSERT_EQ(v.Kind, DbfValueKind::Bit) << where;
          EXPECT_EQ(v.Bit, want == "bool:1") << where;
          ++compared;
        } else if (want.rfind("text:", 0) == 0 && f.NativeType == 'M') {
          DbfMemoFile* memo = nullptr;
          if (utFailed(reader.getMemoFile(memo)) || memo->getMemoVersion() == DBASE4) continue;
          std::string text;
          bool isNull;
          ASSERT_EQ(reader.readMemoValue(c, text, isNull), UTSUCCESS) << where;
          EXPECT_EQ(text, fromHex(want.substr(5))) << where;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 100u);
}
