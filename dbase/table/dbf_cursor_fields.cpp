// Column values of the current record as engine values; memo-like values in pieces.
#include <algorithm>

#include "dbase/table/dbf_cursor.h"
#include "flat/engine_errors.h"
#include "util/error.h"

UtStatus DbfCursor::getFieldData(U16 column, FlatDataValue& value) {
  const DbfSharedField* field = Desc ? Desc->getDbfFileField(column) : nullptr;
  if (!field || RecordNumber == 0) {
    flatAddError(FLAT_ERR_NOT_SUPPORTED, "no current record or no such column: ") << column;
    return UTFAILURE;
  }
  DbfFieldValue v;
  if (dbfDecodeField(*field, std::span<const U8>(currentRecord(), Desc->RecWidth), Decode, v)) return UTFAILURE;
  switch (v.Kind) {
    case DbfValueKind::Null:
      value.nullifyValue();
      value.setBytesRemaining(0);
      return UTSUCCESS;
    case DbfValueKind::String:
      value.setFormat(INTERNAL_TYPE_STRING);
      value.setBytesRemaining(0);
      if (translates(*field)) {
        // The pad blanks are no text (blank is 0x20 in every code page, and no trail byte).
        std::span<const U8> text = v.Bytes;
        while (!text.empty() && text.back() == ' ') text = text.first(text.size() - 1);
        TextBuffer.clear();
        if (toDriver(text, TextBuffer, *field)) return UTFAILURE;
        value.setValueBuffer(TextBuffer.data());
        value.setValueLength(TextBuffer.size());
        return UTSUCCESS;
      }
      // Points straight into the record buffer.
      value.setValueBuffer(v.Bytes.data());
      value.setValueLength(v.Bytes.size());
      return UTSUCCESS;
    case DbfValueKind::Date:
      ColumnBuffer.Date = v.Date;
      value.setFormat(INTERNAL_TYPE_DATE);
      value.setValueBuffer(&ColumnBuffer.Date);
      value.setValueLength(sizeof(BaseDate));
      return UTSUCCESS;
    case DbfValueKind::Bit:
      ColumnBuffer.Logical = v.Bit ? 1 : 0;
      value.setFormat(INTERNAL_TYPE_BIT1);
      value.setValueBuffer(&ColumnBuffer.Logical);
      value.setValueLength(1);
      return UTSUCCESS;
    case DbfValueKind::S32:
      ColumnBuffer.Integer = v.Int;
      value.setFormat(INTERNAL_TYPE_S32);
      value.setValueBuffer(&ColumnBuffer.Integer);
      value.setValueLength(sizeof(S32));
      return UTSUCCESS;
    case DbfValueKind::F64:
      ColumnBuffer.Double = v.Real;
      value.setFormat(INTERNAL_TYPE_F64);
      value.setValueBuffer(&ColumnBuffer.Double);
      value.setValueLength(sizeof(F64));
      return UTSUCCESS;
    case DbfValueKind::Timestamp:
      ColumnBuffer.Timestamp = v.Stamp;
      value.setFormat(INTERNAL_TYPE_TIMESTAMP);
      value.setValueBuffer(&ColumnBuffer.Timestamp);
      value.setValueLength(sizeof(BaseTimestamp));
      return UTSUCCESS;
    case DbfValueKind::MemoBlock: return getLongField(*field, v.MemoBlock, value);
  }
  value.nullifyValue();
  return UTSUCCESS;
}

// N/F columns, dates and character columns that no null flag can make NULL read as their stored
// bytes (getFieldData hands them over unchanged, the number parsed by the engine; translated
// text only when its bytes are ASCII and the code page keeps ASCII): a scan can test them in
// the record itself.
FlatStoredColumn DbfCursor::describeStoredColumn(U16 column) const {
  const DbfSharedField* field = Desc ? Desc->getDbfFileField(column) : nullptr;
  FlatStoredColumn out;
  if (!field || field->NullFlagNum != 0 || static_cast<U64>(field->FieldOffset) + field->Width > Desc->RecWidth)
    return out;
  if (field->NativeType == 'N' || field->NativeType == 'F') {
    out.Form = FlatStoredForm::NumberText;
  } else if (field->NativeType == 'D' && field->Width == 8) {
    out.Form = FlatStoredForm::DateText;  // blank or NUL bytes are no digits: NULL either way
  } else if (field->NativeType == 'C' && (!translates(*field) || Codec.readsAsciiAsItself())) {
    out.Form = FlatStoredForm::Text;
    out.BlankIsNull = !Decode.SupportsNotNull;
    out.AsciiOnly = translates(*field);
  } else {
    return out;
  }
  out.Offset = field->FieldOffset;
  out.Width = field->Width;
  return out;
}

// The next piece of a memo-like value: from its start when the value's offset is 0, else
// continuing the value in progress. At most min(recommended length, 32768) bytes a piece.
UtStatus DbfCursor::getLongField(const DbfSharedField& field, U32 block, FlatDataValue& value) {
  DbfMemoFile* memo = nullptr;
  if (Desc->openMemoFile(memo)) return UTFAILURE;
  if (LongFieldBuffer.empty()) LongFieldBuffer.resize(DBF_LONG_FIELD_BUFFER_SIZE + 1);
  const size_t recommended = value.getRecommendedReturnLength();
  const size_t maxLength = std::min<size_t>(recommended ? recommended : DBF_LONG_FIELD_BUFFER_SIZE,
                                            DBF_LONG_FIELD_BUFFER_SIZE);
  const bool starting = value.getOffset() == 0;
  DbfMemoPiece piece;
  BosRegionLockGuard readLock;  // the Clipper-compatible readers' lock, while this piece is read
  if (isLocking() && Desc->getLocks().lockMemoForReading(memo->getBosFile(), readLock)) return UTFAILURE;
  if (memo->readPiece(MemoState, starting ? block : 0, field.NativeType,
                      std::span<U8>(LongFieldBuffer.data(), maxLength), piece))
    return UTFAILURE;
  // A value of no bytes is NULL, like an empty character column; in Visual FoxPro tables it is
  // the empty value (NULL there is the null flag, tested already).
  if (piece.NoValue || (starting && piece.Length == 0 && !piece.more() && !Desc->IsVfp)) {
    value.nullifyValue();
    value.setBytesRemaining(0);
    return UTSUCCESS;
  }
  if (translates(field)) {
    // A character cut at the end of a piece is completed by the next one.
    if (starting) Codec.resetPieces();
    TextBuffer.clear();
    if (Codec.toDriverPiece(std::span<const U8>(LongFieldBuffer.data(), piece.Length), !piece.more(), TextBuffer,
                            field.Name))
      return UTFAILURE;
    value.setFormat(INTERNAL_TYPE_STRING);
    value.setValueBuffer(TextBuffer.data());
    value.setValueLength(TextBuffer.size());
    value.setBytesRemaining(static_cast<size_t>(piece.BytesRemaining));
    return UTSUCCESS;
  }
  if (field.NativeType == 'M') {
    LongFieldBuffer[piece.Length] = 0;
    value.setFormat(INTERNAL_TYPE_STRING);
  } else {
    value.setFormat(INTERNAL_TYPE_RAW);
  }
  value.setValueBuffer(LongFieldBuffer.data());
  value.setValueLength(piece.Length);
  value.setBytesRemaining(static_cast<size_t>(piece.BytesRemaining));
  return UTSUCCESS;
}
