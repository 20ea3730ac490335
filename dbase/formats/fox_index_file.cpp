/*
 * Lays down empty index trees and opens single-index files over them. foxWriteNewTree() checks the
 * options, builds the header and an empty root leaf in memory, then writes both.
 * FoxIndexFile::create() runs it at offset 0 and then opens the result through FoxIdxDesc, as
 * open() does for an existing file.
 */
#include "dbase/formats/fox_index_file.h"

#include <array>

#include "dbase/formats/fox_node_codec.h"
#include "util/error.h"

UtStatus foxWriteNewTree(BosFile* file, const std::string& fileName, U32 headerOffset, bool compact, U8 extraFlags,
                         const FoxTreeOptions& options) {
  U16 maxKey = compact ? FOX_CDX_MAX_KEY : FOX_IDX_MAX_KEY;
  if (options.KeyLength == 0 || options.KeyLength > maxKey) {
    utAddError(4403) << ": " << fileName;
    return UTFAILURE;
  }
  // The limit is 255 characters for compact and 219 for uncompressed. Two compact expressions of
  // 255 with their NULs fill the 512-byte pool exactly.
  if (options.KeyExpr.size() > (compact ? CDX_MAX_EXPR : IDX_EXPR_AREA - 1) ||
      options.ForExpr.size() > (compact ? CDX_MAX_EXPR : IDX_EXPR_AREA - 1)) {
    utAddError(4403) << ": " << fileName << ": an expression is too long";
    return UTFAILURE;
  }
  U32 headerLength = compact ? CDX_HEADER_LENGTH : IDX_HEADER_LENGTH;
  U32 rootOffset = headerOffset + headerLength;
  FoxIndexLeader leader;
  // For a header at 0, a compact tree has its root at 1024 and an uncompressed one at 512, where
  // FileSize becomes 1024, the first offset after the root leaf.
  leader.RootNode = rootOffset;
  leader.FreeList = compact ? 0 : FOX_NO_NODE;
  leader.FileSize = rootOffset + FOX_BLOCK_SIZE;
  leader.KeyLength = options.KeyLength;
  // Only three flags are taken from the caller; the FOR and compact bits are derived here, so they
  // cannot disagree with ForExpr and `compact`.
  leader.Flags = static_cast<U8>((options.Flags & (FOX_DISTINCT_INDEX | FOX_UNIQUE_INDEX | FOX_NULL_INDEX)) |
                                 (options.ForExpr.empty() ? 0 : FOX_FOR_CLAUSE) | (compact ? FOX_COMPACT : 0) |
                                 extraFlags);
  leader.Signature = compact ? 1 : 0;
  // Sized for the larger header; an uncompressed tree fills and writes only the first 512 bytes.
  std::array<U8, CDX_HEADER_LENGTH> header{};
  if (compact) {
    CdxFileHeader h;
    h.Leader = leader;
    h.Descending = options.Descending ? 1 : 0;
    h.KeyExpr = options.KeyExpr;
    h.ForExpr = options.ForExpr;
    h.encode(header);
  } else {
    IdxFileHeader h;
    h.Leader = leader;
    h.KeyExpr = options.KeyExpr;
    h.ForExpr = options.ForExpr;
    h.encode(header);
  }
  FoxNodeFormat format{compact, options.KeyLength, options.TrailByte};
  FoxNode root = foxNewNode(format, FOX_ROOT_LEAF);
  std::array<U8, FOX_BLOCK_SIZE> page{};
  foxEncodeNode(root, format, page);
  // The root leaf first, so that the header never points past the end of the file.
  if (utFailed(bosFileWrite(file, rootOffset, page.data(), FOX_BLOCK_SIZE))) return UTFAILURE;
  return bosFileWrite(file, headerOffset, header.data(), headerLength);
}

UtStatus FoxIndexFile::open(const std::string& path, bool writable, U8 trailByte, std::unique_ptr<FoxIndexFile>* file) {
  // Built in a local pointer and handed over at the end, so on failure `*file` keeps its old value
  // and the partly opened object is released.
  std::unique_ptr<FoxIndexFile> f(new FoxIndexFile());
  if (utFailed(bosFileOpen(path, writable ? BOS_OPEN_READ_WRITE : BOS_OPEN_READ, &f->File))) return UTFAILURE;
  if (utFailed(FoxIdxDesc::open(f->File.get(), path, 0, trailByte, &f->Desc))) return UTFAILURE;
  // The flag can be tested only now, since it comes from the header that FoxIdxDesc::open() has
  // read.
  if (f->Desc->getFlags() & FOX_COMPOUND)
    return foxIndexCorrupt(path, "a compound index file opened as a single index");
  *file = std::move(f);
  return UTSUCCESS;
}

UtStatus FoxIndexFile::create(const std::string& path, bool compact, const FoxTreeOptions& options,
                              std::unique_ptr<FoxIndexFile>* file) {
  std::unique_ptr<FoxIndexFile> f(new FoxIndexFile());
  if (utFailed(bosFileOpen(path, BOS_OPEN_CREATE_READ_WRITE, &f->File))) return UTFAILURE;
  if (utFailed(foxWriteNewTree(f->File.get(), path, 0, compact, 0, options))) return UTFAILURE;
  // The descriptor is opened from the header just written, not filled from `options`, so both ways
  // of opening share one path.
  if (utFailed(FoxIdxDesc::open(f->File.get(), path, 0, options.TrailByte, &f->Desc))) return UTFAILURE;
  *file = std::move(f);
  return UTSUCCESS;
}
