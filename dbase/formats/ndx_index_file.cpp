/*
 * Serves B-tree nodes from an .ndx file by block number and coordinates access with other
 * processes through byte locks. Root and next free block live in Header and change there first;
 * WrittenRoot and WrittenNext remember what the file holds, so flushHeader can tell whether a
 * write is due. A writer takes writeLockIndex, changes nodes, calls flushHeader and only then
 * releases the lock: other processes find the root through the file, and the next write lock
 * replaces the values in memory with those on disk.
 */
#include "dbase/formats/ndx_index_file.h"

#include <cstring>

#include "dbase/index/index_locks.h"
#include "util/endian.h"
#include "util/error.h"

namespace {

constexpr U32 ERR_INDEX_READ = 1201;

// Every scheme other than classic and virtual falls to the single byte, where readers and writers
// compete for the same lock.
bool usesSingleByte(DbfLockingScheme scheme) {
  return scheme != UT_CLASSIC_LOCKING && scheme != UT_VIRTUAL_LOCKING;
}

// The classic region, bytes 384 to 447, lies in block 0 behind the 248 header bytes and before
// block 1, so it covers no stored field or node.
U32 regionBase(DbfLockingScheme scheme) {
  return scheme == UT_CLASSIC_LOCKING ? NDX_CLASSIC_LOCK_BASE : NDX_VIRTUAL_LOCK_BASE;
}

}  // namespace

NdxIndexFile::NdxIndexFile(BosFile* file, NdxFileHeader header)
    : File(file), FileName(file->getName()), Header(std::move(header)) {
  // The header describes the file as it stands, so the first flushHeader writes nothing unless a
  // block was allocated or the root moved.
  WrittenRoot = Header.RootNode;
  WrittenNext = Header.NextNode;
}

UtStatus NdxIndexFile::open(BosFile* file, std::unique_ptr<NdxIndexFile>* result) {
  U8 bytes[NDX_HEADER_LENGTH];
  U32 count = 0;
  U64 size = 0;
  if (bosFileRead(file, 0, bytes, sizeof bytes, &count) || bosFileSize(file, &size)) return UTFAILURE;
  NdxFileHeader header;
  // Only the `count` bytes really read are passed on, so a short file fails in decode instead of
  // yielding leftover buffer bytes.
  if (header.decode(std::span<const U8>(bytes, count), file->getName())) return UTFAILURE;
  if (ndxCheckHeader(header, size, file->getName())) return UTFAILURE;
  // `result` is touched only after all checks pass; on failure it keeps what it had.
  result->reset(new NdxIndexFile(file, std::move(header)));
  return UTSUCCESS;
}

UtStatus NdxIndexFile::create(BosFile* file, const NdxFileHeader& header) {
  if (header.RootNode != 1 || header.NextNode != 2) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": a new index starts with its root at block 1";
    return UTFAILURE;
  }
  // Header block and root leaf go out in one 1024-byte write, which makes the file two blocks
  // long, in line with NextNode 2.
  U8 blocks[2 * NDX_BLOCK_SIZE] = {};
  header.encode(std::span<U8>(blocks, NDX_BLOCK_SIZE));
  DbfBtreeNode root;  // an empty leaf
  ndxEncodeNode(root, {header.KeyLength, header.EntryLength, header.MaxKeys},
                std::span<U8>(blocks + NDX_BLOCK_SIZE, NDX_BLOCK_SIZE));
  if (bosFileSetSize(file, 0)) return UTFAILURE;
  return bosFileWrite(file, 0, blocks, sizeof blocks);
}

UtStatus NdxIndexFile::readNode(U32 block, DbfBtreeNode* node) {
  // Block 0 is the header, and numbers from NextNode up were not handed out. The test keeps a
  // damaged child number from being read as a node.
  if (block == 0 || block >= Header.NextNode) return corrupt("a child block lies outside the file");
  U8 buffer[NDX_BLOCK_SIZE];
  U32 count = 0;
  if (bosFileRead(File, static_cast<U64>(block) * NDX_BLOCK_SIZE, buffer, sizeof buffer, &count)) return UTFAILURE;
  if (count < NDX_BLOCK_SIZE) {
    utAddError(ERR_INDEX_READ) << ": " << FileName << ": block " << block << ": short node";
    return UTFAILURE;
  }
  return ndxDecodeNode(std::span<const U8>(buffer, sizeof buffer), layout(), FileName, block, node);
}

UtStatus NdxIndexFile::writeNode(U32 block, const DbfBtreeNode& node) {
  // The key count is checked before encoding because the buffer holds one block, and block 0 is
  // refused because the write would replace the header.
  if (node.Keys.size() > Header.MaxKeys || block == 0) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": " << FileName << ": a node to write does not fit block " << block;
    return UTFAILURE;
  }
  U8 buffer[NDX_BLOCK_SIZE];
  ndxEncodeNode(node, layout(), std::span<U8>(buffer, sizeof buffer));
  return bosFileWrite(File, static_cast<U64>(block) * NDX_BLOCK_SIZE, buffer, sizeof buffer);
}

UtStatus NdxIndexFile::allocateBlock(U32* block) {
  // The limit is 8388607, so the last block handed out is 8388606 and the file ends below 4 GiB.
  // Only the number is reserved here: the file grows when writeNode writes the block, and the new
  // count reaches disk with flushHeader.
  if (Header.NextNode >= 0xFFFFFFFFU / NDX_BLOCK_SIZE) return corrupt("no free block number is left");
  *block = Header.NextNode++;
  return UTSUCCESS;
}

void NdxIndexFile::setRootBlock(U32 block) { Header.RootNode = block; }

UtStatus NdxIndexFile::flushHeader() {
  if (Header.RootNode == WrittenRoot && Header.NextNode == WrittenNext) return UTSUCCESS;
  // Writing just the first 8 bytes leaves the rest of the header as it was, including bytes that
  // decode does not read.
  U8 start[8];
  utStoreLe32(start, Header.RootNode);
  utStoreLe32(start + 4, Header.NextNode);
  if (bosFileWrite(File, 0, start, sizeof start)) return UTFAILURE;
  // Updated only after the write succeeds, so a failed flush is tried again by the next call.
  WrittenRoot = Header.RootNode;
  WrittenNext = Header.NextNode;
  return UTSUCCESS;
}

// Both keys must hold at least KeyLength bytes, as their sizes are not looked at. Numeric keys are
// decoded first because the bytes of little-endian doubles do not sort in numeric order.
int NdxIndexFile::compareKeys(const std::string& a, const std::string& b) const {
  if (Header.keyKind() == NdxKeyKind::Character) {
    int c = std::memcmp(a.data(), b.data(), Header.KeyLength);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  const F64 x = utLoadLeF64(reinterpret_cast<const U8*>(a.data()));
  const F64 y = utLoadLeF64(reinterpret_cast<const U8*>(b.data()));
  return x < y ? -1 : (x > y ? 1 : 0);
}

// After a lock: the root (and for a writer the next free block) as another process may have
// left them. The values are checked as at open.
UtStatus NdxIndexFile::rereadHeaderStart(bool alsoNextNode) {
  U8 start[8];
  U32 count = 0;
  U64 size = 0;
  if (bosFileRead(File, 0, start, sizeof start, &count)) return UTFAILURE;
  if (count < sizeof start) return corrupt("the header is shorter than 8 bytes");
  if (bosFileSize(File, &size)) return UTFAILURE;
  // Checking a copy leaves Header untouched when the values on disk are bad.
  NdxFileHeader fresh = Header;
  fresh.RootNode = utLoadLe32(start);
  if (alsoNextNode) fresh.NextNode = utLoadLe32(start + 4);
  if (ndxCheckHeader(fresh, size, FileName)) return UTFAILURE;
  // Written values move together with Header, so flushHeader compares against the file as just
  // read. A root set but not yet flushed is lost here.
  Header.RootNode = WrittenRoot = fresh.RootNode;
  Header.NextNode = WrittenNext = fresh.NextNode;
  return UTSUCCESS;
}

// Under the region schemes a writer needs all 64 bytes. It first asks for them in one call, and if
// that does not get them it takes the last byte, which holds back new readers, and waits for the
// 63 reader bytes. Classic: byte 447 first, then 384 to 446.
UtStatus NdxIndexFile::writeLockIndex(DbfLockingScheme scheme) {
  if (usesSingleByte(scheme)) {
    if (lockABlock(File, NDX_SINGLE_LOCK_OFFSET, 1, false, nullptr)) return UTFAILURE;
    FileLockOffset = NDX_SINGLE_LOCK_OFFSET;
    FileLockBytes = 1;
    LockedInOneCall = true;
  } else {
    const U32 base = regionBase(scheme);
    bool locked = false;
    // This call can succeed without getting the lock; `locked` tells which.
    if (lockABlock(File, base, NDX_LOCK_REGION_LENGTH, true, &locked)) return UTFAILURE;
    LockedInOneCall = locked;
    if (!locked) {  // readers hold bytes: stop new ones, then wait for these to go
      if (lockABlock(File, base + NDX_LOCK_REGION_LENGTH - 1, 1, false, nullptr)) return UTFAILURE;
      if (lockABlock(File, base, NDX_LOCK_REGION_LENGTH - 1, false, nullptr)) {
        unlockABlock(File, base + NDX_LOCK_REGION_LENGTH - 1, 1);
        return UTFAILURE;
      }
    }
    FileLockOffset = base;
    FileLockBytes = NDX_LOCK_REGION_LENGTH;
  }
  // The lock fields are set before this step because releaseIndexWriteLock relies on them to undo
  // the lock.
  if (rereadHeaderStart(true)) {
    releaseIndexWriteLock();
    return UTFAILURE;
  }
  return UTSUCCESS;
}

void NdxIndexFile::releaseIndexWriteLock() {
  // Zero bytes means no write lock is held, which makes a repeated release harmless.
  if (FileLockBytes == 0) return;
  // The ranges are given back in the pieces in which writeLockIndex took them.
  if (LockedInOneCall) {
    unlockABlock(File, FileLockOffset, FileLockBytes);
  } else {
    unlockABlock(File, FileLockOffset + NDX_LOCK_REGION_LENGTH - 1, 1);
    unlockABlock(File, FileLockOffset, NDX_LOCK_REGION_LENGTH - 1);
    LockedInOneCall = true;
  }
  FileLockBytes = 0;
}

UtStatus NdxIndexFile::readLockIndex(DbfLockingScheme scheme, U32* lockedByte) {
  if (usesSingleByte(scheme)) {
    *lockedByte = NDX_SINGLE_LOCK_OFFSET;
    // Readers in this object share one file lock and only the first takes it. The byte already
    // held keeps out writers of the same scheme, so the root is not read again.
    if (ReaderLockCount > 0) {
      ++ReaderLockCount;
      return UTSUCCESS;
    }
    if (lockABlock(File, NDX_SINGLE_LOCK_OFFSET, 1, false, nullptr)) return UTFAILURE;
    ReaderLockCount = 1;
  } else {
    const U32 base = regionBase(scheme);
    // Wait while a writer holds the last byte of the region, then take a free reader byte.
    if (lockABlock(File, base + NDX_LOCK_REGION_LENGTH - 1, 1, false, nullptr)) return UTFAILURE;
    // The last byte serves only as a gate; keeping it would shut out other readers.
    unlockABlock(File, base + NDX_LOCK_REGION_LENGTH - 1, 1);
    if (lockAByte(File, base, NDX_LOCK_REGION_LENGTH - 1, lockedByte)) return UTFAILURE;
  }
  if (rereadHeaderStart(false)) {
    releaseReadLock(scheme, *lockedByte);
    return UTFAILURE;
  }
  return UTSUCCESS;
}

void NdxIndexFile::releaseReadLock(DbfLockingScheme scheme, U32 lockedByte) {
  if (usesSingleByte(scheme)) {
    // With a count of 2, the first release lowers it to 1 and returns; the second reaches 0 and
    // goes on to unlock the byte. A release without a reader does nothing.
    if (ReaderLockCount == 0 || --ReaderLockCount > 0) return;
  }
  unlockABlock(File, lockedByte, 1);
}
