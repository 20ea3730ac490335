// SQLSetPos and SQLBulkOperations: positioning in the rowset, and changes of the rows of a
// result whose rows carry their table row's identity (BaseResultSet::hasRowKeys). SQL_UPDATE
// writes the bound columns of a rowset row to its table row, SQL_DELETE deletes it, SQL_ADD
// (SQLBulkOperations, and SQLSetPos of ODBC 2) adds the bound rows. Bound values are read as
// SQLBindCol described them: bind offset, row-wise or column-wise binding, SQL_NULL_DATA,
// SQL_NTS and SQL_COLUMN_IGNORE. The row operation array (SQL_ATTR_ROW_OPERATION_PTR) skips
// rows of a whole-rowset operation; the row status array reports SQL_ROW_UPDATED, _DELETED,
// _ADDED or _ERROR. The changes by bookmark are in statement_bookmarks.cpp.
#include <cstring>

#include "base/application_memory.h"
#include "base/connection.h"
#include "base/convert.h"
#include "base/output_buffers.h"
#include "base/sql_types.h"
#include "base/statement.h"

namespace {

bool isCharacterCType(SQLSMALLINT t) { return t == SQL_C_CHAR || t == SQL_C_WCHAR; }

}  // namespace

UtStatus BaseStatement::getCurrentRowKey(S64& key) const {
  key = 0;
  if (State != BaseStmtState::Fetched || RowsetRows == 0) {
    baseAddState("24000", "Invalid cursor state: cursor ") << CursorName << " is not positioned on a row";
    return UTFAILURE;
  }
  if (!Result->hasRowKeys() || CurrentRowInRowset >= RowsetKeys.size()) {
    baseAddState("HYC00", "Optional feature not implemented: the result of cursor ")
        << CursorName << " cannot be changed (only a query of plain columns of one table, with a concurrency "
        << "other than read-only or FOR UPDATE, can)";
    return UTFAILURE;
  }
  if (RowsetDeleted[CurrentRowInRowset]) {
    baseAddState("HY109", "Invalid cursor position: the current row of cursor ") << CursorName << " was deleted";
    return UTFAILURE;
  }
  key = RowsetKeys[CurrentRowInRowset];
  return UTSUCCESS;
}

bool BaseStatement::checkChangeable() {
  if (Concurrency == SQL_CONCUR_READ_ONLY) {
    baseAddState("HY092", "Invalid attribute/option identifier: the cursor is read-only (SQL_ATTR_CONCURRENCY)");
    return false;
  }
  if (!Result->hasRowKeys()) {
    baseAddState("HYC00",
                 "Optional feature not implemented: this result cannot be changed through the cursor (only a "
                 "query of plain columns of one table can)");
    return false;
  }
  return !utFailed(engineCheckWritable());
}

SQLRETURN BaseStatement::collectBoundRow(SQLULEN row, std::vector<U16>& columns, std::vector<BaseValue>& values,
                                         std::vector<std::string>& storage) {
  columns.clear();
  values.clear();
  const U16 resultColumns = Result->getColumnCount();
  // The converted values may point into their storage strings: size it once so none moves.
  storage.assign(resultColumns, std::string());
  SQLRETURN rc = SQL_SUCCESS;
  for (SQLSMALLINT c = 1; c <= Ard->getCount() && c <= static_cast<SQLSMALLINT>(resultColumns); ++c) {
    BaseDescRecord* r = Ard->getRecord(c, false);
    if (!r || (!r->DataPtr && !r->IndicatorPtr && !r->OctetLengthPtr)) continue;
    const BaseColumnInfo& info = Result->getColumnInfo(static_cast<U16>(c - 1));
    // A column that is not a table column (the row identity itself) is not written.
    if (info.BaseColumnName.empty()) continue;
    SQLSMALLINT cType = r->ConciseType == SQL_C_DEFAULT ? baseDefaultCType(info.SqlType) : r->ConciseType;
    char* data = nullptr;
    SQLLEN* ind = nullptr;
    SQLLEN* len = nullptr;
    boundAddresses(*r, cType, row, data, ind, len);
    const SQLLEN given = len ? baseLoadLen(len) : ind ? baseLoadLen(ind) : SQL_NTS;
    const SQLLEN indicator = ind ? baseLoadLen(ind) : given;
    if (given == SQL_COLUMN_IGNORE || indicator == SQL_COLUMN_IGNORE) continue;
    if (indicator == SQL_NULL_DATA) {
      columns.push_back(static_cast<U16>(c - 1));
      values.push_back(BaseValue::null());
      continue;
    }
    if (given == SQL_DATA_AT_EXEC || given <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
      // Sent by SQLPutData before the change runs (statement_positioned_data.cpp).
      bool isNull = false;
      const std::string* sent = positionedValue(row, c, isNull);
      if (!sent) {
        baseAddState("HY010", "Function sequence error: no data was sent for column ") << c;
        return SQL_ERROR;
      }
      columns.push_back(static_cast<U16>(c - 1));
      if (isNull) {
        values.push_back(BaseValue::null());
        continue;
      }
      BaseValue value;
      const BaseConvertResult cr =
          baseConvertFromC(cType, info.SqlType, info.ColumnSize, info.DecimalDigits, sent->data(),
                           static_cast<SQLLEN>(sent->size()), storage[static_cast<size_t>(c - 1)], value, Diag.Errors);
      if (cr == BaseConvertResult::Error || cr == BaseConvertResult::NoData) return SQL_ERROR;
      if (cr == BaseConvertResult::SuccessWithInfo) rc = SQL_SUCCESS_WITH_INFO;
      values.push_back(value);
      continue;
    }
    if (!data) {
      baseAddState("HY009", "Invalid use of null pointer: no data buffer bound for column ") << c;
      return SQL_ERROR;
    }
    SQLLEN length;
    if (baseCTypeSize(cType)) {
      length = baseCTypeSize(cType);
    } else if (given == SQL_NTS) {
      if (cType == SQL_C_WCHAR) {
        const SQLWCHAR* w = reinterpret_cast<const SQLWCHAR*>(data);
        const size_t limit = r->OctetLength > 0 ? static_cast<size_t>(r->OctetLength) / sizeof(SQLWCHAR) : SIZE_MAX;
        size_t n = 0;
        while (n < limit && w[n]) ++n;
        length = static_cast<SQLLEN>(n * sizeof(SQLWCHAR));
      } else if (isCharacterCType(cType)) {
        length = static_cast<SQLLEN>(strnlen(data, r->OctetLength > 0 ? static_cast<size_t>(r->OctetLength)
                                                                        : std::strlen(data)));
      } else {
        baseAddState("HY090", "Invalid string or buffer length: column ") << c;
        return SQL_ERROR;
      }
    } else if (given < 0) {
      baseAddState("HY090", "Invalid string or buffer length: column ") << c;
      return SQL_ERROR;
    } else {
      length = given;
      // A length beyond the buffer is what a truncated fetch leaves: the buffer holds only part
      // of the value, and writing that part back would cut the stored value short.
      if (!baseCTypeSize(cType) && r->OctetLength > 0 && length > r->OctetLength) {
        baseAddState("22001", "String data, right truncated: the buffer of column ")
            << c << " holds " << r->OctetLength << " bytes but its length says " << length;
        return SQL_ERROR;
      }
    }
    BaseValue value;
    const BaseConvertResult cr = baseConvertFromC(cType, info.SqlType, info.ColumnSize, info.DecimalDigits, data,
                                                  length, storage[static_cast<size_t>(c - 1)], value, Diag.Errors);
    if (cr == BaseConvertResult::Error || cr == BaseConvertResult::NoData) return SQL_ERROR;
    if (cr == BaseConvertResult::SuccessWithInfo) rc = SQL_SUCCESS_WITH_INFO;
    columns.push_back(static_cast<U16>(c - 1));
    values.push_back(value);
  }
  return rc;
}

SQLRETURN BaseStatement::changeRow(SQLULEN row, SQLUSMALLINT operation, S64& changed) {
  changed = 0;
  SQLUSMALLINT* status = RowsetStatus ? &RowsetStatus[row] : nullptr;
  if (row >= RowsetKeys.size() || RowsetDeleted[row]) {
    baseAddState("HY109", "Invalid cursor position: the row has been deleted");
    if (status) *status = SQL_ROW_ERROR;
    return SQL_ERROR;
  }
  const SQLRETURN rc = changeKeyedRow(RowsetKeys[row], row, operation, status, changed);
  if (rc != SQL_ERROR && changed == 1 && operation == SQL_DELETE) RowsetDeleted[row] = true;
  return rc;
}

SQLRETURN BaseStatement::changeKeyedRow(S64 key, SQLULEN row, SQLUSMALLINT operation, SQLUSMALLINT* status,
                                        S64& changed) {
  changed = 0;
  SQLRETURN rc = SQL_SUCCESS;
  UtStatus st = UTSUCCESS;
  if (operation == SQL_DELETE) {
    st = engineDeleteRow(key, changed);
  } else {
    std::vector<U16> columns;
    std::vector<BaseValue> values;
    std::vector<std::string> storage;
    rc = collectBoundRow(row, columns, values, storage);
    if (rc == SQL_ERROR) {
      if (status) *status = SQL_ROW_ERROR;
      return SQL_ERROR;
    }
    if (columns.empty()) {
      if (status) *status = SQL_ROW_UPDATED;
      return rc;  // nothing to write
    }
    st = engineUpdateRow(key, columns, values, changed);
  }
  if (utFailed(st)) {
    if (status) *status = SQL_ROW_ERROR;
    return SQL_ERROR;
  }
  if (changed != 1) {
    // The row is no longer there (deleted by someone else, or no longer matching its identity),
    // or it changed since it was fetched and the engine refused to overwrite it.
    baseAddStateWarning("01001", "Cursor operation conflict: the row was deleted or changed since it was fetched");
    if (status) *status = SQL_ROW_ERROR;
    return SQL_SUCCESS_WITH_INFO;
  }
  if (status) *status = operation == SQL_DELETE ? SQL_ROW_DELETED : SQL_ROW_UPDATED;
  if (operation == SQL_DELETE && KeysetRows) LeavingKeys.push_back(key);
  size_t position = 0;
  if (operation != SQL_DELETE && Rows && Rows->findKey(key, position)) {
    // A static cursor shows its own changes: the row is read again in place of its copy.
    const size_t before = Rows->getRowCount();
    engineReadRow(key, *Rows);
    if (Rows->getRowCount() == before + 1) Rows->replaceRowWithLast(position);
  }
  return rc;
}

SQLRETURN BaseStatement::addRows(SQLULEN first, SQLULEN end, SQLUSMALLINT* status) {
  SQLRETURN rc = SQL_SUCCESS;
  S64 added = 0;
  bool anyFailed = false;
  for (SQLULEN i = first; i < end; ++i) {
    if (Ard->ArrayStatusPtr && Ard->ArrayStatusPtr[i] == SQL_ROW_IGNORE) continue;
    std::vector<U16> columns;
    std::vector<BaseValue> values;
    std::vector<std::string> storage;
    SQLRETURN one = collectBoundRow(i, columns, values, storage);
    S64 n = 0;
    if (one != SQL_ERROR && utFailed(engineInsertRow(columns, values, n))) one = SQL_ERROR;
    if (one == SQL_ERROR) {
      if (status) status[i] = SQL_ROW_ERROR;
      if (end - first == 1) return SQL_ERROR;
      anyFailed = true;
      continue;
    }
    if (status) status[i] = SQL_ROW_ADDED;
    S64 key = 0;
    if (engineInsertedKey(key)) {
      if (Rows && Rows->hasRowKeys()) engineReadRow(key, *Rows);
      if (BookmarkBound.Data || BookmarkBound.Indicator)
        one = baseMergeReturn(one, putBoundBookmark(i, key));  // the new row's bookmark
    }
    added += n;
    rc = baseMergeReturn(rc, one);
  }
  if (anyFailed) {
    baseAddStateWarning("01S01", "Error in row");
    rc = SQL_SUCCESS_WITH_INFO;
  }
  RowCount = static_cast<SQLLEN>(added);
  return rc;
}

SQLRETURN BaseStatement::SQLSetPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType) {
  if (!checkNotNeedingData()) return SQL_ERROR;
  if (operation != SQL_POSITION && operation != SQL_REFRESH && operation != SQL_UPDATE && operation != SQL_DELETE &&
      operation != SQL_ADD) {
    baseAddState("HY092", "Invalid attribute/option identifier: SQLSetPos operation ") << operation;
    return SQL_ERROR;
  }
  if (lockType != SQL_LOCK_NO_CHANGE && lockType != SQL_LOCK_EXCLUSIVE && lockType != SQL_LOCK_UNLOCK) {
    baseAddState("HY092", "Invalid attribute/option identifier: lock type ") << lockType;
    return SQL_ERROR;
  }
  if (State != BaseStmtState::Fetched && !(operation == SQL_ADD && State == BaseStmtState::Cursor)) {
    baseAddState("24000", "Invalid cursor state: no rowset");
    return SQL_ERROR;
  }
  if (lockType != SQL_LOCK_NO_CHANGE) {
    baseAddState("HYC00", "Optional feature not implemented: rows are not locked between calls");
    return SQL_ERROR;
  }
  if (operation == SQL_ADD) {  // ODBC 2: adds the bound rows of the rowset (all, or row `row`)
    if (!checkChangeable()) return SQL_ERROR;
    // The rowset is that of the last fetch, or SQL_ROWSET_SIZE rows before any.
    const SQLULEN size = State == BaseStmtState::Fetched ? RowsetStatusSize : RowsetSize ? RowsetSize : 1;
    if (row > size) {
      baseAddState("HY107", "Row value out of range");
      return SQL_ERROR;
    }
    const SQLRETURN ask = askForPositionedData(0, row, operation, row ? row - 1 : 0, row ? row : size, true);
    if (ask != SQL_SUCCESS) return ask;
    return addRows(row ? row - 1 : 0, row ? row : size, State == BaseStmtState::Fetched ? RowsetStatus : nullptr);
  }
  if (row > RowsetRows || (row == 0 && operation == SQL_POSITION)) {
    baseAddState("HY107", "Row value out of range");
    return SQL_ERROR;
  }
  if (operation == SQL_POSITION || operation == SQL_REFRESH) {
    if (!Rows && row > 1) {
      baseAddState("HYC00", "Optional feature not implemented: positioning in a forward-only block");
      return SQL_ERROR;
    }
    SQLRETURN rc = SQL_SUCCESS;
    if (operation == SQL_REFRESH) {
      // The bound buffers are filled again from the rows the cursor read (a static cursor's
      // copies, a forward-only cursor's current row); a keyset-driven cursor reads them again.
      if (!Rows && RowsetRows > 1) {
        baseAddState("HYC00", "Optional feature not implemented: refreshing a forward-only block");
        return SQL_ERROR;
      }
      for (SQLULEN i = row ? row - 1 : 0; i < (row ? row : RowsetRows); ++i) {
        if (KeysetRows) {
          // A keyset-driven cursor reads the row again from its table first.
          if (!RowsetDeleted[i] && !readKeysetRowAgain(static_cast<size_t>(RowsetStart) + i)) {
            RowsetDeleted[i] = true;
            LeavingKeys.push_back(RowsetKeys[i]);
          }
          if (RowsetDeleted[i]) {
            if (RowsetStatus && i < RowsetStatusSize) RowsetStatus[i] = SQL_ROW_DELETED;
            continue;
          }
        }
        if (Rows) Rows->setPosition(static_cast<size_t>(RowsetStart) + i);
        SQLRETURN one = bindRow(i);
        if (one == SQL_ERROR) return SQL_ERROR;
        rc = baseMergeReturn(rc, one);
      }
      if (Rows) Rows->setPosition(static_cast<size_t>(RowsetStart) + CurrentRowInRowset);
    }
    if (row) {
      CurrentRowInRowset = row - 1;
      LastGetDataColumn = -1;
    }
    return rc;
  }
  // SQL_UPDATE, SQL_DELETE: row `row` (1-based) or every row of the rowset (0) whose operation
  // array entry is not SQL_ROW_IGNORE.
  if (!checkChangeable()) return SQL_ERROR;
  const SQLULEN first = row ? row - 1 : 0;
  const SQLULEN end = row ? row : RowsetRows;
  if (operation == SQL_UPDATE) {
    const SQLRETURN ask = askForPositionedData(0, row, operation, first, end, row == 0);
    if (ask != SQL_SUCCESS) return ask;
  }
  SQLRETURN rc = SQL_SUCCESS;
  S64 total = 0;
  bool anyFailed = false;
  for (SQLULEN i = first; i < end; ++i) {
    if (!row && Ard->ArrayStatusPtr && Ard->ArrayStatusPtr[i] == SQL_ROW_IGNORE) continue;
    S64 n = 0;
    SQLRETURN one = changeRow(i, operation, n);
    total += n;
    if (one == SQL_ERROR) {
      anyFailed = true;
      if (row) return SQL_ERROR;
      continue;
    }
    rc = baseMergeReturn(rc, one);
  }
  if (anyFailed) {
    baseAddStateWarning("01S01", "Error in row");
    rc = SQL_SUCCESS_WITH_INFO;
  }
  RowCount = static_cast<SQLLEN>(total);
  if (row) {
    CurrentRowInRowset = row - 1;
    LastGetDataColumn = -1;
  }
  return rc;
}

SQLRETURN BaseStatement::SQLBulkOperations(SQLSMALLINT operation) {
  if (!checkNotNeedingData()) return SQL_ERROR;
  switch (operation) {
    case SQL_ADD: break;
    case SQL_UPDATE_BY_BOOKMARK:
    case SQL_DELETE_BY_BOOKMARK:
    case SQL_FETCH_BY_BOOKMARK:
      return bulkByBookmark(operation);
    default:
      baseAddState("HY092", "Invalid attribute/option identifier: SQLBulkOperations operation ") << operation;
      return SQL_ERROR;
  }
  if (!checkCursorOpen()) return SQL_ERROR;
  if (!checkChangeable()) return SQL_ERROR;
  const SQLULEN size = Ard->ArraySize ? Ard->ArraySize : 1;
  const SQLRETURN ask = askForPositionedData(SQL_ADD, 0, 0, 0, size, true);
  if (ask != SQL_SUCCESS) return ask;
  return addRows(0, size, ImplicitIrd->ArrayStatusPtr);
}
