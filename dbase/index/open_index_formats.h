// The per-format adapters of DbfIndexDesc (open_index.h), one file each: open_index_ndx.cpp,
// open_index_ntx.cpp, open_index_fox.cpp (.idx and .cdx), open_index_mdx.cpp; and the lock
// helpers they share. Each opener adds one descriptor per index of the file (for a .cdx or
// .mdx only the tag `tagName` when it is not empty) or fails with one recorded error.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/index/open_index.h"
#include "util/file.h"

using DbfIndexDescList = std::vector<std::unique_ptr<DbfIndexDesc>>;

UtStatus dbfOpenNdxIndex(const std::string& path, const DbfIndexOpenOptions& options, DbfIndexDescList* out);
UtStatus dbfOpenNtxIndex(const std::string& path, const DbfIndexOpenOptions& options, DbfIndexDescList* out);
UtStatus dbfOpenIdxIndex(const std::string& path, const DbfIndexOpenOptions& options, DbfIndexDescList* out);
UtStatus dbfOpenCdxIndexes(const std::string& path, const DbfIndexOpenOptions& options, std::string_view tagName,
                           DbfIndexDescList* out);
UtStatus dbfOpenMdxIndexes(const std::string& path, const DbfIndexOpenOptions& options, std::string_view tagName,
                           DbfIndexDescList* out);

// Takes `length` bytes at `offset` on `file`, waiting at most the statement's lock wait bound
// (then 3961); `shared` for a reader. unlockIndexRegion gives it back quietly.
UtStatus dbfLockIndexRegion(BosFile* file, U32 offset, U32 length, bool shared);
void dbfUnlockIndexRegion(BosFile* file, U32 offset, U32 length);

// Opens an index file for the options (read-write or read only).
UtStatus dbfOpenIndexHandle(const std::string& path, const DbfIndexOpenOptions& options, BosFilePtr* file);

// The file's base name without directory and extension (the name of a single-index file's index).
std::string dbfIndexBaseName(std::string_view path);

// FLAT_ERR_NOT_SUPPORTED naming the index: the format cannot walk backwards.
UtStatus dbfIndexCannotWalkBack(const DbfIndexDesc& index);
