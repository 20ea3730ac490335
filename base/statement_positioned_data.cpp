// Positioned changes with data at execution: SQLSetPos SQL_UPDATE/SQL_ADD and SQLBulkOperations
// SQL_ADD/SQL_UPDATE_BY_BOOKMARK over bound columns whose length says SQL_DATA_AT_EXEC or
// SQL_LEN_DATA_AT_EXEC(n) return SQL_NEED_DATA; SQLParamData then hands out each such column's
// bound address (row by row, column by column), SQLPutData sends its value in pieces, and the
// last SQLParamData makes the change with those values and returns its result. Editing clients
// send long text and binary values (memos) this way.
#include <string>

#include "base/application_memory.h"
#include "base/convert.h"
#include "base/sql_types.h"
#include "base/statement.h"

namespace {

bool isDataAtExecLength(SQLLEN n) { return n == SQL_DATA_AT_EXEC || n <= SQL_LEN_DATA_AT_EXEC_OFFSET; }

}  // namespace

bool BaseStatement::isDataAtExecCell(SQLULEN row, SQLSMALLINT column) const {
  const BaseDescRecord* r = Ard->getRecord(column, false);
  if (!r || (!r->DataPtr && !r->IndicatorPtr && !r->OctetLengthPtr)) return false;
  if (Result->getColumnInfo(static_cast<U16>(column - 1)).BaseColumnName.empty()) return false;
  const SQLSMALLINT cType = r->ConciseType == SQL_C_DEFAULT
                                ? baseDefaultCType(Result->getColumnInfo(static_cast<U16>(column - 1)).SqlType)
                                : r->ConciseType;
  char* data = nullptr;
  SQLLEN* ind = nullptr;
  SQLLEN* len = nullptr;
  boundAddresses(*r, cType, row, data, ind, len);
  if (ind && baseLoadLen(ind) == SQL_NULL_DATA) return false;
  const SQLLEN given = len ? baseLoadLen(len) : ind ? baseLoadLen(ind) : SQL_NTS;
  return isDataAtExecLength(given);
}

SQLRETURN BaseStatement::askForPositionedData(SQLSMALLINT bulkOperation, SQLSETPOSIROW row, SQLUSMALLINT operation,
                                              SQLULEN first, SQLULEN end, bool skipIgnored) {
  if (PosData.Resuming) return SQL_SUCCESS;  // the data has come: the change runs
  PosData = PositionedData();
  const U16 columns = Result->getColumnCount();
  for (SQLULEN i = first; i < end; ++i) {
    if (skipIgnored && Ard->ArrayStatusPtr && Ard->ArrayStatusPtr[i] == SQL_ROW_IGNORE) continue;
    for (SQLSMALLINT c = 1; c <= Ard->getCount() && c <= static_cast<SQLSMALLINT>(columns); ++c)
      if (isDataAtExecCell(i, c)) PosData.Cells.push_back({i, c});
  }
  if (PosData.Cells.empty()) return SQL_SUCCESS;
  PosData.Active = true;
  PosData.BulkOperation = bulkOperation;
  PosData.Row = row;
  PosData.Operation = operation;
  PosData.Values.assign(PosData.Cells.size(), std::string());
  PosData.IsNull.assign(PosData.Cells.size(), false);
  PosData.GotData.assign(PosData.Cells.size(), false);
  StateBeforeNeedData = State;
  State = BaseStmtState::NeedData;
  return SQL_NEED_DATA;
}

const std::string* BaseStatement::positionedValue(SQLULEN row, SQLSMALLINT column, bool& isNull) const {
  isNull = false;
  if (!PosData.Resuming) return nullptr;
  for (size_t k = 0; k < PosData.Cells.size(); ++k) {
    if (PosData.Cells[k].Row != row || PosData.Cells[k].Column != column) continue;
    isNull = PosData.IsNull[k];
    return &PosData.Values[k];
  }
  return nullptr;
}

SQLRETURN BaseStatement::positionedParamData(SQLPOINTER* value) {
  PosData.Current = -1;  // the previous column's data is complete
  if (PosData.Next < PosData.Cells.size()) {
    const size_t k = PosData.Next++;
    PosData.Current = static_cast<S32>(k);
    if (value) {
      // The column's bound address for that row (bind offset and the row's step applied): an
      // application finds its value by it.
      const BaseDescRecord* r = Ard->getRecord(PosData.Cells[k].Column, false);
      const BaseColumnInfo& info = Result->getColumnInfo(static_cast<U16>(PosData.Cells[k].Column - 1));
      const SQLSMALLINT cType = r->ConciseType == SQL_C_DEFAULT ? baseDefaultCType(info.SqlType) : r->ConciseType;
      char* data = nullptr;
      SQLLEN* ind = nullptr;
      SQLLEN* len = nullptr;
      boundAddresses(*r, cType, PosData.Cells[k].Row, data, ind, len);
      *value = data;
    }
    State = BaseStmtState::PutData;
    return SQL_NEED_DATA;
  }
  // Every column has its data: the change runs now, with the state it was asked in.
  State = StateBeforeNeedData;
  PosData.Active = false;
  PosData.Resuming = true;
  const SQLRETURN rc = PosData.BulkOperation ? SQLBulkOperations(PosData.BulkOperation)
                                             : SQLSetPos(PosData.Row, PosData.Operation, SQL_LOCK_NO_CHANGE);
  PosData = PositionedData();
  return rc;
}

SQLRETURN BaseStatement::positionedPutData(SQLPOINTER data, SQLLEN length) {
  if (State != BaseStmtState::PutData || PosData.Current < 0) {
    baseAddState("HY010", "Function sequence error: SQLParamData has not named a column");
    return SQL_ERROR;
  }
  const size_t k = static_cast<size_t>(PosData.Current);
  const BaseDescRecord* r = Ard->getRecord(PosData.Cells[k].Column, false);
  const BaseColumnInfo& info = Result->getColumnInfo(static_cast<U16>(PosData.Cells[k].Column - 1));
  const SQLSMALLINT cType = r->ConciseType == SQL_C_DEFAULT ? baseDefaultCType(info.SqlType) : r->ConciseType;
  bool gotData = PosData.GotData[k], isNull = PosData.IsNull[k];
  const SQLRETURN rc = appendPutData(cType, data, length, gotData, isNull, PosData.Values[k]);
  PosData.GotData[k] = gotData;
  PosData.IsNull[k] = isNull;
  return rc;
}

void BaseStatement::cancelPositionedData() {
  if (!PosData.Active) return;
  State = StateBeforeNeedData;
  PosData = PositionedData();
}
