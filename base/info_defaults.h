// The framework's own answers to SQLGetInfo, for a read-write, file-based SQL engine with
// SQLite underneath. A driver answers first (its getAskedForInfo); what it leaves comes from
// here. False for a type answered elsewhere (data source and database name, handles, DM).
#pragma once
#include <sql.h>
#include <sqlext.h>

#include "base/type_info.h"
#include "util/types.h"

// The {fn ...} scalar functions the engine translates into SQLite, as SQLGetInfo reports them.
// The engine's escape translation must cover exactly these.
constexpr U32 BASE_INFO_STRING_FUNCTIONS =
    SQL_FN_STR_ASCII | SQL_FN_STR_CHAR | SQL_FN_STR_CONCAT | SQL_FN_STR_LCASE | SQL_FN_STR_UCASE |
    SQL_FN_STR_LEFT | SQL_FN_STR_RIGHT | SQL_FN_STR_LENGTH | SQL_FN_STR_CHAR_LENGTH |
    SQL_FN_STR_CHARACTER_LENGTH | SQL_FN_STR_OCTET_LENGTH | SQL_FN_STR_LTRIM | SQL_FN_STR_RTRIM |
    SQL_FN_STR_SUBSTRING | SQL_FN_STR_LOCATE_2 | SQL_FN_STR_POSITION | SQL_FN_STR_REPLACE | SQL_FN_STR_SPACE;
constexpr U32 BASE_INFO_NUMERIC_FUNCTIONS =
    SQL_FN_NUM_ABS | SQL_FN_NUM_ACOS | SQL_FN_NUM_ASIN | SQL_FN_NUM_ATAN | SQL_FN_NUM_ATAN2 |
    SQL_FN_NUM_CEILING | SQL_FN_NUM_COS | SQL_FN_NUM_COT | SQL_FN_NUM_DEGREES | SQL_FN_NUM_EXP |
    SQL_FN_NUM_FLOOR | SQL_FN_NUM_LOG | SQL_FN_NUM_LOG10 | SQL_FN_NUM_MOD | SQL_FN_NUM_PI |
    SQL_FN_NUM_POWER | SQL_FN_NUM_RADIANS | SQL_FN_NUM_ROUND | SQL_FN_NUM_SIGN | SQL_FN_NUM_SIN |
    SQL_FN_NUM_SQRT | SQL_FN_NUM_TAN | SQL_FN_NUM_TRUNCATE;
constexpr U32 BASE_INFO_TIMEDATE_FUNCTIONS =
    SQL_FN_TD_CURDATE | SQL_FN_TD_CURTIME | SQL_FN_TD_NOW | SQL_FN_TD_CURRENT_DATE |
    SQL_FN_TD_CURRENT_TIME | SQL_FN_TD_CURRENT_TIMESTAMP | SQL_FN_TD_DAYOFMONTH | SQL_FN_TD_DAYOFWEEK |
    SQL_FN_TD_DAYOFYEAR | SQL_FN_TD_MONTH | SQL_FN_TD_QUARTER | SQL_FN_TD_WEEK | SQL_FN_TD_YEAR |
    SQL_FN_TD_HOUR | SQL_FN_TD_MINUTE | SQL_FN_TD_SECOND;
constexpr U32 BASE_INFO_SYSTEM_FUNCTIONS = SQL_FN_SYS_IFNULL;
constexpr U32 BASE_INFO_CONVERT_FUNCTIONS = SQL_FN_CVT_CAST | SQL_FN_CVT_CONVERT;

bool baseDefaultInfo(U16 infoType, BaseInfoValue& out);
