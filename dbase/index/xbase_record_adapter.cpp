// Typed column values of a .dbf record for xBase expressions.
#include "dbase/index/xbase_record_adapter.h"

#include <cctype>

#include "util/endian.h"
#include "util/error.h"

// Only '/' separates directories here. Letters keep their case: data/ntx-char.dbf becomes
// ntx_char.
std::string dbfXbaseAliasOf(std::string_view fileName) {
  const size_t slash = fileName.find_last_of('/');
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  const size_t dot = fileName.find_last_of('.');
  // A dot in first place starts no extension: .dbf stays whole and ends as _dbf, so the alias does
  // not become empty.
  if (dot != std::string_view::npos && dot > 0) fileName = fileName.substr(0, dot);
  std::string alias(fileName);
  for (char& c : alias)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  return alias;
}

namespace {
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(a[k])) != std::toupper(static_cast<unsigned char>(b[k]))) return false;
  return true;
}
}  // namespace

// The table's own field names are searched first, and names given through addColumnName count only
// when none of them matches, so an added name cannot hide a real field. `none`, one past the last
// position, marks that nothing was found.
bool DbfXbaseSchema::findColumn(std::string_view name, FlatXbaseColumn& column) const {
  const size_t none = Layout.Fields.size();
  size_t found = none;
  for (size_t i = 0; i < Layout.Fields.size() && found == none; ++i)
    if (sameName(Layout.Fields[i].Name, name)) found = i;
  for (const auto& [other, index] : OtherNames)
    if (found == none && index < Layout.Fields.size() && sameName(other, name)) found = index;
  if (found == none) return false;
  const DbfSharedField& f = Layout.Fields[found];
  column.Index = static_cast<U16>(found);
  column.Type = static_cast<char>(f.NativeType);
  column.Width = f.Width;
  column.Scale = f.Scale;
  return true;
}

DbfXbaseRecord::DbfXbaseRecord(const DbfTableLayout& layout, const DbfLogicalChars* logical)
    : Layout(layout), Logical(logical), HasNullFlags(layout.pNullFlags != nullptr) {
  if (HasNullFlags) NullFlags.initialize(*layout.pNullFlags);
}

// Only the span is kept, so the caller's buffer must stay valid while values are read from it. The
// null bitmap is loaded here, once per record, before columns are asked for.
void DbfXbaseRecord::setRecord(std::span<const U8> record, U32 recordNumber) {
  Record = record;
  RecordNumber = recordNumber;
  if (HasNullFlags) NullFlags.loadFromRecord(record);
}

// `index` is not checked here: it must be a position that findColumn returned for the same layout.
UtStatus DbfXbaseRecord::getColumnValue(U16 index, FlatXbaseValue& value) const {
  const DbfSharedField& f = Layout.Fields[index];
  // The sum is made in 64 bits so that a large offset cannot wrap round and pass the test; subspan
  // below requires the range to fit.
  if (static_cast<U64>(f.FieldOffset) + f.Width > Record.size()) {
    utAddError(DBF_ERR_INVALID_FILE) << " record shorter than column " << f.Name;
    return UTFAILURE;
  }
  const std::span<const U8> b = Record.subspan(f.FieldOffset, f.Width);
  value = FlatXbaseValue();
  // A column whose flag number is 0 has no null bit and is never NULL.
  if (f.NullFlagNum != 0 && HasNullFlags && NullFlags.isValueNull(f.NullFlagNum)) {
    value.Null = true;
    return UTSUCCESS;
  }
  switch (f.NativeType) {
    case 'C':
      value.Type = FlatXbaseType::Character;
      value.Text.assign(reinterpret_cast<const char*>(b.data()), b.size());
      break;
    case 'N':
    case 'F': {
      value.Type = FlatXbaseType::Numeric;
      F64 d = 0;
      // Text that does not parse leaves the value's initial number in place and is no error.
      if (dbfParseNumber(b, d)) value.Number = d;
      break;
    }
    case 'D': {
      value.Type = FlatXbaseType::Date;
      BaseDate date;
      if (b.size() == 8 && DateStrToDateStruct(b, date)) value.Day = dbfDateToJulian(date.Year, date.Month, date.Day);
      break;
    }
    case 'L': {
      value.Type = FlatXbaseType::Logical;
      const DbfLogicalChars& chars = Logical ? *Logical : dbfLogicalChars();
      value.Logical = !b.empty() && chars.isTrue(b[0]);
      break;
    }
    case 'I':
      value.Type = FlatXbaseType::Numeric;
      value.Number = static_cast<S32>(utLoadLe32(b.data()));
      break;
    case 'Y':
      value.Type = FlatXbaseType::Numeric;
      value.Number = CurrencyToDouble(b);
      break;
    case 'b':
      value.Type = FlatXbaseType::Numeric;
      value.Number = utLoadLeF64(b.data());
      break;
    case 'T': {
      value.Type = FlatXbaseType::Timestamp;
      const S32 day = static_cast<S32>(utLoadLe32(b.data()));
      const U32 ms = utLoadLe32(b.data() + 4);
      // The day number is the whole part and the time the fraction: noon on day 2451545 gives
      // 2451545.5. A day of 0 or less, or a time of a full day or more, leaves the stamp at its
      // initial value.
      if (day > 0 && ms < static_cast<U32>(DBF_MS_PER_DAY)) value.Stamp = day + ms / static_cast<F64>(DBF_MS_PER_DAY);
      break;
    }
    default:
      // A type letter without a case above fails the evaluation instead of passing for a blank
      // value.
      utAddError(FLAT_ERR_XBASE_CANNOT_EVALUATE) << "The column " << f.Name << " cannot be read by an expression";
      return UTFAILURE;
  }
  return UTSUCCESS;
}
