// PACK; see pack_table.h.
#include "dbase/ddl/pack_table.h"

#include <vector>

#include "dbase/ddl/ddl_support.h"
#include "dbase/ddl/index_ddl_support.h"
#include "dbase/ddl/index_replacement.h"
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
#include "util/path.h"

namespace {

// Carries out the PACK statement: parse() takes the table name, and execute() calls rewrite() and
// then gives the table back to the connection. rewrite() takes the table and its memo file
// exclusively, finds the indexes, and lets dbfPackFiles do the copying. Two callbacks tie the
// indexes into that work: one builds them from the packed copy before the exchange, the other
// swaps them in after it. The memo file's name is derived from the table's header, read through a
// short-lived read-only handle.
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

// Leaves `memoPath` empty when the table has no memo. The name is only composed here; whether the
// file exists is for the caller to test.
UtStatus dbfMemoPathOf(DbfConnection& connection, const std::string& path, std::string& memoPath) {
  memoPath.clear();
  DbfFileHeader h;
  if (readHeader(path, h)) return UTFAILURE;
  const bool vfp = (h.Version & 0xF0) == 0x30;
  const bool fox = vfp || h.Version == DBF_FOXPRO_WITH_MEMO;
  // Versions 0x30 to 0x3F keep the memo mark in the table flags, the others in a bit of the
  // version byte itself.
  const bool hasMemo = vfp ? (h.TableFlags & DBF_TABLE_HAS_MEMO) != 0 : (h.Version & DBF_DBT_ATTACHED) != 0;
  if (hasMemo)
    memoPath = dbfCompanionPath(path, connection.getDbfExt(), fox ? connection.getFptExt() : connection.getDbtExt());
  return UTSUCCESS;
}

UtStatus dbfTakeTableForRewrite(DbfConnection& connection, const std::string& qualifier, const std::string& tableName,
                                std::string& path, std::string& memoPath,
                                DbfExclusiveHold& hold) {
  DbfTableSource* source = connection.getTableSource();
  if (!source || source->composeTablePath(qualifier, tableName, path)) return UTFAILURE;
  if (!bosexist(path)) {
    addError(4036) << ": " << path;
    return UTFAILURE;
  }
  // The connection lets go of the table first, since its own open handles would stand in the way
  // of the exclusive hold.
  if (dbfReleaseTable(connection, path)) return UTFAILURE;
  if (dbfMemoPathOf(connection, path, memoPath)) return UTFAILURE;
  // A memo file that is missing holds no values; a pointer that names one fails the statement.
  if (!memoPath.empty() && !bosexist(memoPath)) memoPath.clear();
  // The order matters: rewrite() takes the first held file as the table and the second as the
  // memo.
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

// rewrite() is a separate method so that its exclusive holds are released on return, before the
// table is restored; the restore runs after a failure too.
UtStatus DbfPackDesc::execute() {
  const UtStatus st = rewrite();
  dbfRestoreTable(Connection);
  return st;
}

UtStatus DbfPackDesc::rewrite() {
  // Tested again because a transaction may have started since the statement was parsed.
  if (Connection.isTransactionStarted()) {
    addError(DBF_ERR_PACK_IN_TRANSACTION);
    return UTFAILURE;
  }
  std::string path, memoPath;
  DbfExclusiveHold hold;
  if (dbfTakeTableForRewrite(Connection, Qualifier, TableName, path, memoPath, hold)) return UTFAILURE;
  DbfPackJob job;
  job.TablePath = path;
  job.MemoPath = memoPath;
  job.Table = hold.Files[0].get();
  job.Memo = memoPath.empty() ? nullptr : hold.Files[1].get();
  // Every index of the table is built anew from the packed records before any original
  // changes, and exchanged into place once the packed table is; a failure puts back the old
  // indexes, table and memo. The packed table is held from its build on, so that no other
  // program opens it before its indexes are in place.
  DbfIndexReplacement indexes;
  std::vector<std::string> inUse;
  std::string name;
  // The same call as in dbfPackFiles, so these are the names it will use, and no index may be
  // built under one of them.
  if (bosTemporaryName(path, 2, &name)) return UTFAILURE;
  inUse.push_back(name);
  if (!memoPath.empty()) {
    if (bosTemporaryName(memoPath, 2, &name)) return UTFAILURE;
    inUse.push_back(memoPath);
    inUse.push_back(name);
  }
  if (indexes.find(path, inUse)) return UTFAILURE;
  // Declared out here so that the hold taken in the callback lasts beyond it, through commit().
  DbfExclusiveHold packed;
  job.BeforeExchange = [&](const std::string& packedTable) {
    if (indexes.empty()) return UTSUCCESS;
    if (dbfHoldExclusively({packedTable}, packed)) return UTFAILURE;
    return indexes.build(path, packed.Files[0].get(), dbfIndexSortMemory());
  };
  job.AfterExchange = [&]() { return indexes.commit(); };
  if (dbfPackFiles(job)) return UTFAILURE;
  // The old index files are what a rollback would put back, so they go only after the pack has
  // succeeded. On an earlier return the destructor of `indexes` restores them.
  indexes.discardOld();
  return UTSUCCESS;
}
