// DBD::ODBC (Perl's DBI driver for ODBC) against the built driver through unixODBC, driven by
// dbd_odbc_peer.pl: non-ASCII text in tables of code pages 1252, 1251 and 936 written by
// python3-dbf (read, searched with = and a placeholder, updated and inserted), read back by
// python3-dbfread with the code page's bytes on disk (dbd_odbc_tables.py); and the steps of
// DBD::ODBC's own test suite (CREATE TABLE from type_info rows, placeholders of each basic type,
// select, update, delete, column_info, table_info, type_info_all, DROP TABLE) for each create type.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "interop/peer_process.h"

using dbftest::runPeer;

namespace {

constexpr const char* PYTHON = "/usr/bin/python3";
const std::string PEER = std::string("perl ") + DBF_SOURCE_DIR + "/tests/interop/dbd_odbc_peer.pl ";
const std::string TABLES = std::string(PYTHON) + " " + DBF_SOURCE_DIR + "/tests/interop/dbd_odbc_tables.py ";

struct ScratchDir {
  std::string Path;
  ScratchDir() {
    char tmpl[] = "/tmp/dbf-dbd-odbc-XXXXXX";
    const char* d = mkdtemp(tmpl);
    Path = d ? d : "";
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, ec);
  }
};

bool havePeers() {
  return runPeer("perl -MDBD::ODBC -MJSON::PP -e 'print qq(yes\\n)' 2>/dev/null") == "yes\n" &&
         runPeer(std::string(PYTHON) + " -c 'import dbf, dbfread; print(\"yes\")' 2>/dev/null") == "yes\n";
}

// "OK <case> <check>" lines gathered per case; any other line is a failure.
std::map<std::string, std::set<std::string>> passedChecks(const std::string& out) {
  std::map<std::string, std::set<std::string>> passed;
  std::stringstream ss(out);
  for (std::string line; std::getline(ss, line);) {
    std::stringstream words(line);
    std::string verdict, name, check;
    words >> verdict >> name;
    std::getline(words, check);
    if (!check.empty() && check[0] == ' ') check.erase(0, 1);
    if (verdict == "OK") passed[name].insert(check);
    else ADD_FAILURE() << line;
  }
  return passed;
}

}  // namespace

TEST(DbdOdbcPeer, NonAsciiTextOfThreeCodePagesRoundTripsAndReadsBackInTheCodePagesBytes) {
  if (!havePeers()) GTEST_SKIP() << "libdbd-odbc-perl, python3-dbf or python3-dbfread missing";
  ScratchDir dir;
  ASSERT_EQ(runPeer(TABLES + "make " + dir.Path + " 2>&1"), "");
  auto passed = passedChecks(runPeer(PEER + "code-pages " + DBF_DRIVER_PATH + " " + dir.Path + " 2>&1"));
  auto back = passedChecks(runPeer(TABLES + "check " + dir.Path + " 2>&1"));
  const std::set<std::string> through = {"read", "search", "update", "insert", "read back"};
  const std::set<std::string> readers = {"dbfread", "bytes", "memo bytes"};
  for (const char* page : {"cp1252", "cp1251", "cp936"}) {
    EXPECT_EQ(passed[page], through) << page;
    EXPECT_EQ(back[page], readers) << page;
  }
}

TEST(DbdOdbcPeer, TheSuitesCreateFillReadChangeAndDropStepsForEachCreateType) {
  if (!havePeers()) GTEST_SKIP() << "libdbd-odbc-perl, python3-dbf or python3-dbfread missing";
  const std::set<std::string> steps = {"create",      "insert", "names",  "fields",     "select",        "placeholder select",
                                       "update",      "delete", "column_info", "table_info", "type_info_all", "drop"};
  for (const char* type : {"DBASE3", "DBASE4", "DBASE5", "CLIPPER", "FOXPRO25", "FOXPRO30"}) {
    ScratchDir dir;
    auto passed = passedChecks(runPeer(PEER + "round-trip " + DBF_DRIVER_PATH + " " + dir.Path + " " + type + " 2>&1"));
    EXPECT_EQ(passed[type], steps) << type;
  }
}
