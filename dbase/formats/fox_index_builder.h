// FoxIndexBuilder: the bulk build of a FoxPro tree from items in ascending (key, record number)
// order. Leaves fill left to right until the next item does not fit, then the next node is
// started and the full one's last item goes up one level; finish() closes every level and makes
// the top node the root. A distinct index keeps the first record of each key. The tree must be
// new (an empty root leaf); its old root block is left unused. Items out of order fail.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "dbase/formats/fox_index_tree.h"
#include "util/status.h"

class FoxIndexBuilder {
 public:
  explicit FoxIndexBuilder(FoxIdxDesc& desc) : Desc(desc) {}

  UtStatus add(std::string_view key, U32 recordNumber);
  // Writes the open nodes, the root and the header (with the key counts of a compact file).
  UtStatus finish();

 private:
  struct OpenNode {
    U32 Offset = 0;
    FoxNode Node;
    U32 Used = 0;       // compact leaves: body bytes the items take
    U32 LastTrail = 0;  // compact leaves: the last item's trailing count
  };
  bool fitsAfterAppend(OpenNode& open);
  UtStatus addAt(size_t level, FoxNodeItem item);

  FoxIdxDesc& Desc;
  std::vector<OpenNode> Levels;  // the open (rightmost) node of each level, leaves first
  std::string LastKey;
  U32 LastRecno = 0;
  bool HaveLast = false;
  U32 KeyCount = 0;
  U32 UniqueCount = 0;
};
