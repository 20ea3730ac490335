// Memo values written in pieces: placing, the value headers of each layout, moving a value
// that outgrows its blocks, publishing the next free block; creating empty memo files.
#include "dbase/table/memo_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "util/error.h"
#include "util/file.h"

namespace {

constexpr U64 MAX_BLOCK = 0xFFFFFFFFull;
// Every layout keeps the data length (dBASE IV: plus the 8 header bytes) in 32 bits.
constexpr U64 MAX_DATA_LENGTH = 0xFFFFFFFFull - DBF_MEMO_VALUE_HEADER_BYTES;
constexpr size_t COPY_CHUNK = 65536;

bool isFoxMemo(MemoType t) { return t == FOXPRO || t == FOXPRO3 || t == FOXPRO3_DB; }
bool isMemoColumn(U8 t) { return t == 'M' || t == 'G' || t == 'P' || t == 'B'; }

U32 foxSignature(U8 fieldType) {
  if (fieldType == 'G') return FptGeneral;
  if (fieldType == 'P') return FptPicture;
  return FptMemo;
}

}  // namespace

UtStatus dbfCreateMemoFile(std::string_view path, MemoType memoType, U32 blockSize, std::string_view tableName) {
  bool fox = isFoxMemo(memoType);
  bool dbase4 = memoType == DBASE4 || memoType == DBASE5;
  if (blockSize == 0) blockSize = fox ? FOX_DEFAULT_MEMO_BLOCK_SIZE : dbase4 ? DBF_DEFAULT_DBT4_BLOCK_SIZE : DBF_DEFAULT_MEMO_BLOCK_SIZE;
  if (memoType == DBASE3) blockSize = DBF_DEFAULT_MEMO_BLOCK_SIZE;
  if (blockSize > 0xFFFF) {
    utAddError(UT_ERR_BAD_ARGUMENT) << " memo block size " << blockSize << " above 65535: " << path;
    return UTFAILURE;
  }
  std::vector<U8> header(DBF_MEMO_FILE_HEADER_BYTES, 0);
  U32 next = static_cast<U32>(dbfFirstMemoDataBlock(blockSize));
  if (fox) {
    FptFileHeader h;
    h.FreeBlock = next;
    h.BytesPerBlock = static_cast<U16>(blockSize);
    (void)h.encode(header);
  } else if (dbase4) {
    DbtFileHeader4 h;
    h.NextBlock = next;
    h.Version = DBT4_VERSION;
    h.BlockSize = static_cast<U16>(blockSize);
    // Eight characters at most, so that the name stays NUL-terminated (a DOS base name).
    std::memcpy(h.DbfName, tableName.data(), std::min<size_t>(tableName.size(), 8));
    (void)h.encode(header);
  } else {
    utStoreLe32(header.data(), next);
  }
  BosFilePtr file;
  if (utFailed(bosFileOpen(path, BOS_OPEN_EXCLUSIVE | BOS_OPEN_CREATE_READ_WRITE, &file))) return UTFAILURE;
  if (utFailed(bosFileWrite(file.get(), 0, header.data(), static_cast<U32>(header.size())))) return UTFAILURE;
  return bosFileClose(&file);
}

UtStatus dbfMemoBlockToField(U32 block, MemoType memoType, std::span<U8> field) {
  if (memoType == FOXPRO3 || memoType == FOXPRO3_DB) {
    if (field.size() < 4) {
      utAddError(DBF_ERR_MEMO) << " memo block reference field shorter than 4 bytes";
      return UTFAILURE;
    }
    std::fill(field.begin(), field.end(), U8{0});
    utStoreLe32(field.data(), block);
    return UTSUCCESS;
  }
  std::fill(field.begin(), field.end(), U8{' '});
  if (block == 0) return UTSUCCESS;
  char digits[16];
  size_t n = 0;
  for (U32 v = block; v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  if (n > field.size()) {
    utAddError(DBF_ERR_MEMO) << " memo block number " << block << " does not fit its field";
    return UTFAILURE;
  }
  for (size_t i = 0; i < n; ++i) field[field.size() - 1 - i] = static_cast<U8>(digits[i]);
  return UTSUCCESS;
}

UtStatus DbfMemoWriter::fail() {
  abandon();
  return UTFAILURE;
}

void DbfMemoWriter::abandon() {
  releaseHeaderLock();
  InProgress = false;
  Placed = false;
  Where = DbfMemoPlacement{};
  MemoLeftOff = 0;
  Written = 0;
  HeaderLength = 0;
  TerminatedAt = NOT_TERMINATED;
}

UtStatus DbfMemoWriter::takeHeaderLock() {
  // A lock the descriptor already holds (DbtSysLocked) is left to its holder.
  if (Locks == nullptr || HeaderLocked || Locks->isDbtSysLocked()) return UTSUCCESS;
  if (utFailed(Locks->lockDbtHeader(Memo.getBosFile()))) return UTFAILURE;
  HeaderLocked = true;
  return UTSUCCESS;
}

void DbfMemoWriter::releaseHeaderLock() {
  if (!HeaderLocked) return;
  Locks->unlockDbtHeader();
  HeaderLocked = false;
}

UtStatus DbfMemoWriter::begin(U32 oldBlock, U8 fieldType, U64 totalLength, bool inPieces) {
  abandon();
  if (!isMemoColumn(fieldType)) {
    utAddError(UT_ERR_BAD_ARGUMENT) << " column type " << static_cast<char>(fieldType) << " has no memo value";
    return UTFAILURE;
  }
  if (!Memo.isOpen()) return Memo.memoError("memo file not open");
  if (Memo.getBlockSize() == 0) return Memo.memoError("memo block size 0");
  if (totalLength != DBF_MEMO_LENGTH_UNKNOWN && totalLength > MAX_DATA_LENGTH)
    return Memo.memoError("memo value too long");
  InProgress = true;
  Text = dbfIsMemoText(Memo.getMemoVersion(), fieldType);
  FieldType = fieldType;
  OldBlock = oldBlock;
  Announced = totalLength;
  InPieces = inPieces;
  return UTSUCCESS;
}

void DbfMemoWriter::encodeValueHeader(U64 length, std::span<U8> raw) const {
  MemoType version = Memo.getMemoVersion();
  if (isFoxMemo(version)) {
    FptBlockHeader h;
    h.Signature = foxSignature(FieldType);
    h.MemoLength = static_cast<U32>(length);
    (void)h.encode(raw);
  } else if (version == DBASE3) {
    DbtPictureHeader h;
    h.PictureLength = static_cast<U32>(length);
    (void)h.encode(raw);
  } else {
    DbtGroupHeader h;  // the group length counts the 8 header bytes
    h.GroupLength = static_cast<U32>(length + DBF_MEMO_VALUE_HEADER_BYTES);
    (void)h.encode(raw);
  }
}

UtStatus DbfMemoWriter::writeValueHeader(U64 length) {
  U8 raw[DBF_MEMO_VALUE_HEADER_BYTES];
  encodeValueHeader(length, raw);
  if (utFailed(Memo.writeAt(static_cast<U64>(Where.Block) * Memo.getBlockSize(), raw))) return UTFAILURE;
  HeaderLength = length;
  return UTSUCCESS;
}

UtStatus DbfMemoWriter::placeAtEnd(const DbfMemoOldValue& old, bool mayGrowOld) {
  if (utFailed(takeHeaderLock())) return UTFAILURE;
  return dbfPlaceMemoAtEnd(Memo, old, mayGrowOld, Where);
}

UtStatus DbfMemoWriter::place(U64 firstPieceLength) {
  DbfMemoRequest request;
  request.OldBlock = OldBlock;
  request.FieldType = FieldType;
  // A first piece longer than announced leaves the total unknown.
  request.TotalLength = Announced != DBF_MEMO_LENGTH_UNKNOWN && firstPieceLength <= Announced ? Announced
                                                                                              : DBF_MEMO_LENGTH_UNKNOWN;
  // Only a value that arrives whole in this piece may overwrite its old blocks: one written in
  // pieces could be left half done, and the record still refers to the old value.
  bool whole = request.TotalLength == firstPieceLength;
  request.InPieces = InPieces || !whole;
  request.Locking = Locks != nullptr;
  request.AlwaysNewBlocks = AlwaysNewBlocks;
  DbfMemoOldValue old;
  bool needsNewBlocks = true;
  if (utFailed(dbfPlanMemoBlocks(Memo, request, old, needsNewBlocks, Where))) return UTFAILURE;
  if (needsNewBlocks && utFailed(placeAtEnd(old, !AlwaysNewBlocks && !request.InPieces))) return UTFAILURE;
  // A value rewritten in its old blocks is written under the memo lock too (byte 0 for the
  // Clipper-compatible runtimes), so no reader that takes it sees the value half written.
  if (!needsNewBlocks && utFailed(takeHeaderLock())) return UTFAILURE;
  MemoLeftOff = static_cast<U64>(Where.Block) * Memo.getBlockSize();
  HeaderLength = request.TotalLength == DBF_MEMO_LENGTH_UNKNOWN ? 0 : request.TotalLength;
  Placed = true;
  return UTSUCCESS;
}

// The value outgrew the old blocks it overwrites (more data than announced): it continues at
// the end of the file, with the bytes already written copied there, so it never runs into the
// next value.
UtStatus DbfMemoWriter::moveToEnd() {
  U32 blockSize = Memo.getBlockSize();
  U64 from = static_cast<U64>(Where.Block) * blockSize;
  DbfMemoOldValue current;
  current.Block = Where.Block;
  current.Blocks = Where.CapacityEnd / blockSize - Where.Block;
  if (utFailed(placeAtEnd(current, !AlwaysNewBlocks))) return UTFAILURE;
  U64 to = static_cast<U64>(Where.Block) * blockSize;
  if (to != from) {
    std::vector<U8> chunk(COPY_CHUNK);
    for (U64 done = 0; done < MemoLeftOff - from;) {
      size_t want = static_cast<size_t>(std::min<U64>(chunk.size(), MemoLeftOff - from - done));
      size_t got = 0;
      if (utFailed(Memo.readAt(from + done, std::span<U8>(chunk).first(want), got))) return UTFAILURE;
      if (got != want) return Memo.memoError("memo value short while moving it");
      if (utFailed(Memo.writeAt(to + done, std::span<const U8>(chunk).first(want)))) return UTFAILURE;
      done += want;
    }
  }
  MemoLeftOff = to + (MemoLeftOff - from);
  TerminatedAt = NOT_TERMINATED;
  return UTSUCCESS;
}

UtStatus DbfMemoWriter::append(std::span<const U8> piece) {
  if (!InProgress) {
    utAddError(UT_ERR_BAD_ARGUMENT) << " no memo value in progress";
    return UTFAILURE;
  }
  if (piece.empty()) return UTSUCCESS;
  if (piece.size() > MAX_DATA_LENGTH - Written) {
    (void)Memo.memoError("memo value too long");
    return fail();
  }
  // Text ends at the first 0x1A: a value holding one would read back cut short.
  if (Text && std::find(piece.begin(), piece.end(), DBT_TEXT_TERMINATOR) != piece.end()) {
    (void)Memo.memoError("value holds the byte 0x1A, which ends text in a dBASE III memo file");
    return fail();
  }
  bool first = !Placed;
  if (first && utFailed(place(piece.size()))) return fail();
  U64 end = MemoLeftOff + (first && !Text ? DBF_MEMO_VALUE_HEADER_BYTES : 0) + piece.size() +
            (Text ? DBF_MEMO_TERMINATOR_BYTES : 0);
  if (end > Where.CapacityEnd) {
    if (first) {
      // Cannot happen (an in-place value fits by construction); never write past the capacity.
      (void)Memo.memoError("memo value does not fit its blocks");
      return fail();
    }
    if (utFailed(moveToEnd())) return fail();
    end = MemoLeftOff + piece.size() + (Text ? DBF_MEMO_TERMINATOR_BYTES : 0);
  }
  if (dbfMemoBlocksFor(end, Memo.getBlockSize()) > MAX_BLOCK) {
    (void)Memo.memoError("memo file full: no block number left");
    return fail();
  }
  if (first) {
    // Header, data and (for a whole text value) the terminator go out in one write, so a value
    // that overwrites its old blocks is never left without its header or terminator.
    std::vector<U8> out;
    out.reserve(static_cast<size_t>(end - MemoLeftOff));
    if (!Text) {
      U8 raw[DBF_MEMO_VALUE_HEADER_BYTES];
      encodeValueHeader(HeaderLength, raw);
      out.insert(out.end(), raw, raw + sizeof raw);
    }
    out.insert(out.end(), piece.begin(), piece.end());
    bool whole = Announced == piece.size();
    if (Text && whole) out.insert(out.end(), DBF_MEMO_TERMINATOR_BYTES, DBT_TEXT_TERMINATOR);
    if (utFailed(Memo.writeAt(MemoLeftOff, out))) return fail();
    if (!Text) MemoLeftOff += DBF_MEMO_VALUE_HEADER_BYTES;
    MemoLeftOff += piece.size();
    if (Text && whole) TerminatedAt = MemoLeftOff;
  } else {
    if (utFailed(Memo.writeAt(MemoLeftOff, piece))) return fail();
    MemoLeftOff += piece.size();
  }
  Written += piece.size();
  if (Where.AtEnd) FileSizeChanged = true;
  return UTSUCCESS;
}

UtStatus DbfMemoWriter::finish(U32& block) {
  block = 0;
  if (!InProgress) return UTSUCCESS;
  if (!Placed) {  // nothing was written: an empty value has no block
    abandon();
    return UTSUCCESS;
  }
  U64 end = MemoLeftOff;
  if (Text) {
    if (TerminatedAt != MemoLeftOff) {
      const U8 terminator[DBF_MEMO_TERMINATOR_BYTES] = {DBT_TEXT_TERMINATOR, DBT_TEXT_TERMINATOR};
      if (utFailed(Memo.writeAt(MemoLeftOff, terminator))) return fail();
    }
    end += DBF_MEMO_TERMINATOR_BYTES;
  } else if (Written != HeaderLength) {
    if (utFailed(writeValueHeader(Written))) return fail();
  }
  if (Where.AtEnd) {
    U32 blockSize = Memo.getBlockSize();
    U64 endBlock = dbfMemoBlocksFor(end, blockSize);
    // Fill the last block, as the other programs do, so that the file ends on a block.
    U64 fileEnd = endBlock * blockSize;
    U64 padFrom = std::max(end, Memo.getFileSize());
    if (padFrom < fileEnd) {
      std::vector<U8> zeros(static_cast<size_t>(fileEnd - padFrom), 0);
      if (utFailed(Memo.writeAt(padFrom, zeros))) return fail();
    }
    U64 next = std::max(endBlock, Where.NextFreeAtStart);
    if (next > MAX_BLOCK) {
      (void)Memo.memoError("memo file full: no block number left");
      return fail();
    }
    if (utFailed(Memo.writeHeaderNextBlock(static_cast<U32>(next)))) return fail();
    FileSizeChanged = true;
  }
  block = Where.Block;
  abandon();
  return UTSUCCESS;
}

UtStatus DbfMemoWriter::updateLongField(U32 oldBlock, U8 fieldType, std::span<const U8> data, U64 more,
                                        bool& finished, U32& block) {
  finished = false;
  block = 0;
  if (!InProgress) {
    if (data.empty() && more == 0) {  // NULL or empty: the record field is cleared
      finished = true;
      return UTSUCCESS;
    }
    U64 total = more > MAX_DATA_LENGTH ? DBF_MEMO_LENGTH_UNKNOWN : data.size() + more;
    if (utFailed(begin(oldBlock, fieldType, total, more != 0))) return UTFAILURE;
  }
  if (utFailed(append(data))) return UTFAILURE;
  if (more != 0) return UTSUCCESS;
  finished = true;
  return finish(block);
}
