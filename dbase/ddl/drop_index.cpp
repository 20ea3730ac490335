// DROP INDEX; see drop_index.h.
#include "dbase/ddl/drop_index.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "dbase/ddl/ddl_support.h"
#include "dbase/ddl/index_build.h"
#include "dbase/ddl/index_check.h"
#include "dbase/ddl/index_ddl_support.h"
#include "dbase/formats/cdx_tag_directory.h"
#include "dbase/formats/mdx_tags.h"
#include "dbase/frame/connection.h"
#include "dbase/frame/error_helpers.h"
#include "dbase/frame/statement.h"
#include "dbase/index/utdbf_ini.h"
#include "dbase/table/dbf_table_source.h"
#include "flat/engine_errors.h"
#include "flat/sql_lexer.h"
#include "flat/syntax_error.h"
#include "util/error.h"
#include "util/find_files.h"
#include "util/path.h"
#include "util/strings.h"

namespace {

constexpr size_t TAG_NAME_LIMIT = 10;
constexpr U32 ODBC_INDEX_NOT_FOUND = 55;
constexpr U32 WARN_ONLY_IN_INI = 1237;

// A name that cannot be split is returned whole, so a comparison with it still works on something.
std::string baseName(const std::string& file) {
  BosPathParts parts;
  if (bosParseName(file, &parts)) return file;
  return parts.Name;
}

UtStatus unexpected(const FlatToken& t) {
  flatAddError(FLAT_ERR_SYNTAX, "syntax error in DROP INDEX at \"") << t.Text << "\"";
  return UTFAILURE;
}

// A file name of tokens (names, periods, numbers) from t[pos] up to "/", ON or the end.
std::string fileNameAt(const std::vector<FlatToken>& t, size_t& pos) {
  // Tokens are joined without the blanks between them, so emp . ndx reads as emp.ndx. A token of
  // another kind ends the name and is left for parse() to judge.
  std::string name;
  while (t[pos].Kind != FlatTokenKind::End && !t[pos].isPunct('/') && !t[pos].isWord("ON") && !t[pos].isPunct(';')) {
    if (t[pos].isName()) name += t[pos].name();
    else if (t[pos].isPunct('.') || t[pos].Kind == FlatTokenKind::Number) name += t[pos].Text;
    else break;
    ++pos;
  }
  return name;
}

// A file that is already gone is fine, and a failed delete leaves no error behind, so the failure
// that led here stays the one reported.
void discard(const std::string& path) {
  const size_t mark = utCurrentErrors().getCount();
  if (bosexist(path) && bosFileDelete(path)) utCurrentErrors().truncate(mark);
}

// Takes the tag out of a copy of the compound file (`temporary`, its name with '$' last); `left`
// gets the number of tags that remain. The copy is deleted on failure.
UtStatus removeTagInCopy(const std::string& path, const std::string& tag, bool mdx, std::string* temporary, U32* left) {
  // The original file is only read here. The MDX branch edits the copy through one open file, the
  // CDX branch through CdxFile, which works by path; both sync the copy, since drop() may rename
  // it over the original.
  if (bosTemporaryName(path, 1, temporary)) return UTFAILURE;
  UtStatus st = dbfCopyIndexFile(path, *temporary);
  if (st == UTSUCCESS && mdx) {
    BosFilePtr f;
    st = bosFileOpen(*temporary, BOS_OPEN_READ_WRITE, &f) == UTSUCCESS &&
                 dbfRemoveTagFromMdx(f.get(), tag, left) == UTSUCCESS && bosFileSync(f.get()) == UTSUCCESS
             ? UTSUCCESS
             : UTFAILURE;
  } else if (st == UTSUCCESS) {
    std::unique_ptr<CdxFile> cdx;
    std::vector<CdxTagEntry> tags;
    st = CdxFile::open(*temporary, true, &cdx) == UTSUCCESS && cdx->removeTag(tag) == UTSUCCESS &&
                 cdx->listTags(&tags) == UTSUCCESS
             ? UTSUCCESS
             : UTFAILURE;
    *left = static_cast<U32>(tags.size());
    // The CdxFile is let go before the copy is opened again for the sync, so the two never have it
    // open together.
    cdx.reset();
    if (st == UTSUCCESS) {
      BosFilePtr f;
      st = bosFileOpen(*temporary, BOS_OPEN_READ_WRITE, &f) == UTSUCCESS && bosFileSync(f.get()) == UTSUCCESS ? UTSUCCESS
                                                                                                             : UTFAILURE;
    }
  }
  if (st) discard(*temporary);
  return st;
}

// A file that cannot be opened or read counts as one without the tag; its errors are dropped.
bool hasTag(const std::string& path, const std::string& tag) {
  const size_t mark = utCurrentErrors().getCount();
  std::vector<std::unique_ptr<DbfIndexCheck>> checks;
  const DbfIndexFileKind kind = dbfIndexKindOfExtension(bosGetExtension(path));
  const bool found = dbfOpenIndexChecks(path, kind, tag, &checks) == UTSUCCESS && !checks.empty();
  utCurrentErrors().truncate(mark);
  return found;
}

}  // namespace

DbfDropIndexDesc::DbfDropIndexDesc(DbfStatement& statement) : Connection(statement.getDbfOwnerCon()) {}

// Only sorts the text into Tag, IndexName, TableName and StandardForm; drop() turns these into
// paths. Accepted are /tag ON table, file with an optional /tag and ON table, table.index, and
// table.file.ext. A later branch of the chain below relies on the earlier ones having failed, so
// their order matters.
UtStatus DbfDropIndexDesc::parse(std::string_view text) {
  if (dbfRefuseContainerDdl(Connection, "DROP INDEX")) return UTFAILURE;
  const std::vector<FlatToken> t = flatLexSql(text);
  // The first two tokens are taken to be DROP and INDEX; they are not tested here.
  size_t pos = 2;  // after DROP INDEX
  if (t[pos].isPunct('/')) {
    ++pos;
    if (!t[pos].isName()) {
      addError(3880);
      return UTFAILURE;
    }
    Tag = strUpperCopy(t[pos++].name());
  } else {
    IndexName = fileNameAt(t, pos);
    if (IndexName.empty()) {
      addError(3880);
      return UTFAILURE;
    }
    if (t[pos].isPunct('/')) {
      ++pos;
      if (!t[pos].isName()) return unexpected(t[pos]);
      Tag = strUpperCopy(t[pos++].name());
    }
  }
  // Ten characters pass and eleven fail with 3835. A name in the table.index form is not in Tag
  // yet, so resolveStandard() repeats the test.
  if (Tag.size() > TAG_NAME_LIMIT) {
    addFlatSyntaxError(3835) << ": " << Tag;
    return UTFAILURE;
  }
  // With ON, the periods stay in the index name: a.b ON emp means index a.b, not index b of table
  // a.
  if (t[pos].isWord("ON")) {
    ++pos;
    TableName = fileNameAt(t, pos);
    if (TableName.empty()) {
      addError(3881);
      return UTFAILURE;
    }
  } else if (Tag.empty() && IndexName.find('.') != std::string::npos &&
             dbfIndexKindOfExtension(bosGetExtension(IndexName)) == DbfIndexFileKind::None) {
    // table.index
    StandardForm = true;
    // Split at the first period: emp.empno gives table emp and index empno. A name like emp.ndx
    // does not get here, because its extension is that of an index file; it stays a file name
    // without a table.
    const size_t period = IndexName.find('.');
    TableName = IndexName.substr(0, period);
    IndexName = IndexName.substr(period + 1);
  } else if (Tag.empty() && std::count(IndexName.begin(), IndexName.end(), '.') >= 2) {
    // table.file.ext: the index file beside the table
    const size_t period = IndexName.find('.');
    // For example, emp.byname.ndx gives table emp and file byname.ndx.
    TableName = IndexName.substr(0, period);
    IndexName = IndexName.substr(period + 1);
  } else if (!Tag.empty() && IndexName.empty()) {
    addError(3881);
    return UTFAILURE;
  } else if (Tag.empty() && IndexName.find('.') == std::string::npos) {
    // A bare name such as empno tells neither a table nor a file type, so it is refused unless ON
    // or a tag came with it.
    addFlatSyntaxError(4032) << ": " << IndexName;
    return UTFAILURE;
  }
  if (t[pos].isPunct(';')) ++pos;
  if (t[pos].Kind != FlatTokenKind::End) return unexpected(t[pos]);
  // Directories cannot be given in the statement; drop() places a named file in the table's
  // directory, or in the default one when no table is named.
  if (IndexName.find('/') != std::string::npos || TableName.find('/') != std::string::npos ||
      (!IndexName.empty() && IndexName.front() == '.')) {
    addError(1229) << ": " << IndexName;
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus DbfDropIndexDesc::execute() {
  // The exclusive hold is a local of drop() and has ended when it returns. dbfRestoreTable() needs
  // that, and it runs after a failure too, so that prepared statements get their tables back.
  const UtStatus st = drop();
  dbfRestoreTable(Connection);
  return st;
}

UtStatus DbfDropIndexDesc::resolveStandard(const std::string& tablePath) {
  std::string directory, section;
  if (dbfIniSectionOf(tablePath, &directory, &section)) return UTFAILURE;
  DbfIni ini;
  if (ini.open(directory)) return UTFAILURE;
  std::string entry;
  for (U32 n = 0; entry.empty(); ++n) {
    const std::string name = ini.getMaintained(section, n);
    // Entries are numbered from 0 and the first empty one ends the list.
    if (name.empty()) break;
    if (bosEqualsAsciiCi(baseName(name), IndexName)) entry = name;
  }
  if (!entry.empty()) {
    // Tells drop() that an entry exists, so that a file that is gone leads to the entry's removal
    // and a warning instead of an error.
    FoundInIni = true;
    // An entry without an extension means an NDX file, and one that does not start with a slash
    // lies in the table's directory.
    if (bosGetExtension(entry).empty()) entry += std::string(".") + Connection.getNdxExt();
    IndexPath = entry;
    if (entry.front() != '/' && bospath(directory, entry, "", &IndexPath)) return UTFAILURE;
    return UTSUCCESS;
  }
  // A UNIQUE entry names a file, or a tag of a compound file.
  for (U32 n = 0;; ++n) {
    std::string file, tag;
    ini.getUnique(section, n, file, tag);
    if (file.empty()) break;
    const bool isTag = !tag.empty() && bosEqualsAsciiCi(tag, IndexName);
    // An entry with a tag matches by that tag alone, never by its file name; an entry without one
    // matches by the file's base name.
    if (!isTag && !(tag.empty() && bosEqualsAsciiCi(baseName(file), IndexName))) continue;
    FoundInIni = true;
    if (isTag) Tag = strUpperCopy(tag);
    IndexPath = file;
    if (file.front() != '/' && bospath(directory, file, "", &IndexPath)) return UTFAILURE;
    return UTSUCCESS;
  }
  Tag = strUpperCopy(IndexName);
  if (Tag.size() > TAG_NAME_LIMIT) {
    addFlatSyntaxError(3835) << ": " << Tag;
    return UTFAILURE;
  }
  const std::string dataExt = Connection.getDbfExt();
  const std::string mdx = dbfCompanionPath(tablePath, dataExt, Connection.getMdxExt());
  const std::string cdx = dbfCompanionPath(tablePath, dataExt, Connection.getCdxExt());
  // The MDX file wins only if it has the tag; otherwise an existing CDX file is taken. With
  // neither, the MDX path is kept so that the not-found error has a file to name.
  IndexPath = bosexist(mdx) && hasTag(mdx, Tag) ? mdx : bosexist(cdx) ? cdx : mdx;
  return UTSUCCESS;
}

// Works in three stages: the parsed names become IndexPath and tablePath, the file and tag are
// checked, and the files are changed. Up to the exclusive hold nothing is written, except when the
// index file is missing and only its UTDBF.INI entries are removed.
UtStatus DbfDropIndexDesc::drop() {
  if (dbfRefuseContainerDdl(Connection, "DROP INDEX")) return UTFAILURE;
  DbfTableSource* source = Connection.getTableSource();
  if (!source) return UTFAILURE;
  std::string tablePath;
  if (!TableName.empty()) {
    if (source->composeTablePath("", TableName, tablePath)) return UTFAILURE;
    if (!dbfTableFileExists(Connection, tablePath)) {
      addError(4036) << ": " << tablePath;
      return UTFAILURE;
    }
  }
  const std::string dataExt = Connection.getDbfExt();
  if (StandardForm) {
    if (resolveStandard(tablePath)) return UTFAILURE;
  } else if (IndexName.empty()) {
    const std::string mdx = dbfCompanionPath(tablePath, dataExt, Connection.getMdxExt());
    const std::string cdx = dbfCompanionPath(tablePath, dataExt, Connection.getCdxExt());
    // The CDX file is chosen only when it exists and the MDX file does not.
    IndexPath = bosexist(mdx) || !bosexist(cdx) ? mdx : cdx;
  } else {
    std::string name = IndexName;
    // Without an extension, empno ON emp means an NDX file, while emp/empno means an MDX file.
    if (bosGetExtension(name).empty())
      name += std::string(".") + (Tag.empty() ? Connection.getNdxExt() : Connection.getMdxExt());
    std::string directory;
    if (!tablePath.empty()) {
      BosPathParts parts;
      if (bosParseName(tablePath, &parts)) return UTFAILURE;
      directory = parts.Directory;
    } else if (source->composeTablePath("", "x", directory) == UTSUCCESS) {
      BosPathParts parts;
      if (bosParseName(directory, &parts)) return UTFAILURE;
      directory = parts.Directory;
    } else {
      return UTFAILURE;
    }
    if (bospath(directory, name, "", &IndexPath)) return UTFAILURE;
  }
  // This also covers paths taken from UTDBF.INI, which can be absolute and so lie outside the
  // table's directory.
  if (source->checkInsideDatabase(IndexPath)) return UTFAILURE;
  std::string found;
  if (bosFindFileIgnoringCase(IndexPath, &found)) {
    IndexPath = found;
  } else if (bosHasExtension(IndexPath, "mdx")) {
    std::string cdx;
    if (bosReplaceExtension(IndexPath, Connection.getCdxExt(), &cdx)) return UTFAILURE;
    if (bosFindFileIgnoringCase(cdx, &found)) IndexPath = found;
  }
  const DbfIndexFileKind kind = dbfIndexKindOfExtension(bosGetExtension(IndexPath));
  if (kind == DbfIndexFileKind::None) {
    addError(1229) << ": " << IndexPath;
    return UTFAILURE;
  }
  // The table the index belongs to: the one named, else the compound file's own table.
  const bool compound = kind == DbfIndexFileKind::Mdx || kind == DbfIndexFileKind::Cdx;
  if (tablePath.empty() && compound) {
    std::string own;
    if (bosReplaceExtension(IndexPath, dataExt, &own)) return UTFAILURE;
    // When no such table file is found tablePath stays empty, and the table's marks and UTDBF.INI
    // are then left alone.
    if (bosFindFileIgnoringCase(own, &found)) tablePath = found;
  }

  std::string directory, section;
  const bool haveTable = !tablePath.empty();
  if (haveTable && dbfIniSectionOf(tablePath, &directory, &section)) return UTFAILURE;
  const std::string entry = haveTable ? dbfIniEntryOf(directory, IndexPath) : std::string();
  // The file's entries, or with `tagOnly` those of the tag (the file stays with other tags).
  auto removeFromIni = [&](bool tagOnly) -> UtStatus {
    if (!haveTable) return UTSUCCESS;
    DbfIni ini;
    if (ini.open(directory)) return UTFAILURE;
    if (!tagOnly) {
      // An entry can hold the file as written relative to the directory or as a full path, so both
      // spellings are removed.
      if (ini.removeMaintained(section, entry) || ini.removeMaintained(section, IndexPath) ||
          ini.removeUnique(section, entry, "") || ini.removeUnique(section, IndexPath, ""))
        return UTFAILURE;
    } else if (ini.removeUnique(section, entry, Tag) || ini.removeUnique(section, IndexPath, Tag)) {
      return UTFAILURE;
    }
    return UTSUCCESS;
  };
  if (!bosexist(IndexPath)) {
    if (!FoundInIni) {
      utCurrentErrors().addOdbcError(ODBC_INDEX_NOT_FOUND) << ": " << IndexPath;
      return UTFAILURE;
    }
    if (removeFromIni(!Tag.empty())) return UTFAILURE;
    addWarning(WARN_ONLY_IN_INI) << ": " << IndexPath;
    return UTSUCCESS;
  }
  if (!compound && !Tag.empty()) {
    addError(4406) << ": " << Tag;
    return UTFAILURE;
  }
  // Tested before anything is copied or held. Without a tag, the whole compound file is dropped.
  if (compound && !Tag.empty() && !hasTag(IndexPath, Tag)) {
    utCurrentErrors().addOdbcError(ODBC_INDEX_NOT_FOUND) << ": " << IndexPath << ", tag " << Tag;
    return UTFAILURE;
  }

  // Other programs open a table before its indexes: holding the table keeps them away from the
  // index too. Without a table, the index file itself is held while it is deleted.
  DbfExclusiveHold hold;
  if (haveTable) {
    // The connection's own use of the table must end first; the hold is then taken against other
    // programs.
    if (dbfReleaseTable(Connection, tablePath)) return UTFAILURE;
    if (dbfHoldExclusively({tablePath}, hold)) return UTFAILURE;
  } else if (Tag.empty()) {
    if (Connection.isFileOpen(IndexPath)) {
      addError(4035) << ": " << IndexPath;
      return UTFAILURE;
    }
    if (dbfHoldExclusively({IndexPath}, hold)) return UTFAILURE;
  }
  // The tag is taken out of a copy first; then the table's production marks change (one
  // write), then the file is replaced or deleted, and last the UTDBF.INI entries go. A failure
  // before the file changes leaves everything as it was; one at the end leaves the entries of a
  // file that is gone, which the table skips and a second DROP INDEX removes.
  U32 left = 0;
  // left stays 0 when a whole file is dropped and also becomes 0 when the last tag goes; both mean
  // that the index file is deleted.
  std::string temporary;
  if (compound && !Tag.empty() && removeTagInCopy(IndexPath, Tag, kind == DbfIndexFileKind::Mdx, &temporary, &left))
    return UTFAILURE;
  // Holds a reference, so clearing temporary after the rename disarms it. On the other ways out
  // the copy is deleted.
  struct Discard {
    std::string& Path;
    ~Discard() {
      if (!Path.empty()) discard(Path);
    }
  } discardCopy{temporary};
  const bool production =
      compound && haveTable && !hold.Files.empty() && dbfIsProductionOf(tablePath, dataExt, IndexPath);
  std::vector<U8> headBefore;
  BosFile* table = production ? hold.Files[0].get() : nullptr;
  DbfVerifyTable layout;
  if (production) {
    // The old table head is saved before the marks change, so that it can be written back if the
    // index file cannot be replaced.
    if (layout.attach(tablePath, table) || dbfReadTableHead(table, layout.layout(), &headBefore)) return UTFAILURE;
    std::vector<std::string> keys;
    if (left) {
      std::vector<DbfIndexDefinition> defs;
      // Read from the copy, not from IndexPath, which still has the dropped tag.
      if (dbfReadIndexDefinitions(temporary, &defs)) return UTFAILURE;
      for (const DbfIndexDefinition& d : defs) keys.push_back(d.KeyExpr);
    }
    if (dbfWriteProductionMarks(table, layout.layout(), left != 0, kind == DbfIndexFileKind::Mdx ? &keys : nullptr))
      return UTFAILURE;
  }
  // Of three tags two remain and the copy replaces the file; if the only tag was dropped, the file
  // is deleted.
  const UtStatus replaced = left ? bosrname(temporary, IndexPath) : bosFileDelete(IndexPath);
  if (replaced) {
    if (production) {
      // Errors from writing the head back are cut off, so the rename or delete error is the one
      // reported.
      const size_t mark = utCurrentErrors().getCount();
      (void)dbfWriteTableHead(table, headBefore);
      utCurrentErrors().truncate(mark);
    }
    return UTFAILURE;
  }
  if (left) temporary.clear();
  // With no tag left the file is gone, so all its entries are removed, not just those of the tag.
  if (removeFromIni(left != 0)) return UTFAILURE;
  return UTSUCCESS;
}
