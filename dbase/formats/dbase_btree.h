// The dBASE B-tree shared by .ndx files and .mdx tags, over decoded nodes: a cursor that keeps
// the path from the root to a leaf (search, first, next, previous) and a writer that inserts
// with splits and deletes with borrowing, merging and collapse of the root. Neither knows the
// bytes of a node: a DbfBtreeStore reads, checks and writes them (ndx_index_file.h for .ndx).
//
// Tree shape: in a leaf, n keys each with a record number; in an inner node, n keys each with a
// child and one more child (the tail) for keys above key n - 1. The key of an inner entry is
// the greatest key below it. Equal keys are ordered by record number, ascending. Every walk is
// bounded: a path deeper than DBF_BTREE_MAX_DEPTH, a block met twice on one path, leaves at two
// depths or a scan entering more nodes than the file holds is a damaged file (1238).
#pragma once
#include <string>
#include <vector>

#include "util/status.h"
#include "util/types.h"

constexpr U32 DBF_BTREE_MAX_DEPTH = 48;

// One node as its codec decodes it.
struct DbfBtreeNode {
  bool Leaf = true;
  std::vector<std::string> Keys;  // n keys, each KeyLength bytes
  std::vector<U32> RecNos;        // leaf: n record numbers
  std::vector<U32> Children;      // inner: n + 1 child blocks, the last one the tail
};

// The file under a tree. Every failing call has recorded one error.
class DbfBtreeStore {
 public:
  virtual ~DbfBtreeStore() = default;
  // Reads and checks the node at `block` (1201 short, 1238 damaged or outside the file).
  virtual UtStatus readNode(U32 block, DbfBtreeNode* node) = 0;
  virtual UtStatus writeNode(U32 block, const DbfBtreeNode& node) = 0;
  // Takes the next free block at the end of the file.
  virtual UtStatus allocateBlock(U32* block) = 0;
  virtual U32 getRootBlock() const = 0;
  virtual void setRootBlock(U32 block) = 0;
  // Writes the header when the root or the next free block changed since the last write.
  virtual UtStatus flushHeader() = 0;
  virtual U32 getMaxKeys() const = 0;
  // The number of blocks in the file: no sound scan enters more nodes.
  virtual U32 getBlockLimit() const = 0;
  virtual int compareKeys(const std::string& a, const std::string& b) const = 0;
  virtual const std::string& getFileName() const = 0;
  // Records 1238 with the file name and `what`; returns UTFAILURE.
  UtStatus corrupt(const char* what) const;
};

class DbfBtreeCursor {
 public:
  explicit DbfBtreeCursor(DbfBtreeStore& store) : Store(store) {}

  // Positions on the first entry whose key is >= `key` (the first of equal keys). `found` is
  // false when every key is smaller (the cursor is then past the end).
  UtStatus seek(const std::string& key, bool* found);
  UtStatus first(bool* found);
  UtStatus last(bool* found);
  // Moves to the next (previous) entry in index order; from a reset cursor next() is first()
  // and previous() is last(). `found` false: past the end (before the start); the cursor resets.
  UtStatus next(bool* found);
  UtStatus previous(bool* found);
  void reset();

  bool atEntry() const;
  const std::string& key() const;  // valid while atEntry()
  U32 recordNumber() const;

 private:
  friend class DbfBtreeWriter;
  struct Level {
    U32 Block = 0;
    DbfBtreeNode Node;
    size_t Position = 0;  // leaf: the entry; inner: the child the path went down
  };
  enum class Edge { Search, Leftmost, Rightmost };

  // Pushes the node at `block` and the nodes below it down to a leaf.
  UtStatus descend(U32 block, Edge edge, const std::string* key);
  UtStatus enter(U32 block);
  UtStatus stepForward(bool* found);   // from a leaf position at or past its end
  UtStatus stepBackward(bool* found);  // from a leaf position before its start
  size_t lowerBound(const DbfBtreeNode& node, const std::string& key) const;
  void startWalk() {
    NodesEntered = 0;
    LeafDepth = 0;
  }

  DbfBtreeStore& Store;
  std::vector<Level> Path;
  U32 NodesEntered = 0;
  size_t LeafDepth = 0;  // depth + 1 of the leaves seen in this walk; 0 none yet
};

// Changes to a tree. Each call leaves the header written when the root or the next free block
// changed (also after a failure that allocated blocks), and resets the cursor it uses.
class DbfBtreeWriter {
 public:
  explicit DbfBtreeWriter(DbfBtreeStore& store) : Store(store), Cursor(store) {}

  // Inserts (key, recordNumber) after the entries of equal key and smaller record number. An
  // entry with the same key and record number is 1238. With `unique`, a key already present
  // is not inserted again (`inserted` false) and the call succeeds.
  UtStatus insert(const std::string& key, U32 recordNumber, bool unique, bool* inserted);
  // Removes (key, recordNumber). A missing entry is 1225, except with `unique` (success).
  UtStatus remove(const std::string& key, U32 recordNumber, bool unique, bool* removed);

 private:
  UtStatus locateForInsert(const std::string& key, U32 recordNumber, bool* exact, bool* keyPresent);
  UtStatus insertInto(size_t level, const std::string& key, U32 value);
  UtStatus splitAndPromote(size_t level);
  UtStatus setMaximum(size_t level, const std::string& key);
  UtStatus removeChild(size_t level);
  UtStatus fixUnderflow(size_t level);
  UtStatus write(size_t level);
  UtStatus finish(UtStatus result);

  DbfBtreeStore& Store;
  DbfBtreeCursor Cursor;
};
