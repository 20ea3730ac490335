// The real sample tables, read through the table cursor the driver ships: every table the
// format accepts opens and each record decodes; a few records are compared with the
// independent python3-dbfread (not for dBASE IV memos, whose lengths that tool reads 8 bytes
// too long). The files are opened read only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "dbase/types/error_catalog.h"
#include "dbase/table/dbf_cursor.h"
#include "dbase/table/dbf_table_source.h"
#include "sample_files.h"
#include "table_image_builder.h"

using namespace dbftest;
namespace fs = std::filesystem;

namespace {

// Looks at the first byte without using the cursor, so the test has its own view of whether
// opening should work. A file that cannot be read or is empty counts as not accepted. The byte
// stays an int until after the EOF check, which keeps 0xFF distinct from the end of the file.
bool acceptedVersion(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int c = std::fgetc(f);
  std::fclose(f);
  return c != EOF && dbfIsAcceptedVersion(static_cast<U8>(c));
}

// Takes two digits at a time, "4142" giving "AB". A leftover single digit is ignored.
std::string fromHex(const std::string& h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

// The explicit length of 2 makes the zero byte part of the search set; without it the set would
// end at the blank. Text made up of padding gives an empty string.
std::string trim(std::string s) {
  size_t b = s.find_first_not_of(" \0", 0, 2);
  size_t e = s.find_last_not_of(" \0", std::string::npos, 2);
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The cast keeps bytes above 127 from reaching toupper as negative values, for which its behaviour
// is undefined.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Prints up to five records per table as path, record number, field and a value tagged with its
// kind, separated by tabs. Text is sent as hex so that tabs and line ends inside it cannot break
// the format. The order of the type tests matters: in Python a bool is also an int and a datetime
// is also a date. An exception adds a line with record number 0 and field ERROR.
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
  // An empty map tells the caller that the peer gave nothing, whether the pipe could not be opened
  // or Python lacks the module, since the script's error output is discarded.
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
    // Field names are upper-cased here and again at the lookup, so a difference in case between
    // the two readers does not lose a match.
    out[{path, std::stoi(n), upper(field)}] = value;
  }
  pclose(pipe);
  return out;
}

// A cursor of the driver on one sample file, opened read only (`legacy` is the option list
// after the table name, "RECORDS = ALL" to see deleted records too).
struct SampleCursor {
  explicit SampleCursor(const std::string& path) : Source(settingsFor(path)) {}
  // Splits the path the way the driver wants it: "/s/a.dbf" gives directory "/s" and extension
  // "dbf", and open() later passes the table name "a". The path must have an extension, as
  // substr(1) throws on an empty one. Constructor and open() need the same path.
  static DbfCursorSettings settingsFor(const std::string& path) {
    DbfCursorSettings s;
    s.Directory = fs::path(path).parent_path().string();
    s.DbfExtension = fs::path(path).extension().string().substr(1);
    s.OpenReadOnly = true;
    s.InsideDatabaseContainer = true;
    return s;
  }
  UtStatus open(const std::string& path, const std::string& legacy = "") {
    FlatCursor* raw = nullptr;
    if (Source.allocCursor(raw)) return UTFAILURE;
    // The holder takes ownership before the table is opened, so the cursor is released even if
    // opening fails.
    Cursor.reset(static_cast<DbfCursor*>(raw));
    FlatGlobalInfo info;
    return Cursor->openTable("", "", fs::path(path).stem().string(), info, legacy);
  }
  // Valid only after open() has succeeded, since it dereferences the cursor and its descriptor.
  const DbfSharedDesc& desc() const { return *Cursor->getDbfSharedDesc(); }
  // The whole value of a memo-like column of the current record, read piece by piece.
  UtStatus memoValue(U16 column, std::string& text, bool& isNull) {
    text.clear();
    FlatDataValue v;
    do {
      // The next piece starts where the collected text ends: a 10-byte value delivered as 6 and 4
      // bytes is requested at offset 0 and then 6. A null value ends the loop at once with empty
      // text. After a failure the text may hold only part of the value.
      v.setOffset(text.size());
      if (Cursor->getFieldData(column, v)) return UTFAILURE;
      isNull = v.isValueNull();
      if (isNull) return UTSUCCESS;
      text.append(static_cast<const char*>(v.getValueBuffer()), v.getValueLength());
    } while (v.getBytesRemaining() != 0);
    return UTSUCCESS;
  }
  // Members are destroyed in reverse order, so the cursor goes before the source that allocated
  // it. Keep this order.
  DbfTableSource Source;
  std::unique_ptr<DbfCursor> Cursor;
};

// Steps to the next record; true at the end (a failure is a test failure and ends the scan).
bool nextRecord(DbfCursor& cursor) {
  bool atEnd = true;
  EXPECT_EQ(cursor.getNextRecord(atEnd), UTSUCCESS) << lastErrorText();
  return atEnd;
}

}  // namespace

TEST(FixtureTables, EveryAcceptedTableOpensAndDecodes) {
  dbfRegisterErrorCatalog();
  std::vector<std::string> tables = sampleFiles({".dbf", ".dbc"});
  if (tables.empty()) GTEST_SKIP() << "no sample files at " << DBF_FIXTURES_DIR;
  TempDir dir;
  std::vector<std::string> opened;
  for (const std::string& path : tables) {
    // Errors left by the previous table would otherwise mix with the code checked below.
    utCurrentErrors().clear();
    SampleCursor reader(path);
    UtStatus st = reader.open(path, "RECORDS = ALL");
    if (!acceptedVersion(path)) {
      // Files of other formats are not skipped: they must be refused, and with the right error.
      EXPECT_EQ(st, UTFAILURE) << path;
      EXPECT_EQ(lastError(), DBF_ERR_INVALID_FILE) << path;
      continue;
    }
    if (path.ends_with("/polygon.dbf")) {  // a table without columns is refused
      EXPECT_EQ(lastError(), DBF_ERR_INVALID_FILE) << path;
      continue;
    }
    EXPECT_EQ(st, UTSUCCESS) << path << ": " << lastErrorText();
    // A table that fails to open is reported but does not stop the loop, so one run lists the
    // failures of the others too.
    if (st != UTSUCCESS) continue;
    opened.push_back(path);
    const DbfSharedDesc& desc = reader.desc();
    // Kept per table. Once the memo file is found missing, further memo columns are passed over
    // while the other columns are still decoded for the remaining records.
    bool memoMissing = false;
    bool atEnd = true;
    ASSERT_EQ(reader.Cursor->getNewFirstRecord(atEnd, nullptr), UTSUCCESS) << path << ": " << lastErrorText();
    for (; !atEnd; atEnd = nextRecord(*reader.Cursor)) {
      const std::string where = path + " #" + std::to_string(reader.Cursor->getRecordNumber());
      for (U16 c = 0; c < desc.getNumFields(); ++c) {
        const DbfSharedField& f = *desc.getDbfFileField(c);
        if (!f.isMemo()) {
          FlatDataValue v;
          ASSERT_EQ(reader.Cursor->getFieldData(c, v), UTSUCCESS) << where << " " << f.Name << ": " << lastErrorText();
        } else if (!memoMissing) {
          std::string text;
          bool isNull;
          UtStatus ms = reader.memoValue(c, text, isNull);
          // Only a missing file is tolerated. Another memo failure falls through to the
          // expectation below and fails the test.
          if (ms == UTFAILURE && lastError() == UT_ERR_FILE_NOT_FOUND) {
            memoMissing = true;  // sample tables without their memo file
            continue;
          }
          EXPECT_EQ(ms, UTSUCCESS) << where << " " << f.Name << ": " << lastErrorText();
        }
      }
    }
  }
  // Guards against a run that passes because nearly nothing was opened.
  EXPECT_GT(opened.size(), 10u);

  // Compare the first visible records with the peer tool.
  auto peer = peerValues(opened, dir);
  // The opening and decoding checks have already run at this point, so just the comparison is
  // skipped.
  if (peer.empty()) GTEST_SKIP() << "python3-dbfread is not installed";
  size_t compared = 0;
  for (const std::string& path : opened) {
    // Record 0 marks a table the peer failed on. The whole table is left out, even if some of its
    // records were printed before the exception.
    if (peer.count({path, 0, "ERROR"})) continue;
    SampleCursor reader(path);
    // Opened without the option this time, so deleted records are passed over as the peer does and
    // the two record counts stay in step.
    ASSERT_EQ(reader.open(path), UTSUCCESS);
    const DbfSharedDesc& desc = reader.desc();
    int visible = 0;
    bool atEnd = true;
    ASSERT_EQ(reader.Cursor->getNewFirstRecord(atEnd, nullptr), UTSUCCESS);
    for (; !atEnd && visible < 5; atEnd = nextRecord(*reader.Cursor)) {
      // Counts from 1 like the script and stops at the same limit of five. The physical record
      // number can be higher when deleted records lie between, so it serves only for messages.
      ++visible;
      for (U16 c = 0; c < desc.getNumFields(); ++c) {
        const DbfSharedField& f = *desc.getDbfFileField(c);
        auto it = peer.find({path, visible, upper(f.Name)});
        if (it == peer.end()) continue;
        const std::string& want = it->second;
        const std::string where = path + " #" + std::to_string(reader.Cursor->getRecordNumber()) + " " + f.Name;
        if (f.isMemo()) {
          // Compares text memos alone; other memo-like columns and null values have no text from
          // the peer to match.
          if (want.rfind("text:", 0) != 0 || f.NativeType != 'M') continue;
          DbfMemoFile* memo = nullptr;
          // The version is read only after the memo file has opened, so a missing file also leads
          // to a skip. dBASE IV memos are left out because the peer reads their lengths
          // differently.
          if (utFailed(reader.Cursor->getDbfSharedDesc()->openMemoFile(memo)) || memo->getMemoVersion() == DBASE4)
            continue;
          std::string text;
          bool isNull;
          ASSERT_EQ(reader.memoValue(c, text, isNull), UTSUCCESS) << where;
          // Memo text is compared byte for byte, with no trimming, so a wrong length shows up.
          EXPECT_EQ(text, fromHex(want.substr(5))) << where;
          ++compared;
          continue;
        }
        FlatDataValue v;
        ASSERT_EQ(reader.Cursor->getFieldData(c, v), UTSUCCESS) << where;
        if (v.isValueNull()) continue;
        const FlatInternalType format = v.getFormat();
        // A view into the buffer of v, valid while v keeps this value.
        const std::string_view bytes(static_cast<const char*>(v.getValueBuffer()), v.getValueLength());
        if (want.rfind("text:", 0) == 0 && f.NativeType == 'C') {
          // Character values arrive with their padding, so both sides are trimmed before
          // comparing.
          EXPECT_EQ(trim(std::string(bytes)), trim(fromHex(want.substr(5)))) << where;
          ++compared;
        } else if (want.rfind("num:", 0) == 0 && (f.NativeType == 'N' || f.NativeType == 'F')) {
          F64 mine = 0;
          // Numeric columns are handed over as their stored text and must be parsed before they
          // can be compared.
          ASSERT_EQ(format, INTERNAL_TYPE_STRING) << where;
          ASSERT_TRUE(dbfParseNumber(std::span<const U8>(reinterpret_cast<const U8*>(bytes.data()), bytes.size()), mine))
              << where;
          F64 theirs = std::stod(want.substr(4));
          // The tolerance grows with the value but never falls below 1e-9: for 2000000 it is
          // 0.002, for 0.5 it is 1e-9.
          EXPECT_NEAR(mine, theirs, 1e-9 * std::max(1.0, std::fabs(theirs))) << where;
          ++compared;
        } else if (want.rfind("num:", 0) == 0 && format == INTERNAL_TYPE_S32) {
          S32 mine = 0;
          // Copied out because the buffer need not be aligned for an integer. The comparison can
          // be exact, as a double holds any 32-bit integer.
          std::memcpy(&mine, bytes.data(), sizeof mine);
          EXPECT_EQ(mine, std::stod(want.substr(4))) << where;
          ++compared;
        } else if (want.rfind("num:", 0) == 0 && format == INTERNAL_TYPE_F64) {
          F64 mine = 0;
          std::memcpy(&mine, bytes.data(), sizeof mine);
          EXPECT_NEAR(mine, std::stod(want.substr(4)), 1e-6) << where;
          ++compared;
        } else if (want.rfind("date:", 0) == 0 && f.NativeType == 'D') {
          ASSERT_EQ(format, INTERNAL_TYPE_DATE) << where;
          BaseDate date;
          std::memcpy(&date, bytes.data(), sizeof date);
          char d[48];
          // Pads to the peer's ISO form, so 9 February 2024 becomes "2024-02-09".
          std::snprintf(d, sizeof d, "%04d-%02u-%02u", date.Year, unsigned{date.Month}, unsigned{date.Day});
          EXPECT_EQ(want.substr(5), d) << where;
          ++compared;
        } else if (want.rfind("bool:", 0) == 0 && f.NativeType == 'L') {
          ASSERT_EQ(format, INTERNAL_TYPE_BIT1) << where;
          EXPECT_EQ(bytes[0] != 0, want == "bool:1") << where;
          ++compared;
        }
      }
    }
  }
  // Values without a matching branch are passed over silently, so this total shows that the
  // comparison really took place.
  EXPECT_GT(compared, 100u);
}
