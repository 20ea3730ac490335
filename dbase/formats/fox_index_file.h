// FoxIndexFile: an open single-index FoxPro file, uncompressed or compact .idx, owning the file
// and its one tree; and the helper that lays down a new tree (header and empty root leaf), used
// for new .idx files and new .cdx tags.
#pragma once
#include <memory>
#include <string>

#include "dbase/formats/fox_index_tree.h"
#include "util/file.h"
#include "util/status.h"

// What a new tree's header says.
struct FoxTreeOptions {
  U16 KeyLength = 0;
  U8 Flags = 0;  // FOX_DISTINCT_INDEX, FOX_UNIQUE_INDEX, FOX_NULL_INDEX; the rest is set here
  bool Descending = false;  // compact only
  std::string KeyExpr;
  std::string ForExpr;  // non-empty sets FOX_FOR_CLAUSE
  U8 TrailByte = ' ';
};

// Writes a new tree at `headerOffset` (512-byte header for uncompressed, 1024 for compact, with
// `extraFlags` OR-ed in) and its empty root leaf right after the header.
UtStatus foxWriteNewTree(BosFile* file, const std::string& fileName, U32 headerOffset, bool compact, U8 extraFlags,
                         const FoxTreeOptions& options);

class FoxIndexFile {
 public:
  // Opens `path` (read only unless `writable`); the kind follows the header's FOX_COMPACT flag.
  static UtStatus open(const std::string& path, bool writable, U8 trailByte, std::unique_ptr<FoxIndexFile>* file);
  // Creates (or empties) `path` as a new index with no keys.
  static UtStatus create(const std::string& path, bool compact, const FoxTreeOptions& options,
                         std::unique_ptr<FoxIndexFile>* file);

  FoxIdxDesc& desc() { return *Desc; }
  BosFile* file() const { return File.get(); }
  FoxIndexKind kind() const { return Desc->isCompact() ? FoxIndexKind::CompactIdx : FoxIndexKind::Idx; }

 private:
  BosFilePtr File;
  std::unique_ptr<FoxIdxDesc> Desc;
};
