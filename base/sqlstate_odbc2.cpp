#include "base/sqlstate_odbc2.h"

#include <cstring>

namespace {

struct StateMapping {
  const char* Odbc3;
  const char* Odbc2;
};

// The ODBC 3 states that replaced ODBC 2 states. Where one ODBC 3 state took the place of
// several ODBC 2 states, the form for the commonest context is given: 01001 (cursor operation
// conflict) -> 01S03, 07009 (invalid descriptor index, column number) -> S1002, HY024 (invalid
// attribute value) -> S1009, HY007 (statement not prepared) -> S1010.
constexpr StateMapping MAPPINGS[] = {
    {"01001", "01S03"}, {"07005", "24000"}, {"07009", "S1002"}, {"22007", "22008"},
    {"22018", "22005"}, {"42000", "37000"}, {"42S01", "S0001"}, {"42S02", "S0002"},
    {"42S11", "S0011"}, {"42S12", "S0012"}, {"42S21", "S0021"}, {"42S22", "S0022"},
    {"HY000", "S1000"}, {"HY001", "S1001"}, {"HY003", "S1003"}, {"HY004", "S1004"},
    {"HY007", "S1010"}, {"HY008", "S1008"}, {"HY009", "S1009"}, {"HY010", "S1010"},
    {"HY011", "S1011"}, {"HY012", "S1012"}, {"HY015", "S1015"}, {"HY018", "70100"},
    {"HY019", "22003"}, {"HY024", "S1009"}, {"HY090", "S1090"}, {"HY091", "S1091"},
    {"HY092", "S1092"}, {"HY095", "S1095"}, {"HY096", "S1096"}, {"HY097", "S1097"},
    {"HY098", "S1098"}, {"HY099", "S1099"}, {"HY100", "S1100"}, {"HY101", "S1101"},
    {"HY103", "S1103"}, {"HY104", "S1104"}, {"HY105", "S1105"}, {"HY106", "S1106"},
    {"HY107", "S1107"}, {"HY108", "S1108"}, {"HY109", "S1109"}, {"HY110", "S1110"},
    {"HY111", "S1111"}, {"HYC00", "S1C00"}, {"HYT00", "S1T00"}, {"HYT01", "S1T00"},
};

}  // namespace

void translate3SQLStateTo2SQLState(char state[6]) {
  if (!state) return;
  for (const StateMapping& m : MAPPINGS) {
    if (std::strncmp(state, m.Odbc3, 5) == 0) {
      std::memcpy(state, m.Odbc2, 5);
      state[5] = '\0';
      return;
    }
  }
}
