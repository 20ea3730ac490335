// Opening the indexes of one file by its format, and the lock helpers of the adapters.
#include "dbase/index/open_index_formats.h"

#include "dbase/index/index_locks.h"
#include "dbase/table/table_locks.h"
#include "flat/engine_errors.h"
#include "util/error.h"

// Opens the indexes of a file through the opener for its format and gives the format adapters
// shared helpers for locking, opening and naming. dbfOpenIndexFile takes the type from the path,
// lets dbfOpenIndexesOfType choose the opener, then compiles each index's key against the table.
UtStatus dbfLockIndexRegion(BosFile* file, U32 offset, U32 length, bool shared) {
  return dbfLockRegionWaiting(file, offset, length, false, dbfLockWaitBound(DBF_DEFAULT_LOCK_TIMEOUT), file->getName(),
                              shared);
}

void dbfUnlockIndexRegion(BosFile* file, U32 offset, U32 length) { unlockABlock(file, offset, length); }

UtStatus dbfOpenIndexHandle(const std::string& path, const DbfIndexOpenOptions& options, BosFilePtr* file) {
  return bosFileOpen(path, options.Writable ? BOS_OPEN_READ_WRITE : BOS_OPEN_READ, file);
}

std::string dbfIndexBaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The dot is searched after the directory is cut off, so one in a directory name does no harm:
  // db.v2/people gives people, and data/people.old.idx gives people.old.
  const size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

UtStatus dbfIndexCannotWalkBack(const DbfIndexDesc& index) {
  flatAddError(FLAT_ERR_NOT_SUPPORTED, "the index cannot be walked backwards: ") << index.describe();
  return UTFAILURE;
}

UtStatus dbfOpenIndexesOfType(const std::string& path, DbfIndexType type, const DbfIndexOpenOptions& options,
                              std::string_view tagName, std::vector<std::unique_ptr<DbfIndexDesc>>* indexes) {
  switch (type) {
    case DBF_DB3_NDX: return dbfOpenNdxIndex(path, options, indexes);
    case DBF_CLIP_NTX: return dbfOpenNtxIndex(path, options, indexes);
    // Both .idx kinds go to one opener. `tagName` is passed on only for .cdx and .mdx, whose files
    // can hold several tags.
    case FOX_IDX:
    case FOX_COMP_IDX: return dbfOpenIdxIndex(path, options, indexes);
    case FOX_CDX: return dbfOpenCdxIndexes(path, options, tagName, indexes);
    case DBF_DB4_MDX: return dbfOpenMdxIndexes(path, options, tagName, indexes);
  }
  return UTFAILURE;
}

UtStatus dbfOpenIndexFile(const std::string& path, const DbfIndexOpenOptions& options, const DbfTableLayout& layout,
                          std::string_view alias, std::vector<std::unique_ptr<DbfIndexDesc>>* indexes) {
  // Collected locally so that the caller's list gets all indexes or none: if the second of three
  // tags fails in compileKey, nothing is added. An expression that cannot be evaluated is no
  // failure there, and its index is still added.
  std::vector<std::unique_ptr<DbfIndexDesc>> opened;
  if (dbfOpenIndexesOfType(path, dbfIndexTypeOfPath(path), options, {}, &opened)) return UTFAILURE;
  for (auto& index : opened)
    if (index->compileKey(layout, alias)) return UTFAILURE;
  for (auto& index : opened) indexes->push_back(std::move(index));
  return UTSUCCESS;
}
