/*
 * Picks the rows of the connection's type table that match the requested type code, orders them by
 * that code and turns each into one row of a result set. The chosen rows are held as pointers into
 * the connection's table, so nothing is duplicated before the sort. Fields that do not apply to a
 * type become SQL NULL instead of zero or empty text.
 */
#include "base/type_info_result.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <string>

#include "base/catalog_results.h"
#include "base/connection.h"
#include "base/sql_types.h"

std::unique_ptr<BaseRowsResultSet> baseTypeInfoResult(BaseConnection& connection, S16 dataType) {
  auto result = baseEmptyResult(baseTypeInfoColumns());
  std::vector<const BaseTypeInfo*> rows;
  // A null TypeInfo ends the loop at once, which leaves an empty result with its columns still
  // described.
  for (U16 i = 0; i < connection.NumRowsTypeInfo && connection.TypeInfo; ++i) {
    const BaseTypeInfo& t = connection.TypeInfo[i];
    if (dataType == SQL_ALL_TYPES || t.SqlType == dataType) rows.push_back(&t);
  }
  // Types that share a code keep the order of the connection's table, which a plain sort would not
  // promise.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const BaseTypeInfo* a, const BaseTypeInfo* b) { return a->SqlType < b->SqlType; });
  for (const BaseTypeInfo* t : rows) {
    // BaseValue::textOf keeps only an address and a length, so both strings must stay alive until
    // addRow has been called.
    std::string local = connection.getResourceStr(t->LocalNameId);
    std::string params = t->CreateParamsId ? connection.getResourceStr(t->CreateParamsId) : std::string();
    SQLSMALLINT sub = 0;
    SQLSMALLINT verbose = baseVerboseType(t->SqlType, &sub);
    BaseColumnInfo info;
    info.SqlType = t->SqlType;
    info.ColumnSize = t->ColumnSize;
    // -1 marks a type that is not numeric and becomes NULL below.
    S64 radix = baseIsNumericType(t->SqlType) ? (t->SqlType == SQL_DOUBLE || t->SqlType == SQL_FLOAT ? 2 : 10) : -1;
    bool numeric = baseIsNumericType(t->SqlType);
    auto textOrNull = [](const char* s) { return s ? BaseValue::textOf(s) : BaseValue::null(); };
    // Values are matched to columns by position, so their order must follow baseTypeInfoColumns().
    std::vector<BaseValue> v = {
        BaseValue::textOf(t->TypeName),
        BaseValue::integer(t->SqlType),
        BaseValue::integer(t->ColumnSize),
        textOrNull(t->LiteralPrefix),
        textOrNull(t->LiteralSuffix),
        t->CreateParamsId ? BaseValue::textOf(params) : BaseValue::null(),
        BaseValue::integer(t->Nullable),
        BaseValue::integer((t->Attributes & BASE_TI_CASE_SENSITIVE) ? SQL_TRUE : SQL_FALSE),
        BaseValue::integer(t->Searchable),
        numeric ? BaseValue::integer((t->Attributes & BASE_TI_UNSIGNED) ? SQL_TRUE : SQL_FALSE) : BaseValue::null(),
        BaseValue::integer((t->Attributes & BASE_TI_MONEY) ? SQL_TRUE : SQL_FALSE),
        numeric ? BaseValue::integer(SQL_FALSE) : BaseValue::null(),
        local.empty() ? BaseValue::null() : BaseValue::textOf(local),
        (t->Attributes & BASE_TI_FIXED_SCALE) || numeric ? BaseValue::integer(t->MinimumScale) : BaseValue::null(),
        (t->Attributes & BASE_TI_FIXED_SCALE) || numeric ? BaseValue::integer(t->MaximumScale) : BaseValue::null(),
        BaseValue::integer(verbose),
        sub ? BaseValue::integer(sub) : BaseValue::null(),
        radix > 0 ? BaseValue::integer(radix) : BaseValue::null(),
        BaseValue::null(),
    };
    result->addRow(v);
  }
  return result;
}
