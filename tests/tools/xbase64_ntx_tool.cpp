// A test peer built on the xbase64 library (Debian libxbase64-dev), so that the driver's .ntx
// code is checked against an implementation it shares nothing with:
//   xbase64_ntx_tool table DIR COUNT      writes DIR/T.DBF (NAME C(12)) with COUNT records whose
//       names repeat, and prints "recno<TAB>name" per record
//   xbase64_ntx_tool index DIR            makes DIR/T.NTX on NAME with the library (its .ntx
//       insertion crashes on 64-bit hosts in the packaged version: exit code 139 then)
//   xbase64_ntx_tool check DBF NTX LIST   seeks every "recno<TAB>key" line of LIST in the index
//       and prints "checked N missing M", then each line not found
#include <xbase64/xbase64.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <utility>

namespace {

// The library leaves some members unset and reads them: its objects are built in zeroed memory.
template <typename T, typename... Args>
T* zeroedNew(Args&&... args) {
  void* memory = std::calloc(1, sizeof(T));
  return new (memory) T(std::forward<Args>(args)...);
}

int table(const std::string& dir, long count) {
  xbSchema schema[] = {{"NAME", XB_CHAR_FLD, 12, 0}, {"", 0, 0, 0}};
  xbXBase& x = *zeroedNew<xbXBase>();
  xbDbf& dbf = *zeroedNew<xbDbf>(&x);
  std::string file = dir + "/T.DBF";
  if (dbf.CreateDatabase(file.c_str(), schema, XB_OVERLAY) != XB_NO_ERROR) return 2;
  unsigned long seed = 12345;
  for (long i = 0; i < count; ++i) {
    seed = seed * 1103515245ul + 12345ul;
    char name[16];
    snprintf(name, sizeof name, "N%05lu", (seed >> 8) % static_cast<unsigned long>(count / 3 + 1));
    dbf.BlankRecord();
    dbf.PutField("NAME", name);
    if (dbf.AppendRecord() != XB_NO_ERROR) return 4;
    printf("%ld\t%-12s\n", i + 1, name);
  }
  dbf.CloseDatabase();
  return 0;
}

int index(const std::string& dir) {
  xbXBase& x = *zeroedNew<xbXBase>();
  xbDbf& dbf = *zeroedNew<xbDbf>(&x);
  xbNtx& ntx = *zeroedNew<xbNtx>(&dbf);
  std::string file = dir + "/T.DBF";
  std::string index = dir + "/T.NTX";
  if (dbf.OpenDatabase(file.c_str()) != XB_NO_ERROR) return 2;
  if (ntx.CreateIndex(index.c_str(), "NAME", XB_NOT_UNIQUE, XB_OVERLAY) != XB_NO_ERROR) return 3;
  if (ntx.ReIndex() != XB_NO_ERROR) return 5;
  dbf.CloseDatabase();
  return 0;
}

int check(const std::string& table, const std::string& index, const std::string& list) {
  xbXBase& x = *zeroedNew<xbXBase>();
  xbDbf& dbf = *zeroedNew<xbDbf>(&x);
  xbNtx& ntx = *zeroedNew<xbNtx>(&dbf);
  if (dbf.OpenDatabase(table.c_str()) != XB_NO_ERROR) return 2;
  if (ntx.OpenIndex(index.c_str()) != XB_NO_ERROR) return 3;
  std::ifstream in(list);
  std::string line;
  long checked = 0, missing = 0;
  std::string report;
  static char current[1024];
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    unsigned long recno = std::strtoul(line.c_str(), nullptr, 10);
    std::string key = line.substr(tab + 1);
    ++checked;
    bool found = false;
    if (ntx.FindKey(key.c_str()) == XB_FOUND) {
      for (int steps = 0; steps < 100000; ++steps) {
        std::memset(current, 0, sizeof current);
        ntx.GetCurrentKey(current);
        if (std::string(current).substr(0, key.size()) != key) break;
        if (ntx.GetCurDbfRec() == recno) {
          found = true;
          break;
        }
        if (ntx.GetNextKey() != XB_NO_ERROR) break;
      }
    }
    if (!found) {
      ++missing;
      report += line + "\n";
    }
  }
  printf("checked %ld missing %ld\n%s", checked, missing, report.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "table") return table(argv[2], std::atol(argv[3]));
  if (argc == 3 && std::string(argv[1]) == "index") return index(argv[2]);
  if (argc == 5 && std::string(argv[1]) == "check") return check(argv[2], argv[3], argv[4]);
  fprintf(stderr, "usage: xbase64_ntx_tool table DIR COUNT | index DIR | check DBF NTX LIST\n");
  return 1;
}
