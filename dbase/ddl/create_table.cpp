// CREATE TABLE: grammar choice, the native grammar, checks and the type lookup. The files are
// written by create_table_files.cpp.
#include "dbase/ddl/create_table.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include "dbase/ddl/ddl_support.h"
#include "dbase/frame/connection.h"
#include "dbase/frame/error_helpers.h"
#include "dbase/frame/statement.h"
#include "dbase/table/dbf_table_source.h"
#include "dbase/types/type_info_tables.h"
#include "flat/engine_errors.h"
#include "flat/syntax_error.h"
#include "util/error.h"
#include "util/file.h"
#include "util/path.h"
#include "util/tokenizer.h"

namespace {

// Parses CREATE TABLE into column definitions and checks that they fit the table format being
// created. parse() picks one of two grammars: parseNative() reads the dBASE-style text token by
// token, while the standard path uses the base class parser and then postProcessStandard(). Both
// settle the path with composePath(), bring numeric widths to their stored size and end in
// checkColumns() followed by checkRowSize(). They differ when the table exists: the standard path
// fails with 4010, the native one warns and sets Replace.
constexpr size_t NATIVE_TOKEN_SIZE = 80;
constexpr size_t NATIVE_NAME_TOKEN_SIZE = 1025;

struct NativeKeyword {
  const char* Word;
  // Letter case is significant: B is BINARY and b is DOUBLE.
  char Letter;
};

// The native type keywords; which create types allow each is nativeAllowed().
constexpr NativeKeyword NATIVE_KEYWORDS[] = {
    {"CHARACTER", 'C'}, {"CHAR", 'C'},   {"NUMBER", 'N'},    {"NUMERIC", 'N'},   {"FLOAT", 'F'},
    {"DATE", 'D'},      {"LOGICAL", 'L'}, {"MEMO", 'M'},     {"PICTURE", 'P'},   {"GENERAL", 'G'},
    {"BINARY", 'B'},    {"CURRENCY", 'Y'}, {"TIMESTAMP", 'T'}, {"DOUBLE", 'b'}, {"INTEGER", 'I'},
};

// SQL spellings of the standard grammar that stand for a type-information row's name.
struct TypeAlias {
  const char* Alias;
  const char* TypeName;
};
// lookUpType() goes on through the list after a match, so a TypeName here must not be the Alias of
// a later row, or it would be translated twice.
constexpr TypeAlias TYPE_ALIASES[] = {
    {"CHARACTER", "CHAR"},   {"VARCHAR", "CHAR"},           {"CHARACTER VARYING", "CHAR"},
    {"CHAR VARYING", "CHAR"}, {"NUMBER", "NUMERIC"},        {"DECIMAL", "NUMERIC"},
    {"DEC", "NUMERIC"},      {"BOOLEAN", "LOGICAL"},        {"BIT", "LOGICAL"},
    {"INT", "INTEGER"},      {"DOUBLE PRECISION", "DOUBLE"}, {"TEXT", "MEMO"},
    {"LONGVARCHAR", "MEMO"}, {"LONG VARCHAR", "MEMO"},      {"DATETIME", "TIMESTAMP"},
    {"MONEY", "CURRENCY"},
};

bool isFox3(DbfTableType t) { return t == DBF_FOXPRO_3 || t == DBF_FOXPRO_3_DB; }

// The default branch also accepts an unknown letter for FoxPro 3, so callers have to rule out a
// zero letter themselves.
bool nativeAllowed(char letter, DbfTableType t) {
  switch (letter) {
    case 'C': case 'N': case 'D': case 'L': case 'M': return true;
    case 'F': return t == DBF_DBASE_4 || t == DBF_DBASE_5;
    case 'P': return t == DBF_FOXPRO_1 || t == DBF_FOXPRO_2 || isFox3(t);
    case 'G': return t == DBF_DBASE_5 || t == DBF_FOXPRO_2 || isFox3(t);
    case 'B': return t == DBF_DBASE_5;
    default: return isFox3(t);  // Y T b I
  }
}

// A DOUBLE is included because the native grammar demands its parentheses; prepareColumns()
// exempts it and fills in a default.
bool needsWidth(char letter) { return letter == 'C' || letter == 'N' || letter == 'F' || letter == 'b'; }

// The whole token must be a decimal number that fits 16 bits: 65535 passes, while 65536, 12x, -1
// and an empty token give 3824. out is left untouched on failure.
UtStatus toU16(const char* token, U16& out) {
  unsigned v = 0;
  const char* end = token + std::strlen(token);
  const auto r = std::from_chars(token, end, v);
  if (r.ec != std::errc() || r.ptr != end || v > 0xFFFF) {
    addFlatSyntaxError(3824) << ": " << token;
    return UTFAILURE;
  }
  out = static_cast<U16>(v);
  return UTSUCCESS;
}

}  // namespace

DbfCreateDesc::DbfCreateDesc(DbfStatement& statement)
    : Statement(statement), Connection(statement.getDbfOwnerCon()), Type(Connection.getCreateType()) {}

std::string DbfCreateDesc::tableExtension() const { return Connection.getDbfExt(); }

// Columns store only their type-information row; the native letter is looked up from it, so the
// checks work alike for both grammars.
char DbfCreateDesc::getLetter(size_t i) const { return Connection.getNativeType(ColumnDefinitions[i].TypeInfoRow); }

UtStatus DbfCreateDesc::parse(std::string_view text) {
  if (dbfRefuseContainerDdl(Connection, "CREATE TABLE")) return UTFAILURE;
  // Only parseNative() sets this, so clearing it here keeps an earlier parse from carrying over.
  Replace = false;
  if (Statement.getNoScan() == SQL_NOSCAN_ON) return parseNative(text);
  if (FlatCreateDesc::parse(text)) return UTFAILURE;
  return postProcessStandard();
}

// Translates an SQL alias to the row name, then searches the visible rows for the create type. INT
// is looked up as INTEGER and is found only if that type has such a row. The comparison is exact,
// letter case included, and row is not set on failure.
bool DbfCreateDesc::lookUpType(const std::string& typeName, U16& row) {
  std::string name = typeName;
  for (const TypeAlias& a : TYPE_ALIASES) {
    if (name == a.Alias) name = a.TypeName;
  }
  U16 visible = 0, total = 0;
  const BaseTypeInfo* table = dbfTypeInfoTable(Type, visible, total);
  for (U16 i = 0; i < visible; ++i) {
    if (name == table[i].TypeName) {
      row = i;
      return true;
    }
  }
  addFlatSyntaxError(3825) << ": " << typeName;
  return false;
}

// The native grammar applies these rules to unquoted names only: not empty, no leading digit or
// underscore, no blank, and within the length limit.
UtStatus DbfCreateDesc::canCreateColumnName(const std::string& name) {
  const unsigned char first = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
  if (name.empty() || std::isdigit(first) || first == '_' || name.find(' ') != std::string::npos) {
    addFlatSyntaxError(3822) << ": " << name;
    return UTFAILURE;
  }
  if (name.size() > DBF_MAX_FIELD_NAME_LEN) {
    addFlatSyntaxError(3823) << ": " << name;
    return UTFAILURE;
  }
  return UTSUCCESS;
}

// Sets Path and overwrites TableName with that full path, so a caller that needs the bare name
// must copy it first. An empty directory means the table source's own, and an empty extension the
// connection's. The length limit counts the name without its extension.
UtStatus DbfCreateDesc::composePath(const std::string& directory, const std::string& name,
                                    const std::string& extension) {
  const size_t maxName = Connection.isUseLongFileNames() ? 128 : 8;
  if (name.size() > maxName) {
    addFlatSyntaxError(3827) << ": " << name;
    return UTFAILURE;
  }
  const std::string& base = directory.empty() ? Connection.getTableSource()->getSettings().Directory : directory;
  if (bospath(base, name, extension.empty() ? std::string(Connection.getDbfExt()) : extension, &Path)) return UTFAILURE;
  TableName = Path;
  return UTSUCCESS;
}

UtStatus DbfCreateDesc::postProcessStandard() {
  std::string directory = Qualifier;
  std::string name = TableName;
  // A quoted name may carry a directory and the data-file extension of its own.
  BosPathParts parts;
  // A name with another extension and no slash is not split and stays whole.
  if (name.find('/') != std::string::npos || bosHasExtension(name, Connection.getDbfExt())) {
    if (bosParseName(name, &parts)) return UTFAILURE;
    // A relative directory goes below the qualifier: data and sub give data/sub. An absolute one
    // replaces the qualifier.
    if (!directory.empty() && !parts.Directory.empty() && parts.Directory[0] != '/')
      directory += "/" + parts.Directory;
    else if (!parts.Directory.empty())
      directory = parts.Directory;
    name = parts.Name;
    if (!parts.Extension.empty()) Extension = parts.Extension;
  }
  if (composePath(directory, name, Extension)) return UTFAILURE;
  if (prepareColumns()) return UTFAILURE;
  // The standard grammar never replaces a table.
  if (dbfTableFileExists(Connection, Path)) {
    addError(4010) << ": " << Path;
    return UTFAILURE;
  }
  return UTSUCCESS;
}

// Widens numeric columns in place, so it must run exactly once for each parsed statement.
UtStatus DbfCreateDesc::prepareColumns() {
  for (FlatColumnDefinition& c : ColumnDefinitions) {
    const char letter = Connection.getNativeType(c.TypeInfoRow);
    if (needsWidth(letter) && letter != 'b' && !c.HasWidth) {
      addFlatSyntaxError(3821) << ": " << c.Name << " " << c.TypeName << " needs a width";
      return UTFAILURE;
    }
    if (!needsWidth(letter) && c.HasWidth) {
      addFlatSyntaxError(3824) << ": " << c.Name << " " << c.TypeName << " takes no width";
      return UTFAILURE;
    }
    if (letter == 'C' && c.HasScale) {
      addFlatSyntaxError(3824) << ": " << c.Name;
      return UTFAILURE;
    }
    // A DOUBLE without a width gets one here, since checkColumns() refuses a width of zero.
    if (letter == 'b' && !c.HasWidth) c.Width = 8;
    if (letter == 'N' || letter == 'F') {
      // The declared precision counts digits, but the stored field also holds the decimal point:
      // NUMERIC(8,2) becomes width 9, or 10 with the connection's extra precision.
      if (c.Scale) ++c.Width;
      if (Connection.getExtraPrecisionForDecimals()) ++c.Width;
    }
  }
  // Checked after the widening, because the limits apply to the stored width.
  if (checkColumns()) return UTFAILURE;
  return checkRowSize();
}

UtStatus DbfCreateDesc::parseNative(std::string_view text) {
  ColumnDefinitions.clear();
  Qualifier.clear();
  Extension.clear();
  // The tokenizer walks a NUL-terminated string, which a string_view does not promise; p points
  // into this copy, so it has to outlive the parse.
  const std::string owned(text);
  const char* p = owned.c_str();
  char token[NATIVE_TOKEN_SIZE];
  // Steps over the two words CREATE and TABLE without looking at them.
  for (int i = 0; i < 2; ++i)
    if (buttoken(token, &p, UT_TOKEN_ORDINARY, sizeof token)) return UTFAILURE;
  std::string nameToken(NATIVE_NAME_TOKEN_SIZE, '\0');
  if (buttoken(nameToken.data(), &p, UT_TOKEN_FILE_NAME, nameToken.size())) return UTFAILURE;
  // Cuts the buffer back to the text before the NUL, so that empty() and the path functions see
  // the real name.
  nameToken.resize(std::strlen(nameToken.c_str()));
  if (nameToken.empty()) {
    addFlatSyntaxError(3820);
    return UTFAILURE;
  }
  BosPathParts parts;
  if (bosParseName(nameToken, &parts)) return UTFAILURE;
  const std::string extension = parts.Extension.empty() ? std::string(Connection.getDbfExt()) : parts.Extension;
  if (composePath(parts.Directory, parts.Name, extension)) return UTFAILURE;
  if (!bosEqualsAsciiCi(extension, Connection.getDbfExt())) {
    addFlatSyntaxError(4017) << ": " << Path;
    return UTFAILURE;
  }
  // This grammar may replace an existing table, so a file that is open here is refused first.
  if (Connection.isFileOpen(Path)) {
    addError(4019) << ": " << Path;
    return UTFAILURE;
  }
  if (buttoken(token, &p, UT_TOKEN_ORDINARY, sizeof token)) return UTFAILURE;
  if (std::strcmp(token, "(") != 0) {
    addFlatSyntaxError(3821);
    return UTFAILURE;
  }
  const char quote = '"';
  // Each pass starts at a column name and ends with token holding what follows the definition: a
  // comma starts another pass, a closing parenthesis ends the list.
  while (true) {
    FlatColumnDefinition c;
    if (buttoken(token, &p, UT_TOKEN_ORDINARY, sizeof token)) return UTFAILURE;
    const size_t n = std::strlen(token);
    if (n > 0 && token[0] == quote) {
      // Two characters are just the pair of quotes, an empty name. A quoted name skips
      // canCreateColumnName(), so it may contain blanks or start with a digit, but the length
      // limit still applies.
      if (n <= 2) {
        addFlatSyntaxError(3822) << ": " << token;
        return UTFAILURE;
      }
      c.Name.assign(token + 1, n - 2);
      c.Quoted = true;
      if (c.Name.size() > DBF_MAX_FIELD_NAME_LEN) {
        addFlatSyntaxError(3823) << ": " << c.Name;
        return UTFAILURE;
      }
    } else {
      c.Name = token;
      if (canCreateColumnName(c.Name)) return UTFAILURE;
    }
    if (buttoken(token, &p, UT_TOKEN_ORDINARY, sizeof token)) return UTFAILURE;
    char letter = 0;
    for (const NativeKeyword& k : NATIVE_KEYWORDS)
      if (std::strcmp(token, k.Word) == 0) letter = k.Letter;
    // FLOAT gets its own error number, so it has to be tested before the general refusal.
    if (letter == 'F' && !nativeAllowed('F', Type)) {
      addFlatSyntaxError(1216);
      return UTFAILURE;
    }
    if (!letter || !nativeAllowed(letter, Type)) {
      addFlatSyntaxError(3825) << ": " << token;
      return UTFAILURE;
    }
    c.TypeName = token;
    c.TypeInfoRow = Connection.getTypeInfoIndex(letter);
    // For a type with a width this must be the opening parenthesis; for the others it is already
    // the comma or closing parenthesis tested at the end of the pass.
    if (buttoken(token, &p, UT_TOKEN_ORDINARY, sizeof token)) return UTFAILURE;
    if (needsWidth(letter)) {
      if (std::strcmp(token, "(") != 0) {
        addFlatSyntaxError(3821);
        return UTFAILURE;
      }
      if (buttoken(token, &p, UT_TOKEN_ORDINARY, sizeof token) || toU16(token, c.Width)) return UTFAILURE;
      c.HasWidth = true;
      if (buttoken(token, &p, UT_TOKEN_ORDINARY, sizeof token)) return UTFAILURE;
      // A CHARACTER column takes no scale, so a comma after its width reaches the test for the
      // closing parenthesis and fails there.
      if (letter != 'C' && std::strcmp(token, ",") == 0) {
        if (buttoken(token, &p, UT_TOKEN_ORDINARY, sizeof token) || toU16(token, c.Scale)) return UTFAILURE;
        c.HasScale = true;
        if (buttoken(token, &p, UT_TOKEN_ORDINARY, sizeof token)) return UTFAILURE;
      }
      if (std::strcmp(token, ")") != 0) {
        addFlatSyntaxError(3824);
        return UTFAILURE;
      }
      // Room for the decimal point: NUMERIC(8,2) is stored 9 wide. The connection's extra
      // precision is not applied in this grammar.
      if (c.Scale) ++c.Width;
      if (buttoken(token, &p, UT_TOKEN_ORDINARY, sizeof token)) return UTFAILURE;
    }
    ColumnDefinitions.push_back(std::move(c));
    if (std::strcmp(token, ",") == 0) continue;
    if (std::strcmp(token, ")") == 0) break;
    addFlatSyntaxError(3824);
    return UTFAILURE;
  }
  if (buttoken(token, &p, UT_TOKEN_ORDINARY, sizeof token)) return UTFAILURE;
  // Only the end of the text or one semicolon may follow the column list.
  if (token[0] && std::strcmp(token, ";") != 0) {
    addFlatSyntaxError(3824) << ": " << token;
    return UTFAILURE;
  }
  if (checkColumns()) return UTFAILURE;
  // Beyond the classic native grammar: a row wider than the header's 16-bit record length
  // could hold would make an unreadable file.
  if (checkRowSize()) return UTFAILURE;
  if (dbfTableFileExists(Connection, Path)) {
    addWarning(4010) << ": " << Path;
    // The warning does not stop the statement; the flag records that an existing table is to be
    // overwritten.
    Replace = true;
  }
  return UTSUCCESS;
}

// Width limits, duplicate names, constraints the driver cannot keep, the column count.
UtStatus DbfCreateDesc::checkColumns() {
  if (ColumnDefinitions.size() > DBF_MAX_COLUMNS) {
    addFlatSyntaxError(3829) << ": more than " << DBF_MAX_COLUMNS << " columns";
    return UTFAILURE;
  }
  for (size_t i = 0; i < ColumnDefinitions.size(); ++i) {
    const FlatColumnDefinition& c = ColumnDefinitions[i];
    const char letter = getLetter(i);
    if (letter == 'C') {
      const U16 limit = Type == DBF_CLIPPER ? DBF_CLIP_MAX_CHAR_LEN : DBF_MAX_CHAR_LEN;
      if (c.Width < 1 || c.Width > limit) {
        addError(1231) << ": " << limit << ", " << c.Name;
        return UTFAILURE;
      }
    } else if (letter == 'N' || letter == 'F' || letter == 'b') {
      if (c.Width < 1 || c.Width > DBF_MAX_NUMERIC_LEN) {
        addError(1232) << ": " << c.Name;
        return UTFAILURE;
      }
      // The stored width has to hold the decimals, the point and at least one digit before it.
      // NUMERIC(3,2) becomes width 4 and passes; NUMERIC(2,2) becomes 3 and gives 1233 unless
      // extra precision widened it.
      if (c.Scale && c.Width <= c.Scale + 1) {
        addError(1233) << ": " << c.Name;
        return UTFAILURE;
      }
    }
    // Names are compared without regard to ASCII case, quoted ones included, so Name and NAME
    // clash. The column limit above bounds this pairwise search.
    for (size_t j = 0; j < i; ++j) {
      if (bosEqualsAsciiCi(ColumnDefinitions[j].Name, c.Name)) {
        addFlatSyntaxError(3822) << ": " << c.Name << " is defined twice";
        return UTFAILURE;
      }
    }
    if (c.PrimaryKey || c.Unique) {
      // A key constraint needs a unique index, which this driver cannot create yet: refused
      // rather than left unenforced.
      flatAddError(FLAT_ERR_NOT_SUPPORTED, "Optional feature not implemented: ")
          << (c.PrimaryKey ? "PRIMARY KEY" : "UNIQUE") << " on " << c.Name
          << " needs a unique index, which this driver cannot create yet";
      return UTFAILURE;
    }
    // Only a null clause that was written counts, so a column that does not mention nulls passes
    // for every create type.
    if (c.NullGiven && !c.AllowNull && !(isFox3(Type) && Connection.SupportsNotNull)) {
      flatAddError(FLAT_ERR_NOT_SUPPORTED, "Optional feature not implemented: ")
          << "NOT NULL on " << c.Name
          << " is kept only by FoxPro 3.0 tables with AllowNullConstraints=1 (this table could not enforce it)";
      return UTFAILURE;
    }
  }
  return UTSUCCESS;
}

// Runs after checkColumns(), whose column limit keeps the 32-bit sum from overflowing.
UtStatus DbfCreateDesc::checkRowSize() {
  U32 sum = 1;  // the deletion byte: the header's 16-bit record length must hold it too
  for (size_t i = 0; i < ColumnDefinitions.size(); ++i) sum += dbfStoredWidth(Type, getLetter(i), ColumnDefinitions[i].Width);
  U32 limit = 0;
  switch (Type) {
    case DBF_DBASE_3: case DBF_DBASE_4: case DBF_FOXPRO_1: limit = 4000; break;
    case DBF_DBASE_5: limit = DBF_DBASE5_MAX_ROW_SIZE; break;
    // Zero means that Clipper has no limit of its own and only the 16-bit bound below applies.
    case DBF_CLIPPER: limit = 0; break;
    default: limit = 64770; break;
  }
  // The format's limit leaves out the deletion byte, so sum is lowered by one: with 4000, fields
  // of exactly 4000 bytes pass and 4001 fail. The second test holds for every type and lets sum
  // reach 65503, the figure reported when there is no other limit.
  if ((limit && sum - 1 > limit) || sum + 32 > 0xFFFF) {
    addFlatSyntaxError(3829) << ": " << (limit ? limit : 0xFFFF - 32);
    return UTFAILURE;
  }
  return UTSUCCESS;
}
