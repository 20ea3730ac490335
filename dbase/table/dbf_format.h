// Byte layout of a .dbf file: the 32-byte file header, the 32-byte column descriptors, the
// terminator and the Visual FoxPro back-link area, with the record flag bytes. decode() checks
// the length of the span before reading; encode() writes only the fields listed here.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

#include "util/file.h"
#include "util/types.h"

// ---- File header, 32 bytes at offset 0 (multi-byte integers little-endian) ----------------
//  off  size  field
//    0     1  Version        version byte (accepted: low two bits set, or 0xF5, or 0x30)
//    1     1  UpdateYear     year of last update - 1900
//    2     1  UpdateMonth    1-12
//    3     1  UpdateDay      1-31
//    4     4  NumRecords     record count, unsigned
//    8     2  HeaderLength   offset of the first record (BeginData)
//   10     2  RecordLength   record length including the deletion flag (RecWidth)
//   15     1  Encrypted      1 = encrypted table (refused)
//   28     1  TableFlags     DBF_TABLE_HAS_PRODUCTION | DBF_TABLE_HAS_MEMO | DBF_TABLE_IS_DBC
// Other bytes are ignored when reading and left as they are by encode().
constexpr size_t DBF_HEADER_SIZE = 32;
constexpr size_t DBF_HEADER_NUM_RECORDS_OFFSET = 4;
constexpr size_t DBF_HEADER_UPDATE_DATE_OFFSET = 1;

// Version byte values.
constexpr U8 DBF_DBASE3_FILE = 0x03;
constexpr U8 DBF_DBT_ATTACHED = 0x80;
constexpr U8 DBF_DBT_DBASE4 = 0x08;
constexpr U8 DBF_FOXPRO_WITH_MEMO = 0xF5;
constexpr U8 DBF_FOXPRO3_FILE = 0x30;

// Table flags, header byte 28.
constexpr U8 DBF_TABLE_HAS_PRODUCTION = 0x01;
constexpr U8 DBF_TABLE_HAS_MEMO = 0x02;
constexpr U8 DBF_TABLE_IS_DBC = 0x04;

// ---- Column descriptor, 32 bytes each, the first at offset 32 ------------------------------
//  off  size  field
//    0    11  Name           ASCII, NUL-padded, at most 10 characters
//   11     1  Type           type letter
//   12     4  Displacement   VFP: offset of the column in the record (not read)
//   16     1  Width          width; for C bytes 16-17 are one 16-bit little-endian width
//   17     1  Decimals       scale of N and F (passed as the scale for every type)
//   18     1  Flags          VFP only: DBF_FIELD_SYSTEM | DBF_FIELD_NULLABLE | DBF_FIELD_BINARY
//   31     1  MdxTag         dBASE IV: non-zero when a production .mdx tag covers the column
// After the last descriptor: DBF_HEADER_TERMINATOR; in a VFP file then DBF_BACKLINK_SIZE bytes
// holding the NUL-terminated path of the owning database container (all zero when free).
constexpr size_t DBF_FIELD_DESC_SIZE = 32;
constexpr size_t DBF_FIELD_NAME_SIZE = 11;
constexpr size_t DBF_MAX_FIELD_NAME_LEN = 10;
constexpr size_t DBF_FIELD_MDX_TAG_OFFSET = 31;
constexpr U8 DBF_HEADER_TERMINATOR = 0x0D;
constexpr size_t DBF_BACKLINK_SIZE = 263;

constexpr U8 DBF_FIELD_SYSTEM = 0x01;
constexpr U8 DBF_FIELD_NULLABLE = 0x02;
constexpr U8 DBF_FIELD_BINARY = 0x04;
constexpr U8 DBF_FIELD_FLAG_MASK = 0x07;

constexpr std::string_view DBF_NULL_FLAGS_NAME = "_NullFlags";

// ---- Records ---------------------------------------------------------------------------------
// Record n (from 1) starts at BeginData + (n - 1) * RecWidth; byte 0 is the deletion flag.
constexpr U8 DB_UNDELETED = 0x20;
constexpr U8 DB_DELETED = 0x2A;
constexpr U8 DB_D3EOF = 0x1A;

// Memo layout of a table (the .dbt layout is settled by the memo file's own header).
enum MemoType : U8 { DBASE3 = 0, DBASE4 = 1, DBASE5 = 2, FOXPRO = 3, FOXPRO3 = 4, FOXPRO3_DB = 5 };

enum ProductionIndexType : U8 { DBF_NO_PRODUCTION = 0, DBF_MDX_PRODUCTION = 1, DBF_CDX_PRODUCTION = 2 };

// Error numbers of the table file layer.
constexpr U32 DBF_ERR_INVALID_FILE = 4015;          // damaged or unsupported table header; file name appended
constexpr U32 DBF_ERR_ENCRYPTED = 4016;             // encrypted table; file name appended
constexpr U32 DBF_WARN_CONTAINER_READ_ONLY = 1294;  // container read-only; column name appended
constexpr U32 DBF_WARN_OUTSIDE_CONTAINER = 1295;    // table of a container opened outside it; path appended
constexpr U32 DBF_ERR_MEMO = 1213;                  // damaged memo file or value
constexpr U32 DBF_WARN_MEMO_NAME = 1203;            // dBASE IV memo names another table
constexpr U32 DBF_WARN_DAMAGED_TABLE = 1296;        // file shorter than its record count; read only; path appended
constexpr U32 DBF_ODBC_OUT_OF_RANGE = 34;           // ODBC state number: value out of range

// True for a version byte that a table may carry.
constexpr bool dbfIsAcceptedVersion(U8 version) {
  return (version & 0x03) == 0x03 || version == DBF_FOXPRO_WITH_MEMO || version == DBF_FOXPRO3_FILE;
}

struct DbfFileHeader {
  U8 Version = 0;
  U8 UpdateYear = 0;
  U8 UpdateMonth = 0;
  U8 UpdateDay = 0;
  U32 NumRecords = 0;
  U16 HeaderLength = 0;
  U16 RecordLength = 0;
  U8 Encrypted = 0;
  U8 TableFlags = 0;

  // False when the span is shorter than DBF_HEADER_SIZE.
  bool decode(std::span<const U8> bytes);
  bool encode(std::span<U8> bytes) const;

  // What a write changes: the date of last update (today, from bosdate) and the count.
  void setUpdateDate(const BosDate& today);
  // Header bytes 1-7 (date of last update, record count) into a 7-byte span at
  // DBF_HEADER_UPDATE_DATE_OFFSET, the one place they are encoded; encode() uses it too.
  bool encodeDateAndCount(std::span<U8> bytes) const;
  // Only the date (bytes 1-3).
  bool encodeDate(std::span<U8> bytes) const;
};
constexpr size_t DBF_HEADER_DATE_SIZE = 3;
constexpr size_t DBF_HEADER_DATE_AND_COUNT_SIZE = 7;

struct DbfFieldDescriptor {
  U8 Name[DBF_FIELD_NAME_SIZE] = {};
  U8 Type = 0;
  U32 Displacement = 0;
  U8 Width = 0;
  U8 Decimals = 0;
  U8 Flags = 0;
  U8 MdxTag = 0;

  bool decode(std::span<const U8> bytes);
  bool encode(std::span<U8> bytes) const;

  // Bytes 16-17 as one little-endian width (the width of a character column).
  U16 wideWidth() const { return static_cast<U16>(Width | (Decimals << 8)); }
  // Length of the name up to its first NUL; DBF_FIELD_NAME_SIZE when it has none.
  size_t nameLength() const;
  std::string_view name() const { return {reinterpret_cast<const char*>(Name), nameLength()}; }
};
