// SQLGetTypeInfo's result set, built from a connection's type-information table: only the
// visible rows, those of one SQL type or all (SQL_ALL_TYPES), ordered by DATA_TYPE.
#pragma once
#include <memory>

#include "base/result_set.h"

class BaseConnection;

std::unique_ptr<BaseRowsResultSet> baseTypeInfoResult(BaseConnection& connection, S16 dataType);
