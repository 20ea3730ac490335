// The connection's table source: cursors, column descriptions, table paths and listings.
#include "dbase/table/dbf_table_source.h"

#include <algorithm>
#include <cctype>
#include <mutex>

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
  switch (type) {
    case 'C':
      info.ColumnSize = field.getWidth();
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

UtStatus DbfTableSource::composeTablePath(std::string_view qualifier, std::string_view tableName,
                                          std::string& path) const {
  const std::string_view directory = qualifier.empty() ? std::string_view(Settings.Directory) : qualifier;
  std::string extension = Settings.DbfExtension;
  for (char& c : extension)
    c = static_cast<char>(Settings.UpperCaseExtensions ? std::toupper(static_cast<unsigned char>(c))
                                                       : std::tolower(static_cast<unsigned char>(c)));
  std::string composed;
  if (bospath(directory, tableName, extension, &composed)) return UTFAILURE;
  path = composed;
  if (bosFileKind(composed) == BOS_KIND_FILE) return UTSUCCESS;

  // The other case of the extension.
  std::string other = extension;
  for (char& c : other)
    c = static_cast<char>(Settings.UpperCaseExtensions ? std::tolower(static_cast<unsigned char>(c))
                                                       : std::toupper(static_cast<unsigned char>(c)));
  std::string candidate;
  if (bospath(directory, tableName, other, &candidate) == UTSUCCESS && bosFileKind(candidate) == BOS_KIND_FILE) {
    path = candidate;
    return UTSUCCESS;
  }
  // A name given with its extension.
  if (!bosGetExtension(tableName).empty() && bospath(directory, tableName, "", &candidate) == UTSUCCESS &&
      bosFileKind(candidate) == BOS_KIND_FILE) {
    path = candidate;
    return UTSUCCESS;
  }
  // A file whose name differs only in case (SQL names are often written in another case).
  if (tableName.find('/') == std::string_view::npos) {
    const size_t mark = utCurrentErrors().getCount();
    std::vector<std::string> names;
    if (bosFindFiles(directory, "*", &names) == UTSUCCESS) {
      const std::string wanted = std::string(tableName) + "." + extension;
      for (const std::string& n : names) {
        if (bosEqualsAsciiCi(n, wanted) && bospath(directory, n, "", &candidate) == UTSUCCESS) {
          path = candidate;
          break;
        }
      }
    }
    utCurrentErrors().truncate(mark);
  }
  return UTSUCCESS;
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
  const std::string_view directory = qualifier.empty() ? std::string_view(Settings.Directory) : qualifier;
  std::vector<std::string> files;
  if (bosFindFiles(directory, "*." + Settings.DbfExtension, &files)) return UTFAILURE;
  const std::string_view wanted = pattern.empty() ? std::string_view("*") : pattern;
  for (const std::string& f : files) {
    std::string base = f.substr(0, f.size() - Settings.DbfExtension.size() - 1);
    if (bosMatchFileName(wanted, base)) names.push_back(std::move(base));
  }
  std::sort(names.begin(), names.end());
  return UTSUCCESS;
}
