// The catalog functions of the engine's statement: tables from the connection's enumeration
// (getTable), columns and statistics from the tables' shared descriptors, the record number as
// the best row identifier. Catalog names are directories; there are no schemas, primary or
// foreign keys (the framework's empty sets of the standard shapes answer those).
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "base/catalog_results.h"
#include "flat/cursor.h"
#include "flat/engine_errors.h"
#include "flat/flat_connection.h"
#include "flat/flat_statement.h"
#include "flat/sql_lexer.h"

namespace {

// The cast comes first because std::toupper is undefined for a negative argument other than EOF,
// and a plain char above 127 may be negative.
char upperAscii(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// A catalog search pattern: '%' any run, '_' one character, '\' escapes the next character.
// Letters compare without regard to case (table names are file names found either way).
bool matchPattern(std::string_view pattern, std::string_view name) {
  // Greedy matching with one point of return: starP is the pattern position after the last '%',
  // starN the place in the name where its run currently ends. For "A%C" and "ABCC" the run first
  // takes "B" and 'C' matches, but one character is left over; the run then grows to "BC", the
  // second 'C' matches and both strings are used up.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      char pc = pattern[p];
      if (pc == '%') {
        starP = ++p;
        starN = n;
        continue;
      }
      bool literal = false;
      // An escaped character is compared as itself, so "\_" fits only an underscore. A backslash
      // that ends the pattern has nothing to escape and stands for itself.
      if (pc == '\\' && p + 1 < pattern.size()) {
        pc = pattern[p + 1];
        literal = true;
      }
      if ((!literal && pc == '_') || upperAscii(pc) == upperAscii(name[n])) {
        p += literal ? 2 : 1;
        ++n;
        continue;
      }
    }
    // Without an earlier '%' a mismatch is final. Otherwise the last '%' takes one more character
    // and matching resumes just after it.
    if (starP == std::string_view::npos) return false;
    p = starP;
    n = ++starN;
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  // Pattern text left over after the name's end means no match; only trailing '%' may be left, as
  // they fit an empty run.
  return p == pattern.size();
}

// Null and "%" both mean no restriction. An empty text is not the same: engineTables tells its
// enumerations by it.
bool isAll(const BaseCatalogName& n) { return n.IsNull || n.Text == "%"; }
// A null argument does not count as empty, so leaving out an argument does not turn a table search
// into an enumeration.
bool isEmptyText(const BaseCatalogName& n) { return !n.IsNull && n.Text.empty(); }

// Whether the list of table types ("TABLE,'VIEW'") asks for ordinary tables.
bool wantsTables(const BaseCatalogName& types) {
  // A null, "%" or empty list sets no limit on the type, so tables are wanted.
  if (isAll(types) || types.Text.empty()) return true;
  size_t start = 0;
  // The "<=" still admits an empty item after a final comma; the last item moves start to size +
  // 1, which ends the loop. In "'VIEW',TABLE" the comma is at 6, so the second item runs from 7 to
  // the end at 12.
  while (start <= types.Text.size()) {
    size_t comma = types.Text.find(',', start);
    if (comma == std::string::npos) comma = types.Text.size();
    std::string item = types.Text.substr(start, comma - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\'')) item.erase(item.begin());
    while (!item.empty() && (item.back() == ' ' || item.back() == '\'')) item.pop_back();
    if (flatEqualsIgnoreCase(item, "TABLE") || item == "%") return true;
    start = comma + 1;
  }
  return false;
}

BaseValue text(const std::string& s) { return BaseValue::textOf(s); }
BaseValue num(S64 v) { return BaseValue::integer(v); }

// The directory that a catalog argument names; empty for the connection's own.
std::string qualifierOf(const BaseCatalogName& catalog) {
  // "%" falls back to the connection's own directory here; it does not search several directories.
  return catalog.IsNull || catalog.Text == "%" ? std::string() : catalog.Text;
}

}  // namespace

namespace {

// The tables of the qualifier's directory whose names match `pattern`.
UtStatus listTables(FlatConnection& con, const std::string& qualifier, std::string_view pattern,
                    std::vector<std::string>& names) {
  // On failure the list may hold the names found so far; the callers return the failure without
  // using them.
  names.clear();
  // True for the first getTable call only: it begins the enumeration, and the later calls carry it
  // on until found stays false.
  bool first = true;
  while (true) {
    std::string name;
    bool found = false;
    if (con.getTable(name, found, qualifier, "", first)) return UTFAILURE;
    first = false;
    if (!found) break;
    // The pattern is applied here, as getTable is given none.
    if (matchPattern(pattern, name)) names.push_back(name);
  }
  return UTSUCCESS;
}

// Opens `table` for its description; the cursor is the caller's.
UtStatus openForDescription(FlatConnection& con, const std::string& qualifier, const std::string& table,
                            std::unique_ptr<FlatCursor>& cursor) {
  // Cleared first, so that after a failure the caller holds no cursor from an earlier call.
  cursor.reset();
  FlatCursor* raw = nullptr;
  if (con.allocCursor(raw)) return UTFAILURE;
  // Owned at once, so that a failed openTable below also frees the cursor.
  std::unique_ptr<FlatCursor> owned(raw);
  // A success that brought no cursor becomes an error, which lets callers use the cursor without a
  // test once this function succeeds.
  if (!owned) {
    flatAddError(FLAT_ERR_NOT_SUPPORTED, "the connection gave no cursor");
    return UTFAILURE;
  }
  FlatGlobalInfo info;
  if (owned->openTable(qualifier, "", table, info, "")) return UTFAILURE;
  cursor = std::move(owned);
  return UTSUCCESS;
}

std::string catalogValue(FlatConnection& con, const std::string& qualifier) {
  // The rows name the connection's own directory rather than give an empty catalog.
  return qualifier.empty() ? con.getDatabaseName() : qualifier;
}

}  // namespace

UtStatus FlatStatement::engineTables(const BaseCatalogName& catalog, const BaseCatalogName& schema,
                                     const BaseCatalogName& table, const BaseCatalogName& tableTypes,
                                     std::unique_ptr<BaseResultSet>& result) {
  // Starts as an empty set of the standard shape, so a search that finds nothing is a success with
  // no rows.
  auto rows = baseEmptyResult(baseTablesColumns());
  const BaseValue none = BaseValue::null();
  // The enumerations of catalogs, schemas and table types.
  if (!catalog.IsNull && catalog.Text == "%" && isEmptyText(schema) && isEmptyText(table)) {
    // The connection's directory is the only catalog listed; the other columns are null, as ODBC
    // asks of this enumeration.
    rows->addRow({text(FlatOwner.getDatabaseName()), none, none, none, none});
    result = std::move(rows);
    return UTSUCCESS;
  }
  if (!schema.IsNull && schema.Text == "%" && isEmptyText(catalog) && isEmptyText(table)) {
    result = std::move(rows);  // no schemas
    return UTSUCCESS;
  }
  // Needs empty texts, not nulls: with a null catalog, schema or table the type "%" goes on to the
  // ordinary search below, where it admits tables.
  if (!tableTypes.IsNull && tableTypes.Text == "%" && isEmptyText(catalog) && isEmptyText(schema) &&
      isEmptyText(table)) {
    rows->addRow({none, none, none, text("TABLE"), none});
    result = std::move(rows);
    return UTSUCCESS;
  }
  // A list such as "VIEW" asks for nothing this engine has, and the result stays empty.
  if (wantsTables(tableTypes)) {
    const std::string qualifier = qualifierOf(catalog);
    std::vector<std::string> names;
    // The conditional makes a temporary string that lives until the call ends, which is as long as
    // listTables needs its view of it.
    if (listTables(FlatOwner, qualifier, table.IsNull ? "%" : table.Text, names)) return UTFAILURE;
    const std::string cat = catalogValue(FlatOwner, qualifier);
    for (const std::string& n : names) rows->addRow({text(cat), none, text(n), text("TABLE"), none});
  }
  result = std::move(rows);
  return UTSUCCESS;
}

UtStatus FlatStatement::engineColumns(const BaseCatalogName& catalog, const BaseCatalogName&,
                                      const BaseCatalogName& table, const BaseCatalogName& column,
                                      std::unique_ptr<BaseResultSet>& result) {
  auto rows = baseEmptyResult(baseColumnsColumns());
  const std::string qualifier = qualifierOf(catalog);
  std::vector<std::string> names;
  // The table argument is a search pattern here, unlike in engineStatistics and
  // engineSpecialColumns, which compare it as a plain name.
  if (listTables(FlatOwner, qualifier, table.IsNull ? "%" : table.Text, names)) return UTFAILURE;
  // May be null; the columns are then described from their stored type, precision and scale alone.
  FlatCursorSource* source = FlatOwner.getCursorSource();
  const std::string cat = catalogValue(FlatOwner, qualifier);
  const BaseValue none = BaseValue::null();
  for (const std::string& name : names) {
    std::unique_ptr<FlatCursor> cursor;
    if (openForDescription(FlatOwner, qualifier, name, cursor)) {
      // A file that is not a readable table is left out of a search; its error stays a warning.
      if (names.size() > 1) {
        utCurrentErrors().setWarning();
        continue;
      }
      // With a single match the caller asked for just this table, so its error is the result.
      return UTFAILURE;
    }
    // Fetched from the cursor, which stays open until all the table's rows are built. Without a
    // descriptor the table gives no rows.
    FlatSharedDesc* desc = cursor->getSharedDesc();
    for (U16 i = 0; desc && i < desc->getNumFields(); ++i) {
      const FlatSharedField& f = *desc->getSharedField(i);
      // A null column argument admits each column. Skipping one does not renumber the others, as
      // the ordinal comes from i.
      if (!column.IsNull && !matchPattern(column.Text, f.getName())) continue;
      BaseColumnInfo info;
      if (source) source->describeColumn(f, info);
      else flatDescribeColumn(f.getType(), f.getPrecision(), f.getScale(), f.isNullable(), info);
      const S16 type = info.SqlType;
      const bool isChar = type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR || type == SQL_WCHAR ||
                          type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
      const bool isBinary = type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
      const bool isExact = type == SQL_NUMERIC || type == SQL_DECIMAL;
      const bool isNumber = isExact || type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_BIGINT ||
                            type == SQL_DOUBLE || type == SQL_FLOAT || type == SQL_REAL || type == SQL_TINYINT;
      // Sizes above 2147483647 are cut to that value, the largest a signed 32-bit integer column
      // can hold.
      const S64 size = info.ColumnSize > 0x7fffffffULL ? 0x7fffffff : static_cast<S64>(info.ColumnSize);
      // Character columns give their length in bytes when it is known, otherwise their size. Types
      // that the switch does not name keep this value.
      S64 bufferLength = isChar && info.OctetLength ? static_cast<S64>(info.OctetLength) : size;
      switch (type) {
        case SQL_NUMERIC:
        // ODBC counts a sign and a decimal point besides the digits: a size of 10 gives 12.
        case SQL_DECIMAL: bufferLength = size + 2; break;
        case SQL_INTEGER: bufferLength = 4; break;
        case SQL_SMALLINT: bufferLength = 2; break;
        case SQL_BIGINT: bufferLength = 8; break;
        case SQL_DOUBLE:
        case SQL_FLOAT: bufferLength = 8; break;
        case SQL_REAL: bufferLength = 4; break;
        case SQL_BIT: bufferLength = 1; break;
        // Date and time values are transferred as C structures: three 2-byte fields make 6 bytes,
        // and a timestamp's six such fields with a 4-byte fraction make 16.
        case SQL_TYPE_DATE: bufferLength = 6; break;
        case SQL_TYPE_TIME: bufferLength = 6; break;
        case SQL_TYPE_TIMESTAMP: bufferLength = 16; break;
        default: break;
      }
      const bool dateTime = type == SQL_TYPE_DATE || type == SQL_TYPE_TIME || type == SQL_TYPE_TIMESTAMP;
      // Null, not 0, where decimal digits do not apply, as for character and approximate numeric
      // types.
      const BaseValue digits = isExact || type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_BIGINT ||
                                       type == SQL_TYPE_TIMESTAMP
                                   ? num(info.DecimalDigits)
                                   : none;
      // The values must keep the column order of SQLColumns. Dates and times appear twice: a date
      // has SQL_TYPE_DATE as its data type, but SQL_DATETIME with the subcode SQL_CODE_DATE in the
      // later columns. The ordinal is the position in the table, so a pattern that fits only the
      // third column still gives 3.
      rows->addRow({text(cat), none, text(name), text(f.getName()), num(type), text(info.TypeName), num(size),
                    num(bufferLength), digits, isNumber ? num(10) : none, num(info.Nullable), none,
                    info.DefaultValue.empty() ? none : text(info.DefaultValue),
                    num(dateTime ? SQL_DATETIME : type),
                    type == SQL_TYPE_DATE ? num(SQL_CODE_DATE)
                    : type == SQL_TYPE_TIME ? num(SQL_CODE_TIME)
                    : type == SQL_TYPE_TIMESTAMP ? num(SQL_CODE_TIMESTAMP)
                                                 : none,
                    isChar || isBinary ? num(bufferLength) : none,
                    num(i + 1),
                    text(info.Nullable == SQL_NO_NULLS ? "NO" : info.Nullable == SQL_NULLABLE ? "YES" : "")});
    }
  }
  result = std::move(rows);
  return UTSUCCESS;
}

UtStatus FlatStatement::engineStatistics(const BaseCatalogName& catalog, const BaseCatalogName&,
                                         const BaseCatalogName& table, U16 unique, U16,
                                         std::unique_ptr<BaseResultSet>& result) {
  auto rows = baseEmptyResult(baseStatisticsColumns());
  const std::string qualifier = qualifierOf(catalog);
  std::vector<std::string> names;
  // All tables are listed and compared by name below, because the argument is no pattern here: an
  // underscore in it must not match another character.
  if (listTables(FlatOwner, qualifier, "%", names)) return UTFAILURE;
  const BaseValue none = BaseValue::null();
  for (const std::string& name : names) {
    if (!flatEqualsIgnoreCase(name, table.Text)) continue;
    std::unique_ptr<FlatCursor> cursor;
    if (openForDescription(FlatOwner, qualifier, name, cursor)) return UTFAILURE;
    FlatSharedDesc* desc = cursor->getSharedDesc();
    // The table's own row: its cardinality (records in the file, deleted ones included).
    const std::string cat = catalogValue(FlatOwner, qualifier);
    // Comes before the index rows and whatever the unique argument asks, with the index columns
    // null.
    rows->addRow({text(cat), none, text(name), none, none, none, num(SQL_TABLE_STAT), none, none, none,
                  num(desc ? desc->getRecordCount() : 0), none, none});
    // One row per key component of each index, in the order ODBC gives: NON_UNIQUE, TYPE,
    // INDEX_QUALIFIER (the index file), INDEX_NAME, ORDINAL_POSITION. A component that names
    // a column (alone, or inside UPPER, LOWER, DTOS, STR ...) gives the column; any other the
    // component's expression text.
    std::vector<FlatFileIndex*> indexes;
    // The pointers are not freed here, and their last use comes before the cursor closes at the
    // end of this pass.
    if (cursor->listIndexes(indexes)) return UTFAILURE;
    struct Entry {
      bool NonUnique;
      std::string Qualifier;
      FlatFileIndex* Index;
    };
    std::vector<Entry> entries;
    for (FlatFileIndex* ix : indexes) {
      if (ix->Parts.empty()) continue;  // an index file that cannot be read: nothing to say
      const bool nonUnique = !(ix->Unique || ix->AnsiUnique);
      // SQL_INDEX_UNIQUE narrows the result to unique indexes; any other value lets both kinds
      // through.
      if (unique == SQL_INDEX_UNIQUE && nonUnique) continue;
      // Only the last part of the path is shown: "data/cust.idx" gives "cust.idx".
      const size_t slash = ix->FileName.find_last_of('/');
      entries.push_back({nonUnique, slash == std::string::npos ? ix->FileName : ix->FileName.substr(slash + 1), ix});
    }
    // Unique indexes come first. TYPE needs no comparison, since each index row has the same one.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.NonUnique != b.NonUnique) return !a.NonUnique;
      if (a.Qualifier != b.Qualifier) return a.Qualifier < b.Qualifier;
      return a.Index->Name < b.Index->Name;
    });
    for (const Entry& e : entries) {
      const FlatFileIndex& ix = *e.Index;
      for (size_t k = 0; k < ix.Parts.size(); ++k) {
        const FlatIndexKeyPart& part = ix.Parts[k];
        // A negative Column means that the component names no column. It is tested before the
        // cast, which would turn it into a huge index.
        const FlatSharedField* field = desc && part.Column >= 0 ? desc->getSharedField(static_cast<size_t>(part.Column)) : nullptr;
        // The direction belongs to the whole index, so its components share it. A negative
        // KeyCount means the number of keys is not known and gives null.
        rows->addRow({text(cat), none, text(name), num(e.NonUnique ? SQL_TRUE : SQL_FALSE), text(e.Qualifier),
                      text(ix.Name), num(SQL_INDEX_OTHER), num(static_cast<S64>(k + 1)),
                      text(field ? field->getName() : part.Text), text(ix.Descending ? "D" : "A"),
                      ix.KeyCount >= 0 ? num(ix.KeyCount) : none, none,
                      ix.ForExpression.empty() ? none : text(ix.ForExpression)});
      }
    }
    // At most one table is described; a name that fits none gives an empty set, not an error.
    break;
  }
  result = std::move(rows);
  return UTSUCCESS;
}

UtStatus FlatStatement::engineSpecialColumns(U16 identifierType, const BaseCatalogName& catalog,
                                             const BaseCatalogName&, const BaseCatalogName& table, U16 scope, U16,
                                             std::unique_ptr<BaseResultSet>& result) {
  auto rows = baseEmptyResult(baseSpecialColumnsColumns());
  // Record numbers identify a row until the table is packed: they hold for a transaction, not
  // for a whole session. Row versions do not exist.
  if (identifierType != SQL_BEST_ROWID || scope == SQL_SCOPE_SESSION) {
    result = std::move(rows);
    return UTSUCCESS;
  }
  const std::string qualifier = qualifierOf(catalog);
  std::vector<std::string> names;
  if (listTables(FlatOwner, qualifier, "%", names)) return UTFAILURE;
  for (const std::string& name : names) {
    if (!flatEqualsIgnoreCase(name, table.Text)) continue;
    std::unique_ptr<FlatCursor> cursor;
    if (openForDescription(FlatOwner, qualifier, name, cursor)) return UTFAILURE;
    // The SQL name of the record number: ROWID unless a column takes that name.
    FlatSharedDesc* desc = cursor->getSharedDesc();
    std::string pseudo;
    // The order is that of flatKeyedQueryText, so both settle on the same name. A table with a
    // column "RowId" gives _ROWID_, as case does not count.
    for (const char* candidate : {"ROWID", "_ROWID_", "OID"}) {
      bool taken = false;
      for (U16 i = 0; desc && i < desc->getNumFields(); ++i)
        taken = taken || flatEqualsIgnoreCase(desc->getSharedField(i)->getName(), candidate);
      if (!taken) {
        pseudo = candidate;
        break;
      }
    }
    // When columns take all three names, the record number cannot be reached in SQL and the set
    // stays empty.
    if (!pseudo.empty())
      rows->addRow({num(SQL_SCOPE_TRANSACTION), text(pseudo), num(SQL_INTEGER), text("INTEGER"), num(10), num(4),
                    num(0), num(SQL_PC_PSEUDO)});
    break;
  }
  result = std::move(rows);
  return UTSUCCESS;
}
