// VERIFY INDEX; see verify_index.h.
#include "dbase/ddl/verify_index.h"

#include <cctype>
#include <memory>
#include <vector>

#include "dbase/ddl/ddl_support.h"
#include "dbase/ddl/index_check.h"
#include "dbase/ddl/index_table_check.h"
#include "dbase/frame/connection.h"
#include "dbase/table/dbf_table_source.h"
#include "flat/engine_errors.h"
#include "flat/syntax_error.h"
#include "util/error.h"
#include "util/file.h"
#include "util/find_files.h"
#include "util/path.h"

namespace {

constexpr U32 ERR_INDEX_DAMAGED = 1238;
constexpr U32 ERR_TABLE_NOT_FOUND = 4036;
constexpr U32 ODBC_INDEX_NOT_FOUND = 55;

// isspace() is undefined for a negative char, so bytes above 127 pass through unsigned char first.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Skips one word (and the blanks after it).
void skipWord(std::string_view& s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && !isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
}

// The directory part of a name, with its slash ("" when none).
std::string directoryOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// What the name resolves to. An IndexPath still empty after the file searches means that Tag is
// looked up in the table's compound files.
struct Target {
  std::string TablePath;
  std::string IndexPath;
  DbfIndexFileKind Kind = DbfIndexFileKind::None;
  std::string Tag;  // empty: every index of the file
};

// The structure check runs first because it yields the key count both later comparisons use. A
// unique index or one with a FOR expression may rightly hold fewer keys than the table has
// records, so only the others are held to the count: 99 keys for 100 records is damage.
UtStatus checkOne(DbfIndexCheck& check, const DbfVerifyTable& table) {
  U64 keyCount = 0;
  if (check.verifyStructure(&keyCount)) return UTFAILURE;
  // An index that holds every record holds one key per record, whatever its expression.
  if (!check.isUnique() && check.forExpression().empty() && keyCount != table.recordCount()) {
    utAddError(ERR_INDEX_DAMAGED) << ": " << check.describe() << ": the index holds " << keyCount << " keys for "
                                  << table.recordCount() << " records";
    return UTFAILURE;
  }
  return dbfCheckIndexAgainstTable(check, table, keyCount);
}

}  // namespace

// Only splits the name and looks at no file: a.b.cdx gives Before a.b and After cdx, and execute()
// decides which reading of the name applies.
UtStatus DbfVerifyIndex::parse(std::string_view text) {
  std::string_view rest = text;
  // The two keywords are dropped without being compared with anything.
  skipWord(rest);  // VERIFY
  skipWord(rest);  // INDEX
  while (!rest.empty() && (isBlank(rest.back()) || rest.back() == ';')) rest.remove_suffix(1);
  std::string name(rest);
  // Removes one matching pair around the whole name. The size test keeps a lone quote from
  // counting as its own partner.
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '`') && name.back() == name.front())
    name = name.substr(1, name.size() - 2);
  else if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  // Runs after the quotes are gone, so a blank is refused inside a quoted name too.
  for (char c : name) {
    if (isBlank(c) || c == '\0') {
      flatAddError(FLAT_ERR_SYNTAX, "syntax error: VERIFY INDEX takes one name, table.index: ")
          << std::string(rest).substr(0, 80);
      return UTFAILURE;
    }
  }
  // The last period must have text on both sides and lie after the last slash: in my.dir/orders
  // the only period belongs to the directory, so the name is refused.
  const size_t period = name.rfind('.');
  if (period == std::string::npos || period == 0 || period + 1 == name.size() ||
      name.find('/', period) != std::string::npos) {
    addFlatSyntaxError(DBF_ERR_INDEX_NAME_FORM) << ": " << name.substr(0, 80);
    return UTFAILURE;
  }
  Before = name.substr(0, period);
  After = name.substr(period + 1);
  return UTSUCCESS;
}

UtStatus DbfVerifyIndex::execute() {
  DbfTableSource* source = Connection.getTableSource();
  if (!source) return UTFAILURE;
  // An existing file named by the whole name; `table` must then be named too.
  auto findFile = [&](const std::string& name, std::string& path) -> UtStatus {
    // An empty path with UTSUCCESS means no such file; UTFAILURE is kept for a name that cannot be
    // resolved.
    path.clear();
    std::string composed;
    if (source->composeTablePath("", name, composed)) return UTFAILURE;
    // The extension is compared again so that a composed path ending in another extension than the
    // one asked for is no match.
    if (bosexist(composed) && bosEqualsAsciiCi(bosGetExtension(composed), bosGetExtension(name))) path = composed;
    return UTSUCCESS;
  };
  Target target;
  std::string tableName = Before;
  target.Kind = dbfIndexKindOfExtension(After);
  if (target.Kind != DbfIndexFileKind::None) {
    if (findFile(Before + "." + After, target.IndexPath)) return UTFAILURE;
    // Second reading, tried only when the first found no file. With data/orders.extra.ndx, Before
    // is data/orders.extra: the table becomes data/orders and the index file data/extra.ndx.
    const size_t period = Before.rfind('.');
    if (target.IndexPath.empty() && period != std::string::npos && Before.find('/', period) == std::string::npos) {
      // table.file.ext: the file beside the table.
      tableName = Before.substr(0, period);
      if (findFile(directoryOf(tableName) + Before.substr(period + 1) + "." + After, target.IndexPath))
        return UTFAILURE;
    }
    if (target.IndexPath.empty()) tableName = Before;  // not a file: table.index with index "ndx" ...
  }
  if (source->composeTablePath("", tableName, target.TablePath)) return UTFAILURE;
  // Tested before any index is opened, so a missing table gives 4036 and not an index error.
  if (!dbfTableFileExists(Connection, target.TablePath)) {
    utAddError(ERR_TABLE_NOT_FOUND) << ": " << target.TablePath;
    return UTFAILURE;
  }
  if (target.IndexPath.empty()) {
    // table.index: a single-index file beside the table, else a tag of its compound files.
    target.Tag = After;
    BosPathParts parts;
    if (bosParseName(target.TablePath, &parts)) return UTFAILURE;
    // The order decides when several exist: .ndx wins over .ntx, and .ntx over .idx. Clearing Tag
    // then selects the whole file, since After was its base name and not a tag.
    const std::pair<const char*, DbfIndexFileKind> singles[] = {{Connection.getNdxExt(), DbfIndexFileKind::Ndx},
                                                                 {Connection.getNtxExt(), DbfIndexFileKind::Ntx},
                                                                 {Connection.getIdxExt(), DbfIndexFileKind::Idx}};
    for (const auto& [ext, kind] : singles) {
      std::string candidate, found;
      if (bospath(parts.Directory, After, ext, &candidate)) return UTFAILURE;
      if (!bosFindFileIgnoringCase(candidate, &found)) continue;
      if (source->checkInsideDatabase(found)) return UTFAILURE;
      target.IndexPath = found;
      target.Kind = kind;
      target.Tag.clear();
      break;
    }
  }
  const std::string dataExt = Connection.getDbfExt();
  std::vector<std::unique_ptr<DbfIndexCheck>> checks;
  // Tag is empty on every route into this branch, so each index of the file is checked.
  if (!target.IndexPath.empty()) {
    if (source->checkInsideDatabase(target.IndexPath)) return UTFAILURE;
    if (dbfOpenIndexChecks(target.IndexPath, target.Kind, target.Tag, &checks)) return UTFAILURE;
  } else {
    const std::pair<const char*, DbfIndexFileKind> compounds[] = {{Connection.getCdxExt(), DbfIndexFileKind::Cdx},
                                                                   {Connection.getMdxExt(), DbfIndexFileKind::Mdx}};
    for (const auto& [ext, kind] : compounds) {
      const std::string path = dbfCompanionPath(target.TablePath, dataExt, ext);
      // The .mdx is passed over once the .cdx has supplied a check, so a tag present in both is
      // verified in the .cdx only.
      if (!bosexist(path) || !checks.empty()) continue;
      if (source->checkInsideDatabase(path)) return UTFAILURE;
      if (dbfOpenIndexChecks(path, kind, target.Tag, &checks)) return UTFAILURE;
    }
  }
  if (checks.empty()) {
    utCurrentErrors().addOdbcError(ODBC_INDEX_NOT_FOUND) << ": " << Before << "." << After;
    return UTFAILURE;
  }
  DbfVerifyTable table;
  if (table.open(target.TablePath)) return UTFAILURE;
  // The first damaged index ends the statement; those after it are not examined.
  for (const std::unique_ptr<DbfIndexCheck>& check : checks)
    if (checkOne(*check, table)) return UTFAILURE;
  return UTSUCCESS;
}
