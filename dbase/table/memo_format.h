// Byte layouts of memo files: the dBASE IV .dbt header, the FoxPro .fpt/.dct header and the
// 8-byte headers that start a value. decode() checks the span length first.
#pragma once
#include <cstring>
#include <span>

#include "util/endian.h"
#include "util/types.h"

constexpr U32 DBF_DEFAULT_MEMO_BLOCK_SIZE = 512;
constexpr U32 DBF_LONG_FIELD_BUFFER_SIZE = 32768;
constexpr U8 DBT_TEXT_TERMINATOR = 0x1A;
constexpr U8 DBT_SOFT_RETURN = 0x8D;  // 0x8D 0x0A is a soft line break, dropped on reading
constexpr U8 DBT_LINE_FEED = 0x0A;

// dBASE III .dbt: block 0 starts with the next free block number (4 bytes, little-endian);
// a value is text from its block up to the first 0x1A (written with two 0x1A).

// dBASE IV .dbt header, block 0 (24 bytes read; little-endian):
//  off size field
//    0    4 NextBlock     next free block number
//    4    4 CurBlockSize  not used
//    8    9 DbfName       base name of the table, NUL-padded
//   17    1 Unused2
//   18    2 Version       0x0102 (bytes 02 01)
//   20    2 BlockSize     block size in bytes
//   22    1 Encrypted     not used
//   23    1 Unused3
constexpr size_t DBT4_HEADER_SIZE = 24;
constexpr U16 DBT4_VERSION = 0x0102;
// Block 0 holds the header, so a dBASE IV block is at least the header's 24 bytes: a smaller
// one would put block 1 inside the header.
constexpr U32 DBT4_MIN_BLOCK_SIZE = DBT4_HEADER_SIZE;
struct DbtFileHeader4 {
  U32 NextBlock = 0;
  U32 CurBlockSize = 0;
  U8 DbfName[9] = {};
  U16 Version = 0;
  U16 BlockSize = 0;
  U8 Encrypted = 0;

  bool decode(std::span<const U8> b) {
    if (b.size() < DBT4_HEADER_SIZE) return false;
    NextBlock = utLoadLe32(b.data());
    CurBlockSize = utLoadLe32(b.data() + 4);
    std::memcpy(DbfName, b.data() + 8, 9);
    Version = utLoadLe16(b.data() + 18);
    BlockSize = utLoadLe16(b.data() + 20);
    Encrypted = b[22];
    return true;
  }
  bool encode(std::span<U8> b) const {
    if (b.size() < DBT4_HEADER_SIZE) return false;
    utStoreLe32(b.data(), NextBlock);
    utStoreLe32(b.data() + 4, CurBlockSize);
    std::memcpy(b.data() + 8, DbfName, 9);
    utStoreLe16(b.data() + 18, Version);
    utStoreLe16(b.data() + 20, BlockSize);
    b[22] = Encrypted;
    return true;
  }
};

// dBASE IV value header (little-endian): Flag 0xFFFF, HeadLength 8 (together 0x0008FFFF),
// GroupLength = data length + 8.
constexpr size_t DBT_GROUP_HEADER_SIZE = 8;
constexpr U32 DBT_GROUP_SIGNATURE = 0x0008FFFF;
struct DbtGroupHeader {
  U32 Signature = DBT_GROUP_SIGNATURE;
  U32 GroupLength = 0;
  bool decode(std::span<const U8> b) {
    if (b.size() < DBT_GROUP_HEADER_SIZE) return false;
    Signature = utLoadLe32(b.data());
    GroupLength = utLoadLe32(b.data() + 4);
    return true;
  }
  bool encode(std::span<U8> b) const {
    if (b.size() < DBT_GROUP_HEADER_SIZE) return false;
    utStoreLe32(b.data(), Signature);
    utStoreLe32(b.data() + 4, GroupLength);
    return true;
  }
};

// dBASE III picture value header (little-endian): PictureLength, Reserved (non-zero: empty).
struct DbtPictureHeader {
  U32 PictureLength = 0;
  U32 Reserved = 0;
  bool decode(std::span<const U8> b) {
    if (b.size() < 8) return false;
    PictureLength = utLoadLe32(b.data());
    Reserved = utLoadLe32(b.data() + 4);
    return true;
  }
  bool encode(std::span<U8> b) const {
    if (b.size() < 8) return false;
    utStoreLe32(b.data(), PictureLength);
    utStoreLe32(b.data() + 4, Reserved);
    return true;
  }
};

// FoxPro .fpt/.dct header (big-endian): FreeBlock (0-3), Reserved0 (4-5), BytesPerBlock (6-7).
// Blocks of any size from 1 byte up are valid (values start after the 512-byte header).
constexpr size_t FPT_HEADER_SIZE = 8;
constexpr U32 FPT_MIN_BLOCK_SIZE = 1;
struct FptFileHeader {
  U32 FreeBlock = 0;
  U16 BytesPerBlock = 0;
  bool decode(std::span<const U8> b) {
    if (b.size() < FPT_HEADER_SIZE) return false;
    FreeBlock = utLoadBe32(b.data());
    BytesPerBlock = utLoadBe16(b.data() + 6);
    return true;
  }
  bool encode(std::span<U8> b) const {
    if (b.size() < FPT_HEADER_SIZE) return false;
    utStoreBe32(b.data(), FreeBlock);
    b[4] = b[5] = 0;
    utStoreBe16(b.data() + 6, BytesPerBlock);
    return true;
  }
};

// FoxPro value header (big-endian): Signature, MemoLength (data length).
enum FptSignature : U32 { FptPicture = 0, FptMemo = 1, FptGeneral = 2 };
struct FptBlockHeader {
  U32 Signature = FptMemo;
  U32 MemoLength = 0;
  bool decode(std::span<const U8> b) {
    if (b.size() < 8) return false;
    Signature = utLoadBe32(b.data());
    MemoLength = utLoadBe32(b.data() + 4);
    return true;
  }
  bool encode(std::span<U8> b) const {
    if (b.size() < 8) return false;
    utStoreBe32(b.data(), Signature);
    utStoreBe32(b.data() + 4, MemoLength);
    return true;
  }
};
