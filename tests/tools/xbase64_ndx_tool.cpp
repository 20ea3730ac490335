// A test peer built on the xbase64 library (Debian libxbase64-dev): makes a table and an .ndx
// index with that library, and seeks keys in any .ndx through it, so that the driver's index
// code can be checked against an implementation it shares nothing with.
//
//   xbase64_ndx_tool build DIR KIND COUNT   KIND C (character), N (numeric) or D (date): writes
//       DIR/T.DBF with COUNT records (field F) and, for at most 24, DIR/T.NDX on F; prints per record
//       "recno<TAB>key in hex" in the .ndx key encoding (blank-padded text, the double, or for a
//       date the text YYYYMMDD, as the library keys dates).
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

constexpr int XBASE64_ONE_NODE = 24;  // keys in one node of a 12-byte character key

std::string toHex(const unsigned char* bytes, size_t length) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string doubleKey(double value) {
  unsigned char bytes[8];
  std::memcpy(bytes, &value, 8);  // the tool runs on little-endian hosts only, like the format
  return toHex(bytes, 8);
}

// The library leaves some members unset and reads them (seen on 64-bit hosts as seeks to wild
// offsets): its objects are built in zeroed memory.
template <typename T, typename... Args>
T* zeroedNew(Args&&... args) {
  void* memory = std::calloc(1, sizeof(T));
  return new (memory) T(std::forward<Args>(args)...);
}

int build(const std::string& dir, char kind, int count) {
  xbXBase& base = *zeroedNew<xbXBase>();
  xbDbf& table = *zeroedNew<xbDbf>(&base);
  xbSchema schema[] = {{"F", kind == 'C' ? XB_CHAR_FLD : kind == 'N' ? XB_NUMERIC_FLD : XB_DATE_FLD,
                        static_cast<unsigned char>(kind == 'C' ? 12 : kind == 'N' ? 10 : 8),
                        static_cast<unsigned char>(kind == 'N' ? 2 : 0)},
                       {"", 0, 0, 0}};
  const std::string dbf = dir + "/T.DBF";
  const std::string ndx = dir + "/T.NDX";
  if (table.CreateDatabase(dbf.c_str(), schema, XB_OVERLAY) != XB_NO_ERROR) return 2;
  // The library's node splits lose keys and crash on 64-bit hosts: it indexes one node at most.
  const bool indexed = count <= XBASE64_ONE_NODE;
  xbNdx& index = *zeroedNew<xbNdx>(&table);
  if (indexed && index.CreateIndex(ndx.c_str(), "F", XB_NOT_UNIQUE, XB_OVERLAY) != XB_NO_ERROR) return 3;
  unsigned seed = 12345;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int n = static_cast<int>((seed >> 8) % static_cast<unsigned>(count / 2 + 1));  // equal keys occur
    char text[32];
    table.BlankRecord();
    std::string key;
    if (kind == 'C') {
      std::snprintf(text, sizeof text, "V%05d", n);
      table.PutField("F", text);
      std::string padded(text);
      padded.resize(12, ' ');
      key = toHex(reinterpret_cast<const unsigned char*>(padded.data()), padded.size());
    } else if (kind == 'N') {
      const double value = (n - count / 4) * 1.25;
      std::snprintf(text, sizeof text, "%10.2f", value);
      table.PutField("F", text);
      key = doubleKey(value);
    } else {
      // The library indexes a date field as its text YYYYMMDD (a character key).
      std::snprintf(text, sizeof text, "%04d%02d%02d", 1990 + n % 30, 1 + n % 12, 1 + n % 28);
      table.PutField("F", text);
      key = toHex(reinterpret_cast<const unsigned char*>(text), 8);
    }
    if (table.AppendRecord() != XB_NO_ERROR) return 4;
    std::cout << table.GetCurRecNo() << '\t' << key << '\n';
  }
  if (indexed && index.ReIndex() != XB_NO_ERROR) return 5;
  if (indexed) index.CloseIndex();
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
  if (argc == 5 && std::string(argv[1]) == "build") return build(argv[2], argv[3][0], std::atoi(argv[4]));
  if (argc == 4 && std::string(argv[1]) == "seek") return seek(argv[2], argv[3]);
  std::fprintf(stderr, "usage: xbase64_ndx_tool build DIR C|N|D COUNT | seek DBF NDX\n");
  return 1;
}
