// One open .ndx file as the store of a dBASE B-tree: the checked header, node reads and writes
// through the node codec, block allocation at the end of the file, header upkeep (root and next
// free block written whenever either changed), key comparison by the header's key type, and
// the file's locks (one byte at 0x6FFFFFFE under the Borland, Clipper and FoxPro schemes; 64
// bytes at 384 (classic) or 0x6FFFFFFF (virtual), readers taking one of the first 63).
// The file handle is the caller's and must outlive this object.
#pragma once
#include <memory>
#include <string>

#include "dbase/formats/dbase_btree.h"
#include "dbase/formats/ndx_format.h"
#include "dbase/formats/ndx_node.h"
#include "dbase/types/table_types.h"
#include "util/file.h"

constexpr U32 NDX_SINGLE_LOCK_OFFSET = 0x6FFFFFFE;
constexpr U32 NDX_CLASSIC_LOCK_BASE = 384;
constexpr U32 NDX_VIRTUAL_LOCK_BASE = 0x6FFFFFFF;
constexpr U32 NDX_LOCK_REGION_LENGTH = 64;  // the last byte stops new readers; 63 reader bytes before it

class NdxIndexFile : public DbfBtreeStore {
 public:
  // Reads and checks the header of the open file `file` (1222 short, 1238 bad values).
  static UtStatus open(BosFile* file, std::unique_ptr<NdxIndexFile>* result);
  // Writes a new file's header and its empty root leaf into `file` (emptied first).
  static UtStatus create(BosFile* file, const NdxFileHeader& header);

  const NdxFileHeader& getHeader() const { return Header; }
  bool isUnique() const { return Header.isUnique(); }

  // DbfBtreeStore
  UtStatus readNode(U32 block, DbfBtreeNode* node) override;
  UtStatus writeNode(U32 block, const DbfBtreeNode& node) override;
  UtStatus allocateBlock(U32* block) override;
  U32 getRootBlock() const override { return Header.RootNode; }
  void setRootBlock(U32 block) override;
  UtStatus flushHeader() override;
  U32 getMaxKeys() const override { return Header.MaxKeys; }
  U32 getBlockLimit() const override { return Header.NextNode; }
  int compareKeys(const std::string& a, const std::string& b) const override;
  const std::string& getFileName() const override { return FileName; }

  // Re-reads the root and the next free block as another process may have left them, for an
  // operation that takes no lock (Locking=NONE): nodes are always read from the file, so this
  // is all a reader needs to see other processes' changes. Fewer than 8 header bytes is 1238.
  UtStatus refreshHeader() { return rereadHeaderStart(true); }

  // Locking. A write lock waits for the region, then re-reads the root and the next free
  // block; a read lock re-reads the root. Fewer than 8 header bytes is 1238.
  UtStatus writeLockIndex(DbfLockingScheme scheme);
  void releaseIndexWriteLock();
  bool isWriteLocked() const { return FileLockBytes != 0; }
  // `lockedByte` receives the byte the reader holds (give it back to releaseReadLock).
  UtStatus readLockIndex(DbfLockingScheme scheme, U32* lockedByte);
  void releaseReadLock(DbfLockingScheme scheme, U32 lockedByte);

 private:
  NdxIndexFile(BosFile* file, NdxFileHeader header);
  UtStatus rereadHeaderStart(bool alsoNextNode);
  NdxNodeLayout layout() const { return {Header.KeyLength, Header.EntryLength, Header.MaxKeys}; }

  BosFile* File;
  std::string FileName;
  NdxFileHeader Header;
  U32 WrittenRoot = 0;  // the root and next free block as the file holds them
  U32 WrittenNext = 0;
  U32 FileLockOffset = 0;
  U32 FileLockBytes = 0;
  bool LockedInOneCall = true;
  U16 ReaderLockCount = 0;
};
