// Builders of small table and memo file images in memory, and a temporary directory, for the
// table file tests.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbase/table/dbf_format.h"
#include "util/endian.h"
#include "util/error.h"
#include "util/types.h"

namespace dbftest {

struct Column {
  std::string Name;
  char Type = 'C';
  U16 Width = 10;  // a C width above 255 goes into bytes 16-17
  U8 Decimals = 0;
  U8 Flags = 0;
};

struct TableShape {
  U8 Version = DBF_DBASE3_FILE;
  U8 TableFlags = 0;
  std::vector<Column> Columns;
  std::vector<std::string> Records;  // each the full record (flag byte first)
  std::string BackLink;              // VFP only
  bool WriteEof = true;
};

inline U16 recordWidth(const TableShape& s) {
  U32 w = 1;
  for (const Column& c : s.Columns) w += c.Width;
  return static_cast<U16>(w);
}

inline std::vector<U8> buildTable(const TableShape& s) {
  const bool vfp = s.Version == DBF_FOXPRO3_FILE;
  const size_t headerLength = 32 + 32 * s.Columns.size() + 1 + (vfp ? DBF_BACKLINK_SIZE : 0);
  std::vector<U8> img(headerLength, 0);
  DbfFileHeader h;
  h.Version = s.Version;
  h.UpdateYear = 124;
  h.UpdateMonth = 5;
  h.UpdateDay = 17;
  h.NumRecords = static_cast<U32>(s.Records.size());
  h.HeaderLength = static_cast<U16>(headerLength);
  h.RecordLength = recordWidth(s);
  h.TableFlags = s.TableFlags;
  (void)h.encode(img);
  U32 offset = 1;
  for (size_t i = 0; i < s.Columns.size(); ++i) {
    const Column& c = s.Columns[i];
    U8* d = img.data() + 32 + 32 * i;
    std::memcpy(d, c.Name.data(), std::min<size_t>(c.Name.size(), 11));
    d[11] = static_cast<U8>(c.Type);
    utStoreLe32(d + 12, offset);
    if (c.Type == 'C') {
      utStoreLe16(d + 16, c.Width);
    } else {
      d[16] = static_cast<U8>(c.Width);
      d[17] = c.Decimals;
    }
    d[18] = c.Flags;
    offset += c.Width;
  }
  img[32 + 32 * s.Columns.size()] = DBF_HEADER_TERMINATOR;
  if (vfp) std::memcpy(img.data() + 32 + 32 * s.Columns.size() + 1, s.BackLink.data(), s.BackLink.size());
  for (const std::string& r : s.Records) img.insert(img.end(), r.begin(), r.end());
  if (s.WriteEof) img.push_back(DB_D3EOF);
  return img;
}

// A memo value with the block it was placed at.
struct MemoValue {
  std::string Data;
  U32 Signature = 1;  // FoxPro block type
};

// dBASE III .dbt: 512-byte blocks, values terminated by 0x1A 0x1A.
inline std::vector<U8> buildDbt3(const std::vector<std::string>& values, std::vector<U32>& blocks) {
  std::vector<U8> img(512, 0);
  for (const std::string& v : values) {
    blocks.push_back(static_cast<U32>(img.size() / 512));
    img.insert(img.end(), v.begin(), v.end());
    img.push_back(0x1A);
    img.push_back(0x1A);
    img.resize((img.size() + 511) / 512 * 512, 0);
  }
  utStoreLe32(img.data(), static_cast<U32>(img.size() / 512));
  return img;
}

// dBASE IV .dbt: header with version 0x0102 and the block size; values with FF FF 08 00 and a
// length that counts the 8 header bytes.
inline std::vector<U8> buildDbt4(U16 blockSize, const std::vector<std::string>& values, std::vector<U32>& blocks,
                                 const char* dbfName = "T") {
  std::vector<U8> img(std::max<size_t>(blockSize, 512), 0);
  img.resize((img.size() + blockSize - 1) / blockSize * blockSize, 0);
  std::memcpy(img.data() + 8, dbfName, std::min<size_t>(std::strlen(dbfName), 8));
  utStoreLe16(img.data() + 18, 0x0102);
  utStoreLe16(img.data() + 20, blockSize);
  for (const std::string& v : values) {
    blocks.push_back(static_cast<U32>(img.size() / blockSize));
    U8 h[8];
    utStoreLe32(h, 0x0008FFFF);
    utStoreLe32(h + 4, static_cast<U32>(v.size() + 8));
    img.insert(img.end(), h, h + 8);
    img.insert(img.end(), v.begin(), v.end());
    img.resize((img.size() + blockSize - 1) / blockSize * blockSize, 0);
  }
  utStoreLe32(img.data(), static_cast<U32>(img.size() / blockSize));
  return img;
}

// FoxPro .fpt: big-endian header and block headers.
inline std::vector<U8> buildFpt(U16 blockSize, const std::vector<MemoValue>& values, std::vector<U32>& blocks) {
  std::vector<U8> img(512, 0);
  img.resize((img.size() + blockSize - 1) / blockSize * blockSize, 0);
  utStoreBe16(img.data() + 6, blockSize);
  for (const MemoValue& v : values) {
    blocks.push_back(static_cast<U32>(img.size() / blockSize));
    U8 h[8];
    utStoreBe32(h, v.Signature);
    utStoreBe32(h + 4, static_cast<U32>(v.Data.size()));
    img.insert(img.end(), h, h + 8);
    img.insert(img.end(), v.Data.begin(), v.Data.end());
    img.resize((img.size() + blockSize - 1) / blockSize * blockSize, 0);
  }
  utStoreBe32(img.data(), static_cast<U32>(img.size() / blockSize));
  return img;
}

// A fresh directory under the system temporary directory, removed with its files.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dbftest-XXXXXX").string();
    Path = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return Path + "/" + name; }
  std::string write(const std::string& name, const std::vector<U8>& bytes) const {
    std::string p = file(name);
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  std::string Path;
};

// The last error entry's number (0 when none).
inline U32 lastError() { return utCurrentErrors().getLastErrorNumber(); }
inline std::string lastErrorText() {
  UtError* e = utCurrentErrors().getLastError();
  return e ? e->Text : std::string();
}

}  // namespace dbftest
