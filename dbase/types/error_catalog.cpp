#include "dbase/types/error_catalog.h"

#include <algorithm>
#include <array>

// How the SQLSTATEs were chosen:
// - Warnings carry a 01 state: 01000 (general warning), or 01S02 (option value changed) when
//   the driver turned an attribute off. Numbers that are raised both as errors and as
//   warnings (1223, 4010) carry their error state; addNativeResourceWarning turns any state
//   that is not of class 01 into 01000.
// - Faults in statement text (missing keywords, bad names, limits of the grammar) are 42000.
// - Tables that do not exist are 42S02, tables or containers that already exist 42S01,
//   indexes or tags that exist 42S11, indexes that do not exist 42S12, unknown columns 42S22.
// - Integrity violations (NOT NULL, duplicate keys in unique indexes) are 23000.
// - Data-definition statements refused inside a started transaction are 25000.
// - Damaged files, files in use, lock conflicts and other run-time failures have no standard
//   state of their own and are HY000 (general error); a memory failure is HY001.
// - Malformed connection strings and the missing database of a connection are 08001.
// Numbers 1217, 1218, 1224 and 1245 are texts appended to other entries, not entries; they
// live with the resource strings.

namespace {

constexpr auto ERROR_TABLE = std::to_array<DbfErrorEntry>({
    // Index node and header reads, table and memo files, statement limits.
    {1201, "HY000", "Cannot read the index file: a node or header is shorter than expected"},
    {1202, "42S02", "The table file to drop does not exist"},
    {1203, "01000", "The memo file header names a different table"},
    {1204, "01000", "The table name contains '~' and may be a shortened alias of a long file name"},
    {1205, "01S02", "NOT NULL constraints are available only for FoxPro 3.0 tables; the option was turned off"},
    {1213, "HY000", "The memo file is damaged: a memo block cannot be read"},
    {1214, "HY000", "The index refers to a record beyond the end of the table; rebuild the index"},
    {1216, "42000", "The FLOAT type is available only for dBASE IV and dBASE 5 tables"},
    {1219, "01000", "The index cannot be kept current and was made read only"},
    {1220, "01000", "The index key cannot be evaluated; the index is not used and the table is read only"},
    {1222, "HY000", "The dBASE index file is damaged: its header or tag directory is too short"},
    {1223, "HY000", "The multiple-index file belongs to another table"},
    {1225, "HY000", "The index entry to delete was not found; the index does not match the table"},
    {1226, "42S12", "No open index of the table has this name"},
    {1229, "HY000", "The index file name or extension is not recognised"},
    {1231, "42000", "The width of a character column must be from 1 to the limit"},
    {1232, "42000", "The width of a numeric column must be from 1 to 20"},
    {1233, "42000", "The scale of a numeric column must be smaller than its precision"},
    {1234, "HY000", "The table is in use on this connection and cannot be opened exclusively"},
    {1236, "23000", "Duplicate key value in a unique index"},
    {1237, "01000", "The index file does not exist; only its entry in the index association file was removed"},
    {1238, "HY000", "The index file is damaged"},
    {1239, "01000", "The production index of the table cannot be opened; the table is opened without it"},
    {1240, "01000", "The table is already open with another locking granularity; that granularity is used"},
    {1241, "42000", "A unique index cannot have a FOR condition"},
    {1242, "01000", "A unique index with a FOR condition cannot be kept current; the index and the table are read only"},
    {1260, "HY000", "The Clipper index file is damaged"},
    // Database containers.
    {1270, "HY000", "The statement needs a FoxPro 3.0 database connection inside a database container"},
    {1271, "42000", "A database container path is required"},
    {1272, "42000", "The database container name is longer than the longest table name"},
    {1273, "HY000", "The file is not a database container"},
    {1274, "42S01", "The database container already exists"},
    {1275, "HY000", "The database container cannot be created"},
    {1276, "HY000", "Writing the database container failed"},
    {1277, "42S01", "The memo file of the database container already exists"},
    {1278, "HY000", "The memo file of the database container cannot be created"},
    {1279, "42S11", "The index already exists"},
    {1280, "HY000", "The index file of the database container cannot be created"},
    {1281, "42S02", "The table is not in the database container"},
    {1282, "HY000", "The database container is invalid or of an unsupported version"},
    {1283, "HY000", "The database container has no field record for a column of the table"},
    {1284, "42S01", "The table is already in the database container"},
    {1285, "42000", "A table name is required"},
    {1286, "42S01", "The table is already in the database container"},
    {1287, "42S02", "The table file to add does not exist"},
    {1288, "HY000", "The table belongs to a database container"},
    {1289, "HY000", "The table header has no database back-link area"},
    {1290, "42000", "A table name is required"},
    {1291, "HY000", "The database container does not exist"},
    {1292, "42S12", "The index is not in the database container"},
    {1293, "01000", "The database container is read only; the table is opened read only"},
    {1294, "01000", "The database container is read only; the table's columns are read only"},
    {1295, "01000", "The table belongs to a database container but is opened outside it; it is read only"},
    {1296, "01000", "The table file is damaged: it ends before the records its header counts; it is opened read only"},
    {1297, "01000", "Changes of a writer that died were changed by another program since; they were left as that program wrote them"},
    {1298, "HY000", "The table's journal has a layout this driver does not know; the table cannot be opened until it is rolled back"},
    // Utility layer: locks and files.
    {1507, "HY000", "The system refused the lock"},
    {1508, "HY000", "The data is locked by another process"},
    {1509, "HY000", "Access to the file is denied"},
    // Also raised for a container record that lacks its properties: the object cannot be opened.
    {1510, "HY000", "The file or object cannot be opened"},
    {1511, "HY000", "Invalid lock request"},
    {1512, "HY000", "Lock conflict: another user holds the lock"},
    {1514, "HY000", "The region to unlock is not locked"},
    // Statement text: special statements, CREATE TABLE, CREATE INDEX, DROP INDEX.
    {3800, "42000", "Unknown statement"},
    {3801, "42000", "INDEX expected"},
    {3805, "42000", "Unknown keyword in the table's option list"},
    {3811, "42S12", "The index file does not exist"},
    {3820, "42000", "A table name is required"},
    {3821, "42000", "'(' expected"},
    {3822, "42000", "Invalid column name"},
    {3823, "42000", "The column name is too long"},
    {3824, "42000", "')' or ',' expected"},
    {3825, "42000", "Unknown data type, or a type this table type does not allow"},
    {3827, "42000", "The table name is too long"},
    {3828, "25000", "CREATE TABLE is not allowed inside a transaction"},
    {3829, "42000", "The row is wider than this table type allows"},
    {3830, "42000", "An index name is required"},
    {3831, "42000", "ON expected"},
    {3832, "42000", "A table name is required after ON"},
    {3833, "42000", "'(' expected before the index key"},
    {3834, "42000", "The index key is not closed by ')'"},
    {3835, "42000", "The tag name is longer than 10 characters"},
    {3836, "25000", "CREATE INDEX is not allowed inside a transaction"},
    {3838, "42S11", "An index or tag of this name already exists"},
    {3880, "42000", "An index name is required"},
    {3881, "42000", "A table name is required for the index"},
    {3900, "42000", "Unexpected text in the table's option list; expected"},
    {3920, "HY000", "The expression uses something that cannot be evaluated"},
    {3951, "HY000", "The index key is too long to be sorted"},
    {3961, "HY000", "Locked by another user"},
    {3966, "25000", "PACK is not allowed inside a transaction"},
    // Table files and integrity.
    {4010, "42S01", "The table file already exists"},
    {4015, "HY000", "The table file is damaged: invalid header"},
    {4016, "HY000", "The table file is encrypted"},
    {4017, "42000", "The table file must have the data-file extension"},
    {4019, "HY000", "The table file is open on this connection"},
    {4020, "42S22", "The column is not in the table"},
    {4032, "42000", "The index must be named as table.index"},
    {4034, "42000", "The index file extension does not suit this table type"},
    {4035, "HY000", "The file is open on this connection"},
    {4036, "42S02", "The table does not exist"},
    {4037, "HY000", "The table file is open on this connection"},
    {4042, "23000", "Duplicate value in a unique index"},
    {4047, "01000", "The table's code page has no conversion on this system; its text is passed as stored"},
    {4048, "01000", "No translation library is loaded for the index's character set; keys may not match"},
    {4050, "23000", "NULL is not allowed in this column (NOT NULL)"},
    {4060, "42000", "The table path lies outside the connection's data directory"},
    // Index creation.
    {4402, "42S12", "The multiple-index file does not exist and no tag name was given"},
    {4403, "42000", "The index key is too long"},
    {4404, "42S12", "The tag does not exist in the index file"},
    {4405, "42000", "A key expression for a multiple-index file needs a tag name"},
    {4406, "42000", "Tag names are allowed only for multiple-index files"},
    {4407, "42000", "An index key is required"},
    {4409, "HY000", "The index file already holds the largest number of tags"},
    {4410, "HY000", "The index file is open on this connection"},
    {4411, "42000", "A tag name must begin with a letter"},
    {4412, "42000", "A tag name may hold only letters, digits and '_'"},
    {4414, "42000", "The index key expression is too long for this index format"},
    {4415, "42000", "The FOR condition is too long for this index format"},
    {4416, "42000", "The index key is too long for a Clipper index"},
    {4418, "42000", "All columns of an index must have the same direction"},
    {4419, "42000", "dBASE III indexes cannot have a FOR condition"},
    {4420, "42000", "FOR must be followed by a logical condition in parentheses"},
    {4421, "42000", "This index format cannot be descending"},
    {4423, "42000", "An index key cannot be of memo, general or unknown type"},
    {4424, "42000", "The column is used by an index of the table; drop the index first"},
    // Connection.
    {6013, "08001", "No database container was named and prompting is not allowed"},
    // Utility layer: files, paths, memory, text.
    {30040, "HY000", "File not found"},
    {30051, "HY000", "Path not found"},
    {30060, "HY000", "Read or write error"},
    {30061, "HY000", "Disk full"},
    {30062, "HY000", "The path is too long"},
    {30063, "HY000", "Invalid argument"},
    {30064, "HY001", "Out of memory"},
    {30065, "HY000", "The initialisation file cannot be parsed"},
    {30080, "42000", "A token is too long"},
    {30081, "42000", "Quoted text or a parenthesis is not closed"},
    {30082, "08001", "The connection string is malformed"},
    {30083, "08001", "The connection string is too long"},
});

// One numbering of the standard states, used both for the bracketed state classes and for
// the ODBC state numbers. 60 is the general error: the native number given with it says
// what failed (and refines the state where the native has a specific one). 80 is an
// attribute value that the connection cannot accept.
constexpr auto STATE_TABLE = std::to_array<DbfStateNumber>({
    {2, "01000", "General warning"},
    {34, "22003", "Numeric value out of range"},
    {43, "23000", "Integrity constraint violation"},
    {52, "42S01", "Base table or view already exists"},
    {53, "42S02", "Base table or view not found"},
    {54, "42S11", "Index already exists"},
    {55, "42S12", "Index not found"},
    {56, "42S21", "Column already exists"},
    {57, "42S22", "Column not found"},
    {60, "HY000", "General error"},
    {80, "HY024", "Invalid attribute value"},
});

template <typename Row, size_t N>
constexpr bool ascendingAndUnique(const std::array<Row, N>& rows) {
  for (size_t i = 1; i < N; ++i) {
    if (rows[i - 1].Number >= rows[i].Number) return false;
  }
  return true;
}
static_assert(ascendingAndUnique(ERROR_TABLE), "error numbers must ascend without repeats");
static_assert(ascendingAndUnique(STATE_TABLE), "state numbers must ascend without repeats");

template <typename Row, size_t N>
const Row* findRow(const std::array<Row, N>& rows, U32 number) {
  auto it = std::lower_bound(rows.begin(), rows.end(), number,
                             [](const Row& row, U32 n) { return row.Number < n; });
  return it != rows.end() && it->Number == number ? &*it : nullptr;
}

}  // namespace

const DbfErrorEntry* dbfFindError(U32 number) { return findRow(ERROR_TABLE, number); }

const DbfStateNumber* dbfFindStateNumber(U32 number) { return findRow(STATE_TABLE, number); }

std::span<const DbfErrorEntry> dbfErrorTable() { return ERROR_TABLE; }

std::span<const DbfStateNumber> dbfStateNumberTable() { return STATE_TABLE; }

const char* DbfErrorCatalog::messageFor(U32 number) const {
  const DbfErrorEntry* e = dbfFindError(number);
  return e ? e->Message : nullptr;
}

const char* DbfErrorCatalog::stateFor(U32 number) const {
  const DbfErrorEntry* e = dbfFindError(number);
  return e ? e->State : nullptr;
}

const char* DbfErrorCatalog::stateForClass(S32 stateClass) const {
  if (stateClass < 0) return nullptr;
  const DbfStateNumber* s = dbfFindStateNumber(static_cast<U32>(stateClass));
  return s ? s->State : nullptr;
}

const char* DbfErrorCatalog::stateForOdbcNumber(U32 odbcNumber) const {
  const DbfStateNumber* s = dbfFindStateNumber(odbcNumber);
  return s ? s->State : nullptr;
}

const char* DbfErrorCatalog::messageForOdbcNumber(U32 odbcNumber) const {
  const DbfStateNumber* s = dbfFindStateNumber(odbcNumber);
  return s ? s->Message : nullptr;
}

void dbfRegisterErrorCatalog() {
  // Never destroyed: error entries may be made while other static objects are torn down.
  static const DbfErrorCatalog* const Catalog = new DbfErrorCatalog();
  utSetErrorCatalog(Catalog);
}

namespace {
// Registers the catalogue when the library is loaded.
[[maybe_unused]] const bool CatalogRegistered = (dbfRegisterErrorCatalog(), true);
}  // namespace
