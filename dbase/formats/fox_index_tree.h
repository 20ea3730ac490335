// FoxIdxDesc: one FoxPro index tree in an open file (an uncompressed .idx, a compact .idx, one
// tag of a .cdx, or a .cdx tag directory), over raw key bytes compared byte-wise; equal keys
// order by record number. It reads and checks nodes, allocates and releases them, keeps the
// header current, and inserts and deletes items (fox_tree_update.cpp). The file is borrowed:
// its owner (FoxIndexFile, CdxFile) outlives the descriptor. Every failure records one numbered
// error (1238 for a damaged file, with its name) and returns UTFAILURE.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbase/formats/fox_index_format.h"
#include "dbase/formats/fox_node_codec.h"
#include "util/file.h"
#include "util/status.h"
#include "util/types.h"

// Search results: nothing equal, an equal key, an equal key and record number.
enum class FoxSearchResult : U8 { NoMatch = 0, KeyFound = 1, KeyAndRidFound = 3 };

class FoxIdxDesc {
 public:
  // Opens the tree whose header is at `startBlock`: a 512-byte uncompressed header or a
  // 1024-byte compact one, by its FOX_COMPACT flag. `trailByte` is the compact leaves' trailing
  // character: blank for character keys, 0 for others.
  static UtStatus open(BosFile* file, const std::string& fileName, U32 startBlock, U8 trailByte,
                       std::unique_ptr<FoxIdxDesc>* desc);

  const std::string& getFileName() const { return FileName; }
  const FoxNodeFormat& getFormat() const { return Format; }
  U16 getKeyLength() const { return Format.KeyLength; }
  U8 getFlags() const { return Leader.Flags; }
  U32 getRootNode() const { return Leader.RootNode; }
  U32 getStartBlock() const { return StartBlock; }
  bool isCompact() const { return Format.Compact; }
  bool isDistinct() const { return (Leader.Flags & FOX_DISTINCT_INDEX) != 0; }
  // Descending tags are stored ascending and walked in reverse (DBF_LOGICALLY_DESCENDING).
  bool isDescending() const { return Header.Descending != 0; }
  const std::string& getKeyExpr() const { return Header.KeyExpr; }
  const std::string& getForExpr() const { return Header.ForExpr; }
  const CdxFileHeader& getHeader() const { return Header; }
  U32 getChangeCount() const { return Leader.ChangeCount; }

  // Reads and decodes the node at `offset`, which must be a block of the file past the header.
  UtStatus readNode(U32 offset, FoxNode* node);
  // Encodes and writes the node; `fitChecked` when foxNodeFits has just said it fits.
  UtStatus writeNode(U32 offset, FoxNode& node, bool fitChecked = false);
  // A new node's offset: the free list's head (uncompressed) or the end of the file.
  UtStatus allocNode(U32* offset);
  // Uncompressed: links the node into the free list. Compact files never reuse nodes.
  UtStatus releaseNode(U32 offset);
  // Writes root, free list and next node (uncompressed) or root and change counters (compact:
  // this header's and the one at offset 0). With `counts`, also KeyCount and UniqueKeyCount.
  UtStatus updateHeader(bool counts = false);
  // Re-reads the leader (another process may have changed the tree).
  UtStatus refresh();

  // Inserts (key, recordNumber). A distinct index that holds the key already takes nothing;
  // an item with the same key and record number already present is 1238.
  UtStatus addKey(std::string_view key, U32 recordNumber);
  // Removes (key, recordNumber); missing is 1225, except in a distinct index (nothing to do).
  UtStatus deleteKey(std::string_view key, U32 recordNumber);
  // Walks the whole tree checking order, sibling links, leaf level and parent keys; counts keys.
  UtStatus verify(U64* keyCount);

  // The counts a bulk build writes into a compact header.
  void setBuildCounts(U32 keyCount, U32 uniqueKeyCount) {
    Header.KeyCount = keyCount;
    Header.UniqueKeyCount = uniqueKeyCount;
  }
  void setRootNode(U32 offset) { Leader.RootNode = offset; }

 private:
  FoxIdxDesc() = default;
  UtStatus checkNodeOffset(U32 offset);
  UtStatus verifyNode(U32 offset, const std::string* parentKey, U32 parentRecno, U32 level, U32* leafLevel,
                      U64* keyCount, std::string* lastKey, U32* lastRecno, bool* haveLast);

  BosFile* File = nullptr;
  std::string FileName;
  U32 StartBlock = 0;
  U32 FirstNodeOffset = 0;  // nodes lie from here on
  FoxNodeFormat Format;
  FoxIndexLeader Leader;
  CdxFileHeader Header;  // compact files: the whole header; uncompressed: the expressions
  std::vector<std::pair<U32, U32>> Levels;  // verify: per level, the last node met and its right link
};

// Compares two (key, record number) pairs: keys byte-wise, then record numbers.
int foxCompareItems(std::string_view key1, U32 recno1, std::string_view key2, U32 recno2);
