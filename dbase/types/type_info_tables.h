// The type-information tables of the table dialects (what SQLGetTypeInfo shows and what
// column descriptions are built from), the maps from internal type letters to their rows,
// the create-type names, and the data-file extension check.
#pragma once
#include <string_view>

#include "base/type_info.h"
#include "dbase/types/table_types.h"
#include "util/types.h"

constexpr U16 DBF_TYPE_INFO_ROWS = 15;   // rows of every table
constexpr U16 DBF_TYPE_MAP_SIZE = 13;    // letters of the type maps

// The internal type letters, in the order of the type maps.
extern const char DBF_TYPE_MAP_LETTERS[DBF_TYPE_MAP_SIZE + 1];
// Rows of the dBASE and Clipper tables, and of the FoxPro table, for those letters.
extern const U16 TypeInfoMapDbase[DBF_TYPE_MAP_SIZE];
extern const U16 TypeInfoMapFox[DBF_TYPE_MAP_SIZE];

extern const BaseTypeInfo DbfTypeInfoDbase[DBF_TYPE_INFO_ROWS];
extern const BaseTypeInfo DbfTypeInfoClipper[DBF_TYPE_INFO_ROWS];
extern const BaseTypeInfo DbfTypeInfoFox[DBF_TYPE_INFO_ROWS];

// The table of a create type; `visibleRows` is how many leading rows ODBC sees.
const BaseTypeInfo* dbfTypeInfoTable(DbfTableType type, U16& visibleRows, U16& totalRows);
// The type map of a create type (TypeInfoMapFox for the FoxPro types).
const U16* dbfTypeInfoMap(DbfTableType type);
// The row of internal type `letter` in the create type's table; 0 for an unknown letter.
U16 dbfTypeInfoIndex(DbfTableType type, char letter);
// The internal type letter of a row, by its local name id ('C' for any other).
char dbfNativeTypeForRow(const BaseTypeInfo& row);

// The create type named by a CreateType attribute value (any case); false for unknown names.
// FOXPRO1 is not a value an attribute may give.
bool dbfCreateTypeFromName(std::string_view name, DbfTableType& type);
// The name of a create type: DBASE3, DBASE4, DBASE5, CLIPPER, FOXPRO1, FOXPRO25, FOXPRO30,
// "FOXPRO30 DATABASE"; empty for a value outside the enumeration.
const char* dbfCreateTypeName(DbfTableType type);
// Whether column names of the create type compare without regard to case (the FoxPro types).
bool dbfCaseInsensitiveFieldNames(DbfTableType type);

// Whether `text` may be the extension of table files: 1 to 3 characters, no path, list or
// wildcard characters, and not the extension of a memo, index or container file.
bool dbfVerifyExtension(std::string_view text);

// The internal type letter for an ODBC SQL type code; 0 for a type without one.
char mapInternalTypeToNativeType(S16 sqlType);
