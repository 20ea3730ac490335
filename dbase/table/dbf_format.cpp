// Field-by-field decoding and encoding of the .dbf file header and column descriptor.
#include "dbase/table/dbf_format.h"

#include <cstring>

#include "util/endian.h"

// The length test comes before any assignment, so a short span leaves every field as it was.
bool DbfFileHeader::decode(std::span<const U8> bytes) {
  if (bytes.size() < DBF_HEADER_SIZE) return false;
  const U8* p = bytes.data();
  Version = p[0];
  UpdateYear = p[1];
  UpdateMonth = p[2];
  UpdateDay = p[3];
  NumRecords = utLoadLe32(p + 4);
  HeaderLength = utLoadLe16(p + 8);
  RecordLength = utLoadLe16(p + 10);
  Encrypted = p[15];
  TableFlags = p[28];
  return true;
}

// Bytes 12-14, 16-27 and 29-31 keep what the span held, so a buffer for a new header must be
// initialized first.
bool DbfFileHeader::encode(std::span<U8> bytes) const {
  if (bytes.size() < DBF_HEADER_SIZE) return false;
  U8* p = bytes.data();
  p[0] = Version;
  (void)encodeDateAndCount(bytes.subspan(DBF_HEADER_UPDATE_DATE_OFFSET, DBF_HEADER_DATE_AND_COUNT_SIZE));
  utStoreLe16(p + 8, HeaderLength);
  utStoreLe16(p + 10, RecordLength);
  p[15] = Encrypted;
  p[28] = TableFlags;
  return true;
}

void DbfFileHeader::setUpdateDate(const BosDate& today) {
  // One byte holds 1900 to 2155: 2024 is stored as 124, and 2156 would wrap to 0.
  UpdateYear = static_cast<U8>(today.Year - 1900);
  UpdateMonth = today.Month;
  UpdateDay = today.Day;
}

bool DbfFileHeader::encodeDate(std::span<U8> bytes) const {
  if (bytes.size() < DBF_HEADER_DATE_SIZE) return false;
  bytes[0] = UpdateYear;
  bytes[1] = UpdateMonth;
  bytes[2] = UpdateDay;
  return true;
}

// Testing for all seven bytes first means date and count are written together or not at all.
bool DbfFileHeader::encodeDateAndCount(std::span<U8> bytes) const {
  if (bytes.size() < DBF_HEADER_DATE_AND_COUNT_SIZE) return false;
  (void)encodeDate(bytes);
  // Span offset 3 is header byte 4, as the span starts at byte 1.
  utStoreLe32(bytes.data() + DBF_HEADER_DATE_SIZE, NumRecords);
  return true;
}

bool DbfFieldDescriptor::decode(std::span<const U8> bytes) {
  if (bytes.size() < DBF_FIELD_DESC_SIZE) return false;
  const U8* p = bytes.data();
  std::memcpy(Name, p, DBF_FIELD_NAME_SIZE);
  Type = p[11];
  Displacement = utLoadLe32(p + 12);
  // For a character column this is only the low byte: 0x2C here with 0x01 in Decimals makes
  // wideWidth() 300.
  Width = p[16];
  Decimals = p[17];
  Flags = p[18];
  MdxTag = p[DBF_FIELD_MDX_TAG_OFFSET];
  return true;
}

bool DbfFieldDescriptor::encode(std::span<U8> bytes) const {
  if (bytes.size() < DBF_FIELD_DESC_SIZE) return false;
  U8* p = bytes.data();
  std::memcpy(p, Name, DBF_FIELD_NAME_SIZE);
  p[11] = Type;
  utStoreLe32(p + 12, Displacement);
  p[16] = Width;
  p[17] = Decimals;
  p[18] = Flags;
  p[DBF_FIELD_MDX_TAG_OFFSET] = MdxTag;
  return true;
}

// The bound is tested before the byte, so a name without a NUL stops at 11.
size_t DbfFieldDescriptor::nameLength() const {
  size_t n = 0;
  while (n < DBF_FIELD_NAME_SIZE && Name[n] != 0) ++n;
  return n;
}
