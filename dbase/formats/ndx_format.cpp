/*
 * Converts the .ndx header between its stored bytes and NdxFileHeader, works out the sizes for a
 * new index and builds numeric keys. decode fails only on too few bytes, so a header read from
 * disk has to pass ndxCheckHeader before its lengths and block numbers are used in offsets.
 */
#include "dbase/formats/ndx_format.h"

#include <algorithm>
#include <cstring>

#include "util/endian.h"
#include "util/error.h"

namespace {
constexpr U32 ERR_NDX_HEADER_SHORT = 1222;
constexpr U32 ERR_INDEX_CORRUPT = 1238;
}  // namespace

U8 NdxFileHeader::descriptorFlags() const {
  // Flags is ignored at Version 2. A header from ndxNewHeader has Version 0, so its Flags of 1
  // comes back as 0x40.
  if (Version == NDX_VERSION_WITH_FLAGS) return Flags4;
  return Flags != 0 ? NDX_FLAG_UNIQUE : 0;
}

UtStatus NdxFileHeader::decode(std::span<const U8> bytes, const std::string& fileName) {
  if (bytes.size() < NDX_HEADER_LENGTH) {
    utAddError(ERR_NDX_HEADER_SHORT) << ": " << fileName;
    return UTFAILURE;
  }
  const U8* p = bytes.data();
  RootNode = utLoadLe32(p + 0);
  NextNode = utLoadLe32(p + 4);
  Flags4 = p[8];
  KeyLength = utLoadLe16(p + 12);
  MaxKeys = utLoadLe16(p + 14);
  KeyType = utLoadLe16(p + 16);
  EntryLength = utLoadLe16(p + 18);
  Version = utLoadLe16(p + 20);
  Flags = p[23];
  const char* expr = reinterpret_cast<const char*>(p + NDX_KEY_EXPR_OFFSET);
  // The text may fill its area without a NUL, so the scan stops after 220 bytes, at offset 244 of
  // the 248 checked above.
  KeyExpr.assign(expr, strnlen(expr, NDX_KEY_EXPR_LENGTH - 1));
  return UTSUCCESS;
}

void NdxFileHeader::encode(std::span<U8> bytes) const {
  U8* p = bytes.data();
  // Clearing first zeroes the bytes no field covers (9 to 11 and 22) and supplies the NUL after
  // the text, which is cut at 220 bytes.
  std::memset(p, 0, NDX_HEADER_LENGTH);
  utStoreLe32(p + 0, RootNode);
  utStoreLe32(p + 4, NextNode);
  p[8] = Flags4;
  utStoreLe16(p + 12, KeyLength);
  utStoreLe16(p + 14, MaxKeys);
  utStoreLe16(p + 16, KeyType);
  utStoreLe16(p + 18, EntryLength);
  utStoreLe16(p + 20, Version);
  p[23] = Flags;
  std::memcpy(p + NDX_KEY_EXPR_OFFSET, KeyExpr.data(), std::min<size_t>(KeyExpr.size(), NDX_KEY_EXPR_LENGTH - 1));
}

NdxFileHeader ndxNewHeader(U16 keyLength, NdxKeyKind kind, bool unique, const std::string& keyExpr) {
  NdxFileHeader h;
  h.RootNode = 1;
  h.NextNode = 2;
  h.KeyLength = keyLength;
  // Eight bytes hold the child block and record number, and adding 3 rounds up: a 10-byte key
  // gives 21 / 4 * 4 = 20, then 504 / 20 = 25 keys. The longest key that still leaves two per node
  // is 244 bytes.
  h.EntryLength = static_cast<U16>((keyLength + 8 + 3) / 4 * 4);
  h.MaxKeys = static_cast<U16>((NDX_BLOCK_SIZE - NDX_LEADER_LENGTH) / h.EntryLength);
  h.KeyType = kind == NdxKeyKind::Character ? 0 : 1;
  h.Flags = unique ? 1 : 0;
  h.KeyExpr = keyExpr.substr(0, NDX_KEY_EXPR_LENGTH - 1);
  return h;
}

UtStatus ndxCorrupt(const std::string& fileName, const char* what) {
  utAddError(ERR_INDEX_CORRUPT) << ": " << fileName << ": " << what;
  return UTFAILURE;
}

UtStatus ndxCheckHeader(const NdxFileHeader& h, U64 fileSize, const std::string& fileName) {
  if (h.KeyLength == 0) return ndxCorrupt(fileName, "key length 0");
  if (h.EntryLength < h.KeyLength + 8U || h.EntryLength % 4 != 0) {
    return ndxCorrupt(fileName, "entry length does not fit the key length");
  }
  // The cast keeps the product unsigned; two U16 values would multiply as int and could overflow.
  if (h.MaxKeys < 2 || NDX_LEADER_LENGTH + static_cast<U32>(h.MaxKeys) * h.EntryLength > NDX_BLOCK_SIZE) {
    return ndxCorrupt(fileName, "keys per node do not fit a block");
  }
  if (h.keyKind() == NdxKeyKind::Numeric && h.KeyLength != NDX_NUMERIC_KEY_LENGTH) {
    return ndxCorrupt(fileName, "numeric key length is not 8");
  }
  // The product is 64-bit because a damaged block number times 512 can pass 32 bits. Only the
  // start of the root block is tested; readNode reports a block that is cut short.
  if (h.RootNode == 0 || h.RootNode >= h.NextNode || static_cast<U64>(h.RootNode) * NDX_BLOCK_SIZE >= fileSize) {
    return ndxCorrupt(fileName, "root block outside the file");
  }
  return UTSUCCESS;
}

std::string ndxNumericKey(F64 value) {
  if (value == 0.0) value = 0.0;  // -0.0 compares equal to 0.0 and is stored as 0.0
  std::string key(NDX_NUMERIC_KEY_LENGTH, '\0');
  utStoreLeF64(reinterpret_cast<U8*>(key.data()), value);
  return key;
}
