// Declarations of driver-frame pieces built on another branch (type-information tables,
// create-type names, the driver's SQLGetInfo answers) until their headers land here.
#pragma once
#include <string_view>

#include "base/type_info.h"
#include "dbase/frame/table_types.h"

struct DbfInfoContext {
  DbfTableType DbType = DBF_DBASE_5;
  bool UseLongFileNames = true;
  bool CaseInsensitiveFieldNames = false;
  const char* MacFileInfo = "";
};

const BaseTypeInfo* dbfTypeInfoTable(DbfTableType type, U16& visible, U16& total);
bool dbfCreateTypeFromName(std::string_view name, DbfTableType& type);
const char* dbfCreateTypeName(DbfTableType type);
bool dbfCaseInsensitiveFieldNames(DbfTableType type);
bool dbfVerifyExtension(std::string_view extension);
bool dbfGetAskedForInfo(const DbfInfoContext& ctx, U16 infoType, BaseInfoValue& value);
std::string dbfResourceString(U32 id);
