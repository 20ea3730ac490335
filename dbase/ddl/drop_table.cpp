// DROP TABLE; see drop_table.h.
#include "dbase/ddl/drop_table.h"

#include <array>

#include "dbase/ddl/ddl_support.h"
#include "dbase/frame/connection.h"
#include "dbase/frame/error_helpers.h"
#include "dbase/frame/statement.h"
#include "dbase/table/dbf_table_source.h"
#include "util/error.h"
#include "util/file.h"
#include "util/ini_file.h"
#include "util/path.h"

namespace {

// Drops a table by deleting files. execute() runs remove(), which resolves the path, makes the
// connection let go of the table, refuses tables linked to a container, takes the exclusive hold
// and only then deletes. These steps must stay ahead of the first deletion, because a refusal then
// leaves the files whole. After the locked files are gone, the table's section in the index
// association file is worked through and removed.
constexpr const char* INDEX_ASSOCIATION_FILE = "UTDBF.INI";

bool hasIndexExtension(DbfConnection& c, std::string_view path) {
  for (const char* e : {c.getNdxExt(), c.getNtxExt(), c.getIdxExt(), c.getMdxExt(), c.getCdxExt()})
    if (bosHasExtension(path, e)) return true;
  return false;
}

}  // namespace

DbfDropTableDesc::DbfDropTableDesc(DbfStatement& statement) : Connection(statement.getDbfOwnerCon()) {}

std::string DbfDropTableDesc::tableExtension() const { return Connection.getDbfExt(); }

UtStatus DbfDropTableDesc::resolvePath(std::string& path) const {
  DbfTableSource* source = Connection.getTableSource();
  if (!source) {
    addError(4036) << ": " << TableName;
    return UTFAILURE;
  }
  return source->composeTablePath(Qualifier, TableName, path);
}

// Both arguments are ignored; the path comes from Qualifier and TableName through resolvePath(),
// as in remove().
UtStatus DbfDropTableDesc::canDropTableName(const std::string&, const std::string&) {
  if (dbfRefuseContainerDdl(Connection, "DROP TABLE")) return UTFAILURE;
  std::string path;
  if (resolvePath(path)) return UTFAILURE;
  if (!bosexist(path)) {
    addError(4036) << ": " << path;
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus DbfDropTableDesc::execute() {
  const UtStatus st = remove();
  // A table that is still there (the drop failed) gets its virtual tables back.
  if (st) dbfRestoreTable(Connection);
  return st;
}

UtStatus DbfDropTableDesc::remove() {
  if (dbfRefuseContainerDdl(Connection, "DROP TABLE")) return UTFAILURE;
  std::string path;
  if (resolvePath(path)) return UTFAILURE;
  if (!bosexist(path)) {
    addError(1202) << ": " << path;
    return UTFAILURE;
  }
  if (dbfReleaseTable(Connection, path)) return UTFAILURE;
  std::string container;
  // The link is read out of the table file itself, so this has to come before the deletion.
  if (dbfReadContainerLink(path, container)) return UTFAILURE;
  if (!container.empty()) {
    addError(1288) << ": " << container;
    return UTFAILURE;
  }
  const std::string ext = Connection.getDbfExt();
  const std::array<std::string, 4> companions = {
      dbfCompanionPath(path, ext, Connection.getDbtExt()), dbfCompanionPath(path, ext, Connection.getFptExt()),
      dbfCompanionPath(path, ext, Connection.getMdxExt()), dbfCompanionPath(path, ext, Connection.getCdxExt())};
  DbfExclusiveHold hold;
  if (dbfHoldExclusively({path, companions[0], companions[1], companions[2], companions[3]}, hold)) return UTFAILURE;

  // The table first: once it is gone nothing names the other files.
  if (bosFileDelete(path)) return UTFAILURE;
  for (const std::string& c : companions)
    if (bosFileDelete(c)) return UTFAILURE;
  hold.release();

  BosPathParts parts;
  if (bosParseName(path, &parts)) return UTFAILURE;
  std::string iniPath;
  if (bospath(parts.Directory, INDEX_ASSOCIATION_FILE, "", &iniPath)) return UTFAILURE;
  if (!bosexist(iniPath)) return UTSUCCESS;
  UtIni ini;
  if (ini.open(iniPath)) return UTFAILURE;
  // The section is named after the file with its extension, such as orders.dbf, and is matched
  // without regard to case.
  const std::string section = parts.Name + "." + parts.Extension;
  std::string sectionName;
  for (const std::string& s : ini.getSections())
    if (bosEqualsAsciiCi(s, section)) sectionName = s;
  if (sectionName.empty()) return UTSUCCESS;
  // Entries are numbered from MAINTAIN0 without gaps: the first missing or empty one ends the
  // loop, so with 0, 1 and 3 present, 3 is not reached.
  for (int n = 0;; ++n) {
    const std::optional<std::string> entry = ini.getEntry(sectionName, "MAINTAIN" + std::to_string(n));
    if (!entry || entry->empty()) break;
    std::string file = *entry;
    // An entry without an extension gets the connection's .ndx extension, so it can pass the
    // extension test below.
    if (bosGetExtension(file).empty()) file += std::string(".") + Connection.getNdxExt();
    // Only index files beside the table: an entry naming another directory or another kind
    // of file is left alone.
    if (file.find('/') != std::string::npos || !hasIndexExtension(Connection, file)) continue;
    std::string indexPath;
    if (bospath(parts.Directory, file, "", &indexPath)) return UTFAILURE;
    // An index file that can't be deleted yields a warning only: the table is already gone, and
    // the remaining entries and the section still have to be dealt with.
    if (bosFileDelete(indexPath)) utCurrentErrors().setWarning();
  }
  return ini.deleteSection(sectionName);
}
