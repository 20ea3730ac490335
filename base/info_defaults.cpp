// Default SQLGetInfo answers, one case per information type in ascending order of the code.
// The values describe the SQL that SQLite runs for the engine (SQL-92 entry level, outer
// joins of all kinds, no procedures, views or privileges), forward-only and static cursors
// with SQLGetData in any order, and transactions over data changes with read-committed reads.
#include "base/info_defaults.h"

namespace {

// What static and keyset-driven cursors both do (SQL_STATIC/KEYSET_CURSOR_ATTRIBUTES1).
constexpr U32 SCROLLABLE_CURSOR_ATTRIBUTES1 =
    SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE | SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_POS_POSITION |
    SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE | SQL_CA1_POS_REFRESH | SQL_CA1_POSITIONED_UPDATE |
    SQL_CA1_POSITIONED_DELETE | SQL_CA1_SELECT_FOR_UPDATE | SQL_CA1_BULK_ADD | SQL_CA1_BOOKMARK |
    SQL_CA1_BULK_UPDATE_BY_BOOKMARK | SQL_CA1_BULK_DELETE_BY_BOOKMARK | SQL_CA1_BULK_FETCH_BY_BOOKMARK;

// The SQL_CVT_ constants are separate bits, so families can be joined with | without one hiding
// another. No family holds an interval bit, which agrees with the zero answers for the two
// interval conversions further down.
constexpr U32 CHARACTER_TYPES = SQL_CVT_CHAR | SQL_CVT_VARCHAR | SQL_CVT_LONGVARCHAR | SQL_CVT_WCHAR |
                                SQL_CVT_WVARCHAR | SQL_CVT_WLONGVARCHAR;
// SQL_CVT_BIT is counted as a number here, so SQL_CONVERT_BIT can share FROM_NUMBER with the
// integer and floating types.
constexpr U32 NUMBER_TYPES = SQL_CVT_NUMERIC | SQL_CVT_DECIMAL | SQL_CVT_INTEGER | SQL_CVT_SMALLINT |
                             SQL_CVT_TINYINT | SQL_CVT_BIGINT | SQL_CVT_FLOAT | SQL_CVT_REAL | SQL_CVT_DOUBLE |
                             SQL_CVT_BIT;
constexpr U32 BINARY_TYPES = SQL_CVT_BINARY | SQL_CVT_VARBINARY | SQL_CVT_LONGVARBINARY;
constexpr U32 DATETIME_TYPES = SQL_CVT_DATE | SQL_CVT_TIME | SQL_CVT_TIMESTAMP;

// What CONVERT/CAST accepts for a source type of each family.
constexpr U32 FROM_CHARACTER = CHARACTER_TYPES | NUMBER_TYPES | DATETIME_TYPES | BINARY_TYPES;
// Neither dates nor binary data are offered as targets for a number; an application that wants
// them has to go through a character type.
constexpr U32 FROM_NUMBER = CHARACTER_TYPES | NUMBER_TYPES;
// A date converts to a timestamp but not to a time, so SQL_CVT_TIME is left out and DATETIME_TYPES
// cannot be used. The mask works out as 0xE00301 for the character types, plus 0x8000 for the date
// and 0x20000 for the timestamp: 0xE28301.
constexpr U32 FROM_DATE = CHARACTER_TYPES | SQL_CVT_DATE | SQL_CVT_TIMESTAMP;
// The mirror image of FROM_DATE: a time may become a timestamp but not a date.
constexpr U32 FROM_TIME = CHARACTER_TYPES | SQL_CVT_TIME | SQL_CVT_TIMESTAMP;
// A timestamp holds both parts, so all three date and time targets are offered.
constexpr U32 FROM_TIMESTAMP = CHARACTER_TYPES | DATETIME_TYPES;
constexpr U32 FROM_BINARY = CHARACTER_TYPES | BINARY_TYPES;

// SQLite keywords and the driver's own statement words that are not ODBC reserved words.
constexpr const char* KEYWORDS =
    "ABORT,AFTER,ANALYZE,ATTACH,AUTOINCREMENT,BEFORE,CONFLICT,DATABASE,DETACH,EACH,EXCLUSIVE,EXPLAIN,"
    "FAIL,GLOB,IF,IGNORE,INDEXED,INSTEAD,ISNULL,LIMIT,NOTNULL,OFFSET,PACK,PLAN,PRAGMA,QUERY,RAISE,"
    "RECURSIVE,REGEXP,REINDEX,RELEASE,RENAME,REPLACE,ROW,SAVEPOINT,TEMP,TRIGGER,VACUUM,VERIFY,VIRTUAL,"
    "WITHOUT";

// The three helpers store the answer and return true, which lets a case be a single return
// statement. Texts passed here are literals or KEYWORDS, so they last as long as the program. The
// helper chosen has to match the kind of value ODBC defines for the information type, because an
// application supplies a buffer of that kind.
bool str(BaseInfoValue& out, const char* text) {
  out = BaseInfoValue::string(text);
  return true;
}
// For the types ODBC defines as 16-bit values. A 32-bit mask must not come this way: the parameter
// would cut 0x20000 down to 0.
bool small(BaseInfoValue& out, U16 n) {
  out = BaseInfoValue::small(n);
  return true;
}
// For bit masks and 32-bit numbers; many masks need the width, as SQL_CVT_TIMESTAMP alone is
// 0x20000.
bool integer(BaseInfoValue& out, U32 n) {
  out = BaseInfoValue::integer(n);
  return true;
}

}  // namespace

// Finds the answer by the information type alone, with no connection or statement involved, so
// values that depend on one must be answered by the caller. On true, out holds the answer; on
// false, out is untouched. For example, type 23 stores the 16-bit value SQL_CB_CLOSE and returns
// true.
bool baseDefaultInfo(U16 infoType, BaseInfoValue& out) {
  switch (infoType) {
    // For the limits in this table, 0 is ODBC's way to say that there is no fixed limit or that it
    // is unknown; it does not mean that none are allowed.
    case SQL_MAX_DRIVER_CONNECTIONS: return small(out, 0);            // 0
    case SQL_MAX_CONCURRENT_ACTIVITIES: return small(out, 0);         // 1
    case SQL_DRIVER_NAME: return str(out, "ZMdbf17.so");              // 6
    case SQL_DRIVER_VER: return str(out, "01.00.0000");               // 7
    case SQL_FETCH_DIRECTION:                                         // 8
      return integer(out, SQL_FD_FETCH_NEXT | SQL_FD_FETCH_FIRST | SQL_FD_FETCH_LAST | SQL_FD_FETCH_PRIOR |
                              SQL_FD_FETCH_ABSOLUTE | SQL_FD_FETCH_RELATIVE);
    case SQL_ODBC_API_CONFORMANCE: return small(out, SQL_OAC_LEVEL1);  // 9
    case SQL_ODBC_VER: return str(out, "03.52.0000");                 // 10
    case SQL_ROW_UPDATES: return str(out, "N");                       // 11
    case SQL_ODBC_SAG_CLI_CONFORMANCE: return small(out, SQL_OSCC_COMPLIANT);  // 12
    case SQL_SERVER_NAME: return str(out, "");                        // 13
    // The C literal is a single backslash. It escapes wildcards in the pattern arguments of
    // catalog functions: A\_B names the table A_B and does not match AXB. LIKE in a statement is a
    // separate matter, covered by SQL_LIKE_ESCAPE_CLAUSE.
    case SQL_SEARCH_PATTERN_ESCAPE: return str(out, "\\");            // 14
    case SQL_ODBC_SQL_CONFORMANCE: return small(out, SQL_OSC_CORE);   // 15
    case SQL_DBMS_NAME: return str(out, "dBASE");                     // 17, the driver names its dialect
    case SQL_DBMS_VER: return str(out, "01.00.0000");                 // 18
    // This is a promise that the user can read every table SQLTables lists, so applications need
    // not check privileges first.
    case SQL_ACCESSIBLE_TABLES: return str(out, "Y");                 // 19
    case SQL_ACCESSIBLE_PROCEDURES: return str(out, "N");             // 20
    case SQL_PROCEDURES: return str(out, "N");                        // 21
    // Joining NULL to a string gives NULL: 'a' || NULL is NULL, not 'a'.
    case SQL_CONCAT_NULL_BEHAVIOR: return small(out, SQL_CB_NULL);    // 22
    // Tells applications that a commit closes open cursors but keeps prepared statements, which
    // can be executed again without a new SQLPrepare. The rollback answer below says the same;
    // SQL_CB_DELETE would make applications prepare again, and SQL_CB_PRESERVE would let them go
    // on fetching.
    case SQL_CURSOR_COMMIT_BEHAVIOR: return small(out, SQL_CB_CLOSE);    // 23
    case SQL_CURSOR_ROLLBACK_BEHAVIOR: return small(out, SQL_CB_CLOSE);  // 24
    case SQL_DATA_SOURCE_READ_ONLY: return str(out, "N");             // 25
    // Changes go to the files at once: other connections see them before the commit.
    case SQL_DEFAULT_TXN_ISOLATION: return integer(out, SQL_TXN_READ_UNCOMMITTED);  // 26
    // Goes together with SQL_ORDER_BY_COLUMNS_IN_SELECT, which is "N": a sort key may be an
    // expression and need not appear in the select list.
    case SQL_EXPRESSIONS_IN_ORDERBY: return str(out, "Y");            // 27
    // Names are matched without regard to case and kept in the case they were written in.
    // SQL_QUOTED_IDENTIFIER_CASE gives the same answer, so quoting a name does not make it
    // case-sensitive.
    case SQL_IDENTIFIER_CASE: return small(out, SQL_IC_MIXED);        // 28
    case SQL_IDENTIFIER_QUOTE_CHAR: return str(out, "\"");            // 29
    // The same 128 is answered for cursor names, table names and SQL_MAX_IDENTIFIER_LEN; a change
    // to one should be checked against the others.
    case SQL_MAX_COLUMN_NAME_LEN: return small(out, 128);             // 30
    case SQL_MAX_CURSOR_NAME_LEN: return small(out, 128);             // 31
    case SQL_MAX_SCHEMA_NAME_LEN: return small(out, 0);               // 32
    case SQL_MAX_PROCEDURE_NAME_LEN: return small(out, 0);            // 33
    case SQL_MAX_CATALOG_NAME_LEN: return small(out, 1024);           // 34, a directory path
    case SQL_MAX_TABLE_NAME_LEN: return small(out, 128);              // 35
    case SQL_MULT_RESULT_SETS: return str(out, "N");                  // 36
    // Transactions may be open on several connections at once, which is also what
    // BaseEnv::SQLTransact works through when it ends them one by one.
    case SQL_MULTIPLE_ACTIVE_TXN: return str(out, "Y");               // 37
    case SQL_OUTER_JOINS: return str(out, "Y");                       // 38
    case SQL_SCHEMA_TERM: return str(out, "");                        // 39
    case SQL_PROCEDURE_TERM: return str(out, "");                     // 40
    // Read together with SQL_CATALOG_LOCATION, which is SQL_CL_START, and the quote character: an
    // application puts the directory first and writes "dir"."table". Changing one of the three
    // changes the names that applications generate.
    case SQL_CATALOG_NAME_SEPARATOR: return str(out, ".");            // 41
    case SQL_CATALOG_TERM: return str(out, "directory");              // 42
    // Read-only and locking concurrency, with no optimistic kind. The ATTRIBUTES2 masks of the
    // forward-only, static and keyset-driven cursors repeat this pair in their own bits and have
    // to stay in step.
    case SQL_SCROLL_CONCURRENCY: return integer(out, SQL_SCCO_READ_ONLY | SQL_SCCO_LOCK);  // 43
    // Dynamic cursors are missing here, and so both SQL_DYNAMIC_CURSOR_ATTRIBUTES masks are 0.
    case SQL_SCROLL_OPTIONS: return integer(out, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC | SQL_SO_KEYSET_DRIVEN);  // 44
    case SQL_TABLE_TERM: return str(out, "table");                    // 45
    // Only data changes belong in a transaction; a table definition statement inside one is
    // announced as an error.
    case SQL_TXN_CAPABLE: return small(out, SQL_TC_DML);              // 46
    case SQL_USER_NAME: return str(out, "");                          // 47
    // In this mask and the four below, a set bit invites applications to write that function as an
    // {fn ...} escape, so a bit belongs there only while the escape can be carried out.
    case SQL_CONVERT_FUNCTIONS: return integer(out, BASE_INFO_CONVERT_FUNCTIONS);    // 48
    case SQL_NUMERIC_FUNCTIONS: return integer(out, BASE_INFO_NUMERIC_FUNCTIONS);    // 49
    case SQL_STRING_FUNCTIONS: return integer(out, BASE_INFO_STRING_FUNCTIONS);      // 50
    case SQL_SYSTEM_FUNCTIONS: return integer(out, BASE_INFO_SYSTEM_FUNCTIONS);      // 51
    case SQL_TIMEDATE_FUNCTIONS: return integer(out, BASE_INFO_TIMEDATE_FUNCTIONS);  // 52
    // In the SQL_CONVERT_ cases the information type names the source and the mask names the
    // targets. SQL_CONVERT_BIGINT therefore says what a BIGINT can become, not what can become a
    // BIGINT.
    case SQL_CONVERT_BIGINT: return integer(out, FROM_NUMBER);        // 53
    case SQL_CONVERT_BINARY: return integer(out, FROM_BINARY);        // 54
    case SQL_CONVERT_BIT: return integer(out, FROM_NUMBER);           // 55
    case SQL_CONVERT_CHAR: return integer(out, FROM_CHARACTER);       // 56
    case SQL_CONVERT_DATE: return integer(out, FROM_DATE);            // 57
    case SQL_CONVERT_DECIMAL: return integer(out, FROM_NUMBER);       // 58
    case SQL_CONVERT_DOUBLE: return integer(out, FROM_NUMBER);        // 59
    case SQL_CONVERT_FLOAT: return integer(out, FROM_NUMBER);         // 60
    case SQL_CONVERT_INTEGER: return integer(out, FROM_NUMBER);       // 61
    case SQL_CONVERT_LONGVARCHAR: return integer(out, FROM_CHARACTER);  // 62
    case SQL_CONVERT_NUMERIC: return integer(out, FROM_NUMBER);       // 63
    case SQL_CONVERT_REAL: return integer(out, FROM_NUMBER);          // 64
    case SQL_CONVERT_SMALLINT: return integer(out, FROM_NUMBER);      // 65
    case SQL_CONVERT_TIME: return integer(out, FROM_TIME);            // 66
    case SQL_CONVERT_TIMESTAMP: return integer(out, FROM_TIMESTAMP);  // 67
    case SQL_CONVERT_TINYINT: return integer(out, FROM_NUMBER);       // 68
    case SQL_CONVERT_VARBINARY: return integer(out, FROM_BINARY);     // 69
    case SQL_CONVERT_VARCHAR: return integer(out, FROM_CHARACTER);    // 70
    case SQL_CONVERT_LONGVARBINARY: return integer(out, FROM_BINARY);  // 71
    // The set of levels that can be chosen. It has to contain the level answered for
    // SQL_DEFAULT_TXN_ISOLATION, and here it holds nothing else.
    case SQL_TXN_ISOLATION_OPTION: return integer(out, SQL_TXN_READ_UNCOMMITTED);  // 72
    case SQL_INTEGRITY: return str(out, "N");                         // 73
    case SQL_CORRELATION_NAME: return small(out, SQL_CN_ANY);         // 74
    case SQL_NON_NULLABLE_COLUMNS: return small(out, SQL_NNC_NON_NULL);  // 75
    case SQL_DRIVER_ODBC_VER: return str(out, "03.52");               // 77
    // The only lock type is "leave as it is", matching SQL_CA1_LOCK_NO_CHANGE in the cursor masks;
    // SQLSetPos is not offered for taking or releasing a lock.
    case SQL_LOCK_TYPES: return integer(out, SQL_LCK_NO_CHANGE);      // 78
    // The older form of the SQL_CA1_POS_ bits, with SQL_POS_ADD in place of SQL_CA1_BULK_ADD. An
    // operation added to or dropped from the scrollable cursors has to be changed in both places.
    case SQL_POS_OPERATIONS:                                          // 79
      return integer(out, SQL_POS_POSITION | SQL_POS_REFRESH | SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD);
    case SQL_POSITIONED_STATEMENTS:                                   // 80
      return integer(out, SQL_PS_POSITIONED_DELETE | SQL_PS_POSITIONED_UPDATE | SQL_PS_SELECT_FOR_UPDATE);
    case SQL_GETDATA_EXTENSIONS:                                      // 81
      // Not SQL_GD_BLOCK: a forward-only cursor keeps no rows of a block to position on.
      return integer(out, SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND);
    // A bookmark is the record number: it names its row whatever the cursor does next and
    // after the row is changed.
    case SQL_BOOKMARK_PERSISTENCE: return integer(out, SQL_BP_SCROLL | SQL_BP_UPDATE);  // 82
    // A static cursor over one table's columns reads again the rows it changes or adds.
    case SQL_STATIC_SENSITIVITY: return integer(out, SQL_SS_ADDITIONS | SQL_SS_UPDATES);  // 83
    // Says that a file is seen as a table, not as a whole database. With the catalog term
    // "directory" this lets a tool ask for a directory and list the files in it as tables.
    case SQL_FILE_USAGE: return small(out, SQL_FILE_TABLE);           // 84
    // With NULL as the lowest value, NULL, 1, 2 is the ascending order and 2, 1, NULL the
    // descending one.
    case SQL_NULL_COLLATION: return small(out, SQL_NC_LOW);           // 85, NULLs sort first ascending
    case SQL_ALTER_TABLE:                                             // 86
      // Adding a column appears twice because the mask changed between versions: SQL_AT_ADD_COLUMN
      // is the ODBC 2 bit and SQL_AT_ADD_COLUMN_SINGLE the ODBC 3 one. An application of either
      // version finds the bit it tests.
      return integer(out, SQL_AT_ADD_COLUMN | SQL_AT_DROP_COLUMN | SQL_AT_ADD_COLUMN_SINGLE);
    case SQL_COLUMN_ALIAS: return str(out, "Y");                      // 87
    // Selected columns need not be in the GROUP BY list: SELECT a, b FROM t GROUP BY a is
    // accepted.
    case SQL_GROUP_BY: return small(out, SQL_GB_NO_RELATION);         // 88
    // One comma-separated string without spaces, built from adjacent literals. A line of it that
    // is followed by another must end in a comma, or two words would run together, as in
    // EXPLAINFAIL.
    case SQL_KEYWORDS: return str(out, KEYWORDS);                     // 89
    case SQL_ORDER_BY_COLUMNS_IN_SELECT: return str(out, "N");        // 90
    case SQL_SCHEMA_USAGE: return integer(out, 0);                    // 91
    case SQL_CATALOG_USAGE:                                           // 92
      // A directory qualifier may appear in data statements and in table and index definitions.
      // Procedure calls and privilege statements are left out, in line with the "N" for
      // SQL_PROCEDURES and the 0 for SQL_SQL92_GRANT.
      return integer(out, SQL_CU_DML_STATEMENTS | SQL_CU_TABLE_DEFINITION | SQL_CU_INDEX_DEFINITION);
    case SQL_QUOTED_IDENTIFIER_CASE: return small(out, SQL_IC_MIXED);  // 93
    case SQL_SPECIAL_CHARACTERS: return str(out, "");                 // 94
    case SQL_SUBQUERIES:                                              // 95
      // SQL_SQ_QUANTIFIED is absent, so applications should not generate comparisons such as x >
      // ALL (SELECT ...). SQL_SQL92_PREDICATES leaves out the quantified comparison as well.
      return integer(out, SQL_SQ_CORRELATED_SUBQUERIES | SQL_SQ_COMPARISON | SQL_SQ_EXISTS | SQL_SQ_IN);
    case SQL_UNION: return integer(out, SQL_U_UNION | SQL_U_UNION_ALL);  // 96
    case SQL_MAX_COLUMNS_IN_GROUP_BY: return small(out, 0);           // 97
    case SQL_MAX_COLUMNS_IN_INDEX: return small(out, 0);              // 98
    case SQL_MAX_COLUMNS_IN_ORDER_BY: return small(out, 0);           // 99
    case SQL_MAX_COLUMNS_IN_SELECT: return small(out, 0);             // 100
    // A real limit among zeros: an application that builds CREATE TABLE has to stop at 255
    // columns.
    case SQL_MAX_COLUMNS_IN_TABLE: return small(out, 255);            // 101
    case SQL_MAX_INDEX_SIZE: return integer(out, 0);                  // 102
    case SQL_MAX_ROW_SIZE_INCLUDES_LONG: return str(out, "N");        // 103, memos live in their own file
    case SQL_MAX_ROW_SIZE: return integer(out, 0);                    // 104
    case SQL_MAX_STATEMENT_LEN: return integer(out, 0);               // 105
    case SQL_MAX_TABLES_IN_SELECT: return small(out, 0);              // 106
    case SQL_MAX_USER_NAME_LEN: return small(out, 0);                 // 107
    case SQL_MAX_CHAR_LITERAL_LEN: return integer(out, 0);            // 108
    // The interval masks here and below qualify the TIMESTAMPADD and TIMESTAMPDIFF bits of
    // SQL_TIMEDATE_FUNCTIONS, so a change to those functions has to be made together with them.
    case SQL_TIMEDATE_ADD_INTERVALS: return integer(out, 0);          // 109
    case SQL_TIMEDATE_DIFF_INTERVALS: return integer(out, 0);         // 110
    // Long values sent during execution may be announced with SQL_DATA_AT_EXEC; with "Y" the
    // application would have to state the length in advance through SQL_LEN_DATA_AT_EXEC.
    case SQL_NEED_LONG_DATA_LEN: return str(out, "N");                // 111
    case SQL_MAX_BINARY_LITERAL_LEN: return integer(out, 0);          // 112
    case SQL_LIKE_ESCAPE_CLAUSE: return str(out, "Y");                // 113
    case SQL_CATALOG_LOCATION: return small(out, SQL_CL_START);       // 114
    case SQL_OJ_CAPABILITIES:                                         // 115
      // Has to agree with SQL_OUTER_JOINS and with SQL_SQL92_RELATIONAL_JOIN_OPERATORS, which name
      // left, right and full joins again in other forms for applications that test only one of
      // them.
      return integer(out, SQL_OJ_LEFT | SQL_OJ_RIGHT | SQL_OJ_FULL | SQL_OJ_NESTED | SQL_OJ_NOT_ORDERED |
                              SQL_OJ_INNER | SQL_OJ_ALL_COMPARISON_OPS);
    case SQL_ACTIVE_ENVIRONMENTS: return small(out, 0);               // 116
    case SQL_ALTER_DOMAIN: return integer(out, 0);                    // 117
    case SQL_SQL_CONFORMANCE: return integer(out, SQL_SC_SQL92_ENTRY);  // 118
    case SQL_DATETIME_LITERALS: return integer(out, 0);               // 119, only the {d} {t} {ts} escapes
    // No batches of statements, here and in SQL_BATCH_SUPPORT, which fits the "N" for
    // SQL_MULT_RESULT_SETS and SQL_PARC_NO_BATCH for parameter arrays.
    case SQL_BATCH_ROW_COUNT: return integer(out, 0);                 // 120
    case SQL_BATCH_SUPPORT: return integer(out, 0);                   // 121
    case SQL_CONVERT_WCHAR: return integer(out, FROM_CHARACTER);      // 122
    case SQL_CONVERT_INTERVAL_DAY_TIME: return integer(out, 0);       // 123
    case SQL_CONVERT_INTERVAL_YEAR_MONTH: return integer(out, 0);     // 124
    case SQL_CONVERT_WLONGVARCHAR: return integer(out, FROM_CHARACTER);  // 125
    case SQL_CONVERT_WVARCHAR: return integer(out, FROM_CHARACTER);   // 126
    case SQL_CREATE_ASSERTION: return integer(out, 0);                // 127
    case SQL_CREATE_CHARACTER_SET: return integer(out, 0);            // 128
    case SQL_CREATE_COLLATION: return integer(out, 0);                // 129
    case SQL_CREATE_DOMAIN: return integer(out, 0);                   // 130
    case SQL_CREATE_SCHEMA: return integer(out, 0);                   // 131
    // Only the basic statement is claimed, without the bits for temporary tables, column defaults
    // or table constraints. SQL_DROP_TABLE is just as bare: CASCADE and RESTRICT are not
    // announced.
    case SQL_CREATE_TABLE: return integer(out, SQL_CT_CREATE_TABLE);  // 132
    case SQL_CREATE_TRANSLATION: return integer(out, 0);              // 133
    case SQL_CREATE_VIEW: return integer(out, 0);                     // 134
    case SQL_DROP_ASSERTION: return integer(out, 0);                  // 136
    case SQL_DROP_CHARACTER_SET: return integer(out, 0);              // 137
    case SQL_DROP_COLLATION: return integer(out, 0);                  // 138
    case SQL_DROP_DOMAIN: return integer(out, 0);                     // 139
    case SQL_DROP_SCHEMA: return integer(out, 0);                     // 140
    case SQL_DROP_TABLE: return integer(out, SQL_DT_DROP_TABLE);      // 141
    case SQL_DROP_TRANSLATION: return integer(out, 0);                // 142
    case SQL_DROP_VIEW: return integer(out, 0);                       // 143
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1: return integer(out, 0);      // 144
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2: return integer(out, 0);      // 145
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:                         // 146
      // Six bits of SCROLLABLE_CURSOR_ATTRIBUTES1 are missing: absolute and relative fetches,
      // fetches by bookmark through SQLFetchScroll or SQLBulkOperations, and positioning on or
      // refreshing a row of the block. They need rows the cursor can return to; updating and
      // deleting by bookmark remain.
      return integer(out, SQL_CA1_NEXT | SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE |
                              SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE | SQL_CA1_SELECT_FOR_UPDATE |
                              SQL_CA1_BULK_ADD | SQL_CA1_BULK_UPDATE_BY_BOOKMARK | SQL_CA1_BULK_DELETE_BY_BOOKMARK);
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:                         // 147
      // Unlike the static and keyset-driven cursors, this one does not claim SQL_CA2_CRC_EXACT, so
      // applications must not expect an exact SQL_DIAG_CURSOR_ROW_COUNT from it.
      return integer(out, SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY | SQL_CA2_MAX_ROWS_SELECT);
    case SQL_INDEX_KEYWORDS: return integer(out, SQL_IK_ASC | SQL_IK_DESC);  // 148
    case SQL_INFO_SCHEMA_VIEWS: return integer(out, 0);               // 149
    // A keyset-driven cursor is the static cursor's row identities read again at every fetch:
    // it sees what others change and delete, and its own additions, but not others' additions.
    // The rows it deletes leave the result once it moves on from them.
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:                               // 150
      return integer(out, SCROLLABLE_CURSOR_ATTRIBUTES1);
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:                               // 151
      return integer(out, SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY |
                              SQL_CA2_SENSITIVITY_ADDITIONS | SQL_CA2_SENSITIVITY_DELETIONS |
                              SQL_CA2_SENSITIVITY_UPDATES | SQL_CA2_CRC_EXACT | SQL_CA2_MAX_ROWS_SELECT);
    // A different scale from SQL_ODBC_API_CONFORMANCE, which ODBC 2 applications read; the two
    // levels are set separately.
    case SQL_ODBC_INTERFACE_CONFORMANCE: return integer(out, SQL_OIC_CORE);  // 152
    // Executing with an array of parameters gives one row count for the whole array, not one for
    // each set.
    case SQL_PARAM_ARRAY_ROW_COUNTS: return integer(out, SQL_PARC_NO_BATCH);  // 153
    // A statement that returns rows cannot be run with an array of parameters.
    case SQL_PARAM_ARRAY_SELECTS: return integer(out, SQL_PAS_NO_SELECT);     // 154
    case SQL_SQL92_DATETIME_FUNCTIONS:                                // 155
      return integer(out, SQL_SDF_CURRENT_DATE | SQL_SDF_CURRENT_TIME | SQL_SDF_CURRENT_TIMESTAMP);
    case SQL_SQL92_FOREIGN_KEY_DELETE_RULE: return integer(out, 0);   // 156
    case SQL_SQL92_FOREIGN_KEY_UPDATE_RULE: return integer(out, 0);   // 157
    case SQL_SQL92_GRANT: return integer(out, 0);                     // 158
    case SQL_SQL92_NUMERIC_VALUE_FUNCTIONS: return integer(out, 0);   // 159
    case SQL_SQL92_PREDICATES:                                        // 160
      return integer(out, SQL_SP_BETWEEN | SQL_SP_COMPARISON | SQL_SP_EXISTS | SQL_SP_IN | SQL_SP_ISNOTNULL |
                              SQL_SP_ISNULL | SQL_SP_LIKE);
    case SQL_SQL92_RELATIONAL_JOIN_OPERATORS:                         // 161
      return integer(out, SQL_SRJO_CROSS_JOIN | SQL_SRJO_INNER_JOIN | SQL_SRJO_LEFT_OUTER_JOIN |
                              SQL_SRJO_RIGHT_OUTER_JOIN | SQL_SRJO_FULL_OUTER_JOIN | SQL_SRJO_NATURAL_JOIN);
    case SQL_SQL92_REVOKE: return integer(out, 0);                    // 162
    case SQL_SQL92_ROW_VALUE_CONSTRUCTOR:                             // 163
      return integer(out, SQL_SRVC_VALUE_EXPRESSION | SQL_SRVC_NULL);
    // Covers only the SQL-92 spellings. Forms such as SUBSTRING(x FROM 1 FOR 2) are not claimed;
    // functions reached through {fn ...} are listed in SQL_STRING_FUNCTIONS.
    case SQL_SQL92_STRING_FUNCTIONS: return integer(out, SQL_SSF_LOWER | SQL_SSF_UPPER);  // 164
    case SQL_SQL92_VALUE_EXPRESSIONS:                                 // 165
      return integer(out, SQL_SVE_CASE | SQL_SVE_CAST | SQL_SVE_COALESCE | SQL_SVE_NULLIF);
    case SQL_STANDARD_CLI_CONFORMANCE: return integer(out, SQL_SCC_XOPEN_CLI_VERSION1);  // 166
    case SQL_STATIC_CURSOR_ATTRIBUTES1:                               // 167
      return integer(out, SCROLLABLE_CURSOR_ATTRIBUTES1);
    case SQL_STATIC_CURSOR_ATTRIBUTES2:                               // 168
      return integer(out, SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY | SQL_CA2_CRC_EXACT |
                              SQL_CA2_MAX_ROWS_SELECT);
    case SQL_AGGREGATE_FUNCTIONS:                                     // 169
      return integer(out, SQL_AF_ALL | SQL_AF_AVG | SQL_AF_COUNT | SQL_AF_DISTINCT | SQL_AF_MAX | SQL_AF_MIN |
                              SQL_AF_SUM);
    case SQL_DDL_INDEX: return integer(out, SQL_DI_CREATE_INDEX | SQL_DI_DROP_INDEX);  // 170
    // INSERT takes literal values or a query. The bit for SELECT ... INTO is left out.
    case SQL_INSERT_STATEMENT: return integer(out, SQL_IS_INSERT_LITERALS | SQL_IS_INSERT_SEARCHED);  // 172
    case SQL_XOPEN_CLI_YEAR: return str(out, "1995");                 // 10000
    case SQL_CURSOR_SENSITIVITY: return integer(out, SQL_INSENSITIVE);  // 10001
    // Applications must not count on SQLDescribeParam and have to supply parameter types
    // themselves in SQLBindParameter.
    case SQL_DESCRIBE_PARAMETER: return str(out, "N");                // 10002
    // The switch for the other catalog answers: with "N" here, the term, separator, location and
    // usage given above would have no meaning.
    case SQL_CATALOG_NAME: return str(out, "Y");                      // 10003
    case SQL_COLLATION_SEQ: return str(out, "");                      // 10004
    case SQL_MAX_IDENTIFIER_LEN: return small(out, 128);              // 10005
    // No asynchronous execution; the next two answers, a count of 0 and SQL_ASYNC_DBC_NOT_CAPABLE,
    // have to change with this one.
    case SQL_ASYNC_MODE: return integer(out, SQL_AM_NONE);            // 10021
    case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS: return integer(out, 0);  // 10022
    case SQL_ASYNC_DBC_FUNCTIONS: return integer(out, SQL_ASYNC_DBC_NOT_CAPABLE);  // 10023
    case SQL_DRIVER_AWARE_POOLING_SUPPORTED: return integer(out, SQL_DRIVER_AWARE_POOLING_NOT_CAPABLE);  // 10024
    default:
      // SQL_DATA_SOURCE_NAME and SQL_DATABASE_NAME (the framework's), handles and the driver
      // manager's own types, and anything unknown.
      return false;
  }
}
