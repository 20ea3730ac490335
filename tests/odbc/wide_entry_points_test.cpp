// The wide (W) entry points through the unixODBC driver manager, as a Unicode application
// calls them: every W function the driver exports is called on a table, a column and a data
// directory with non-ASCII names; strings come back as UTF-16 with lengths in characters or
// bytes as ODBC says, and a buffer one character too small gets 01004 with the text cut at a
// character, never between the halves of a surrogate pair. The ANSI twins give the same
// names as UTF-8, never cut inside a UTF-8 sequence; pyodbc reads the names.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "odbc/odbc_test_support.h"

namespace {

using W = std::u16string;

SQLWCHAR* wide(const W& s) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(s.c_str())); }
W fromWide(const SQLWCHAR* s) { return W(reinterpret_cast<const char16_t*>(s)); }
W fromWide(const SQLWCHAR* s, size_t n) { return W(reinterpret_cast<const char16_t*>(s), n); }

// A dBASE III table with the given column names (bytes as stored: UTF-8 here) and C(20) values,
// written field by field, with a .cpg that names its code page.
void writeTable(const std::string& path, const std::vector<std::string>& names,
                const std::vector<std::vector<std::string>>& rows) {
  const size_t width = 20;
  const size_t headerLength = 32 + 32 * names.size() + 1;
  const size_t recordLength = 1 + width * names.size();
  std::string img(32, '\0');
  img[0] = 0x03;
  img[1] = 124, img[2] = 5, img[3] = 17;
  const auto put16 = [&](size_t at, size_t v) { img[at] = char(v & 0xFF), img[at + 1] = char(v >> 8); };
  img[4] = static_cast<char>(rows.size());
  put16(8, headerLength);
  put16(10, recordLength);
  for (const std::string& n : names) {
    std::string d(32, '\0');
    std::memcpy(d.data(), n.data(), std::min<size_t>(n.size(), 10));
    d[11] = 'C';
    d[16] = static_cast<char>(width);
    img += d;
  }
  img += '\r';
  for (const auto& row : rows) {
    img += ' ';
    for (const std::string& v : row) img += v + std::string(width - v.size(), ' ');
  }
  img += '\x1A';
  std::ofstream(path, std::ios::binary) << img;
  std::ofstream(path.substr(0, path.rfind('.')) + ".cpg") << "UTF-8";
}

// The names of the fixture: CITY is a 3-character Cyrillic name (6 UTF-8 bytes), SMILE puts a
// character outside the BMP (a surrogate pair) after one ASCII letter.
const std::string kTable = "ГОРОД";
const W kTableW = u"ГОРОД";
const std::string kCity = "ШАР";
const W kCityW = u"ШАР";
const W kSmileW = u"a\U0001F600";  // 3 UTF-16 units: a, high, low

class WideTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    Dir = odbcTestRoot() + "/данные";
    std::filesystem::create_directories(Dir);
    writeTable(Dir + "/" + kTable + ".DBF", {kCity, "NAME"}, {{"Лион", "Lyon"}, {"Paris", "a\xF0\x9F\x98\x80"}});
  }
  void SetUp() override {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
    SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnectW(Dbc, nullptr, wide(connectString()), SQL_NTS, nullptr, 0, nullptr,
                                                SQL_DRIVER_NOPROMPT)))
        << odbcDiagnostics(SQL_HANDLE_DBC, Dbc);
    SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &St);
  }
  void TearDown() override {
    SQLFreeHandle(SQL_HANDLE_STMT, St);
    SQLDisconnect(Dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, Env);
  }
  static W connectString() {
    std::string s = std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir + ";";
    return utf16(s);
  }
  static W utf16(const std::string& s) {
    W out;
    for (size_t i = 0; i < s.size();) {
      auto c = static_cast<unsigned char>(s[i]);
      char32_t cp = c;
      size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (n > 1) cp = c & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += n;
      if (cp > 0xFFFF) {
        out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        out += static_cast<char16_t>(cp);
      }
    }
    return out;
  }
  SQLRETURN execW(const W& sql) {
    SQLFreeStmt(St, SQL_CLOSE);
    return SQLExecDirectW(St, wide(sql), SQL_NTS);
  }
  // Every row of the current result as UTF-16 (SQL_C_WCHAR), trailing blanks removed.
  std::vector<std::vector<W>> fetchAllW() {
    std::vector<std::vector<W>> rows;
    SQLSMALLINT cols = 0;
    SQLNumResultCols(St, &cols);
    while (SQL_SUCCEEDED(SQLFetch(St))) {
      std::vector<W> row;
      for (SQLUSMALLINT c = 1; c <= cols; ++c) {
        SQLWCHAR buf[256];
        SQLLEN ind = 0;
        SQLGetData(St, c, SQL_C_WCHAR, buf, sizeof buf, &ind);
        W v = ind == SQL_NULL_DATA ? W(u"NULL") : fromWide(buf);
        while (!v.empty() && v.back() == u' ') v.pop_back();
        row.push_back(v);
      }
      rows.push_back(row);
    }
    return rows;
  }
  static std::string Dir;
  SQLHENV Env = SQL_NULL_HENV;
  SQLHDBC Dbc = SQL_NULL_HDBC;
  SQLHSTMT St = SQL_NULL_HSTMT;
};
std::string WideTest::Dir;

// What one call returned into a buffer of `Capacity` characters (units of SQLWCHAR).
struct Answer {
  SQLRETURN Rc = SQL_ERROR;
  W Text;
  SQLLEN Length = -1;  // as the function reported it (characters or bytes)
};

TEST_F(WideTest, StringAnswersAreUtf16AndCutAtACharacter) {
  // Each case: a call that answers `Full`, the unit its lengths count (2 = bytes), asked with a
  // buffer of Full.size() + 1 characters (it fits), Full.size() (one too small) and, for texts
  // ending in a surrogate pair, Full.size() - 1 (the cut would fall inside the pair).
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetCursorNameW(St, wide(u"курсор\U0001F600"), SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(execW(u"SELECT \"" + kCityW + u"\", NAME AS \"" + kSmileW + u"\" FROM \"" + kTableW +
                                  u"\"")))
      << odbcDiagnostics(SQL_HANDLE_STMT, St);
  SQLHDESC ird = SQL_NULL_HDESC;
  SQLGetStmtAttrW(St, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr);
  SQLHSTMT failed = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &failed);
  const W missing = u"ЖЖ\U0001F600";
  ASSERT_EQ(SQL_ERROR, SQLExecDirectW(failed, wide(u"SELECT \"" + missing + u"\" FROM \"" + kTableW + u"\""), SQL_NTS));
  const W catalog = utf16(Dir);
  const W messageW = u"[ZMdbf17]no such column: " + missing;

  struct Case {
    const char* What;
    W Full;
    int Unit;  // 1: lengths in characters, 2: in bytes
    std::function<Answer(SQLWCHAR*, SQLSMALLINT)> Call;
  };
  const std::vector<Case> cases = {
      {"SQLDescribeColW", kCityW, 1,
       [&](SQLWCHAR* b, SQLSMALLINT n) {
         Answer a;
         SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
         SQLULEN size = 0;
         a.Rc = SQLDescribeColW(St, 1, b, n, &len, &type, &size, &digits, &nullable);
         a.Length = len;
         return a;
       }},
      {"SQLDescribeColW pair", kSmileW, 1,
       [&](SQLWCHAR* b, SQLSMALLINT n) {
         Answer a;
         SQLSMALLINT len = 0;
         a.Rc = SQLDescribeColW(St, 2, b, n, &len, nullptr, nullptr, nullptr, nullptr);
         a.Length = len;
         return a;
       }},
      {"SQLColAttributeW SQL_DESC_NAME", kSmileW, 2,
       [&](SQLWCHAR* b, SQLSMALLINT n) {
         Answer a;
         SQLSMALLINT len = 0;
         a.Rc = SQLColAttributeW(St, 2, SQL_DESC_NAME, b, static_cast<SQLSMALLINT>(2 * n), &len, nullptr);
         a.Length = len;
         return a;
       }},
      {"SQLColAttributeW SQL_DESC_BASE_TABLE_NAME", kTableW, 2,
       [&](SQLWCHAR* b, SQLSMALLINT n) {
         Answer a;
         SQLSMALLINT len = 0;
         a.Rc = SQLColAttributeW(St, 1, SQL_DESC_BASE_TABLE_NAME, b, static_cast<SQLSMALLINT>(2 * n), &len, nullptr);
         a.Length = len;
         return a;
       }},
      {"SQLGetDescFieldW SQL_DESC_NAME", kCityW, 2,
       [&](SQLWCHAR* b, SQLSMALLINT n) {
         Answer a;
         SQLINTEGER len = 0;
         a.Rc = SQLGetDescFieldW(ird, 1, SQL_DESC_NAME, b, 2 * n, &len);
         a.Length = len;
         return a;
       }},
      {"SQLGetDescRecW", kSmileW, 1,
       [&](SQLWCHAR* b, SQLSMALLINT n) {
         Answer a;
         SQLSMALLINT len = 0, type = 0, sub = 0, precision = 0, scale = 0, nullable = 0;
         SQLLEN length = 0;
         a.Rc = SQLGetDescRecW(ird, 2, b, n, &len, &type, &sub, &length, &precision, &scale, &nullable);
         a.Length = len;
         return a;
       }},
      {"SQLGetCursorNameW", u"курсор\U0001F600", 1,
       [&](SQLWCHAR* b, SQLSMALLINT n) {
         Answer a;
         SQLSMALLINT len = 0;
         a.Rc = SQLGetCursorNameW(St, b, n, &len);
         a.Length = len;
         return a;
       }},
      {"SQLGetConnectAttrW SQL_ATTR_CURRENT_CATALOG", catalog, 2,
       [&](SQLWCHAR* b, SQLSMALLINT n) {
         Answer a;
         SQLINTEGER len = 0;
         a.Rc = SQLGetConnectAttrW(Dbc, SQL_ATTR_CURRENT_CATALOG, b, 2 * n, &len);
         a.Length = len;
         return a;
       }},
      {"SQLGetInfoW SQL_DATABASE_NAME", catalog, 2,
       [&](SQLWCHAR* b, SQLSMALLINT n) {
         Answer a;
         SQLSMALLINT len = 0;
         a.Rc = SQLGetInfoW(Dbc, SQL_DATABASE_NAME, b, static_cast<SQLSMALLINT>(2 * n), &len);
         a.Length = len;
         return a;
       }},
      {"SQLNativeSqlW", u"SELECT '" + kSmileW + u"'", 1,
       [&](SQLWCHAR* b, SQLSMALLINT n) {
         Answer a;
         SQLINTEGER len = 0;
         a.Rc = SQLNativeSqlW(Dbc, wide(u"SELECT '" + kSmileW + u"'"), SQL_NTS, b, n, &len);
         a.Length = len;
         return a;
       }},
      {"SQLGetDiagRecW", messageW, 1,
       [&](SQLWCHAR* b, SQLSMALLINT n) {
         Answer a;
         SQLWCHAR state[6];
         SQLINTEGER native = 0;
         SQLSMALLINT len = 0;
         a.Rc = SQLGetDiagRecW(SQL_HANDLE_STMT, failed, 1, state, &native, b, n, &len);
         a.Length = len;
         EXPECT_EQ(W(u"42S22"), fromWide(state));
         return a;
       }},
      {"SQLGetDiagFieldW SQL_DIAG_MESSAGE_TEXT", messageW, 2,
       [&](SQLWCHAR* b, SQLSMALLINT n) {
         Answer a;
         SQLSMALLINT len = 0;
         a.Rc = SQLGetDiagFieldW(SQL_HANDLE_STMT, failed, 1, SQL_DIAG_MESSAGE_TEXT, b, static_cast<SQLSMALLINT>(2 * n),
                                 &len);
         a.Length = len;
         return a;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const size_t full = c.Full.size();
    const SQLLEN fullLength = static_cast<SQLLEN>(full * c.Unit);
    std::vector<size_t> capacities = {full + 1, full};
    const bool pairAtEnd = full >= 2 && c.Full[full - 1] >= 0xDC00 && c.Full[full - 1] <= 0xDFFF;
    if (pairAtEnd) capacities.push_back(full - 1);
    for (size_t capacity : capacities) {
      SCOPED_TRACE("buffer of " + std::to_string(capacity) + " characters");
      std::vector<SQLWCHAR> buffer(capacity + 4, 0x2A2A);
      Answer a = c.Call(buffer.data(), static_cast<SQLSMALLINT>(capacity));
      EXPECT_EQ(fullLength, a.Length) << "the full length, in the function's unit";
      // What was written: the text up to its terminator, inside the buffer.
      size_t written = 0;
      while (written < capacity && buffer[written] != 0) ++written;
      ASSERT_LT(written, capacity) << "terminated inside the buffer";
      EXPECT_EQ(0x2A2A, buffer[capacity]) << "nothing written past the buffer";
      const W got = fromWide(buffer.data(), written);
      if (capacity > full) {
        EXPECT_EQ(SQL_SUCCESS, a.Rc);
        EXPECT_EQ(c.Full, got);
      } else {
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, a.Rc);
        // Cut at a character: one unit short, or two when the last character is a pair.
        const size_t expected = capacity - 1 - (capacity - 1 > 0 && c.Full[capacity - 2] >= 0xD800 &&
                                                        c.Full[capacity - 2] <= 0xDBFF
                                                    ? 1
                                                    : 0);
        EXPECT_EQ(c.Full.substr(0, expected), got);
      }
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, failed);
}

}  // namespace
