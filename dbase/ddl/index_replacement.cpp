// Rebuilding the indexes of a replaced table, all or nothing; see index_replacement.h.
#include "dbase/ddl/index_replacement.h"

#include "dbase/ddl/index_ddl_support.h"
#include "dbase/ddl/index_table_check.h"
#include "dbase/index/index_discovery.h"
#include "util/error.h"
#include "util/path.h"
#include "util/strings.h"

namespace {

bool sameName(const std::string& a, const std::string& b) { return bosEqualsAsciiCi(a, b); }

bool taken(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (sameName(n, name)) return true;
  return false;
}

// Clean-up that must not add errors to the statement's list.
class QuietErrors {
 public:
  QuietErrors() : Scope(Keeper) {}

 private:
  // Declared before Scope because members are built in this order: Scope needs a finished Keeper,
  // and is destroyed before it.
  UtErrorKeeper Keeper;
  UtErrorListScope Scope;
};

}  // namespace

// Dropping the object without discardOld undoes whatever was built or exchanged.
DbfIndexReplacement::~DbfIndexReplacement() { restore(); }

UtStatus DbfIndexReplacement::find(const std::string& tablePath, const std::vector<std::string>& namesInUse) {
  Files.clear();
  DbfTableIndexes indexes;
  if (dbfFindTableIndexes(tablePath, DBF_NO_PRODUCTION, indexes)) return UTFAILURE;
  std::vector<std::string> used = namesInUse;
  used.push_back(tablePath);
  // All index paths go in before the first temporary name is tested, so a clash with a file later
  // in the list is found too.
  for (const DbfFoundIndex& found : indexes.Indexes) used.push_back(found.Path);
  for (const DbfFoundIndex& found : indexes.Indexes) {
    File f;
    f.Path = found.Path;
    f.Production = found.Source == DbfIndexSource::Production;
    if (bosTemporaryName(found.Path, 1, &f.BuiltName)) return UTFAILURE;
    if (taken(used, f.BuiltName)) {
      utAddError(UT_ERR_BAD_ARGUMENT) << ": the temporary name of the index file " << found.Path
                                      << " is another file of the statement: " << f.BuiltName;
      return UTFAILURE;
    }
    // Two index files that differ only in their last character would share one temporary name;
    // recording each name makes the second one fail here, before anything is built.
    used.push_back(f.BuiltName);
    if (dbfReadIndexDefinitions(found.Path, &f.Definitions)) return UTFAILURE;
    Files.push_back(std::move(f));
  }
  return UTSUCCESS;
}

std::vector<DbfIndexDefinition> DbfIndexReplacement::productionMdxDefinitions() const {
  for (const File& f : Files)
    if (f.Production && dbfIndexTypeOfPath(f.Path) == DBF_DB4_MDX) return f.Definitions;
  return {};
}

bool DbfIndexReplacement::hasProduction() const {
  for (const File& f : Files)
    if (f.Production) return true;
  return false;
}

// Compares whole words, so NAME does not match LASTNAME, and looks in the FOR condition as well as
// the key. An empty result means that no index uses the column.
std::string DbfIndexReplacement::indexUsingColumn(const std::string& column) const {
  const std::string wanted = strUpperCopy(column);
  for (const File& f : Files)
    for (const DbfIndexDefinition& d : f.Definitions) {
      std::vector<std::string> names = dbfColumnNamesIn(d.KeyExpr);
      const std::vector<std::string> inFor = dbfColumnNamesIn(d.ForExpr);
      names.insert(names.end(), inFor.begin(), inFor.end());
      for (const std::string& n : names)
        if (n == wanted) return d.Tag.empty() ? f.Path : f.Path + " tag " + d.Tag;
    }
  return {};
}

UtStatus DbfIndexReplacement::build(const std::string& tablePath, BosFile* table, size_t sortMemory) {
  DbfVerifyTable source;
  if (source.attach(tablePath, table)) return UTFAILURE;
  BosPathParts parts;
  if (bosParseName(tablePath, &parts)) return UTFAILURE;
  for (File& f : Files) {
    DbfIndexBuildOptions options;
    options.SortMemory = sortMemory;
    options.TableBaseName = strUpperCopy(parts.Name);
    options.Production = f.Production;
    options.KeepUnderTemporaryName = true;
    // The old files are untouched so far, so restore only has to delete the new files finished
    // before this one.
    if (dbfRebuildIndexFile(source, f.Path, options)) {
      restore();
      return UTFAILURE;
    }
    f.Built = true;
  }
  return UTSUCCESS;
}

UtStatus DbfIndexReplacement::commit() {
  for (File& f : Files) {
    if (!f.Built) continue;
    // If the third of three exchanges fails, restore swaps the first two back and deletes all
    // three new files; the third is still marked Built.
    if (bosFileExchange(f.Path, f.BuiltName)) {
      restore();
      return UTFAILURE;
    }
    // From here BuiltName holds the old contents, so it must no longer count as a new file that
    // may be deleted.
    f.Built = false;
    f.Swapped = true;
  }
  return UTSUCCESS;
}

void DbfIndexReplacement::restore() {
  QuietErrors quiet;
  for (File& f : Files) {
    // A successful swap back puts the new contents under BuiltName again, and the next step
    // deletes them. If the swap fails, Built stays false and the old contents under BuiltName are
    // kept. The flags make a second call harmless.
    if (f.Swapped && bosFileExchange(f.Path, f.BuiltName) == UTSUCCESS) {
      f.Swapped = false;
      f.Built = true;
    }
    if (f.Built && bosFileDelete(f.BuiltName) == UTSUCCESS) f.Built = false;
  }
}

void DbfIndexReplacement::discardOld() {
  for (File& f : Files) {
    if (!f.Swapped) continue;
    // Cleared before the delete, so that even when it fails the destructor does not bring the old
    // index back; the leftover file is only a warning.
    f.Swapped = false;
    if (bosFileDelete(f.BuiltName)) utCurrentErrors().setWarning();
  }
}
