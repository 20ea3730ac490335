// The connection's own answers to information requests (SQLGetInfo); every other
// information type is answered by the framework.
#pragma once
#include <string>

#include "base/type_info.h"
#include "dbase/types/table_types.h"
#include "util/types.h"

struct DbfInfoContext {
  DbfTableType Type = DBF_DBASE_5;
  bool UseLongFileNames = true;
  bool CaseInsensitiveFieldNames = false;
  std::string MacFileInfo;  // the MacFileInfo attribute: comma-separated 4-character entries
};

// Information types answered here.
constexpr U16 DBF_INFO_DBMS_NAME = 17;
constexpr U16 DBF_INFO_DBMS_VER = 18;
constexpr U16 DBF_INFO_MAX_COLUMN_NAME_LEN = 30;
constexpr U16 DBF_INFO_MAX_TABLE_NAME_LEN = 35;
constexpr U16 DBF_INFO_QUALIFIER_TERM = 42;
constexpr U16 DBF_INFO_TABLE_TERM = 45;
constexpr U16 DBF_INFO_FILE_USAGE = 84;
constexpr U16 DBF_INFO_IDENTIFIER_CASE = 93;
constexpr U16 DBF_INFO_MAX_COLUMNS_IN_TABLE = 101;
constexpr U16 DBF_INFO_MAX_INDEX_SIZE = 102;
constexpr U16 DBF_INFO_MAX_ROW_SIZE = 104;
constexpr U16 DBF_INFO_MAC_FILE_TYPE = 1027;

// Fills `out` and returns true for the types above; false (and `out` untouched) for others.
bool dbfGetAskedForInfo(const DbfInfoContext& ctx, U16 infoType, BaseInfoValue& out);
