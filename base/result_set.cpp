// In-memory result sets: rows of copied values for the catalog functions, SQLGetTypeInfo and
// static cursors. A value handed out points into its stored row; each row's values sit in a
// buffer of their own that stays put when more rows are added, so it lives as long as the set.
#include <utility>

#include "base/result_set.h"
#include "util/error.h"

BaseRowsResultSet::BaseRowsResultSet(std::vector<BaseColumnInfo> columns) : Columns(std::move(columns)) {}

void BaseRowsResultSet::addRow(const std::vector<BaseValue>& values, S64 key) {
  std::vector<StoredValue> row(Columns.size());
  for (size_t i = 0; i < row.size() && i < values.size(); ++i) {
    StoredValue& stored = row[i];
    stored.Value = values[i];
    if (values[i].Kind == BaseValueKind::Text || values[i].Kind == BaseValueKind::Binary) {
      stored.Bytes.assign(values[i].Data ? values[i].Data : "", values[i].Length);
    }
    // The pointer is set when the value is read: the string's bytes move with it while the
    // row is being built (short strings live inside the object), so none is kept here.
    stored.Value.Data = nullptr;
  }
  Rows.push_back(std::move(row));
  Keys.push_back(key);
}

void BaseRowsResultSet::replaceRowWithLast(size_t row) {
  if (row + 1 >= Rows.size()) return;
  const bool sameKey = Keys[row] == Keys.back();
  Rows[row] = std::move(Rows.back());
  Keys[row] = Keys.back();
  Rows.pop_back();
  Keys.pop_back();
  // A row read again under its own identity leaves findKey's index as it was.
  if (!sameKey) KeyRows.clear();
}

bool BaseRowsResultSet::sameValues(size_t row, const BaseRowsResultSet& other, size_t otherRow) const {
  if (row >= Rows.size() || otherRow >= other.Rows.size()) return false;
  const auto& a = Rows[row];
  const auto& b = other.Rows[otherRow];
  if (a.size() != b.size()) return false;
  for (size_t c = 0; c < a.size(); ++c) {
    const BaseValue& x = a[c].Value;
    const BaseValue& y = b[c].Value;
    if (x.Kind != y.Kind || a[c].Bytes != b[c].Bytes) return false;
    switch (x.Kind) {
      case BaseValueKind::Integer:
        if (x.Int != y.Int) return false;
        break;
      case BaseValueKind::Real:
        if (!(x.Real == y.Real)) return false;
        break;
      case BaseValueKind::Date: case BaseValueKind::Time: case BaseValueKind::Timestamp:
        if (x.Stamp.Date.Year != y.Stamp.Date.Year || x.Stamp.Date.Month != y.Stamp.Date.Month ||
            x.Stamp.Date.Day != y.Stamp.Date.Day || x.Stamp.Time.Hour != y.Stamp.Time.Hour ||
            x.Stamp.Time.Minute != y.Stamp.Time.Minute || x.Stamp.Time.Second != y.Stamp.Time.Second ||
            x.Stamp.Fraction != y.Stamp.Fraction)
          return false;
        break;
      default:
        break;
    }
  }
  return true;
}

void BaseRowsResultSet::removeRow(size_t row) {
  if (row >= Rows.size()) return;
  Rows.erase(Rows.begin() + static_cast<std::ptrdiff_t>(row));
  Keys.erase(Keys.begin() + static_cast<std::ptrdiff_t>(row));
  KeyRows.clear();
  if (Position > static_cast<S64>(row)) --Position;
}

bool BaseRowsResultSet::findKey(S64 key, size_t& row) {
  if (!Keyed) return false;
  if (KeyRows.size() != Keys.size()) {
    KeyRows.clear();
    for (size_t i = 0; i < Keys.size(); ++i) KeyRows.emplace(Keys[i], i);
  }
  auto it = KeyRows.find(key);
  if (it == KeyRows.end()) return false;
  row = it->second;
  return true;
}

S64 BaseRowsResultSet::getRowKey() const {
  return Position >= 0 && Position < static_cast<S64>(Keys.size()) ? Keys[static_cast<size_t>(Position)] : 0;
}

UtStatus BaseRowsResultSet::addAllRows(BaseResultSet& source) {
  U16 count = source.getColumnCount();
  std::vector<BaseValue> values(count);
  if (source.hasRowKeys()) Keyed = true;
  for (;;) {
    bool hasRow = false;
    if (utFailed(source.fetchNext(hasRow))) return UTFAILURE;
    if (!hasRow) return UTSUCCESS;
    for (U16 c = 0; c < count; ++c) {
      if (utFailed(source.getValue(c, values[c]))) return UTFAILURE;
    }
    addRow(values, Keyed ? source.getRowKey() : 0);  // copies the bytes before the source moves on
  }
}

UtStatus BaseRowsResultSet::fetchNext(bool& hasRow) {
  S64 count = static_cast<S64>(Rows.size());
  if (Position < count) ++Position;
  hasRow = Position < count;
  return UTSUCCESS;
}

UtStatus BaseRowsResultSet::getValue(U16 column, BaseValue& value) {
  if (column >= Columns.size()) {
    utCurrentErrors().addErrorWithState("07009", 0, "Invalid descriptor index");
    return UTFAILURE;
  }
  if (Position < 0 || Position >= static_cast<S64>(Rows.size())) {
    utCurrentErrors().addErrorWithState("24000", 0, "Invalid cursor state");
    return UTFAILURE;
  }
  StoredValue& stored = Rows[static_cast<size_t>(Position)][column];
  value = stored.Value;
  if (value.Kind == BaseValueKind::Text || value.Kind == BaseValueKind::Binary) {
    value.Data = stored.Bytes.data();
    value.Length = stored.Bytes.size();
  }
  return UTSUCCESS;
}

bool BaseRowsResultSet::setPosition(size_t row) {
  if (row >= Rows.size()) {
    Position = static_cast<S64>(Rows.size());
    return false;
  }
  Position = static_cast<S64>(row);
  return true;
}
