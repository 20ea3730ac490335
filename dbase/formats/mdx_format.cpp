/*
 * Translates between the bytes of an .mdx file and the structs for its file header, directory
 * entries, tag headers and nodes, and puts keys in order. The decode functions check lengths and
 * little else; mdxCheckFileHeader and then mdxCheckTagHeader test the values. mdxDecodeNode relies
 * on a tag header that has passed, since it steps through the node by EntryLength and copies
 * KeyLength bytes. Reading errors are recorded with the file name and returned as UTFAILURE. The
 * encoders return nothing and need a buffer that is large enough.
 */
#include "dbase/formats/mdx_format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/endian.h"
#include "util/error.h"

namespace {

UtStatus shortRead(const std::string& fileName, const char* what) {
  utAddError(ERR_MDX_SHORT) << ": " << fileName << ": " << what;
  return UTFAILURE;
}

// Stops at the first zero or at `capacity`, so a field filled to its last byte is read without
// running past it.
std::string readText(const U8* p, size_t capacity) {
  const char* text = reinterpret_cast<const char*>(p);
  return std::string(text, strnlen(text, capacity));
}

// Clears the field first, so shorter text is padded with zeros. Longer text is cut, at capacity -
// 1 when keepNul asks for a closing zero; without it a 16-byte field can hold 16 characters.
void writeText(U8* p, size_t capacity, const std::string& text, bool keepNul) {
  std::memset(p, 0, capacity);
  std::memcpy(p, text.data(), std::min(text.size(), keepNul ? capacity - 1 : capacity));
}

// A node must start after the tag directory, which also rules out block 0, and end within the
// file. The product is taken in 64 bits so that a large block number cannot wrap into range.
bool isNodeBlock(U32 block, U32 blockBytes, U64 fileSize) {
  return block >= MDX_TAG_DIR_END / MDX_UNIT && static_cast<U64>(block) * MDX_UNIT + blockBytes <= fileSize;
}

}  // namespace

UtStatus mdxCorrupt(const std::string& fileName, const std::string& what) {
  utAddError(ERR_MDX_CORRUPT) << ": " << fileName << ": " << what;
  return UTFAILURE;
}

UtStatus MdxFileHeader::decode(std::span<const U8> bytes, const std::string& fileName) {
  if (bytes.size() < MDX_FILE_HEADER_LENGTH) return shortRead(fileName, "the file header is short");
  const U8* p = bytes.data();
  Type = p[0];
  Year = p[1];
  Month = p[2];
  Day = p[3];
  Name = readText(p + 4, 16);
  BlockSize = utLoadLe16(p + 20);
  BlockBytes = utLoadLe16(p + 22);
  ProductionMdx = p[24];
  MaxTags = p[25];
  TagSlotSize = utLoadLe16(p + 26);
  NumTags = p[28];
  NextNode = utLoadLe32(p + 32);
  return UTSUCCESS;
}

void MdxFileHeader::encode(std::span<U8> bytes) const {
  U8* p = bytes.data();
  std::memset(p, 0, MDX_FILE_HEADER_LENGTH);
  p[0] = Type;
  p[1] = Year;
  p[2] = Month;
  p[3] = Day;
  writeText(p + 4, 16, Name, false);
  utStoreLe16(p + 20, BlockSize);
  utStoreLe16(p + 22, BlockBytes);
  p[24] = ProductionMdx;
  p[25] = MaxTags;
  utStoreLe16(p + 26, TagSlotSize);
  p[28] = NumTags;
  utStoreLe32(p + 32, NextNode);
  // The date is stored a second time here; decode reads only the copy at offset 1.
  p[44] = Year;
  p[45] = Month;
  p[46] = Day;
}

UtStatus mdxCheckFileHeader(const MdxFileHeader& h, const std::string& fileName) {
  if (h.NumTags > MDX_MAX_TAGS) return mdxCorrupt(fileName, std::to_string(h.NumTags) + " tags, at most 47");
  if (h.TagSlotSize != MDX_TAG_SLOT_SIZE)
    return mdxCorrupt(fileName, "tag slots of " + std::to_string(h.TagSlotSize) + " bytes");
  // The node size is stored twice, in bytes and in units, and both must agree. Later bounds checks
  // for tags and nodes are made against BlockBytes.
  if (h.BlockBytes < MDX_UNIT || h.BlockBytes > MDX_MAX_BLOCK_BYTES || h.BlockBytes % MDX_UNIT != 0 ||
      h.BlockBytes != static_cast<U32>(h.BlockSize) * MDX_UNIT)
    return mdxCorrupt(fileName, "node size " + std::to_string(h.BlockBytes) + " bytes, " +
                                    std::to_string(h.BlockSize) + " blocks");
  return UTSUCCESS;
}

UtStatus MdxTagDirEntry::decode(std::span<const U8> slot, const std::string& fileName) {
  if (slot.size() < MDX_TAG_SLOT_SIZE) return shortRead(fileName, "a tag directory entry is short");
  const U8* p = slot.data();
  NdxNode = utLoadLe32(p);
  // Unlike the table name in the file header, a tag name must have its zero inside the field.
  // encode guarantees one by passing keepNul.
  if (strnlen(reinterpret_cast<const char*>(p + 4), MDX_TAG_NAME_LENGTH) == MDX_TAG_NAME_LENGTH)
    return mdxCorrupt(fileName, "a tag name without its end");
  TagName = readText(p + 4, MDX_TAG_NAME_LENGTH);
  SqlDbase = p[15];
  PrevTag = p[16];
  NextTag = p[17];
  ParentTag = p[18];
  Flag = p[19];
  DataType = p[20];
  return UTSUCCESS;
}

void MdxTagDirEntry::encode(std::span<U8> slot) const {
  U8* p = slot.data();
  std::memset(p, 0, MDX_TAG_SLOT_SIZE);
  utStoreLe32(p, NdxNode);
  writeText(p + 4, MDX_TAG_NAME_LENGTH, TagName, true);
  p[15] = SqlDbase;
  p[16] = PrevTag;
  p[17] = NextTag;
  p[18] = ParentTag;
  p[19] = Flag;
  p[20] = DataType;
}

UtStatus MdxTagHeader::decode(std::span<const U8> bytes, const std::string& fileName) {
  if (bytes.size() < MDX_TAG_HEADER_LENGTH) return shortRead(fileName, "a tag header is short");
  const U8* p = bytes.data();
  RootNode = utLoadLe32(p);
  NumBlocks = utLoadLe32(p + 4);
  // The top bit is masked off, so it does not appear in Flags.
  Flags = p[8] & 0x7F;
  KeyType = p[9];
  KeyLength = utLoadLe16(p + 12);
  MaxKeys = utLoadLe16(p + 14);
  NumericKey = utLoadLe16(p + 16);
  EntryLength = utLoadLe16(p + 18);
  ModificationCount = p[20];
  KeyExpr = readText(p + MDX_KEY_EXPR_OFFSET, MDX_KEY_EXPR_LENGTH - 1);
  ForExpr = p[245];
  return UTSUCCESS;
}

void MdxTagHeader::encode(std::span<U8> bytes) const {
  U8* p = bytes.data();
  std::memset(p, 0, MDX_TAG_HEADER_LENGTH);
  utStoreLe32(p, RootNode);
  utStoreLe32(p + 4, NumBlocks);
  p[8] = Flags;
  p[9] = KeyType;
  utStoreLe16(p + 12, KeyLength);
  utStoreLe16(p + 14, MaxKeys);
  utStoreLe16(p + 16, NumericKey);
  utStoreLe16(p + 18, EntryLength);
  p[20] = ModificationCount;
  writeText(p + MDX_KEY_EXPR_OFFSET, MDX_KEY_EXPR_LENGTH, KeyExpr, true);
  p[245] = ForExpr;
}

UtStatus mdxCheckTagHeader(const MdxTagHeader& t, const MdxFileHeader& file, U64 fileSize, const std::string& tagName,
                           const std::string& fileName) {
  auto fault = [&](const std::string& what) { return mdxCorrupt(fileName, "tag " + tagName + ": " + what); };
  if (t.KeyType != 'C' && t.KeyType != 'N' && t.KeyType != 'D')
    return fault("key type " + std::to_string(t.KeyType));
  // Numeric keys are 12-byte decimals and 'D' keys are 8-byte doubles. mdxCompareKeys falls back
  // to plain byte order for anything shorter, which would sort them wrongly.
  if (t.KeyLength < 1 || t.KeyLength > MDX_MAX_KEY || (t.KeyType == 'N' && t.KeyLength != 12) ||
      (t.KeyType == 'D' && t.KeyLength != 8))
    return fault("key length " + std::to_string(t.KeyLength));
  // An entry may be longer than its number and key, because builders pad it; it may not be
  // shorter.
  if (t.EntryLength < t.KeyLength + 4u) return fault("entry length " + std::to_string(t.EntryLength));
  // A full node must fit its block. With entries of 16 bytes and nodes of 1024, 63 keys need 1020
  // bytes and pass, while 64 need 1036 and are refused.
  if (t.MaxKeys < 1 || 12u + static_cast<U64>(t.MaxKeys) * t.EntryLength > file.BlockBytes)
    return fault(std::to_string(t.MaxKeys) + " keys of " + std::to_string(t.EntryLength) + " bytes in a node of " +
                 std::to_string(file.BlockBytes));
  if (!isNodeBlock(t.RootNode, file.BlockBytes, fileSize)) return fault("root block " + std::to_string(t.RootNode));
  return UTSUCCESS;
}

UtStatus mdxDecodeNode(std::span<const U8> node, const MdxTagHeader& tag, U32 blockBytes, U64 fileSize, U32 block,
                       const std::string& fileName, MdxNode* out) {
  auto fault = [&](const std::string& what) {
    return mdxCorrupt(fileName, "node " + std::to_string(block) + ": " + what);
  };
  if (node.size() < blockBytes) return fault("short node");
  const U8* p = node.data();
  U32 n = utLoadLe32(p);
  // The count comes from the file and must be checked before it is used to locate the tail and
  // size the entries. After a later failure `out` may be partly filled.
  if (n > tag.MaxKeys || 12u + static_cast<U64>(n) * tag.EntryLength > blockBytes)
    return fault(std::to_string(n) + " keys, at most " + std::to_string(tag.MaxKeys));
  out->PrevBlock = utLoadLe32(p + 4);
  // The tail sits directly behind the last used entry, and a zero there marks a leaf.
  out->Tail = utLoadLe32(p + MDX_NODE_LEADER + n * tag.EntryLength);
  out->Entries.resize(n);
  bool leaf = out->Tail == 0;
  // Runs to n inclusive so that the tail is checked as a child like the others. In a leaf the
  // numbers are record numbers and are not tested as blocks. An inner node may not name itself as
  // a child.
  for (U32 i = 0; i <= n; ++i) {
    const U8* e = p + MDX_NODE_LEADER + i * tag.EntryLength;
    U32 number = utLoadLe32(e);
    if (!leaf && (!isNodeBlock(number, blockBytes, fileSize) || number == block))
      return fault("child block " + std::to_string(number));
    if (i == n) break;
    out->Entries[i].Number = number;
    out->Entries[i].Key.assign(reinterpret_cast<const char*>(e + 4), tag.KeyLength);
  }
  return UTSUCCESS;
}

// Clearing the whole buffer pads short keys with zeros; long ones are cut at KeyLength. The caller
// keeps the entries within MaxKeys, as no bound is checked here.
void mdxEncodeNode(const MdxNode& node, const MdxTagHeader& tag, std::span<U8> bytes) {
  U8* p = bytes.data();
  std::memset(p, 0, bytes.size());
  utStoreLe32(p, static_cast<U32>(node.Entries.size()));
  utStoreLe32(p + 4, node.PrevBlock);
  for (size_t i = 0; i < node.Entries.size(); ++i) {
    U8* e = p + MDX_NODE_LEADER + i * tag.EntryLength;
    utStoreLe32(e, node.Entries[i].Number);
    std::memcpy(e + 4, node.Entries[i].Key.data(), std::min<size_t>(node.Entries[i].Key.size(), tag.KeyLength));
  }
  utStoreLe32(p + MDX_NODE_LEADER + node.Entries.size() * tag.EntryLength, node.Tail);
}

namespace {

bool bcdIsZero(const U8* k) {
  for (int i = 2; i < 12; ++i)
    if (k[i] != 0) return false;
  return true;
}

// Compares sign first, then the position byte, then the digits, and turns the result round for two
// negatives. The position byte can decide alone because a non-zero key, as mdxNumericKey builds
// it, starts with a non-zero digit. For -2 and -1 the digits say greater, so the answer is -1.
int compareBcd(const U8* a, const U8* b) {
  bool za = bcdIsZero(a), zb = bcdIsZero(b);
  bool na = (a[1] & 0x80) != 0, nb = (b[1] & 0x80) != 0;
  // A zero compares equal to any zero whatever its position byte and sign.
  if (za || zb) {
    if (za && zb) return 0;
    // Zero is above a negative number and below a positive one. It must be settled before the
    // position bytes, which say nothing about its size.
    if (za) return nb ? 1 : -1;
    return na ? -1 : 1;
  }
  if (na != nb) return na ? -1 : 1;
  int c = 0;
  if (a[0] != b[0]) {
    c = a[0] < b[0] ? -1 : 1;
  } else {
    // Takes the number of digit bytes from byte 1: 0x41 gives (65 + 4) / 8 = 8. The mask removes
    // the sign bit's share, so 0xC1 gives 8 as well, and the cap of 10 stays inside the key.
    size_t length = std::min<size_t>(((a[1] + 4u) / 8u) & 15u, 10);
    int m = std::memcmp(a + 2, b + 2, length);
    c = m < 0 ? -1 : (m > 0 ? 1 : 0);
  }
  return na ? -c : c;
}

}  // namespace

int mdxCompareKeys(U8 keyType, std::string_view a, std::string_view b) {
  if (keyType == 'N' && a.size() >= 12 && b.size() >= 12)
    return compareBcd(reinterpret_cast<const U8*>(a.data()), reinterpret_cast<const U8*>(b.data()));
  if (keyType == 'D' && a.size() >= 8 && b.size() >= 8) {
    F64 x = utLoadLeF64(reinterpret_cast<const U8*>(a.data()));
    F64 y = utLoadLeF64(reinterpret_cast<const U8*>(b.data()));
    // A NaN is neither less nor greater, so it yields 0 against any value.
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  size_t n = std::min(a.size(), b.size());
  int c = std::memcmp(a.data(), b.data(), n);
  // When one key is a prefix of the other, the shorter comes first: "AB" sorts before "ABC".
  if (c == 0 && a.size() != b.size()) c = a.size() < b.size() ? -1 : 1;
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Makes the 12-byte decimal key that compareBcd reads, rounded to 15 significant digits, so
// doubles that differ only beyond those share a key. The value must be finite, since the text is
// picked apart at fixed places.
std::string mdxNumericKey(F64 value) {
  std::string key(12, '\0');
  U8* k = reinterpret_cast<U8*>(key.data());
  // Also catches negative zero, which equals 0.0 and so gets no sign bit.
  if (value == 0.0) {  // fifteen zero digits, the point after the first
    k[0] = 0x35;
    k[1] = 0x41;
    return key;
  }
  char text[40];
  snprintf(text, sizeof text, "%.14e", value < 0 ? -value : value);  // d.dddddddddddddde+XX
  std::string digits = std::string(1, text[0]) + std::string(text + 2, 14);
  int exponent = std::atoi(text + 17);
  // 123.45 prints as 1.23450000000000e+02, so the byte is 2 + 1 + 0x34 = 0x37 and the digit bytes
  // start 0x12, 0x34, 0x50. Exponents from -53 to 202 fit the byte.
  k[0] = static_cast<U8>(exponent + 1 + 0x34);
  k[1] = static_cast<U8>(0x41 | (value < 0 ? 0x80 : 0));
  for (size_t i = 0; i < digits.size(); ++i) {
    U8 d = static_cast<U8>(digits[i] - '0');
    // Two digits share a byte, the earlier in the high half. The fifteenth lands in the high half
    // of k[9], and the rest stays zero.
    k[2 + i / 2] |= static_cast<U8>(i % 2 == 0 ? d << 4 : d);
  }
  return key;
}
