// A result set as the ODBC framework sees it: described columns and a forward-only row stream.
// The engine produces them for queries; the framework builds in-memory ones for SQLGetTypeInfo,
// the catalog functions and static scrollable cursors.
#pragma once
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/value.h"
#include "util/status.h"
#include "util/types.h"

// How ODBC sees one result column (SQLDescribeCol, SQLColAttribute, the IRD).
struct BaseColumnInfo {
  std::string Name;            // column name or label
  std::string BaseColumnName;  // the table column it comes from; empty when computed
  std::string TableName;       // the table it comes from; empty when computed
  std::string TypeName;        // the data source's type name (CHAR, NUMERIC, MEMO ...)
  S16 SqlType = 12;            // SQL_VARCHAR unless the producer knows better
  U64 ColumnSize = 255;        // characters, digits or bytes, as ODBC defines per type
  S16 DecimalDigits = 0;
  S16 Nullable = 2;            // SQL_NO_NULLS 0, SQL_NULLABLE 1, SQL_NULLABLE_UNKNOWN 2
  bool Unsigned = false;
  bool CaseSensitive = true;
  S16 Searchable = 3;          // SQL_PRED_SEARCHABLE
  bool Money = false;
  bool AutoUnique = false;
  S16 Updatable = 2;           // SQL_ATTR_READWRITE_UNKNOWN
  bool FixedLength = false;    // fixed-length SQL_CHAR: output is blank-padded to ColumnSize
  U64 OctetLength = 0;         // character types: bytes of the longest value when not ColumnSize (0)
  std::string DefaultValue;    // SQLColumns COLUMN_DEF (an SQL literal); empty: none
};

class BaseResultSet {
 public:
  virtual ~BaseResultSet() = default;
  virtual U16 getColumnCount() const = 0;
  // Columns are numbered from 0 here (ODBC's column 1 is 0).
  virtual const BaseColumnInfo& getColumnInfo(U16 column) const = 0;
  // Moves to the next row; `hasRow` is false at the end. UTFAILURE after recording an error.
  virtual UtStatus fetchNext(bool& hasRow) = 0;
  // A value of the current row; its bytes stay valid until the next fetchNext.
  virtual UtStatus getValue(U16 column, BaseValue& value) = 0;
  // Positioned changes (SQLSetPos, SQLBulkOperations): whether every row carries the identity
  // of the table row it was read from (a result over the plain columns of one table), and that
  // identity for the current row. Other results cannot be changed through the cursor.
  virtual bool hasRowKeys() const { return false; }
  virtual S64 getRowKey() const { return 0; }
};

// A result set held in memory: the rows are copies, so values stay valid for the set's life.
class BaseRowsResultSet : public BaseResultSet {
 public:
  explicit BaseRowsResultSet(std::vector<BaseColumnInfo> columns);

  // Appends a row; the values' bytes are copied. `key` is its row identity (see hasRowKeys).
  void addRow(const std::vector<BaseValue>& values, S64 key = 0);
  // The rows carry row identities (a static copy of a result that has them).
  void setKeyed(bool keyed) { Keyed = keyed; }
  // Copies every remaining row of `source` (a static cursor over an engine result set).
  UtStatus addAllRows(BaseResultSet& source);

  U16 getColumnCount() const override { return static_cast<U16>(Columns.size()); }
  const BaseColumnInfo& getColumnInfo(U16 column) const override { return Columns[column]; }
  UtStatus fetchNext(bool& hasRow) override;
  UtStatus getValue(U16 column, BaseValue& value) override;
  bool hasRowKeys() const override { return Keyed; }
  S64 getRowKey() const override;

  // Random access for scrollable cursors: rows are numbered from 0.
  size_t getRowCount() const { return Rows.size(); }
  // Positions on row `row` (0-based); false when out of range (the position is then "none").
  bool setPosition(size_t row);
  // The current position: -1 before the first row, getRowCount() after the last.
  S64 getPosition() const { return Position; }
  // Moves the last row to row `row` (0-based), in place of the row there: a row read again
  // after the cursor changed it.
  void replaceRowWithLast(size_t row);
  // Whether row `row` holds the same values as row `otherRow` of `other` (same columns).
  bool sameValues(size_t row, const BaseRowsResultSet& other, size_t otherRow) const;
  // Takes row `row` (0-based) out of the set; the rows after it move up one place.
  void removeRow(size_t row);
  // The row (0-based) whose row identity is `key` (a keyed set); false when none is.
  bool findKey(S64 key, size_t& row);

 private:
  struct StoredValue {
    BaseValue Value;
    std::string Bytes;  // owns Text/Binary bytes
  };
  std::vector<BaseColumnInfo> Columns;
  std::vector<std::vector<StoredValue>> Rows;
  std::vector<S64> Keys;  // per row, when Keyed
  std::unordered_map<S64, size_t> KeyRows;  // findKey's index of Keys, built on first use
  bool Keyed = false;
  S64 Position = -1;
};
