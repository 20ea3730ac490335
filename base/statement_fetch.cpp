// Fetching: bound columns (row-wise and column-wise, bind offsets, row status and rows
// fetched), forward-only, static and keyset-driven scrollable cursors, SQLGetData in pieces;
// the check of a changeable cursor's locked rows against their table.
#include <cstring>
#include <memory>

#include "base/connection.h"
#include "base/convert.h"
#include "base/convert_diagnostics.h"
#include "base/output_buffers.h"
#include "base/sql_types.h"
#include "base/statement.h"

namespace {

// Gatekeeper for SQLBindCol and SQLGetData. SQL_ARD_TYPE is not in the list because it only has a
// meaning in SQLGetData, which lets it through by a test of its own.
bool isKnownCType(SQLSMALLINT t) {
  switch (t) {
    case SQL_C_CHAR: case SQL_C_WCHAR: case SQL_C_BINARY: case SQL_C_BIT: case SQL_C_TINYINT: case SQL_C_STINYINT:
    case SQL_C_UTINYINT: case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: case SQL_C_LONG: case SQL_C_SLONG:
    case SQL_C_ULONG: case SQL_C_SBIGINT: case SQL_C_UBIGINT: case SQL_C_FLOAT: case SQL_C_DOUBLE:
    case SQL_C_NUMERIC: case SQL_C_DATE: case SQL_C_TIME: case SQL_C_TIMESTAMP: case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME: case SQL_C_TYPE_TIMESTAMP: case SQL_C_DEFAULT: case SQL_C_GUID:
      return true;
    default:
      return false;
  }
}

SQLRETURN fromConvert(BaseConvertResult r) {
  switch (r) {
    case BaseConvertResult::Success: return SQL_SUCCESS;
    case BaseConvertResult::SuccessWithInfo: return SQL_SUCCESS_WITH_INFO;
    case BaseConvertResult::NoData: return SQL_NO_DATA;
    default: return SQL_ERROR;
  }
}

}  // namespace

SQLRETURN BaseStatement::SQLBindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target, SQLLEN bufferLength,
                                    SQLLEN* indicator) {
  if (!checkNotNeedingData()) return SQL_ERROR;
  // The bookmark column is kept in BookmarkBound, not in an ARD record, so it leaves before the
  // checks and the record handling below.
  if (column == 0) return bindBookmarkColumn(cType, target, bufferLength, indicator);
  if (!isKnownCType(cType)) {
    baseAddState("HY003", "Invalid application buffer type ") << cType;
    return SQL_ERROR;
  }
  if (bufferLength < 0) {
    baseAddState("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  // Both pointers must be null to unbind. A null target with an indicator remains a binding, one
  // that delivers only lengths and nulls.
  if (!target && !indicator) {  // unbinds the column
    if (BaseDescRecord* r = Ard->getRecord(static_cast<SQLSMALLINT>(column), false)) {
      *r = BaseDescRecord();
      // Unbinding the highest column also drops the unbound ones below it. With columns 1 and 5
      // bound, unbinding 5 walks n down from 5 to 1 and the count becomes 1; unbinding 1 instead
      // leaves the count at 5, since column 5 still needs its record.
      if (column == Ard->getCount()) {
        SQLSMALLINT n = Ard->getCount();
        while (n > 0 && !Ard->getRecord(n, false)->DataPtr && !Ard->getRecord(n, false)->IndicatorPtr) --n;
        Ard->setCount(n);
      }
    }
    return SQL_SUCCESS;
  }
  BaseDescRecord* r = Ard->getRecord(static_cast<SQLSMALLINT>(column), true);
  r->ConciseType = cType;
  baseVerboseType(cType, &r->DatetimeIntervalCode);
  r->DataPtr = target;
  r->OctetLength = bufferLength;
  // One application pointer serves as both indicator and length here. The two differ only when the
  // descriptor's fields were set separately, a case bindRow handles as well.
  r->IndicatorPtr = indicator;
  r->OctetLengthPtr = indicator;
  return SQL_SUCCESS;
}

// Passes in the states Cursor and Fetched. The failure tells a statement that was not executed
// (HY010) from one that was but has no result set (24000).
bool BaseStatement::checkCursorOpen() {
  if (State == BaseStmtState::Cursor || State == BaseStmtState::Fetched) return true;
  if (State == BaseStmtState::Allocated || State == BaseStmtState::Prepared) {
    baseAddState("HY010", "Function sequence error: the statement has not been executed");
  } else {
    baseAddState("24000", "Invalid cursor state: no result set");
  }
  return false;
}

// Computes where rowset row `row` (from 0) of a column lives: base + bind offset + row * step.
// Column-wise, a 20-byte character buffer puts row 3 at +60 and its indicator at +3 *
// sizeof(SQLLEN); row-wise with a 48-byte structure, row 2 lies at +96 for data and indicator
// alike. The offset is read through its pointer on each call, so the application may change it
// between fetches without binding again.
void BaseStatement::boundAddresses(const BaseDescRecord& r, SQLSMALLINT cType, SQLULEN row, char*& data,
                                   SQLLEN*& indicator, SQLLEN*& length) const {
  SQLLEN offset = Ard->BindOffsetPtr ? *Ard->BindOffsetPtr : 0;
  // Column-wise, a C type of fixed size steps by that size whatever buffer length was given; only
  // types without one, such as strings, step by OctetLength.
  SQLLEN element = Ard->BindType != SQL_BIND_BY_COLUMN ? static_cast<SQLLEN>(Ard->BindType)
                   : baseCTypeSize(cType)             ? baseCTypeSize(cType)
                                                      : r.OctetLength;
  SQLLEN indStep = Ard->BindType != SQL_BIND_BY_COLUMN ? static_cast<SQLLEN>(Ard->BindType)
                                                       : static_cast<SQLLEN>(sizeof(SQLLEN));
  auto shift = [&](void* base, SQLLEN step) -> char* {
    // A null base stays null: adding the offset would turn "not bound" into an address that looks
    // valid.
    return base ? static_cast<char*>(base) + offset + static_cast<SQLLEN>(row) * step : nullptr;
  };
  data = shift(r.DataPtr, element);
  indicator = reinterpret_cast<SQLLEN*>(shift(r.IndicatorPtr, indStep));
  length = reinterpret_cast<SQLLEN*>(shift(r.OctetLengthPtr, indStep));
}

// Converts the row the result stands on into slot `row` of the bound buffers, so the caller must
// position the result first. A column that cannot be read does not stop the ones after it, and the
// columns' outcomes are merged into one return code.
SQLRETURN BaseStatement::bindRow(SQLULEN row) {
  SQLRETURN rc = SQL_SUCCESS;
  U16 columns = Result->getColumnCount();
  if (BookmarkBound.Data || BookmarkBound.Indicator) rc = putBoundBookmark(row, currentBookmark());
  for (SQLSMALLINT c = 1; c <= Ard->getCount() && c <= static_cast<SQLSMALLINT>(columns); ++c) {
    BaseDescRecord* r = Ard->getRecord(c, false);
    if (!r->DataPtr && !r->IndicatorPtr && !r->OctetLengthPtr) continue;
    const BaseColumnInfo& info = Result->getColumnInfo(static_cast<U16>(c - 1));
    SQLSMALLINT cType = r->ConciseType == SQL_C_DEFAULT ? baseDefaultCType(info.SqlType) : r->ConciseType;
    char* target = nullptr;
    SQLLEN* ind = nullptr;
    SQLLEN* len = nullptr;
    boundAddresses(*r, cType, row, target, ind, len);
    BaseValue value;
    if (utFailed(Result->getValue(static_cast<U16>(c - 1), value))) {
      rc = SQL_ERROR;
      continue;
    }
    // A null is reported through the indicator pointer and a length through the length pointer,
    // each falling back on the other when its own is not bound.
    SQLLEN* out = value.isNull() ? (ind ? ind : len) : (len ? len : ind);
    // Marks the end of the diagnostics so that baseNameConversion adds the column, and the row in
    // a block, only to those this conversion raises.
    const size_t mark = Diag.Errors.getCount();
    BaseConvertResult cr =
        baseConvertToC(value, info, cType, target, r->OctetLength, out, nullptr, Diag.Errors);
    baseNameConversion(Diag.Errors, mark, "column", static_cast<size_t>(c), Ard->ArraySize > 1 ? row + 1 : 0);
    // With separate pointers the conversion wrote only the length. The indicator must be cleared,
    // or an SQL_NULL_DATA left by an earlier row would make this value look null.
    if (!value.isNull() && ind && len && ind != len) *ind = 0;
    rc = baseMergeReturn(rc, fromConvert(cr));
  }
  return rc;
}

// Common path of the fetch calls. It resets what belonged to the old rowset, then either reads on
// in a forward-only result (no Rows) or works out a new start in the stored Rows, and passes each
// row to bindRow. RowsetKeys, RowsetDeleted and the status array share one index, the row's offset
// in the rowset; SQLSetPos and SQLGetData depend on that afterwards.
SQLRETURN BaseStatement::fetchRowset(SQLSMALLINT orientation, SQLLEN offset, SQLULEN rowsetSize,
                                     SQLUSMALLINT* rowStatus, SQLULEN* rowsFetched) {
  if (!checkNotNeedingData() || !checkCursorOpen()) return SQL_ERROR;
  if (rowsetSize == 0) rowsetSize = 1;
  // A bookmark no row has is refused before the cursor moves: it stays on its rowset.
  size_t bookmarkRow = 0;
  if (orientation == SQL_FETCH_BOOKMARK && Rows) {
    if (UseBookmarks == SQL_UB_OFF || !FetchBookmarkPtr) {
      baseAddState("HY111", "Invalid bookmark value: ")
          << (UseBookmarks == SQL_UB_OFF ? "SQL_ATTR_USE_BOOKMARKS is off" : "no SQL_ATTR_FETCH_BOOKMARK_PTR");
      return SQL_ERROR;
    }
    if (bookmarkPosition(readBookmark(FetchBookmarkPtr), bookmarkRow) == SQL_ERROR) return SQL_ERROR;
  }
  // Cleared early so that the exits below, which return without a rowset, report no rows.
  if (rowsFetched) *rowsFetched = 0;
  PieceOffsets.assign(Result->getColumnCount(), 0);
  // -1 matches no column, not even the bookmark column 0, so the first SQLGetData on the new row
  // starts its value from the beginning.
  LastGetDataColumn = -1;
  CurrentRowInRowset = 0;
  RowsetKeys.clear();
  RowsetDeleted.clear();
  engineReleaseRowset();  // the cursor moves on: the rows of the last rowset are let go
  // The pointer is kept after the call because later changes through SQLSetPos report into the
  // same array; the application must keep it alive until then.
  RowsetStatus = rowStatus;
  RowsetStatusSize = rowsetSize;
  const bool keyed = Result->hasRowKeys();
  SQLULEN got = 0;
  SQLRETURN rc = SQL_SUCCESS;
  bool anyError = false;
  std::vector<bool> gone;  // keyset-driven cursors: rows of the rowset no longer in their table
  // A changeable forward-only cursor keeps the rowset's values to compare them once locked.
  std::unique_ptr<BaseRowsResultSet> shown;
  // Needed only without Rows: a scrollable cursor already holds copies of its values, while a
  // forward-only result has moved past a row once the next one is read.
  if (!Rows && keyed) {
    std::vector<BaseColumnInfo> columns;
    for (U16 c = 0; c < Result->getColumnCount(); ++c) columns.push_back(Result->getColumnInfo(c));
    shown = std::make_unique<BaseRowsResultSet>(std::move(columns));
  }

  if (!Rows) {
    if (orientation != SQL_FETCH_NEXT) {
      baseAddState("HY106", "Fetch type out of range: the cursor is forward-only");
      return SQL_ERROR;
    }
    for (SQLULEN i = 0; i < rowsetSize; ++i) {
      bool hasRow = false;
      // MaxRows limits the rows of all fetches together, not of one rowset, and 0 means no limit.
      // ReachedEnd outlives the call, so a result that has ended is not asked for another row.
      if (ReachedEnd || (MaxRows && RowsReturned >= MaxRows)) break;
      if (utFailed(Result->fetchNext(hasRow))) {
        if (i == 0) return SQL_ERROR;
        anyError = true;
        break;
      }
      if (!hasRow) {
        ReachedEnd = true;
        break;
      }
      ++RowsReturned;
      if (keyed) RowsetKeys.push_back(Result->getRowKey());
      if (shown) {
        std::vector<BaseValue> values(Result->getColumnCount());
        for (U16 c = 0; c < values.size(); ++c)
          if (utFailed(Result->getValue(c, values[c]))) values[c] = BaseValue::null();
        shown->addRow(values, RowsetKeys.back());
      }
      SQLRETURN one = bindRow(i);
      if (rowStatus) rowStatus[i] = one == SQL_ERROR ? SQL_ROW_ERROR : one == SQL_SUCCESS_WITH_INFO ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS;
      if (one == SQL_ERROR) anyError = true;
      // One bad row does not fail a block: it counts as success with info and shows in its status
      // entry. For a rowset of one row, the end of the method turns it into SQL_ERROR.
      rc = baseMergeReturn(rc, one == SQL_ERROR ? SQL_SUCCESS_WITH_INFO : one);
      ++got;
    }
  } else {
    // Static cursor: the new rowset's first row by ODBC's positioning rules, counted from 1
    // (0: before the start, last + 1: after the end). The rows a keyset-driven cursor deleted
    // leave first: the next rowset starts where the last one's remaining rows end.
    S64 removedInRowset = 0;
    // Has to run before `last` and `cur` are taken, since it removes rows and may move
    // RowsetStart.
    if (KeysetRows) dropLeavingRows(removedInRowset);
    S64 last = static_cast<S64>(Rows->getRowCount());
    S64 size = static_cast<S64>(rowsetSize);
    // The step forward is the size of the previous rowset, not of the one asked for now, less the
    // rows just removed from it. After a rowset of rows 1 to 10 that lost two, prevSize is 8 and
    // the next one starts at 9, which is where the old row 11 now stands.
    S64 prevSize = static_cast<S64>(LastRowsetSize ? LastRowsetSize : rowsetSize) - removedInRowset;
    if (prevSize < 0) prevSize = 0;
    // RowsetStart counts from 0, with -1 for before the start and the row count for after the end.
    // Adding 1 turns these into 0 and last + 1, the two values tested below.
    S64 cur = RowsetStart < 0 ? 0 : RowsetStart + 1;
    bool before = cur == 0;
    bool after = cur > last;
    S64 next = 0;
    switch (orientation) {
      case SQL_FETCH_NEXT:
        next = before ? 1 : after ? last + 1 : cur + prevSize;
        break;
      case SQL_FETCH_PRIOR:
        // With size 5, going back from row 8 starts at 3 and from row 4 at 1. From after the end
        // of 12 rows it starts at 8, so that the last five are shown.
        if (before || cur == 1) next = 0;
        else if (after) next = last < size ? 1 : last - size + 1;
        else next = cur <= size ? 1 : cur - size;
        break;
      case SQL_FETCH_FIRST:
        next = 1;
        break;
      case SQL_FETCH_LAST:
        next = size <= last ? last - size + 1 : 1;
        break;
      case SQL_FETCH_ABSOLUTE:
        if (offset < 0) {
          // A negative offset counts from the end: of 10 rows, -3 starts at 8. Beyond the first
          // row the rowset size decides: -15 with size 5 lands before the start, with size 20 at
          // row 1.
          S64 m = -static_cast<S64>(offset);
          next = m <= last ? last + offset + 1 : m > size ? 0 : 1;
        } else {
          next = offset == 0 ? 0 : offset;
        }
        break;
      case SQL_FETCH_RELATIVE:
        if (before) next = offset > 0 ? offset : 0;
        else if (after) next = offset < 0 ? last + offset + 1 : last + 1;
        else if (cur + offset < 1) next = -static_cast<S64>(offset) > size ? 0 : 1;
        else next = cur + offset;
        if (next < 0) next = 0;
        break;
      case SQL_FETCH_BOOKMARK:
        // bookmarkRow counts from 0 and was found before the cursor moved. A bookmark on position
        // 6 with offset -2 gives row 5.
        next = static_cast<S64>(bookmarkRow) + 1 + offset;
        if (next < 0) next = 0;
        break;
      default:
        baseAddState("HY106", "Fetch type out of range");
        return SQL_ERROR;
    }
    // Everything past the end becomes one position, last + 1. An empty result needs no case of its
    // own: SQL_FETCH_FIRST asks for row 1, which is then last + 1, and ends in SQL_NO_DATA.
    if (next > last) next = last + 1;
    S64 start = next - 1;
    S64 total = last;
    LastRowsetSize = rowsetSize;
    // Both exits without rows still set the state to Fetched. RowsetRows of 0 is what makes
    // SQLGetData and positioned changes refuse to work there, while a later scroll starts from the
    // stored position.
    if (start < 0) {  // before the start
      RowsetStart = -1;
      RowsetRows = 0;
      Rows->setPosition(static_cast<size_t>(-1));
      State = BaseStmtState::Fetched;
      if (rowStatus) for (SQLULEN i = 0; i < rowsetSize; ++i) rowStatus[i] = SQL_ROW_NOROW;
      return SQL_NO_DATA;
    }
    if (start >= total) {  // after the end
      RowsetStart = total;
      RowsetRows = 0;
      State = BaseStmtState::Fetched;
      if (rowStatus) for (SQLULEN i = 0; i < rowsetSize; ++i) rowStatus[i] = SQL_ROW_NOROW;
      return SQL_NO_DATA;
    }
    RowsetStart = start;
    // A keyset-driven cursor locks the rowset's rows (for its concurrency) before it reads
    // them again, so that the values it hands out are those a positioned change replaces.
    if (KeysetRows) {
      // Only the keys are gathered in this pass, because the lock is taken for the rowset as a
      // whole before any of its rows is read again.
      for (SQLULEN i = 0; i < rowsetSize && start + static_cast<S64>(i) < total; ++i) {
        Rows->setPosition(static_cast<size_t>(start) + i);
        RowsetKeys.push_back(Rows->getRowKey());
      }
      if (!RowsetKeys.empty() && utFailed(engineLockRowset(RowsetKeys))) {
        RowsetRows = 0;
        RowsetKeys.clear();
        if (rowStatus) for (SQLULEN i = 0; i < rowsetSize; ++i) rowStatus[i] = SQL_ROW_ERROR;
        return SQL_ERROR;
      }
      for (size_t i = 0; i < RowsetKeys.size(); ++i) {
        // Reading again replaces a copy at its own position, so start + i stays the right row for
        // each i and gone[i] lines up with RowsetKeys[i].
        gone.push_back(!readKeysetRowAgain(static_cast<size_t>(start) + i));
        if (!gone.back()) engineRowShown(RowsetKeys[i], false);  // read under its lock: the values shown now
      }
    }
    for (SQLULEN i = 0; i < rowsetSize && start + static_cast<S64>(i) < total; ++i) {
      // Positions again for each row, as the reading pass above has moved through the rowset
      // already.
      Rows->setPosition(static_cast<size_t>(start) + i);
      if (KeysetRows && gone[i]) {
        // Deleted (by another program, or by another statement) since the cursor opened: a
        // hole this time, no longer a row of the result once the cursor moves on.
        LeavingKeys.push_back(RowsetKeys[i]);
        // A hole counts as fetched and keeps its slot. Leaving it out would shift the later rows
        // against their keys and buffers; the bound buffers of this slot are not written.
        if (rowStatus) rowStatus[i] = SQL_ROW_DELETED;
        ++got;
        continue;
      }
      if (keyed && !KeysetRows) RowsetKeys.push_back(Rows->getRowKey());
      SQLRETURN one = bindRow(i);
      if (rowStatus) rowStatus[i] = one == SQL_ERROR ? SQL_ROW_ERROR : one == SQL_SUCCESS_WITH_INFO ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS;
      if (one == SQL_ERROR) anyError = true;
      rc = baseMergeReturn(rc, one == SQL_ERROR ? SQL_SUCCESS_WITH_INFO : one);
      ++got;
    }
    // Back to the first row, which CurrentRowInRowset = 0 names as the current one.
    Rows->setPosition(static_cast<size_t>(start));
  }
  RowsetRows = got;
  if (keyed) RowsetDeleted.assign(got, false);
  if (KeysetRows)
    for (size_t i = 0; i < gone.size() && i < got; ++i) RowsetDeleted[i] = gone[i];
  // Other keyed cursors lock only now, after the values were handed out, as a forward-only cursor
  // learns its keys while reading. A row may have changed in between, which is why the comparison
  // with the table follows.
  if (keyed && got && !KeysetRows && utFailed(engineLockRowset(RowsetKeys))) {
    // A row another user holds (SQL_CONCUR_LOCK): the rowset cannot be had as asked.
    RowsetRows = 0;
    RowsetKeys.clear();
    RowsetDeleted.clear();
    if (rowStatus) for (SQLULEN i = 0; i < got; ++i) rowStatus[i] = SQL_ROW_ERROR;
    return SQL_ERROR;
  }
  if (keyed && got && !KeysetRows) {
    // `shown` holds just this rowset, so its rows start at 0; Rows holds the whole result, so
    // there they start at RowsetStart.
    if (shown) compareRowsetWithTable(*shown, 0);
    else if (Rows) compareRowsetWithTable(*Rows, static_cast<size_t>(RowsetStart));
    if (Rows) Rows->setPosition(static_cast<size_t>(RowsetStart));
  }
  // Entries past the rows delivered are marked empty: a rowset of 10 that got 3 sets entries 3 to
  // 9.
  if (rowStatus) for (SQLULEN i = got; i < rowsetSize; ++i) rowStatus[i] = SQL_ROW_NOROW;
  if (rowsFetched) *rowsFetched = got;
  State = BaseStmtState::Fetched;
  if (got == 0) return SQL_NO_DATA;
  // Only a rowset of one row reports its row's error as SQL_ERROR; a larger one leaves it to the
  // status array and returns the merged code.
  if (anyError && rowsetSize == 1) return SQL_ERROR;
  return rc;
}

SQLRETURN BaseStatement::SQLFetch() { return SQLFetchScroll(SQL_FETCH_NEXT, 0); }

SQLRETURN BaseStatement::SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset) {
  return fetchRowset(orientation, offset, Ard->ArraySize, ImplicitIrd->ArrayStatusPtr, ImplicitIrd->RowsProcessedPtr);
}

SQLRETURN BaseStatement::SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                                          SQLUSMALLINT* rowStatus) {
  // Takes its size from the statement's RowsetSize and its arrays from the caller, whereas
  // SQLFetchScroll takes all three from the descriptors. A change of the ARD's ArraySize therefore
  // does not alter the size of this rowset.
  return fetchRowset(static_cast<SQLSMALLINT>(orientation), offset, RowsetSize, rowStatus, rowCount);
}

// Reads one column of the current row, in pieces if the buffer is small. PieceOffsets remembers
// how far the column was read, and repeating the call for the same column continues from there.
SQLRETURN BaseStatement::SQLGetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target, SQLLEN bufferLength,
                                    SQLLEN* indicator) {
  if (!checkNotNeedingData()) return SQL_ERROR;
  if (State != BaseStmtState::Fetched || RowsetRows == 0) {
    baseAddState("24000", "Invalid cursor state: no current row");
    return SQL_ERROR;
  }
  if ((column == 0 && UseBookmarks == SQL_UB_OFF) || column > Result->getColumnCount()) {
    baseAddState("07009", "Invalid descriptor index: column ") << column;
    return SQL_ERROR;
  }
  // Resolved before the type check, so that the check sees the type the bookmark was bound with,
  // or the default if it was not bound.
  if (column == 0 && cType == SQL_ARD_TYPE) cType = BookmarkBound.CType ? BookmarkBound.CType : SQL_C_DEFAULT;
  if (column == 0 && !checkBookmarkType(cType)) {
    baseAddState("HY003", "Invalid application buffer type ") << cType << " for the bookmark column";
    return SQL_ERROR;
  }
  if (!isKnownCType(cType) && cType != SQL_ARD_TYPE) {
    baseAddState("HY003", "Invalid application buffer type ") << cType;
    return SQL_ERROR;
  }
  if (bufferLength < 0) {
    baseAddState("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  // A forward-only result stands on the last row of the block, and no copies of the others are
  // there to go back to.
  if (!Rows && RowsetRows > 1) {
    baseAddState("HYC00", "Optional feature not implemented: SQLGetData in a block of a forward-only cursor");
    return SQL_ERROR;
  }
  // A deleted row keeps its bookmark (clients look it up to forget the row), not its values.
  if (column != 0 && CurrentRowInRowset < RowsetDeleted.size() && RowsetDeleted[CurrentRowInRowset]) {
    baseAddState("HY109", "Invalid cursor position: the current row was deleted");
    return SQL_ERROR;
  }
  // The position is set on each call, because other operations on the rowset may have left Rows on
  // another row.
  if (Rows) Rows->setPosition(static_cast<size_t>(RowsetStart) + CurrentRowInRowset);
  if (column == 0) {
    if (LastGetDataColumn != 0) BookmarkPiece = 0;
    LastGetDataColumn = 0;
    return putBookmark(currentBookmark(), cType, target, bufferLength, indicator, &BookmarkPiece);
  }
  const BaseColumnInfo& info = Result->getColumnInfo(static_cast<U16>(column - 1));
  if (cType == SQL_ARD_TYPE) {
    BaseDescRecord* r = Ard->getRecord(static_cast<SQLSMALLINT>(column), false);
    cType = r ? r->ConciseType : SQL_C_DEFAULT;
  }
  if (cType == SQL_C_DEFAULT) cType = baseDefaultCType(info.SqlType);
  // Turning to another column starts it afresh: after part of column 2 and then column 3, a new
  // call for column 2 begins with its first byte again.
  if (LastGetDataColumn != static_cast<S32>(column)) PieceOffsets[column - 1] = 0;
  LastGetDataColumn = column;
  BaseValue value;
  if (utFailed(Result->getValue(static_cast<U16>(column - 1), value))) return SQL_ERROR;
  const size_t mark = Diag.Errors.getCount();
  const BaseConvertResult cr =
      baseConvertToC(value, info, cType, target, bufferLength, indicator, &PieceOffsets[column - 1], Diag.Errors);
  baseNameConversion(Diag.Errors, mark, "column", column, RowsetRows > 1 ? CurrentRowInRowset + 1 : 0);
  return fromConvert(cr);
}

// Refreshes a stored row from its table by its key. engineReadRow appends what it finds to Rows,
// so exactly one more row means success: with 50 rows, the new one arrives as the 51st and then
// takes over `position`. Any other count is undone, and false tells the caller that the row is
// gone. Callers set the position of Rows again afterwards.
bool BaseStatement::readKeysetRowAgain(size_t position) {
  if (!Rows->setPosition(position)) return false;
  const S64 key = Rows->getRowKey();
  const size_t before = Rows->getRowCount();
  engineReadRow(key, *Rows);
  if (Rows->getRowCount() != before + 1) {
    while (Rows->getRowCount() > before) Rows->removeRow(Rows->getRowCount() - 1);
    return false;
  }
  Rows->replaceRowWithLast(position);
  return true;
}

// Removes the rows noted in LeavingKeys and keeps the rowset's place. With RowsetStart 10 and size
// 5, removing position 4 moves the start to 9; the row once at 12 is now found at 11, inside the
// rowset, and is counted. fetchRowset shortens its step by that count. A key no longer found is
// passed over.
void BaseStatement::dropLeavingRows(S64& removedInRowset) {
  removedInRowset = 0;
  for (S64 key : LeavingKeys) {
    size_t position = 0;
    if (!Rows->findKey(key, position)) continue;
    const S64 at = static_cast<S64>(position);
    if (RowsetStart >= 0 && at < RowsetStart) --RowsetStart;
    else if (RowsetStart >= 0 && at < RowsetStart + static_cast<S64>(LastRowsetSize)) ++removedInRowset;
    Rows->removeRow(position);
  }
  LeavingKeys.clear();
}

// The engine's own check of a locked row (the record bytes its scan handed out) lasts only
// until the next query of the table in the connection, the cursor's own reads included; this
// comparison of the values themselves holds for the cursor's life.
void BaseStatement::compareRowsetWithTable(const BaseRowsResultSet& shownRows, size_t first) {
  std::vector<BaseColumnInfo> columns;
  for (U16 c = 0; c < shownRows.getColumnCount(); ++c) columns.push_back(shownRows.getColumnInfo(c));
  for (size_t i = 0; i < RowsetKeys.size(); ++i) {
    // A fresh result for each key, so that the row read, if there is one, is row 0 and its count
    // tells whether it still exists.
    BaseRowsResultSet table(columns);
    table.setKeyed(true);
    engineReadRow(RowsetKeys[i], table);
    // A row that is missing or differs is only reported to the engine, with true where a freshly
    // read row gets false; the values already handed to the application stay as they are.
    if (table.getRowCount() != 1 || !shownRows.sameValues(first + i, table, 0)) engineRowShown(RowsetKeys[i], true);
  }
}
