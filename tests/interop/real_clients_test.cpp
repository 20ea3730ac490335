// Real ODBC clients over the built driver: LibreOffice Base edits dBASE III and Visual FoxPro
// tables through its default, insensitive and query RowSets (headless, Python UNO;
// libreoffice_peer.py), and PHP's ext/odbc
// runs prepared statements with parameters. The changed files are read by python3-dbfread.
// Each test is skipped, saying why, when its client is not installed.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "odbc/odbc_test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* PYTHON = "/usr/bin/python3";

struct ScratchDir {
  std::string Path;
  ScratchDir() {
    char tmpl[] = "/tmp/dbf-real-clients-XXXXXX";
    const char* d = mkdtemp(tmpl);
    Path = d ? d : "";
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!Path.empty()) fs::remove_all(Path, ec);
  }
};

// PHP: odbc_prepare/odbc_execute with parameters in a query, an UPDATE and an INSERT; prints
// what the query returns, or the failing call with its SQLSTATE and message.
const char* const kPhpScript = R"PHP(<?php
$c = odbc_connect("DRIVER={" . $argv[1] . "};Database=" . $argv[2] . ";", "", "");
if (!$c) { echo "FAIL connect ", odbc_error(), " ", odbc_errormsg(), "\n"; exit(0); }
function run($c, $sql, $params) {
  $s = @odbc_prepare($c, $sql);
  if (!$s) { echo "FAIL prepare ", odbc_error($c), " ", odbc_errormsg($c), "\n"; exit(0); }
  if (!@odbc_execute($s, $params)) { echo "FAIL execute ", odbc_error($c), " ", odbc_errormsg($c), "\n"; exit(0); }
  return $s;
}
run($c, "UPDATE PEOPLE SET NAME = ? WHERE ID = ?", ["Bobby", 20]);
run($c, "INSERT INTO PEOPLE (ID, NAME) VALUES (?, ?)", [30, "Cyd"]);
$s = run($c, "SELECT ID, NAME FROM PEOPLE WHERE ID >= ? AND NAME <> ? ORDER BY ID", [15, "nobody"]);
while (odbc_fetch_row($s)) echo "row ", odbc_result($s, 1), " ", rtrim(odbc_result($s, 2)), "\n";
)PHP";

const char* const kFixtureScript = R"PY(
import os, sys
sys.path.insert(0, sys.argv[1])
import dbf_writer as w
t = w.DbfWriter(os.path.join(sys.argv[2], "PEOPLE.DBF"), [w.Column("ID", "N", 4), w.Column("NAME", "C", 8)], w.DBASE3)
for row in ((10, "Ann"), (20, "Bob")):
    t.add(list(row))
t.close()
)PY";

}  // namespace

TEST(RealClients, LibreOfficeBaseEditsThroughARowSet) {
  ScratchDir dir;
  ASSERT_FALSE(dir.Path.empty());
  const std::string out = odbcRunCommand(std::string(PYTHON) + " " DBF_SOURCE_DIR "/tests/interop/libreoffice_peer.py " +
                                         DBF_DRIVER_PATH + " " DBF_SOURCE_DIR "/scripts " + dir.Path + " 2>&1");
  if (out.rfind("SKIP ", 0) == 0) GTEST_SKIP() << out;
  // Every table, whichever RowSet edits it: full privileges, the first row changed (its memo
  // through data at execution), the last deleted, one added.
  EXPECT_EQ(
      "PEOPLE default privileges=15 10=Annx/first memo 20=Bob/second 40=Dan/added\n"
      "ITEMS default privileges=15 10=Annx/first memo 20=Bob/second 40=Dan/added\n"
      "PEOPLEI insensitive privileges=15 10=Annx/first memo 20=Bob/second 40=Dan/added\n"
      "ITEMSI insensitive privileges=15 10=Annx/first memo 20=Bob/second 40=Dan/added\n"
      "PEOPLEQ command privileges=15 10=Annx/first memo 20=Bob/second 40=Dan/added\n"
      "ITEMSQ command privileges=15 10=Annx/first memo 20=Bob/second 40=Dan/added\n"
      // Base changed NAME of a row whose NOTE another program changed meanwhile: nothing lost.
      "PEOPLEC concurrent privileges=15 10=Ann/first 20=Bobby/other 30=Cyd/third\n"
      "ITEMSC concurrent privileges=15 10=Ann/first 20=Bobby/other 30=Cyd/third\n",
      out);
}

TEST(RealClients, PhpPreparedStatementsWithParameters) {
  if (*DBF_SUBPROCESS_PRELOAD)
    GTEST_SKIP() << "sanitizer build: PHP loads its extensions with RTLD_DEEPBIND, which the sanitizer runtime refuses";
  if (odbcRunCommand("php -r 'echo function_exists(\"odbc_prepare\") ? \"yes\" : \"no\";' 2>/dev/null") != "yes")
    GTEST_SKIP() << "php-cli with php-odbc missing";
  ScratchDir dir;
  ASSERT_FALSE(dir.Path.empty());
  std::ofstream(dir.Path + "/fixture.py") << kFixtureScript;
  std::ofstream(dir.Path + "/t.php") << kPhpScript;
  ASSERT_EQ("0\n", odbcRunCommand(std::string(PYTHON) + " " + dir.Path + "/fixture.py " DBF_SOURCE_DIR "/scripts " +
                                  dir.Path + " >/dev/null 2>&1; echo $?"));
  // odbc_prepare asks SQLDescribeParam about every parameter.
  EXPECT_EQ("row 20 Bobby\nrow 30 Cyd\n",
            odbcRunCommand("php " + dir.Path + "/t.php " + DBF_DRIVER_PATH + " " + dir.Path + " 2>&1"));
  EXPECT_EQ("10=Ann 20=Bobby 30=Cyd\n",
            odbcRunCommand(std::string(PYTHON) + " -c 'import dbfread; print(\" \".join(\"%s=%s\" % (r[\"ID\"], "
                           "r[\"NAME\"]) for r in dbfread.DBF(\"" +
                           dir.Path + "/PEOPLE.DBF\")))' 2>&1"));
}
