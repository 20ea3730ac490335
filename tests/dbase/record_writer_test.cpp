// Record writing through the SQL session and the table source: inserts, updates and deletes
// of every column type in both table dialects, the bytes they leave in the file, locks
// between connections and processes, and changes that fail and must leave the file alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "dbase/table/dbf_cursor.h"
#include "dbase/table/lock_scheme.h"
#include "flat/engine_errors.h"
#include "tests/dbase/lock_test_support.h"
#include "tests/dbase/record_writer_support.h"
#include "util/endian.h"

using namespace dbftest;
using namespace dbfwritetest;

namespace {

// The columns take 10 + 5 + 8 + 8 + 1 = 32 bytes; with the leading delete flag a record is 33
// bytes long. dbaseRecord() repeats these widths, so change both together.
TableShape dbaseShape() {
  TableShape s;
  s.Version = DBF_DBASE3_FILE;
  // QTY has five characters in all, with the point and any sign among them: it holds from -9.99 to
  // 99.99.
  s.Columns = {{"NAME", 'C', 10}, {"QTY", 'N', 5, 2}, {"RATE", 'F', 8, 3}, {"DAY", 'D', 8}, {"OK", 'L', 1}};
  return s;
}

// One column of each type the Visual FoxPro tests write. The offsets and null bits checked in
// those tests follow from this column order.
TableShape vfpShape() {
  TableShape s;
  s.Version = DBF_FOXPRO3_FILE;
  s.TableFlags = DBF_TABLE_HAS_MEMO;
  // NAME, NOTE and RAW are nullable and take bits 0, 1 and 2 of _NullFlags in that order.
  // _NullFlags comes last, so it is the last byte of the record.
  s.Columns = {{"NAME", 'C', 10, 0, DBF_FIELD_NULLABLE},
               {"QTY", 'N', 8, 2},
               {"DAY", 'D', 8},
               {"OK", 'L', 1},
               {"CNT", 'I', 4},
               {"PRICE", 'Y', 8},
               {"STAMP", 'T', 8},
               {"RATIO", 'B', 8},
               {"NOTE", 'M', 4, 0, DBF_FIELD_NULLABLE},
               {"RAW", 'C', 4, 0, DBF_FIELD_BINARY | DBF_FIELD_NULLABLE},
               {"_NullFlags", '0', 1, 0, DBF_FIELD_SYSTEM}};
  return s;
}

// A record of dbaseShape(): flag, NAME (left), QTY and RATE (right-aligned), DAY, OK.
std::string dbaseRecord(const std::string& name, const std::string& qty, const std::string& rate,
                        const std::string& day, char ok, char flag = ' ') {
  // Values must fit their columns: the padding is width minus length in unsigned arithmetic, so a
  // longer value would ask for a huge number of blanks.
  std::string r(1, flag);
  r += name + std::string(10 - name.size(), ' ');
  r += std::string(5 - qty.size(), ' ') + qty;
  r += std::string(8 - rate.size(), ' ') + rate;
  // The day goes in without padding, so callers pass eight characters, blanks for an empty date.
  r += day;
  r += ok;
  return r;
}

// The DBF header keeps its numbers little-endian: the record count in four bytes at 4, the header
// length in two at 8, the record length in two at 10.
U32 headerCount(const std::vector<U8>& file) { return utLoadLe32(file.data() + 4); }
U16 headerLength(const std::vector<U8>& file) { return utLoadLe16(file.data() + 8); }
U16 recordLength(const std::vector<U8>& file) { return utLoadLe16(file.data() + 10); }

// Records count from 1, and the first byte returned is the delete flag. With 33-byte records,
// record 2 starts 33 bytes after the end of the header.
std::string recordBytes(const std::vector<U8>& file, U32 n) {
  const size_t at = headerLength(file) + static_cast<size_t>(n - 1) * recordLength(file);
  return std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(at + recordLength(file)));
}

class RecordWriter : public SqlFixture {};

// Inserts one row and checks the file byte for byte: size, count, end mark, record and header
// date, then the same row through a query.
TEST_F(RecordWriter, InsertIntoEmptyTableWritesRecordEndOfFileAndCount) {
  const std::string path = writeTable("T", dbaseShape());
  SqlConnection& c = connect();
  ASSERT_EQ(c.exec("INSERT INTO T VALUES ('abc', 3.14, -1.5, '2024-02-29', 1)"), 1) << lastErrorText();
  const std::vector<U8> file = readFile(path);
  // One record and the single end-of-file byte follow the header, nothing else.
  ASSERT_EQ(file.size(), headerLength(file) + recordLength(file) + 1u);
  EXPECT_EQ(headerCount(file), 1u);
  EXPECT_EQ(file.back(), DB_D3EOF);
  // Numbers are stored with the column's decimals and right-aligned, so -1.5 in an F(8,3) column
  // becomes "-1.500". The date loses its dashes and the logical 1 becomes 'T'.
  EXPECT_EQ(recordBytes(file, 1), dbaseRecord("abc", "3.14", "-1.500", "20240229", 'T'));
  BosDate today;
  bosdate(&today);
  // The header's date of last change is three bytes: year counted from 1900, month, day. For 2024
  // the first byte is 124.
  EXPECT_EQ(file[1], today.Year - 1900);
  EXPECT_EQ(file[2], today.Month);
  EXPECT_EQ(file[3], today.Day);
  EXPECT_EQ(c.rows("SELECT NAME, QTY, RATE, DAY, OK FROM T"),
            std::vector<std::string>{"abc|3.14|-1.5|2024-02-29|1"});
}

// Writes the same row once from SQL literals and once from typed parameters; the two records must
// be equal byte for byte.
TEST_F(RecordWriter, LiteralsAndParametersGiveTheSameRecords) {
  const std::string path = writeTable("T", dbaseShape());
  SqlConnection& c = connect();
  ASSERT_EQ(c.exec("INSERT INTO T VALUES ('x', 12.5, 0.125, '1999-12-31', 0)"), 1) << lastErrorText();
  ASSERT_EQ(c.exec("INSERT INTO T VALUES (?, ?, ?, ?, ?)",
                   {BaseValue::textOf("x"), BaseValue::real(12.5), BaseValue::real(0.125),
                    BaseValue::date(1999, 12, 31), BaseValue::integer(0)}),
            1)
      << lastErrorText();
  // NAME is NULL by request and the other columns because they are not listed; both end up as
  // blanks.
  ASSERT_EQ(c.exec("INSERT INTO T (NAME) VALUES (NULL)"), 1) << lastErrorText();
  const std::vector<U8> file = readFile(path);
  EXPECT_EQ(headerCount(file), 3u);
  EXPECT_EQ(recordBytes(file, 1), recordBytes(file, 2));
  EXPECT_EQ(recordBytes(file, 3), std::string(recordLength(file), ' '));  // NULL is blank in dBASE
  EXPECT_EQ(c.rows("SELECT * FROM T WHERE rowid = 3"), std::vector<std::string>{"<null>|<null>|<null>|<null>|<null>"});
}

// Writes one row of ordinary values and one of NULLs and edge values, reads both back as text,
// then checks the raw bytes of the second.
TEST_F(RecordWriter, VisualFoxProTypesNullFlagsAndMemo) {
  const std::string path = writeTable("V", vfpShape());
  std::vector<U32> blocks;
  // The memo file must exist beside the table under the same name; it starts without memos, and 'a
  // memo' is the one value added to it.
  Dir.write("V.FPT", buildFpt(64, {}, blocks));
  SqlConnection& c = connect(settings(DBF_FOXPRO_3, FOX_LOCKING));
  // _NullFlags is left out of the column list: it is a system column, and its bits come from which
  // values are NULL.
  const std::string insert = "INSERT INTO V (NAME, QTY, DAY, OK, CNT, PRICE, STAMP, RATIO, NOTE, RAW) VALUES ";
  ASSERT_EQ(c.exec(insert + "('abc', -12.25, '2024-01-02', 1, -7, 12.3456, '2024-01-02 03:04:05', 0.5, 'a memo', x'00FF')"), 1)
      << lastErrorText();
  // The edge values are the largest 32-bit integer, a currency amount below the four decimals the
  // type keeps, the last second of a day, and negative zero.
  ASSERT_EQ(c.exec(insert + "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {BaseValue::null(), BaseValue::integer(3), BaseValue::date(2000, 2, 29), BaseValue::integer(0),
                    BaseValue::integer(2147483647), BaseValue::real(-0.00005),
                    BaseValue::timestamp({{2000, 1, 1}, {23, 59, 59}, 0}), BaseValue::real(-0.0), BaseValue::null(),
                    BaseValue::null()}),
            1)
      << lastErrorText();
  // RAW holds a zero byte, so it is compared through hex(). For a NULL RAW hex() gives an empty
  // text, which is why the second row ends in '|'.
  EXPECT_EQ(c.rows("SELECT NAME, QTY, DAY, OK, CNT, PRICE, STAMP, RATIO, NOTE, hex(RAW) FROM V"),
            (std::vector<std::string>{"abc|-12.25|2024-01-02|1|-7|12.3456|2024-01-02 03:04:05|0.5|a memo|00FF",
                                      "<null>|3|2000-02-29|0|2147483647|0|2000-01-01 23:59:59|0|<null>|"}));
  const std::vector<U8> file = readFile(path);
  const std::string second = recordBytes(file, 2);
  // NAME, NOTE and RAW are the nullable columns 1, 2 and 3: all NULL in the second record.
  EXPECT_EQ(static_cast<U8>(second.back()), 0x07);
  // A NULL in a character column leaves blanks in the field itself; the null bit is what tells it
  // from an empty text.
  EXPECT_EQ(second.substr(1, 10), std::string(10, ' '));
  // The sum adds the delete flag and the widths of the columns before NOTE: 1 + 10 + 8 + 8 + 1 + 4
  // + 8 + 8 + 8 = 56. A zero reference means that no memo is attached.
  EXPECT_EQ(second.substr(1 + 10 + 8 + 8 + 1 + 4 + 8 + 8 + 8, 4), std::string(4, '\0'));  // memo reference
  // RATIO starts at byte 48. A negative zero kept as it is would have its sign bit set in the last
  // byte, so eight zero bytes show that plain zero was stored.
  EXPECT_EQ(second.substr(1 + 10 + 8 + 8 + 1 + 4 + 8 + 8, 8), std::string(8, '\0'));      // -0.0
  // PRICE starts at byte 32. It counts ten-thousandths, and -0.00005 is half of one, which ends up
  // as 0.
  EXPECT_EQ(second.substr(1 + 10 + 8 + 8 + 1 + 4, 8), std::string(8, '\0'));              // Y -0.00005
}

// Updates one column of each record, compares whole records to show that the other columns kept
// their bytes, then deletes one record and looks at the flag.
TEST_F(RecordWriter, UpdateChangesOnlyTheNamedColumnsAndDeleteMarksTheRecord) {
  TableShape shape = dbaseShape();
  shape.Records = {dbaseRecord("one", "1.00", "1.000", "20240101", 'T'), dbaseRecord("two", "2.00", "2.000", "20240102", 'F')};
  const std::string path = writeTable("T", shape);
  SqlConnection& c = connect();
  // 2.00 + 10 gives "12.00", which fills the five characters of QTY exactly.
  ASSERT_EQ(c.exec("UPDATE T SET QTY = QTY + 10 WHERE NAME = 'two'"), 1) << lastErrorText();
  ASSERT_EQ(c.exec("UPDATE T SET NAME = ? WHERE rowid = 1", {BaseValue::textOf("uno")}), 1) << lastErrorText();
  std::vector<U8> file = readFile(path);
  EXPECT_EQ(recordBytes(file, 1), dbaseRecord("uno", "1.00", "1.000", "20240101", 'T'));
  EXPECT_EQ(recordBytes(file, 2), dbaseRecord("two", "12.00", "2.000", "20240102", 'F'));
  ASSERT_EQ(c.exec("DELETE FROM T WHERE NAME = 'uno'"), 1) << lastErrorText();
  file = readFile(path);
  // Deleting sets the flag byte and leaves the record in place. The header count therefore stays
  // 2, while a query no longer returns the record.
  EXPECT_EQ(recordBytes(file, 1)[0], '*');
  EXPECT_EQ(headerCount(file), 2u);
  EXPECT_EQ(c.rows("SELECT NAME FROM T"), std::vector<std::string>{"two"});
  // The deleted record's lock was released: another connection can change the table.
  SqlConnection& other = connect();
  // The update has no WHERE and still reports 1, since the deleted record is passed over.
  EXPECT_EQ(other.exec("UPDATE T SET OK = 1"), 1) << lastErrorText();
}

// Of 300 records one is already deleted, so the statement must report 299 while afterwards the
// whole table carries the delete mark.
TEST_F(RecordWriter, DeleteWithoutWhereTakesTheFileLockAndCountsTheRecords) {
  TableShape shape = dbaseShape();
  for (int i = 0; i < 300; ++i) shape.Records.push_back(dbaseRecord("r", "", "", "        ", ' '));
  // Index 5 is record 6; character 0 is its delete flag.
  shape.Records[5][0] = '*';  // already deleted: not counted
  const std::string path = writeTable("T", shape);
  SqlConnection& c = connect();
  EXPECT_EQ(c.exec("DELETE FROM T"), 299) << lastErrorText();
  const std::vector<U8> file = readFile(path);
  for (U32 n = 1; n <= 300; ++n) ASSERT_EQ(recordBytes(file, n)[0], '*') << n;
  // The count includes deleted records, so it does not fall.
  EXPECT_EQ(headerCount(file), 300u);
  EXPECT_TRUE(c.rows("SELECT * FROM T").empty());
  // No lock is left behind: a child process can take the whole-file lock.
  EXPECT_EQ(dbfChildLock(path, 0, DBF_CLASSIC_FILE_LOCK_BYTES), 0u);
}

// Holds the lock of record 2 and tries updates and deletes against it under each of four locking
// schemes, then releases it and tries again.
TEST_F(RecordWriter, RecordLockedByAnotherProcessFailsAtOnceAndChangesNothing) {
  TableShape shape = dbaseShape();
  shape.Records = {dbaseRecord("one", "1.00", "1.000", "20240101", 'T'), dbaseRecord("two", "2.00", "2.000", "20240102", 'F')};
  const std::string path = writeTable("T", shape);
  const std::vector<U8> before = readFile(path);
  for (DbfLockingScheme scheme : {UT_CLASSIC_LOCKING, BORLAND_LOCKING, CLIPPER_LOCKING, FOX_LOCKING}) {
    SCOPED_TRACE(scheme);
    // The lock position depends on the scheme and on the table's header and record lengths, so the
    // layout is built from the real file.
    DbfLockLayout layout{scheme, headerLength(before), recordLength(before), false};
    U32 offset = 0;
    ASSERT_TRUE(dbfRecordLockOffset(layout, 2, &offset));
    // The lock covers the one byte that stands for record 2 under this scheme and must be held
    // before the statements below run.
    DbfLockHolder holder(path, offset, 1);
    ASSERT_TRUE(holder.isLocked());
    SqlConnection& c = connect(settings(DBF_DBASE_4, scheme));
    EXPECT_EQ(c.exec("UPDATE T SET QTY = 9 WHERE NAME = 'two'"), -1);
    EXPECT_EQ(lastError(), DBF_ERR_LOCK_CONFLICT);
    utCurrentErrors().clear();
    EXPECT_EQ(c.exec("DELETE FROM T WHERE rowid = 2"), -1);
    EXPECT_EQ(lastError(), DBF_ERR_LOCK_CONFLICT);
    utCurrentErrors().clear();
    // Record 1 now differs from the start state, so the check after the failed DELETE looks at its
    // flag byte alone, while record 2 is compared whole.
    EXPECT_EQ(c.exec("UPDATE T SET NAME = 'uno' WHERE rowid = 1"), 1);  // other records stay free
    // DELETE without WHERE cannot take the file lock: record by record, stopping at record 2;
    // the failing statement is taken back, so record 1 is not deleted either.
    EXPECT_EQ(c.exec("DELETE FROM T"), -1);
    EXPECT_EQ(lastError(), DBF_ERR_LOCK_CONFLICT);
    utCurrentErrors().clear();
    std::vector<U8> after = readFile(path);
    EXPECT_EQ(recordBytes(after, 1)[0], ' ');
    EXPECT_EQ(recordBytes(after, 2), recordBytes(before, 2));
    // The statement that failed above must now succeed, which shows that the held lock was the
    // cause and that the failures left nothing blocking behind.
    holder.release();
    EXPECT_EQ(c.exec("UPDATE T SET QTY = 9 WHERE NAME = 'two'"), 1) << lastErrorText();
    // Back to the start for the next scheme.
    Connections.clear();
    writeTable("T", shape);
  }
}

// Connection A locks the one record through a cursor, B's update must fail with a lock conflict,
// and after the release the same update must pass. This has to hold for record locks and for file
// locks.
TEST_F(RecordWriter, TwoConnectionsOfOneProcessExcludeEachOther) {
  TableShape shape = dbaseShape();
  shape.Records = {dbaseRecord("one", "1.00", "1.000", "20240101", 'T')};
  const std::string path = writeTable("T", shape);
  for (DbfLockingGranularity g : {DBF_LOCK_RECORD, DBF_LOCK_FILE}) {
    SCOPED_TRACE(g);
    SqlConnection& a = connect(settings(DBF_DBASE_4, UT_CLASSIC_LOCKING, g));
    SqlConnection& b = connect(settings(DBF_DBASE_4, UT_CLASSIC_LOCKING, g));
    // Connection A holds the lock of record 1 through its own cursor.
    FlatCursor* raw = nullptr;
    // allocCursor hands over a raw pointer that the caller owns, so it goes into a unique_ptr at
    // once, before an ASSERT can leave the test.
    ASSERT_EQ(a.source().allocCursor(raw), UTSUCCESS);
    std::unique_ptr<FlatCursor> cursor(raw);
    FlatGlobalInfo info;
    ASSERT_EQ(cursor->openTable("", "", "T", info, ""), UTSUCCESS) << lastErrorText();
    U8 handle[4];
    // A record handle here is the record number as four little-endian bytes; 1 is the first
    // record.
    utStoreLe32(handle, 1);
    U8 status = 0;
    ASSERT_EQ(cursor->getRandomRecord(handle, status), UTSUCCESS);
    // lockRecord fills these bytes to describe the lock, and releaseRecordLock needs the same
    // bytes to undo it.
    U8 lock[8] = {};
    ASSERT_EQ(cursor->lockRecord(lock), UTSUCCESS) << lastErrorText();
    EXPECT_EQ(b.exec("UPDATE T SET QTY = 5"), -1);
    EXPECT_EQ(lastError(), DBF_ERR_LOCK_CONFLICT);
    utCurrentErrors().clear();
    ASSERT_EQ(cursor->getSharedDesc()->releaseRecordLock(lock), UTSUCCESS);
    EXPECT_EQ(b.exec("UPDATE T SET QTY = 5"), 1) << lastErrorText();
    // The cursor came from connection A's table source, so it goes before the connections do.
    cursor.reset();
    Connections.clear();
  }
}

// A cursor reads the record, a child process then changes QTY, and the cursor locks the record and
// changes NAME. Both changes must survive.
TEST_F(RecordWriter, UpdateWorksOnTheRecordAsItIsInTheFileOnceLocked) {
  TableShape shape = dbaseShape();
  shape.Records = {dbaseRecord("one", "1.00", "1.000", "20240101", 'T')};
  const std::string path = writeTable("T", shape);
  SqlConnection& a = connect();
  FlatCursor* raw = nullptr;
  ASSERT_EQ(a.source().allocCursor(raw), UTSUCCESS);
  std::unique_ptr<FlatCursor> cursor(raw);
  FlatGlobalInfo info;
  ASSERT_EQ(cursor->openTable("", "", "T", info, ""), UTSUCCESS);
  bool atEnd = true;
  // The cursor has now seen QTY as 1.00, a value that is out of date as soon as the child has run.
  ASSERT_EQ(cursor->getNewFirstRecord(atEnd, nullptr), UTSUCCESS);  // read (ahead) through a scan
  ASSERT_FALSE(atEnd);
  // Another process changes QTY of the record meanwhile.
  ASSERT_EQ(inChild([&]() -> U32 {
              SqlConnection other(settings());
              return other.exec("UPDATE T SET QTY = 42") == 1 ? 0 : 1;
            }),
            0u);
  U8 lock[8] = {};
  // The lock has to come before prepareForUpdate, so that the update starts from the record as it
  // is now. With the earlier copy, writing NAME would put 1.00 back over 42.00.
  ASSERT_EQ(cursor->lockRecord(lock), UTSUCCESS) << lastErrorText();
  ASSERT_EQ(cursor->prepareForUpdate(), UTSUCCESS);
  FlatDataValue v;
  v.setString("uno");
  // Field numbers count from 0, so this is NAME. The value is checked first, then placed in the
  // record, and updateRecord writes it to the file.
  ASSERT_EQ(cursor->checkFieldValue(0, v), UTSUCCESS);
  ASSERT_EQ(cursor->updateField(0, v), UTSUCCESS);
  ASSERT_EQ(cursor->updateRecord(), UTSUCCESS) << lastErrorText();
  ASSERT_EQ(cursor->getSharedDesc()->releaseRecordLock(lock), UTSUCCESS);
  EXPECT_EQ(recordBytes(readFile(path), 1), dbaseRecord("uno", "42.00", "1.000", "20240101", 'T'));
}

// A cursor opened on a second table writes memo values into that table's memo file: the
// writer of the first one went with its descriptor.
TEST_F(RecordWriter, ACursorReopenedOnAnotherTableWritesItsMemoFile) {
  TableShape shape;
  // The version byte combines the dBASE III number with the flag for an attached memo file, so
  // each table needs a .DBT beside it.
  shape.Version = DBF_DBT_ATTACHED | DBF_DBASE3_FILE;
  shape.Columns = {{"NAME", 'C', 10}, {"NOTE", 'M', 10}};
  std::vector<U32> blocks;
  for (const char* name : {"A", "B"}) {
    writeTable(name, shape);
    Dir.write(std::string(name) + ".DBT", buildDbt3({}, blocks));
  }
  SqlConnection& c = connect();
  FlatCursor* raw = nullptr;
  ASSERT_EQ(c.source().allocCursor(raw), UTSUCCESS);
  std::unique_ptr<FlatCursor> cursor(raw);
  // The same cursor goes from A to B without an explicit close, so openTable itself has to let go
  // of what belonged to A, its memo writer included.
  for (const char* name : {"A", "B"}) {
    FlatGlobalInfo info;
    ASSERT_EQ(cursor->openTable("", "", name, info, ""), UTSUCCESS) << lastErrorText();
    ASSERT_EQ(cursor->prepareForInsert(), UTSUCCESS);
    const std::string note = std::string("memo of ") + name;
    FlatDataValue v;
    v.setString(note);
    // Field 1 is NOTE; NAME is left unset. The memo value is given between prepareForInsert and
    // insertRecord, which adds the record that refers to it.
    ASSERT_EQ(cursor->updateField(1, v), UTSUCCESS) << lastErrorText();
    ASSERT_EQ(cursor->insertRecord(), UTSUCCESS) << lastErrorText();
  }
  cursor.reset();
  EXPECT_EQ(c.rows("SELECT NOTE FROM A"), std::vector<std::string>{"memo of A"});
  EXPECT_EQ(c.rows("SELECT NOTE FROM B"), std::vector<std::string>{"memo of B"});
  // The queries show that each table finds its own memo; the raw bytes of A's memo file also show
  // that B's text was not written there as well.
  const std::vector<U8> memoA = readFile(Dir.file("A.DBT"));
  EXPECT_EQ(std::search(memoA.begin(), memoA.end(), std::begin("memo of B"), std::end("memo of B") - 1), memoA.end());
}

// Runs a list of statements that must fail on two tables and compares table and memo files with
// snapshots taken beforehand.
TEST_F(RecordWriter, BadValuesFailWithTheirNumberAndLeaveTheFileAlone) {
  const std::string vfp = writeTable("V", vfpShape());
  std::vector<U32> blocks;
  const std::string memo = Dir.write("V.FPT", buildFpt(64, {}, blocks));
  TableShape shape = dbaseShape();
  // T needs a record because an UPDATE on an empty table would have no value to refuse; V gets its
  // record from the insert below.
  shape.Records = {dbaseRecord("one", "1.00", "1.000", "20240101", 'T')};
  const std::string dbase = writeTable("T", shape);
  SqlConnection& c = connect(settings(DBF_FOXPRO_3, FOX_LOCKING));
  ASSERT_EQ(c.exec("INSERT INTO V (NAME, CNT) VALUES ('keep', 1)"), 1) << lastErrorText();
  // The snapshots come after the good insert, so they hold its record and its header changes; from
  // here on the files must not change.
  const std::vector<U8> vfpBefore = readFile(vfp), memoBefore = readFile(memo), dbaseBefore = readFile(dbase);
  // Each case pairs a statement with its expected error. In the one with 'memo first' the memo
  // comes before the bad number: QTY is N(8,2), so 1e10 is far beyond 99999.99, and the memo file
  // must stay unchanged too.
  struct Case {
    const char* Sql;
    U32 Error;
  } cases[] = {
      {"INSERT INTO T (QTY) VALUES (123)", DBF_ODBC_OUT_OF_RANGE},            // N(5,2) holds 99.99
      {"INSERT INTO T (QTY) VALUES (-10)", DBF_ODBC_OUT_OF_RANGE},            // the '-' needs room too
      {"UPDATE T SET QTY = 100", DBF_ODBC_OUT_OF_RANGE},
      {"INSERT INTO T (NAME) VALUES ('eleven char')", FLAT_ERR_TRUNCATED},
      {"UPDATE T SET NAME = 'much too long'", FLAT_ERR_TRUNCATED},
      {"UPDATE T SET DAY = '2023-02-29'", FLAT_ERR_CONVERSION},
      {"INSERT INTO V (NOTE, QTY) VALUES ('memo first', 1e10)", DBF_ODBC_OUT_OF_RANGE},
      {"INSERT INTO V (CNT) VALUES (2147483648)", FLAT_ERR_RANGE},
      {"UPDATE V SET PRICE = 1e300", DBF_ODBC_OUT_OF_RANGE},
      {"UPDATE V SET STAMP = '2024-13-01 00:00:00'", FLAT_ERR_CONVERSION},
      // A logical takes 0 and 1 only (2 once stored False, 3 True).
      {"UPDATE T SET OK = 2", FLAT_ERR_RANGE},
      {"UPDATE T SET OK = 3", FLAT_ERR_RANGE},
      {"INSERT INTO T (OK) VALUES (256)", FLAT_ERR_RANGE},
      {"INSERT INTO V (OK) VALUES (-1)", FLAT_ERR_RANGE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Sql);
    // The error list is emptied for each case, so that the count of 1 below shows that the
    // statement reported its failure once.
    utCurrentErrors().clear();
    EXPECT_EQ(c.exec(k.Sql), -1);
    EXPECT_EQ(utCurrentErrors().getCount(), 1u);
    const U32 got = lastError();
    // Out-of-range cases are told by their SQLSTATE, 22003. Conversion cases may end with the
    // general conversion error or the date and time one; the remaining cases must match the number
    // exactly.
    if (k.Error == DBF_ODBC_OUT_OF_RANGE) EXPECT_STREQ(utCurrentErrors().getLastError()->State, "22003");
    else if (k.Error == FLAT_ERR_CONVERSION) EXPECT_TRUE(got == FLAT_ERR_CONVERSION || got == FLAT_ERR_DATETIME) << got;
    else EXPECT_EQ(got, k.Error) << lastErrorText();
  }
  // The session and then the connections are closed before the comparison, so that a write made on
  // closing would show up too.
  c.session().close();
  Connections.clear();  // the descriptors close; nothing was written, so no date either
  EXPECT_EQ(readFile(vfp), vfpBefore);
  EXPECT_EQ(readFile(memo), memoBefore);
  EXPECT_EQ(readFile(dbase), dbaseBefore);
}

// A count raised past the file's end while the table is open (another program's torn
// write): the append finds it under the header lock and writes nothing.
TEST_F(RecordWriter, AnAppendRefusesACountPastTheEndOfTheFile) {
  TableShape shape = dbaseShape();
  shape.Records = {dbaseRecord("one", "1.00", "1.000", "20240101", 'T')};
  const std::string path = writeTable("T", shape);
  SqlConnection& c = connect();
  // The query opens the table while its count is still 1, so the connection has met the good
  // header before the file is damaged.
  ASSERT_EQ(c.rows("SELECT count(*) FROM T"), std::vector<std::string>{"1"});
  std::vector<U8> damaged = readFile(path);
  // Offset 4 is the record count: it now claims five records while the file has bytes for one.
  utStoreLe32(damaged.data() + 4, 5);
  Dir.write("T.DBF", damaged);
  utCurrentErrors().clear();
  EXPECT_EQ(c.exec("INSERT INTO T (NAME) VALUES ('two')"), -1);
  EXPECT_EQ(lastError(), DBF_ERR_INVALID_FILE) << lastErrorText();
  // The connection is closed before the comparison, so that writes made on closing are covered as
  // well.
  Connections.clear();
  EXPECT_EQ(readFile(path), damaged);
}

// Lets the record write succeed and the header write fail, then expects the file back as it was
// and the next insert to work normally.
TEST_F(RecordWriter, AnInsertWhoseHeaderWriteFailsIsTakenBack) {
  TableShape shape = dbaseShape();
  shape.Records = {dbaseRecord("one", "1.00", "1.000", "20240101", 'T')};
  for (DbfLockingScheme scheme : {UT_CLASSIC_LOCKING, CLIPPER_LOCKING}) {
    SCOPED_TRACE(scheme);
    const std::string path = writeTable("T", shape);
    const std::vector<U8> before = readFile(path);
    SqlConnection& c = connect(settings(DBF_DBASE_4, scheme));
    // Opening the table before the fault is set keeps the work of opening out of the count of
    // writes.
    ASSERT_EQ(c.rows("SELECT count(*) FROM T"), std::vector<std::string>{"1"});
    bosSetFault(BosFault::Write, 2, EIO);  // the record is write 1, the header write 2
    EXPECT_EQ(c.exec("INSERT INTO T (NAME) VALUES ('two')"), -1);
    EXPECT_EQ(lastError(), UT_ERR_IO);
    bosClearFaults();
    // The whole file is compared, so its length, end mark and header must all be as before, and
    // not just the count.
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(c.rows("SELECT count(*) FROM T"), std::vector<std::string>{"1"});
    utCurrentErrors().clear();
    ASSERT_EQ(c.exec("INSERT INTO T (NAME) VALUES ('three')"), 1) << lastErrorText();
    // 'three' follows 'one' directly: the failed insert left neither a record nor a gap.
    EXPECT_EQ(c.rows("SELECT NAME FROM T"), (std::vector<std::string>{"one", "three"}));
    Connections.clear();
  }
}

// With SupportsNotNull set, a column not marked nullable must be given a value on insert and
// cannot be set to NULL by an update.
TEST_F(RecordWriter, NotNullColumnsNeedAValueWhenTheConnectionSupportsThem) {
  writeTable("V", vfpShape());
  std::vector<U32> blocks;
  Dir.write("V.FPT", buildFpt(64, {}, blocks));
  DbfCursorSettings s = settings(DBF_FOXPRO_3, FOX_LOCKING);
  s.SupportsNotNull = true;
  SqlConnection& c = connect(s);
  EXPECT_EQ(c.exec("INSERT INTO V (NAME) VALUES ('x')"), -1);  // QTY and the others are NOT NULL
  EXPECT_EQ(lastError(), 4050u);
  // QTY is the first column in table order that lacks a value, and the message must name it.
  EXPECT_NE(lastErrorText().find("QTY"), std::string::npos) << lastErrorText();
  utCurrentErrors().clear();
  // NAME, NOTE and RAW are nullable and may be left out. This row is also what the UPDATE below
  // needs in order to have a record to fail on.
  EXPECT_EQ(c.exec("INSERT INTO V (QTY, DAY, OK, CNT, PRICE, STAMP, RATIO) VALUES "
                   "(1, '2024-01-01', 1, 1, 1, '2024-01-01 00:00:00', 1)"),
            1)
      << lastErrorText();
  EXPECT_EQ(c.exec("UPDATE V SET QTY = NULL"), -1);
  EXPECT_EQ(lastError(), 4050u);
}

// Parent and child append to the same table at the same time. With record locks no append may be
// lost; without locks, just whole records are required.
TEST_F(RecordWriter, ConcurrentAppendsOfTwoProcessesGetDistinctRecords) {
  const std::string path = writeTable("T", dbaseShape());
  // The expected "40" and 80 further down follow from this number; change them together.
  constexpr int kEach = 40;
  for (DbfLockingGranularity g : {DBF_LOCK_RECORD, DBF_LOCK_NONE}) {
    SCOPED_TRACE(g);
    writeTable("T", dbaseShape());
    // The fork comes before the parent connects, so each process opens the table for itself and
    // shares no open file with the other.
    pid_t pid = ::fork();
    if (pid == 0) {
      SqlConnection child(settings(DBF_DBASE_4, UT_CLASSIC_LOCKING, g));
      int ok = 0;
      // The comparison adds 1 for each successful insert. The child passes its result on through
      // its exit status and leaves with _exit, so it does not run the parent's test cleanup.
      for (int i = 0; i < kEach; ++i) ok += child.exec("INSERT INTO T (NAME) VALUES ('child')") == 1;
      ::_exit(ok == kEach ? 0 : 1);
    }
    SqlConnection& c = connect(settings(DBF_DBASE_4, UT_CLASSIC_LOCKING, g));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(c.exec("INSERT INTO T (NAME) VALUES ('parent')"), 1) << lastErrorText();
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child has ended by now, so the file is final when the records are counted.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (g == DBF_LOCK_NONE) {
      // Without locks appends may collide (one may overwrite another's record, or count over
      // it), but each record is written whole: every counted record is one of the two.
      const std::vector<std::string> names = c.rows("SELECT NAME FROM T");
      EXPECT_FALSE(names.empty());
      for (const std::string& name : names) EXPECT_TRUE(name == "child" || name == "parent") << name;
    } else {
      EXPECT_EQ(c.rows("SELECT count(*) FROM T WHERE NAME = 'child'"), std::vector<std::string>{"40"});
      EXPECT_EQ(c.rows("SELECT count(*) FROM T WHERE NAME = 'parent'"), std::vector<std::string>{"40"});
      const std::vector<U8> file = readFile(path);
      EXPECT_EQ(headerCount(file), 80u);
      // 80 records and one end mark: appends that shared a place would leave the file shorter, and
      // a gap would make it longer.
      EXPECT_EQ(file.size(), headerLength(file) + 80u * recordLength(file) + 1u);
      EXPECT_EQ(file.back(), DB_D3EOF);
    }
    Connections.clear();
  }
}

// A connection that takes no locks has the table open while a child process appends; it must see
// the new record and put its own after it.
TEST_F(RecordWriter, ConnectionWithoutLockingSeesAndRespectsOtherProcessesAppends) {
  TableShape shape = dbaseShape();
  shape.Records = {dbaseRecord("one", "1.00", "1.000", "20240101", 'T')};
  writeTable("T", shape);
  SqlConnection& c = connect(settings(DBF_DBASE_4, UT_CLASSIC_LOCKING, DBF_LOCK_NONE));
  // This read makes the connection know the table with one record, so the later checks depend on
  // it noticing the change.
  ASSERT_EQ(c.rows("SELECT NAME FROM T"), std::vector<std::string>{"one"});
  ASSERT_EQ(inChild([&]() -> U32 {
              SqlConnection other(settings());
              return other.exec("INSERT INTO T (NAME) VALUES ('two')") == 1 ? 0 : 1;
            }),
            0u);
  EXPECT_EQ(c.rows("SELECT NAME FROM T"), (std::vector<std::string>{"one", "two"}));
  // The new row has to become record 3. Working from the earlier count of 1 would place it over
  // 'two'.
  ASSERT_EQ(c.exec("INSERT INTO T (NAME) VALUES ('three')"), 1) << lastErrorText();
  EXPECT_EQ(c.rows("SELECT NAME FROM T"), (std::vector<std::string>{"one", "two", "three"}));
}

}  // namespace
