// FoxTreeCursor: the path from the root of a FoxIdxDesc's tree down to one leaf item, moved by
// seeks and steps. It moves through the path (never the sibling links), so the path always
// names every ancestor of the current item; a path deeper than FOX_MAX_TREE_DEPTH, a child that
// is already on the path, or an empty interior node is 1238 with the file name, never a hang.
// The logical operations walk a descending tag (DBF_LOGICALLY_DESCENDING) in reverse: equal
// keys then come in descending record order. The cursor borrows the descriptor.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "dbase/formats/fox_index_tree.h"
#include "util/status.h"
#include "util/types.h"

// One node of the path and the position of the item the path goes through.
struct FoxTreeInfo {
  U32 Offset = 0;
  FoxNode Node;
  U32 Position = 0;
};

class FoxTreeCursor {
 public:
  explicit FoxTreeCursor(FoxIdxDesc& desc) : Desc(desc) {}

  // Logical walk: the first item in the index's order; the first item whose key is at or after
  // `key` in that order (ascending: >=, descending: <=); the following or preceding item.
  UtStatus first();
  UtStatus seek(std::string_view key);
  UtStatus next();
  UtStatus previous();

  bool atEnd() const { return Off != OffState::None; }
  const std::string& key() const { return leaf().Node.Items[leaf().Position].Key; }
  U32 recordNumber() const { return leaf().Node.Items[leaf().Position].RecordNumber; }

  // Ascending storage order. seekPhysical leaves the path at the first item >= (key, recno),
  // or, when there is none, at the end of the last leaf (atEnd, Position = that leaf's count).
  UtStatus seekPhysical(std::string_view key, U32 recordNumber);
  UtStatus firstPhysical();
  UtStatus lastPhysical();
  UtStatus stepForward();
  UtStatus stepBackward();

  std::vector<FoxTreeInfo>& path() { return Path; }
  FoxIdxDesc& desc() { return Desc; }
  void reset() {
    Path.clear();
    Off = OffState::AfterLast;
  }

 private:
  enum class OffState : U8 { None, BeforeFirst, AfterLast };
  enum class Descent : U8 { Leftmost, Rightmost, Seek };

  const FoxTreeInfo& leaf() const { return Path.back(); }
  UtStatus pushNode(U32 offset);
  UtStatus descend(Descent how, std::string_view key, U32 recordNumber);
  UtStatus nextSubtree(Descent how, std::string_view key, U32 recordNumber, bool* end);
  void settleOff();

  FoxIdxDesc& Desc;
  std::vector<FoxTreeInfo> Path;
  OffState Off = OffState::AfterLast;
};
