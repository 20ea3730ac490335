// Column values into the record buffer: the pre-check of a value (checkFieldValue) and its
// store (updateField) for every column type, NULL with the _NullFlags bitmap, and memo-like
// values through the cursor's memo writer. A value is checked by encoding it into scratch
// bytes, so a value that passes the check cannot fail to store, and a failing value leaves
// the record buffer and the files as they were.
#include <algorithm>
#include <cstring>

#include "base/native_errors.h"
#include "dbase/table/dbf_cursor.h"
#include "flat/engine_errors.h"
#include "util/error.h"

namespace {

constexpr S32 DBF_STATE_CLASS_INTEGRITY = 43;  // NOT NULL violations
constexpr U32 DBF_ERR_NOT_NULL = 4050;         // NULL for a column that is not nullable; name appended

UtStatus notNullViolation(const DbfSharedField& field) {
  addNativeResourceError(DBF_STATE_CLASS_INTEGRITY, DBF_ERR_NOT_NULL) << " " << field.Name;
  return UTFAILURE;
}

// The characters of a value: the bytes of a string or raw value as they stand, any other
// value converted to text.
UtStatus valueBytes(const FlatDataValue& value, std::string& scratch, std::span<const U8>& bytes) {
  const FlatInternalType format = value.getFormat();
  if (format == INTERNAL_TYPE_STRING || format == INTERNAL_TYPE_RAW) {
    bytes = {static_cast<const U8*>(value.getValueBuffer()), value.getValueLength()};
    return UTSUCCESS;
  }
  scratch.assign(64, '\0');
  size_t length = 0;
  if (value.convertData(INTERNAL_TYPE_STRING, scratch.data(), scratch.size(), 0, 0, &length)) return UTFAILURE;
  scratch.resize(std::min(length, scratch.size()));
  bytes = {reinterpret_cast<const U8*>(scratch.data()), scratch.size()};
  return UTSUCCESS;
}

DbfDecimal toDbfDecimal(const InternalDecimal& d) {
  DbfDecimal out;
  out.Digits.assign(d.Digits, std::min<size_t>(d.NumDigits, FLAT_MAX_DECIMAL_DIGITS));
  if (out.Digits.empty()) out.Digits = "0";
  out.Exponent = d.Exponent;
  out.Negative = d.Negative && out.Digits[0] != '0';
  return out;
}

}  // namespace

UtStatus DbfCursor::encodeValue(const DbfSharedField& field, FlatDataValue& value, std::span<U8> column) {
  switch (field.NativeType) {
    case 'C': {
      std::string scratch;
      std::span<const U8> bytes;
      if (valueBytes(value, scratch, bytes)) return UTFAILURE;
      // Widths count stored bytes: the text is translated before it is measured.
      std::string stored;
      if (translates(field)) {
        if (toDataSource(bytes, stored, field)) return UTFAILURE;
        bytes = {reinterpret_cast<const U8*>(stored.data()), stored.size()};
      }
      const size_t offset = value.getOffset();
      const size_t room = column.size() > offset ? column.size() - offset : 0;
      if (bytes.size() > room && std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(room), bytes.end(),
                                             [](U8 c) { return c != ' '; })) {
        flatAddError(FLAT_ERR_TRUNCATED, "value too long for column ") << field.Name;
        return UTFAILURE;
      }
      dbfStoreCharacter(column, static_cast<U32>(value.getOffset()), bytes);
      return UTSUCCESS;
    }
    case 'N':
    case 'F': {
      InternalDecimal d;
      if (value.convertData(INTERNAL_TYPE_DECSTRUCT, &d, 0, static_cast<U16>(field.Width), field.Scale)) return UTFAILURE;
      bool negative = false;
      return dbfNumberToString(column, field.Width, field.Scale, toDbfDecimal(d), ' ', negative, false);
    }
    case 'D': {
      BaseDate d;
      if (value.convertData(INTERNAL_TYPE_DATE, &d)) return UTFAILURE;
      return dbfDateToString(column, d);
    }
    case 'L': {
      // ODBC's rule for a bit: 0 and 1 (and the logical letters) only, anything else is out
      // of range rather than some logical character.
      U16 v = 0;
      if (value.convertData(INTERNAL_TYPE_U16, &v)) return UTFAILURE;
      if (v > 1) {
        flatAddError(FLAT_ERR_RANGE, "value out of range for logical column ") << field.Name << ": " << v;
        return UTFAILURE;
      }
      column[0] = static_cast<U8>(dbfLogicalChars().Chars[v]);
      return UTSUCCESS;
    }
    case 'I': {
      S32 v = 0;
      if (value.convertData(INTERNAL_TYPE_S32, &v)) return UTFAILURE;
      dbfStoreInteger(column, v);
      return UTSUCCESS;
    }
    case 'T': {
      BaseTimestamp t;
      if (value.convertData(INTERNAL_TYPE_TIMESTAMP, &t)) return UTFAILURE;
      return dbfStoreTimestamp(column, t);
    }
    case 'Y': {
      F64 v = 0;
      if (value.convertData(INTERNAL_TYPE_F64, &v)) return UTFAILURE;
      return DoubleToCurrency(v, column, false);
    }
    case 'b': {
      F64 v = 0;
      if (value.convertData(INTERNAL_TYPE_F64, &v)) return UTFAILURE;
      dbfStoreDouble(column, v);
      return UTSUCCESS;
    }
    default:
      flatAddError(FLAT_ERR_NOT_SUPPORTED, "writing columns of type ") << static_cast<char>(field.NativeType);
      return UTFAILURE;
  }
}

UtStatus DbfCursor::checkFieldValue(U16 column, FlatDataValue& value) {
  const DbfSharedField* field = Desc ? Desc->getDbfFileField(column) : nullptr;
  if (!field) {
    flatAddError(FLAT_ERR_NOT_SUPPORTED, "no such column: ") << column;
    return UTFAILURE;
  }
  if (column < CheckedColumns.size()) CheckedColumns[column] = 0;
  if (value.isValueNull()) return field->Nullable ? UTSUCCESS : notNullViolation(*field);
  if (column < NullInsertPending.size()) NullInsertPending[column] = 0;
  if (field->isMemo()) {
    // Translated text that the code page cannot hold fails here, before any value is stored.
    if (!translates(*field) || value.getOffset() != 0 || value.getBytesRemaining() != 0) return UTSUCCESS;
    std::string scratch, stored;
    std::span<const U8> bytes;
    if (valueBytes(value, scratch, bytes)) return UTFAILURE;
    return toDataSource(bytes, stored, *field);
  }
  // Character values longer than the column (beyond trailing blanks): the engine's check, which
  // counts the value's bytes; translated text is measured in stored bytes by encodeValue.
  if (field->NativeType == 'C' && !translates(*field) && FlatFileCursor::checkFieldValue(column, value))
    return UTFAILURE;
  if (field->NativeType == 'N' || field->NativeType == 'F') {
    InternalDecimal d;
    if (value.convertData(INTERNAL_TYPE_DECSTRUCT, &d, 0, static_cast<U16>(field->Width), field->Scale)) return UTFAILURE;
    if (dbfCheckNumberFits(field->Width, field->Scale, toDbfDecimal(d), field->isNegDecPrec())) return UTFAILURE;
  }
  // Every other rule (dates, ranges of I and Y, ...) by encoding; updateField takes the bytes.
  const size_t end = static_cast<size_t>(field->FieldOffset) + field->Width;
  if (CheckedRecord.size() < end) CheckedRecord.resize(end);
  if (CheckedColumns.size() <= column) CheckedColumns.resize(static_cast<size_t>(column) + 1u, 0);
  CheckedColumns[column] = 0;
  std::span<U8> scratch(CheckedRecord.data() + field->FieldOffset, field->Width);
  std::fill(scratch.begin(), scratch.end(), U8{' '});
  if (encodeValue(*field, value, scratch)) return UTFAILURE;
  // A later piece of a character value lands after the bytes already in the column, which the
  // scratch copy does not hold: it is encoded again in place.
  CheckedColumns[column] = value.getOffset() == 0 ? 1 : 0;
  return UTSUCCESS;
}

UtStatus DbfCursor::updateField(U16 column, FlatDataValue& value) {
  const DbfSharedField* field = Desc ? Desc->getDbfFileField(column) : nullptr;
  if (!field || RecordBuffer.size() < static_cast<size_t>(field->FieldOffset) + field->Width) {
    flatAddError(FLAT_ERR_NOT_SUPPORTED, "no such column: ") << column;
    return UTFAILURE;
  }
  setModifiedColumn(1, column);
  std::span<U8> bytes(RecordBuffer.data() + field->FieldOffset, field->Width);
  if (value.isValueNull()) {
    if (!field->Nullable) return notNullViolation(*field);
    if (MemoWriter && MemoWriter->isInProgress()) MemoWriter->abandon();
    dbfFillNullField(*field, Desc->MemoVersion, bytes);
    // Binary numbers and timestamps of Visual FoxPro tables hold zero bytes when NULL, as in
    // a fresh record: blanks would read as a value to programs that ignore _NullFlags.
    if (Desc->IsVfp && std::strchr("IYbT", field->NativeType) != nullptr) std::fill(bytes.begin(), bytes.end(), U8{0});
    if (field->NullFlagNum != 0 && HasNullFlags) NullFlags.setValueNull(field->NullFlagNum, true);
    return UTSUCCESS;
  }
  if (field->isMemo()) {
    if (storeLongField(*field, value)) return UTFAILURE;
  } else if (column < CheckedColumns.size() && CheckedColumns[column]) {
    // Encoded by checkFieldValue a moment ago.
    CheckedColumns[column] = 0;
    std::memcpy(bytes.data(), CheckedRecord.data() + field->FieldOffset, bytes.size());
  } else {
    // Encode into a copy first: a failing value leaves the column as it was.
    std::vector<U8> encoded(bytes.begin(), bytes.end());
    if (encodeValue(*field, value, encoded)) return UTFAILURE;
    std::memcpy(bytes.data(), encoded.data(), encoded.size());
  }
  if (column < NullInsertPending.size()) NullInsertPending[column] = 0;
  if (field->NullFlagNum != 0 && HasNullFlags) NullFlags.setValueNull(field->NullFlagNum, false);
  return UTSUCCESS;
}

// A memo-like value (or its next piece) goes to the memo file now; the column receives the
// new block reference when the last piece is written. The old reference stays in the column
// until then, so a failure leaves the record pointing at the old value.
UtStatus DbfCursor::storeLongField(const DbfSharedField& field, FlatDataValue& value) {
  std::span<U8> bytes(RecordBuffer.data() + field.FieldOffset, field.Width);
  if (!MemoWriter) {
    DbfMemoFile* memo = nullptr;
    if (Desc->openMemoFile(memo)) return UTFAILURE;
    MemoWriter = std::make_unique<DbfMemoWriter>(*memo, isLocking() ? &Desc->getLocks() : nullptr);
  }
  U32 oldBlock = 0;
  if (dbfMemoBlockFromField(bytes, Desc->MemoVersion, oldBlock)) {
    utCurrentErrors().clearLastError();  // a damaged old reference is simply replaced
    oldBlock = 0;
  }
  std::string scratch;
  std::span<const U8> data;
  if (valueBytes(value, scratch, data)) return UTFAILURE;
  if (value.getOffset() == 0 && MemoWriter->isInProgress()) MemoWriter->abandon();
  if (translates(field)) {
    // The stored length of translated text is known only at its end: the pieces are gathered
    // and the whole value written once.
    if (value.getOffset() == 0) {
      MemoPending.clear();
      Codec.resetPieces();
    }
    if (Codec.toDataSourcePiece(data, value.getBytesRemaining() == 0, MemoPending, field.Name)) return UTFAILURE;
    if (value.getBytesRemaining() != 0) return UTSUCCESS;
    data = {reinterpret_cast<const U8*>(MemoPending.data()), MemoPending.size()};
  }
  bool finished = false;
  U32 block = 0;
  if (MemoWriter->updateLongField(oldBlock, field.NativeType, data, value.getBytesRemaining(), finished, block))
    return UTFAILURE;
  if (MemoWriter->hasChangedFileSize()) Desc->MemoFileSizeChanged = true;
  if (!finished) return UTSUCCESS;
  return dbfMemoBlockToField(block, Desc->MemoVersion, bytes);
}

void DbfCursor::setModifiedColumn(U16 value, U16 column) {
  if (column < ModifiedColumns.size()) ModifiedColumns[column] = value;
}

U16 DbfCursor::getModifiedColumn(U16 column) const {
  return column < ModifiedColumns.size() ? ModifiedColumns[column] : 0;
}

void DbfCursor::clearModifiedColumn(U16 count) {
  std::fill_n(ModifiedColumns.begin(), std::min<size_t>(count, ModifiedColumns.size()), U16{0});
}
