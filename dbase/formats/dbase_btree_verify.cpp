/*
 * Verifies a whole B-tree in one recursive walk in key order and stops at the first damage.
 * check() tests each node's shape, order and separators and passes leaf entries on to
 * visitEntry(), which compares neighbours across leaves and, when an expected list is given,
 * matches the entries one by one. That list must therefore be in index order. finish() belongs
 * after a successful walk, since only then is the number of entries seen complete.
 */
#include "dbase/formats/dbase_btree_verify.h"

namespace {

// Carries the state of a single walk, so each tree needs a new object.
class BtreeVerifier {
 public:
  BtreeVerifier(DbfBtreeStore& store, const DbfBtreeVerifyOptions& options, DbfBtreeVerifyResult* result)
      : Store(store), Options(options), Result(result) {}

  // Checks the subtree at `block`, `level` levels below the root; `greatest` receives its
  // greatest key (empty for an empty leaf).
  UtStatus check(U32 block, U32 level, std::vector<U32>& path, std::string* greatest) {
    if (level >= DBF_BTREE_MAX_DEPTH) return Store.corrupt("the tree is deeper than any sound index");
    for (U32 above : path) {
      if (above == block) return Store.corrupt("a child block refers back to a node above it");
    }
    // Counted over the whole tree, so a subtree reached from two parents cannot make the walk run
    // on without end.
    if (++Result->Nodes > Store.getBlockLimit()) return Store.corrupt("the tree holds more nodes than the file");
    DbfBtreeNode node;
    if (Store.readNode(block, &node)) return UTFAILURE;
    if (node.Keys.size() > Store.getMaxKeys()) return Store.corrupt("a node holds more keys than it may");
    for (size_t i = 1; i < node.Keys.size(); ++i) {
      const int c = Store.compareKeys(node.Keys[i - 1], node.Keys[i]);
      if (c > 0) return Store.corrupt("keys out of order within a node");
      // Only leaves are held to this: equal separators are allowed in an inner node, because a run
      // of equal keys may span several children.
      if (c == 0 && node.Leaf && node.RecNos[i - 1] >= node.RecNos[i]) {
        return Store.corrupt("equal keys out of record number order");
      }
    }
    if (node.Leaf) {
      if (LeafLevel < 0) {
        LeafLevel = static_cast<S64>(level);
      } else if (LeafLevel != static_cast<S64>(level)) {
        return Store.corrupt("leaves lie at different depths");
      }
      for (size_t i = 0; i < node.Keys.size(); ++i) {
        if (visitEntry(node.Keys[i], node.RecNos[i])) return UTFAILURE;
      }
      ++Result->Leaves;
      Result->TotalKeys += node.Keys.size();
      *greatest = node.Keys.empty() ? std::string() : node.Keys.back();
      return UTSUCCESS;
    }
    // A root without keys is accepted, as it can still lead to a single child through its tail.
    if (node.Keys.empty() && level > 0) return Store.corrupt("an inner node has no keys");
    path.push_back(block);
    for (size_t i = 0; i < node.Children.size(); ++i) {
      std::string childGreatest;
      if (check(node.Children[i], level + 1, path, &childGreatest)) return UTFAILURE;
      // The tail has no separator, and an empty leaf has no greatest key to compare.
      if (i < node.Keys.size() && !childGreatest.empty()) {
        const int c = Store.compareKeys(childGreatest, node.Keys[i]);
        if (c > 0) return Store.corrupt("a subtree holds a key above its separator");
        // With separator 50, a greatest key of 60 is always damage, while 40 is damage only under
        // ExactSeparators.
        if (c != 0 && Options.ExactSeparators) return Store.corrupt("a separator is not the greatest key below it");
      }
      if (i + 1 == node.Children.size()) *greatest = childGreatest;
    }
    // Skipped on failure, which is harmless because the whole walk then ends.
    path.pop_back();
    return UTSUCCESS;
  }

  UtStatus finish() {
    // Surplus entries were already refused in visitEntry(), so a difference here means too few.
    if (Options.Expected != nullptr && Seen != Options.Expected->size()) {
      return Store.corrupt("the index holds fewer entries than the table");
    }
    // Levels count from 0: a root that is itself a leaf gives depth 1.
    Result->Depth = LeafLevel < 0 ? 0 : static_cast<U32>(LeafLevel + 1);
    return UTSUCCESS;
  }

 private:
  UtStatus visitEntry(const std::string& key, U32 recordNumber) {
    if (HasPrevious) {
      const int c = Store.compareKeys(PreviousKey, key);
      // After key 20 with record 5, key 20 with record 8 is in order, but record 5 again or record
      // 3 is not.
      if (c > 0 || (c == 0 && PreviousRecord >= recordNumber)) return Store.corrupt("keys out of order across nodes");
    }
    PreviousKey = key;
    PreviousRecord = recordNumber;
    HasPrevious = true;
    if (Options.Expected != nullptr) {
      const auto& expected = *Options.Expected;
      if (Seen >= expected.size()) return Store.corrupt("the index holds more entries than the table");
      // Keys are matched with the store's own comparison, so they need only be equal in index
      // order.
      if (expected[Seen].second != recordNumber || Store.compareKeys(expected[Seen].first, key) != 0) {
        return Store.corrupt("an entry does not match the table's key for its record");
      }
    }
    ++Seen;
    return UTSUCCESS;
  }

  DbfBtreeStore& Store;
  const DbfBtreeVerifyOptions& Options;
  DbfBtreeVerifyResult* Result;
  S64 LeafLevel = -1;
  std::string PreviousKey;
  U32 PreviousRecord = 0;
  bool HasPrevious = false;
  size_t Seen = 0;
};

}  // namespace

UtStatus dbfVerifyBtree(DbfBtreeStore& store, const DbfBtreeVerifyOptions& options, DbfBtreeVerifyResult* result) {
  *result = DbfBtreeVerifyResult();
  BtreeVerifier verifier(store, options, result);
  std::vector<U32> path;
  std::string greatest;
  if (verifier.check(store.getRootBlock(), 0, path, &greatest)) return UTFAILURE;
  return verifier.finish();
}
