// The real-world sample files of the shared fixtures folder (DBF_FIXTURES_DIR): every file with
// one of the given extensions (compared without case), sorted; empty where the folder is absent.
#pragma once
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace dbftest {

inline std::vector<std::string> sampleFiles(std::initializer_list<const char*> extensions) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(DBF_FIXTURES_DIR, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(DBF_FIXTURES_DIR, ec)) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!e.is_regular_file()) continue;
    for (const char* wanted : extensions)
      if (ext == wanted) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The first byte of a file (a table's version byte); 0 when it cannot be read.
inline unsigned char versionByte(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  char c = 0;
  return f.get(c) ? static_cast<unsigned char>(c) : 0;
}

}  // namespace dbftest
