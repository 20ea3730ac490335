/*
 * Builds the column lists that the ODBC catalog functions and SQLGetTypeInfo describe their
 * results with. The small helpers fill one column description each, and the public functions
 * string them together in the order ODBC defines. Applications bind these columns by number, so a
 * column must not be moved or removed, and rows built for a list must follow the same order. A
 * list passed to baseEmptyResult becomes a result set with that shape, owned by the caller.
 */
#include "base/catalog_results.h"

#include <sql.h>
#include <sqlext.h>

namespace {

// Fills the fields that differ between columns and marks the column read-only. TypeName is derived
// from the type: SMALLINT and INTEGER for the two integer types, VARCHAR otherwise.
BaseColumnInfo col(const char* name, S16 type, U64 size, S16 nullable = SQL_NULLABLE) {
  BaseColumnInfo c;
  c.Name = name;
  c.SqlType = type;
  c.ColumnSize = size;
  c.Nullable = nullable;
  c.TypeName = type == SQL_SMALLINT ? "SMALLINT" : type == SQL_INTEGER ? "INTEGER" : "VARCHAR";
  c.Updatable = SQL_ATTR_READONLY;
  return c;
}

BaseColumnInfo text(const char* name, S16 nullable = SQL_NULLABLE) { return col(name, SQL_VARCHAR, 128, nullable); }
// The sizes of the numeric columns are the decimal digits of the largest value: 5 for 32767 here
// and 10 for 2147483647 in integer.
BaseColumnInfo small(const char* name, S16 nullable = SQL_NULLABLE) { return col(name, SQL_SMALLINT, 5, nullable); }
BaseColumnInfo integer(const char* name, S16 nullable = SQL_NULLABLE) { return col(name, SQL_INTEGER, 10, nullable); }

}  // namespace

std::vector<BaseColumnInfo> baseTablesColumns() {
  return {text("TABLE_CAT"), text("TABLE_SCHEM"), text("TABLE_NAME"), text("TABLE_TYPE"), col("REMARKS", SQL_VARCHAR, 254)};
}

std::vector<BaseColumnInfo> baseColumnsColumns() {
  return {text("TABLE_CAT"),        text("TABLE_SCHEM"),       text("TABLE_NAME", SQL_NO_NULLS),
          text("COLUMN_NAME", SQL_NO_NULLS), small("DATA_TYPE", SQL_NO_NULLS), text("TYPE_NAME", SQL_NO_NULLS),
          integer("COLUMN_SIZE"),   integer("BUFFER_LENGTH"),  small("DECIMAL_DIGITS"),
          small("NUM_PREC_RADIX"),  small("NULLABLE", SQL_NO_NULLS), col("REMARKS", SQL_VARCHAR, 254),
          col("COLUMN_DEF", SQL_VARCHAR, 254), small("SQL_DATA_TYPE", SQL_NO_NULLS), small("SQL_DATETIME_SUB"),
          integer("CHAR_OCTET_LENGTH"), integer("ORDINAL_POSITION", SQL_NO_NULLS), col("IS_NULLABLE", SQL_VARCHAR, 254)};
}

// A row of table statistics, as opposed to an index row, has no index name or column, which is why
// those columns accept null while TYPE does not.
std::vector<BaseColumnInfo> baseStatisticsColumns() {
  return {text("TABLE_CAT"),   text("TABLE_SCHEM"),     text("TABLE_NAME", SQL_NO_NULLS), small("NON_UNIQUE"),
          text("INDEX_QUALIFIER"), text("INDEX_NAME"),  small("TYPE", SQL_NO_NULLS),      small("ORDINAL_POSITION"),
          text("COLUMN_NAME"), col("ASC_OR_DESC", SQL_CHAR, 1), integer("CARDINALITY"), integer("PAGES"),
          col("FILTER_CONDITION", SQL_VARCHAR, 254)};
}

std::vector<BaseColumnInfo> baseSpecialColumnsColumns() {
  return {small("SCOPE"),         text("COLUMN_NAME", SQL_NO_NULLS), small("DATA_TYPE", SQL_NO_NULLS),
          text("TYPE_NAME", SQL_NO_NULLS), integer("COLUMN_SIZE"), integer("BUFFER_LENGTH"),
          small("DECIMAL_DIGITS"), small("PSEUDO_COLUMN")};
}

std::vector<BaseColumnInfo> basePrimaryKeysColumns() {
  return {text("TABLE_CAT"),  text("TABLE_SCHEM"),         text("TABLE_NAME", SQL_NO_NULLS),
          text("COLUMN_NAME", SQL_NO_NULLS), small("KEY_SEQ", SQL_NO_NULLS), text("PK_NAME")};
}

// Columns 1 to 4 name the referenced key and 5 to 8 the referencing one; KEY_SEQ orders the column
// pairs when a key has several columns.
std::vector<BaseColumnInfo> baseForeignKeysColumns() {
  return {text("PKTABLE_CAT"), text("PKTABLE_SCHEM"), text("PKTABLE_NAME", SQL_NO_NULLS),
          text("PKCOLUMN_NAME", SQL_NO_NULLS), text("FKTABLE_CAT"), text("FKTABLE_SCHEM"),
          text("FKTABLE_NAME", SQL_NO_NULLS), text("FKCOLUMN_NAME", SQL_NO_NULLS), small("KEY_SEQ", SQL_NO_NULLS),
          small("UPDATE_RULE"), small("DELETE_RULE"), text("FK_NAME"), text("PK_NAME"), small("DEFERRABILITY")};
}

// NUM_PREC_RADIX is an INTEGER in this result set but a SMALLINT in the one of baseColumnsColumns,
// so the entry cannot be copied between the two lists.
std::vector<BaseColumnInfo> baseTypeInfoColumns() {
  return {text("TYPE_NAME", SQL_NO_NULLS), small("DATA_TYPE", SQL_NO_NULLS), integer("COLUMN_SIZE"),
          text("LITERAL_PREFIX"), text("LITERAL_SUFFIX"), text("CREATE_PARAMS"), small("NULLABLE", SQL_NO_NULLS),
          small("CASE_SENSITIVE", SQL_NO_NULLS), small("SEARCHABLE", SQL_NO_NULLS), small("UNSIGNED_ATTRIBUTE"),
          small("FIXED_PREC_SCALE", SQL_NO_NULLS), small("AUTO_UNIQUE_VALUE"), text("LOCAL_TYPE_NAME"),
          small("MINIMUM_SCALE"), small("MAXIMUM_SCALE"), small("SQL_DATA_TYPE", SQL_NO_NULLS),
          small("SQL_DATETIME_SUB"), integer("NUM_PREC_RADIX"), small("INTERVAL_PRECISION")};
}

std::unique_ptr<BaseRowsResultSet> baseEmptyResult(std::vector<BaseColumnInfo> columns) {
  return std::make_unique<BaseRowsResultSet>(std::move(columns));
}
