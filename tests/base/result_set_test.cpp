// In-memory result sets: values stay valid and equal to what was added whatever the string
// lengths and however many rows follow; positioning; copying from a streaming source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/result_set.h"
#include "util/error.h"

namespace {

// The sets and ReusingSource share this layout. The values need not agree with it: column B holds
// integers in some tests, reals in those that copy from ReusingSource, and nothing at all in the
// short row.
std::vector<BaseColumnInfo> twoColumns() {
  BaseColumnInfo a;
  a.Name = "A";
  BaseColumnInfo b;
  b.Name = "B";
  b.SqlType = 4;
  return {a, b};
}

// Gives each row a distinct text of changing length: row 3 is "ddd3", row 27 is 27 times 'b' and
// then "27", row 40 is just "40". The lengths cover strings that std::string usually keeps inline
// as well as ones it puts on the heap.
std::string textFor(size_t row) { return std::string(row % 40, char('a' + row % 26)) + std::to_string(row); }

TEST(RowsResultSet, ValuesStayValidAfterMoreRows) {
  BaseRowsResultSet set(twoColumns());
  {
    // The string is overwritten for each row and destroyed at the end of the block, so a set that
    // kept only the pointer would later read changed or freed memory.
    std::string scratch;
    for (size_t row = 0; row < 5; ++row) {
      scratch = textFor(row);  // short and long strings, overwritten after each row
      set.addRow({BaseValue::textOf(scratch), BaseValue::integer(static_cast<S64>(row))});
    }
  }
  ASSERT_TRUE(set.setPosition(3));
  BaseValue early;
  // The value is taken from row 3 before 1995 more rows are added, so its bytes must not move when
  // the set grows.
  ASSERT_EQ(set.getValue(0, early), UTSUCCESS);
  for (size_t row = 5; row < 2000; ++row) {
    std::string s = textFor(row);
    set.addRow({BaseValue::textOf(s), BaseValue::integer(static_cast<S64>(row))});
  }
  EXPECT_EQ(std::string(early.text()), textFor(3));  // still readable after the row list grew
  // Adding rows leaves the current position alone.
  EXPECT_EQ(set.getPosition(), 3);
  for (size_t row = 0; row < set.getRowCount(); row += 97) {
    ASSERT_TRUE(set.setPosition(row));
    BaseValue a, b;
    ASSERT_EQ(set.getValue(0, a), UTSUCCESS);
    ASSERT_EQ(set.getValue(1, b), UTSUCCESS);
    EXPECT_EQ(std::string(a.text()), textFor(row));
    EXPECT_EQ(b.Int, static_cast<S64>(row));
  }
}

TEST(RowsResultSet, BinaryNullAndShortRows) {
  BaseRowsResultSet set(twoColumns());
  // The leading zero byte would make a copy based on string length come out empty, so the explicit
  // length 3 has to be kept.
  const char bytes[] = {'\0', '\x01', '\xFF'};
  set.addRow({BaseValue::binaryOf(bytes, 3)});  // the missing column is NULL
  bool hasRow = false;
  ASSERT_EQ(set.fetchNext(hasRow), UTSUCCESS);
  ASSERT_TRUE(hasRow);
  BaseValue v;
  ASSERT_EQ(set.getValue(0, v), UTSUCCESS);
  EXPECT_EQ(v.Kind, BaseValueKind::Binary);
  EXPECT_EQ(std::string(v.text()), std::string(bytes, 3));
  // A different address shows that the set holds its own copy and not the caller's array.
  EXPECT_NE(v.Data, bytes);
  ASSERT_EQ(set.getValue(1, v), UTSUCCESS);
  EXPECT_TRUE(v.isNull());
}

TEST(RowsResultSet, PositionsAndErrors) {
  BaseRowsResultSet set(twoColumns());
  set.addRow({BaseValue::integer(1), BaseValue::integer(2)});
  set.addRow({BaseValue::integer(3), BaseValue::integer(4)});
  EXPECT_EQ(set.getPosition(), -1);
  // While the scope lives, errors raised by the set land in this keeper, where their order and
  // number can be checked.
  UtErrorKeeper errors;
  UtErrorListScope scope(errors);
  BaseValue v;
  EXPECT_EQ(set.getValue(0, v), UTFAILURE);  // before the first row
  EXPECT_STREQ(errors.at(0).State, "24000");
  bool hasRow;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(set.fetchNext(hasRow), UTSUCCESS);
    EXPECT_TRUE(hasRow);
  }
  // Asked while row 1 is current, so the failure can only come from the column index, whose last
  // valid value is 1.
  EXPECT_EQ(set.getValue(2, v), UTFAILURE);  // no such column
  EXPECT_STREQ(errors.at(1).State, "07009");
  // Running past the end is a success without a row, however often it is repeated. The position
  // stops at 2, the row count, and does not climb to 3.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(set.fetchNext(hasRow), UTSUCCESS);
    EXPECT_FALSE(hasRow);
    EXPECT_EQ(set.getPosition(), 2);
  }
  EXPECT_EQ(errors.getCount(), 2u);
  // Valid targets are rows 0 and 1, so the row count itself is refused; going back to row 0 still
  // works after the end was reached.
  EXPECT_FALSE(set.setPosition(2));
  EXPECT_EQ(set.getPosition(), 2);
  EXPECT_TRUE(set.setPosition(0));
  ASSERT_EQ(set.getValue(1, v), UTSUCCESS);
  EXPECT_EQ(v.Int, 2);
}

// A source like the engine's: one buffer reused for every row, and an optional failure.
class ReusingSource : public BaseResultSet {
 public:
  // failAt is the zero-based row whose fetch fails. The default -1 never matches, since Row + 1
  // starts at 0.
  explicit ReusingSource(int rows, int failAt = -1) : Rows(rows), FailAt(failAt), Columns(twoColumns()) {}
  U16 getColumnCount() const override { return 2; }
  const BaseColumnInfo& getColumnInfo(U16 c) const override { return Columns[c]; }
  UtStatus fetchNext(bool& hasRow) override {
    // Tested before Row advances, so the source stays on the last good row and another fetch fails
    // again.
    if (Row + 1 == FailAt) {
      utCurrentErrors().addErrorWithState("HY000", 7, "read failed");
      return UTFAILURE;
    }
    hasRow = ++Row < Rows;
    Buffer = "row" + std::to_string(Row) + std::string(30, '.');
    return UTSUCCESS;
  }
  UtStatus getValue(U16 c, BaseValue& v) override {
    // The text refers to Buffer, which the next fetch rewrites, so a reader must copy it before
    // going on.
    v = c == 0 ? BaseValue::textOf(Buffer) : BaseValue::real(Row * 0.5);
    return UTSUCCESS;
  }

 private:
  int Rows;
  int FailAt;
  int Row = -1;
  std::string Buffer;
  std::vector<BaseColumnInfo> Columns;
};

TEST(RowsResultSet, AddAllRowsCopiesEachRow) {
  ReusingSource source(50);
  BaseRowsResultSet set(twoColumns());
  ASSERT_EQ(set.addAllRows(source), UTSUCCESS);
  ASSERT_EQ(set.getRowCount(), 50u);
  ASSERT_TRUE(set.setPosition(17));
  BaseValue a, b;
  ASSERT_EQ(set.getValue(0, a), UTSUCCESS);
  ASSERT_EQ(set.getValue(1, b), UTSUCCESS);
  EXPECT_EQ(std::string(a.text()), "row17" + std::string(30, '.'));
  // 17 * 0.5 is exact in binary, so plain equality is enough.
  EXPECT_EQ(b.Real, 8.5);
}

TEST(RowsResultSet, AddAllRowsPassesOnAFailure) {
  // Rows 0 to 9 are delivered and the eleventh fetch fails.
  ReusingSource source(50, 10);
  BaseRowsResultSet set(twoColumns());
  UtErrorKeeper errors;
  UtErrorListScope scope(errors);
  EXPECT_EQ(set.addAllRows(source), UTFAILURE);
  // Exactly one error means addAllRows hands on the source's error without adding its own.
  EXPECT_EQ(errors.getCount(), 1u);
  EXPECT_EQ(errors.getLastErrorNumber(), 7u);
}

}  // namespace
