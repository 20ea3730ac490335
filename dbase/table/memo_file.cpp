// Finding, opening and reading memo files in the dBASE III, dBASE IV and FoxPro layouts.
#include "dbase/table/memo_file.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "util/error.h"
#include "util/find_files.h"

namespace {

// Turns a table path and a block number from a record into the bytes of a memo value, and writes
// bytes back for the memo writer. Opening settles the layout and block size from the file header,
// and later offsets and decoding depend on both. A read starts with a non-zero block, which
// measures the value and fills the caller's DbfMemoReadState; calls with block 0 then continue
// from that state until its offset returns to 0. Writes tell the guard first and keep FileSize
// current, the same size that block references are checked against.
bool isFoxMemo(MemoType t) { return t == FOXPRO || t == FOXPRO3 || t == FOXPRO3_DB; }

// Only a dot exactly four characters from the end counts as an extension: b_daten.DBF becomes
// b_daten.dbt, but a.db becomes a.db.dbt. The check against base keeps a dot in a directory name
// from being cut, as in x.a/b.
std::string withExtension(std::string_view tablePath, std::string_view ext) {
  std::string path(tablePath);
  size_t slash = path.find_last_of('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (path.size() >= base + 4 && path[path.size() - 4] == '.') path.resize(path.size() - 4);
  path += '.';
  path += ext;
  return path;
}

std::string baseName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::toupper is undefined for negative values other than EOF, so a char above 0x7F
           // has to be made unsigned first.
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

constexpr size_t TEXT_CHUNK = 65536;

}  // namespace

std::string dbfMemoFilePath(std::string_view tablePath, MemoType memoType, bool upperCaseExtensions) {
  // FOXPRO3_DB is tested first because isFoxMemo is true for it as well and would give it "fpt".
  std::string_view ext = memoType == FOXPRO3_DB ? "dct" : isFoxMemo(memoType) ? "fpt" : "dbt";
  std::string e(ext);
  if (upperCaseExtensions)
    for (char& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return withExtension(tablePath, e);
}

UtStatus dbfMemoBlockFromField(std::span<const U8> bytes, MemoType memoType, U32& block) {
  block = 0;
  // FOXPRO is absent here although isFoxMemo includes it: its block numbers are read as decimal
  // digits below, while its memo file shares the big-endian header.
  if (memoType == FOXPRO3 || memoType == FOXPRO3_DB) {
    if (bytes.size() < 4) {
      utAddError(DBF_ERR_MEMO) << " memo block reference shorter than 4 bytes";
      return UTFAILURE;
    }
    block = utLoadLe32(bytes.data());
    return UTSUCCESS;
  }
  U64 v = 0;
  for (U8 c : bytes) {
    if (c < '0' || c > '9') continue;
    v = v * 10 + (c - '0');
    // Checked after each digit, so v is at most 0xFFFFFFFF before the next multiplication and
    // cannot wrap, however long the field is. 4294967295 passes, 4294967296 fails; a field without
    // digits gives 0.
    if (v > 0xFFFFFFFFull) {
      utAddError(DBF_ERR_MEMO) << " memo block number out of range";
      return UTFAILURE;
    }
  }
  block = static_cast<U32>(v);
  return UTSUCCESS;
}

UtStatus DbfMemoFile::memoError(std::string_view why) {
  utAddError(DBF_ERR_MEMO) << " " << File.getPath() << " (" << why << ")";
  return UTFAILURE;
}

UtStatus DbfMemoFile::blockSizeError(U32 size, U32 minimum) {
  utAddError(DBF_ERR_MEMO) << " " << File.getPath() << " (memo block size " << size << ", below the layout's minimum of "
                           << minimum << ")";
  return UTFAILURE;
}

UtStatus DbfMemoFile::readAt(U64 offset, std::span<U8> buffer, size_t& count) {
  return File.read(offset, buffer, count);
}

UtStatus DbfMemoFile::writeAt(U64 offset, std::span<const U8> bytes) {
  if (!File.isOpen()) return memoError("memo file not open");
  // The guard runs before the first byte changes, while the old bytes and FileSize can still be
  // saved.
  if (Guard && !bytes.empty() && Guard->beforeMemoWrite(*this, offset, bytes)) return UTFAILURE;
  size_t done = 0;
  while (done < bytes.size()) {
    // The length of one write call is a U32, so larger buffers go out in pieces of at most 1 GiB.
    U32 n = static_cast<U32>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (utFailed(bosFileWrite(File.getBosFile(), offset + done, bytes.data() + done, n))) return UTFAILURE;
    done += n;
  }
  // Overwriting inside the file must not shrink the known size. With FileSize 2048, 100 bytes at
  // offset 512 leave it at 2048, while 100 bytes at offset 2048 make it 2148.
  FileSize = std::max(FileSize, offset + bytes.size());
  return UTSUCCESS;
}

UtStatus DbfMemoFile::refreshFileSize() {
  if (!File.isOpen()) return memoError("memo file not open");
  return File.getSize(FileSize);
}

UtStatus DbfMemoFile::readHeaderNextBlock(U32& next) {
  next = 0;
  U8 raw[4];
  size_t count = 0;
  if (utFailed(readAt(0, raw, count))) return UTFAILURE;
  if (count < 4) return memoError("memo file header short");
  next = isFoxMemo(MemoVersion) ? utLoadBe32(raw) : utLoadLe32(raw);
  return UTSUCCESS;
}

UtStatus DbfMemoFile::writeHeaderNextBlock(U32 next) {
  U8 raw[4];
  if (isFoxMemo(MemoVersion))
    utStoreBe32(raw, next);
  else
    utStoreLe32(raw, next);
  // Using writeAt lets the guard see header changes too. LastWrittenNextBlock follows only after
  // success, so a failed write keeps the previous number.
  if (writeAt(0, raw)) return UTFAILURE;
  LastWrittenNextBlock = next;
  return UTSUCCESS;
}

UtStatus DbfMemoFile::open(std::string_view tablePath, MemoType memoType, bool upperCaseExtensions,
                           bool readOnly) {
  std::string path = dbfMemoFilePath(tablePath, memoType, upperCaseExtensions);
  // The extension in any case, as for tables (b_daten.DBt beside b_daten.DBF).
  std::string found;
  if (bosFindFileIgnoringCase(path, &found)) path = found;
  return openPath(path, memoType, readOnly);
}

UtStatus DbfMemoFile::openPath(std::string_view memoPath, MemoType memoType, bool readOnly) {
  File.close();
  FileSize = 0;
  if (utFailed(File.open(memoPath, readOnly))) return UTFAILURE;
  // A file whose header is refused stays closed: nothing reads or writes it with a block size
  // it does not have.
  if (utFailed(readHeader(memoType))) {
    File.close();
    FileSize = 0;
    return UTFAILURE;
  }
  return UTSUCCESS;
}

UtStatus DbfMemoFile::readHeader(MemoType memoType) {
  MemoVersion = memoType;
  MemoBlockSize = DBF_DEFAULT_MEMO_BLOCK_SIZE;
  if (utFailed(File.getSize(FileSize))) return UTFAILURE;
  U8 header[DBT4_HEADER_SIZE] = {};
  size_t count = 0;
  if (utFailed(readAt(0, header, count))) return UTFAILURE;
  std::span<const U8> bytes(header, count);
  if (isFoxMemo(memoType)) {
    FptFileHeader h;
    if (!h.decode(bytes)) return memoError("memo file header shorter than 8 bytes");
    if (h.BytesPerBlock < FPT_MIN_BLOCK_SIZE) return blockSizeError(h.BytesPerBlock, FPT_MIN_BLOCK_SIZE);
    MemoBlockSize = h.BytesPerBlock;
    return UTSUCCESS;
  }
  DbtFileHeader4 h;
  const bool decoded = h.decode(bytes);
  if (decoded && h.Version != DBT4_VERSION && memoType == DBASE4) {
    // The table says dBASE IV but the header has no version mark: its block size is used when
    // it gives one, values are read by their block headers, and the name field is not trusted.
    if (h.BlockSize != 0 && h.BlockSize < DBT4_MIN_BLOCK_SIZE) return blockSizeError(h.BlockSize, DBT4_MIN_BLOCK_SIZE);
    if (h.BlockSize != 0) MemoBlockSize = h.BlockSize;
    return UTSUCCESS;
  }
  // A header under 24 bytes also ends here, leaving the table's memo type and the 512-byte default
  // in force.
  if (!decoded || h.Version != DBT4_VERSION) return UTSUCCESS;  // dBASE III layout
  if (h.BlockSize < DBT4_MIN_BLOCK_SIZE) return blockSizeError(h.BlockSize, DBT4_MIN_BLOCK_SIZE);
  MemoBlockSize = h.BlockSize;
  // The version mark overrides the table's type: a table opened as DBASE3 has its values read
  // through group headers from now on.
  MemoVersion = DBASE4;
  // The name may fill all 9 bytes without a NUL, so the field size bounds the scan.
  size_t n = 0;
  while (n < sizeof h.DbfName && h.DbfName[n] != 0) ++n;
  std::string stored(reinterpret_cast<const char*>(h.DbfName), n);
  std::string own = baseName(File.getPath());
  // The header keeps at most 8 characters of the name (a DOS base name).
  if (!stored.empty() && stored.size() == 8 && own.size() > 8) own.resize(8);
  // A mismatch only warns; the file stays open. A stored CUSTOMER matches customers_old.dbt,
  // because the file's own name was cut to 8 characters.
  if (!stored.empty() && !sameIgnoringCase(stored, own)) utAddWarning(DBF_WARN_MEMO_NAME) << " " << own;
  return UTSUCCESS;
}

UtStatus DbfMemoFile::ascertainMemoLength(U64 offset, U8 fieldType, U64& length, bool& isDbase3Text) {
  length = 0;
  isDbase3Text = false;
  U8 raw[8];
  size_t count = 0;
  if (utFailed(readAt(offset, raw, count))) return UTFAILURE;
  std::span<const U8> bytes(raw, count);
  if (MemoVersion == DBASE4 || MemoVersion == DBASE5) {
    DbtGroupHeader g;
    // Without the signature, or with fewer than 8 bytes left in the file, the value is taken as
    // terminated text. length stays 0 then, and the caller has to scan for it.
    if (!g.decode(bytes) || g.Signature != DBT_GROUP_SIGNATURE) {
      isDbase3Text = true;
      return UTSUCCESS;
    }
    // GroupLength includes its own header: 108 means 100 data bytes. Below 8 the unsigned
    // subtraction would wrap to a huge length.
    if (g.GroupLength < DBT_GROUP_HEADER_SIZE) return memoError("memo value length below its 8-byte header");
    length = g.GroupLength - DBT_GROUP_HEADER_SIZE;
    return UTSUCCESS;
  }
  // Past this check the decodes below cannot fail, which is why their results are discarded.
  if (count < 8) return memoError("memo value header short");
  if (MemoVersion == DBASE3) {
    DbtPictureHeader p;
    (void)p.decode(bytes);
    if (fieldType != 'P') return memoError("memo value header in a dBASE III memo file");
    length = p.Reserved != 0 ? 0 : p.PictureLength;
    return UTSUCCESS;
  }
  FptBlockHeader f;
  (void)f.decode(bytes);
  // FptPicture is 0, so a zeroed header in an M column is refused instead of passing as an empty
  // value.
  bool refused = (f.Signature == FptMemo && fieldType != 'M' && fieldType != 'G') ||
                 (f.Signature == FptGeneral && fieldType != 'G') || (f.Signature == FptPicture && fieldType != 'P');
  if (refused) return memoError("memo block type does not match the column type");
  length = f.MemoLength;
  return UTSUCCESS;
}

// Length of a text value as delivered: bytes up to the first 0x1A without soft line breaks.
UtStatus DbfMemoFile::scanText(U64 offset, U64& length, bool& noValue) {
  length = 0;
  noValue = false;
  std::vector<U8> chunk(TEXT_CHUNK);
  bool pending = false;  // a 0x8D whose follower is not yet seen
  bool first = true;
  for (U64 pos = offset;; pos += chunk.size()) {
    size_t count = 0;
    if (utFailed(readAt(pos, chunk, count))) return UTFAILURE;
    for (size_t i = 0; i < count; ++i) {
      U8 b = chunk[i];
      if (first) {
        first = false;
        if (b == 0) {
          noValue = true;
          return UTSUCCESS;
        }
      }
      if (b == DBT_TEXT_TERMINATOR) {
        if (pending) ++length;
        return UTSUCCESS;
      }
      // A held 0x8D vanishes together with a following 0x0A; otherwise it counts, and the current
      // byte is still judged on its own. So 8D 8D 0A 1A has length 1. pending outlives the chunk,
      // so a pair split between two reads is handled too.
      if (pending) {
        pending = false;
        if (b == DBT_LINE_FEED) continue;
        ++length;
      }
      if (b == DBT_SOFT_RETURN)
        pending = true;
      else
        ++length;
    }
    // A short read means the end of the file, so no terminator can follow.
    if (count < chunk.size()) return memoError("memo text without terminator");
  }
}

// Copies `count` delivered bytes of a text value from state.MemoLeftOff on.
UtStatus DbfMemoFile::copyText(DbfMemoReadState& state, std::span<U8> buffer, size_t count) {
  size_t out = 0;
  U64 pos = state.MemoLeftOff;
  // The two spare bytes let a 0x8D be seen with its follower even when count is 1.
  std::vector<U8> chunk(std::min<size_t>(TEXT_CHUNK, count + 2));
  while (out < count) {
    size_t got = 0;
    if (utFailed(readAt(pos, chunk, got))) return UTFAILURE;
    if (got == 0) return memoError("memo text without terminator");
    size_t i = 0;
    for (; i < got && out < count; ++i) {
      U8 b = chunk[i];
      if (b == DBT_TEXT_TERMINATOR) return memoError("memo text shorter than measured");
      if (b == DBT_SOFT_RETURN) {
        // i stays on the 0x8D, so the next read begins with it and has its follower in view.
        if (i + 1 >= got) break;  // decide with the next chunk
        if (chunk[i + 1] == DBT_LINE_FEED) {
          ++i;
          continue;
        }
      }
      buffer[out++] = b;
    }
    // i is 0 only when a lone 0x8D is the last byte of the file; without this exit the loop would
    // read it forever.
    if (i == 0) return memoError("memo text without terminator");
    pos += i;
  }
  // The position may rest just before a soft line break; the next call skips it without counting
  // it.
  state.MemoLeftOff = pos;
  return UTSUCCESS;
}

UtStatus DbfMemoFile::readPiece(DbfMemoReadState& state, U32 block, U8 fieldType, std::span<U8> buffer,
                                DbfMemoPiece& piece) {
  piece = DbfMemoPiece{};
  if (!File.isOpen()) return memoError("memo file not open");
  bool text = (MemoVersion == DBASE3 && fieldType != 'P');
  if (block != 0) {
    state = DbfMemoReadState{};
    U64 offset = static_cast<U64>(block) * MemoBlockSize;
    // The size known since opening may be stale: another writer may have appended values.
    if (offset >= FileSize && utFailed(refreshFileSize())) return UTFAILURE;
    if (offset >= FileSize) return memoError("memo block reference past the end of the memo file");
    U64 total = 0;
    if (!text) {
      bool dbase3Text = false;
      if (utFailed(ascertainMemoLength(offset, fieldType, total, dbase3Text))) return UTFAILURE;
      if (dbase3Text && fieldType != 'P') {
        state.Dbase3MemoIn4Dbt = true;
        text = true;
      } else if (dbase3Text) {
        return memoError("picture value without its header");
      } else {
        offset += 8;
        // The minimum keeps the subtraction from wrapping when the value header ends past the
        // known size. With FileSize 1000 and offset 520, a total of 480 fits; 481 triggers a size
        // refresh before the value is refused.
        if (total > FileSize - std::min(FileSize, offset) && utFailed(refreshFileSize())) return UTFAILURE;
        if (total > FileSize - std::min(FileSize, offset))
          return memoError("memo value runs past the end of the memo file");
      }
    }
    if (text) {
      bool noValue = false;
      // Text stores no length, so it is read through once here to make BytesRemaining right from
      // the first piece.
      if (utFailed(scanText(offset, total, noValue))) return UTFAILURE;
      if (noValue) {
        piece.NoValue = true;
        return UTSUCCESS;
      }
    }
    state.MemoLeftOff = offset;
    state.MemoTotalLen = total;
    if (total == 0) {
      // An empty value is finished at once. Left non-zero, the offset would make a continuing call
      // treat it as still in progress.
      state.MemoLeftOff = 0;
      return UTSUCCESS;
    }
  } else {
    if (!state.isInProgress()) {
      piece.NoValue = true;
      return UTSUCCESS;
    }
    // Continuing calls do not look at the value header again, so the finding from the first call
    // is taken from the state.
    text = text || state.Dbase3MemoIn4Dbt;
  }

  U64 remaining = state.MemoTotalLen - state.LastMemoLen;
  // A value of 70000 bytes read with a 32768-byte buffer arrives as 32768, 32768 and 4464 bytes.
  size_t n = static_cast<size_t>(std::min<U64>(remaining, buffer.size()));
  if (text) {
    if (utFailed(copyText(state, buffer, n))) return UTFAILURE;
  } else {
    size_t count = 0;
    if (utFailed(readAt(state.MemoLeftOff, buffer.first(n), count))) return UTFAILURE;
    if (count != n) return memoError("memo value short");
    state.MemoLeftOff += n;
  }
  state.LastMemoLen += n;
  piece.Length = n;
  piece.BytesRemaining = state.MemoTotalLen - state.LastMemoLen;
  if (piece.BytesRemaining == 0) state.MemoLeftOff = 0;
  return UTSUCCESS;
}

UtStatus DbfMemoFile::readValue(U32 block, U8 fieldType, std::string& value) {
  value.clear();
  DbfMemoReadState state;
  std::vector<U8> buffer(DBF_LONG_FIELD_BUFFER_SIZE);
  DbfMemoPiece piece;
  U32 next = block;
  do {
    if (utFailed(readPiece(state, next, fieldType, buffer, piece))) return UTFAILURE;
    // Only the first pass names the block; passing it again would restart the value. A block of 0
    // from the caller meets a fresh state and gives an empty string.
    next = 0;
    value.append(reinterpret_cast<const char*>(buffer.data()), piece.Length);
  } while (piece.more());
  return UTSUCCESS;
}
