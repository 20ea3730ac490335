// The database selection of the FoxPro 3.0 database logon. No selection dialog exists on this
// platform: the stub says so on standard error and returns 65535 without choosing a name.
#include <cstdio>

extern "C" __attribute__((visibility("default"))) unsigned selectDatabase() {
  std::fputs("p add selectDatabase code\n", stderr);
  return 65535;
}
