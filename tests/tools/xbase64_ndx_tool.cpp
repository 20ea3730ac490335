// A test peer built on the xbase64 library (Debian libxbase64-dev): makes an .ndx index of a
// table with that library, and seeks keys in any .ndx through it, so that the driver's index
// code can be checked against an implementation it shares nothing with.
//
//   xbase64_ndx_tool index DBF NDX           builds NDX on field F of the table DBF (of at most one
//       node of keys: larger indexes lose keys).
//   xbase64_ndx_tool seek DBF NDX            reads hex keys, one a line, from stdin and prints for
//       each the record number at which the library's search lands (empty when not found).
#include <xbase64/xbase64.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <utility>
#include <string>
#include <vector>

namespace {

std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The library leaves some members unset and reads them (seen on 64-bit hosts as seeks to wild
// offsets): its objects are built in zeroed memory.
template <typename T, typename... Args>
T* zeroedNew(Args&&... args) {
  void* memory = std::calloc(1, sizeof(T));
  return new (memory) T(std::forward<Args>(args)...);
}

int makeIndex(const std::string& dbf, const std::string& ndx) {
  xbXBase& base = *zeroedNew<xbXBase>();
  xbDbf& table = *zeroedNew<xbDbf>(&base);
  if (table.OpenDatabase(dbf.c_str()) != XB_NO_ERROR) return 2;
  xbNdx& index = *zeroedNew<xbNdx>(&table);
  if (index.CreateIndex(ndx.c_str(), "F", XB_NOT_UNIQUE, XB_OVERLAY) != XB_NO_ERROR) return 3;
  if (index.ReIndex() != XB_NO_ERROR) return 5;
  index.CloseIndex();
  table.CloseDatabase();
  return 0;
}

int seek(const std::string& dbf, const std::string& ndx) {
  xbXBase& base = *zeroedNew<xbXBase>();
  xbDbf& table = *zeroedNew<xbDbf>(&base);
  if (table.OpenDatabase(dbf.c_str()) != XB_NO_ERROR) return 2;
  xbNdx& index = *zeroedNew<xbNdx>(&table);
  if (index.OpenIndex(ndx.c_str()) != XB_NO_ERROR) return 3;
  char header[32] = {};
  FILE* f = std::fopen(ndx.c_str(), "rb");
  if (f == nullptr || std::fread(header, 1, sizeof header, f) != sizeof header) return 4;
  std::fclose(f);
  const bool numeric = header[16] != 0 || header[17] != 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string key = fromHex(line);
    double value = 0;
    if (numeric) std::memcpy(&value, key.data(), 8);
    // The library's GetNextKey fails with a seek error on 64-bit hosts: only the first record of
    // the key is reported.
    const xbShort rc = numeric ? index.FindKey(value) : index.FindKey(key.c_str());
    if (rc == XB_FOUND) std::cout << index.GetCurDbfRec();
    std::cout << '\n';
  }
  index.CloseIndex();
  table.CloseDatabase();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "seek") return seek(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "index") return makeIndex(argv[2], argv[3]);
  std::fprintf(stderr, "usage: xbase64_ndx_tool index DBF NDX | seek DBF NDX\n");
  return 1;
}
