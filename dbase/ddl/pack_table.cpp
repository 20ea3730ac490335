// PACK; see pack_table.h.
#include "dbase/ddl/pack_table.h"

#include <vector>

#include "dbase/ddl/ddl_support.h"
#include "dbase/ddl/pack_files.h"
#include "dbase/frame/connection.h"
#include "dbase/frame/error_helpers.h"
#include "dbase/table/dbf_format.h"
#include "dbase/table/dbf_table_source.h"
#include "flat/engine_errors.h"
#include "flat/flat_ddl_desc.h"
#include "flat/sql_lexer.h"
#include "util/error.h"
#include "util/file.h"
#include "util/ini_file.h"
#include "util/path.h"

namespace {

UtStatus readHeader(const std::string& path, DbfFileHeader& h) {
  BosFilePtr f;
  if (bosFileOpen(path, BOS_OPEN_READ, &f)) return UTFAILURE;
  U8 bytes[DBF_HEADER_SIZE];
  U32 got = 0;
  if (bosFileRead(f.get(), 0, bytes, sizeof bytes, &got)) return UTFAILURE;
  if (got < DBF_HEADER_SIZE || !h.decode(bytes) || !dbfIsAcceptedVersion(h.Version)) {
    addError(DBF_ERR_INVALID_FILE) << ": " << path;
    return UTFAILURE;
  }
  return UTSUCCESS;
}

}  // namespace

UtStatus dbfRefuseIndexedTable(DbfConnection& connection, const std::string& path, std::string_view statement) {
  DbfFileHeader h;
  if (readHeader(path, h)) return UTFAILURE;
  const std::string ext = connection.getDbfExt();
  bool indexed = (h.TableFlags & DBF_TABLE_HAS_PRODUCTION) != 0 ||
                 bosexist(dbfCompanionPath(path, ext, connection.getMdxExt())) ||
                 bosexist(dbfCompanionPath(path, ext, connection.getCdxExt()));
  BosPathParts parts;
  if (bosParseName(path, &parts)) return UTFAILURE;
  std::string iniPath;
  if (bospath(parts.Directory, "UTDBF.INI", "", &iniPath)) return UTFAILURE;
  if (!indexed && bosexist(iniPath)) {
    UtIni ini;
    if (ini.open(iniPath)) return UTFAILURE;
    const std::string section = parts.Name + "." + parts.Extension;
    for (const std::string& s : ini.getSections()) {
      if (!bosEqualsAsciiCi(s, section)) continue;
      const std::optional<std::string> first = ini.getEntry(s, "MAINTAIN0");
      if (first && !first->empty()) indexed = true;
    }
  }
  if (!indexed) return UTSUCCESS;
  flatAddError(FLAT_ERR_NOT_SUPPORTED, "Optional feature not implemented: ")
      << statement << " of a table with indexes is not supported yet (its indexes could not be rebuilt): " << path;
  return UTFAILURE;
}

UtStatus dbfMemoPathOf(DbfConnection& connection, const std::string& path, std::string& memoPath) {
  memoPath.clear();
  DbfFileHeader h;
  if (readHeader(path, h)) return UTFAILURE;
  const bool vfp = (h.Version & 0xF0) == 0x30;
  const bool fox = vfp || h.Version == DBF_FOXPRO_WITH_MEMO;
  const bool hasMemo = vfp ? (h.TableFlags & DBF_TABLE_HAS_MEMO) != 0 : (h.Version & DBF_DBT_ATTACHED) != 0;
  if (hasMemo)
    memoPath = dbfCompanionPath(path, connection.getDbfExt(), fox ? connection.getFptExt() : connection.getDbtExt());
  return UTSUCCESS;
}

UtStatus dbfTakeTableForRewrite(DbfConnection& connection, const std::string& qualifier, const std::string& tableName,
                                std::string_view statement, std::string& path, std::string& memoPath,
                                DbfExclusiveHold& hold) {
  DbfTableSource* source = connection.getTableSource();
  if (!source || source->composeTablePath(qualifier, tableName, path)) return UTFAILURE;
  if (!bosexist(path)) {
    addError(4036) << ": " << path;
    return UTFAILURE;
  }
  if (dbfReleaseTable(connection, path)) return UTFAILURE;
  if (dbfRefuseIndexedTable(connection, path, statement)) return UTFAILURE;
  if (dbfMemoPathOf(connection, path, memoPath)) return UTFAILURE;
  // A memo file that is missing holds no values; a pointer that names one fails the statement.
  if (!memoPath.empty() && !bosexist(memoPath)) memoPath.clear();
  std::vector<std::string> files = {path};
  if (!memoPath.empty()) files.push_back(memoPath);
  return dbfHoldExclusively(files, hold);
}

UtStatus DbfPackDesc::parse(std::string_view text) {
  if (Connection.isTransactionStarted()) {
    addError(DBF_ERR_PACK_IN_TRANSACTION);
    return UTFAILURE;
  }
  if (dbfRefuseContainerDdl(Connection, "PACK")) return UTFAILURE;
  const std::vector<FlatToken> t = flatLexSql(text);
  size_t pos = 1;  // after PACK
  std::string extension;
  if (!flatParseTableName(t, pos, Connection.getDbfExt(), Qualifier, TableName, extension)) return UTFAILURE;
  if (t[pos].isPunct(';')) ++pos;
  if (t[pos].Kind != FlatTokenKind::End) {
    flatAddError(FLAT_ERR_SYNTAX, "syntax error: expected the end of the statement at \"") << t[pos].Text << "\"";
    return UTFAILURE;
  }
  if (!extension.empty()) TableName += "." + extension;
  return UTSUCCESS;
}

UtStatus DbfPackDesc::execute() {
  const UtStatus st = rewrite();
  dbfRestoreTable(Connection);
  return st;
}

UtStatus DbfPackDesc::rewrite() {
  if (Connection.isTransactionStarted()) {
    addError(DBF_ERR_PACK_IN_TRANSACTION);
    return UTFAILURE;
  }
  std::string path, memoPath;
  DbfExclusiveHold hold;
  if (dbfTakeTableForRewrite(Connection, Qualifier, TableName, "PACK", path, memoPath, hold)) return UTFAILURE;
  DbfPackJob job;
  job.TablePath = path;
  job.MemoPath = memoPath;
  job.Table = hold.Files[0].get();
  job.Memo = memoPath.empty() ? nullptr : hold.Files[1].get();
  return dbfPackFiles(job);
}
