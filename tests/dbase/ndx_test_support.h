// Test support for the .ndx tests: a new index file in a temporary directory with a chosen key
// length and node size, keys made from numbers, and the index's entries read in order.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbase/formats/dbase_btree.h"
#include "dbase/formats/ndx_index_file.h"
#include "table_image_builder.h"  // TempDir
#include "util/endian.h"
#include "util/file.h"

namespace dbftest {

using NdxEntries = std::vector<std::pair<std::string, U32>>;

// An open index file and its store.
struct NdxFixture {
  BosFilePtr File;
  std::unique_ptr<NdxIndexFile> Index;
};

// Creates `path` for keys of `keyLength` bytes; `maxKeys` 0 keeps the largest node dBASE uses.
inline bool makeNdx(const std::string& path, U16 keyLength, NdxKeyKind kind, U16 maxKeys, NdxFixture* out,
                    bool unique = false, const std::string& keyExpr = "") {
  NdxFileHeader header = ndxNewHeader(keyLength, kind, unique,
                                      !keyExpr.empty() ? keyExpr : kind == NdxKeyKind::Character ? "NAME" : "AMOUNT");
  if (maxKeys != 0) header.MaxKeys = maxKeys;
  if (bosFileOpen(path, BOS_OPEN_CREATE_READ_WRITE, &out->File)) return false;
  if (NdxIndexFile::create(out->File.get(), header)) return false;
  return NdxIndexFile::open(out->File.get(), &out->Index) == UTSUCCESS;
}

inline bool openNdx(const std::string& path, NdxFixture* out, U32 mode = BOS_OPEN_READ) {
  if (bosFileOpen(path, mode, &out->File)) return false;
  return NdxIndexFile::open(out->File.get(), &out->Index) == UTSUCCESS;
}

// The key of number `n`: zero-padded digits blank-filled to the key length, or the double n.
inline std::string ndxTestKey(int n, U16 keyLength, NdxKeyKind kind) {
  if (kind == NdxKeyKind::Numeric) return ndxNumericKey(static_cast<F64>(n) - 50.5);
  char digits[16];
  std::snprintf(digits, sizeof digits, "K%06d", n);
  std::string key(digits);
  key.resize(keyLength, ' ');
  return key;
}

// Every entry in index order, by the cursor; false (with the error recorded) on a failure.
inline bool ndxScan(DbfBtreeStore& store, NdxEntries* entries, bool backward = false) {
  entries->clear();
  DbfBtreeCursor cursor(store);
  bool found = false;
  if (backward ? cursor.last(&found) : cursor.first(&found)) return false;
  while (found) {
    entries->emplace_back(cursor.key(), cursor.recordNumber());
    if (entries->size() > 10000000) return false;
    if (backward ? cursor.previous(&found) : cursor.next(&found)) return false;
  }
  return true;
}

inline std::string fixturesDir() { return DBF_FIXTURES_DIR; }

}  // namespace dbftest
