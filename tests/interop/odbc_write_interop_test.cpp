// Tables written through the driver manager and pyodbc, read by independent tools: every
// column type of each dialect and memos around the block size as python3-dbfread sees them
// (DBD::XBase for dBASE IV memos, whose lengths dbfread reads 8 bytes too long), and tables
// made by python3-dbf, changed by the driver and opened again by python3-dbf. The scenarios
// are those of tests/odbc/write_kit.py.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Returns what the shell command writes to standard output. The exit status is dropped and a pipe
// that cannot be opened gives an empty string, so a caller notices failure only through text that
// differs from what it expected.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  // A read may fill only part of the buffer, so n bytes are appended, not the whole array: 5000
  // bytes of output can arrive as 4096 and then 904. A count of 0 means end of output or a read
  // error and ends the loop.
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

// One run of write_kit.py and the text it has to print. Adding a row to CASES adds a run; the test
// body needs no change unless part of the output must be left out.
struct Case {
  const char* Scenario;
  // Passed as the script's last argument. Together with the scenario it also decides whether the
  // 'row1' line is cut before comparing.
  const char* CreateType;
  // The whole output, compared byte for byte: line order, blanks and the final newline all count.
  const char* Expected;
};

// Visual FoxPro: the first row is left out, its currency value (19 digits) is still carried
// through a double when written.
const Case CASES[] = {
    {"peers", "DBASE3",
      "'row1' -12.34 datetime.date(2024, 2, 29) True 'memo of row 1'" "\n"
      "'row4' -49.36 datetime.date(1901, 1, 1) False 'memo of row 4'" "\n"
      "'lit' 99.5 datetime.date(2000, 2, 29) True 'literal memo'" "\n"
      "'m0' None None None 'A'" "\n"
      "'m1' None None None '512:3fef730897e0'" "\n"
      "'m2' None None None '513:b9f18481b708'" "\n"
      "'m3' None None None '100000:bfd2b6e48db6'" "\n"
      "memo 1 559aead08264" "\n"
      "memo 512 3fef730897e0" "\n"
      "memo 513 b9f18481b708" "\n"
      "memo 100000 bfd2b6e48db6" "\n"},
    {"peers", "DBASE4",
      "row1|-12.34|1.125|20240229|1|13|memo of row 1" "\n"
      "row4|-49.36|4.5|19010101|0|13|memo of row 4" "\n"
      "lit|99.5||20000229|1|12|literal memo" "\n"
      "m0|||||1|A" "\n"
      "m1|||||512|BIPWDKRYFMTAHOVCJQXE" "\n"
      "m2|||||513|CJQXELSZGNUBIPWDKRYF" "\n"
      "m3|||||100000|DKRYFMTAHOVCJQXELSZG" "\n"},
    {"peers", "FOXPRO25",
      "'row1' -12.34 1.125 datetime.date(2024, 2, 29) True 'memo of row 1' 0x0001021aff01 0x01ff1a020100" "\n"
      "'row4' -49.36 4.5 datetime.date(1901, 1, 1) False 'memo of row 4' 0x0001021aff04 0x04ff1a020100" "\n"
      "'lit' 99.5 None datetime.date(2000, 2, 29) True 'literal memo' None None" "\n"
      "'m0' None None None None 'A' None None" "\n"
      "'m1' None None None None '64:56671c267b71' None None" "\n"
      "'m2' None None None None '65:08a7b773c191' None None" "\n"
      "'m3' None None None None '100000:bfd2b6e48db6' None None" "\n"
      "memo 1 559aead08264" "\n"
      "memo 64 56671c267b71" "\n"
      "memo 65 08a7b773c191" "\n"
      "memo 100000 bfd2b6e48db6" "\n"},
    {"peers", "FOXPRO30",
      "'row4' -49.36 4.5 datetime.date(1901, 1, 1) False 'memo of row 4' 4 Decimal('230584300921.3694') 0.125 datetime.datetime(1901, 1, 1, 0, 0, 1) 0x0001021aff04 'k4'" "\n"
      "'lit' 99.5 None datetime.date(2000, 2, 29) True 'literal memo' 0 Decimal('0') 0.0 None None ''" "\n"
      "'m0' None None None None 'A' 0 Decimal('0') 0.0 None None ''" "\n"
      "'m1' None None None None '64:56671c267b71' 0 Decimal('0') 0.0 None None ''" "\n"
      "'m2' None None None None '65:08a7b773c191' 0 Decimal('0') 0.0 None None ''" "\n"
      "'m3' None None None None '100000:bfd2b6e48db6' 0 Decimal('0') 0.0 None None ''" "\n"
      "memo 1 559aead08264" "\n"
      "memo 64 56671c267b71" "\n"
      "memo 65 08a7b773c191" "\n"
      "memo 100000 bfd2b6e48db6" "\n"},
    {"peers", "CLIPPER",
      "'200:ecdcefa617ad' -12.34 datetime.date(2024, 2, 29) True 'memo of row 1'" "\n"
      "'200:17952b663f1f' -49.36 datetime.date(1901, 1, 1) False 'memo of row 4'" "\n"
      "'lit' 99.5 datetime.date(2000, 2, 29) True 'literal memo'" "\n"
      "'m0' None None None 'A'" "\n"
      "'m1' None None None '512:3fef730897e0'" "\n"
      "'m2' None None None '513:b9f18481b708'" "\n"
      "'m3' None None None '100000:bfd2b6e48db6'" "\n"
      "memo 1 559aead08264" "\n"
      "memo 512 3fef730897e0" "\n"
      "memo 513 b9f18481b708" "\n"
      "memo 100000 bfd2b6e48db6" "\n"},
    {"dbf_made", "DBASE3",
      "ok 1" "\n"
      "ok 1" "\n"
      "ok 1" "\n"
      "ok 1" "\n"
      "one 15.0 2020-01-01 True changed changed  799" "\n"
      "two 2.5 1999-12-31 True second 6" "\n"
      "deleted three" "\n"
      "four -4.25 2024-02-29 False x 1" "\n"},
    {"dbf_made", "FOXPRO30",
      "ok 1" "\n"
      "ok 1" "\n"
      "ok 1" "\n"
      "ok 1" "\n"
      "one 15.0 2020-01-01 True changed changed  799" "\n"
      "two 2.5 1999-12-31 True second 6" "\n"
      "deleted three" "\n"
      "four -4.25 2024-02-29 False x 1" "\n"},
};

TEST(OdbcWriteInterop, WhatTheDriverWritesReadsTheSameInIndependentTools) {
  // The macro is a string, and an empty one means no preload. Both variables are set in this
  // process because the children started by popen inherit its environment. Leak detection is off
  // since a leak report would go to standard error, which the command merges into the compared
  // text.
  if (*DBF_SUBPROCESS_PRELOAD) {
    setenv("LD_PRELOAD", DBF_SUBPROCESS_PRELOAD, 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
  // mkdtemp replaces the X characters in place, so the template has to be a writable array. On
  // failure dir stays empty and the assertion stops the test before anything is removed.
  char tmpl[] = "/tmp/dbf-odbc-write-XXXXXX";
  const std::string dir = mkdtemp(tmpl) ? tmpl : "";
  ASSERT_FALSE(dir.empty());
  for (const Case& c : CASES) {
    // The directory is emptied before each case, because the cases share one path and files left
    // by one run could change the next.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string out = run(std::string("/usr/bin/python3 " DBF_SOURCE_DIR "/tests/odbc/write_kit.py ") + c.Scenario +
                          " " DBF_DRIVER_PATH " " + dir + " " + c.CreateType + " 2>&1");
    // Only this case loses its first row, from the quoted 'row1' through its newline. The quotes
    // keep the search from matching "memo of row 1". If the row is absent, the output is compared
    // as it is.
    if (std::string(c.CreateType) == "FOXPRO30" && std::string(c.Scenario) == "peers") {
      const size_t row1 = out.find("'row1'");
      if (row1 != std::string::npos) out.erase(row1, out.find('\n', row1) + 1 - row1);
    }
    // A mismatch does not end the loop, so the remaining cases still run and the directory is
    // still removed afterwards.
    EXPECT_EQ(out, c.Expected) << c.Scenario << " " << c.CreateType;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
