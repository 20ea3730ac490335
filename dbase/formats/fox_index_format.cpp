/*
 * Converts FoxPro index headers between their bytes on disk and the header structs, and picks the
 * starting locator layout for compact leaves. Both file headers pass their first 16 bytes to
 * FoxIndexLeader and handle the expressions themselves through textAt() and putText(). The leader
 * has to be decoded first, because its Flags decide whether a FOR expression is read.
 */
#include "dbase/formats/fox_index_format.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "util/endian.h"
#include "util/error.h"

namespace {

// In each row the record bits plus twice TrailAndDupBits fill the locator exactly, as in 12 + 2 +
// 2 = 16 bits for 2 bytes, and each mask has as many one bits as its field. Keep both true when
// changing a row.
constexpr std::array<CdxInitRow, 8> CdxInitTable = {{
    {0x3FFF, 14, 1, 0x01, 2},   // key length 1
    {0xFFF, 12, 2, 0x03, 2},    // 2-3
    {0x3FFFF, 18, 3, 0x07, 3},  // 4-7
    {0xFFFF, 16, 4, 0x0F, 3},   // 8-15
    {0x3FFF, 14, 5, 0x1F, 3},   // 16-31
    {0xFFF, 12, 6, 0x3F, 3},    // 32-63
    {0x3FFFF, 18, 7, 0x7F, 4},  // 64-127
    {0xFFFF, 16, 8, 0xFF, 4},   // 128-240
}};

// The NUL-terminated text at the start of `area`, at most `limit` bytes.
std::string textAt(std::span<const U8> area, size_t limit) {
  // Without a NUL within the limit, the text is all `n` bytes, so a field that is filled to its
  // end is still read.
  size_t n = std::min(limit, area.size());
  const U8* end = std::find(area.data(), area.data() + n, 0);
  return std::string(reinterpret_cast<const char*>(area.data()), end - area.data());
}

void putText(std::span<U8> area, const std::string& text, size_t limit) {
  // `area` must hold at least one byte, which is kept for the NUL; longer text is cut.
  size_t n = std::min({text.size(), limit, area.size() - 1});
  std::memcpy(area.data(), text.data(), n);
  area[n] = 0;
}

}  // namespace

const CdxInitRow& cdxInitRowFor(U16 keyLength) {
  size_t row = 0;
  // The highest set bit selects the row: length 10 is binary 1010, so bit 3 gives the row for
  // 8-15. Length 1 matches no tested bit and keeps row 0. Bits above 7 are not looked at, so the
  // length must stay below 256.
  for (size_t bit = 7; bit >= 1; --bit) {
    if (keyLength & (1u << bit)) {
      row = bit;
      break;
    }
  }
  return CdxInitTable[row];
}

void FoxIndexLeader::decode(std::span<const U8> bytes) {
  RootNode = utLoadLe32(&bytes[0]);
  FreeList = utLoadLe32(&bytes[4]);
  // The same four bytes are read both ways, and only one reading has meaning: 00 00 00 05 is
  // ChangeCount 5 but FileSize 0x05000000. encode() writes back the one that Flags selects.
  FileSize = utLoadLe32(&bytes[8]);
  ChangeCount = utLoadBe32(&bytes[8]);
  KeyLength = utLoadLe16(&bytes[12]);
  Flags = bytes[14];
  Signature = bytes[15];
}

void FoxIndexLeader::encode(std::span<U8> bytes) const {
  utStoreLe32(&bytes[0], RootNode);
  utStoreLe32(&bytes[4], FreeList);
  if (isCompact())
    utStoreBe32(&bytes[8], ChangeCount);
  else
    utStoreLe32(&bytes[8], FileSize);
  utStoreLe16(&bytes[12], KeyLength);
  bytes[14] = Flags;
  bytes[15] = Signature;
}

UtStatus IdxFileHeader::decode(std::span<const U8> bytes, const std::string& fileName) {
  if (bytes.size() < IDX_HEADER_MIN_READ) return foxIndexCorrupt(fileName, "the header is shorter than 456 bytes");
  Leader.decode(bytes);
  KeyExpr = textAt(bytes.subspan(IDX_KEY_EXPR_OFFSET), IDX_EXPR_AREA);
  ForExpr = (Leader.Flags & FOX_FOR_CLAUSE) ? textAt(bytes.subspan(IDX_FOR_EXPR_OFFSET), IDX_EXPR_AREA) : "";
  return UTSUCCESS;
}

void IdxFileHeader::encode(std::span<U8> bytes) const {
  // Cleared first because putText() writes no further than the NUL, and the rest of each area must
  // be zero.
  std::fill(bytes.begin(), bytes.begin() + IDX_HEADER_LENGTH, 0);
  Leader.encode(bytes);
  putText(bytes.subspan(IDX_KEY_EXPR_OFFSET, IDX_EXPR_AREA), KeyExpr, IDX_EXPR_AREA - 1);
  putText(bytes.subspan(IDX_FOR_EXPR_OFFSET, IDX_EXPR_AREA), ForExpr, IDX_EXPR_AREA - 1);
}

UtStatus CdxFileHeader::decode(std::span<const U8> bytes, const std::string& fileName) {
  if (bytes.size() < CDX_HEADER_LENGTH) return foxIndexCorrupt(fileName, "a compact header is shorter than 1024 bytes");
  Leader.decode(bytes);
  KeyCount = utLoadLe32(&bytes[16]);
  UniqueKeyCount = utLoadLe32(&bytes[20]);
  Descending = utLoadLe16(&bytes[502]);
  U16 forOffset = utLoadLe16(&bytes[504]);
  U16 forLength = utLoadLe16(&bytes[506]);
  U16 keyOffset = utLoadLe16(&bytes[508]);
  U16 keyLength = utLoadLe16(&bytes[510]);
  // Summed in 32 bits, so large 16-bit values cannot wrap past the check; offset 500 with length
  // 20 gives 520 and is refused. The subspan() calls below rely on this.
  if (U32(keyOffset) + keyLength > CDX_EXPR_POOL_LENGTH || U32(forOffset) + forLength > CDX_EXPR_POOL_LENGTH)
    return foxIndexCorrupt(fileName, "an expression lies outside the header's expression pool");
  std::span<const U8> pool = bytes.subspan(CDX_EXPR_POOL_OFFSET, CDX_EXPR_POOL_LENGTH);
  KeyExpr = textAt(pool.subspan(keyOffset), keyLength);
  ForExpr = (Leader.Flags & FOX_FOR_CLAUSE) ? textAt(pool.subspan(forOffset), forLength) : "";
  return UTSUCCESS;
}

void CdxFileHeader::encode(std::span<U8> bytes) const {
  std::fill(bytes.begin(), bytes.begin() + CDX_HEADER_LENGTH, 0);
  Leader.encode(bytes);
  utStoreLe32(&bytes[16], KeyCount);
  utStoreLe32(&bytes[20], UniqueKeyCount);
  utStoreLe16(&bytes[502], Descending);
  std::span<U8> pool = bytes.subspan(CDX_EXPR_POOL_OFFSET, CDX_EXPR_POOL_LENGTH);
  // Lengths count the NUL, so the key's length is also the FOR expression's offset: a 4-character
  // key expression gives 5 for both, and an empty FOR expression still has length 1.
  U16 keyLength = static_cast<U16>(std::min<size_t>(KeyExpr.size(), CDX_MAX_EXPR) + 1);
  putText(pool, KeyExpr, CDX_MAX_EXPR);
  U16 forLength = static_cast<U16>(std::min<size_t>(ForExpr.size(), CDX_MAX_EXPR) + 1);
  putText(pool.subspan(keyLength), ForExpr, CDX_MAX_EXPR);
  utStoreLe16(&bytes[504], keyLength);
  utStoreLe16(&bytes[506], forLength);
  utStoreLe16(&bytes[508], 0);
  utStoreLe16(&bytes[510], keyLength);
}

UtStatus foxIndexCorrupt(const std::string& fileName, std::string_view what) {
  utAddError(1238) << ": " << fileName << ": " << what;
  return UTFAILURE;
}
