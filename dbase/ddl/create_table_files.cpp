// CREATE TABLE's files: the .dbf header and column descriptors, the memo file of the create
// type's layout, and the clearing of the table's UTDBF.INI section.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dbase/ddl/create_table.h"
#include "dbase/ddl/ddl_support.h"
#include "dbase/frame/connection.h"
#include "dbase/frame/error_helpers.h"
#include "dbase/table/dbf_format.h"
#include "dbase/table/memo_format.h"
#include "dbase/types/type_info_tables.h"
#include "util/endian.h"
#include "util/error.h"
#include "util/file.h"
#include "util/ini_file.h"
#include "util/path.h"

namespace {

constexpr const char* INDEX_ASSOCIATION_FILE = "UTDBF.INI";

// Clean-up after a failure that is already recorded: what the clean-up meets adds nothing.
void discardFile(const std::string& path) {
  const size_t mark = utCurrentErrors().getCount();
  if (bosFileDelete(path)) utCurrentErrors().truncate(mark);
}

bool isFox3(DbfTableType t) { return t == DBF_FOXPRO_3 || t == DBF_FOXPRO_3_DB; }

bool isMemoLike(char letter) { return letter == 'M' || letter == 'G' || letter == 'P' || letter == 'B'; }

bool rowNamed(DbfTableType type, U16 row, const char* name) {
  U16 visible = 0, total = 0;
  const BaseTypeInfo* table = dbfTypeInfoTable(type, visible, total);
  return row < total && std::strcmp(table[row].TypeName, name) == 0;
}

}  // namespace

DbfFieldDescriptor DbfCreateDesc::describeColumn(size_t i, U32 offset, U32& width, bool& memo) const {
  const FlatColumnDefinition& c = ColumnDefinitions[i];
  memo = false;
  const char letter = getLetter(i);
  DbfFieldDescriptor d;
  std::memcpy(d.Name, c.Name.data(), std::min<size_t>(c.Name.size(), DBF_MAX_FIELD_NAME_LEN));
  d.Type = static_cast<U8>(letter == 'b' ? 'B' : letter);
  if (dbfIsFoxType(Type)) d.Displacement = offset;
  width = dbfStoredWidth(Type, letter, c.Width);
  switch (letter) {
    case 'C':
      d.Width = static_cast<U8>(width & 0xFF);
      d.Decimals = static_cast<U8>(width >> 8);
      if (rowNamed(Type, c.TypeInfoRow, "CHAR BINARY")) d.Flags |= DBF_FIELD_BINARY;
      break;
    case 'N': case 'F':
      d.Width = static_cast<U8>(width);
      d.Decimals = static_cast<U8>(c.Scale);
      break;
    case 'Y': d.Width = 8; d.Decimals = 4; d.Flags |= DBF_FIELD_BINARY; break;
    case 'T': case 'I': d.Width = static_cast<U8>(width); d.Flags |= DBF_FIELD_BINARY; break;
    case 'b': d.Width = 8; d.Decimals = static_cast<U8>(c.Scale); d.Flags |= DBF_FIELD_BINARY; break;
    default:
      d.Width = static_cast<U8>(width);
      if (isMemoLike(letter)) {
        memo = true;
        if (rowNamed(Type, c.TypeInfoRow, "MEMO BINARY")) d.Flags |= DBF_FIELD_BINARY;
      }
      break;
  }
  return d;
}

UtStatus DbfCreateDesc::removeTableName() {
  BosPathParts parts;
  if (bosParseName(Path, &parts)) return UTFAILURE;
  std::string iniPath;
  if (bospath(parts.Directory, INDEX_ASSOCIATION_FILE, "", &iniPath)) return UTFAILURE;
  if (!bosexist(iniPath)) return UTSUCCESS;
  UtIni ini;
  if (ini.open(iniPath)) return UTFAILURE;
  const std::string section = parts.Name + "." + parts.Extension;
  for (const std::string& s : ini.getSections()) {
    if (bosEqualsAsciiCi(s, section)) return ini.deleteSection(s);
  }
  return UTSUCCESS;
}

UtStatus DbfCreateDesc::execute() {
  if (Connection.isTransactionStarted()) {
    addError(3828);
    return UTFAILURE;
  }
  // The state may have changed since parse: check again.
  const bool exists = dbfTableFileExists(Connection, Path);
  if (exists && !Replace) {
    addError(4010) << ": " << Path;
    return UTFAILURE;
  }
  // A table that another program removed may still be open here (the connection's virtual
  // table over the deleted file): it is let go, so that the new file is the one read.
  if (!exists && dbfReleaseTable(Connection, Path)) return UTFAILURE;
  if (Connection.isFileOpen(Path)) {
    addError(4019) << ": " << Path;
    return UTFAILURE;
  }
  const bool fox3 = isFox3(Type);

  // Header and descriptors, in memory.
  std::vector<U8> image(DBF_HEADER_SIZE, 0);
  DbfFileHeader header;
  header.Version = fox3 ? DBF_FOXPRO3_FILE : DBF_DBASE3_FILE;
  BosDate today;
  bosdate(&today);
  header.UpdateYear = static_cast<U8>(today.Year - 1900);
  header.UpdateMonth = today.Month;
  header.UpdateDay = today.Day;
  U32 recordLength = 1;
  U32 nullColumns = 0;
  bool hasMemo = false;
  const bool nullConstraints = fox3 && Connection.SupportsNotNull;
  for (size_t i = 0; i < ColumnDefinitions.size(); ++i) {
    const FlatColumnDefinition& c = ColumnDefinitions[i];
    U32 width = 0;
    bool memoColumn = false;
    DbfFieldDescriptor d = describeColumn(i, recordLength, width, memoColumn);
    hasMemo = hasMemo || memoColumn;
    if (nullConstraints && c.AllowNull) {
      d.Flags |= DBF_FIELD_NULLABLE;
      ++nullColumns;
    }
    recordLength += width;
    std::vector<U8> bytes(DBF_FIELD_DESC_SIZE, 0);
    d.encode(bytes);
    image.insert(image.end(), bytes.begin(), bytes.end());
  }
  if (nullColumns) {
    DbfFieldDescriptor d;
    std::memcpy(d.Name, DBF_NULL_FLAGS_NAME.data(), DBF_NULL_FLAGS_NAME.size());
    d.Type = '0';
    d.Width = static_cast<U8>((nullColumns + 7) / 8);
    d.Flags = DBF_FIELD_SYSTEM | DBF_FIELD_BINARY;
    d.Displacement = recordLength;
    recordLength += d.Width;
    std::vector<U8> bytes(DBF_FIELD_DESC_SIZE, 0);
    d.encode(bytes);
    image.insert(image.end(), bytes.begin(), bytes.end());
  }
  image.push_back(DBF_HEADER_TERMINATOR);
  if (fox3) image.insert(image.end(), DBF_BACKLINK_SIZE, 0);
  if (hasMemo) {
    if (fox3) header.TableFlags |= DBF_TABLE_HAS_MEMO;
    else if (Type == DBF_DBASE_4 || Type == DBF_DBASE_5) header.Version = 0x8B;
    else if (dbfIsFoxType(Type)) header.Version = DBF_FOXPRO_WITH_MEMO;
    else header.Version = 0x83;
  }
  header.HeaderLength = static_cast<U16>(image.size());
  header.RecordLength = ColumnDefinitions.empty() ? 0 : static_cast<U16>(recordLength);
  header.encode(image);

  const bool foxMemo = header.Version == DBF_FOXPRO_WITH_MEMO || (header.TableFlags & DBF_TABLE_HAS_MEMO);
  const std::string memoPath =
      dbfCompanionPath(Path, Connection.getDbfExt(), foxMemo ? Connection.getFptExt() : Connection.getDbtExt());

  // Both files are taken with the exclusive share lock before anything changes, so that a
  // table another program has open is left whole (1510).
  const bool memoExisted = hasMemo && bosexist(memoPath);
  BosFilePtr table, memo;
  auto openFile = [](const std::string& p, bool existed, BosFilePtr& f) {
    return bosFileOpen(p, BOS_OPEN_EXCLUSIVE | (existed ? BOS_OPEN_READ_WRITE : BOS_OPEN_CREATE_READ_WRITE), &f);
  };
  // Only files this statement created (or emptied) are deleted after a failure.
  bool madeTable = false, madeMemo = false;
  auto release = [&]() {
    memo.reset();
    table.reset();
    if (madeTable) discardFile(Path);
    if (madeMemo) discardFile(memoPath);
    return UTFAILURE;
  };
  if (openFile(Path, exists, table)) return release();
  madeTable = !exists;
  if (hasMemo && openFile(memoPath, memoExisted, memo)) return release();
  madeMemo = hasMemo && !memoExisted;
  // A stale association section must not attach a former table's indexes to the new one:
  // cleared before the new table is written.
  if (!fox3 && removeTableName()) return release();

  UtStatus st = UTSUCCESS;
  if (hasMemo) {
    const std::vector<U8> block = dbfNewMemoHeader(Type, memoPath);
    st = bosFileSetSize(memo.get(), 0);
    if (!st) st = bosFileWrite(memo.get(), 0, block.data(), static_cast<U32>(block.size()));
  }
  if (!st) st = bosFileSetSize(table.get(), 0);
  // The header last: a table is complete once its header is there.
  if (!st) st = bosFileWrite(table.get(), 0, image.data(), static_cast<U32>(image.size()));
  if (!st) st = bosFileClose(&memo);
  if (!st) st = bosFileClose(&table);
  if (st) {
    // The files are emptied or half written by now: none is kept.
    madeTable = true;
    madeMemo = hasMemo;
    return release();
  }
  return UTSUCCESS;
}
