/*
 * Translates .ntx header and page bytes to structures and back, and decides whether their values
 * can be used. The order is decode, ntxCheckHeader, then ntxDecodePage: decoding a header only
 * copies fields, and the page code relies on MaxKeys and EntryLength fitting a page. The encoders
 * make no checks and depend on their callers for sizes. Faults go through ntxCorrupt, which
 * records the error and returns UTFAILURE.
 */
#include "dbase/formats/ntx_format.h"

#include <algorithm>
#include <cstring>

#include "util/endian.h"
#include "util/error.h"

namespace {

std::string readText(const U8* p, size_t capacity) {
  const char* text = reinterpret_cast<const char*>(p);
  // At most capacity - 1 bytes are taken, so a field of 256 bytes without a NUL gives 255
  // characters and the read stays inside it.
  return std::string(text, strnlen(text, capacity - 1));
}

void writeText(U8* p, size_t capacity, const std::string& text) {
  std::memset(p, 0, capacity);
  std::memcpy(p, text.data(), std::min(text.size(), capacity - 1));
}

// The 2-byte count plus MaxKeys + 1 slots of 2 bytes: 104 for MaxKeys 50.
U32 tableEnd(U16 maxKeys) { return 2u * (static_cast<U32>(maxKeys) + 2u); }

bool isPageOffset(U32 offset, U64 fileSize) {
  // Offset 0 is the header page. The sum is formed in 64 bits because 0xFFFFFC00 + 1024 would wrap
  // to 0 in 32 bits and pass.
  return offset != 0 && offset % NTX_PAGE_SIZE == 0 && offset + static_cast<U64>(NTX_PAGE_SIZE) <= fileSize;
}

}  // namespace

UtStatus ntxCorrupt(const std::string& fileName, const std::string& what) {
  utAddError(ERR_NTX_CORRUPT) << ": " << fileName << ": " << what;
  return UTFAILURE;
}

UtStatus NtxFileHeader::decode(std::span<const U8> bytes, const std::string& fileName) {
  if (bytes.size() < NTX_HEADER_LENGTH) return ntxCorrupt(fileName, "the header is short");
  const U8* p = bytes.data();
  Flags = p[0];
  Version = utLoadLe16(p + 2);
  RootNode = utLoadLe32(p + 4);
  NextNode = utLoadLe32(p + 8);
  EntryLength = utLoadLe16(p + 12);
  KeyLength = utLoadLe16(p + 14);
  KeyDec = utLoadLe16(p + 16);
  MaxKeys = utLoadLe16(p + 18);
  MinKeys = utLoadLe16(p + 20);
  KeyExpr = readText(p + NTX_KEY_EXPR_OFFSET, NTX_EXPR_LENGTH);
  Unique = utLoadLe16(p + NTX_UNIQUE_OFFSET);
  Descending = utLoadLe16(p + NTX_DESCENDING_OFFSET);
  ForExpr = (Flags & NTX_FOR_OR_DESCEND) != 0 ? readText(p + NTX_FOR_EXPR_OFFSET, NTX_EXPR_LENGTH) : std::string();
  return UTSUCCESS;
}

void NtxFileHeader::encode(std::span<U8> bytes) const {
  U8* p = bytes.data();
  std::memset(p, 0, NTX_HEADER_LENGTH);
  p[0] = Flags;
  utStoreLe16(p + 2, Version);
  utStoreLe32(p + 4, RootNode);
  utStoreLe32(p + 8, NextNode);
  utStoreLe16(p + 12, EntryLength);
  utStoreLe16(p + 14, KeyLength);
  utStoreLe16(p + 16, KeyDec);
  utStoreLe16(p + 18, MaxKeys);
  utStoreLe16(p + 20, MinKeys);
  writeText(p + NTX_KEY_EXPR_OFFSET, NTX_EXPR_LENGTH, KeyExpr);
  utStoreLe16(p + NTX_UNIQUE_OFFSET, Unique);
  utStoreLe16(p + NTX_DESCENDING_OFFSET, Descending);
  writeText(p + NTX_FOR_EXPR_OFFSET, NTX_EXPR_LENGTH, ForExpr);
}

NtxFileHeader ntxNewHeader(U16 keyLength, U16 keyDec, const std::string& keyExpr, bool unique, bool descending,
                           const std::string& forExpr) {
  NtxFileHeader h;
  h.Flags = NTX_IS_A_NTX;
  if (descending || !forExpr.empty()) h.Flags |= NTX_FOR_OR_DESCEND;
  h.RootNode = NTX_PAGE_SIZE;
  h.KeyLength = keyLength;
  h.EntryLength = static_cast<U16>(keyLength + NTX_ENTRY_OVERHEAD);
  h.KeyDec = keyDec;
  // An entry costs its key, 8 bytes of overhead and a 2-byte slot. For key length 10, c is 20 and
  // (1022 - 20) / 20 is 50, so MinKeys is 25 and MaxKeys 50. The subtracted c leaves room for the
  // extra entry with the tail child: the page uses 104 + 51 * 18 = 1022 bytes.
  U32 c = keyLength + 10u;
  h.MinKeys = static_cast<U16>(((1022u - c) / c) / 2u);
  h.MaxKeys = static_cast<U16>(2u * h.MinKeys);
  h.KeyExpr = keyExpr.substr(0, NTX_EXPR_LENGTH - 1);
  h.Unique = unique ? 1 : 0;
  h.Descending = descending ? 1 : 0;
  h.ForExpr = forExpr.substr(0, NTX_EXPR_LENGTH - 1);
  return h;
}

UtStatus ntxCheckHeader(const NtxFileHeader& h, U64 fileSize, const std::string& fileName) {
  if (h.KeyLength < 1 || h.KeyLength > NTX_MAX_KEY)
    return ntxCorrupt(fileName, "key length " + std::to_string(h.KeyLength));
  if (h.EntryLength != h.KeyLength + NTX_ENTRY_OVERHEAD)
    return ntxCorrupt(fileName, "entry length " + std::to_string(h.EntryLength) + " for key length " +
                                    std::to_string(h.KeyLength));
  // Splits and merges in the tree depend on this: a page overflowing with MaxKeys + 1 entries must
  // yield two pages of at least MinKeys, and a merged page of up to 2 * MinKeys entries must fit.
  if (h.MinKeys < 1 || h.MinKeys > h.MaxKeys / 2)
    return ntxCorrupt(fileName, "MinKeys " + std::to_string(h.MinKeys) + " with MaxKeys " + std::to_string(h.MaxKeys));
  U64 used = tableEnd(h.MaxKeys) + static_cast<U64>(h.MaxKeys + 1u) * h.EntryLength;
  if (used > NTX_PAGE_SIZE)
    return ntxCorrupt(fileName, std::to_string(h.MaxKeys) + " entries of " + std::to_string(h.EntryLength) +
                                    " bytes do not fit a page");
  if (fileSize % NTX_PAGE_SIZE != 0) return ntxCorrupt(fileName, "the file length is not a multiple of 1024");
  if (!isPageOffset(h.RootNode, fileSize)) return ntxCorrupt(fileName, "root page " + std::to_string(h.RootNode));
  if (h.NextNode != 0 && !isPageOffset(h.NextNode, fileSize))
    return ntxCorrupt(fileName, "free page " + std::to_string(h.NextNode));
  return UTSUCCESS;
}

UtStatus ntxDecodePage(std::span<const U8> page, const NtxFileHeader& header, U64 fileSize, U32 pageOffset,
                       const std::string& fileName, NtxNode* node) {
  auto fault = [&](const std::string& what) {
    return ntxCorrupt(fileName, "page " + std::to_string(pageOffset) + ": " + what);
  };
  if (page.size() < NTX_PAGE_SIZE) return fault("short page");
  const U8* p = page.data();
  U16 n = utLoadLe16(p);
  if (n > header.MaxKeys) return fault(std::to_string(n) + " entries, at most " + std::to_string(header.MaxKeys));
  node->Entries.resize(n);
  node->Tail = 0;
  U32 first = tableEnd(header.MaxKeys);
  bool leaf = true;
  for (U32 i = 0; i <= n; ++i) {
    U32 offset = utLoadLe16(p + 2 + 2 * i);
    // The table can name the storage in another order than the keys, so each offset is checked on
    // its own. Slot n needs room for a full entry too, though only its child is read.
    if (offset < first || offset + static_cast<U32>(header.EntryLength) > NTX_PAGE_SIZE)
      return fault("entry offset " + std::to_string(offset) + " in slot " + std::to_string(i));
    const U8* e = p + offset;
    U32 child = utLoadLe32(e);
    if (i == 0) leaf = child == 0;
    // The first slot decides and the rest must agree, so later code can judge a page by one child.
    // With n = 0 the tail alone decides.
    if ((child == 0) != leaf) return fault("leaf and interior children mixed");
    // Only a page naming itself is caught here; longer cycles are left to the depth limit and the
    // visited set of the tree code.
    if (child != 0 && (!isPageOffset(child, fileSize) || child == pageOffset))
      return fault("child " + std::to_string(child));
    if (i == n) {
      node->Tail = child;
      break;
    }
    NtxEntry& entry = node->Entries[i];
    entry.Child = child;
    entry.Recno = utLoadLe32(e + 4);
    entry.Key.assign(reinterpret_cast<const char*>(e + NTX_ENTRY_OVERHEAD), header.KeyLength);
  }
  return UTSUCCESS;
}

void ntxEncodePage(const NtxNode& node, const NtxFileHeader& header, std::span<U8> page) {
  U8* p = page.data();
  std::memset(p, 0, NTX_PAGE_SIZE);
  utStoreLe16(p, static_cast<U16>(node.Entries.size()));
  U32 first = tableEnd(header.MaxKeys);
  // Runs over the unused slots as well, so each slot of the table names its storage, and the last
  // round gives a full page its tail slot.
  for (U32 i = 0; i <= header.MaxKeys; ++i) {
    U32 offset = first + i * header.EntryLength;
    utStoreLe16(p + 2 + 2 * i, static_cast<U16>(offset));
    U8* e = p + offset;
    if (i < node.Entries.size()) {
      const NtxEntry& entry = node.Entries[i];
      utStoreLe32(e, entry.Child);
      utStoreLe32(e + 4, entry.Recno);
      // Pads a key shorter than KeyLength with blanks.
      std::memset(e + NTX_ENTRY_OVERHEAD, ' ', header.KeyLength);
      std::memcpy(e + NTX_ENTRY_OVERHEAD, entry.Key.data(), std::min<size_t>(entry.Key.size(), header.KeyLength));
    } else if (i == node.Entries.size()) {
      utStoreLe32(e, node.Tail);
    }
  }
}
