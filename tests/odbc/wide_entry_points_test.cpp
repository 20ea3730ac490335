// The wide (W) entry points through the unixODBC driver manager, as a Unicode application
// calls them: every W function the driver exports is called on a table, a column and a data
// directory with non-ASCII names; strings come back as UTF-16 with lengths in characters or
// bytes as ODBC says, and a buffer one character too small gets 01004 with the text cut at a
// character, never between the halves of a surrogate pair. The ANSI twins give the same
// names as UTF-8, never cut inside a UTF-8 sequence; pyodbc reads the names.
#include <gtest/gtest.h>

#include <clocale>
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

// Whether `s` holds whole UTF-8 sequences only.
bool wholeUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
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

TEST_F(WideTest, WideArgumentsReachTheSameOperations) {
  // Statement text with an explicit length in characters (the rest of the buffer is not read).
  const W select = u"SELECT NAME FROM \"" + kTableW + u"\" WHERE \"" + kCityW + u"\" = 'Лион'";
  const W padded = select + u" AND 1 = 0";
  SQLFreeStmt(St, SQL_CLOSE);
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirectW(St, wide(padded), static_cast<SQLINTEGER>(select.size())))
      << odbcDiagnostics(SQL_HANDLE_STMT, St);
  EXPECT_EQ((std::vector<std::vector<W>>{{u"Lyon"}}), fetchAllW());
  // Prepared, with a wide parameter holding a surrogate pair.
  SQLFreeStmt(St, SQL_CLOSE);
  ASSERT_EQ(SQL_SUCCESS, SQLPrepareW(St, wide(u"SELECT \"" + kCityW + u"\" FROM \"" + kTableW + u"\" WHERE NAME = ?"),
                                     SQL_NTS));
  const W smileValue = kSmileW;
  SQLLEN ind = static_cast<SQLLEN>(2 * smileValue.size());
  SQLBindParameter(St, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, wide(smileValue), 0, &ind);
  ASSERT_EQ(SQL_SUCCESS, SQLExecute(St)) << odbcDiagnostics(SQL_HANDLE_STMT, St);
  EXPECT_EQ((std::vector<std::vector<W>>{{u"Paris"}}), fetchAllW());

  // Catalog functions: a non-ASCII table name (length in characters) and column name.
  struct Catalog {
    const char* What;
    std::function<SQLRETURN()> Call;
    SQLUSMALLINT Column;  // the result column to read
    std::vector<W> Expected;
  };
  const W table = kTableW;
  const SQLSMALLINT tableLength = static_cast<SQLSMALLINT>(table.size());
  const std::vector<Catalog> catalogs = {
      {"SQLTablesW", [&] { return SQLTablesW(St, nullptr, 0, nullptr, 0, wide(table), tableLength, nullptr, 0); }, 3,
       {kTableW}},
      {"SQLColumnsW",
       [&] { return SQLColumnsW(St, nullptr, 0, nullptr, 0, wide(table), tableLength, wide(kCityW), SQL_NTS); }, 4,
       {kCityW}},
      {"SQLStatisticsW",
       [&] { return SQLStatisticsW(St, nullptr, 0, nullptr, 0, wide(table), tableLength, SQL_INDEX_ALL, 0); }, 3,
       {kTableW}},
      {"SQLSpecialColumnsW",
       [&] {
         return SQLSpecialColumnsW(St, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, wide(table), tableLength,
                                   SQL_SCOPE_SESSION, SQL_NULLABLE);
       },
       2, {}},
      {"SQLPrimaryKeysW", [&] { return SQLPrimaryKeysW(St, nullptr, 0, nullptr, 0, wide(table), tableLength); }, 3,
       {}},
      {"SQLForeignKeysW",
       [&] {
         return SQLForeignKeysW(St, nullptr, 0, nullptr, 0, wide(table), tableLength, nullptr, 0, nullptr, 0, nullptr,
                                0);
       },
       3, {}},
      {"SQLGetTypeInfoW", [&] { return SQLGetTypeInfoW(St, SQL_CHAR); }, 1, {u"CHAR"}},
  };
  for (const Catalog& c : catalogs) {
    SCOPED_TRACE(c.What);
    SQLFreeStmt(St, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(c.Call())) << odbcDiagnostics(SQL_HANDLE_STMT, St);
    std::vector<W> got;
    for (const auto& row : fetchAllW()) got.push_back(row.at(c.Column - 1));
    if (c.Expected.empty()) {
      EXPECT_TRUE(got.empty() || got.front() != u"NULL");
    } else {
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(c.Expected.front(), got.front());
    }
  }
  SQLFreeStmt(St, SQL_CLOSE);

  // Attributes and fields: string values with lengths in bytes, integers unchanged.
  const W createType = u"FOXPRO25";
  EXPECT_EQ(SQL_SUCCESS, SQLSetConnectAttrW(Dbc, 1045, wide(createType), static_cast<SQLINTEGER>(2 * createType.size())))
      << odbcDiagnostics(SQL_HANDLE_DBC, Dbc);
  SQLWCHAR attr[32] = {};
  SQLINTEGER attrLength = 0;
  EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttrW(Dbc, 1045, attr, sizeof attr, &attrLength));
  EXPECT_EQ(createType, fromWide(attr));
  EXPECT_EQ(static_cast<SQLINTEGER>(2 * createType.size()), attrLength);
  EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttrW(St, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(7), 0));
  SQLULEN maxRows = 0;
  EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttrW(St, SQL_ATTR_MAX_ROWS, &maxRows, 0, nullptr));
  EXPECT_EQ(7u, maxRows);
  SQLHDESC apd = SQL_NULL_HDESC;
  SQLGetStmtAttrW(St, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr);
  const W name = u"имя\U0001F600";
  EXPECT_EQ(SQL_SUCCESS, SQLSetDescFieldW(apd, 1, SQL_DESC_NAME, wide(name), SQL_NTS));
  SQLWCHAR field[32] = {};
  SQLINTEGER fieldLength = 0;
  EXPECT_EQ(SQL_SUCCESS, SQLGetDescFieldW(apd, 1, SQL_DESC_NAME, field, sizeof field, &fieldLength));
  EXPECT_EQ(name, fromWide(field));
  EXPECT_EQ(static_cast<SQLINTEGER>(2 * name.size()), fieldLength);

  // SQLErrorW: the state as six characters and the message in characters.
  SQLFreeStmt(St, SQL_CLOSE);
  ASSERT_EQ(SQL_ERROR, execW(u"SELECT \"ЖЖ\" FROM \"" + kTableW + u"\""));
  SQLWCHAR state[6] = {};
  SQLWCHAR text[128] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT textLength = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLErrorW(SQL_NULL_HENV, SQL_NULL_HDBC, St, state, &native, text, 128, &textLength));
  EXPECT_EQ(W(u"42S22"), fromWide(state));
  EXPECT_EQ(W(u"[ZMdbf17]no such column: ЖЖ"), fromWide(text));
  EXPECT_EQ(static_cast<SQLSMALLINT>(fromWide(text).size()), textLength);
}

TEST_F(WideTest, ConnectingWithWideStrings) {
  // SQLDriverConnectW's completed string, one character too small: cut, full length in characters.
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_DBC, Env, &dbc);
  const W in = connectString();
  std::vector<SQLWCHAR> out(in.size() + 64, 0);
  SQLSMALLINT fullLength = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLDriverConnectW(dbc, nullptr, wide(in), SQL_NTS, out.data(),
                                           static_cast<SQLSMALLINT>(out.size()), &fullLength, SQL_DRIVER_NOPROMPT));
  const W completed = fromWide(out.data());
  EXPECT_EQ(static_cast<size_t>(fullLength), completed.size());
  EXPECT_NE(W::npos, completed.find(utf16(Dir)));
  SQLDisconnect(dbc);
  std::fill(out.begin(), out.end(), 0x2A2A);
  SQLSMALLINT outLength = 0;
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLDriverConnectW(dbc, nullptr, wide(in), SQL_NTS, out.data(), fullLength,
                                                     &outLength, SQL_DRIVER_NOPROMPT));
  EXPECT_EQ(fullLength, outLength);
  EXPECT_EQ(completed.substr(0, static_cast<size_t>(fullLength) - 1), fromWide(out.data()));
  SQLDisconnect(dbc);
  // SQLConnectW with a data source name, and SQLBrowseConnectW.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLConnectW(dbc, wide(u"dbftest"), SQL_NTS, nullptr, 0, nullptr, 0)))
      << odbcDiagnostics(SQL_HANDLE_DBC, dbc);
  SQLDisconnect(dbc);
  SQLWCHAR browsed[1024] = {};
  SQLSMALLINT browsedLength = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBrowseConnectW(dbc, wide(u"DSN=dbftest"), SQL_NTS, browsed, 1024, &browsedLength)))
      << odbcDiagnostics(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(static_cast<SQLSMALLINT>(fromWide(browsed).size()), browsedLength);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

TEST_F(WideTest, AnsiTwinsAnswerUtf8CutAtACharacter) {
  // An ANSI application (connected with SQLDriverConnect): the driver manager calls the ANSI
  // functions, which give the same names as UTF-8, lengths in bytes, and cut a short buffer
  // before a multi-byte sequence rather than inside it. The driver manager keeps diagnostics
  // as it read them through SQLGetDiagRecW and converts them for SQLError through the
  // application's locale (chosen when connecting), so the application runs in a UTF-8 locale.
  const std::string oldLocale = setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(nullptr, setlocale(LC_CTYPE, "C.UTF-8"));
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_DBC, Env, &dbc);
  const std::string in = std::string("DRIVER={") + DBF_DRIVER_PATH + "};Database=" + Dir + ";";
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(in.c_str())),
                                             SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
  char catalog[512] = "";
  SQLINTEGER catalogLength = 0;
  EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, &catalogLength));
  EXPECT_EQ(Dir, std::string(catalog));
  EXPECT_EQ(static_cast<SQLINTEGER>(Dir.size()), catalogLength);
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  const std::string sql = "SELECT \"" + kCity + "\" FROM \"" + kTable + "\"";
  ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))
      << odbcDiagnostics(SQL_HANDLE_STMT, st);
  for (SQLSMALLINT capacity : {7, 6, 5}) {
    SCOPED_TRACE(capacity);
    char name[16];
    std::memset(name, '*', sizeof name);
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLDescribeCol(st, 1, reinterpret_cast<SQLCHAR*>(name), capacity, &length, nullptr, nullptr,
                                  nullptr, nullptr);
    EXPECT_EQ(6, length);
    EXPECT_EQ(capacity > 6 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO, rc);
    EXPECT_EQ(capacity > 6 ? kCity : kCity.substr(0, 4), std::string(name));
  }
  // A value fetched in pieces: each piece whole characters.
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(st));
  std::string joined;
  char piece[4];
  SQLLEN ind = 0;
  while (SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, piece, sizeof piece, &ind))) {
    EXPECT_TRUE(wholeUtf8(piece)) << "never half of a character: " << piece;
    joined += piece;
  }
  EXPECT_EQ("Лион", joined.substr(0, 8));
  EXPECT_EQ(std::string::npos, joined.find_first_not_of(' ', 8));
  // Diagnostics in UTF-8, SQLGetDiagRec and the ODBC 2 SQLError alike.
  SQLFreeStmt(st, SQL_CLOSE);
  const std::string bad = "SELECT \"ЖЖ\" FROM \"" + kTable + "\"";
  ASSERT_EQ(SQL_ERROR, SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(bad.c_str())), SQL_NTS));
  SQLCHAR state[6] = "";
  SQLCHAR text[128] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT textLength = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, text, sizeof text, &textLength));
  const std::string message = "[ZMdbf17]no such column: ЖЖ";
  EXPECT_EQ(message, reinterpret_cast<char*>(text));
  EXPECT_EQ(static_cast<SQLSMALLINT>(message.size()), textLength);
  ASSERT_EQ(SQL_SUCCESS, SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, st, state, &native, text, sizeof text, &textLength));
  EXPECT_EQ(message, reinterpret_cast<char*>(text));
  EXPECT_STREQ("42S22", reinterpret_cast<char*>(state));
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  setlocale(LC_CTYPE, oldLocale.c_str());
}

TEST_F(WideTest, PyodbcReadsTheNames) {
  if (odbcRunCommand("/usr/bin/python3 -c 'import pyodbc' 2>&1; echo $?").find("0") != 0)
    GTEST_SKIP() << "python3-pyodbc is not installed";
  const std::string script = odbcTestRoot() + "/wide_names.py";
  std::ofstream(script) << "import pyodbc, sys\n"
                           "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                           "cur = c.cursor()\n"
                           "cur.execute('SELECT * FROM \"" + kTable + "\" WHERE \"" + kCity + "\" = ?', 'Лион')\n"
                           "print([d[0] for d in cur.description], [[v.rstrip() for v in r] for r in cur.fetchall()])\n"
                           "print([r.table_name for r in cur.tables(table='" + kTable + "')])\n"
                           "print([r.column_name for r in cur.columns(table='" + kTable + "')])\n"
                           "cur.execute('SELECT NAME AS \"a\U0001F600\" FROM \"" + kTable + "\"')\n"
                           "print([d[0] for d in cur.description])\n";
  const std::string out = odbcRunCommand("/usr/bin/python3 " + script + " 'DRIVER={" DBF_DRIVER_PATH "};Database=" +
                                         Dir + ";' 2>&1");
  EXPECT_EQ("['ШАР', 'NAME'] [['Лион', 'Lyon']]\n"
            "['ГОРОД']\n"
            "['ШАР', 'NAME']\n"
            "['a\U0001F600']\n",
            out);
}

}  // namespace
