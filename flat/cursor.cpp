// Defaults of the cursor contract: operations a format does not supply fail clearly.
#include "flat/cursor.h"

#include <cstring>

#include "flat/engine_errors.h"

// Records the error and returns UTFAILURE in one step, so a default can simply return this call.
UtStatus FlatCursor::notSupported(const char* operation) {
  flatAddError(FLAT_ERR_NOT_SUPPORTED, "operation not supported by this table: ") << operation;
  return UTFAILURE;
}

// Checks whether a value fits its column without storing it. Nulls, columns without a shared field
// and types with no case below, such as 'N' or 'M', pass unchecked.
UtStatus FlatCursor::checkFieldValue(U16 column, FlatDataValue& value) {
  if (value.isValueNull()) return UTSUCCESS;
  FlatSharedDesc* desc = getSharedDesc();
  const FlatSharedField* field = desc ? desc->getSharedField(column) : nullptr;
  if (!field) return UTSUCCESS;
  switch (field->getType()) {
    case 'C':
      // The value may be a piece that starts at an offset, so the end of the piece is what must
      // fit. With width 10 and offset 8, room is 2: "ab  " passes, while "abc " fails on the 'c'.
      if (value.getFormat() == INTERNAL_TYPE_STRING && value.getOffset() + value.getValueLength() > field->getWidth()) {
        // Trailing blanks beyond the width are not data.
        const std::string_view text = value.getString();
        // An offset at or past the width leaves no room; the test avoids subtracting below zero,
        // and then only blanks pass.
        const size_t room = field->getWidth() > value.getOffset() ? field->getWidth() - value.getOffset() : 0;
        if (text.find_first_not_of(' ', room) != std::string_view::npos) {
          flatAddError(FLAT_ERR_TRUNCATED, "value too long for column ") << field->getName();
          return UTFAILURE;
        }
      }
      return UTSUCCESS;
    // For this type and the ones below, the converted result is thrown away; the status of the
    // conversion is the answer.
    case 'D': {
      BaseDate d;
      return value.convertData(INTERNAL_TYPE_DATE, &d);
    }
    case 'T': {
      BaseTimestamp t;
      return value.convertData(INTERNAL_TYPE_TIMESTAMP, &t);
    }
    case 'L': {
      U8 b;
      return value.convertData(INTERNAL_TYPE_BIT1, &b);
    }
    case 'I': {
      S32 v;
      return value.convertData(INTERNAL_TYPE_S32, &v);
    }
    default: return UTSUCCESS;
  }
}

// The outputs are cleared before failing, so a caller never reads stale values from them.
UtStatus FlatCursor::checkKeyInIndex(const U8*, FlatFileIndex*, U32& recordNumber, bool& found) {
  recordNumber = 0;
  found = false;
  return notSupported("index key lookup");
}

// Succeeds where the neighbouring defaults fail: lacking a bulk delete is no error, and the count
// of 0 says that nothing has been removed yet.
UtStatus FlatCursor::deleteAllRecords(U32& count, bool& notLocked) {
  count = 0;
  notLocked = true;  // the engine deletes record by record
  return UTSUCCESS;
}

UtStatus FlatCursor::deleteRecord() { return notSupported("delete"); }
UtStatus FlatCursor::getRandomRecord(const U8*, U8& status) {
  status = FLAT_RECORD_MISSING;
  return notSupported("read by record number");
}
UtStatus FlatCursor::insertRecord() { return notSupported("insert"); }
// Succeeds without taking a lock or touching the buffer, so a format that needs record locks has
// to supply its own.
UtStatus FlatCursor::lockRecord(U8*) { return UTSUCCESS; }
UtStatus FlatCursor::prepareForInsert() { return notSupported("insert"); }
UtStatus FlatCursor::prepareForUpdate() { return notSupported("update"); }
UtStatus FlatCursor::updateField(U16, FlatDataValue&) { return notSupported("update"); }
UtStatus FlatCursor::updateRecord() { return notSupported("update"); }

// Clears the image before failing, so no earlier record's bytes can be mistaken for a
// before-image.
UtStatus FlatCursor::getRecordImage(std::vector<U8>& image) {
  image.clear();
  return notSupported("record images for rollback");
}
// FlatChangeJournal::undoTo calls this and the three operations below. A format whose changes are
// journalled must supply those matching its entry kinds, since a failure here ends the undo with
// UTFAILURE.
UtStatus FlatCursor::restoreRecord(U32, const U8*, size_t) { return notSupported("rollback of a record"); }
UtStatus FlatCursor::removeAppendedRecords(U32, U32) { return notSupported("rollback of an append"); }
UtStatus FlatCursor::restoreFileBytes(U8, U64, const U8*, size_t) { return notSupported("rollback of file bytes"); }
UtStatus FlatCursor::restoreFileSize(U8, U64) { return notSupported("rollback of a file's size"); }

// The buffer must have room for FLAT_RECORD_HANDLE_SIZE bytes; no length is passed or checked.
void FlatFileCursor::getRecordHandle(U8* buffer) { std::memcpy(buffer, RecordHandle, FLAT_RECORD_HANDLE_SIZE); }

// Refuses transactions by default, leaving `cursor` null. A null descriptor is accepted and only
// leaves the table name out of the message.
UtStatus FlatCursorSource::prepareToCommit(FlatSharedDesc* descriptor, FlatCursor*& cursor) {
  cursor = nullptr;
  flatAddError(FLAT_ERR_NOT_SUPPORTED, "transactions are not supported on table ")
      << (descriptor ? descriptor->getTableName() : std::string());
  return UTFAILURE;
}

// Passes the field's precision as the width, not getWidth(), which checkFieldValue uses.
void FlatCursorSource::describeColumn(const FlatSharedField& field, BaseColumnInfo& info) {
  flatDescribeColumn(field.getType(), field.getPrecision(), field.getScale(), field.isNullable(), info);
}

// Turns a type letter into the ODBC description of a column. Width and scale count only for some
// types: 'N' with width 10 and scale 2 gives size 10 and 2 digits, while 'F' with the same input
// gives size 15 and 2 digits.
void flatDescribeColumn(char type, U32 width, S16 scale, bool nullable, BaseColumnInfo& info) {
  // ODBC SQL type codes (sql.h values, kept numeric so the engine does not need sql.h here).
  constexpr S16 kChar = 1, kNumeric = 2, kDecimal = 3, kInteger = 4, kDouble = 8, kBit = -7,
                kLongVarChar = -1, kLongVarBinary = -4, kTypeDate = 91, kTypeTimestamp = 93;
  // These resets let each case set only what differs, and clear flags left from a column described
  // earlier in the same `info`.
  info.Nullable = nullable ? 1 : 0;
  info.DecimalDigits = 0;
  info.FixedLength = false;
  info.Unsigned = false;
  info.CaseSensitive = false;
  info.Money = false;
  switch (type) {
    case 'C':
      info.TypeName = "CHAR";
      info.SqlType = kChar;
      info.ColumnSize = width;
      info.FixedLength = true;
      info.CaseSensitive = true;
      break;
    case 'N':
    case 'F':
      info.TypeName = type == 'N' ? "NUMERIC" : "FLOAT";
      info.SqlType = type == 'N' ? kDecimal : kDouble;
      info.ColumnSize = type == 'N' ? width : 15;
      info.DecimalDigits = scale;
      break;
    case 'D':
      info.TypeName = "DATE";
      info.SqlType = kTypeDate;
      info.ColumnSize = 10;
      break;
    case 'T':
      info.TypeName = "DATETIME";
      info.SqlType = kTypeTimestamp;
      info.ColumnSize = 19;
      break;
    case 'L':
      info.TypeName = "LOGICAL";
      info.SqlType = kBit;
      info.ColumnSize = 1;
      break;
    case 'I':
      info.TypeName = "INTEGER";
      info.SqlType = kInteger;
      info.ColumnSize = 10;
      break;
    // Width and scale are ignored here: currency is reported with 19 digits, 4 of them decimals.
    case 'Y':
      info.TypeName = "CURRENCY";
      info.SqlType = kDecimal;
      info.ColumnSize = 19;
      info.DecimalDigits = 4;
      info.Money = true;
      break;
    case 'b':
      info.TypeName = "DOUBLE";
      info.SqlType = kDouble;
      info.ColumnSize = 15;
      break;
    case 'M':
      info.TypeName = "MEMO";
      info.SqlType = kLongVarChar;
      info.ColumnSize = 2147483647;
      info.CaseSensitive = true;
      break;
    case 'G':
    case 'P':
    case 'B':
      info.TypeName = type == 'G' ? "GENERAL" : type == 'P' ? "PICTURE" : "BINARY";
      info.SqlType = kLongVarBinary;
      info.ColumnSize = 2147483647;
      break;
    // An unknown letter is described as CHAR too, but without the fixed-length and case-sensitive
    // flags of 'C'.
    default:
      info.TypeName = "CHAR";
      info.SqlType = kChar;
      info.ColumnSize = width;
      break;
  }
  (void)kNumeric;
}
