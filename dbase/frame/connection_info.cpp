/*
 * Answers a single information request from the settings in the context it is given. A switch on
 * the request number yields a fixed value, a value chosen by a flag, or one looked up by table
 * type in the small helpers above it. The helpers list the types that differ and let the default
 * label take the rest, so a newly added table type silently gets the default answers until it is
 * listed.
 */
#include "dbase/frame/connection_info.h"

#include "dbase/types/resource_strings.h"

namespace {

// FoxPro 1, 2, 3 and the 3.0 database share one product name through the default label;
// dbmsVersion tells them apart.
U32 dbmsNameId(DbfTableType type) {
  switch (type) {
    case DBF_DBASE_3: return DBF_RES_DBMS_DBASE3;
    case DBF_DBASE_4: return DBF_RES_DBMS_DBASE4;
    case DBF_DBASE_5: return DBF_RES_DBMS_DBASE5;
    case DBF_CLIPPER: return DBF_RES_DBMS_CLIPPER;
    default: return DBF_RES_DBMS_FOXPRO;
  }
}

// The trailing blank is part of each string: the DBMS_VER answer appends the product name
// directly, so dBASE 5 gives "05.00.0000 " followed by the name.
const char* dbmsVersion(DbfTableType type) {
  switch (type) {
    case DBF_DBASE_3:
    case DBF_FOXPRO_1: return "01.00.0000 ";
    case DBF_DBASE_4: return "02.00.0000 ";
    case DBF_DBASE_5: return "05.00.0000 ";
    case DBF_CLIPPER: return "05.20.0000 ";
    case DBF_FOXPRO_2: return "02.50.0000 ";
    default: return "03.00.0000 ";
  }
}

U32 maxIndexSize(DbfTableType type) {
  switch (type) {
    case DBF_CLIPPER: return 250;
    case DBF_FOXPRO_2: return 240;
    case DBF_FOXPRO_3:
    case DBF_FOXPRO_3_DB: return 239;
    default: return 100;  // dBASE III, IV, 5 and FoxPro 1
  }
}

U32 maxRowSize(DbfTableType type) {
  switch (type) {
    case DBF_DBASE_5: return 32767;
    case DBF_CLIPPER: return 0;  // no limit
    case DBF_FOXPRO_2:
    case DBF_FOXPRO_3:
    case DBF_FOXPRO_3_DB: return 64770;
    default: return 4000;  // dBASE III, IV and FoxPro 1
  }
}

}  // namespace

bool dbfGetAskedForInfo(const DbfInfoContext& ctx, U16 infoType, BaseInfoValue& out) {
  const bool database = ctx.Type == DBF_FOXPRO_3_DB;
  switch (infoType) {
    case DBF_INFO_DBMS_NAME:
      out = BaseInfoValue::string(dbfResourceString(dbmsNameId(ctx.Type)));
      return true;
    case DBF_INFO_DBMS_VER:
      out = BaseInfoValue::string(dbmsVersion(ctx.Type) + dbfResourceString(dbmsNameId(ctx.Type)));
      return true;
    case DBF_INFO_MAX_COLUMN_NAME_LEN:
      // Applications size their name buffers by it: result and catalog columns have names
      // longer than the 10 characters a dBASE column may have.
      out = BaseInfoValue::small(128);
      return true;
    case DBF_INFO_MAX_TABLE_NAME_LEN:
      out = BaseInfoValue::small(ctx.UseLongFileNames ? 128 : 8);
      return true;
    case DBF_INFO_QUALIFIER_TERM:
      out = BaseInfoValue::string(dbfResourceString(database ? DBF_RES_DB_QUALIFIER_TERM : DBF_RES_QUALIFIER_TERM));
      return true;
    case DBF_INFO_TABLE_TERM:
      out = BaseInfoValue::string(dbfResourceString(database ? DBF_RES_DB_TABLE_TERM : DBF_RES_TABLE_TERM));
      return true;
    case DBF_INFO_FILE_USAGE:
      out = BaseInfoValue::small(database ? 2 : 1);  // SQL_FILE_CATALOG : SQL_FILE_TABLE
      return true;
    case DBF_INFO_IDENTIFIER_CASE:
      out = BaseInfoValue::small(ctx.CaseInsensitiveFieldNames ? 1 : 3);  // SQL_IC_UPPER : SQL_IC_SENSITIVE
      return true;
    case DBF_INFO_MAX_COLUMNS_IN_TABLE:
      // The connection's create type decides this limit, and only dBASE 5 reports more than 255.
      out = BaseInfoValue::small(ctx.Type == DBF_DBASE_5 ? 1024 : 255);
      return true;
    case DBF_INFO_MAX_INDEX_SIZE:
      out = BaseInfoValue::integer(maxIndexSize(ctx.Type));
      return true;
    case DBF_INFO_MAX_ROW_SIZE:
      out = BaseInfoValue::integer(maxRowSize(ctx.Type));
      return true;
    case DBF_INFO_MAC_FILE_TYPE: {
      // Without a comma find returns npos and substr takes the whole text, so "ABCD,EFGH" and
      // "ABCD" both give "ABCD", and an empty attribute gives an empty string.
      std::string first = ctx.MacFileInfo.substr(0, ctx.MacFileInfo.find(','));
      // An entry longer than four characters is cut, a shorter one is returned as it is.
      out = BaseInfoValue::string(first.substr(0, 4));
      return true;
    }
    default:
      return false;
  }
}
