// Reading and changing the index association file UTDBF.INI.
#include "dbase/index/utdbf_ini.h"

#include <algorithm>
#include <optional>
#include <vector>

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

// An absent entry and one with an empty value both come back as an empty string, so a caller
// cannot tell them apart.
std::string DbfIni::getMaintained(std::string_view tableName, U32 indexNumber) const {
  return getEntry(tableName, numbered(ENTRY_MAINTAINED, indexNumber)).value_or(std::string(NO_INFO_STRING));
}

void DbfIni::getUnique(std::string_view tableName, U32 indexNumber, std::string& indexName, std::string& tagName) const {
  const std::string value = getEntry(tableName, numbered(ENTRY_UNIQUE, indexNumber)).value_or(std::string(NO_INFO_STRING));
  const size_t comma = value.find(',');
  // Without a comma, substr(0, npos) takes the whole value: "EMP.MDX,EMPID" gives EMP.MDX and
  // EMPID, while "EMP.NDX" gives EMP.NDX and an empty tag.
  indexName = value.substr(0, comma);
  tagName = comma == std::string::npos ? std::string() : value.substr(comma + 1);
}

bool DbfIni::getCharset(std::string_view tableName) const {
  const std::optional<std::string> value = getEntry(tableName, ENTRY_CHARSET);
  return value && bosEqualsAsciiCi(*value, CHARSET_TRUE);
}

UtStatus DbfIni::append(std::string_view tableName, std::string_view countKey, std::string_view key,
                        std::string_view value) {
  if (beginUpdate()) return UTFAILURE;
  // Numbering starts at 0, so the count is also the number of the next entry: NUMMAINTAINED=2
  // writes MAINTAIN2 and then a count of 3. A negative count is taken as 0.
  const S64 n = std::max<S64>(getEntry(tableName, countKey, 0), 0);
  // The entry goes in before the count. If its write fails, || skips the count, which then does
  // not come to cover an entry that was not written.
  const UtStatus st = (writeEntry(tableName, numbered(key, static_cast<U32>(n)), value) ||
                       writeEntry(tableName, countKey, n + 1))
                          ? UTFAILURE
                          : UTSUCCESS;
  endUpdate();
  return st;
}

// Collects the entries first and rewrites them afterwards, so the scan does not read a number that
// has already been changed. Dropping B from A, B, C writes A to 0 and C to 1, deletes 2 and sets
// the count to 2.
template <class Drop>
UtStatus DbfIni::removeWhere(std::string_view tableName, std::string_view countKey, std::string_view key, Drop drop) {
  if (beginUpdate()) return UTFAILURE;
  std::vector<std::string> all, kept;
  for (U32 n = 0;; ++n) {
    const std::optional<std::string> v = getEntry(tableName, numbered(key, n));
    // The scan goes by the entries and not by the stored count; an empty value ends it just as an
    // absent one does.
    if (!v || v->empty()) break;
    all.push_back(*v);
    if (!drop(*v)) kept.push_back(*v);
  }
  UtStatus st = UTSUCCESS;
  if (kept.size() != all.size()) {
    for (U32 n = 0; n < all.size() && st == UTSUCCESS; ++n)
      st = n < kept.size() ? writeEntry(tableName, numbered(key, n), kept[n]) : deleteEntry(tableName, numbered(key, n));
    if (st == UTSUCCESS) st = writeEntry(tableName, countKey, static_cast<S64>(kept.size()));
  }
  endUpdate();
  return st;
}

UtStatus DbfIni::setMaintained(std::string_view tableName, std::string_view indexName) {
  return append(tableName, ENTRY_NUM_MAINTAINED, ENTRY_MAINTAINED, indexName);
}

UtStatus DbfIni::setUnique(std::string_view tableName, std::string_view indexName, std::string_view tagName) {
  const std::string value = tagName.empty() ? std::string(indexName) : std::string(indexName) + "," + std::string(tagName);
  return append(tableName, ENTRY_NUM_UNIQUE, ENTRY_UNIQUE, value);
}

UtStatus DbfIni::removeMaintained(std::string_view tableName, std::string_view indexName) {
  return removeWhere(tableName, ENTRY_NUM_MAINTAINED, ENTRY_MAINTAINED,
                     [&](const std::string& v) { return bosEqualsAsciiCi(v, indexName); });
}

UtStatus DbfIni::removeUnique(std::string_view tableName, std::string_view indexName, std::string_view tagName) {
  return removeWhere(tableName, ENTRY_NUM_UNIQUE, ENTRY_UNIQUE, [&](const std::string& v) {
    const size_t comma = v.find(',');
    const std::string_view index = std::string_view(v).substr(0, comma);
    const std::string_view tag = comma == std::string::npos ? std::string_view() : std::string_view(v).substr(comma + 1);
    // An entry without a comma has an empty tag, so it matches only when tagName is empty too. An
    // empty tagName matches the index under any tag.
    return bosEqualsAsciiCi(index, indexName) && (tagName.empty() || bosEqualsAsciiCi(tag, tagName));
  });
}
