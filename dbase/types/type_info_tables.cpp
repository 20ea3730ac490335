/*
 * Describes the column types of the table dialects and translates between the codes that name
 * them. Shared row constants are arranged into a dBASE, a Clipper and a FoxPro table; a create
 * type selects one of them with its count of visible leading rows, and a letter map leads from an
 * internal type letter to a row. Row order is therefore a contract: tables, maps, letter string
 * and visible-row counts must change together. The remaining lookups go from rows or SQL type
 * codes back to letters, and between create types and names. The data is constant, so calls need
 * no order.
 */
#include "dbase/types/type_info_tables.h"

#include <cctype>

#include "dbase/types/resource_strings.h"

namespace {

constexpr U32 UNLIMITED = 2147483647;

// TypeName, local name id, SQL type, column size, literal prefix and suffix (null: none),
// create-params id, nullable, searchable, attributes, minimum and maximum scale, interval
// precision.
constexpr BaseTypeInfo ROW_LOGICAL = {"LOGICAL", 20122, -7, 1, "", "", 0, 1, 2, 0, 0, 0, 0};
constexpr BaseTypeInfo ROW_CHAR = {"CHAR", 20118, 1, 254, "'", "'", DBF_RES_CREATE_PARAMS_LENGTH,
                                   1, 3, BASE_TI_CASE_SENSITIVE, 0, 0, 0};
// Differs from ROW_CHAR only in its column size, 1024 instead of 254. The local name id is the
// same, so dbfNativeTypeForRow gives 'C' for both.
constexpr BaseTypeInfo ROW_CLIPPER_CHAR = {"CHAR", 20118, 1, 1024, "'", "'", DBF_RES_CREATE_PARAMS_LENGTH,
                                           1, 3, BASE_TI_CASE_SENSITIVE, 0, 0, 0};
constexpr BaseTypeInfo ROW_NUMERIC = {"NUMERIC", 20120, 3, 19, nullptr, nullptr,
                                      DBF_RES_CREATE_PARAMS_PRECISION_SCALE, 1, 2, BASE_TI_FIXED_SCALE, 0, 19, 0};
constexpr BaseTypeInfo ROW_MEMO = {"MEMO", 20121, -1, UNLIMITED, "'", "'", 0, 1, 0, BASE_TI_CASE_SENSITIVE, 0, 0, 0};
constexpr BaseTypeInfo ROW_DATE = {"DATE", 20119, 91, 10, "{d '", "'}", 0, 1, 2, 0, 0, 0, 0};
// Carries the same SQL type as NUMERIC, 3, so only the local name id tells the two rows apart.
constexpr BaseTypeInfo ROW_FLOAT = {"FLOAT", 20123, 3, 19, nullptr, nullptr,
                                    DBF_RES_CREATE_PARAMS_PRECISION_SCALE, 1, 2, BASE_TI_FIXED_SCALE, 0, 19, 0};
constexpr BaseTypeInfo ROW_GENERAL = {"GENERAL", 20124, -4, UNLIMITED, "'", "'", 0, 1, 0, 0, 0, 0, 0};
constexpr BaseTypeInfo ROW_BINARY = {"BINARY", 20127, -4, UNLIMITED, "'", "'", 0, 1, 0, 0, 0, 0, 0};
constexpr BaseTypeInfo ROW_PICTURE = {"PICTURE", 20126, -4, UNLIMITED, "'", "'", 0, 1, 0, 0, 0, 0, 0};
constexpr BaseTypeInfo ROW_DOUBLE = {"DOUBLE", 20145, 8, 15, nullptr, nullptr, 0, 1, 2, 0, 0, 0, 0};
constexpr BaseTypeInfo ROW_CURRENCY = {"CURRENCY", 20144, 8, 21, nullptr, nullptr, 0, 1, 2,
                                       BASE_TI_FIXED_SCALE | BASE_TI_MONEY, 0, 0, 0};
constexpr BaseTypeInfo ROW_INTEGER = {"INTEGER", 20146, 4, 10, nullptr, nullptr, 0, 1, 2, 0, 0, 0, 0};
constexpr BaseTypeInfo ROW_TIMESTAMP = {"TIMESTAMP", 20147, 93, 19, "{ts '", "'}", 0, 1, 2, 0, 0, 0, 0};
constexpr BaseTypeInfo ROW_CHAR_BINARY = {"CHAR BINARY", 20148, 1, 254, "'", "'", DBF_RES_CREATE_PARAMS_LENGTH,
                                          1, 3, BASE_TI_CASE_SENSITIVE, 0, 0, 0};
constexpr BaseTypeInfo ROW_MEMO_BINARY = {"MEMO BINARY", 20149, -4, UNLIMITED, "'", "'", 0, 1, 0,
                                          BASE_TI_CASE_SENSITIVE, 0, 0, 0};

// Leading rows that ODBC sees, by create type (DBF_DBASE_3 ... DBF_FOXPRO_3_DB).
constexpr U16 VISIBLE_ROWS[] = {5, 6, 8, 5, 6, 8, 14, 14};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // toupper is undefined for negative values other than EOF, which a byte above 0x7F becomes
    // where char is signed; hence the casts.
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

struct CreateTypeName {
  DbfTableType Type;
  const char* Name;
  bool Selectable;  // may be given as a CreateType attribute value
};

constexpr CreateTypeName CREATE_TYPE_NAMES[] = {
    {DBF_DBASE_3, "DBASE3", true},     {DBF_DBASE_4, "DBASE4", true},
    {DBF_DBASE_5, "DBASE5", true},     {DBF_CLIPPER, "CLIPPER", true},
    {DBF_FOXPRO_1, "FOXPRO1", false},  {DBF_FOXPRO_2, "FOXPRO25", true},
    {DBF_FOXPRO_3, "FOXPRO30", true},  {DBF_FOXPRO_3_DB, "FOXPRO30 DATABASE", true},
};

}  // namespace

// Position i here pairs with entry i of both maps. 'P' is at position 7, which gives row 8 in the
// dBASE table and row 5 in the FoxPro table, PICTURE in both. Case matters: 'B' is BINARY, 'b' is
// DOUBLE.
const char DBF_TYPE_MAP_LETTERS[DBF_TYPE_MAP_SIZE + 1] = "LMCFNDGPBYbIT";
const U16 TypeInfoMapDbase[DBF_TYPE_MAP_SIZE] = {0, 3, 1, 5, 2, 4, 6, 8, 7, 10, 9, 11, 12};
const U16 TypeInfoMapFox[DBF_TYPE_MAP_SIZE] = {0, 3, 1, 6, 2, 4, 7, 5, 14, 9, 8, 10, 11};

const BaseTypeInfo DbfTypeInfoDbase[DBF_TYPE_INFO_ROWS] = {
    ROW_LOGICAL, ROW_CHAR,   ROW_NUMERIC, ROW_MEMO,     ROW_DATE,      ROW_FLOAT,       ROW_GENERAL,     ROW_BINARY,
    ROW_PICTURE, ROW_DOUBLE, ROW_CURRENCY, ROW_INTEGER, ROW_TIMESTAMP, ROW_CHAR_BINARY, ROW_MEMO_BINARY,
};

// Clipper shares TypeInfoMapDbase, so these rows must keep the order of DbfTypeInfoDbase.
const BaseTypeInfo DbfTypeInfoClipper[DBF_TYPE_INFO_ROWS] = {
    ROW_LOGICAL, ROW_CLIPPER_CHAR, ROW_NUMERIC,  ROW_MEMO,    ROW_DATE,      ROW_FLOAT,       ROW_GENERAL,     ROW_BINARY,
    ROW_PICTURE, ROW_DOUBLE,       ROW_CURRENCY, ROW_INTEGER, ROW_TIMESTAMP, ROW_CHAR_BINARY, ROW_MEMO_BINARY,
};

// BINARY stands last, at row 14, so the 14 visible rows of the FoxPro 3 types leave it out while
// the map can still reach it.
const BaseTypeInfo DbfTypeInfoFox[DBF_TYPE_INFO_ROWS] = {
    ROW_LOGICAL,  ROW_CHAR,    ROW_NUMERIC,   ROW_MEMO,        ROW_DATE,        ROW_PICTURE, ROW_FLOAT,  ROW_GENERAL,
    ROW_DOUBLE,   ROW_CURRENCY, ROW_INTEGER,  ROW_TIMESTAMP,   ROW_CHAR_BINARY, ROW_MEMO_BINARY, ROW_BINARY,
};

const BaseTypeInfo* dbfTypeInfoTable(DbfTableType type, U16& visibleRows, U16& totalRows) {
  totalRows = DBF_TYPE_INFO_ROWS;
  // A value beyond the enumeration must not index VISIBLE_ROWS; it gets the dBASE 5 count, 8, and
  // falls through to the dBASE table below.
  visibleRows = type <= DBF_FOXPRO_3_DB ? VISIBLE_ROWS[type] : VISIBLE_ROWS[DBF_DBASE_5];
  if (dbfIsFoxType(type)) return DbfTypeInfoFox;
  if (type == DBF_CLIPPER) return DbfTypeInfoClipper;
  return DbfTypeInfoDbase;
}

const U16* dbfTypeInfoMap(DbfTableType type) { return dbfIsFoxType(type) ? TypeInfoMapFox : TypeInfoMapDbase; }

// Row 0 is also the valid row of 'L', so the result alone does not show whether the letter was
// known.
U16 dbfTypeInfoIndex(DbfTableType type, char letter) {
  if (letter == '\0') return 0;
  for (U16 i = 0; i < DBF_TYPE_MAP_SIZE; ++i) {
    if (DBF_TYPE_MAP_LETTERS[i] == letter) return dbfTypeInfoMap(type)[i];
  }
  return 0;
}

// Not an exact inverse of dbfTypeInfoIndex: both memo rows give 'M', and CHAR BINARY falls to the
// default 'C', so going back from those letters reaches the plain MEMO or CHAR row.
char dbfNativeTypeForRow(const BaseTypeInfo& row) {
  switch (row.LocalNameId) {
    case 20119: return 'D';
    case 20120: return 'N';
    case 20121:
    case 20149: return 'M';
    case 20122: return 'L';
    case 20123: return 'F';
    case 20124: return 'G';
    case 20126: return 'P';
    case 20127: return 'B';
    case 20144: return 'Y';
    case 20145: return 'b';
    case 20146: return 'I';
    case 20147: return 'T';
    default: return 'C';
  }
}

// Compares whole names, so "foxpro30" selects DBF_FOXPRO_3 and not the database type. On failure
// `type` keeps the caller's value.
bool dbfCreateTypeFromName(std::string_view name, DbfTableType& type) {
  for (const CreateTypeName& t : CREATE_TYPE_NAMES) {
    if (t.Selectable && equalsIgnoringCase(name, t.Name)) {
      type = t.Type;
      return true;
    }
  }
  return false;
}

const char* dbfCreateTypeName(DbfTableType type) {
  for (const CreateTypeName& t : CREATE_TYPE_NAMES) {
    if (t.Type == type) return t.Name;
  }
  return "";
}

bool dbfCaseInsensitiveFieldNames(DbfTableType type) { return dbfIsFoxType(type); }

bool dbfVerifyExtension(std::string_view text) {
  if (text.empty() || text.size() > 3) return false;
  for (char ch : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
    // as control characters.
    unsigned char c = static_cast<unsigned char>(ch);
    // Path and list separators, and (beyond the classic set) the backslash, wildcards of the
    // table directory search, quotes, blanks and control characters: an extension must not
    // change which files a composed path or search pattern names.
    if (c < 0x20 || c == 0x7F || c == ' ') return false;
    if (std::string_view("/:.,()|\\*?[]\"").find(ch) != std::string_view::npos) return false;
  }
  for (const char* reserved : {"DBT", "FPT", "MDX", "NDX", "NTX", "CDX", "IDX", "DBC", "DCX", "DCT"}) {
    if (equalsIgnoringCase(text, reserved)) return false;
  }
  return true;
}

// Several SQL types fold into one letter: 8 (double) gives 'N' rather than 'b', and -4 gives 'G'
// whichever binary type was meant. The failure value is the NUL character, which dbfTypeInfoIndex
// maps to row 0.
char mapInternalTypeToNativeType(S16 sqlType) {
  switch (sqlType) {
    case -7: return 'L';
    case -4: return 'G';
    case -1: return 'M';
    case 1:
    case 12: return 'C';
    case 3:
    case 8: return 'N';
    case 4: return 'I';
    case 91: return 'D';
    case 93: return 'T';
    default: return 0;
  }
}
