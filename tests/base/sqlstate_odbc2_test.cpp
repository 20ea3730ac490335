/*
 * Checks the in-place rewriting of ODBC 3 SQLSTATEs to their ODBC 2 forms against a table of input
 * and expected pairs, then a null argument. Each state is first copied to a writable buffer,
 * because the translation overwrites its argument.
 */
#include "base/sqlstate_odbc2.h"

#include <gtest/gtest.h>

TEST(Odbc2States, TranslatesReplacedStatesAndKeepsTheRest) {
  const char* cases[][2] = {
      {"HY000", "S1000"}, {"HY001", "S1001"}, {"HY009", "S1009"}, {"HY010", "S1010"},
      {"HY090", "S1090"}, {"HY024", "S1009"}, {"HYC00", "S1C00"}, {"HYT00", "S1T00"},
      {"42000", "37000"}, {"42S01", "S0001"}, {"42S02", "S0002"}, {"42S11", "S0011"},
      {"42S12", "S0012"}, {"42S21", "S0021"}, {"42S22", "S0022"}, {"07009", "S1002"},
      {"22018", "22005"}, {"22007", "22008"}, {"07005", "24000"}, {"HY019", "22003"},
      {"HY018", "70100"}, {"01001", "01S03"},
      // Same in both versions.
      {"01000", "01000"}, {"01004", "01004"}, {"01S07", "01S07"}, {"22003", "22003"},
      {"23000", "23000"}, {"08001", "08001"}, {"25000", "25000"},
  };
  for (const auto& c : cases) {
    // Five characters and the terminating zero.
    char state[6];
    std::snprintf(state, sizeof state, "%s", c[0]);
    translate3SQLStateTo2SQLState(state);
    EXPECT_STREQ(state, c[1]) << c[0];
  }
  translate3SQLStateTo2SQLState(nullptr);  // tolerated
}
