// Opening a table read only when one of its indexes would go stale.
#include "dbase/index/index_safety.h"

#include "base/native_errors.h"
#include "util/error.h"
#include "util/path.h"

namespace {

// Gives the part after the last slash, or the whole path if it has none.
std::string fileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Selects the wording of the warning and whether a reason is returned: Table and Statement give
// one, Ignored only warns.
enum class Scope : U8 { Table, Statement, Ignored };

// Warns for each index not kept current and gives the reason naming them, or "".
std::string reasonFor(std::string_view tablePath, const std::vector<DbfFoundIndex>& indexes, Scope scope) {
  std::vector<std::string> names;
  for (const DbfFoundIndex& f : indexes) {
    // Indexes the driver can keep current produce neither a warning nor a reason.
    if (dbfCanMaintainIndex(f.Type)) continue;
    names.push_back(fileNameOf(f.Path));
    UtError& w = addNativeResourceWarning(DBF_WARN_INDEX_NOT_KEPT);
    w << ": " << f.Path << " (this driver does not keep " << dbfIndexTypeName(f.Type) << " indexes current yet; ";
    if (scope == Scope::Table) w << "the table " << tablePath << " is read only)";
    else if (scope == Scope::Statement) w << "this statement may not write " << tablePath << ")";
    else w << "IgnoreIndexes is on: writes to " << tablePath << " leave this index stale until it is rebuilt)";
  }
  // This test comes after the loop so that the warnings are issued even when indexes are ignored.
  // An empty reason means the indexes do not stand in the way of writing.
  if (names.empty() || scope == Scope::Ignored) return {};
  std::string list;
  // File names are joined by commas without their directories: A.IDX and B.NTX give "A.IDX,
  // B.NTX". The warnings above carry the full paths.
  for (size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + names[i];
  return names.size() == 1 ? " (its index " + list + " is not maintained by this driver yet)"
                           : " (its indexes " + list + " are not maintained by this driver yet)";
}

}  // namespace

UtStatus dbfCheckTableIndexes(std::string_view tablePath, ProductionIndexType production, bool ignoreIndexes,
                              std::string& readOnlyReason) {
  // Cleared first, so a failed call does not leave the reason of an earlier one.
  readOnlyReason.clear();
  DbfTableIndexes found;
  if (dbfFindTableIndexes(tablePath, production, found)) return UTFAILURE;
  if (found.ProductionMissing)
    addNativeResourceWarning(DBF_WARN_PRODUCTION_MISSING) << ": " << tablePath
                                                          << " (the header announces a production index; none is there)";
  // Missing files only cause warnings; they are not passed to reasonFor and so cannot make the
  // table read only.
  for (const std::string& path : found.MissingAssociated)
    addNativeResourceWarning(UT_ERR_FILE_NOT_FOUND) << ": " << path << " (listed in UTDBF.INI for " << tablePath << ")";
  readOnlyReason = reasonFor(tablePath, found.Indexes, ignoreIndexes ? Scope::Ignored : Scope::Table);
  return UTSUCCESS;
}

// Does for the index files a statement names what dbfCheckTableIndexes does for the table's own,
// with the reason worded for that statement alone.
UtStatus dbfCheckNamedIndexes(std::string_view tablePath, const std::vector<std::string>& names, bool ignoreIndexes,
                              std::string& readOnlyReason) {
  readOnlyReason.clear();
  std::vector<DbfFoundIndex> existing;
  for (const std::string& name : names) {
    std::string path;
    bool exists = false;
    if (dbfResolveIndexName(tablePath, name, path, exists)) return UTFAILURE;
    // A name with no file behind it is passed over here without a warning or an error.
    if (exists) existing.push_back({path, dbfIndexTypeOfPath(path), DbfIndexSource::Named});
  }
  // With ignoreIndexes on, the reason stays empty but each unmaintained index is still warned
  // about.
  readOnlyReason = reasonFor(tablePath, existing, ignoreIndexes ? Scope::Ignored : Scope::Statement);
  return UTSUCCESS;
}
