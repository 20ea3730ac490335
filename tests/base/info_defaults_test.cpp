// Default SQLGetInfo answers: each type answers with the width ODBC defines for it (a wrong
// width corrupts the application's buffer), key answers tools depend on, and the types left
// to others.
#include <gtest/gtest.h>

#include "base/info_defaults.h"

namespace {

using Kind = BaseInfoValue::Kind;

// One value object serves all three loops, so every answer has to replace the kind left by the one
// before. ASSERT_TRUE ends the test at the first unanswered type, because the checks after it
// could otherwise read the previous type's answer.
TEST(InfoDefaults, AnswersHaveTheOdbcWidth) {
  const U16 smallTypes[] = {SQL_MAX_DRIVER_CONNECTIONS, SQL_MAX_CONCURRENT_ACTIVITIES, SQL_CONCAT_NULL_BEHAVIOR,
                            SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_TXN_CAPABLE,
                            SQL_IDENTIFIER_CASE, SQL_QUOTED_IDENTIFIER_CASE, SQL_MAX_COLUMN_NAME_LEN,
                            SQL_MAX_TABLE_NAME_LEN, SQL_MAX_CATALOG_NAME_LEN, SQL_MAX_SCHEMA_NAME_LEN,
                            SQL_MAX_IDENTIFIER_LEN, SQL_NULL_COLLATION, SQL_GROUP_BY, SQL_FILE_USAGE,
                            SQL_CORRELATION_NAME, SQL_NON_NULLABLE_COLUMNS, SQL_CATALOG_LOCATION,
                            SQL_MAX_COLUMNS_IN_TABLE, SQL_ACTIVE_ENVIRONMENTS, SQL_ODBC_API_CONFORMANCE};
  const U16 integerTypes[] = {SQL_GETDATA_EXTENSIONS, SQL_SCROLL_OPTIONS, SQL_TXN_ISOLATION_OPTION,
                              SQL_DEFAULT_TXN_ISOLATION, SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_STATIC_CURSOR_ATTRIBUTES2,
                              SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES1,
                              SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_CONVERT_CHAR, SQL_CONVERT_INTEGER,
                              SQL_STRING_FUNCTIONS, SQL_NUMERIC_FUNCTIONS, SQL_TIMEDATE_FUNCTIONS,
                              SQL_SYSTEM_FUNCTIONS, SQL_OJ_CAPABILITIES, SQL_SQL_CONFORMANCE,
                              SQL_ODBC_INTERFACE_CONFORMANCE, SQL_CATALOG_USAGE, SQL_SCHEMA_USAGE, SQL_ALTER_TABLE,
                              SQL_MAX_ROW_SIZE, SQL_MAX_INDEX_SIZE, SQL_MAX_STATEMENT_LEN, SQL_ASYNC_MODE,
                              SQL_BATCH_SUPPORT, SQL_PARAM_ARRAY_ROW_COUNTS, SQL_POS_OPERATIONS,
                              SQL_BOOKMARK_PERSISTENCE, SQL_CURSOR_SENSITIVITY, SQL_SQL92_PREDICATES,
                              SQL_AGGREGATE_FUNCTIONS, SQL_UNION, SQL_SUBQUERIES, SQL_INDEX_KEYWORDS};
  // Yes/no answers such as SQL_PROCEDURES and SQL_COLUMN_ALIAS belong here because ODBC returns
  // them as the characters "Y" or "N", not as numbers.
  const U16 stringTypes[] = {SQL_DRIVER_NAME, SQL_DRIVER_VER, SQL_DRIVER_ODBC_VER, SQL_IDENTIFIER_QUOTE_CHAR,
                             SQL_SEARCH_PATTERN_ESCAPE, SQL_CATALOG_NAME_SEPARATOR, SQL_CATALOG_TERM,
                             SQL_SCHEMA_TERM, SQL_TABLE_TERM, SQL_DATA_SOURCE_READ_ONLY, SQL_NEED_LONG_DATA_LEN,
                             SQL_MULT_RESULT_SETS, SQL_MULTIPLE_ACTIVE_TXN, SQL_ORDER_BY_COLUMNS_IN_SELECT,
                             SQL_OUTER_JOINS, SQL_KEYWORDS, SQL_LIKE_ESCAPE_CLAUSE, SQL_DESCRIBE_PARAMETER,
                             SQL_COLUMN_ALIAS, SQL_PROCEDURES, SQL_MAX_ROW_SIZE_INCLUDES_LONG,
                             SQL_XOPEN_CLI_YEAR, SQL_DBMS_NAME, SQL_DBMS_VER, SQL_SERVER_NAME, SQL_USER_NAME};
  BaseInfoValue v;
  for (U16 t : smallTypes) {
    ASSERT_TRUE(baseDefaultInfo(t, v)) << t;
    EXPECT_EQ(v.ValueKind, Kind::Small) << t;
    // Number can hold more than 16 bits, so the kind alone does not prove the answer fits. A value
    // of 65536 marked Small would reach a 16-bit buffer as 0.
    EXPECT_LE(v.Number, 0xFFFFu) << t;
  }
  for (U16 t : integerTypes) {
    ASSERT_TRUE(baseDefaultInfo(t, v)) << t;
    EXPECT_EQ(v.ValueKind, Kind::Integer) << t;
  }
  for (U16 t : stringTypes) {
    ASSERT_TRUE(baseDefaultInfo(t, v)) << t;
    EXPECT_EQ(v.ValueKind, Kind::String) << t;
  }
}

// These answers are compared for exact values, where the test above looks only at their kind.
TEST(InfoDefaults, KeyAnswers) {
  BaseInfoValue v;
  ASSERT_TRUE(baseDefaultInfo(SQL_DRIVER_ODBC_VER, v));
  // ODBC gives versions with two digits on each side of the point, so 3.52 has to keep its leading
  // zero.
  EXPECT_EQ(v.Text, "03.52");
  ASSERT_TRUE(baseDefaultInfo(SQL_DRIVER_NAME, v));
  EXPECT_EQ(v.Text, "ZMdbf17.so");
  ASSERT_TRUE(baseDefaultInfo(SQL_IDENTIFIER_QUOTE_CHAR, v));
  EXPECT_EQ(v.Text, "\"");
  ASSERT_TRUE(baseDefaultInfo(SQL_GETDATA_EXTENSIONS, v));
  // Equality is used in place of a bit test so that an extra flag fails too: each bit promises the
  // application a way of calling SQLGetData that it may then rely on.
  EXPECT_EQ(v.Number, U32(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND));  // no SQL_GD_BLOCK
  ASSERT_TRUE(baseDefaultInfo(SQL_TXN_CAPABLE, v));
  // SQL_TC_DML tells applications that a transaction may hold only data manipulation statements.
  // The type is a Small one, yet it is compared as U32 like the rest because all numeric answers
  // share the Number field.
  EXPECT_EQ(v.Number, U32(SQL_TC_DML));
  ASSERT_TRUE(baseDefaultInfo(SQL_STRING_FUNCTIONS, v));
  EXPECT_EQ(v.Number, BASE_INFO_STRING_FUNCTIONS);
  // The line above only shows that the answer equals the constant; this one also pins a bit inside
  // it, so a constant emptied by mistake would be noticed.
  EXPECT_TRUE(v.Number & SQL_FN_STR_UCASE);
  ASSERT_TRUE(baseDefaultInfo(SQL_DRIVER_VER, v));
  // Only the length is fixed, 2+1+2+1+4 = 10, so a new driver version does not break the test.
  EXPECT_EQ(v.Text.size(), 10u);  // ##.##.####
}

// False means that this table has no answer and the caller must look elsewhere. The database and
// data source names depend on the connection, while SQL_DRIVER_HDBC and SQL_DM_VER are answered by
// the ODBC Driver Manager.
TEST(InfoDefaults, TypesAnsweredElsewhere) {
  BaseInfoValue v;
  EXPECT_FALSE(baseDefaultInfo(SQL_DATABASE_NAME, v));
  EXPECT_FALSE(baseDefaultInfo(SQL_DATA_SOURCE_NAME, v));
  EXPECT_FALSE(baseDefaultInfo(SQL_DRIVER_HDBC, v));
  EXPECT_FALSE(baseDefaultInfo(SQL_DM_VER, v));
  // A number outside the known types has to be refused as well, not answered with a default.
  EXPECT_FALSE(baseDefaultInfo(9999, v));
}

}  // namespace
