// Finding a table's production and associated index files.
#include "dbase/index/index_discovery.h"

#include "dbase/index/utdbf_ini.h"
#include "util/find_files.h"
#include "util/path.h"

namespace {

constexpr U32 DBF_MAX_MAINTAINED = 4096;  // bound on MAINTAIN<n> entries read (n = 0, 1, ...)

// The file `path` names, its file name's case ignored; empty when there is none.
std::string existing(const std::string& path) {
  std::string found;
  return bosFindFileIgnoringCase(path, &found) ? found : std::string();
}

// Compares full paths, so two spellings of one file count once. A path that cannot be expanded is
// compared as written.
bool alreadyFound(const DbfTableIndexes& out, const std::string& path) {
  std::string full;
  if (bosfpath(path, &full)) full = path;
  for (const DbfFoundIndex& f : out.Indexes) {
    std::string other;
    if (bosfpath(f.Path, &other)) other = f.Path;
    if (other == full) return true;
  }
  return false;
}

// The first entry for a file wins: a production index that UTDBF.INI also lists keeps its
// Production source.
void add(DbfTableIndexes& out, std::string path, DbfIndexSource source) {
  if (alreadyFound(out, path)) return;
  const DbfIndexType type = dbfIndexTypeOfPath(path);
  out.Indexes.push_back({std::move(path), type, source});
}

UtStatus findProduction(const BosPathParts& parts, ProductionIndexType production, DbfTableIndexes& out) {
  // Succeeds without looking for a production index, and without reporting one as missing.
  if (parts.Extension.size() >= 2 && parts.Extension[1] == '$') return UTSUCCESS;
  // A database container (.dbc) keeps its index in a .dcx.
  const bool container = bosEqualsAsciiCi(parts.Extension, "DBC");
  std::string mdx, cdx;
  if (bospath(parts.Directory, parts.Name, "MDX", &mdx) ||
      bospath(parts.Directory, parts.Name, container ? "DCX" : "CDX", &cdx))
    return UTFAILURE;
  std::string found = existing(mdx);
  // The .cdx or .dcx is tried only when there is no .mdx, so at most one production index is
  // added.
  if (found.empty()) found = existing(cdx);
  if (!found.empty()) add(out, std::move(found), DbfIndexSource::Production);
  else if (production != DBF_NO_PRODUCTION) out.ProductionMissing = true;
  return UTSUCCESS;
}

}  // namespace

// When no file is found, path still receives the name that was tried, which lets the caller report
// it.
UtStatus dbfResolveIndexName(std::string_view tablePath, std::string_view name, std::string& path, bool& exists) {
  exists = false;
  BosPathParts parts;
  if (bosParseName(tablePath, &parts)) return UTFAILURE;
  std::string joined;
  // An absolute name drops the table's directory; any other name is joined to it.
  const std::string_view dir = !name.empty() && name.front() == '/' ? std::string_view() : parts.Directory;
  if (bospath(dir, name, bosGetExtension(name).empty() ? "NDX" : "", &joined)) return UTFAILURE;
  std::string found = existing(joined);
  exists = !found.empty();
  path = exists ? std::move(found) : std::move(joined);
  return UTSUCCESS;
}

UtStatus dbfFindTableIndexes(std::string_view tablePath, ProductionIndexType production, DbfTableIndexes& out) {
  // Clears results left from an earlier call, so out can be reused.
  out = DbfTableIndexes{};
  BosPathParts parts;
  if (bosParseName(tablePath, &parts)) return UTFAILURE;
  if (findProduction(parts, production, out)) return UTFAILURE;

  DbfIni ini;
  // A table path without a directory means the current one.
  if (ini.open(parts.Directory.empty() ? "." : parts.Directory)) return UTFAILURE;
  // The section is named after the table file, for example EMP.DBF, or just EMP when there is no
  // extension.
  const std::string section = parts.Extension.empty() ? parts.Name : parts.Name + "." + parts.Extension;
  for (U32 n = 0; n < DBF_MAX_MAINTAINED; ++n) {
    const std::string name = ini.getMaintained(section, n);
    // Reading stops at the first gap: with entries 0, 1 and 3 present, entry 3 is not reached.
    if (name.empty()) break;
    std::string path;
    bool exists = false;
    if (dbfResolveIndexName(tablePath, name, path, exists)) return UTFAILURE;
    if (exists) add(out, std::move(path), DbfIndexSource::Associated);
    else out.MissingAssociated.push_back(std::move(path));
  }
  return UTSUCCESS;
}
