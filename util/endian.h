// Little- and big-endian loads and stores over byte buffers. Every on-disk field goes through
// these, so the byte order is visible where a field is read or written.
#pragma once
#include <cstring>

#include "util/types.h"

inline U16 utLoadLe16(const U8* p) { return static_cast<U16>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift; as a promoted int, a byte of 0x80 or more shifted by 24
// would overflow. Bytes 78 56 34 12 give 0x12345678.
inline U32 utLoadLe32(const U8* p) {
  return static_cast<U32>(p[0]) | (static_cast<U32>(p[1]) << 8) | (static_cast<U32>(p[2]) << 16) |
         (static_cast<U32>(p[3]) << 24);
}
// The low half comes first. Working byte by byte, the load needs no alignment, only 8 readable
// bytes.
inline U64 utLoadLe64(const U8* p) {
  return static_cast<U64>(utLoadLe32(p)) | (static_cast<U64>(utLoadLe32(p + 4)) << 32);
}
// Bytes 12 34 give 0x1234 here, but 0x3412 through utLoadLe16.
inline U16 utLoadBe16(const U8* p) { return static_cast<U16>((p[0] << 8) | p[1]); }
inline U32 utLoadBe32(const U8* p) {
  return (static_cast<U32>(p[0]) << 24) | (static_cast<U32>(p[1]) << 16) | (static_cast<U32>(p[2]) << 8) |
         static_cast<U32>(p[3]);
}

inline void utStoreLe16(U8* p, U16 v) {
  p[0] = static_cast<U8>(v);
  p[1] = static_cast<U8>(v >> 8);
}
inline void utStoreLe32(U8* p, U32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<U8>(v >> (8 * i));
}
inline void utStoreLe64(U8* p, U64 v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<U8>(v >> (8 * i));
}
inline void utStoreBe16(U8* p, U16 v) {
  p[0] = static_cast<U8>(v >> 8);
  p[1] = static_cast<U8>(v);
}
inline void utStoreBe32(U8* p, U32 v) {
  // The shift runs 24, 16, 8, 0, so the highest byte lands first.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<U8>(v >> (8 * (3 - i)));
}

inline F64 utLoadLeF64(const U8* p) {
  U64 bits = utLoadLe64(p);
  F64 v;
  // Copies the bit pattern; a numeric cast would convert the value, and a pointer cast would break
  // the aliasing rules.
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
inline void utStoreLeF64(U8* p, F64 v) {
  U64 bits;
  std::memcpy(&bits, &v, sizeof bits);
  utStoreLe64(p, bits);
}
