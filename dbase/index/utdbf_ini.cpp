// Reading the index association file UTDBF.INI.
#include "dbase/index/utdbf_ini.h"

#include "util/find_files.h"
#include "util/path.h"

namespace {

std::string numbered(std::string_view key, U32 n) { return std::string(key) + std::to_string(n); }

}  // namespace

UtStatus DbfIni::open(std::string_view directoryName) {
  std::string path;
  if (bospath(directoryName, INI_FILE_NAME, "", &path)) return UTFAILURE;
  std::string found;
  if (bosFindFileIgnoringCase(path, &found)) path = std::move(found);
  return UtIni::open(path);
}

std::string DbfIni::getMaintained(std::string_view tableName, U32 indexNumber) const {
  return getEntry(tableName, numbered(ENTRY_MAINTAINED, indexNumber)).value_or(std::string(NO_INFO_STRING));
}

void DbfIni::getUnique(std::string_view tableName, U32 indexNumber, std::string& indexName, std::string& tagName) const {
  const std::string value = getEntry(tableName, numbered(ENTRY_UNIQUE, indexNumber)).value_or(std::string(NO_INFO_STRING));
  const size_t comma = value.find(',');
  indexName = value.substr(0, comma);
  tagName = comma == std::string::npos ? std::string() : value.substr(comma + 1);
}

bool DbfIni::getCharset(std::string_view tableName) const {
  const std::optional<std::string> value = getEntry(tableName, ENTRY_CHARSET);
  return value && bosEqualsAsciiCi(*value, CHARSET_TRUE);
}
