// The indexes a table keeps current; see table_index_set.h.
#include "dbase/index/table_index_set.h"

#include <algorithm>

#include "base/native_errors.h"
#include "dbase/index/index_discovery.h"
#include "dbase/index/index_repair.h"
#include "dbase/index/index_safety.h"
#include "dbase/index/utdbf_ini.h"
#include "util/error.h"
#include "util/path.h"

namespace {

// Opens the indexes that go with a table or are named by a statement, and sorts out which of them
// writes can keep current. Both entry points pass each file to openOne, then apply the UNIQUE
// entries with markUnique, and last build the read-only reason from the problems collected on the
// way. An index that cannot be kept causes a warning and usually a recorded name, not a failure.
// Indexes owns the descriptors, Maintained the wrappers around them, and WriteIndexes points into
// Maintained. repairFromTable works on Maintained, so it has to follow the opening.
constexpr U32 DBF_MAX_UNIQUE = 4096;  // bound on UNIQUE<n> entries read

std::string fileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The result serves for comparing files. When no full path can be had, the path is used as given
// and the error is removed, so that it does not surface as the caller's failure.
std::string fullPathOf(const std::string& path) {
  std::string full;
  if (bosfpath(path, &full)) {
    utCurrentErrors().clearLastError();
    return path;
  }
  return full;
}

// A copy of what key expressions read of a layout.
DbfTableLayout copyLayout(const DbfTableLayout& from) {
  DbfTableLayout to;
  to.Version = from.Version;
  to.TableFlags = from.TableFlags;
  to.RecWidth = from.RecWidth;
  to.BeginData = from.BeginData;
  to.MaxNumRecs = from.MaxNumRecs;
  to.MemoVersion = from.MemoVersion;
  to.ProductionIndex = from.ProductionIndex;
  to.IsVfp = from.IsVfp;
  to.HasMemo = from.HasMemo;
  to.Fields = from.Fields;
  // The flags field is owned through a pointer, so it is cloned; a layout without one keeps a null
  // pointer.
  if (from.pNullFlags) to.pNullFlags = std::make_unique<DbfNullFlagsField>(*from.pNullFlags);
  return to;
}

}  // namespace

// The set keeps its own copy, as the maintained indexes are built on Layout and the caller's
// layout need not live as long.
DbfTableIndexSet::DbfTableIndexSet(const DbfTableLayout& layout) : Layout(copyLayout(layout)) {}
DbfTableIndexSet::~DbfTableIndexSet() = default;

// Compares exact strings, so both sides must have gone through fullPathOf.
bool DbfTableIndexSet::holdsFile(const std::string& fullPath) const {
  for (const std::string& f : OpenFiles)
    if (f == fullPath) return true;
  return false;
}

// The text in what must leave a parenthesis open, which the endings here close: "a.cdx (it cannot
// be opened: ..." becomes "...; the table t.dbf is read only)".
void DbfTableIndexSet::warn(std::string_view tablePath, const std::string& what, const std::string& fileName,
                            bool formatNotKept, const DbfTableIndexOptions& options) {
  UtError& w = addNativeResourceWarning(DBF_WARN_INDEX_NOT_KEPT);
  w << ": " << what << "; ";
  // Returning before the name is recorded keeps reason empty, so the table stays writable.
  if (options.IgnoreIndexes) {
    w << "IgnoreIndexes is on: writes to " << tablePath << " leave this index stale until it is rebuilt)";
    return;
  }
  if (OpenScope == Scope::Table) w << "the table " << tablePath << " is read only)";
  else w << "this statement may not write " << tablePath << ")";
  // A file is listed once, however many of its tags have problems.
  for (const std::string& n : ProblemNames)
    if (n == fileName) return;
  ProblemNames.push_back(fileName);
  // A single problem of another kind turns this false for good, and reason then uses the broader
  // wording.
  OnlyFormatsNotKept = OnlyFormatsNotKept && formatNotKept;
}

// The text starts with a space so that it can be appended to a message. Problems with a.cdx and
// b.ntx give " (its indexes a.cdx, b.ntx cannot be kept current by this driver)"; no problems give
// an empty string.
std::string DbfTableIndexSet::reason() const {
  if (ProblemNames.empty()) return {};
  std::string list;
  for (size_t i = 0; i < ProblemNames.size(); ++i) list += (i ? ", " : "") + ProblemNames[i];
  const bool one = ProblemNames.size() == 1;
  if (OnlyFormatsNotKept)
    return one ? " (its index " + list + " is not maintained by this driver yet)"
               : " (its indexes " + list + " are not maintained by this driver yet)";
  return one ? " (its index " + list + " cannot be kept current by this driver)"
             : " (its indexes " + list + " cannot be kept current by this driver)";
}

// Every path returns success: what cannot be kept is reported through warn, so one bad index does
// not stop the table from opening.
UtStatus DbfTableIndexSet::openOne(std::string_view tablePath, const std::string& path,
                                   const DbfTableIndexOptions& options, const DbfTableIndexSet* tableSet) {
  const std::string full = fullPathOf(path);
  // A file held by this set or by the table's own set is not opened again; otherwise a write could
  // update the same index twice.
  if (holdsFile(full) || (tableSet && tableSet->holdsFile(full))) return UTSUCCESS;
  const std::string name = fileNameOf(path);
  const DbfIndexType type = dbfIndexTypeOfPath(path);
  if (!dbfCanMaintainIndex(type)) {
    warn(tablePath, path + " (this driver does not keep " + std::string(dbfIndexTypeName(type)) + " indexes current yet",
         name, true, options);
    return UTSUCCESS;
  }
  DbfIndexOpenOptions open;
  open.Writable = options.Writable;
  open.Scheme = options.Scheme;
  std::vector<std::unique_ptr<DbfIndexDesc>> opened;
  UtErrorKeeper& errors = utCurrentErrors();
  // Errors below the mark belong to earlier work. Those added by a failed open are cut back to it
  // once the last one's text and number have been copied into the warning.
  const size_t mark = errors.getCount();
  if (dbfOpenIndexFile(path, open, Layout, dbfXbaseAliasOf(tablePath), &opened)) {
    std::string text = errors.getCount() > mark ? errors.at(errors.getCount() - 1).Text : std::string();
    const U32 number = errors.getCount() > mark ? errors.at(errors.getCount() - 1).Number : 0;
    errors.truncate(mark);
    warn(tablePath, path + " (it cannot be opened: " + std::to_string(number) + " " + text, name, false, options);
    return UTSUCCESS;
  }
  // Only files that opened are recorded, so one that failed is tried again if it is named again.
  OpenFiles.push_back(full);
  for (auto& index : opened) {
    // Tags are judged one by one: a tag whose key cannot be computed is not maintained, though the
    // other tags of its file still are.
    if (!index->canEvaluate()) {
      warn(tablePath, index->describe() + " (its key cannot be computed by this driver: " + index->getEvaluateProblem(),
           name, false, options);
    } else if (options.Writable) {
      auto kept = std::make_unique<DbfMaintainedIndex>(*index, Layout, false);
      WriteIndexes.push_back(kept.get());
      NeedsDeletes = NeedsDeletes || kept->noDeletedRecords();
      Maintained.push_back(std::move(kept));
    }
    // Each opened index is kept, maintained or not. Moving the owner does not move the descriptor,
    // so the wrapper made above stays valid.
    Indexes.push_back(std::move(index));
  }
  return UTSUCCESS;
}

// Works on Maintained, so it must run after the files are opened, and it marks nothing in a set
// opened without Writable. A table name that cannot be parsed or an ini that cannot be opened
// means no marks, not a failure.
void DbfTableIndexSet::markUnique(std::string_view tablePath, const DbfTableIndexOptions& options) {
  BosPathParts parts;
  if (bosParseName(tablePath, &parts)) {
    utCurrentErrors().clearLastError();
    return;
  }
  DbfIni ini;
  if (ini.open(parts.Directory.empty() ? "." : parts.Directory)) {
    utCurrentErrors().clearLastError();
    return;
  }
  // A table orders with extension dbf is looked up as "orders.dbf", one without extension as
  // "orders".
  const std::string section = parts.Extension.empty() ? parts.Name : parts.Name + "." + parts.Extension;
  for (U32 n = 0; n < DBF_MAX_UNIQUE; ++n) {
    std::string indexName, tagName;
    ini.getUnique(section, n, indexName, tagName);
    // Numbering must have no gaps: with entries 0, 1 and 3 the loop stops at 2 and entry 3 is not
    // read.
    if (indexName.empty()) break;
    std::string path;
    bool exists = false;
    if (dbfResolveIndexName(tablePath, indexName, path, exists)) {
      utCurrentErrors().clearLastError();
      // An entry that cannot be resolved is skipped, and the later numbers still count.
      continue;
    }
    const std::string full = fullPathOf(path);
    for (auto& kept : Maintained) {
      DbfIndexDesc& index = kept->getIndex();
      if (fullPathOf(index.getFileName()) != full) continue;
      // An entry without a tag name marks each maintained tag of the file.
      if (!tagName.empty() && !bosEqualsAsciiCi(tagName, index.getTagName())) continue;
      kept->setAnsiUnique();
      if (index.hasForCondition()) {
        addNativeResourceWarning(DBF_WARN_UNIQUE_WITH_FOR) << ": " << index.describe()
                                                           << " (a UNIQUE index with a FOR condition)";
        // The FOR condition makes the table read only unless indexes are ignored; the warning is
        // given in both cases.
        if (!options.IgnoreIndexes) {
          ProblemNames.push_back(fileNameOf(index.getFileName()));
          OnlyFormatsNotKept = false;
        }
      }
    }
  }
}

UtStatus DbfTableIndexSet::openTableIndexes(std::string_view tablePath, const DbfTableIndexOptions& options,
                                            std::string& readOnlyReason) {
  readOnlyReason.clear();
  OpenScope = Scope::Table;
  DbfTableIndexes found;
  if (dbfFindTableIndexes(tablePath, options.Production, found)) return UTFAILURE;
  if (found.ProductionMissing)
    addNativeResourceWarning(DBF_WARN_PRODUCTION_MISSING) << ": " << tablePath
                                                          << " (the header announces a production index; none is there)";
  for (const std::string& path : found.MissingAssociated)
    addNativeResourceWarning(UT_ERR_FILE_NOT_FOUND) << ": " << path << " (listed in UTDBF.INI for " << tablePath << ")";
  for (const DbfFoundIndex& f : found.Indexes)
    if (openOne(tablePath, f.Path, options, nullptr)) return UTFAILURE;
  // Must precede reason, since it can add problem names of its own.
  markUnique(tablePath, options);
  readOnlyReason = options.IgnoreIndexes ? std::string() : reason();
  return UTSUCCESS;
}

// Differs from the table's opening in that a name that cannot be resolved fails the call, while a
// resolved name with no file behind it is passed over silently. tableSet, which may be null, holds
// the files already open for the table.
UtStatus DbfTableIndexSet::openNamedIndexes(std::string_view tablePath, const std::vector<std::string>& names,
                                            const DbfTableIndexOptions& options, const DbfTableIndexSet* tableSet,
                                            std::string& readOnlyReason) {
  readOnlyReason.clear();
  OpenScope = Scope::Statement;
  for (const std::string& name : names) {
    std::string path;
    bool exists = false;
    if (dbfResolveIndexName(tablePath, name, path, exists)) return UTFAILURE;
    if (exists && openOne(tablePath, path, options, tableSet)) return UTFAILURE;
  }
  markUnique(tablePath, options);
  readOnlyReason = options.IgnoreIndexes ? std::string() : reason();
  return UTSUCCESS;
}

void DbfTableIndexSet::repairFromTable(std::string_view tablePath, BosFile* table, U32 records,
                                       const DbfTableIndexOptions& options, std::string& readOnlyReason) {
  UtErrorKeeper& errors = utCurrentErrors();
  std::vector<DbfMaintainedIndex*> broken;
  for (auto& kept : Maintained) {
    DbfIndexDesc& index = kept->getIndex();
    const size_t mark = errors.getCount();
    U64 keys = 0, changes = 0;
    // The order matters: the repair runs only on a tree whose structure has been verified, and
    // either failure leads to the handling below.
    if (index.verifyStructure(&keys) == UTSUCCESS &&
        dbfRepairIndexFromTable(index, table, Layout, records, &changes) == UTSUCCESS)
      continue;
    // Copied before the truncation, which removes the error it comes from.
    const std::string why = errors.getCount() > mark ? errors.at(errors.getCount() - 1).Text : std::string();
    errors.truncate(mark);
    warn(tablePath, index.describe() + " (it cannot be brought back to the table after a dead writer's changes were "
                                       "rolled back: " + why + "; rebuild it",
         fileNameOf(index.getFileName()), false, options);
    // Only the pointer in WriteIndexes is dropped later; the wrapper stays in Maintained, which is
    // still being walked here.
    broken.push_back(kept.get());
  }
  // Not maintained any more: the table is read only until the index is rebuilt.
  for (DbfMaintainedIndex* b : broken)
    WriteIndexes.erase(std::remove(WriteIndexes.begin(), WriteIndexes.end(), b), WriteIndexes.end());
  // Built afresh, because warn may have added names since the reason was made at opening.
  readOnlyReason = options.IgnoreIndexes ? std::string() : reason();
}
