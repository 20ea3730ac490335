// The column shapes of the standard ODBC catalog result sets and of SQLGetTypeInfo, and
// in-memory result sets built on them (empty ones are the framework's default answer).
#pragma once
#include <memory>
#include <vector>

#include "base/result_set.h"

std::vector<BaseColumnInfo> baseTablesColumns();          // SQLTables: 5 columns
std::vector<BaseColumnInfo> baseColumnsColumns();         // SQLColumns: 18 columns
std::vector<BaseColumnInfo> baseStatisticsColumns();      // SQLStatistics: 13 columns
std::vector<BaseColumnInfo> baseSpecialColumnsColumns();  // SQLSpecialColumns: 8 columns
std::vector<BaseColumnInfo> basePrimaryKeysColumns();     // SQLPrimaryKeys: 6 columns
std::vector<BaseColumnInfo> baseForeignKeysColumns();     // SQLForeignKeys: 14 columns
std::vector<BaseColumnInfo> baseTypeInfoColumns();        // SQLGetTypeInfo: 19 columns

std::unique_ptr<BaseRowsResultSet> baseEmptyResult(std::vector<BaseColumnInfo> columns);
