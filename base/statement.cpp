// Statement life cycle: construction, prepare, execute with parameters (bound, arrays of
// parameter sets, data at execution), cancel, cursor close, row counts, cursor names.
#include "base/statement.h"

#include <strings.h>

#include <atomic>
#include <cstring>

#include "base/application_memory.h"
#include "base/connection.h"
#include "base/convert.h"
#include "base/convert_diagnostics.h"
#include "base/output_buffers.h"
#include "base/sql_types.h"

namespace {

// Shared by the statements of all connections, whose threads may construct statements at the same
// time, hence atomic. It is incremented before use, so the first name ends in 1.
std::atomic<U32> CursorNumber{0};

// SQL_LEN_DATA_AT_EXEC(n) encodes a length as -100 - n, so 500 arrives as -600 and passes the `<=`
// test. SQL_NULL_DATA (-1) and SQL_NTS (-3) lie outside both conditions.
bool isDataAtExec(const SQLLEN* indicator) {
  if (!indicator) return false;
  const SQLLEN v = baseLoadLen(indicator);
  return v == SQL_DATA_AT_EXEC || v <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

}  // namespace

// The statement owns its four implicit descriptors; Ard and Apd are plain pointers that start at
// the implicit ones and may refer to others later. Members are initialized in the order the class
// declares them, so ImplicitArd and ImplicitApd must stay declared before Ard and Apd.
BaseStatement::BaseStatement(BaseConnection& connection)
    : BaseHandle(SQL_HANDLE_STMT),
      Connection(connection),
      ImplicitArd(std::make_unique<BaseDescriptor>(connection, BaseDescKind::ARD, this, false)),
      ImplicitApd(std::make_unique<BaseDescriptor>(connection, BaseDescKind::APD, this, false)),
      ImplicitIrd(std::make_unique<BaseDescriptor>(connection, BaseDescKind::IRD, this, false)),
      ImplicitIpd(std::make_unique<BaseDescriptor>(connection, BaseDescKind::IPD, this, false)),
      Ard(ImplicitArd.get()),
      Apd(ImplicitApd.get()) {
  CursorName = "SQL_CUR" + std::to_string(++CursorNumber);
}

// Any derived part is already destroyed at this point, so the engine hooks that closeCursor
// reaches are this class's own versions.
BaseStatement::~BaseStatement() { closeCursor(); }

UtStatus BaseStatement::initialize() { return UTSUCCESS; }

// The lock belongs to the connection, so work on one statement also holds off the connection's
// other statements.
std::recursive_mutex& BaseStatement::getSerialMutex() { return Connection.getSerialMutex(); }
bool BaseStatement::getOdbc2Behavior() const { return Connection.getOdbc2Behavior(); }

// Has to run before a descriptor in use here is destroyed, or Ard or Apd would dangle. The two
// tests are independent because one descriptor can serve in both roles.
void BaseStatement::forgetDescriptor(BaseDescriptor* d) {
  if (Ard == d) Ard = ImplicitArd.get();
  if (Apd == d) Apd = ImplicitApd.get();
}

// ---- default seams -----------------------------------------------------------------------

UtStatus BaseStatement::enginePrepare(const std::string&, U16&) {
  utCurrentErrors().addErrorWithState("HYC00", 0, "Optional feature not implemented: no SQL engine is attached");
  return UTFAILURE;
}
// An empty column list stands for a statement that returns no rows; executePrepared relies on this
// to decide whether an array of parameter sets may run.
UtStatus BaseStatement::engineDescribePrepared(std::vector<BaseColumnInfo>& columns) {
  columns.clear();
  return UTSUCCESS;
}

// Leaves the description untouched, so the defaults filled in by SQLDescribeParam are what the
// application gets.
UtStatus BaseStatement::engineDescribeParam(U16, BaseColumnInfo&) { return UTSUCCESS; }
UtStatus BaseStatement::engineExecute(const std::vector<BaseValue>&, std::unique_ptr<BaseResultSet>&, S64&) {
  utCurrentErrors().addErrorWithState("HYC00", 0, "Optional feature not implemented: no SQL engine is attached");
  return UTFAILURE;
}
void BaseStatement::engineCloseCursor() {}
UtStatus BaseStatement::engineLockRowset(const std::vector<S64>&) { return UTSUCCESS; }
// Unlike the close and lock hooks, the change hooks fail by default: success would tell the
// application that a row was changed when none was.
UtStatus BaseStatement::engineUpdateRow(S64, const std::vector<U16>&, const std::vector<BaseValue>&, S64&) {
  utCurrentErrors().addErrorWithState("HYC00", 0, "Optional feature not implemented: positioned changes");
  return UTFAILURE;
}
UtStatus BaseStatement::engineDeleteRow(S64, S64&) {
  utCurrentErrors().addErrorWithState("HYC00", 0, "Optional feature not implemented: positioned changes");
  return UTFAILURE;
}
UtStatus BaseStatement::engineInsertRow(const std::vector<U16>&, const std::vector<BaseValue>&, S64&) {
  utCurrentErrors().addErrorWithState("HYC00", 0, "Optional feature not implemented: positioned changes");
  return UTFAILURE;
}

// ---- state checks ------------------------------------------------------------------------

bool BaseStatement::checkNotNeedingData() {
  // Gate for calls that must not run between SQL_NEED_DATA and the end of the execution.
  // SQLParamData, SQLPutData and SQLCancel do their own state tests instead, as they are the way
  // out of that state.
  if (!isNeedingData()) return true;
  baseAddState("HY010", "Function sequence error: the statement is waiting for parameter data");
  return false;
}

// Pending parameter data is tested first, so HY010 takes precedence over 24000. Preparing and
// executing pass through here, which keeps them from replacing a result set that is still being
// read.
bool BaseStatement::checkNoCursor() {
  if (!checkNotNeedingData()) return false;
  if (State == BaseStmtState::Cursor || State == BaseStmtState::Fetched) {
    baseAddState("24000", "Invalid cursor state: a cursor is open");
    return false;
  }
  return true;
}

// Drops the result and all rowset, keyset and SQLGetData positions. It may be called with no
// cursor open, as the destructor and SQL_CLOSE do; the state then stays as it is.
void BaseStatement::closeCursor() {
  // Noted before the reset, since afterwards there is no telling whether the engine has a cursor
  // to close.
  bool had = Result != nullptr;
  Result.reset();
  // Rows points into the object that Result just destroyed, so the two must be cleared together.
  Rows = nullptr;
  KeysetRows = false;
  LeavingKeys.clear();
  RowsetStart = -1;
  RowsetRows = 0;
  LastRowsetSize = 0;
  CurrentRowInRowset = 0;
  RowsReturned = 0;
  ReachedEnd = false;
  RowsetKeys.clear();
  RowsetDeleted.clear();
  RowsetStatus = nullptr;
  RowsetStatusSize = 0;
  PieceOffsets.clear();
  LastGetDataColumn = -1;
  engineReleaseRowset();
  if (had) engineCloseCursor();
  if (State == BaseStmtState::Cursor || State == BaseStmtState::Fetched) {
    // A statement from SQLPrepare keeps its text and can be executed again. After SQLExecDirect,
    // or for a framework result, nothing prepared remains and SQLExecute has to be refused.
    State = Text.empty() || ExecDirectPending ? BaseStmtState::Allocated : BaseStmtState::Prepared;
  }
}

// Does nothing unless a cursor is open, so statements that are prepared, executed or waiting for
// data are not disturbed.
void BaseStatement::closeCursorAfterTransaction() {
  if (State == BaseStmtState::Cursor || State == BaseStmtState::Fetched) closeCursor();
}

// ---- prepare and execute -----------------------------------------------------------------

SQLRETURN BaseStatement::prepareText(SQLCHAR* text, SQLINTEGER length) {
  if (!text) {
    baseAddState("HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  std::string_view sql;
  if (!baseInputString(text, length, sql)) return SQL_ERROR;
  if (sql.empty()) {
    baseAddState("HY090", "Invalid string or buffer length: empty statement");
    return SQL_ERROR;
  }
  // From here on the former statement is gone: if the engine rejects the new text, the statement
  // ends up Allocated with no text. The argument errors above return earlier and leave an earlier
  // prepared statement in place.
  State = BaseStmtState::Allocated;
  Described = false;
  ImplicitIrd->setCount(0);
  Text.assign(sql);
  U16 count = 0;
  if (utFailed(enginePrepare(Text, count))) {
    Text.clear();
    return SQL_ERROR;
  }
  ParamCount = count;
  PreparedColumns.clear();
  if (utFailed(engineDescribePrepared(PreparedColumns))) {
    Text.clear();
    return SQL_ERROR;
  }
  // Filling the IRD now lets the application describe the columns before executing; openResult
  // replaces them with those of the actual result.
  ImplicitIrd->setColumns(PreparedColumns);
  Described = true;
  State = BaseStmtState::Prepared;
  Diag.RowCount = -1;
  return SQL_SUCCESS;
}

// Clearing the flag makes closeCursor return to Prepared, so the statement can be executed
// repeatedly.
SQLRETURN BaseStatement::SQLPrepare(SQLCHAR* text, SQLINTEGER length) {
  if (!checkNoCursor()) return SQL_ERROR;
  ExecDirectPending = false;
  return prepareText(text, length);
}

// Prepares and executes in one call. The flag is set before either step because closeCursor,
// SQLParamData and SQLCancel use it to tell that the text must not survive as a prepared
// statement.
SQLRETURN BaseStatement::SQLExecDirect(SQLCHAR* text, SQLINTEGER length) {
  if (!checkNoCursor()) return SQL_ERROR;
  ExecDirectPending = true;
  SQLRETURN rc = prepareText(text, length);
  if (!SQL_SUCCEEDED(rc)) return rc;
  SQLRETURN ex = executePrepared();
  // SQL_NEED_DATA is not handled here: the text must stay until SQLParamData runs the statement,
  // and that method does the same cleanup if the run fails.
  if (ex == SQL_ERROR) {
    State = BaseStmtState::Allocated;
    Text.clear();
  }
  return baseMergeReturn(rc, ex);
}

SQLRETURN BaseStatement::SQLExecute() {
  if (!checkNoCursor()) return SQL_ERROR;
  if (State == BaseStmtState::Allocated) {
    baseAddState("HY010", "Function sequence error: the statement is not prepared");
    return SQL_ERROR;
  }
  ExecDirectPending = false;
  return executePrepared();
}

// Common end of SQLExecute and SQLExecDirect. With one parameter set it collects the values and
// runs the engine, or parks the statement in NeedData; with an array it hands over to
// runParamSets.
SQLRETURN BaseStatement::executePrepared() {
  RowCount = -1;
  Diag.RowCount = -1;
  // Without parameters the array size is ignored and the statement runs once.
  if (Apd->ArraySize > 1 && ParamCount > 0) {
    if (!PreparedColumns.empty()) {
      // As SQL_PARAM_ARRAY_SELECTS says (SQL_PAS_NO_SELECT).
      baseAddState("HYC00", "Optional feature not implemented: an array of parameter sets for a statement that "
                            "returns rows");
      return SQL_ERROR;
    }
    // Arrays of parameter sets: one engine run per set; row counts add up.
    ArrayRunning = true;
    // The tallies are members, not locals, because an array run can be interrupted for data and
    // continued from a later SQLParamData call.
    ArrayProcessed = 0;
    ArrayTotal = 0;
    ArrayReturn = SQL_SUCCESS;
    return runParamSets(0);
  }
  // Written before the values are converted, so a single set counts as processed even when its
  // conversion fails.
  if (ImplicitIpd->RowsProcessedPtr) *ImplicitIpd->RowsProcessedPtr = 1;
  SQLRETURN rc = collectParams(0);
  if (rc == SQL_NEED_DATA) {
    // SQLParamData and SQLCancel go back to the remembered state. DaeNext indexes the list of
    // deferred parameters; DaeCurrent is the 0-based parameter whose data is arriving, -1 for
    // none.
    StateBeforeNeedData = State;
    State = BaseStmtState::NeedData;
    DaeNext = 0;
    DaeCurrent = -1;
    return SQL_NEED_DATA;
  }
  if (!SQL_SUCCEEDED(rc)) return rc;
  return baseMergeReturn(rc, runEngine());
}

// Runs the sets from `row` on and can be entered again. With three sets of which the second needs
// data, the first call runs set 0 and stops at 1 with a processed count of 2; SQLParamData
// completes set 1, and resumeParamSets calls this again with row 2.
SQLRETURN BaseStatement::runParamSets(SQLULEN row) {
  for (SQLULEN r = row; r < Apd->ArraySize; ++r) {
    // Ignored sets never reach finishParamSet, so they are left out of the final processed count:
    // five sets with one ignored end with 4.
    if (Apd->ArrayStatusPtr && Apd->ArrayStatusPtr[r] == SQL_PARAM_IGNORE) {
      if (ImplicitIpd->ArrayStatusPtr) ImplicitIpd->ArrayStatusPtr[r] = SQL_PARAM_UNUSED;
      continue;
    }
    ArrayRow = r;  // the set whose values are converted
    SQLRETURN one = collectParams(r);
    if (one == SQL_NEED_DATA) {
      // SQLParamData and SQLPutData fill this set's long values; then the set runs and the
      // remaining sets follow. The processed count names the set that is asked for.
      ArrayRow = r;
      if (ImplicitIpd->RowsProcessedPtr) *ImplicitIpd->RowsProcessedPtr = r + 1;
      StateBeforeNeedData = State;
      State = BaseStmtState::NeedData;
      DaeNext = 0;
      DaeCurrent = -1;
      return SQL_NEED_DATA;
    }
    if (SQL_SUCCEEDED(one)) {
      // Remembers where the engine's own records begin. Conversion records come earlier and
      // already carry the set number from convertParam, so they must not get the suffix too.
      const size_t engineMark = Diag.Errors.getCount();
      one = runEngine();
      // What the engine reports about this set says which set it was.
      for (size_t i = engineMark; i < Diag.Errors.getCount(); ++i) Diag.Errors.at(i) << " (parameter set " << (r + 1) << ")";
    }
    // Reached for failed sets as well: an error in one set is recorded and the loop goes on to the
    // next.
    finishParamSet(r, one);
  }
  // Reached once no set is left, whether or not some failed. The state becomes Executed, and the
  // last set's row count gives way to the total.
  ArrayRunning = false;
  if (ImplicitIpd->RowsProcessedPtr) *ImplicitIpd->RowsProcessedPtr = ArrayProcessed;
  RowCount = ArrayTotal;
  Diag.RowCount = ArrayTotal;
  State = BaseStmtState::Executed;
  return ArrayReturn;
}

// Books the outcome of one set, from the loop or from SQLParamData: status entry, row total and
// overall return code.
void BaseStatement::finishParamSet(SQLULEN row, SQLRETURN one) {
  ++ArrayProcessed;
  if (ImplicitIpd->ArrayStatusPtr) {
    ImplicitIpd->ArrayStatusPtr[row] = one == SQL_ERROR ? SQL_PARAM_ERROR
                                       : one == SQL_SUCCESS_WITH_INFO ? SQL_PARAM_SUCCESS_WITH_INFO
                                                                      : SQL_PARAM_SUCCESS;
  }
  // A failed set leaves the previous set's number in RowCount, so success has to be tested first.
  // Unknown counts (-1) add nothing: sets giving 2, an error and 3 total 5.
  if (SQL_SUCCEEDED(one) && RowCount > 0) ArrayTotal += RowCount;
  if (Result) closeCursor();  // only the last set's result would be visible; queries take one set
  // A failed set is merged as SQL_SUCCESS_WITH_INFO, so the call as a whole does not fail; the
  // status array shows which set it was.
  ArrayReturn = baseMergeReturn(ArrayReturn, one == SQL_ERROR ? SQL_SUCCESS_WITH_INFO : one);
}

// Runs the engine once with the values in Params. A result set opens a cursor, no result set means
// Executed, and on failure the state and RowCount stay as they were. The count is -1 unless the
// engine sets it.
SQLRETURN BaseStatement::runEngine() {
  std::unique_ptr<BaseResultSet> result;
  S64 count = -1;
  if (utFailed(engineExecute(Params, result, count))) return SQL_ERROR;
  RowCount = static_cast<SQLLEN>(count);
  Diag.RowCount = RowCount;
  if (result) {
    openResult(std::move(result));
    // Must follow openResult, which decides KeysetRows from whether the result carries row
    // identities.
    if (CursorType == SQL_CURSOR_KEYSET_DRIVEN && !KeysetRows)
      baseAddStateWarning("01S02", "Option value changed: the cursor is static (only a query of plain columns of "
                                   "one table has the row identities a keyset-driven cursor keeps)");
  } else {
    State = BaseStmtState::Executed;
  }
  return SQL_SUCCESS;
}

// A forward-only cursor keeps the given result set and streams from it. A scrollable one copies
// the rows into memory first, and the source is destroyed when this method returns.
void BaseStatement::openResult(std::unique_ptr<BaseResultSet> result) {
  std::vector<BaseColumnInfo> columns;
  for (U16 i = 0; i < result->getColumnCount(); ++i) columns.push_back(result->getColumnInfo(i));
  if (isScrollable()) {
    auto rows = std::make_unique<BaseRowsResultSet>(columns);
    rows->setKeyed(result->hasRowKeys());
    std::vector<BaseValue> values(columns.size());
    bool hasRow = false;
    U64 n = 0;
    // MaxRows 0 means no limit. With a limit of 100 on 250 rows, the copy stops before fetching
    // the 101st.
    while (MaxRows == 0 || n < MaxRows) {
      if (utFailed(result->fetchNext(hasRow))) break;  // the error stays as a warning of the execution
      if (!hasRow) break;
      for (U16 i = 0; i < columns.size(); ++i) {
        // A value that cannot be read becomes NULL, so the rest of its row is still kept.
        if (utFailed(result->getValue(i, values[i]))) values[i] = BaseValue::null();
      }
      // Both the values and the key belong to the source's current row, so they are copied before
      // the next fetchNext moves on.
      rows->addRow(values, result->hasRowKeys() ? result->getRowKey() : 0);
      ++n;
    }
    if (Diag.Errors.hasErrors()) Diag.Errors.setWarning();
    KeysetRows = CursorType == SQL_CURSOR_KEYSET_DRIVEN && rows->hasRowKeys();
    // Taken before the move, which leaves `rows` empty. Result owns the set; Rows is the
    // scrollable view of the same object and stays null for forward-only cursors.
    Rows = rows.get();
    Result = std::move(rows);
    // Set just for the copied case, where the number of rows is known before the application
    // fetches.
    Diag.CursorRowCount = static_cast<SQLLEN>(n);
  } else {
    Result = std::move(result);
    Rows = nullptr;
  }
  ImplicitIrd->setColumns(columns);
  Described = true;
  PieceOffsets.assign(columns.size(), 0);
  RowsetStart = -1;
  RowsetRows = 0;
  RowsReturned = 0;
  ReachedEnd = false;
  State = BaseStmtState::Cursor;
}

// Opens a result the engine did not produce. Any prepared text is dropped and the statement
// treated like a direct execution, so closing the cursor returns it to Allocated, not to a
// statement SQLExecute could run.
SQLRETURN BaseStatement::openFrameworkResult(std::unique_ptr<BaseResultSet> result) {
  ExecDirectPending = true;
  Text.clear();
  ParamCount = 0;
  RowCount = -1;
  Diag.RowCount = -1;
  openResult(std::move(result));
  return SQL_SUCCESS;
}

bool BaseStatement::isScrollable() const { return CursorType != SQL_CURSOR_FORWARD_ONLY; }

// ---- parameters ----------------------------------------------------------------------------

SQLRETURN BaseStatement::collectParams(SQLULEN row) {
  // Each parameter starts as NULL, so the loop can skip NULL and deferred ones and leave a valid
  // entry behind. ParamStorage gets its full size up front because Params may point into its
  // strings, which growing the vector could move.
  Params.assign(ParamCount, BaseValue::null());
  ParamStorage.assign(ParamCount, std::string());
  DaeParams.clear();
  SQLRETURN rc = SQL_SUCCESS;
  for (U16 i = 0; i < ParamCount; ++i) {
    BaseDescRecord* a = Apd->getRecord(static_cast<SQLSMALLINT>(i + 1), false);
    BaseDescRecord* p = ImplicitIpd->getRecord(static_cast<SQLSMALLINT>(i + 1), false);
    if (!a || !p || (!a->DataPtr && !a->IndicatorPtr && !a->OctetLengthPtr)) {
      baseAddState("07002", "COUNT field incorrect: parameter ") << (i + 1) << " is not bound";
      return SQL_ERROR;
    }
    // Read at each execution, so an application can shift all bound addresses without binding
    // again.
    SQLLEN offset = Apd->BindOffsetPtr ? baseLoadLen(Apd->BindOffsetPtr) : 0;
    SQLSMALLINT cType = a->ConciseType == SQL_C_DEFAULT ? baseDefaultCType(p->ConciseType) : a->ConciseType;
    // Distance between a parameter's values in consecutive sets. Row-wise it is the application's
    // structure size: with 48, set 3 lies 144 bytes on. Column-wise it is the C type's size, or
    // for character and binary data the buffer length: with 20, set 3 lies 60 bytes on.
    SQLLEN element = Apd->BindType != SQL_PARAM_BIND_BY_COLUMN ? static_cast<SQLLEN>(Apd->BindType)
                     : baseCTypeSize(cType) ? baseCTypeSize(cType)
                                            : a->OctetLength;
    SQLLEN indStep = Apd->BindType != SQL_PARAM_BIND_BY_COLUMN ? static_cast<SQLLEN>(Apd->BindType)
                                                               : static_cast<SQLLEN>(sizeof(SQLLEN));
    // A null base stays null: adding the offset would turn it into a bogus address that passes the
    // null checks below.
    auto shift = [&](void* base, SQLLEN step) -> char* {
      return base ? static_cast<char*>(base) + offset + static_cast<SQLLEN>(row) * step : nullptr;
    };
    const char* data = shift(a->DataPtr, element);
    SQLLEN* ind = reinterpret_cast<SQLLEN*>(shift(a->IndicatorPtr, indStep));
    SQLLEN* len = reinterpret_cast<SQLLEN*>(shift(a->OctetLengthPtr, indStep));
    // NULL is decided before anything else, so such a parameter needs neither a data pointer nor a
    // valid length.
    if (ind && baseLoadLen(ind) == SQL_NULL_DATA) continue;  // stays NULL
    if (isDataAtExec(len ? len : ind)) {
      // The loop goes on after a deferred parameter, so the remaining ones are converted now and
      // DaeParams lists all that need data, in parameter order.
      DaeParams.push_back(i);
      rc = SQL_NEED_DATA;
      continue;
    }
    SQLLEN length;
    // Without a length pointer, character and binary data is taken as NUL-terminated.
    SQLLEN given = len ? baseLoadLen(len) : SQL_NTS;
    // Types of fixed size have one possible length, so the application's length value is not
    // looked at.
    if (baseCTypeSize(cType)) {
      length = baseCTypeSize(cType);
    } else if (given == SQL_NTS) {
      if (!data) {
        baseAddState("HY009", "Invalid use of null pointer: parameter ") << (i + 1);
        return SQL_ERROR;
      }
      length = static_cast<SQLLEN>(std::strlen(data));
    } else if (given < 0) {
      baseAddState("HY090", "Invalid string or buffer length: parameter ") << (i + 1);
      return SQL_ERROR;
    } else {
      length = given;
    }
    if (!data) {
      baseAddState("HY009", "Invalid use of null pointer: parameter ") << (i + 1);
      return SQL_ERROR;
    }
    SQLRETURN one = convertParam(i, data, length);
    if (one == SQL_ERROR) return SQL_ERROR;
    // Once a parameter is deferred, SQL_NEED_DATA must survive the later conversions, or the
    // engine would run before the data arrived.
    if (rc != SQL_NEED_DATA) rc = baseMergeReturn(rc, one);
  }
  return rc;
}

// Converts one value, bound or sent in pieces, into Params[index]. The index counts from 0 while
// descriptor records count from 1. Both records must exist, which collectParams checks before any
// conversion.
SQLRETURN BaseStatement::convertParam(U16 index, const void* data, SQLLEN length) {
  BaseDescRecord* a = Apd->getRecord(static_cast<SQLSMALLINT>(index + 1), false);
  BaseDescRecord* p = ImplicitIpd->getRecord(static_cast<SQLSMALLINT>(index + 1), false);
  SQLSMALLINT cType = a->ConciseType == SQL_C_DEFAULT ? baseDefaultCType(p->ConciseType) : a->ConciseType;
  // Limits the naming below to records added by this conversion. The set number passed is 0
  // outside an array run, else counted from 1.
  const size_t mark = Diag.Errors.getCount();
  const BaseConvertResult cr = baseConvertFromC(cType, p->ConciseType, p->Length, p->Scale, data, length,
                                                ParamStorage[index], Params[index], Diag.Errors);
  baseNameConversion(Diag.Errors, mark, "parameter", index + 1u, ArrayRunning ? ArrayRow + 1 : 0);
  switch (cr) {
    case BaseConvertResult::Success:
      return SQL_SUCCESS;
    case BaseConvertResult::SuccessWithInfo:
      return SQL_SUCCESS_WITH_INFO;
    default:
      return SQL_ERROR;
  }
}

// Each call finishes the parameter named before, then names the next or runs the statement. With
// two deferred parameters, the first call names one, the second converts it and names the other,
// and the third converts that and executes.
SQLRETURN BaseStatement::SQLParamData(SQLPOINTER* value) {
  if (!isNeedingData()) {
    baseAddState("HY010", "Function sequence error: no parameter is waiting for data");
    return SQL_ERROR;
  }
  if (PosData.Active) return positionedParamData(value);
  if (DaeCurrent >= 0) {  // the previous parameter's data is complete
    U16 i = static_cast<U16>(DaeCurrent);
    // Cleared before the conversion, so a failed value is not converted again by a later call.
    DaeCurrent = -1;
    // A NULL sent by SQLPutData needs no work, as collectParams already put NULL there. If
    // SQLPutData was never called, the empty buffer is what gets converted.
    if (!DaeIsNull) {
      if (convertParam(i, DaeBuffer.data(), static_cast<SQLLEN>(DaeBuffer.size())) == SQL_ERROR) {
        State = StateBeforeNeedData;
        if (!ArrayRunning) return SQL_ERROR;
        // In an array of sets only this set fails; the others still run.
        DaeParams.clear();
        finishParamSet(ArrayRow, SQL_ERROR);
        return resumeParamSets(value);
      }
      // The converted value may point into DaeBuffer: keep its own copy.
      if ((Params[i].Kind == BaseValueKind::Text || Params[i].Kind == BaseValueKind::Binary) &&
          Params[i].Data == DaeBuffer.data()) {
        // DaeBuffer is cleared for the next parameter, which would otherwise change the bytes this
        // one refers to.
        ParamStorage[i] = DaeBuffer;
        Params[i].Data = ParamStorage[i].data();
      }
    }
  }
  if (DaeNext < DaeParams.size()) {
    U16 i = DaeParams[DaeNext++];
    DaeCurrent = i;
    DaeBuffer.clear();
    DaeGotData = false;
    DaeIsNull = false;
    if (value) {
      // The parameter's bound address for the set waiting for data (the bind offset and the
      // row's step applied), as applications that send arrays look their values up by it.
      const BaseDescRecord* a = Apd->getRecord(static_cast<SQLSMALLINT>(i + 1), false);
      char* at = static_cast<char*>(a->DataPtr);
      if (at && ArrayRunning) {
        const SQLLEN offset = Apd->BindOffsetPtr ? baseLoadLen(Apd->BindOffsetPtr) : 0;
        const SQLLEN step = Apd->BindType != SQL_PARAM_BIND_BY_COLUMN ? static_cast<SQLLEN>(Apd->BindType)
                                                                      : a->OctetLength;
        at += offset + static_cast<SQLLEN>(ArrayRow) * step;
      }
      *value = at;
    }
    // Tells SQLPutData that a parameter has been named; before that it refuses data.
    State = BaseStmtState::PutData;
    return SQL_NEED_DATA;
  }
  // All values are in. The earlier state is restored first, so a failing engine run leaves the
  // statement as it was before the execution.
  State = StateBeforeNeedData;
  DaeParams.clear();
  if (ArrayRunning) {
    finishParamSet(ArrayRow, runEngine());
    return resumeParamSets(value);
  }
  SQLRETURN rc = runEngine();
  // SQLExecDirect returned with SQL_NEED_DATA earlier, so its cleanup after a failed run has to
  // happen here.
  if (rc == SQL_ERROR && ExecDirectPending) {
    State = BaseStmtState::Allocated;
    Text.clear();
  }
  return rc;
}

SQLRETURN BaseStatement::resumeParamSets(SQLPOINTER* value) {
  // When a further set needs data, runParamSets has reset DaeCurrent to -1 and DaeNext to 0. The
  // nested SQLParamData therefore converts nothing, names that set's first parameter and returns,
  // so the calls do not nest deeper.
  const SQLRETURN rc = runParamSets(ArrayRow + 1);
  // The next set waiting for data names its first parameter in this same call.
  return rc == SQL_NEED_DATA ? SQLParamData(value) : rc;
}

SQLRETURN BaseStatement::SQLPutData(SQLPOINTER data, SQLLEN length) {
  if (PosData.Active) return positionedPutData(data, length);
  // Both conditions matter: after SQL_NEED_DATA from the execution, the application must call
  // SQLParamData once before any data is accepted.
  if (State != BaseStmtState::PutData || DaeCurrent < 0) {
    baseAddState("HY010", "Function sequence error: SQLParamData has not named a parameter");
    return SQL_ERROR;
  }
  BaseDescRecord* a = Apd->getRecord(static_cast<SQLSMALLINT>(DaeCurrent + 1), false);
  BaseDescRecord* p = ImplicitIpd->getRecord(static_cast<SQLSMALLINT>(DaeCurrent + 1), false);
  SQLSMALLINT cType = a->ConciseType == SQL_C_DEFAULT ? baseDefaultCType(p->ConciseType) : a->ConciseType;
  return appendPutData(cType, data, length, DaeGotData, DaeIsNull, DaeBuffer);
}

// Adds one piece to `buffer` without converting it; that waits until the value is complete.
// Character and binary data may come in several pieces, "abc" then "def" making "abcdef", while a
// fixed-size value must come whole. The value's progress is kept in the reference arguments, not
// in members.
SQLRETURN BaseStatement::appendPutData(SQLSMALLINT cType, SQLPOINTER data, SQLLEN length, bool& gotData, bool& isNull,
                                       std::string& buffer) {
  bool pieces = baseCTypeSize(cType) == 0;
  if (length == SQL_NULL_DATA) {
    // NULL has to be the whole value, so it is refused once any data, or an earlier NULL, has been
    // accepted.
    if (gotData) {
      baseAddState("HY011", "Attribute cannot be set now: NULL after data");
      return SQL_ERROR;
    }
    isNull = true;
    gotData = true;
    return SQL_SUCCESS;
  }
  // Also refuses data after NULL, for character types too.
  if (isNull || (gotData && !pieces)) {
    baseAddState("HY019", "Non-character and non-binary data sent in pieces");
    return SQL_ERROR;
  }
  if (!data && length != 0) {
    baseAddState("HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  size_t n;
  if (!pieces) {
    n = static_cast<size_t>(baseCTypeSize(cType));
  } else if (length == SQL_NTS) {
    // The length found is in 16-bit units and is doubled to bytes: a wide "ab" adds 4 bytes, its
    // terminator left out.
    n = cType == SQL_C_WCHAR ? std::char_traits<char16_t>::length(static_cast<const char16_t*>(data)) * 2
                             : std::strlen(static_cast<const char*>(data));
  } else if (length < 0) {
    baseAddState("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  } else {
    n = static_cast<size_t>(length);
  }
  if (n) buffer.append(static_cast<const char*>(data), n);
  gotData = true;
  return SQL_SUCCESS;
}

// Abandons an execution that waits for data, and succeeds without effect when none does. A
// prepared statement returns to its earlier state and can run again; a direct one loses its text.
// Sets of an array that already ran are not undone.
SQLRETURN BaseStatement::SQLCancel() {
  if (PosData.Active) {
    cancelPositionedData();
    return SQL_SUCCESS;
  }
  if (isNeedingData()) {
    DaeParams.clear();
    DaeCurrent = -1;
    ArrayRunning = false;
    State = StateBeforeNeedData;
    if (ExecDirectPending) {
      State = BaseStmtState::Allocated;
      Text.clear();
    }
  }
  return SQL_SUCCESS;
}

SQLRETURN BaseStatement::SQLNumParams(SQLSMALLINT* count) {
  if (!checkNotNeedingData()) return SQL_ERROR;
  if (State == BaseStmtState::Allocated) {
    baseAddState("HY010", "Function sequence error: the statement is not prepared");
    return SQL_ERROR;
  }
  if (count) *count = static_cast<SQLSMALLINT>(ParamCount);
  return SQL_SUCCESS;
}

SQLRETURN BaseStatement::SQLDescribeParam(SQLUSMALLINT number, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                          SQLSMALLINT* nullable) {
  if (!checkNotNeedingData()) return SQL_ERROR;
  if (State == BaseStmtState::Allocated) {
    baseAddState("HY010", "Function sequence error: the statement is not prepared");
    return SQL_ERROR;
  }
  if (number < 1 || number > ParamCount) {
    baseAddState("07009", "Invalid descriptor index: parameter ") << number << " (the statement has " << ParamCount
                                                                  << ")";
    return SQL_ERROR;
  }
  BaseColumnInfo info;
  // Reported as they stand when the engine has nothing better to say about the parameter.
  info.SqlType = SQL_VARCHAR;
  info.ColumnSize = 255;
  info.DecimalDigits = 0;
  info.Nullable = SQL_NULLABLE_UNKNOWN;
  if (utFailed(engineDescribeParam(static_cast<U16>(number - 1), info))) return SQL_ERROR;
  if (type) *type = info.SqlType;
  if (size) *size = static_cast<SQLULEN>(info.ColumnSize);
  if (digits) *digits = info.DecimalDigits;
  if (nullable) *nullable = info.Nullable;
  return SQL_SUCCESS;
}

// Stores the C side in the APD and the SQL side in the IPD. No value is read here: collectParams
// follows the pointers at execution, so the application's buffers must still exist then.
SQLRETURN BaseStatement::SQLBindParameter(SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType,
                                          SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits,
                                          SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator) {
  if (!checkNotNeedingData()) return SQL_ERROR;
  if (number < 1) {
    baseAddState("07009", "Invalid descriptor index");
    return SQL_ERROR;
  }
  if (ioType != SQL_PARAM_INPUT) {
    if (ioType == SQL_PARAM_OUTPUT || ioType == SQL_PARAM_INPUT_OUTPUT) {
      baseAddState("HYC00", "Optional feature not implemented: output parameters");
    } else {
      baseAddState("HY105", "Invalid parameter type");
    }
    return SQL_ERROR;
  }
  if (bufferLength < 0) {
    baseAddState("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  if (!value && !indicator) {
    baseAddState("HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  // The `true` asks for the record to be created when missing, whereas the lookups during
  // execution pass false.
  BaseDescRecord* a = Apd->getRecord(static_cast<SQLSMALLINT>(number), true);
  BaseDescRecord* p = ImplicitIpd->getRecord(static_cast<SQLSMALLINT>(number), true);
  a->ConciseType = cType;
  baseVerboseType(cType, &a->DatetimeIntervalCode);
  a->DataPtr = value;
  a->OctetLength = bufferLength;
  // One pointer serves as both indicator and length, so collectParams finds NULL,
  // data-at-execution and the byte count in the same variable.
  a->IndicatorPtr = indicator;
  a->OctetLengthPtr = indicator;
  p->ConciseType = sqlType;
  baseVerboseType(sqlType, &p->DatetimeIntervalCode);
  p->Length = columnSize;
  // Precision is a 16-bit field: a column size of 40000 is stored as 32767 here, while Length
  // keeps the full value.
  p->Precision = static_cast<SQLSMALLINT>(columnSize > 0x7fff ? 0x7fff : columnSize);
  p->Scale = digits;
  p->ParameterType = ioType;
  return SQL_SUCCESS;
}

// ---- closing and counts --------------------------------------------------------------------

SQLRETURN BaseStatement::SQLCloseCursor() {
  if (!checkNotNeedingData()) return SQL_ERROR;
  // Stricter than SQLFreeStmt with SQL_CLOSE, which succeeds when no cursor is open.
  if (State != BaseStmtState::Cursor && State != BaseStmtState::Fetched) {
    baseAddState("24000", "Invalid cursor state: no cursor is open");
    return SQL_ERROR;
  }
  closeCursor();
  return SQL_SUCCESS;
}

SQLRETURN BaseStatement::SQLFreeStmt(SQLUSMALLINT option) {
  switch (option) {
    case SQL_CLOSE:
      // closeCursor does not end a wait for parameter data, so that has to be cancelled first.
      if (isNeedingData()) SQLCancel();
      closeCursor();
      return SQL_SUCCESS;
    case SQL_UNBIND:
      // Acts on the descriptor currently in use, which need not be the implicit one. The bookmark
      // binding is kept outside the records and has to be reset separately.
      Ard->clearRecords();
      BookmarkBound = BookmarkBinding();
      return SQL_SUCCESS;
    case SQL_RESET_PARAMS:
      Apd->clearRecords();
      ImplicitIpd->clearRecords();
      return SQL_SUCCESS;
    default:
      baseAddState("HY092", "Invalid attribute/option identifier: SQLFreeStmt option ") << option;
      return SQL_ERROR;
  }
}

// A statement has at most one result, so this closes an open cursor and reports that there is no
// more.
SQLRETURN BaseStatement::SQLMoreResults() {
  if (!checkNotNeedingData()) return SQL_ERROR;
  if (State == BaseStmtState::Cursor || State == BaseStmtState::Fetched) closeCursor();
  return SQL_NO_DATA;
}

SQLRETURN BaseStatement::SQLRowCount(SQLLEN* count) {
  if (!checkNotNeedingData()) return SQL_ERROR;
  // RowCount is meaningful only after an execution. It can still be -1 then, when the engine gave
  // no count or the framework supplied the result.
  if (State == BaseStmtState::Allocated || State == BaseStmtState::Prepared) {
    baseAddState("HY010", "Function sequence error: the statement has not been executed");
    return SQL_ERROR;
  }
  if (!count) {
    baseAddState("HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  *count = RowCount;
  return SQL_SUCCESS;
}

SQLRETURN BaseStatement::SQLGetCursorName(SQLCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength) {
  if (bufferLength < 0) {
    baseAddState("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  return baseCopyOutString(CursorName, name, bufferLength, nameLength);
}

SQLRETURN BaseStatement::SQLSetCursorName(SQLCHAR* name, SQLSMALLINT length) {
  if (!checkNoCursor()) return SQL_ERROR;
  if (!name) {
    baseAddState("HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  std::string_view text;
  if (!baseInputString(name, length, text)) return SQL_ERROR;
  // Generated names start with SQL_CUR, so refusing that prefix in any letter case ("sql_cur7"
  // too) keeps chosen names from colliding with them. The temporary strings supply the terminating
  // NUL that a string_view does not promise and strncasecmp may need.
  if (text.empty() || text.size() > 128 || strncasecmp(std::string(text).c_str(), "SQLCUR", 6) == 0 ||
      strncasecmp(std::string(text).c_str(), "SQL_CUR", 7) == 0) {
    baseAddState("34000", "Invalid cursor name");
    return SQL_ERROR;
  }
  CursorName.assign(text);
  return SQL_SUCCESS;
}
