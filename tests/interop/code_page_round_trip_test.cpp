// Non-ASCII text through the unixODBC driver manager and the built driver, for tables of code
// pages 437, 850, 852, 866, 1250, 1251, 1252 and 936 written by python3-dbf (dBASE III, and
// Visual FoxPro for 1252 and 936): pyodbc with its default settings (and SQL_C_WCHAR reads) and
// isql (UTF-8 text) read, search, update and insert, and python3-dbf and python3-dbfread read
// back the same text from bytes that are exactly the code page's (code_page_peer.py does the
// pyodbc part and the reading back).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "odbc/odbc_test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* PYTHON = "/usr/bin/python3";
const std::set<std::string> CODE_PAGES = {"cp437",  "cp850",  "cp852",  "cp866",      "cp1250",
                                          "cp1251", "cp1252", "cp936",  "cp1252-vfp", "cp936-vfp"};
const std::set<std::string> CHECKS = {"read",   "wide read", "parameter",       "literal",    "like",        "upper",
                                      "memo like", "update",       "insert",     "unmappable",  "unmappable memo",
                                      "width",  "python3-dbf",     "dbfread",    "bytes",       "memo bytes"};

struct ScratchDir {
  std::string Path;
  ScratchDir() {
    char tmpl[] = "/tmp/dbf-code-pages-XXXXXX";
    const char* d = mkdtemp(tmpl);
    Path = d ? d : "";
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!Path.empty()) fs::remove_all(Path, ec);
  }
};

bool havePython(const char* modules) {
  return odbcRunCommand(std::string(PYTHON) + " -c 'import " + modules + "' >/dev/null 2>&1; echo $?") == "0\n";
}

std::string isql(const std::string& directory, const std::string& sql, const std::string& attributes = "") {
  const std::string connect =
      std::string("DRIVER=") + DBF_DRIVER_PATH + ";Database=" + directory + ";CreateType=DBASE3" + attributes;
  return odbcRunCommand("printf '%s\\n' \"" + sql + "\" | isql -k -b -d'|' '" + connect + "' 2>&1");
}

}  // namespace

TEST(CodePageRoundTrip, TablesOfEightCodePagesThroughPyodbcIsqlAndBackThroughTheirReaders) {
  if (!havePython("pyodbc, dbf, dbfread")) GTEST_SKIP() << "python3-pyodbc, python3-dbf or python3-dbfread missing";
  ScratchDir dir;
  ASSERT_FALSE(dir.Path.empty());
  const std::string out = odbcRunCommand(std::string(PYTHON) + " " DBF_SOURCE_DIR "/tests/interop/code_page_peer.py " +
                                         DBF_DRIVER_PATH + " " + dir.Path + " 2>&1");
  std::map<std::string, std::set<std::string>> passed;
  std::stringstream ss(out);
  for (std::string line; std::getline(ss, line);) {
    std::stringstream words(line);
    std::string verdict, page;
    words >> verdict >> page;
    std::string check;
    std::getline(words, check);
    if (!check.empty() && check[0] == ' ') check.erase(0, 1);
    if (verdict == "OK") passed[page].insert(check);
    else ADD_FAILURE() << line;
  }
  for (const std::string& page : CODE_PAGES) EXPECT_EQ(passed[page], CHECKS) << page;

  // isql: UTF-8 text in statements and results.
  if (odbcRunCommand("command -v isql").empty()) GTEST_SKIP() << "isql is not installed";
  std::string got = isql(dir.Path, "SELECT name FROM tcp1251 WHERE name LIKE '%ё%' ORDER BY name");
  EXPECT_NE(got.find("Съешь ещё"), std::string::npos) << got;
  EXPECT_NE(got.find("Щётка"), std::string::npos) << got;
  got = isql(dir.Path, "INSERT INTO tcp852 (name, notes) VALUES ('Źdźbło', 'ąę')");
  EXPECT_EQ(got.find("[ISQL]ERROR"), std::string::npos) << got;
  got = isql(dir.Path, "SELECT name, notes FROM tcp852 WHERE name = 'Źdźbło'");
  EXPECT_NE(got.find("Źdźbło              |ąę"), std::string::npos) << got;
  got = isql(dir.Path, "SELECT name FROM tcp936 WHERE upper(name) LIKE '%测%'");
  EXPECT_NE(got.find("中文测试"), std::string::npos) << got;
  // A table whose header names no code page (as Clipper writes): its bytes, or with
  // DefaultCodePage the text of that code page; ForceCodePage overrides the header.
  fs::copy_file(dir.Path + "/tcp866.dbf", dir.Path + "/nocp.dbf");
  fs::copy_file(dir.Path + "/tcp866.dbt", dir.Path + "/nocp.dbt");
  {
    std::fstream f(dir.Path + "/nocp.dbf", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(29);
    f.put('\0');
  }
  got = isql(dir.Path, "SELECT name FROM nocp WHERE name LIKE 'Пр%'", ";DefaultCodePage=866");
  EXPECT_NE(got.find("Привет ёж"), std::string::npos) << got;
  got = isql(dir.Path, "SELECT count(*) FROM nocp WHERE name LIKE 'Пр%'");
  EXPECT_EQ(got, "0\n");
  got = isql(dir.Path, "SELECT name FROM tcp1251 WHERE name LIKE 'Съ%'", ";ForceCodePage=866");
  EXPECT_EQ(got.find("Съешь"), std::string::npos) << got;
  // Code-page attributes that name nothing known fail the connect (HY024).
  for (const char* bad : {"DefaultCodePage=1234567", "ForceCodePage=NOSUCH", "ApplicationCharset=NOSUCH-42"}) {
    OdbcConnection conn;
    EXPECT_FALSE(SQL_SUCCEEDED(conn.driverConnect(std::string("DRIVER=") + DBF_DRIVER_PATH + ";Database=" + dir.Path +
                                                  ";" + bad)))
        << bad;
    EXPECT_EQ(odbcState(SQL_HANDLE_DBC, conn.Dbc), "HY024") << bad;
  }
  const std::string dbfread = odbcRunCommand(std::string(PYTHON) + " -c \"from dbfread import DBF; print([r['NAME'] for r in DBF('" +
                                             dir.Path + "/tcp852.dbf', encoding='cp852')][-1])\" 2>&1");
  EXPECT_EQ(dbfread, "Źdźbło\n");
}
