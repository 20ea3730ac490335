// Visual FoxPro memo columns through unixODBC and pyodbc: NULL only by the null flag, an empty
// value otherwise (a zero block reference or a block of no bytes), '' written as an empty value
// and NULL as the flag, checked against python3-dbf and python3-dbfread (vfp_memo_null_peer.py).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "interop/peer_process.h"

TEST(VfpMemoNull, TheNullFlagAloneMakesAMemoNullAndEmptyValuesStayEmpty) {
  using dbftest::runPeer;
  if (runPeer("/usr/bin/python3 -c 'import pyodbc, dbf, dbfread; print(\"yes\")' 2>/dev/null") != "yes\n")
    GTEST_SKIP() << "python3-pyodbc, python3-dbf or python3-dbfread missing";
  char tmpl[] = "/tmp/dbf-vfp-memo-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string out = runPeer(std::string("/usr/bin/python3 " DBF_SOURCE_DIR "/tests/interop/vfp_memo_null_peer.py ") +
                                  DBF_DRIVER_PATH + " " + tmpl + " 2>&1");
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  std::stringstream ss(out);
  std::set<std::string> passed;
  for (std::string line; std::getline(ss, line);) {
    if (line.rfind("OK ", 0) == 0) passed.insert(line.substr(3));
    else ADD_FAILURE() << line;
  }
  const std::set<std::string> checks = {"read",       "is null",       "dbfread",    "write",
                                        "null flags", "dbfread after", "python3-dbf"};
  EXPECT_EQ(passed, checks) << out;
}
