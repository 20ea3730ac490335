// Running an independent tool for an interop test: its standard output as a string, and bytes
// written as lower-case hex for comparing with what a tool prints.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace dbftest {

inline std::string runPeer(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

inline std::string hexBytes(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace dbftest
