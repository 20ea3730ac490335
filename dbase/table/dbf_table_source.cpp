// The connection's table source: cursors, column descriptions, table paths and listings.
#include "dbase/table/dbf_table_source.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "base/native_errors.h"
#include "dbase/types/resource_strings.h"
#include "dbase/types/type_info_tables.h"
#include "dbase/table/dbf_cursor.h"
#include "dbase/table/field_codec.h"
#include "util/error.h"
#include "util/find_files.h"
#include "util/path.h"

DbfTableSource::DbfTableSource(DbfCursorSettings settings) : Settings(std::move(settings)) {
  // Loaded once per process: another connection's thread may be reading the table.
  static std::once_flag loaded;
  std::call_once(loaded, [] { dbfLogicalChars().load(dbfResourceString(DBF_RES_LOGICAL_CHARACTERS)); });
}

DbfTableSource::~DbfTableSource() = default;

UtStatus DbfTableSource::allocCursor(FlatCursor*& cursor) {
  cursor = new DbfCursor(this);
  return UTSUCCESS;
}

void DbfTableSource::describeColumn(const FlatSharedField& field, BaseColumnInfo& info) {
  const char type = field.getType();
  U16 visible = 0, total = 0;
  const BaseTypeInfo* rows = dbfTypeInfoTable(Settings.CreateType, visible, total);
  const U16 index = dbfTypeInfoIndex(Settings.CreateType, type);
  const BaseTypeInfo* row = rows && index < total ? &rows[index] : nullptr;
  if (!row || dbfNativeTypeForRow(*row) != type) {
    FlatCursorSource::describeColumn(field, info);
    return;
  }
  info.TypeName = row->TypeName;
  info.SqlType = row->SqlType;
  info.DecimalDigits = 0;
  info.FixedLength = false;
  info.Unsigned = (row->Attributes & BASE_TI_UNSIGNED) != 0;
  info.CaseSensitive = (row->Attributes & BASE_TI_CASE_SENSITIVE) != 0;
  info.Money = (row->Attributes & BASE_TI_MONEY) != 0;
  info.Searchable = row->Searchable;
  info.Nullable = field.isNullable() ? 1 : 0;
  if (const auto* f = dynamic_cast<const DbfSharedField*>(&field); f && !f->HoldsNull) {
    // NULL is stored as the empty value, which is what an insert that names no value gets.
    info.Nullable = 0;
    if (type == 'I' || type == 'Y' || type == 'b') info.DefaultValue = "0";
    else if (type == 'M') info.DefaultValue = "''";
  }
  switch (type) {
    case 'C':
      // Characters: at most one per stored byte; the application's form may take more bytes.
      info.ColumnSize = field.getWidth();
      if (const auto* f = dynamic_cast<const DbfSharedField*>(&field))
        info.OctetLength = f->TextOctetLength ? f->TextOctetLength : f->Width;
      info.FixedLength = true;
      break;
    case 'N':
    case 'F':
      info.ColumnSize = field.getPrecision();
      info.DecimalDigits = field.getScale();
      break;
    case 'D': info.ColumnSize = 10; break;
    case 'T': info.ColumnSize = 19; break;
    case 'L': info.ColumnSize = 1; break;
    case 'I': info.ColumnSize = 10; break;
    case 'Y':
      info.ColumnSize = row->ColumnSize;
      info.DecimalDigits = 4;
      break;
    default: info.ColumnSize = row->ColumnSize; break;  // b, and the long types M G P B
  }
}

namespace {

// The real (symbolic links resolved) form of `path`; for a file that does not exist, the real
// form of its directory followed by its name. False when not even the directory resolves.
bool realPathOf(const std::string& path, std::string& real) {
  if (char* r = ::realpath(path.c_str(), nullptr)) {
    real = r;
    std::free(r);
    return true;
  }
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* r = ::realpath(directory.c_str(), nullptr);
  if (!r) return false;
  real = r;
  std::free(r);
  real += '/';
  real += slash == std::string::npos ? path : path.substr(slash + 1);
  return true;
}

}  // namespace

UtStatus DbfTableSource::checkInsideDatabase(const std::string& path) const {
  if (Settings.AllowPathsOutside) return UTSUCCESS;
  std::string root, real;
  bool inside = false;
  if (realPathOf(Settings.Directory, root) && realPathOf(path, real)) {
    if (root.size() > 1 && root.back() == '/') root.pop_back();
    inside = real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
             (real[root.size()] == '/' || root == "/");
  } else {
    // Nothing to resolve: judge the text alone.
    std::string full, fullRoot;
    inside = bosfpath(path, &full) == UTSUCCESS && bosfpath(Settings.Directory, &fullRoot) == UTSUCCESS &&
             full.size() > fullRoot.size() && full.compare(0, fullRoot.size(), fullRoot) == 0 &&
             full[fullRoot.size()] == '/';
  }
  if (inside) return UTSUCCESS;
  addNativeResourceError(DBF_ERR_PATH_OUTSIDE) << ": " << path << " (the data directory is " << Settings.Directory
                                               << "; AllowPathsOutside=Yes allows it)";
  return UTFAILURE;
}

UtStatus DbfTableSource::qualifierDirectory(std::string_view qualifier, std::string& directory) const {
  if (qualifier.empty() || qualifier.front() == '/') {
    directory = qualifier.empty() ? Settings.Directory : std::string(qualifier);
    return UTSUCCESS;
  }
  // A relative qualifier is a directory below the data directory, not below the process's.
  return bospath(Settings.Directory, qualifier, "", &directory);
}

UtStatus DbfTableSource::composeTablePath(std::string_view qualifier, std::string_view tableName,
                                          std::string& path) const {
  std::string directory;
  if (qualifierDirectory(qualifier, directory)) return UTFAILURE;
  std::string extension = Settings.DbfExtension;
  for (char& c : extension)
    c = static_cast<char>(Settings.UpperCaseExtensions ? std::toupper(static_cast<unsigned char>(c))
                                                       : std::tolower(static_cast<unsigned char>(c)));
  // A name written with the data-file extension is that file: "emp.dbf" is EMP.DBF. Unquoted,
  // emp.dbf reaches here as the qualifier "emp" and the name "dbf".
  std::string name(tableName);
  if (bosHasExtension(name, Settings.DbfExtension)) {
    name.resize(name.size() - Settings.DbfExtension.size() - 1);
  } else if (!qualifier.empty() && qualifier.find('/') == std::string_view::npos &&
             bosEqualsAsciiCi(tableName, Settings.DbfExtension)) {
    std::string inQualifier, file, found;
    if (bospath(directory, tableName, extension, &inQualifier) == UTSUCCESS &&
        !bosFindFileIgnoringCase(inQualifier, &found) &&
        bospath(Settings.Directory, qualifier, extension, &file) == UTSUCCESS &&
        bosFindFileIgnoringCase(file, &found)) {
      path = found;
      return checkInsideDatabase(path);
    }
  }
  // An absolute name stands for itself (and is then held to the data directory like any other).
  const bool absolute = !name.empty() && name.front() == '/';
  std::string composed;
  if (bospath(absolute ? std::string_view() : std::string_view(directory), name, extension, &composed))
    return UTFAILURE;
  path = composed;
  std::string found;
  // The file in whatever case its name has on disk (SQL names are often written in another
  // case); a name given with another extension of its own is tried as it stands.
  if (bosFindFileIgnoringCase(composed, &found)) {
    path = found;
  } else if (!bosGetExtension(name).empty()) {
    std::string asGiven;
    if (bospath(absolute ? std::string_view() : std::string_view(directory), name, "", &asGiven) == UTSUCCESS &&
        bosFindFileIgnoringCase(asGiven, &found))
      path = found;
  }
  return checkInsideDatabase(path);
}

bool DbfTableSource::isFileOpen(std::string_view path) {
  SharedDescs.enterSharedListSemaphore();
  SharedDescs.removeUnusedSharedDescs();
  bool open = false;
  for (size_t i = 0; i < SharedDescs.getCount() && !open; ++i)
    open = SharedDescs.at(i)->isInitialized() && SharedDescs.at(i)->getFileName() == path;
  SharedDescs.exitSharedListSemaphore();
  return open;
}

UtStatus DbfTableSource::listTables(std::string_view qualifier, std::string_view pattern,
                                    std::vector<std::string>& names) const {
  names.clear();
  std::string directory;
  if (qualifierDirectory(qualifier, directory)) return UTFAILURE;
  // The tables of the directory, "dir/*", are held to the rule for table paths.
  std::string tablesOf;
  if (!qualifier.empty() && (bospath(directory, "*", "", &tablesOf) || checkInsideDatabase(tablesOf))) return UTFAILURE;
  std::vector<std::string> files;
  if (bosFindFiles(directory, "*." + Settings.DbfExtension, &files)) return UTFAILURE;
  const std::string_view wanted = pattern.empty() ? std::string_view("*") : pattern;
  for (const std::string& f : files) {
    std::string base = f.substr(0, f.size() - Settings.DbfExtension.size() - 1);
    if (!bosMatchFileName(wanted, base)) continue;
    // A link that leads outside is not one of the directory's tables.
    std::string path;
    const size_t mark = utCurrentErrors().getCount();
    const bool inside = bospath(directory, f, "", &path) == UTSUCCESS && checkInsideDatabase(path) == UTSUCCESS;
    utCurrentErrors().truncate(mark);
    if (inside) names.push_back(std::move(base));
  }
  std::sort(names.begin(), names.end());
  return UTSUCCESS;
}
