// Shared work of the index statements; see index_ddl_support.h.
#include "dbase/ddl/index_ddl_support.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "dbase/ddl/ddl_support.h"
#include "dbase/ddl/index_replacement.h"
#include "dbase/frame/connection.h"
#include "dbase/index/index_discovery.h"
#include "dbase/table/dbf_format.h"
#include "util/error.h"
#include "util/find_files.h"
#include "util/path.h"
#include "util/strings.h"

namespace {

constexpr U64 TABLE_FLAGS_OFFSET = 28;
constexpr U32 DESCRIPTOR_LENGTH = 32;
// Counted from the start of a column's descriptor, not of the file: the column with ordinal 2 has
// this byte at 2 * 32 + 31 = 95.
constexpr U32 MDX_TAG_BYTE = 31;

}  // namespace

// Scans once, gathering letters, digits and underscores into words. UPPER(NAME)+"x" gives just
// NAME: UPPER is followed by a parenthesis and x lies in a literal. Numbers and operator words
// such as AND come back too, and repeats are kept, so callers must match the result against real
// column names.
std::vector<std::string> dbfColumnNamesIn(const std::string& expression) {
  std::vector<std::string> names;
  std::string word;
  bool inString = false;
  char quote = 0;
  for (size_t i = 0; i <= expression.size(); ++i) {
    // The extra round past the end reads a space, which closes a word that ends the expression;
    // without it the plain key NAME would give nothing.
    const char c = i < expression.size() ? expression[i] : ' ';
    if (inString) {
      if (c == quote) inString = false;
      continue;
    }
    if (c == '"' || c == '\'') {
      inString = true;
      quote = c;
      continue;
    }
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      word += c;
      continue;
    }
    if (!word.empty() && c != '(') names.push_back(strUpperCopy(word));
    word.clear();
  }
  return names;
}

UtStatus dbfReadTableHead(BosFile* table, const DbfTableLayout& layout, std::vector<U8>* head) {
  // Slot 0 is the header itself and a column's descriptor lies at its ordinal times 32, so a
  // highest ordinal of 5 means reading 6 * 32 = 192 bytes. With no fields, the 32 header bytes are
  // still read.
  U32 last = 0;
  for (const DbfSharedField& f : layout.Fields) last = std::max(last, f.Ordinal);
  head->assign(static_cast<size_t>(last + 1) * DESCRIPTOR_LENGTH, 0);
  U32 got = 0;
  if (bosFileRead(table, 0, head->data(), static_cast<U32>(head->size()), &got)) return UTFAILURE;
  // A read that meets the end of the file can succeed with fewer bytes, so the count is compared
  // as well.
  if (got < head->size()) {
    utAddError(DBF_ERR_INVALID_FILE) << ": the table's header is short";
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus dbfWriteTableHead(BosFile* table, const std::vector<U8>& head) {
  return bosFileWrite(table, 0, head.data(), static_cast<U32>(head.size()));
}

UtStatus dbfWriteProductionMarks(BosFile* table, const DbfTableLayout& layout, bool production,
                                 const std::vector<std::string>* mdxKeys) {
  std::vector<U8> head;
  if (dbfReadTableHead(table, layout, &head)) return UTFAILURE;
  // Kept so that a call that changes no mark also writes nothing.
  const std::vector<U8> before = head;
  U8& flags = head[TABLE_FLAGS_OFFSET];
  // Only the production bit changes: clearing it in 0x03 leaves 0x02.
  flags = production ? static_cast<U8>(flags | DBF_TABLE_HAS_PRODUCTION) : static_cast<U8>(flags & ~DBF_TABLE_HAS_PRODUCTION);
  // A null `mdxKeys` leaves the column bytes as read, while an empty list sets them all to 0.
  if (mdxKeys) {
    std::vector<std::string> used;
    for (const std::string& e : *mdxKeys)
      for (std::string& n : dbfColumnNamesIn(e)) used.push_back(std::move(n));
    for (const DbfSharedField& f : layout.Fields) {
      // Ordinal 0 would address the header's own byte 31 instead of a descriptor.
      if (f.Ordinal == 0) continue;
      bool covered = false;
      for (const std::string& n : used) covered = covered || n == strUpperCopy(f.Name);
      head[static_cast<size_t>(f.Ordinal) * DESCRIPTOR_LENGTH + MDX_TAG_BYTE] = covered ? 1 : 0;
    }
  }
  if (head == before) return UTSUCCESS;
  return dbfWriteTableHead(table, head);
}

UtStatus dbfIniSectionOf(const std::string& tablePath, std::string* directory, std::string* section) {
  BosPathParts parts;
  if (bosParseName(tablePath, &parts)) return UTFAILURE;
  *directory = parts.Directory.empty() ? "." : parts.Directory;
  *section = parts.Extension.empty() ? parts.Name : parts.Name + "." + parts.Extension;
  return UTSUCCESS;
}

// Directories are compared as text after trailing slashes are dropped, so data/ equals data but
// ./data does not. A mismatch, or a path that cannot be parsed, gives the full path, which still
// names the file.
std::string dbfIniEntryOf(const std::string& directory, const std::string& indexPath) {
  BosPathParts parts;
  if (bosParseName(indexPath, &parts)) return indexPath;
  std::string a = directory, b = parts.Directory.empty() ? "." : parts.Directory;
  while (a.size() > 1 && a.back() == '/') a.pop_back();
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  if (a != b) return indexPath;
  return parts.Extension.empty() ? parts.Name : parts.Name + "." + parts.Extension;
}

bool dbfIsProductionOf(const std::string& tablePath, const std::string& dataExtension, const std::string& indexPath) {
  BosPathParts table, index;
  if (bosParseName(tablePath, &table) || bosParseName(indexPath, &index)) return false;
  (void)dataExtension;
  return table.Directory == index.Directory && bosEqualsAsciiCi(table.Name, index.Name) &&
         (bosEqualsAsciiCi(index.Extension, "mdx") || bosEqualsAsciiCi(index.Extension, "cdx"));
}

size_t dbfIndexSortMemory() {
#ifdef DBF_FAULT_INJECTION
  if (const char* text = std::getenv("ZMDBF17_SORT_MEMORY")) {
    const unsigned long long bytes = std::strtoull(text, nullptr, 10);
    if (bytes >= UT_SORT_MIN_MEMORY) return static_cast<size_t>(bytes);
  }
#endif
  return UT_SORT_DEFAULT_MEMORY;
}


// The order matters: build needs the list from find, and commit exchanges only what build
// finished. After a failure the destructor of `indexes` puts the old files back. After a success
// discardOld must run before that destructor, which would otherwise undo the exchange.
UtStatus dbfRebuildTableIndexes(const std::string& tablePath, BosFile* table, const DbfIndexBuildOptions& options) {
  DbfIndexReplacement indexes;
  if (indexes.find(tablePath, {}) || indexes.build(tablePath, table, options.SortMemory) || indexes.commit())
    return UTFAILURE;
  indexes.discardOld();
  return UTSUCCESS;
}
