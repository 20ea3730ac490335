// SQL through the engine's session over the fake table format: queries, the in-scan
// comparisons against SQLite's own evaluation, rowid reads, writes, the "no such table" loop,
// legacy clauses, names that SQLite itself uses, and result column descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_cursor.h"
#include "flat/sql_session.h"

namespace {

using Rows = std::vector<std::string>;

// googletest builds a new fixture for each test, so rows that one test inserts, changes or deletes
// don't reach the next. The queries write column names such as name where the table declares NAME,
// so column lookup has to ignore case.
class SessionTest : public ::testing::Test {
 protected:
  // The error list is reached through utCurrentErrors() and isn't a member of the fixture, so what
  // an earlier test left in it has to be cleared here.
  void SetUp() override {
    utCurrentErrors().clear();
    FakeTable& emp = Source.addTable("emp", {{"NAME", 'C', 10, 0},
                                             {"DEPT", 'N', 3, 0},
                                             {"SALARY", 'N', 8, 2},
                                             {"HIRED", 'D', 8, 0},
                                             {"ACTIVE", 'L', 1, 0},
                                             {"NOTES", 'M', 10, 0}});
    // Values are given as stored text: dates as eight digits, logicals as T or F, and an empty
    // text for a field that reads as NULL. Carol's salary, dave's hired and two of the notes are
    // empty, and later expectations depend on that.
    Source.addRow(emp, {"Alice", "1", "1200.50", "20200115", "T", "likes long memo texts"});
    // The lower-case names matter: SQLite's default text order compares bytes, so bob and dave
    // sort after Carol.
    Source.addRow(emp, {"bob", "2", "900", "20190301", "F", ""});
    Source.addRow(emp, {"Carol", "1", "", "20210720", "T", "short"});
    Source.addRow(emp, {"dave", "3", "-15.25", "", "F", "x"});
    Source.addRow(emp, {"Alfred", "2", "3000", "20200115", "T", ""});
    FakeTable& dept = Source.addTable("dept", {{"ID", 'N', 3, 0}, {"TITLE", 'C', 12, 0}});
    Source.addRow(dept, {"1", "Sales"});
    Source.addRow(dept, {"2", "Research"});
    // Department 4 has no employee and dave's department 3 has no row here, so an inner join on
    // the department gives four rows, not five.
    Source.addRow(dept, {"4", "Empty"});
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a session
    // that didn't open.
    ASSERT_EQ(Session.open(), UTSUCCESS);
  }

  // Runs `sql` and renders each row as "v1|v2|..." (NULL as "~").
  Rows query(const std::string& sql, const std::vector<BaseValue>& params = {}) {
    // Declared before rs, so the result set is destroyed first and the statement outlives it.
    std::unique_ptr<FlatSqlStatement> st;
    // EXPECT is needed here: a failing googletest ASSERT does a plain return, which doesn't
    // compile in a function that returns Rows.
    EXPECT_EQ(Session.prepare(sql, st), UTSUCCESS) << sql << ": " << lastError();
    if (!st) return {"<prepare failed>"};
    std::unique_ptr<BaseResultSet> rs;
    S64 count = 0;
    EXPECT_EQ(st->execute(params, rs, count), UTSUCCESS) << sql << ": " << lastError();
    Rows out;
    // A statement without a result set gives an empty list, the same as a query that finds no
    // rows.
    if (!rs) return out;
    bool has = false;
    while (rs->fetchNext(has) == UTSUCCESS && has) {
      std::string row;
      for (U16 i = 0; i < rs->getColumnCount(); ++i) {
        BaseValue v;
        EXPECT_EQ(rs->getValue(i, v), UTSUCCESS);
        if (i) row += "|";
        switch (v.Kind) {
          case BaseValueKind::Null: row += "~"; break;
          case BaseValueKind::Integer: row += std::to_string(v.Int); break;
          case BaseValueKind::Real: {
            char b[32];
            // %g keeps six significant digits and drops trailing zeros, so a real 3900.0 prints as
            // 3900, just as an integer would. An expected value with more digits has to be written
            // rounded: 1234567.5 would print as 1.23457e+06.
            std::snprintf(b, sizeof b, "%g", v.Real);
            row += b;
            break;
          }
          case BaseValueKind::Date: {
            char b[40];
            // A date stored as 20200115 is rendered 2020-01-15. The time part of the stamp is not
            // shown.
            std::snprintf(b, sizeof b, "%04d-%02u-%02u", v.Stamp.Date.Year, v.Stamp.Date.Month, v.Stamp.Date.Day);
            row += b;
            break;
          }
          default: row += std::string(v.text()); break;
        }
      }
      out.push_back(row);
    }
    return out;
  }

  // Runs a data change without parameters and returns the row count that execute() reports.
  S64 change(const std::string& sql) {
    std::unique_ptr<FlatSqlStatement> st;
    EXPECT_EQ(Session.prepare(sql, st), UTSUCCESS) << sql << ": " << lastError();
    if (!st) return -2;
    std::unique_ptr<BaseResultSet> rs;
    // No test expects -2, so a count that execute() leaves unset can't pass for a real one. A
    // failed prepare returns the same value.
    S64 count = -2;
    EXPECT_EQ(st->execute({}, rs, count), UTSUCCESS) << sql << ": " << lastError();
    return count;
  }

  // googletest evaluates the streamed message when the check has failed, so this reads the error
  // that the failing call left behind.
  static std::string lastError() {
    const UtError* e = utCurrentErrors().getLastError();
    return e ? std::to_string(e->Number) + " " + e->Text : "(no error)";
  }

  // Members are built in order of declaration and destroyed in reverse, so the source exists
  // before the session that receives it and is still there when the session goes. Keep this order.
  FakeSource Source;
  FlatSqlSession Session{Source};
};

TEST_F(SessionTest, QueriesOverFakeTables) {
  EXPECT_EQ(query("SELECT name FROM emp WHERE dept = 1 ORDER BY name"), (Rows{"Alice", "Carol"}));
  // count(*) counts Carol although her salary is NULL, while sum() skips it: department 1 gives 2
  // rows and 1200.5. Department 2 adds 900 and 3000.
  EXPECT_EQ(query("SELECT dept, count(*), sum(salary) FROM emp GROUP BY dept ORDER BY dept"),
            (Rows{"1|2|1200.5", "2|2|3900", "3|1|-15.25"}));
  // SQLite's LIKE ignores the case of ASCII letters, so 'al%' finds both names that begin with
  // "Al".
  EXPECT_EQ(query("SELECT name FROM emp WHERE name LIKE 'al%' ORDER BY 1"), (Rows{"Alfred", "Alice"}));
  EXPECT_EQ(query("SELECT e.name, d.title FROM emp e JOIN dept d ON d.id = e.dept ORDER BY e.name"),
            (Rows{"Alfred|Research", "Alice|Sales", "Carol|Sales", "bob|Research"}));
  EXPECT_EQ(query("SELECT name FROM emp WHERE dept = ? AND salary > ?", {BaseValue::integer(2), BaseValue::real(1000)}),
            (Rows{"Alfred"}));
  // The three special field types in one row: the date comes back as a date, the stored T as 1 and
  // the memo as its text.
  EXPECT_EQ(query("SELECT hired, active, notes FROM emp WHERE rowid = 1"), (Rows{"2020-01-15|1|likes long memo texts"}));
  EXPECT_EQ(query("SELECT name FROM emp WHERE hired IS NULL OR salary IS NULL ORDER BY 1"), (Rows{"Carol", "dave"}));
  // The length of 3 shows that no padding up to the column width of 10 reaches SQLite.
  EXPECT_EQ(query("SELECT length(name), name = 'bob' FROM emp WHERE rowid = 2"), (Rows{"3|1"}));
}

TEST_F(SessionTest, InScanComparisonsMatchSqlite) {
  // A native copy with the same declared types (so the same affinities) evaluates each
  // predicate the SQLite way; the virtual table evaluates the constant ones in its scan.
  ASSERT_EQ(query("SELECT count(*) FROM emp"), (Rows{"5"}));
  sqlite3* db = Session.getDatabase();
  // Copying the rowid explicitly keeps the numbers of emp, so lists of rowids from both tables can
  // be compared directly. By SQLite's affinity rules CHAR gives text, while NUMERIC, DATE, LOGICAL
  // and MEMO all give numeric affinity.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TEMP TABLE native(NAME CHAR(10), DEPT NUMERIC(3,0), SALARY NUMERIC(8,2), HIRED DATE, "
                         "ACTIVE LOGICAL, NOTES MEMO);"
                         "INSERT INTO native(rowid, NAME, DEPT, SALARY, HIRED, ACTIVE, NOTES) "
                         "SELECT rowid, * FROM emp",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The list mixes limits that equal a stored value (salary >= 900), reals against whole numbers
  // (dept < 2.5), and constants of the other type: '1' turns into a number for dept, 5 into text
  // for name. With hired, '2020' becomes a number under numeric affinity while '2020-01-01' stays
  // text, and SQLite orders numbers before text. Rows whose field is NULL have to fail each
  // comparison on it, as Carol does for salary and dave for hired.
  const char* predicates[] = {
      "dept = 1",        "dept > 1",          "dept >= 2",         "dept < 2.5",         "dept <= 1",
      "salary > 1000",   "salary < 0",        "salary >= 900",     "salary = 900",       "salary <= 1200.5",
      "hired = '2020-01-15'", "hired > '2020-01-01'", "hired < '2020'", "hired >= '2021-07-20'",
      "active = 1",      "active = 0",        "active > 0",        "name = 'bob'",       "name > 'B'",
      "name LIKE 'a%'",  "name LIKE 'AL%'",   "name LIKE '%'",     "name LIKE 'c_r%'",   "notes LIKE 'sh%'",
      "dept = '1'",      "salary > '1000'",   "name = 5",          "dept = 1 AND salary > 100",
      "dept > 0 AND hired < '2020-06-01' AND name LIKE 'a%'",
  };
  // ORDER BY rowid on both sides makes the comparison independent of the order in which either
  // table is scanned.
  for (const char* p : predicates) {
    const Rows fromVtab = query(std::string("SELECT rowid FROM emp WHERE ") + p + " ORDER BY rowid");
    const Rows fromNative = query(std::string("SELECT rowid FROM native WHERE ") + p + " ORDER BY rowid");
    EXPECT_EQ(fromVtab, fromNative) << p;
  }
}

TEST_F(SessionTest, RowidReadsOneRecord) {
  EXPECT_EQ(query("SELECT name FROM emp WHERE rowid = 3"), (Rows{"Carol"}));
  // Rowids start at 1 and emp has five rows, so 0 lies below the range and 99 above it. Both have
  // to give no rows, not an error.
  EXPECT_EQ(query("SELECT name FROM emp WHERE rowid = 0"), Rows{});
  EXPECT_EQ(query("SELECT name FROM emp WHERE rowid = 99"), Rows{});
  // A fractional rowid matches nothing. Cutting 2.5 down to 2 would wrongly return bob.
  EXPECT_EQ(query("SELECT name FROM emp WHERE rowid = 2.5"), Rows{});
  // Deleted is indexed from 0 and rowids from 1, so this marks rowid 3, Carol. The direct read and
  // the full scan both have to skip her, and the other rows keep their numbers.
  Source.Tables["emp"].Deleted[2] = true;
  EXPECT_EQ(query("SELECT name FROM emp WHERE rowid = 3"), Rows{});
  EXPECT_EQ(query("SELECT count(*) FROM emp"), (Rows{"4"}));
}

TEST_F(SessionTest, MinMaxOverManyRowsKeepTheirOwnBytes) {
  // Each row's text lives in the cursor's reused buffer: SQLite must copy it.
  FakeTable& big = Source.addTable("big", {{"CODE", 'C', 8, 0}, {"NUM", 'N', 6, 0}});
  for (int i = 0; i < 3000; ++i) {
    // 7919 shares no factor with 3000, so k takes each value from 0 to 2999 once, in scattered
    // order: 0, 1919, 838 and so on.
    const int k = (i * 7919) % 3000;
    char code[16];
    std::snprintf(code, sizeof code, "K%05d", k);
    Source.addRow(big, {code, std::to_string(k - 1500)});
  }
  // The smallest code comes from the first row added and has to survive the reads of the 2999 rows
  // after it. The num results also prove numeric comparison, since as text the largest would be
  // 999.
  EXPECT_EQ(query("SELECT min(code), max(code), min(num), max(num) FROM big"), (Rows{"K00000|K02999|-1500|1499"}));
  EXPECT_EQ(query("SELECT code FROM big ORDER BY code DESC LIMIT 2"), (Rows{"K02999", "K02998"}));
}

TEST_F(SessionTest, EqualityJoinWithoutIndexIsCorrect) {
  FakeTable& a = Source.addTable("a", {{"K", 'N', 6, 0}, {"S", 'C', 6, 0}});
  // a is still used after this second addTable(), so adding a table must not move the ones already
  // in the source.
  FakeTable& b = Source.addTable("b", {{"K", 'N', 6, 0}, {"S", 'C', 6, 0}});
  for (int i = 0; i < 400; ++i) {
    // Each k from 0 to 49 occurs 8 times in a, and each k from 0 to 79 occurs 5 times in b. Equal
    // keys therefore give 50 * 8 * 5 = 2000 pairs, the fixed count checked at the end.
    Source.addRow(a, {std::to_string(i % 50), "a" + std::to_string(i % 7)});
    Source.addRow(b, {std::to_string(i % 80), "a" + std::to_string(i % 5)});
  }
  // The same joins over native copies give the expected counts.
  sqlite3* db = Session.getDatabase();
  ASSERT_EQ(query("SELECT count(*) FROM a, b"), (Rows{"160000"}));
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TEMP TABLE na(K NUMERIC(6,0), S CHAR(6)); INSERT INTO na SELECT * FROM a;"
                         "CREATE TEMP TABLE nb(K NUMERIC(6,0), S CHAR(6)); INSERT INTO nb SELECT * FROM b;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const char* joins[] = {"a.k = b.k", "a.s = b.s", "a.k = b.k AND b.s = 'a1'", "a.k = b.k + 1", "a.s = b.s AND a.k < 10"};
  for (const char* on : joins) {
    // The sum checks which pairs matched, not just how many: rowids stay at or below 400, so
    // a.rowid * 1000 + b.rowid differs for each pair (3 and 17 give 3017). The aliases a and b let
    // the same ON text serve the native tables.
    std::string native = std::string("SELECT count(*), sum(a.rowid * 1000 + b.rowid) FROM na a JOIN nb b ON ") + on;
    EXPECT_EQ(query(std::string("SELECT count(*), sum(a.rowid * 1000 + b.rowid) FROM a JOIN b ON ") + on),
              query(native)) << on;
  }
  EXPECT_EQ(query("SELECT count(*) FROM a JOIN b ON a.k = b.k"), (Rows{"2000"}));
}

TEST_F(SessionTest, WritesGoThroughTheCursor) {
  EXPECT_EQ(change("INSERT INTO dept VALUES (7, 'Legal')"), 1);
  EXPECT_EQ(query("SELECT rowid, id, title FROM dept WHERE id = 7"), (Rows{"4|7|Legal"}));
  // The new value is computed from the old one, so each row is read before it is written: bob goes
  // from 900 to 1000 and Alfred from 3000 to 3100.
  EXPECT_EQ(change("UPDATE emp SET salary = salary + 100 WHERE dept = 2"), 2);
  EXPECT_EQ(query("SELECT salary, notes FROM emp WHERE dept = 2 ORDER BY 1"), (Rows{"1000|~", "3100|~"}));
  EXPECT_EQ(Source.Tables["emp"].Rows[0][5], "likes long memo texts");  // untouched columns stay
  EXPECT_EQ(change("UPDATE emp SET hired = '2022-02-02', active = 0 WHERE name = 'Alice'"), 1);
  // The ISO text of the statement is stored in the table's own form of eight digits.
  EXPECT_EQ(Source.Tables["emp"].Rows[0][3], "20220202");
  // Three rows go because the update above made Alice inactive too, next to bob and dave.
  EXPECT_EQ(change("DELETE FROM emp WHERE active = 0"), 3);
  EXPECT_EQ(query("SELECT name FROM emp ORDER BY 1"), (Rows{"Alfred", "Carol"}));
  // A bad value fails the statement with the engine's error.
  std::unique_ptr<FlatSqlStatement> st;
  // Preparing succeeds because the text is converted when the row is written, so the failure
  // belongs to execute().
  ASSERT_EQ(Session.prepare("UPDATE emp SET hired = 'soon'", st), UTSUCCESS);
  std::unique_ptr<BaseResultSet> rs;
  S64 n = 0;
  utCurrentErrors().clear();
  EXPECT_EQ(st->execute({}, rs, n), UTFAILURE);
  // Exactly one error: SQLite's own report of the failed step must not be added to the engine's.
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
  EXPECT_EQ(utLastErrorNumber(), FLAT_ERR_DATETIME);
}

TEST_F(SessionTest, MissingTablesAreCreatedInTurn) {
  // Case and quotes: the name reaches the cursor as written.
  EXPECT_EQ(query("SELECT count(*) FROM \"Dept\""), (Rows{"3"}));
  // front() is the first name ever opened, so this also shows that opening the session opened no
  // table.
  EXPECT_EQ(Source.OpenedNames.front(), "Dept");
  EXPECT_EQ(query("SELECT count(*) FROM emp, dept WHERE emp.dept = dept.id"), (Rows{"4"}));
  EXPECT_EQ(Source.Tables["emp"].Opens >= 1 && Source.Tables["dept"].Opens >= 1, true);
  // A table that does not exist reports the cursor's own error, once.
  utCurrentErrors().clear();
  std::unique_ptr<FlatSqlStatement> st;
  // emp exists and nothere doesn't, so one good name in the list must not hide the failure of the
  // other.
  EXPECT_EQ(Session.prepare("SELECT * FROM emp, nothere", st), UTFAILURE);
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
  EXPECT_EQ(utLastErrorNumber(), UT_ERR_FILE_NOT_FOUND);
}

TEST_F(SessionTest, DottedNamesTryTheWholeNameThenAQualifier) {
  FakeTable& dotted = Source.addTable("my.table", {{"X", 'N', 2, 0}});
  Source.addRow(dotted, {"5"});
  FakeTable& sub = Source.addTable("sub/part", {{"Y", 'N', 2, 0}});
  Source.addRow(sub, {"6"});
  EXPECT_EQ(query("SELECT x FROM \"my.table\""), (Rows{"5"}));
  // Here the name as a whole, sub.part, matches no table, so the qualifier is joined to the name
  // with a slash and finds sub/part.
  EXPECT_EQ(query("SELECT y FROM sub.part"), (Rows{"6"}));
  EXPECT_EQ(query("SELECT p.y FROM sub.part AS p"), (Rows{"6"}));
}

TEST_F(SessionTest, NamesThatSqliteUsesItself) {
  // SQLite has a table-valued function json_each, which would otherwise answer to this name
  // instead of the table.
  FakeTable& j = Source.addTable("json_each", {{"V", 'C', 4, 0}});
  Source.addRow(j, {"one"});
  Source.addRow(j, {"two"});
  EXPECT_EQ(query("SELECT v FROM json_each ORDER BY v"), (Rows{"one", "two"}));
  // The function of that name still works with arguments.
  EXPECT_EQ(query("SELECT value FROM json_each('[7,8]') ORDER BY 1"), (Rows{"7", "8"}));
  // SQLite reserves names that begin with sqlite_ and refuses to create objects under them, so
  // such a table can't be declared to it under its own name.
  FakeTable& s = Source.addTable("sqlite_data", {{"W", 'N', 2, 0}});
  Source.addRow(s, {"9"});
  EXPECT_EQ(query("SELECT w FROM sqlite_data"), (Rows{"9"}));
}

TEST_F(SessionTest, LegacyClauseBecomesATableOfItsOwn) {
  // This callback decides what counts as a legacy clause: text with .NDX or an equals sign. Other
  // text in parentheses stays as it is, as the column list id, title below does.
  Session.setOptionListTest([](std::string_view text, bool& isList) {
    isList = text.find(".NDX") != std::string_view::npos || text.find('=') != std::string_view::npos;
    return UTSUCCESS;
  });
  // The clause is removed from the text, yet emp.name still has to resolve, so the replacement
  // table must answer to the name emp.
  EXPECT_EQ(query("SELECT emp.name FROM emp (BYNAME.NDX) WHERE dept = 3"), (Rows{"dave"}));
  EXPECT_EQ(Source.Tables["emp"].LastLegacy, "BYNAME.NDX");
  EXPECT_EQ(query("SELECT e.name FROM emp (RECORDS = ALL) e WHERE e.dept = 3"), (Rows{"dave"}));
  EXPECT_EQ(Source.Tables["emp"].LastLegacy, "RECORDS = ALL");
  // A column list is not a legacy clause.
  EXPECT_EQ(change("INSERT INTO dept (id, title) VALUES (9, 'X')"), 1);
}

TEST_F(SessionTest, ColumnsAreDescribedFromTheTable) {
  std::unique_ptr<FlatSqlStatement> st;
  // SQLite allows plain columns beside an aggregate, so one statement covers three table columns,
  // an aliased count and an expression. The descriptions are checked without fetching a row.
  ASSERT_EQ(Session.prepare("SELECT name, salary, hired, count(*) AS n, name || 'x' FROM emp", st), UTSUCCESS);
  std::unique_ptr<BaseResultSet> rs;
  S64 count = 0;
  ASSERT_EQ(st->execute({}, rs, count), UTSUCCESS);
  ASSERT_EQ(rs->getColumnCount(), 5);
  const BaseColumnInfo& name = rs->getColumnInfo(0);
  EXPECT_EQ(name.TypeName, "CHAR");
  EXPECT_EQ(name.ColumnSize, 10u);
  EXPECT_TRUE(name.FixedLength);
  EXPECT_EQ(name.TableName, "emp");
  // The name comes from the table's definition, in its case, not from the lower-case name in the
  // query.
  EXPECT_EQ(name.BaseColumnName, "NAME");
  EXPECT_EQ(rs->getColumnInfo(1).SqlType, 3);
  EXPECT_EQ(rs->getColumnInfo(1).DecimalDigits, 2);
  EXPECT_EQ(rs->getColumnInfo(2).SqlType, 91);
  EXPECT_EQ(rs->getColumnInfo(3).Name, "n");
  EXPECT_EQ(rs->getColumnInfo(3).SqlType, 4);
  // An expression has no source table, so its table name stays empty even though it reads the
  // column name.
  EXPECT_TRUE(rs->getColumnInfo(4).TableName.empty());
  EXPECT_EQ(rs->getColumnInfo(4).SqlType, 12);
}

TEST_F(SessionTest, StatementErrors) {
  std::unique_ptr<FlatSqlStatement> st;
  utCurrentErrors().clear();
  EXPECT_EQ(Session.prepare("SELECT FROM WHERE", st), UTFAILURE);
  EXPECT_EQ(utLastErrorNumber(), FLAT_ERR_SYNTAX);
  utCurrentErrors().clear();
  // One call takes one statement. A second one after the semicolon is refused with a single error,
  // while a lone trailing semicolon is accepted below.
  EXPECT_EQ(Session.prepare("SELECT 1; SELECT 2", st), UTFAILURE);
  EXPECT_EQ(utCurrentErrors().getCount(), 1u);
  EXPECT_EQ(Session.prepare("SELECT 1;", st), UTSUCCESS);
}

}  // namespace
