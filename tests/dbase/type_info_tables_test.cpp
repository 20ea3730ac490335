/*
 * Pins the fixed answers given for each create type. Names are turned into a DbfTableType, and
 * that type then selects a table of BaseTypeInfo rows, a letter-to-row map and the replies of
 * dbfGetAskedForInfo. A row table has a visible prefix and a longer total, so the tests compare
 * both lengths and the row order. Expectations are written out as literals, so a reordered or
 * resized table shows up here as a changed string or index.
 */
#include "dbase/types/type_info_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "dbase/frame/connection_info.h"
#include "dbase/types/resource_strings.h"

namespace {

// Joins the names with commas so that membership and order are compared in one string. The count
// picks how much is seen: passing visible gives the prefix, passing total also gives the rows
// behind it.
std::string rowNames(const BaseTypeInfo* rows, U16 count) {
  std::string s;
  for (U16 i = 0; i < count; ++i) s += std::string(i ? "," : "") + rows[i].TypeName;
  return s;
}

TEST(TypeInfoTables, VisibleRowsPerCreateType) {
  struct Case {
    const char* Name;
    DbfTableType Type;
    U16 Visible;
    const char* Rows;
  } cases[] = {
      {"DBASE3", DBF_DBASE_3, 5, "LOGICAL,CHAR,NUMERIC,MEMO,DATE"},
      {"DBASE4", DBF_DBASE_4, 6, "LOGICAL,CHAR,NUMERIC,MEMO,DATE,FLOAT"},
      {"DBASE5", DBF_DBASE_5, 8, "LOGICAL,CHAR,NUMERIC,MEMO,DATE,FLOAT,GENERAL,BINARY"},
      {"CLIPPER", DBF_CLIPPER, 5, "LOGICAL,CHAR,NUMERIC,MEMO,DATE"},
      {"FOXPRO25", DBF_FOXPRO_2, 8, "LOGICAL,CHAR,NUMERIC,MEMO,DATE,PICTURE,FLOAT,GENERAL"},
      {"FOXPRO30", DBF_FOXPRO_3, 14,
       "LOGICAL,CHAR,NUMERIC,MEMO,DATE,PICTURE,FLOAT,GENERAL,DOUBLE,CURRENCY,INTEGER,TIMESTAMP,"
       "CHAR BINARY,MEMO BINARY"},
      {"foxpro30 database", DBF_FOXPRO_3_DB, 14,
       "LOGICAL,CHAR,NUMERIC,MEMO,DATE,PICTURE,FLOAT,GENERAL,DOUBLE,CURRENCY,INTEGER,TIMESTAMP,"
       "CHAR BINARY,MEMO BINARY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DbfTableType type = DBF_DBASE_5;
    // A failed lookup must end the test, because everything below depends on the type it stores.
    ASSERT_TRUE(dbfCreateTypeFromName(c.Name, type));
    EXPECT_EQ(type, c.Type);
    U16 visible = 0, total = 0;
    const BaseTypeInfo* rows = dbfTypeInfoTable(type, visible, total);
    EXPECT_EQ(visible, c.Visible);
    // The total is 15 for each type listed, even where just 5 rows are visible; the hidden rows
    // follow the visible ones in the same array.
    EXPECT_EQ(total, 15);
    EXPECT_EQ(rowNames(rows, visible), c.Rows);
    // Compares two functions with each other instead of with a literal: field names ignore case
    // exactly for the types that count as Fox types.
    EXPECT_EQ(dbfCaseInsensitiveFieldNames(type), dbfIsFoxType(type));
  }
  // This type is asked for directly because its name is refused by dbfCreateTypeFromName, as
  // CreateTypeNames checks.
  U16 visible = 0, total = 0;
  dbfTypeInfoTable(DBF_FOXPRO_1, visible, total);
  EXPECT_EQ(visible, 6);
}

// Row numbers belong to one table's own order: row 12 is TIMESTAMP in the dBASE table but CHAR
// BINARY in the FoxPro one. The test also reads rows beyond visible, which is valid up to total.
TEST(TypeInfoTables, RowContents) {
  U16 visible = 0, total = 0;
  const BaseTypeInfo* dbase = dbfTypeInfoTable(DBF_DBASE_5, visible, total);
  const BaseTypeInfo* clipper = dbfTypeInfoTable(DBF_CLIPPER, visible, total);
  const BaseTypeInfo* fox = dbfTypeInfoTable(DBF_FOXPRO_3, visible, total);
  // Hidden types keep a row too. BINARY is row 7 here and the last row, 14, in the FoxPro order
  // below.
  EXPECT_EQ(rowNames(dbase, total),
            "LOGICAL,CHAR,NUMERIC,MEMO,DATE,FLOAT,GENERAL,BINARY,PICTURE,DOUBLE,CURRENCY,INTEGER,"
            "TIMESTAMP,CHAR BINARY,MEMO BINARY");
  EXPECT_EQ(rowNames(fox, total),
            "LOGICAL,CHAR,NUMERIC,MEMO,DATE,PICTURE,FLOAT,GENERAL,DOUBLE,CURRENCY,INTEGER,"
            "TIMESTAMP,CHAR BINARY,MEMO BINARY,BINARY");
  EXPECT_EQ(dbase[1].ColumnSize, 254u);
  // Clipper's wider limit applies to row 1 and not to row 13, which stays at 254.
  EXPECT_EQ(clipper[1].ColumnSize, 1024u);
  EXPECT_EQ(clipper[13].ColumnSize, 254u);
  // An empty prefix differs from none.
  ASSERT_NE(dbase[0].LiteralPrefix, nullptr);
  EXPECT_STREQ(dbase[0].LiteralPrefix, "");
  // A numeric literal has no quoting at all, so both pointers are null and code that builds
  // literals must test for that.
  EXPECT_EQ(dbase[2].LiteralPrefix, nullptr);
  EXPECT_EQ(dbase[2].LiteralSuffix, nullptr);
  EXPECT_STREQ(dbase[4].LiteralPrefix, "{d '");
  EXPECT_STREQ(dbase[4].LiteralSuffix, "'}");
  EXPECT_STREQ(dbase[12].LiteralPrefix, "{ts '");
  EXPECT_EQ(dbase[10].Attributes, 0xa);
  EXPECT_EQ(dbase[10].SqlType, 8);
  EXPECT_EQ(dbase[2].MaximumScale, 19);
  EXPECT_EQ(dbase[2].CreateParamsId, 20111u);
  EXPECT_EQ(dbase[1].CreateParamsId, 20108u);
  EXPECT_EQ(dbase[3].ColumnSize, 2147483647u);
  // The total used here was stored by the last of the three calls; it serves all three tables
  // because their totals are equal.
  for (const BaseTypeInfo* table : {dbase, clipper, fox}) {
    for (U16 i = 0; i < total; ++i) {
      EXPECT_EQ(table[i].Nullable, 1);
      EXPECT_EQ(table[i].MinimumScale, 0);
      EXPECT_FALSE(dbfResourceString(table[i].LocalNameId).empty()) << table[i].TypeName;
      // A CreateParamsId of 0 means there is no parameter text, so it must not be looked up as a
      // resource.
      if (table[i].CreateParamsId) {
        EXPECT_FALSE(dbfResourceString(table[i].CreateParamsId).empty());
      }
    }
  }
}

// Checks the round trip from column letter to row and back to the letter, within the same type's
// table. A row number from one type must not be used with another type's rows.
TEST(TypeInfoTables, TypeMapsAndNativeTypes) {
  const std::string letters = "LMCFNDGPBYbIT";
  for (DbfTableType type : {DBF_DBASE_4, DBF_CLIPPER, DBF_FOXPRO_2, DBF_FOXPRO_3_DB}) {
    U16 visible = 0, total = 0;
    const BaseTypeInfo* rows = dbfTypeInfoTable(type, visible, total);
    for (char letter : letters) {
      U16 row = dbfTypeInfoIndex(type, letter);
      ASSERT_LT(row, total);
      // Every letter's row maps back to the letter.
      EXPECT_EQ(dbfNativeTypeForRow(rows[row]), letter) << int(type) << letter;
    }
    // An unknown letter falls back to row 0, which is also a real row, so the result alone doesn't
    // tell a caller that the letter was unknown.
    EXPECT_EQ(dbfTypeInfoIndex(type, 'X'), 0);
    EXPECT_EQ(dbfTypeInfoIndex(type, '\0'), 0);
  }
  // The same letter lands on different rows: 'B' is 7 or 14 and 'P' is 8 or 5, matching the two
  // orders checked in RowContents.
  EXPECT_EQ(dbfTypeInfoIndex(DBF_DBASE_5, 'B'), 7);
  EXPECT_EQ(dbfTypeInfoIndex(DBF_FOXPRO_3, 'B'), 14);
  EXPECT_EQ(dbfTypeInfoIndex(DBF_DBASE_5, 'P'), 8);
  EXPECT_EQ(dbfTypeInfoIndex(DBF_FOXPRO_3, 'P'), 5);
  U16 visible = 0, total = 0;
  const BaseTypeInfo* fox = dbfTypeInfoTable(DBF_FOXPRO_3, visible, total);
  // Several rows share a letter, so going from row to letter and back may not return to the same
  // row.
  EXPECT_EQ(dbfNativeTypeForRow(fox[12]), 'C');  // CHAR BINARY
  EXPECT_EQ(dbfNativeTypeForRow(fox[13]), 'M');  // MEMO BINARY
}

// The mapping is many to one, for example 1 and 12 both give 'C'. A result of 0 means that no
// column letter exists for the SQL type.
TEST(TypeInfoTables, SqlTypeToNativeLetter) {
  struct Case {
    S16 SqlType;
    char Letter;
  } cases[] = {{-7, 'L'}, {-4, 'G'}, {-1, 'M'}, {1, 'C'}, {12, 'C'}, {3, 'N'},
               {8, 'N'},  {4, 'I'},  {91, 'D'}, {93, 'T'}, {2, 0},   {-5, 0}};
  for (const Case& c : cases) EXPECT_EQ(mapInternalTypeToNativeType(c.SqlType), c.Letter) << c.SqlType;
}

// Matching ignores case but needs the whole name: "dBase4" passes, while "DBASE" and a name with
// two spaces fail. A refused name leaves the output argument as it was, hence the check for
// DBF_DBASE_3 after the failures.
TEST(TypeInfoTables, CreateTypeNames) {
  DbfTableType type = DBF_DBASE_3;
  EXPECT_FALSE(dbfCreateTypeFromName("FOXPRO1", type));
  EXPECT_FALSE(dbfCreateTypeFromName("", type));
  EXPECT_FALSE(dbfCreateTypeFromName("DBASE", type));
  EXPECT_FALSE(dbfCreateTypeFromName("FOXPRO30  DATABASE", type));
  EXPECT_EQ(type, DBF_DBASE_3);
  EXPECT_TRUE(dbfCreateTypeFromName("dBase4", type));
  EXPECT_EQ(type, DBF_DBASE_4);
  const char* names[] = {"DBASE3", "DBASE4", "DBASE5", "CLIPPER", "FOXPRO1", "FOXPRO25", "FOXPRO30",
                         "FOXPRO30 DATABASE"};
  // The enum value indexes the array, so the names must stay in enum order starting at 0.
  // "FOXPRO1" can be printed although it can't be parsed.
  for (U8 t = DBF_DBASE_3; t <= DBF_FOXPRO_3_DB; ++t) {
    EXPECT_STREQ(dbfCreateTypeName(static_cast<DbfTableType>(t)), names[t]);
  }
}

// An accepted extension has one to three characters, contains no separator, wildcard, blank or
// bracket, and isn't one of the reserved index, memo or database extensions in either case.
TEST(TypeInfoTables, DataFileExtensions) {
  struct Case {
    const char* Text;
    bool Accepted;
  } cases[] = {
      {"TXT", true}, {"txt", true}, {"A", true}, {"DBF", true}, {"D1", true},
      {"MDX", false}, {"mdx", false}, {"DBT", false}, {"fpt", false}, {"NDX", false}, {"NTX", false},
      {"CDX", false}, {"IDX", false}, {"DBC", false}, {"DCX", false}, {"dct", false},
      {"a.b", false}, {"ABCD", false}, {"", false}, {"a/b", false}, {"a:", false}, {",", false},
      {"(", false}, {")", false}, {"|", false}, {"*", false}, {"t?t", false}, {"a\\b", false},
      {" a", false}, {"[a]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dbfVerifyExtension(c.Text), c.Accepted) << "'" << c.Text << "'";
  // The explicit length keeps the zero byte inside the view; without it the text would end after
  // "a", and a single letter is accepted.
  EXPECT_FALSE(dbfVerifyExtension(std::string_view("a\0b", 3)));
}

TEST(TypeInfoTables, LogicalCharacters) {
  // Characters 1 and 3 are the true letters; writing 0 and 1 stores characters 0 and 1.
  std::string chars = dbfResourceString(DBF_RES_LOGICAL_CHARACTERS);
  ASSERT_EQ(chars.size(), 4u);
  EXPECT_EQ(chars[0], 'F');
  EXPECT_EQ(chars[1], 'T');
  EXPECT_EQ(chars[3], 'Y');
}

TEST(ConnectionInfo, AnswersPerCreateType) {
  struct Case {
    DbfTableType Type;
    const char* Name;
    const char* Version;
    U16 MaxColumnName;
    U16 MaxColumns;
    U32 MaxIndex;
    U32 MaxRow;
  } cases[] = {
      {DBF_DBASE_3, "dBASE III", "01.00.0000 dBASE III", 128, 255, 100, 4000},
      {DBF_DBASE_4, "dBASE IV", "02.00.0000 dBASE IV", 128, 255, 100, 4000},
      {DBF_DBASE_5, "dBASE 5", "05.00.0000 dBASE 5", 128, 1024, 100, 32767},
      {DBF_CLIPPER, "Clipper", "05.20.0000 Clipper", 128, 255, 250, 0},
      {DBF_FOXPRO_1, "FoxPro", "01.00.0000 FoxPro", 128, 255, 100, 4000},
      {DBF_FOXPRO_2, "FoxPro", "02.50.0000 FoxPro", 128, 255, 240, 64770},
      {DBF_FOXPRO_3, "FoxPro", "03.00.0000 FoxPro", 128, 255, 239, 64770},
      {DBF_FOXPRO_3_DB, "FoxPro", "03.00.0000 FoxPro", 128, 255, 239, 64770},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dbfCreateTypeName(c.Type));
    DbfInfoContext ctx;
    ctx.Type = c.Type;
    // The context is filled by hand, so the flag must be derived from the same type or the answer
    // for 93 would not match it.
    ctx.CaseInsensitiveFieldNames = dbfCaseInsensitiveFieldNames(c.Type);
    BaseInfoValue v;
    ASSERT_TRUE(dbfGetAskedForInfo(ctx, 17, v));
    EXPECT_EQ(v.ValueKind, BaseInfoValue::Kind::String);
    EXPECT_EQ(v.Text, c.Name);
    ASSERT_TRUE(dbfGetAskedForInfo(ctx, 18, v));
    EXPECT_EQ(v.Text, c.Version);
    ASSERT_TRUE(dbfGetAskedForInfo(ctx, 30, v));
    // The kind matters as much as the number: column limits are Small, while the index and row
    // sizes are Integer.
    EXPECT_EQ(v.ValueKind, BaseInfoValue::Kind::Small);
    EXPECT_EQ(v.Number, c.MaxColumnName);
    ASSERT_TRUE(dbfGetAskedForInfo(ctx, 101, v));
    EXPECT_EQ(v.ValueKind, BaseInfoValue::Kind::Small);
    EXPECT_EQ(v.Number, c.MaxColumns);
    ASSERT_TRUE(dbfGetAskedForInfo(ctx, 102, v));
    EXPECT_EQ(v.ValueKind, BaseInfoValue::Kind::Integer);
    EXPECT_EQ(v.Number, c.MaxIndex);
    ASSERT_TRUE(dbfGetAskedForInfo(ctx, 104, v));
    EXPECT_EQ(v.ValueKind, BaseInfoValue::Kind::Integer);
    EXPECT_EQ(v.Number, c.MaxRow);
    const bool db = c.Type == DBF_FOXPRO_3_DB;
    ASSERT_TRUE(dbfGetAskedForInfo(ctx, 42, v));
    EXPECT_EQ(v.Text, db ? "database" : "directory");
    ASSERT_TRUE(dbfGetAskedForInfo(ctx, 45, v));
    EXPECT_EQ(v.Text, "table");
    ASSERT_TRUE(dbfGetAskedForInfo(ctx, 84, v));
    EXPECT_EQ(v.Number, db ? 2u : 1u);
    ASSERT_TRUE(dbfGetAskedForInfo(ctx, 93, v));
    EXPECT_EQ(v.Number, dbfIsFoxType(c.Type) ? 1u : 3u);
  }
}

TEST(ConnectionInfo, TableNameLengthMacFileTypeAndOthers) {
  DbfInfoContext ctx;
  BaseInfoValue v;
  ASSERT_TRUE(dbfGetAskedForInfo(ctx, 35, v));
  EXPECT_EQ(v.ValueKind, BaseInfoValue::Kind::Small);
  EXPECT_EQ(v.Number, 128u);
  ctx.UseLongFileNames = false;
  ASSERT_TRUE(dbfGetAskedForInfo(ctx, 35, v));
  EXPECT_EQ(v.Number, 8u);
  // Just the part before the first comma is returned, here "FOXX".
  ctx.MacFileInfo = "FOXX,F+DB,F+DT,F+IX,FCDX";
  ASSERT_TRUE(dbfGetAskedForInfo(ctx, 1027, v));
  EXPECT_EQ(v.Text, "FOXX");
  ctx.MacFileInfo = "";
  ASSERT_TRUE(dbfGetAskedForInfo(ctx, 1027, v));
  EXPECT_EQ(v.Text, "");
  // The 77 acts as a marker: a number that isn't answered returns false and must leave the
  // caller's value alone.
  BaseInfoValue untouched = BaseInfoValue::integer(77);
  for (U16 other : {0, 1, 19, 44, 10000}) {
    EXPECT_FALSE(dbfGetAskedForInfo(ctx, other, untouched)) << other;
  }
  EXPECT_EQ(untouched.Number, 77u);
}

}  // namespace
