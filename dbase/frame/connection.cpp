/*
 * Turns the attributes of a connection string into the settings of one dBASE-family ODBC
 * connection and opens the SQL session that works on its tables. declareAttributes tells the
 * parser which keywords exist, connectInit reads them into members and settles the database name,
 * and connectLogon goes through openTables, which copies the members into a settings object for a
 * new table source. That copy is taken once, so a member changed later reaches the table source
 * only when openTables runs again. Failures are reported by adding an error and returning
 * UTFAILURE.
 */
#include "dbase/frame/connection.h"

#include <dlfcn.h>
#include <odbcinst.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "base/diagnostics.h"
#include "base/output_buffers.h"
#include "dbase/frame/connection_info.h"
#include "dbase/types/resource_strings.h"
#include "dbase/types/type_info_tables.h"
#include "dbase/frame/statement.h"
#include "dbase/table/dbf_table_source.h"
#include "util/error.h"
#include "util/file.h"
#include "util/path.h"
#include "util/value_parser.h"

// Serves two purposes here: its address tells getDllName which library this code was loaded from,
// and connectLogonDialogStart calls it, taking 0 as cancelled.
extern "C" unsigned selectDatabase();

namespace {

// A count attribute: decimal digits up to 2^32 - 1; absent keeps `value`. Anything else is
// ODBC error 80 naming the keyword and fails the connect.
UtStatus readCount(const char* text, const char* keyword, U32& value) {
  if (text == nullptr) return UTSUCCESS;
  const char* end = text + std::strlen(text);
  U32 parsed = 0;
  const auto [stop, error] = std::from_chars(text, end, parsed);
  // The whole text must be consumed: "12x" stops at the x, "4294967296" is out of range, and "-1",
  // "+5" or " 5" do not parse, because from_chars takes no sign for an unsigned type and skips no
  // blanks.
  if (text == end || error != std::errc() || stop != end) {
    utCurrentErrors().addOdbcError(80) << ": " << keyword << " " << text << " (a number is expected)";
    return UTFAILURE;
  }
  // Assigned only after the checks, so a rejected text leaves the previous count in place.
  value = parsed;
  return UTSUCCESS;
}

// The create types a connection may name.
constexpr std::string_view DBF_CREATE_TYPE_VALUES = "DBASE3|DBASE4|DBASE5|CLIPPER|FOXPRO25|FOXPRO30|FOXPRO30 DATABASE";

// The position of a name is its DBF_EXT_ index, so the order must follow that enumeration. Each
// name has three characters, because setExtensions copies exactly three.
constexpr const char* EXTENSION_NAMES[DBF_EXT_COUNT] = {"DBF", "DBT", "FPT", "MDX", "NDX", "NTX",
                                                        "CDX", "IDX", "DBC", "DCX", "DCT"};

// Null and text that is no switch both give false, which suits attributes that are off by default.
// Those that are on by default test for null first, as FastJoins does in connectInit.
bool startsWithOne(const char* v) {
  bool on = false;
  return v && utParseSwitch(v, on) && on;
}
// A null `a` equals nothing, so in a chain of comparisons an absent value falls through to the
// last choice.
bool equalsCi(const char* a, const char* b) { return a && strcasecmp(a, b) == 0; }

}  // namespace

// The extensions and the type tables get a valid state here, before any attribute is read;
// connectInit sets both again from ExtensionCase and CreateType.
DbfConnection::DbfConnection(BaseEnv& env) : FlatConnection(env) {
  CanDoUpdate = CanDoDelete = CanDoInsert = CanDoLocking = CanHaveIndex = true;
  ColQuoteSupported = AllBlanksMeansNull = CanHaveRowID = true;
  DatabaseIsFileBased = DatabaseSupportsMaxNumRecs = true;
  CanValStmtMaxLength = 0x7fffffff;
  setExtensions(true);
  setCreateType(DBF_DBASE_5);
}

// Virtual functions called from this body still resolve to the overrides of this class; from the
// base destructor they would not.
DbfConnection::~DbfConnection() {
  // Statements, the session and the table source go while this object is whole.
  resetToAllocated();
}

UtStatus DbfConnection::allocStatement(BaseStatement*& statement) {
  statement = new DbfStatement(*this);
  return UTSUCCESS;
}

// Asks the dynamic linker for the shared object that contains selectDatabase, so a renamed library
// reports its actual name. Only the part after the last slash is returned: "/opt/lib/x.so" gives
// "x.so". The fixed name is the fallback when the lookup fails.
std::string DbfConnection::getDllName() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&selectDatabase), &info) || !info.dli_fname) return "ZMdbf17.so";
  std::string path = info.dli_fname;
  if (path.size() > UT_MAX_PATH) path.resize(UT_MAX_PATH);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void DbfConnection::bringSetupDialog(SQLHWND) { std::fputs("p add DbfConnection::bringSetupDialog code\n", stderr); }

std::string DbfConnection::getResourceStr(U32 id) { return dbfResourceString(id); }

// Rewrites the whole extension table in one case. openTables later reads the case back from the
// first letter of the DBT entry, so the entries must not be mixed.
void DbfConnection::setExtensions(bool upper) {
  for (int i = 0; i < DBF_EXT_COUNT; ++i) {
    for (int k = 0; k < 3; ++k) {
      char c = EXTENSION_NAMES[i][k];
      // The cast to unsigned char is needed because tolower is undefined for negative char values.
      Extensions.Ext[i][k] = upper ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    Extensions.Ext[i][3] = '\0';
  }
}

void DbfConnection::getExt(std::string& extension) { extension = getDbfExt(); }

// The keywords and abbreviations must agree with those connectInit, readCharacterSets and
// resolveDatabase ask for; an attribute added here has no effect until one of them reads it.
void DbfConnection::declareAttributes(UtValueParser& parser) {
  // Keyword, abbreviation, the values it accepts (none: any text; see UtValueParser).
  struct Attribute {
    const char* Keyword;
    const char* Abbreviation;
    std::string_view Values = {};
  };
  // The table and its texts have static storage, so pointers and views into them stay valid after
  // this call.
  static const Attribute Attributes[] = {
      {"Compatibility", "COMP", "ANSI|DBASE"},
      {"LockCompatibility", "LCOMP", "dBASE|U+TVirtual|U+T|FOX|CLIPPER"},
      {"Locking", "LCK", "NONE|RECORD|FILE"},
      {"CreateType", "CT", DBF_CREATE_TYPE_VALUES},
      {"ExtensionCase", "EC", "Upper|Lower"},
      {"MacFileInfo", "MFI"},
      {"FastJoins", "FJ", UT_VALUES_SWITCH},
      {"UseNumericKeyForOB", "UNKFOB", UT_VALUES_SWITCH},
      {"UseDateKeyForOB", "UDKFOB", UT_VALUES_SWITCH},
      {"UseKeyForLike", "UKFL", UT_VALUES_SWITCH},
      {"IndexCompatibility", "IC", UT_VALUES_SWITCH},
      {"IntlSortedIndexes", "ISI", UT_VALUES_SWITCH},
      {"AlwaysApplyTranslation", "AAT", UT_VALUES_SWITCH},
      {"UseLongNames", "ULN", UT_VALUES_SWITCH},
      {"AllowNullConstraints", "ANC", UT_VALUES_SWITCH},
      {"DataFileExtension", "DFE"},  // checked by verifyExtension
      {"FastInsensitiveLike", "FIL", UT_VALUES_SWITCH},
      {"ExtraPrecisionForDecimals", "EPFD", UT_VALUES_SWITCH},
      {"PartitionIndexKeys", "PIK", UT_VALUES_SWITCH},
      {"Database", ""},
      {"DBQ", ""},
      {"DefaultDir", ""},
      {"AllowPathsOutside", "APO", UT_VALUES_SWITCH},
      {"LockTimeout", "LTO"},         // checked by readCount
      {"LockEscalation", "LESC"},     // checked by readCount
      {"ApplicationCharset", "ACS"},  // checked by readCharacterSets
      {"DefaultCodePage", "DCP"},
      {"ForceCodePage", "FCP"},
      {"ReplaceUndefinedCharacters", "RUC", UT_VALUES_SWITCH},
      {"Durability", "DUR", "OFF|NORMAL|FULL"},
      {"IgnoreIndexes", "IGI", UT_VALUES_SWITCH},
  };
  for (const Attribute& a : Attributes) parser.addAttribute(a.Keyword, a.Abbreviation, a.Values);
}

// Changes the type and everything derived from it together. NumRowsTypeInfo takes the visible rows
// and TotalRowsTypeInfo the whole table, which is the bound getNativeType uses.
void DbfConnection::setCreateType(DbfTableType type) {
  DbType = type;
  U16 visible = 0, total = 0;
  TypeInfo = dbfTypeInfoTable(type, visible, total);
  NumRowsTypeInfo = visible;
  TotalRowsTypeInfo = total;
  TypeInfoMap = dbfTypeInfoMap(type);
  CaseInsensitiveFieldNames = dbfCaseInsensitiveFieldNames(type);
}

// Sets the type by name. A refused name leaves the current type and its tables untouched.
UtStatus DbfConnection::setCreateType(std::string_view name) {
  DbfTableType type;
  // `type` is read only after the lookup has succeeded, so it needs no initial value. DBF_FOXPRO_1
  // is refused even when the lookup knows the name.
  if (!dbfCreateTypeFromName(name, type) || type == DBF_FOXPRO_1) {
    std::string accepted;
    // Turns the parser's list into readable text: "DBASE3|DBASE4" becomes "DBASE3, DBASE4".
    for (char c : DBF_CREATE_TYPE_VALUES) accepted += c == '|' ? std::string(", ") : std::string(1, c);
    utCurrentErrors().addOdbcError(80) << ": CreateType=" << std::string(name) << " is not accepted; CreateType takes "
                                       << accepted;
    return UTFAILURE;
  }
  setCreateType(type);
  return UTSUCCESS;
}

bool DbfConnection::verifyExtension(std::string_view text) { return dbfVerifyExtension(text); }

U16 DbfConnection::getTypeInfoIndex(char letter) const { return dbfTypeInfoIndex(DbType, letter); }

char DbfConnection::getNativeType(U16 row) const {
  // Rows past the visible ones but inside the table still get their own letter; without a table or
  // beyond its end the answer is 'C'.
  if (!TypeInfo || row >= TotalRowsTypeInfo) return 'C';
  return dbfNativeTypeForRow(TypeInfo[row]);
}

// Settles DatabaseName: a directory for the plain table types, the container file for
// DBF_FOXPRO_3_DB. Only the container name may stay empty, and connectLogonDialogStart deals with
// that case. DbType must already be set.
UtStatus DbfConnection::resolveDatabase(UtValueParser& parser) {
  const char* given = parser.getValue("Database");
  // The next keyword is tried only when the previous one is null, so a value that is present but
  // empty ends the search and counts as no name.
  if (!given) given = parser.getValue("DBQ");
  if (!given) given = parser.getValue("DefaultDir");
  std::string name;
  if (given && *given) {
    name = given;
  } else if (DbType != DBF_FOXPRO_3_DB) {
    // The extra byte holds the terminator, so a path of exactly UT_MAX_PATH bytes still fits.
    char cwd[UT_MAX_PATH + 1];
    if (!getcwd(cwd, sizeof cwd)) {
      utAddError(UT_ERR_PATH_TOO_LONG) << ": the current directory";
      return UTFAILURE;
    }
    name = cwd;
  }
  if (name.size() > UT_MAX_PATH) {
    utAddError(UT_ERR_PATH_TOO_LONG) << ": Database is longer than " << UT_MAX_PATH << " bytes";
    return UTFAILURE;
  }
  if (!name.empty()) {
    std::string full;
    if (utFailed(bosfpath(name, &full))) return UTFAILURE;
    name = full;
  }
  if (DbType != DBF_FOXPRO_3_DB) {
    struct stat st{};
    // stat follows symbolic links, so a link to a directory is accepted.
    if (stat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      // The second stat only chooses the wording: success means the name exists but is something
      // else.
      utAddError(UT_ERR_PATH_NOT_FOUND) << ": the database directory " << name
                                        << (stat(name.c_str(), &st) == 0 ? " is not a directory" : " does not exist");
      return UTFAILURE;
    }
  }
  // Stored only after the checks have passed. The parser gets the resolved name too, so later
  // readers of Database see the same one.
  DatabaseName = name;
  if (!name.empty()) parser.setValue("Database", name);
  return UTSUCCESS;
}

// The order matters: CreateType comes before the AllowNullConstraints check and resolveDatabase,
// which test DbType; ExtensionCase before DataFileExtension; IntlSortedIndexes before
// PartitionIndexKeys, whose default depends on it. A failure returns at once, with the members
// read so far already changed.
UtStatus DbfConnection::connectInit(UtValueParser& parser) {
  LogicalCharacters = dbfResourceString(20117);
  bosSetFaultsFromEnvironment();  // test builds only
  // User name and password are dropped here, so code that reads the parser afterwards does not
  // find them.
  parser.removeValue("UID");
  parser.removeValue("PWD");
  const char* v = getConnectionValue(parser, "COMP", "Compatibility", nullptr);
  // Only DBASE turns ANSI off; an absent value leaves it on.
  SqlIsAnsi = !equalsCi(v, "DBASE");
  v = getConnectionValue(parser, "LCOMP", "LockCompatibility", "dBASE");
  // The first match wins, and any other text, "dBASE" included, gives BORLAND_LOCKING.
  LockingScheme = equalsCi(v, "U+TVirtual") ? UT_VIRTUAL_LOCKING
                  : equalsCi(v, "U+T")      ? UT_CLASSIC_LOCKING
                  : equalsCi(v, "FOX")      ? FOX_LOCKING
                  : equalsCi(v, "CLIPPER")  ? CLIPPER_LOCKING
                                            : BORLAND_LOCKING;
  v = getConnectionValue(parser, "LCK", "Locking", "RECORD");
  LockingGranularity = equalsCi(v, "NONE") ? DBF_LOCK_NONE : equalsCi(v, "FILE") ? DBF_LOCK_FILE : DBF_LOCK_RECORD;
  v = getConnectionValue(parser, "DUR", "Durability", "NORMAL");
  // Unlike the locking attributes above, an unknown text does not fall back to a default here but
  // fails the connect.
  if (equalsCi(v, "OFF")) {
    Durability = DbfDurability::Off;
  } else if (equalsCi(v, "NORMAL")) {
    Durability = DbfDurability::Normal;
  } else if (equalsCi(v, "FULL")) {
    Durability = DbfDurability::Full;
  } else {
    utCurrentErrors().addOdbcError(80) << ": Durability " << v << " (OFF, NORMAL or FULL)";
    return UTFAILURE;
  }
  v = getConnectionValue(parser, "CT", "CreateType", "dBASE5");
  if (utFailed(setCreateType(v))) return UTFAILURE;
  v = getConnectionValue(parser, "EC", "ExtensionCase", "Upper");
  bool upper = equalsCi(v, "Upper");
  setExtensions(upper);
  v = getConnectionValue(parser, "MFI", "MacFileInfo", "FOXX,F+DB,F+DT,F+IX,FCDX");
  MacFileInfo = v;
  v = getConnectionValue(parser, "FJ", "FastJoins", nullptr);
  // On when absent, as are UseKeyForLike and UseLongNames below; the switches read without the
  // null test are off when absent.
  UseFastJoins = !v || startsWithOne(v);
  UseNumericKeyForOB = startsWithOne(getConnectionValue(parser, "UNKFOB", "UseNumericKeyForOB", nullptr));
  UseDateKeyForOB = startsWithOne(getConnectionValue(parser, "UDKFOB", "UseDateKeyForOB", nullptr));
  v = getConnectionValue(parser, "UKFL", "UseKeyForLike", nullptr);
  UseKeyForLike = !v || startsWithOne(v);
  IndexCompatibility = startsWithOne(getConnectionValue(parser, "IC", "IndexCompatibility", nullptr));
  v = getConnectionValue(parser, "ISI", "IntlSortedIndexes", nullptr);
  // Without the attribute the choice follows IntlLanguage.
  IntlSortedIndexes = v ? startsWithOne(v) : IntlLanguage;
  AlwaysApplyTranslation = startsWithOne(getConnectionValue(parser, "AAT", "AlwaysApplyTranslation", nullptr));
  v = getConnectionValue(parser, "ULN", "UseLongNames", nullptr);
  UseLongFileNames = !v || startsWithOne(v);
  // An absent attribute keeps the value SupportsNotNull already has, so the check below applies to
  // that value as well.
  if ((v = getConnectionValue(parser, "ANC", "AllowNullConstraints", nullptr))) SupportsNotNull = startsWithOne(v);
  // Only the two FoxPro 3 types keep the setting. For the others it is switched off with a
  // warning, and the connect goes on.
  if (SupportsNotNull && DbType != DBF_FOXPRO_3 && DbType != DBF_FOXPRO_3_DB) {
    utAddWarning(1205);
    SupportsNotNull = false;
  }
  // Emptied first, so a connect without the attribute does not keep an extension from an earlier
  // one.
  DataFileExtension[0] = '\0';
  if ((v = getConnectionValue(parser, "DFE", "DataFileExtension", nullptr))) {
    if (!verifyExtension(v)) {
      utCurrentErrors().addOdbcError(80) << ": DataFileExtension=" << v
                                         << " is not accepted; DataFileExtension takes 1 to 3 characters, none of / : . , ( ) |"
                                            " or blanks, and not the extension of a memo, index or container file";
      return UTFAILURE;
    }
    size_t n = std::strlen(v);
    for (size_t i = 0; i < n && i < 3; ++i) {
      // Only Upper changes the case; with Lower the text stays as typed.
      DataFileExtension[i] = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(v[i]))) : v[i];
    }
    // The terminator follows the last character copied: "ab" puts it at index 2, a full three
    // characters at index 3.
    DataFileExtension[n < 3 ? n : 3] = '\0';
  }
  FastInsensitiveLike = startsWithOne(getConnectionValue(parser, "FIL", "FastInsensitiveLike", nullptr));
  ExtraPrecisionForDecimals = startsWithOne(getConnectionValue(parser, "EPFD", "ExtraPrecisionForDecimals", nullptr));
  v = getConnectionValue(parser, "PIK", "PartitionIndexKeys", nullptr);
  // By default the opposite of IntlSortedIndexes as settled above: with ISI=1 and no PIK,
  // partitioning is off.
  PartitionIndexKeys = v ? startsWithOne(v) : !IntlSortedIndexes;
  // Absent counts leave LockTimeout and LockEscalation as they are. The first bad one ends the
  // test, so only one error is added.
  if (utFailed(readCount(getConnectionValue(parser, "LTO", "LockTimeout", nullptr), "LockTimeout", LockTimeout)) ||
      utFailed(readCount(getConnectionValue(parser, "LESC", "LockEscalation", nullptr), "LockEscalation",
                         LockEscalation)))
    return UTFAILURE;
  if (utFailed(readCharacterSets(parser))) return UTFAILURE;
  AllowPathsOutside = startsWithOne(getConnectionValue(parser, "APO", "AllowPathsOutside", nullptr));
  IgnoreIndexes = startsWithOne(getConnectionValue(parser, "IGI", "IgnoreIndexes", nullptr));
  if (utFailed(resolveDatabase(parser))) return UTFAILURE;
  return createAliases(parser);
}

UtStatus DbfConnection::readCharacterSets(UtValueParser& parser) {
  const char* v = getConnectionValue(parser, "ACS", "ApplicationCharset", "UTF-8");
  DbfCodePage side;
  // A code page without a charset needs no converter; any other must be convertible to and from
  // UTF-8 as isAvailable reports it.
  if (!dbfCodePageFromName(v, side) || (!side.isNone() && !UtTextConverter::isAvailable(side.Charset, "UTF-8"))) {
    utCurrentErrors().addOdbcError(80) << ": ApplicationCharset " << v;
    return UTFAILURE;
  }
  ApplicationCharset = side.Charset;
  // Both attributes go through the same steps. Each page is cleared before its attribute is read,
  // so a page from an earlier connect does not survive when the attribute is absent.
  for (auto [abbreviation, keyword, page] : {std::tuple{"DCP", "DefaultCodePage", &DefaultCodePage},
                                             std::tuple{"FCP", "ForceCodePage", &ForcedCodePage}}) {
    *page = DbfCodePage{};
    // An absent value is no error; only a name that is present and unknown fails.
    if ((v = getConnectionValue(parser, abbreviation, keyword, nullptr)) && !dbfCodePageFromName(v, *page)) {
      utCurrentErrors().addOdbcError(80) << ": " << keyword << " " << v;
      return UTFAILURE;
    }
  }
  ReplaceUndefinedCharacters = startsWithOne(getConnectionValue(parser, "RUC", "ReplaceUndefinedCharacters", nullptr));
  return UTSUCCESS;
}

// For a container, the name must be a regular file, otherwise error 1273. For the other types
// resolveDatabase has already checked the directory.
UtStatus DbfConnection::connectLogon() {
  if (DbType == DBF_FOXPRO_3_DB) {
    // The database container is opened by the container code; until it exists the logon
    // checks that the container file is there.
    struct stat st{};
    if (stat(DatabaseName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      utAddError(1273) << ": " << DatabaseName;
      return UTFAILURE;
    }
  }
  return openTables();
}

// Builds the table source from the current members and opens the SQL session on it. Whatever was
// open is closed first, so the function can be called repeatedly. A new setting must be copied
// here as well, or the table source does not see it.
UtStatus DbfConnection::openTables() {
  closeTables();
  DbfCursorSettings s;
  if (DbType == DBF_FOXPRO_3_DB) {
    // Tables of a container lie beside it unless the container names another place.
    const size_t slash = DatabaseName.rfind('/');
    // "/data/shop.dbc" gives "/data" and "shop.dbc" gives ".". For "/shop.dbc" the slash is at 0,
    // and the length of 1 keeps "/" instead of an empty name.
    s.Directory = slash == std::string::npos ? std::string(".") : DatabaseName.substr(0, slash ? slash : 1);
  } else {
    s.Directory = DatabaseName;
  }
  s.DbfExtension = getDbfExt();
  // setExtensions writes all entries in one case, so one letter is enough to tell which.
  s.UpperCaseExtensions = Extensions.Ext[DBF_EXT_DBT][0] == 'D';
  s.CreateType = DbType;
  s.LockingScheme = LockingScheme;
  s.LockingGranularity = LockingGranularity;
  s.LockTimeout = LockTimeout;
  s.LockEscalation = LockEscalation;
  s.SupportsNotNull = SupportsNotNull;
  s.OpenReadOnly = OpenReadOnly;
  s.ExtraPrecisionForDecimals = ExtraPrecisionForDecimals;
  s.AlwaysApplyTranslation = AlwaysApplyTranslation;
  s.UseFastJoins = UseFastJoins;
  s.IntlSortedIndexes = IntlSortedIndexes;
  s.UseKeyForLike = UseKeyForLike;
  s.FastInsensitiveLike = FastInsensitiveLike;
  s.UseNumericKeyForOB = UseNumericKeyForOB;
  s.UseDateKeyForOB = UseDateKeyForOB;
  s.IndexCompatibility = IndexCompatibility;
  s.PartitionIndexKeys = PartitionIndexKeys;
  s.InsideDatabaseContainer = DbType == DBF_FOXPRO_3_DB;
  s.ApplicationCharset = ApplicationCharset;
  s.DefaultCodePage = DefaultCodePage;
  s.ForcedCodePage = ForcedCodePage;
  s.ReplaceUndefinedCharacters = ReplaceUndefinedCharacters;
  s.AllowPathsOutside = AllowPathsOutside;
  s.IgnoreIndexes = IgnoreIndexes;
  s.Durability = Durability;
  TableSource = std::make_unique<DbfTableSource>(std::move(s));
  // A nonzero status is a failure. The source is released then, so a non-null TableSource means
  // that its session was opened; getTable and isFileOpen rely on that.
  if (openSqlSession(*TableSource)) {
    TableSource.reset();
    return UTFAILURE;
  }
  return UTSUCCESS;
}

// The session goes first because it was opened on a reference to the table source. openTables also
// comes here on a first connect, when nothing is open yet.
void DbfConnection::closeTables() {
  closeSqlSession();
  TableSource.reset();
  TableList.clear();
  NextTable = 0;
}

// Returns one table name per call. The call with `first` takes the list and restarts at its
// beginning, and later calls step through that same list, so tables created meanwhile appear only
// after the next `first`. The end is UTSUCCESS with `found` false.
UtStatus DbfConnection::getTable(std::string& name, bool& found, const std::string& qualifier, const std::string&,
                                 bool first) {
  name.clear();
  found = false;
  // Without an open source there are simply no tables, which is not an error.
  if (!TableSource) return UTSUCCESS;
  if (first) {
    TableList.clear();
    NextTable = 0;
    // Tables inside a database container are listed by the container code; until it exists
    // a container connection lists the table files beside the container.
    if (TableSource->listTables(qualifier, "*", TableList)) return UTFAILURE;
  }
  if (NextTable >= TableList.size()) return UTSUCCESS;
  name = TableList[NextTable++];
  found = true;
  return UTSUCCESS;
}

bool DbfConnection::isFileOpen(const std::string& path) { return TableSource && TableSource->isFileOpen(path); }

// Completes the connect. Directory-based types go straight on; a container needs a file name,
// which may call for a prompt and an added extension first.
UtStatus DbfConnection::connectLogonDialogStart(SQLHWND, SQLUSMALLINT prompt, UtValueParser& parser) {
  if (DbType != DBF_FOXPRO_3_DB) return finishConnect(parser);
  // SQL_DRIVER_PROMPT asks in any case, SQL_DRIVER_NOPROMPT never, and the remaining modes only
  // when the name is missing.
  if (prompt == SQL_DRIVER_PROMPT || (prompt != SQL_DRIVER_NOPROMPT && DatabaseName.empty())) {
    if (selectDatabase() == 0) return UTSUCCESS;  // cancelled: not connected
    // The selection offers no other name on this platform: the current one stands.
  }
  // Tested after the selection because that leaves DatabaseName unchanged, so the name can still
  // be empty here.
  if (DatabaseName.empty()) {
    utCurrentErrors().addOdbcError(60, 6013);
    return UTFAILURE;
  }
  if (bosGetExtension(DatabaseName).empty()) {
    std::string withExt;
    // The result goes to a local string first, so DatabaseName is replaced only on success.
    if (utFailed(bosReplaceExtension(DatabaseName, getDbcExt(), &withExt))) return UTFAILURE;
    DatabaseName = withExt;
  }
  if (prompt != SQL_DRIVER_NOPROMPT && !DataSource.empty()) {
    // The mode decides which odbc.ini the write goes to and applies beyond this call, so it is set
    // to the user's file for the write and put back to both afterwards.
    SQLSetConfigMode(ODBC_USER_DSN);
    SQLWritePrivateProfileString(DataSource.c_str(), "Database", DatabaseName.c_str(), "odbc.ini");
    SQLSetConfigMode(ODBC_BOTH_DSN);
  }
  // The parser must hold the name with its extension before finishConnect receives it.
  parser.setValue("Database", DatabaseName);
  return finishConnect(parser);
}

bool DbfConnection::getAskedForInfo(U16 infoType, BaseInfoValue& value) {
  DbfInfoContext ctx;
  ctx.Type = DbType;
  ctx.UseLongFileNames = UseLongFileNames;
  ctx.CaseInsensitiveFieldNames = CaseInsensitiveFieldNames;
  ctx.MacFileInfo = MacFileInfo;
  return dbfGetAskedForInfo(ctx, infoType, value);
}

BaseOptionResult DbfConnection::getConnectOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER bufferLength,
                                                 SQLINTEGER* stringLength) {
  if (option == DBF_OPTION_IS_DBF_DRIVER) {
    // Either output pointer may be null; the caller then gets only the other part.
    if (value) *static_cast<SQLUINTEGER*>(value) = 1;
    if (stringLength) *stringLength = sizeof(SQLUINTEGER);
    return BaseOptionResult::Handled;
  }
  if (option == DBF_OPTION_CREATE_TYPE) {
    SQLRETURN rc = baseCopyOutString(dbfCreateTypeName(DbType), value, bufferLength, stringLength);
    // Only SQL_ERROR counts as failed, so a name cut short by a small buffer is still handled.
    return rc == SQL_ERROR ? BaseOptionResult::Failed : BaseOptionResult::Handled;
  }
  // Tells the caller that the option belongs to someone else; no error is added.
  return BaseOptionResult::NotMine;
}

BaseOptionResult DbfConnection::setConnectOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER stringLength) {
  if (option == DBF_OPTION_CREATE_TYPE) {
    std::string_view name;
    if (!value) {
      baseAddState("HY009", "Invalid use of null pointer");
      return BaseOptionResult::Failed;
    }
    if (!baseInputString(static_cast<SQLCHAR*>(value), stringLength, name)) return BaseOptionResult::Failed;
    // The string_view selects the overload that checks the name and adds the error itself.
    return utFailed(setCreateType(name)) ? BaseOptionResult::Failed : BaseOptionResult::Handled;
  }
  if (option == DBF_OPTION_IS_DBF_DRIVER) {
    baseAddState("HY092", "Invalid attribute/option identifier: option 1044 is read-only");
    return BaseOptionResult::Failed;
  }
  return BaseOptionResult::NotMine;
}

// Undoes openTables only; the settings read by connectInit stay in the members.
void DbfConnection::drvrSetToAllocatedState() { closeTables(); }

UtStatus DbfConnection::createAliases(UtValueParser&) {
  // CHARACTER and NUMBER name the rows of C and N for CREATE TABLE; the CREATE TABLE code asks
  // for them through getTypeInfoIndex('C') / getTypeInfoIndex('N').
  return UTSUCCESS;
}
