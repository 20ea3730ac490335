// Field-by-field decoding and encoding of the .dbf file header and column descriptor.
#include "dbase/table/dbf_format.h"

#include <cstring>

#include "util/endian.h"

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

bool DbfFileHeader::encode(std::span<U8> bytes) const {
  if (bytes.size() < DBF_HEADER_SIZE) return false;
  U8* p = bytes.data();
  p[0] = Version;
  p[1] = UpdateYear;
  p[2] = UpdateMonth;
  p[3] = UpdateDay;
  utStoreLe32(p + 4, NumRecords);
  utStoreLe16(p + 8, HeaderLength);
  utStoreLe16(p + 10, RecordLength);
  p[15] = Encrypted;
  p[28] = TableFlags;
  return true;
}

bool DbfFieldDescriptor::decode(std::span<const U8> bytes) {
  if (bytes.size() < DBF_FIELD_DESC_SIZE) return false;
  const U8* p = bytes.data();
  std::memcpy(Name, p, DBF_FIELD_NAME_SIZE);
  Type = p[11];
  Displacement = utLoadLe32(p + 12);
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

size_t DbfFieldDescriptor::nameLength() const {
  size_t n = 0;
  while (n < DBF_FIELD_NAME_SIZE && Name[n] != 0) ++n;
  return n;
}
