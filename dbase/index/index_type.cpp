// Index formats by extension, and which of them record writing maintains.
#include "dbase/index/index_type.h"

#include "util/path.h"

namespace {

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

DbfIndexType dbfIndexTypeOfPath(std::string_view path) {
  const std::string_view ext = bosGetExtension(path);
  const char first = ext.empty() ? '\0' : upperAscii(ext[0]);
  const char second = ext.size() < 2 ? '\0' : upperAscii(ext[1]);
  if (first == 'M') return DBF_DB4_MDX;
  if (first == 'C' || first == 'D') return FOX_CDX;
  if (second == 'T') return DBF_CLIP_NTX;
  if (first == 'I') return FOX_IDX;
  return DBF_DB3_NDX;
}

const char* dbfIndexTypeName(DbfIndexType type) {
  switch (type) {
    case DBF_DB3_NDX: return "NDX";
    case DBF_DB4_MDX: return "MDX";
    case DBF_CLIP_NTX: return "NTX";
    case FOX_IDX:
    case FOX_COMP_IDX: return "IDX";
    case FOX_CDX: return "CDX";
  }
  return "NDX";
}

bool dbfCanMaintainIndex(DbfIndexType type) {
  // Each format turns its own case on once its key maintenance is tested through record writing.
  switch (type) {
    case DBF_DB3_NDX:
    case DBF_CLIP_NTX:
    case FOX_IDX:
    case FOX_COMP_IDX:
    case FOX_CDX:
    case DBF_DB4_MDX: return true;
  }
  return false;
}
