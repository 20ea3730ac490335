// SQLGetTypeInfo and the catalog functions: the framework builds or asks the engine for a
// result set and opens it as the statement's cursor.
#include "base/catalog_results.h"
#include "base/connection.h"
#include "base/output_buffers.h"
#include "base/statement.h"
#include "base/type_info_result.h"

namespace {

// Turns a text pointer and length into a BaseCatalogName. A null pointer yields the default
// object, while an empty string has IsNull false, so an omitted name stays distinct from an empty
// one. False means that the text or its length was refused, and the caller must give up.
bool readCatalogArg(SQLCHAR* text, SQLSMALLINT length, BaseCatalogName& out) {
  if (!text) {
    out = BaseCatalogName();
    return true;
  }
  std::string_view s;
  if (!baseInputString(text, length, s)) return false;
  out.IsNull = false;
  out.Text.assign(s);
  return true;
}

}  // namespace

// Default answer: the proper SQLTables columns and no rows, so an application can still describe
// and fetch from the result. The unnamed arguments are, in the order SQLTables passes them,
// catalog, schema, table and table types.
UtStatus BaseStatement::engineTables(const BaseCatalogName&, const BaseCatalogName&, const BaseCatalogName&,
                                     const BaseCatalogName&, std::unique_ptr<BaseResultSet>& result) {
  result = baseEmptyResult(baseTablesColumns());
  return UTSUCCESS;
}
// Default with the right columns and no rows. The arguments are catalog, schema, table and column,
// as SQLColumns passes them.
UtStatus BaseStatement::engineColumns(const BaseCatalogName&, const BaseCatalogName&, const BaseCatalogName&,
                                      const BaseCatalogName&, std::unique_ptr<BaseResultSet>& result) {
  result = baseEmptyResult(baseColumnsColumns());
  return UTSUCCESS;
}
// After catalog, schema and table come the uniqueness and accuracy options, which SQLStatistics
// has already checked against their permitted values.
UtStatus BaseStatement::engineStatistics(const BaseCatalogName&, const BaseCatalogName&, const BaseCatalogName&, U16,
                                         U16, std::unique_ptr<BaseResultSet>& result) {
  result = baseEmptyResult(baseStatisticsColumns());
  return UTSUCCESS;
}
// The first number is the identifier type and the last two are scope and nullability; all three
// are of the same type, so a mix-up in an override would compile unnoticed.
UtStatus BaseStatement::engineSpecialColumns(U16, const BaseCatalogName&, const BaseCatalogName&,
                                             const BaseCatalogName&, U16, U16, std::unique_ptr<BaseResultSet>& result) {
  result = baseEmptyResult(baseSpecialColumnsColumns());
  return UTSUCCESS;
}
UtStatus BaseStatement::enginePrimaryKeys(const BaseCatalogName&, const BaseCatalogName&, const BaseCatalogName&,
                                          std::unique_ptr<BaseResultSet>& result) {
  result = baseEmptyResult(basePrimaryKeysColumns());
  return UTSUCCESS;
}
// The primary key side comes first as catalog, schema and table, then the foreign key side in the
// same order. Either table may be missing, but SQLForeignKeys does not let both be.
UtStatus BaseStatement::engineForeignKeys(const BaseCatalogName&, const BaseCatalogName&, const BaseCatalogName&,
                                          const BaseCatalogName&, const BaseCatalogName&, const BaseCatalogName&,
                                          std::unique_ptr<BaseResultSet>& result) {
  result = baseEmptyResult(baseForeignKeysColumns());
  return UTSUCCESS;
}

// Needs no engine hook of this group: the rows are built from the connection and the type asked
// for, then opened like a catalog result. The type is handed on unchecked.
SQLRETURN BaseStatement::SQLGetTypeInfo(SQLSMALLINT dataType) {
  if (!checkNoCursor()) return SQL_ERROR;
  return openFrameworkResult(baseTypeInfoResult(Connection, dataType));
}

// Builds names by pasting: BASE_CATALOG_ARG(schema) declares schemaArg and fills it from schema
// and schemaLength, so the parameters must keep that naming. It contains a declaration and a
// return, so it belongs at the top level of a function body, not under an if without braces.
#define BASE_CATALOG_ARG(name) \
  BaseCatalogName name##Arg;   \
  if (!readCatalogArg(name, name##Length, name##Arg)) return SQL_ERROR;

// Shows the path the catalog functions share: refuse if a cursor is open, read the names, ask the
// engine hook for a result set, then open it as the cursor.
SQLRETURN BaseStatement::SQLTables(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                   SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength, SQLCHAR* types,
                                   SQLSMALLINT typesLength) {
  if (!checkNoCursor()) return SQL_ERROR;
  BASE_CATALOG_ARG(catalog) BASE_CATALOG_ARG(schema) BASE_CATALOG_ARG(table) BASE_CATALOG_ARG(types)
  std::unique_ptr<BaseResultSet> result;
  // A hook that reports success but leaves the result empty also ends in SQL_ERROR, so
  // openFrameworkResult is never handed a null pointer here.
  if (utFailed(engineTables(catalogArg, schemaArg, tableArg, typesArg, result)) || !result) return SQL_ERROR;
  // Ownership of the result set passes on with the move; the local pointer is empty afterwards.
  return openFrameworkResult(std::move(result));
}

// A null table is accepted here, unlike in SQLStatistics, and reaches the engine as an omitted
// name.
SQLRETURN BaseStatement::SQLColumns(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                    SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength, SQLCHAR* column,
                                    SQLSMALLINT columnLength) {
  if (!checkNoCursor()) return SQL_ERROR;
  BASE_CATALOG_ARG(catalog) BASE_CATALOG_ARG(schema) BASE_CATALOG_ARG(table) BASE_CATALOG_ARG(column)
  std::unique_ptr<BaseResultSet> result;
  if (utFailed(engineColumns(catalogArg, schemaArg, tableArg, columnArg, result)) || !result) return SQL_ERROR;
  return openFrameworkResult(std::move(result));
}

SQLRETURN BaseStatement::SQLStatistics(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                       SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                       SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  if (!checkNoCursor()) return SQL_ERROR;
  // Only a null pointer is refused. An empty table name gets past this test and goes on to the
  // engine.
  if (!table) {
    baseAddState("HY009", "Invalid use of null pointer: the table name is required");
    return SQL_ERROR;
  }
  // Both options are checked before the engine is asked, so engineStatistics sees only the two
  // permitted values of each.
  if (unique != SQL_INDEX_UNIQUE && unique != SQL_INDEX_ALL) {
    baseAddState("HY100", "Uniqueness option type out of range");
    return SQL_ERROR;
  }
  if (reserved != SQL_ENSURE && reserved != SQL_QUICK) {
    baseAddState("HY101", "Accuracy option type out of range");
    return SQL_ERROR;
  }
  BASE_CATALOG_ARG(catalog) BASE_CATALOG_ARG(schema) BASE_CATALOG_ARG(table)
  std::unique_ptr<BaseResultSet> result;
  if (utFailed(engineStatistics(catalogArg, schemaArg, tableArg, unique, reserved, result)) || !result) return SQL_ERROR;
  return openFrameworkResult(std::move(result));
}

// The table and the three options are checked in turn, each with its own SQLSTATE, before a name
// is read. With several bad arguments the application therefore hears of the first one only.
SQLRETURN BaseStatement::SQLSpecialColumns(SQLUSMALLINT identifierType, SQLCHAR* catalog, SQLSMALLINT catalogLength,
                                           SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* table,
                                           SQLSMALLINT tableLength, SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  if (!checkNoCursor()) return SQL_ERROR;
  if (!table) {
    baseAddState("HY009", "Invalid use of null pointer: the table name is required");
    return SQL_ERROR;
  }
  if (identifierType != SQL_BEST_ROWID && identifierType != SQL_ROWVER) {
    baseAddState("HY097", "Column type out of range");
    return SQL_ERROR;
  }
  if (scope != SQL_SCOPE_CURROW && scope != SQL_SCOPE_TRANSACTION && scope != SQL_SCOPE_SESSION) {
    baseAddState("HY098", "Scope type out of range");
    return SQL_ERROR;
  }
  if (nullable != SQL_NO_NULLS && nullable != SQL_NULLABLE) {
    baseAddState("HY099", "Nullable type out of range");
    return SQL_ERROR;
  }
  BASE_CATALOG_ARG(catalog) BASE_CATALOG_ARG(schema) BASE_CATALOG_ARG(table)
  std::unique_ptr<BaseResultSet> result;
  if (utFailed(engineSpecialColumns(identifierType, catalogArg, schemaArg, tableArg, scope, nullable, result)) ||
      !result) {
    return SQL_ERROR;
  }
  return openFrameworkResult(std::move(result));
}

// Takes one exact table rather than options, so the null test is the only argument check apart
// from reading the names.
SQLRETURN BaseStatement::SQLPrimaryKeys(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                        SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength) {
  if (!checkNoCursor()) return SQL_ERROR;
  if (!table) {
    baseAddState("HY009", "Invalid use of null pointer: the table name is required");
    return SQL_ERROR;
  }
  BASE_CATALOG_ARG(catalog) BASE_CATALOG_ARG(schema) BASE_CATALOG_ARG(table)
  std::unique_ptr<BaseResultSet> result;
  if (utFailed(enginePrimaryKeys(catalogArg, schemaArg, tableArg, result)) || !result) return SQL_ERROR;
  return openFrameworkResult(std::move(result));
}

SQLRETURN BaseStatement::SQLForeignKeys(SQLCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLCHAR* pkSchema,
                                        SQLSMALLINT pkSchemaLength, SQLCHAR* pkTable, SQLSMALLINT pkTableLength,
                                        SQLCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLCHAR* fkSchema,
                                        SQLSMALLINT fkSchemaLength, SQLCHAR* fkTable, SQLSMALLINT fkTableLength) {
  if (!checkNoCursor()) return SQL_ERROR;
  // One table is enough. The side left out is passed on as an omitted name, from which the engine
  // can tell whether the question starts from the primary key, the foreign key or both.
  if (!pkTable && !fkTable) {
    baseAddState("HY009", "Invalid use of null pointer: a table name is required");
    return SQL_ERROR;
  }
  // The six names are read from left to right, and the first that cannot be read ends the call
  // before the engine is asked.
  BASE_CATALOG_ARG(pkCatalog) BASE_CATALOG_ARG(pkSchema) BASE_CATALOG_ARG(pkTable)
  BASE_CATALOG_ARG(fkCatalog) BASE_CATALOG_ARG(fkSchema) BASE_CATALOG_ARG(fkTable)
  std::unique_ptr<BaseResultSet> result;
  if (utFailed(engineForeignKeys(pkCatalogArg, pkSchemaArg, pkTableArg, fkCatalogArg, fkSchemaArg, fkTableArg,
                                 result)) ||
      !result) {
    return SQL_ERROR;
  }
  return openFrameworkResult(std::move(result));
}
