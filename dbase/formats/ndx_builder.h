// Bulk build of a dBASE B-tree from keys in index order: leaves are filled to MaxKeys and
// written as they fill, inner nodes to MaxKeys keys, so that every node but the last two of a
// level is full. The store must hold a new, empty tree (a fresh file: its empty root block is
// used for the first node). finish() writes the last nodes, the root and the header.
#pragma once
#include <string>
#include <vector>

#include "dbase/formats/dbase_btree.h"

class NdxBuilder {
 public:
  // With `unique`, only the first record of each key is kept.
  NdxBuilder(DbfBtreeStore& store, bool unique) : Store(store), Unique(unique) {}

  // Appends (key, recordNumber) after all entries so far; a key out of order (or an equal key
  // with a record number not above the previous one) is UT_ERR_BAD_ARGUMENT.
  UtStatus add(const std::string& key, U32 recordNumber);
  UtStatus finish();

 private:
  struct Level {
    std::vector<std::string> Keys;  // leaf: the keys; inner: each child's greatest key
    std::vector<U32> Values;        // leaf: record numbers; inner: child blocks
    bool Emitted = false;           // a node of this level was written
  };
  UtStatus emit(size_t level, size_t count);
  UtStatus takeBlock(U32* block);

  DbfBtreeStore& Store;
  bool Unique;
  std::vector<Level> Levels = std::vector<Level>(1);
  std::string PreviousKey;
  U32 PreviousRecord = 0;
  bool HasPrevious = false;
  bool RootBlockUsed = false;
};
