/*
 * Keeps the header fields and numbered records of an ODBC descriptor and carries out the calls
 * that read, set and copy them. Records are numbered from 1 to Count, and setCount is where
 * storage grows and newly counted records get their defaults; getRecord and setColumns both rely
 * on it. The descriptor's kind decides what is allowed: an IRD gets its records from setColumns,
 * refuses record changes through the ODBC calls, and can be read only once its statement is
 * described. Each record stores the concise type, from which the verbose type is worked out on
 * reading. Failures add a diagnostic state and return SQL_ERROR, while reading a record past Count
 * gives SQL_NO_DATA.
 */
#include "base/descriptor.h"

#include "base/connection.h"
#include "base/output_buffers.h"
#include "base/sql_types.h"
#include "base/statement.h"

// `connection` is kept by reference and must outlive the descriptor. `statement` may be null, in
// which case the checks for a described statement are skipped.
BaseDescriptor::BaseDescriptor(BaseConnection& connection, BaseDescKind kind, BaseStatement* statement,
                               bool explicitlyAllocated)
    : BaseHandle(SQL_HANDLE_DESC),
      AllocType(explicitlyAllocated ? SQL_DESC_ALLOC_USER : SQL_DESC_ALLOC_AUTO),
      Connection(connection),
      Kind(kind),
      Statement(statement) {}

BaseDescriptor::~BaseDescriptor() = default;

// The descriptor has no lock of its own: it hands out the connection's, so work on the connection
// and on its descriptors is serialized together.
std::recursive_mutex& BaseDescriptor::getSerialMutex() { return Connection.getSerialMutex(); }
bool BaseDescriptor::getOdbc2Behavior() const { return Connection.getOdbc2Behavior(); }

// Numbers start at 1; lower ones give null. Past Count the result is null, or with `create` the
// count is raised, so asking for record 5 when Count is 2 sets up records 3, 4 and 5. Don't hold
// the returned pointer across a call that can resize Records.
BaseDescRecord* BaseDescriptor::getRecord(SQLSMALLINT n, bool create) {
  if (n < 1) return nullptr;
  if (n > Count) {
    if (!create) return nullptr;
    setCount(n);
  }
  return &Records[static_cast<size_t>(n) - 1];
}

// Lowering the count only hides records; raising it again brings them back with default contents,
// not their old bindings. Negative counts are taken as 0.
void BaseDescriptor::setCount(SQLSMALLINT n) {
  if (n < 0) n = 0;
  // Records past the count are kept as storage: applications that unbind and bind again for
  // every execution (SQL_RESET_PARAMS, then SQLBindParameter) reuse them.
  if (static_cast<size_t>(n) > Records.size()) Records.resize(static_cast<size_t>(n));
  static const BaseDescRecord defaults;  // copied over (no temporary to build per record)
  // Starts at the old Count, so records already in use keep their contents: going from 2 to 4
  // resets only indexes 2 and 3. When the count shrinks the loop doesn't run.
  for (SQLSMALLINT i = Count; i < n; ++i) {
    BaseDescRecord& r = Records[static_cast<size_t>(i)];
    r = defaults;
    if (!isApplication()) r.ConciseType = SQL_VARCHAR;
  }
  // Must come after the loop, which reads the old Count to find where the new records begin.
  Count = n;
}

void BaseDescriptor::setColumns(const std::vector<BaseColumnInfo>& columns) {
  // Dropping to 0 first makes the next call reset every record. Without it, records that were
  // already counted would keep fields from the previous set of columns that the loop below doesn't
  // assign.
  setCount(0);
  setCount(static_cast<SQLSMALLINT>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    BaseDescRecord& r = Records[i];
    const BaseColumnInfo& c = columns[i];
    // The whole column description is kept because SQLGetDescField answers the less common IRD
    // fields from it.
    r.Column = c;
    r.ConciseType = c.SqlType;
    // Called only for the interval code it writes; the verbose type it returns is not stored.
    baseVerboseType(c.SqlType, &r.DatetimeIntervalCode);
    r.Length = baseLength(c);
    r.OctetLength = baseOctetLength(c);
    r.Precision = basePrecision(c);
    r.Scale = c.DecimalDigits;
    r.Nullable = c.Nullable;
    r.Name = c.Name;
    r.Unnamed = c.Name.empty() ? SQL_UNNAMED : SQL_NAMED;
  }
}

namespace {

// T decides how many bytes are written to the caller's memory, so each call names the type ODBC
// gives the field, not the member's own type. BindType, for instance, is held as SQLULEN but
// handed out as SQLINTEGER. Either pointer may be null and is then skipped.
template <typename T>
SQLRETURN put(SQLPOINTER value, SQLINTEGER* stringLength, T v) {
  if (value) *static_cast<T*>(value) = v;
  if (stringLength) *stringLength = sizeof(T);
  return SQL_SUCCESS;
}

SQLRETURN readOnly() {
  baseAddState("HY016", "Cannot modify an implementation row descriptor");
  return SQL_ERROR;
}

}  // namespace

SQLRETURN BaseDescriptor::SQLGetDescField(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                          SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  // Header fields are answered before any check on `record` or on the statement, so the record
  // number is ignored for them and they can be read from an IRD that is not described yet.
  switch (field) {  // header fields
    case SQL_DESC_ALLOC_TYPE: return put<SQLSMALLINT>(value, stringLength, AllocType);
    case SQL_DESC_ARRAY_SIZE: return put<SQLULEN>(value, stringLength, ArraySize);
    case SQL_DESC_ARRAY_STATUS_PTR: return put<SQLPOINTER>(value, stringLength, ArrayStatusPtr);
    case SQL_DESC_BIND_OFFSET_PTR: return put<SQLPOINTER>(value, stringLength, BindOffsetPtr);
    case SQL_DESC_BIND_TYPE: return put<SQLINTEGER>(value, stringLength, static_cast<SQLINTEGER>(BindType));
    case SQL_DESC_COUNT: return put<SQLSMALLINT>(value, stringLength, Count);
    case SQL_DESC_ROWS_PROCESSED_PTR: return put<SQLPOINTER>(value, stringLength, RowsProcessedPtr);
    default: break;
  }
  if (Kind == BaseDescKind::IRD && Statement && !Statement->isDescribed()) {
    baseAddState("HY007", "Associated statement is not prepared");
    return SQL_ERROR;
  }
  if (record < 0) {
    baseAddState("07009", "Invalid descriptor index");
    return SQL_ERROR;
  }
  if (record == 0) {
    baseAddState("07009", "Invalid descriptor index: descriptors have no record 0 (SQLBindCol and SQLGetData take the bookmark column)");
    return SQL_ERROR;
  }
  // Reading must not create records, hence false.
  BaseDescRecord* r = getRecord(record, false);
  if (!r) return SQL_NO_DATA;
  switch (field) {
    case SQL_DESC_CONCISE_TYPE: return put<SQLSMALLINT>(value, stringLength, r->ConciseType);
    case SQL_DESC_TYPE: return put<SQLSMALLINT>(value, stringLength, baseVerboseType(r->ConciseType, nullptr));
    case SQL_DESC_DATETIME_INTERVAL_CODE: return put<SQLSMALLINT>(value, stringLength, r->DatetimeIntervalCode);
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: return put<SQLINTEGER>(value, stringLength, 0);
    case SQL_DESC_LENGTH: return put<SQLULEN>(value, stringLength, r->Length);
    case SQL_DESC_OCTET_LENGTH: return put<SQLLEN>(value, stringLength, r->OctetLength);
    case SQL_DESC_PRECISION: return put<SQLSMALLINT>(value, stringLength, r->Precision);
    case SQL_DESC_SCALE: return put<SQLSMALLINT>(value, stringLength, r->Scale);
    case SQL_DESC_NULLABLE: return put<SQLSMALLINT>(value, stringLength, r->Nullable);
    case SQL_DESC_UNNAMED: return put<SQLSMALLINT>(value, stringLength, r->Unnamed);
    case SQL_DESC_PARAMETER_TYPE: return put<SQLSMALLINT>(value, stringLength, r->ParameterType);
    case SQL_DESC_DATA_PTR: return put<SQLPOINTER>(value, stringLength, r->DataPtr);
    case SQL_DESC_INDICATOR_PTR: return put<SQLPOINTER>(value, stringLength, r->IndicatorPtr);
    case SQL_DESC_OCTET_LENGTH_PTR: return put<SQLPOINTER>(value, stringLength, r->OctetLengthPtr);
    case SQL_DESC_NAME:
      // An IRD's name leaves the switch here and is answered with the other column attributes
      // below.
      if (Kind == BaseDescKind::IRD) break;
      return baseCopyOutString(r->Name, value, bufferLength, stringLength);
    default: break;
  }
  if (Kind != BaseDescKind::IRD) {
    baseAddState("HY091", "Invalid descriptor field identifier ") << field;
    return SQL_ERROR;
  }
  // The remaining IRD fields are the column's attributes.
  SQLLEN number = 0;
  SQLSMALLINT shortLength = 0;
  // baseColumnAttribute takes a 16-bit buffer length, so larger ones are capped: 40000 becomes
  // 32767 instead of turning negative in the cast.
  SQLSMALLINT buffer16 = static_cast<SQLSMALLINT>(bufferLength > 0x7fff ? 0x7fff : bufferLength);
  SQLRETURN rc = baseColumnAttribute(r->Column, static_cast<SQLUSMALLINT>(field), value, buffer16, &shortLength, &number);
  if (!SQL_SUCCEEDED(rc)) return rc;
  // Text attributes need only their length widened from the 16-bit variable, and `rc` is passed on
  // since it may be a success with a warning. Numeric attributes arrive in `number` and still have
  // to be written at the width of their field.
  switch (field) {
    case SQL_DESC_BASE_COLUMN_NAME: case SQL_DESC_BASE_TABLE_NAME: case SQL_DESC_CATALOG_NAME: case SQL_DESC_LABEL:
    case SQL_DESC_LITERAL_PREFIX: case SQL_DESC_LITERAL_SUFFIX: case SQL_DESC_LOCAL_TYPE_NAME: case SQL_DESC_NAME:
    case SQL_DESC_SCHEMA_NAME: case SQL_DESC_TABLE_NAME: case SQL_DESC_TYPE_NAME:
      if (stringLength) *stringLength = shortLength;
      return rc;
    case SQL_DESC_AUTO_UNIQUE_VALUE: case SQL_DESC_CASE_SENSITIVE: case SQL_DESC_NUM_PREC_RADIX:
      return put<SQLINTEGER>(value, stringLength, static_cast<SQLINTEGER>(number));
    case SQL_DESC_DISPLAY_SIZE:
      return put<SQLLEN>(value, stringLength, number);
    default:
      return put<SQLSMALLINT>(value, stringLength, static_cast<SQLSMALLINT>(number));
  }
}

// Numeric values arrive in the pointer argument itself, so it is read both as an integer and as an
// address. In the first switch a header field either returns or, when this kind of descriptor
// doesn't have it, breaks out to the HY091 test that follows.
SQLRETURN BaseDescriptor::SQLSetDescField(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                          SQLINTEGER bufferLength) {
  SQLLEN iv = reinterpret_cast<SQLLEN>(value);
  switch (field) {
    case SQL_DESC_ALLOC_TYPE:
      baseAddState("HY091", "Invalid descriptor field identifier: SQL_DESC_ALLOC_TYPE is read-only");
      return SQL_ERROR;
    case SQL_DESC_ARRAY_SIZE:
      if (Kind == BaseDescKind::IRD || Kind == BaseDescKind::IPD) break;
      if (iv <= 0) {
        baseAddState("HY024", "Invalid attribute value: the array size must be positive");
        return SQL_ERROR;
      }
      ArraySize = static_cast<SQLULEN>(iv);
      return SQL_SUCCESS;
    case SQL_DESC_ARRAY_STATUS_PTR:
      ArrayStatusPtr = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_DESC_ROWS_PROCESSED_PTR:
      // The count of processed rows belongs to the implementation side; the bind offset and bind
      // type belong to the application side.
      if (isApplication()) break;
      RowsProcessedPtr = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_DESC_BIND_OFFSET_PTR:
      if (!isApplication()) break;
      BindOffsetPtr = static_cast<SQLLEN*>(value);
      return SQL_SUCCESS;
    case SQL_DESC_BIND_TYPE:
      if (!isApplication()) break;
      BindType = static_cast<SQLULEN>(iv);
      return SQL_SUCCESS;
    case SQL_DESC_COUNT:
      if (Kind == BaseDescKind::IRD) return readOnly();
      if (iv < 0 || iv > 0x7fff) {
        baseAddState("07009", "Invalid descriptor index");
        return SQL_ERROR;
      }
      setCount(static_cast<SQLSMALLINT>(iv));
      return SQL_SUCCESS;
    default:
      break;
  }
  // These header fields reach this point only if the switch rejected them for this kind. Catching
  // them here keeps them from being taken for record fields, which could create a record or report
  // the wrong state.
  if (field == SQL_DESC_ARRAY_SIZE || field == SQL_DESC_ROWS_PROCESSED_PTR || field == SQL_DESC_BIND_OFFSET_PTR ||
      field == SQL_DESC_BIND_TYPE) {
    baseAddState("HY091", "Invalid descriptor field identifier for this descriptor");
    return SQL_ERROR;
  }
  if (Kind == BaseDescKind::IRD) return readOnly();
  if (record <= 0) {
    baseAddState("07009", "Invalid descriptor index");
    return SQL_ERROR;
  }
  // Setting a field of a record past Count extends the descriptor; the records in between get
  // defaults.
  BaseDescRecord* r = getRecord(record, true);
  switch (field) {
    case SQL_DESC_CONCISE_TYPE:
      r->ConciseType = static_cast<SQLSMALLINT>(iv);
      // Keeps the interval code in step with the new concise type.
      baseVerboseType(r->ConciseType, &r->DatetimeIntervalCode);
      return SQL_SUCCESS;
    case SQL_DESC_TYPE:
      if (iv == SQL_DATETIME) {
        // SQL_DATETIME alone doesn't say which type is meant, so the stored interval code picks
        // it, and a timestamp is assumed while that code is 0.
        r->ConciseType = baseConciseType(SQL_DATETIME, r->DatetimeIntervalCode ? r->DatetimeIntervalCode : SQL_CODE_TIMESTAMP);
      } else {
        r->ConciseType = static_cast<SQLSMALLINT>(iv);
        r->DatetimeIntervalCode = 0;
      }
      return SQL_SUCCESS;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      r->DatetimeIntervalCode = static_cast<SQLSMALLINT>(iv);
      // Lets the type and the interval code be set in either order. With a date/time type already
      // in place the concise type is recomputed now; otherwise the code just waits for
      // SQL_DESC_TYPE to use it.
      if (baseVerboseType(r->ConciseType, nullptr) == SQL_DATETIME) {
        r->ConciseType = baseConciseType(SQL_DATETIME, r->DatetimeIntervalCode);
      }
      return SQL_SUCCESS;
    case SQL_DESC_LENGTH: r->Length = static_cast<SQLULEN>(iv); return SQL_SUCCESS;
    case SQL_DESC_OCTET_LENGTH: r->OctetLength = iv; return SQL_SUCCESS;
    case SQL_DESC_PRECISION: r->Precision = static_cast<SQLSMALLINT>(iv); return SQL_SUCCESS;
    case SQL_DESC_SCALE: r->Scale = static_cast<SQLSMALLINT>(iv); return SQL_SUCCESS;
    case SQL_DESC_DATA_PTR: r->DataPtr = value; return SQL_SUCCESS;
    case SQL_DESC_INDICATOR_PTR: r->IndicatorPtr = static_cast<SQLLEN*>(value); return SQL_SUCCESS;
    case SQL_DESC_OCTET_LENGTH_PTR: r->OctetLengthPtr = static_cast<SQLLEN*>(value); return SQL_SUCCESS;
    case SQL_DESC_PARAMETER_TYPE:
      if (iv != SQL_PARAM_INPUT) {
        baseAddState("HYC00", "Optional feature not implemented: output parameters");
        return SQL_ERROR;
      }
      r->ParameterType = SQL_PARAM_INPUT;
      return SQL_SUCCESS;
    case SQL_DESC_NAME: {
      std::string_view name;
      if (!baseInputString(static_cast<const SQLCHAR*>(value), bufferLength, name)) return SQL_ERROR;
      // `name` is only a view of the input, so the record takes its own copy.
      r->Name.assign(name);
      r->Unnamed = r->Name.empty() ? SQL_UNNAMED : SQL_NAMED;
      return SQL_SUCCESS;
    }
    case SQL_DESC_UNNAMED:
      r->Unnamed = static_cast<SQLSMALLINT>(iv);
      return SQL_SUCCESS;
    case SQL_DESC_NULLABLE:
      return SQL_SUCCESS;
    default:
      baseAddState("HY091", "Invalid descriptor field identifier ") << field;
      return SQL_ERROR;
  }
}

SQLRETURN BaseDescriptor::SQLGetDescRec(SQLSMALLINT record, SQLCHAR* name, SQLSMALLINT bufferLength,
                                        SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                        SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                        SQLSMALLINT* nullable) {
  if (Kind == BaseDescKind::IRD && Statement && !Statement->isDescribed()) {
    baseAddState("HY007", "Associated statement is not prepared");
    return SQL_ERROR;
  }
  if (record <= 0) {
    baseAddState("07009", "Invalid descriptor index");
    return SQL_ERROR;
  }
  BaseDescRecord* r = getRecord(record, false);
  if (!r) return SQL_NO_DATA;
  // The result of copying the name is kept and returned at the end, so the remaining outputs are
  // filled in even if the copy reports a problem.
  SQLRETURN rc = baseCopyOutString(r->Name, name, bufferLength, stringLength);
  if (type) *type = baseVerboseType(r->ConciseType, nullptr);
  if (subType) *subType = r->DatetimeIntervalCode;
  // This is the octet length, the field SQLSetDescRec fills directly from its own length argument,
  // not the record's Length.
  if (length) *length = r->OctetLength;
  if (precision) *precision = r->Precision;
  if (scale) *scale = r->Scale;
  if (nullable) *nullable = r->Nullable;
  return rc;
}

SQLRETURN BaseDescriptor::SQLSetDescRec(SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                                        SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                        SQLLEN* stringLength, SQLLEN* indicator) {
  if (Kind == BaseDescKind::IRD) return readOnly();
  if (record <= 0) {
    baseAddState("07009", "Invalid descriptor index");
    return SQL_ERROR;
  }
  BaseDescRecord* r = getRecord(record, true);
  // `type` is the verbose type here; for SQL_DATETIME, `subType` selects the concrete one.
  r->ConciseType = baseConciseType(type, subType);
  r->DatetimeIntervalCode = type == SQL_DATETIME ? subType : 0;
  r->OctetLength = length;
  // Length is unsigned, so a negative length is stored as 0 here, while OctetLength keeps it as
  // given.
  r->Length = static_cast<SQLULEN>(length < 0 ? 0 : length);
  r->Precision = precision;
  r->Scale = scale;
  // Only the addresses are stored, so the application's buffers must stay valid for as long as
  // they are bound.
  r->DataPtr = data;
  r->OctetLengthPtr = stringLength;
  r->IndicatorPtr = indicator;
  return SQL_SUCCESS;
}

// Copies header fields and records but not the identity of the descriptor: its kind, connection,
// statement and allocation type stay its own. Bound addresses are copied as they are, so both
// descriptors then point to the same application buffers.
SQLRETURN BaseDescriptor::copyFrom(BaseDescriptor& source) {
  if (Kind == BaseDescKind::IRD) return readOnly();
  if (source.Kind == BaseDescKind::IRD && source.Statement && !source.Statement->isDescribed()) {
    baseAddState("HY007", "Associated statement is not prepared");
    return SQL_ERROR;
  }
  if (&source == this) return SQL_SUCCESS;
  ArraySize = source.ArraySize;
  ArrayStatusPtr = source.ArrayStatusPtr;
  BindOffsetPtr = source.BindOffsetPtr;
  BindType = source.BindType;
  // An application descriptor has no such field, so its pointer is left alone.
  if (!isApplication()) RowsProcessedPtr = source.RowsProcessedPtr;
  Records = source.Records;
  // Has to change together with Records, since getRecord checks numbers against Count and not
  // against the storage size.
  Count = source.Count;
  return SQL_SUCCESS;
}
