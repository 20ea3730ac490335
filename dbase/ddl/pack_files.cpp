// PACK's file work; see pack_files.h.
#include "dbase/ddl/pack_files.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dbase/frame/error_helpers.h"
#include "dbase/table/dbf_format.h"
#include "dbase/table/memo_format.h"
#include "util/endian.h"
#include "util/error.h"
#include "util/path.h"

namespace {

// Writes a copy of a table without its deleted records, and a memo file with only the values the
// kept records point to, then swaps both with the originals. dbfPackFiles runs the sequence: it
// finds the memo columns from the descriptors, copies records in chunks, and hands each non-zero
// memo pointer of a kept record to a MemoCopier, which appends the value and returns its new
// block. The pointer is patched in the buffer before the record is written. The original names are
// not touched until both copies are synced and closed and BeforeExchange has succeeded.
constexpr U32 MEMO_HEADER_BYTES = 512;
constexpr U32 COPY_CHUNK = 64 * 1024;

// The kind decides how a value's end is found: Dbase3 text runs to a terminator byte, Dbase4 has a
// little-endian length that counts its own 8-byte head, and Fox has a big-endian length that does
// not.
enum class MemoKind { None, Dbase3, Dbase4, Fox };

struct MemoField {
  U32 Offset = 0;  // in the record
  U32 Width = 0;
  bool Binary = false;  // a 4-byte block number (Visual FoxPro) rather than 10 digits
};

UtStatus damaged(const std::string& path) {
  addError(DBF_ERR_INVALID_FILE) << ": " << path;
  return UTFAILURE;
}

UtStatus badMemo(const std::string& path) {
  addError(DBF_ERR_MEMO) << ": " << path;
  return UTFAILURE;
}

// An error of the deletion itself is dropped, so that the error that led to the clean-up stays the
// last one.
void discard(const std::string& path) {
  const size_t mark = utCurrentErrors().getCount();
  if (bosFileDelete(path)) utCurrentErrors().truncate(mark);
}

// In the text form everything but digits is skipped, so a blank field gives 0, which callers take
// as "no value", and eight spaces followed by 12 give 12.
U32 readPointer(const U8* p, const MemoField& f) {
  if (f.Binary) return utLoadLe32(p);
  U32 n = 0;
  for (U32 i = 0; i < f.Width; ++i)
    if (p[i] >= '0' && p[i] <= '9') n = n * 10 + (p[i] - '0');
  return n;
}

// The text form is right-aligned and padded with spaces: block 345 in a width of 10 becomes seven
// spaces and 345.
void writePointer(U8* p, const MemoField& f, U32 block) {
  if (f.Binary) {
    utStoreLe32(p, block);
    return;
  }
  std::memset(p, ' ', f.Width);
  for (U32 i = f.Width; i > 0 && block; --i, block /= 10) p[i - 1] = static_cast<U8>('0' + block % 10);
}

// Call start() once, then copy() for each value, then finish(). Values are appended in the order
// of the calls, so the new file has no gaps of unused blocks. The handles are borrowed, not owned.
class MemoCopier {
 public:
  MemoCopier(MemoKind kind, BosFile* from, BosFile* to, const std::string& path)
      : Kind(kind), From(from), To(to), Path(path) {}

  UtStatus start() {
    U8 header[MEMO_HEADER_BYTES] = {};
    U32 got = 0;
    if (bosFileSize(From, &Size) || bosFileRead(From, 0, header, sizeof header, &got)) return UTFAILURE;
    // The block size fields read below end at byte 22, so a shorter header cannot be used.
    if (got < 24) return badMemo(Path);
    if (Kind == MemoKind::Fox) BlockSize = utLoadBe16(header + 6);
    else if (Kind == MemoKind::Dbase4) BlockSize = utLoadLe16(header + 20);
    if (BlockSize == 0 || Kind == MemoKind::Dbase3) BlockSize = DBF_DEFAULT_MEMO_BLOCK_SIZE;
    // The first block after the 512-byte header (block 1 for 512-byte blocks, 8 for 64-byte ones).
    Next = (MEMO_HEADER_BYTES + BlockSize - 1) / BlockSize;
    // The header is carried over with its block size; finish() later overwrites only its first
    // four bytes.
    return bosFileWrite(To, 0, header, MEMO_HEADER_BYTES);
  }

  // Copies the value at `block` to the next free block of the new file; `moved` is its block there.
  UtStatus copy(U32 block, U32& moved) {
    const U64 at = static_cast<U64>(block) * BlockSize;
    // A pointer into the header or past the end of the file is refused. With 64-byte blocks,
    // blocks 0 to 7 are the header and 8 is the first valid one.
    if (block < (MEMO_HEADER_BYTES + BlockSize - 1) / BlockSize || at >= Size) return badMemo(Path);
    std::vector<U8> value;
    if (Kind == MemoKind::Dbase3) {
      // Text up to its 0x1A, within the file.
      U8 piece[DBF_DEFAULT_MEMO_BLOCK_SIZE];
      for (U64 p = at; p < Size; p += sizeof piece) {
        U32 got = 0;
        if (bosFileRead(From, p, piece, sizeof piece, &got)) return UTFAILURE;
        const U8* begin = piece;
        const U8* stop = begin + got;
        const U8* end = std::find(begin, stop, DBT_TEXT_TERMINATOR);
        value.insert(value.end(), begin, end);
        // A short read means the end of the file, which ends a text that lacks its terminator.
        if (end != stop || got < sizeof piece) break;
      }
      // The terminators are written anew, whether or not the source had one, so even an empty text
      // takes a block.
      value.push_back(DBT_TEXT_TERMINATOR);
      value.push_back(DBT_TEXT_TERMINATOR);
    } else {
      U8 head[8];
      U32 got = 0;
      if (bosFileRead(From, at, head, sizeof head, &got)) return UTFAILURE;
      if (got < sizeof head) return badMemo(Path);
      U64 length = 0;
      if (Kind == MemoKind::Fox) {
        length = utLoadBe32(head + 4);
      } else {
        // The stored length includes the 8-byte head, so 108 means 100 bytes of data. A length
        // below 8 would wrap in the subtraction and is refused.
        if (utLoadLe32(head) != DBT_GROUP_SIGNATURE || utLoadLe32(head + 4) < 8) return badMemo(Path);
        length = utLoadLe32(head + 4) - 8;
      }
      // The value must lie within the file.
      if (length > Size - at - sizeof head) return badMemo(Path);
      value.resize(sizeof head + length);
      std::memcpy(value.data(), head, sizeof head);
      if (length && bosFileRead(From, at + sizeof head, value.data() + sizeof head, static_cast<U32>(length), nullptr))
        return UTFAILURE;
    }
    moved = Next;
    if (bosFileWrite(To, static_cast<U64>(Next) * BlockSize, value.data(), static_cast<U32>(value.size())))
      return UTFAILURE;
    // Rounded up to whole blocks: with 512-byte blocks, a value of 520 bytes takes 2, and Next
    // goes from 1 to 3.
    Next += static_cast<U32>((value.size() + BlockSize - 1) / BlockSize);
    return UTSUCCESS;
  }

  // Must follow the last copy(), since it records the next free block at the start of the header,
  // big-endian for Fox and little-endian otherwise.
  UtStatus finish() {
    U8 next[4];
    if (Kind == MemoKind::Fox) utStoreBe32(next, Next);
    else utStoreLe32(next, Next);
    if (bosFileWrite(To, 0, next, sizeof next)) return UTFAILURE;
    // The file ends at the end of its last block.
    return bosFileSetSize(To, static_cast<U64>(Next) * BlockSize);
  }

 private:
  MemoKind Kind;
  BosFile* From;
  BosFile* To;
  // A reference: the string passed to the constructor must outlive the copier.
  const std::string& Path;
  // Length of the source file, taken in start(); copy() checks blocks and value lengths against
  // it.
  U64 Size = 0;
  U32 BlockSize = DBF_DEFAULT_MEMO_BLOCK_SIZE;
  U32 Next = 1;
};

// The table's version settles the Fox case; the other two are told apart by the memo file's own
// header. A header that cannot be read in full counts as Dbase3, and the read error is dropped.
MemoKind memoKindOf(U8 version, BosFile* memo) {
  if (!memo) return MemoKind::None;
  if (version == DBF_FOXPRO3_FILE || version == DBF_FOXPRO_WITH_MEMO || (version & 0xF0) == 0x30) return MemoKind::Fox;
  U8 header[DBT4_HEADER_SIZE] = {};
  U32 got = 0;
  const size_t mark = utCurrentErrors().getCount();
  if (bosFileRead(memo, 0, header, sizeof header, &got)) utCurrentErrors().truncate(mark);
  return got == sizeof header && utLoadLe16(header + 18) == DBT4_VERSION ? MemoKind::Dbase4 : MemoKind::Dbase3;
}

UtStatus step(DbfPackJob& job, const char* name) { return job.Fault ? job.Fault(name) : UTSUCCESS; }

}  // namespace

UtStatus dbfPackFiles(DbfPackJob& job) {
  const std::string& path = job.TablePath;
  std::string tempTable, tempMemo;
  if (bosTemporaryName(path, 2, &tempTable)) return UTFAILURE;
  const bool hasMemo = job.Memo != nullptr;
  if (hasMemo && bosTemporaryName(job.MemoPath, 2, &tempMemo)) return UTFAILURE;
  // The exchanges need four distinct names; if two coincided, one copy would be written over the
  // other or over an original.
  if (hasMemo && (tempMemo == tempTable || tempMemo == path || tempTable == job.MemoPath)) {
    addError(UT_ERR_BAD_ARGUMENT) << ": the temporary names of " << path << " and " << job.MemoPath << " coincide";
    return UTFAILURE;
  }

  // Header and column descriptors.
  U8 head[DBF_HEADER_SIZE];
  U32 got = 0;
  if (bosFileRead(job.Table, 0, head, sizeof head, &got)) return UTFAILURE;
  DbfFileHeader h;
  if (got < DBF_HEADER_SIZE || !h.decode(head) || h.HeaderLength <= DBF_HEADER_SIZE || h.RecordLength == 0)
    return damaged(path);
  std::vector<U8> header(h.HeaderLength);
  if (bosFileRead(job.Table, 0, header.data(), h.HeaderLength, &got)) return UTFAILURE;
  if (got < h.HeaderLength) return damaged(path);
  // Decides what a 'B' column is: a memo pointer in the older formats, but not in Visual FoxPro
  // tables, where it holds a number.
  const bool vfp = h.Version == DBF_FOXPRO3_FILE || (h.Version & 0xF0) == 0x30;
  std::vector<MemoField> memoFields;
  // Byte 0 of a record is its deletion mark, so columns start at 1. A 10-byte C column followed by
  // a 4-byte M column puts the memo pointer at 11.
  U32 offset = 1;
  size_t at = DBF_HEADER_SIZE;
  for (; at + DBF_FIELD_DESC_SIZE <= h.HeaderLength && header[at] != DBF_HEADER_TERMINATOR; at += DBF_FIELD_DESC_SIZE) {
    DbfFieldDescriptor d;
    d.decode(std::span<const U8>(header).subspan(at, DBF_FIELD_DESC_SIZE));
    const U32 width = d.Type == 'C' ? d.wideWidth() : d.Width;
    const bool memoLike = d.Type == 'M' || d.Type == 'G' || d.Type == 'P' || (d.Type == 'B' && !vfp);
    if (memoLike) memoFields.push_back({offset, width, vfp && width == 4});
    offset += width;
  }
  // The loop can also stop because no whole descriptor fits any more, so the terminator is checked
  // again. Columns wider than the record would put memo pointers outside it.
  if (at >= h.HeaderLength || header[at] != DBF_HEADER_TERMINATOR || offset > h.RecordLength) return damaged(path);
  const MemoKind kind = memoKindOf(h.Version, job.Memo);

  BosFilePtr newTable, newMemo;
  bool created = false;
  // Closes the copies before deleting them. Until `created` is set nothing is deleted, so a file
  // that already had the temporary name survives a failed open.
  auto fail = [&]() {
    newTable.reset();
    newMemo.reset();
    if (created) {
      discard(tempTable);
      if (hasMemo) discard(tempMemo);
    }
    return UTFAILURE;
  };
  if (step(job, "create")) return fail();
  if (bosFileOpen(tempTable, BOS_OPEN_EXCLUSIVE | BOS_OPEN_CREATE_READ_WRITE, &newTable)) return fail();
  created = true;
  if (hasMemo && bosFileOpen(tempMemo, BOS_OPEN_EXCLUSIVE | BOS_OPEN_CREATE_READ_WRITE, &newMemo)) return fail();
  MemoCopier memo(kind, job.Memo, newMemo.get(), job.MemoPath);
  if (hasMemo && memo.start()) return fail();

  if (step(job, "records")) return fail();
  U64 fileSize = 0;
  if (bosFileSize(job.Table, &fileSize)) return fail();
  const U32 width = h.RecordLength;
  const U32 perChunk = std::max<U32>(1, COPY_CHUNK / width);
  std::vector<U8> in(static_cast<size_t>(perChunk) * width), out;
  out.reserve(in.size());
  // Records go in behind the space of the header, which is written afterwards, when the number of
  // kept records is known.
  U64 writeAt = h.HeaderLength;
  U32 kept = 0;
  for (U32 first = 0; first < h.NumRecords; first += perChunk) {
    const U32 count = std::min(perChunk, h.NumRecords - first);
    const U64 readAt = h.HeaderLength + static_cast<U64>(first) * width;
    if (bosFileRead(job.Table, readAt, in.data(), count * width, &got)) return fail();
    if (got < count * width) {
      (void)damaged(path);
      return fail();
    }
    out.clear();
    for (U32 i = 0; i < count; ++i) {
      U8* rec = in.data() + static_cast<size_t>(i) * width;
      // Skipped before its memo pointers are looked at, which is how the values of deleted records
      // drop out of the new memo file.
      if (rec[0] == DB_DELETED) continue;
      for (const MemoField& f : memoFields) {
        const U32 block = readPointer(rec + f.Offset, f);
        if (block == 0) continue;
        if (!hasMemo) {
          // A memo column pointing at a value, and no memo file.
          (void)badMemo(path);
          return fail();
        }
        U32 moved = 0;
        // Each pointer gets its own copy, so two records that share a block end up with separate
        // values.
        if (memo.copy(block, moved)) return fail();
        writePointer(rec + f.Offset, f, moved);
      }
      out.insert(out.end(), rec, rec + width);
      ++kept;
    }
    if (!out.empty() && bosFileWrite(newTable.get(), writeAt, out.data(), static_cast<U32>(out.size()))) return fail();
    writeAt += out.size();
  }
  const U8 eof = DB_D3EOF;
  if (bosFileWrite(newTable.get(), writeAt, &eof, 1)) return fail();
  if (step(job, "header")) return fail();
  const U32 oldCount = h.NumRecords;
  // Changed only after the copy loop, which is bounded by the old count; `oldCount` keeps that for
  // the result.
  h.NumRecords = kept;
  BosDate today;
  bosdate(&today);
  // The header stores the year as an offset from 1900, so 2024 becomes 124.
  h.UpdateYear = static_cast<U8>(today.Year - 1900);
  h.UpdateMonth = today.Month;
  h.UpdateDay = today.Day;
  h.encode(header);
  if (bosFileWrite(newTable.get(), 0, header.data(), static_cast<U32>(header.size()))) return fail();
  if (step(job, "memo")) return fail();
  if (hasMemo && memo.finish()) return fail();
  if (step(job, "sync")) return fail();
  // The contents must be on disk before the names change, or a crash could leave the original name
  // on an incomplete file.
  if (bosFileSync(newTable.get()) || (hasMemo && bosFileSync(newMemo.get()))) return fail();
  // Closed before BeforeExchange, whose callee opens the packed table by name for itself.
  if (bosFileClose(&newTable) || bosFileClose(&newMemo)) return fail();
  if (step(job, "build-indexes") || (job.BeforeExchange && job.BeforeExchange(tempTable))) return fail();

  // The swap: each exchange is atomic; a failed memo exchange puts the table back.
  if (step(job, "exchange-table") || bosFileExchange(path, tempTable)) return fail();
  if (hasMemo && (step(job, "exchange-memo") || bosFileExchange(job.MemoPath, tempMemo))) {
    const size_t mark = utCurrentErrors().getCount();
    if (bosFileExchange(path, tempTable)) utCurrentErrors().truncate(mark);
    return fail();
  }
  if (step(job, "indexes") || (job.AfterExchange && job.AfterExchange())) {
    // The old files go back under their own names, the new ones to the temporary names (and
    // are deleted there): the table is never left with a memo file of the other generation.
    bool memoBack = !hasMemo || bosFileExchange(job.MemoPath, tempMemo) == UTSUCCESS;
    // The table is swapped back only if the memo was. After both swaps the temporary names hold
    // the new files again, which is what fail() deletes.
    if (memoBack && bosFileExchange(path, tempTable) == UTSUCCESS) return fail();
    // A swap back failed: the packed table stays with its packed memo, and the old files stay
    // under the temporary names (nothing is deleted).
    if (hasMemo && memoBack) (void)bosFileExchange(job.MemoPath, tempMemo);
    // Returns without fail(), which would delete the old files now lying under the temporary
    // names.
    return UTFAILURE;
  }
  job.KeptRecords = kept;
  job.DroppedRecords = oldCount - kept;
  // The old files now lie under the temporary names. The table is packed whatever happens
  // next: a failure to delete them is a warning.
  if (step(job, "delete-old") || bosFileDelete(tempTable) || (hasMemo && bosFileDelete(tempMemo)))
    utCurrentErrors().setWarning();
  return UTSUCCESS;
}
