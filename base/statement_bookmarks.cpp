// Bookmarks: column 0 of a result read with SQLBindCol(0) and SQLGetData(0), SQLFetchScroll
// SQL_FETCH_BOOKMARK, and SQLBulkOperations by bookmark. A bookmark of a result whose rows carry
// their table row's identity is that identity (the record number), so updates and deletes by
// bookmark name the table row itself; other results number their rows from 1.
#include <cstring>

#include "base/application_memory.h"
#include "base/connection.h"
#include "base/convert.h"
#include "base/output_buffers.h"
#include "base/sql_types.h"
#include "base/statement.h"
#include "util/endian.h"

namespace {

// Size of a bookmark in the SQL_UB_VARIABLE form. putBookmark writes exactly this many bytes and
// boundBookmark accepts no other length; the 32-bit load and store depend on it too.
constexpr SQLLEN kVariableBookmarkBytes = 4;

}  // namespace

// UseBookmarks picks the accepted C types: SQL_C_ULONG passes for fixed bookmarks but not for
// variable ones, and SQL_C_DEFAULT passes for both. It posts no error, so the caller has to.
bool BaseStatement::checkBookmarkType(SQLSMALLINT cType) const {
  if (UseBookmarks == SQL_UB_VARIABLE)
    return cType == SQL_C_VARBOOKMARK || cType == SQL_C_DEFAULT;
  return cType == SQL_C_BOOKMARK || cType == SQL_C_ULONG || cType == SQL_C_DEFAULT;
}

// The binding of column 0 is kept in BookmarkBound. Unbinding is handled before the UseBookmarks
// test, so it works even with bookmarks off. The fields are stored only after all checks, so a
// failed call leaves the earlier binding in force.
SQLRETURN BaseStatement::bindBookmarkColumn(SQLSMALLINT cType, SQLPOINTER target, SQLLEN bufferLength,
                                            SQLLEN* indicator) {
  if (!target && !indicator) {  // unbinds it
    BookmarkBound = BookmarkBinding();
    return SQL_SUCCESS;
  }
  if (UseBookmarks == SQL_UB_OFF) {
    baseAddState("07009", "Invalid descriptor index: column 0 needs SQL_ATTR_USE_BOOKMARKS");
    return SQL_ERROR;
  }
  if (!checkBookmarkType(cType)) {
    baseAddState("HY003", "Invalid application buffer type ")
        << cType << " for the bookmark column: "
        << (UseBookmarks == SQL_UB_VARIABLE ? "SQL_C_VARBOOKMARK" : "SQL_C_BOOKMARK") << " is needed";
    return SQL_ERROR;
  }
  if (bufferLength < 0) {
    baseAddState("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  BookmarkBound.CType = cType;
  BookmarkBound.Data = target;
  BookmarkBound.Length = bufferLength;
  BookmarkBound.Indicator = indicator;
  return SQL_SUCCESS;
}

// Dresses the bookmark binding up as a descriptor record so that boundAddresses can find the slot
// of a row as it does for other columns. One application pointer serves as both indicator and
// length, so the separate indicator address is dropped.
void BaseStatement::boundBookmarkAddresses(SQLULEN row, char*& data, SQLLEN*& length) const {
  BaseDescRecord r;
  r.DataPtr = BookmarkBound.Data;
  r.OctetLength = BookmarkBound.Length;
  r.IndicatorPtr = r.OctetLengthPtr = BookmarkBound.Indicator;
  SQLLEN* indicator = nullptr;
  boundAddresses(r, UseBookmarks == SQL_UB_VARIABLE ? SQL_C_BINARY : SQL_C_ULONG, row, data, indicator, length);
}

// Writes the bookmark into the bound slot of the given rowset row, counted from 0. The null piece
// offset says that this is not a read in pieces.
SQLRETURN BaseStatement::putBoundBookmark(SQLULEN row, S64 bookmark) {
  char* data = nullptr;
  SQLLEN* length = nullptr;
  boundBookmarkAddresses(row, data, length);
  return putBookmark(bookmark, BookmarkBound.CType, data, BookmarkBound.Length, length, nullptr);
}

// Must stay the inverse of bookmarkPosition. Row keys win; otherwise a materialised row at
// position 0 has bookmark 1; otherwise the count of rows returned so far is the number.
S64 BaseStatement::currentBookmark() const {
  if (Result->hasRowKeys()) return Result->getRowKey();
  if (Rows) return Rows->getPosition() + 1;
  return static_cast<S64>(RowsReturned);
}

// Wraps the bookmark in a value with a made-up column description and lets the ordinary conversion
// deliver it, so truncation, lengths and reading in pieces follow the rules of other columns. The
// cType passed in is replaced by the one that UseBookmarks calls for.
SQLRETURN BaseStatement::putBookmark(S64 bookmark, SQLSMALLINT cType, SQLPOINTER target, SQLLEN bufferLength,
                                     SQLLEN* indicator, size_t* pieceOffset) {
  BaseColumnInfo info;
  BaseValue value;
  U8 bytes[kVariableBookmarkBytes];
  if (UseBookmarks == SQL_UB_VARIABLE) {
    // The low 32 bits are stored lowest byte first, whatever the machine's byte order: bookmark
    // 258 becomes the bytes 02 01 00 00, and readBookmark turns them back into 258.
    utStoreLe32(bytes, static_cast<U32>(bookmark));
    value = BaseValue::binaryOf(bytes, sizeof bytes);
    info.SqlType = SQL_BINARY;
    info.ColumnSize = sizeof bytes;
    cType = SQL_C_BINARY;
  } else {
    value = BaseValue::integer(bookmark);
    info.SqlType = SQL_INTEGER;
    info.ColumnSize = 10;
    info.Unsigned = true;
    cType = SQL_C_ULONG;
  }
  switch (baseConvertToC(value, info, cType, target, bufferLength, indicator, pieceOffset, Diag.Errors)) {
    case BaseConvertResult::Success: return SQL_SUCCESS;
    case BaseConvertResult::SuccessWithInfo: return SQL_SUCCESS_WITH_INFO;
    case BaseConvertResult::NoData: return SQL_NO_DATA;
    default: return SQL_ERROR;
  }
}

S64 BaseStatement::readBookmark(const void* data) const {
  if (UseBookmarks == SQL_UB_VARIABLE) return utLoadLe32(static_cast<const U8*>(data));
  SQLUINTEGER v;  // SQL_C_BOOKMARK: the application's own 32-bit integer
  // Copied byte by byte because the application's buffer need not be aligned for a 32-bit integer.
  std::memcpy(&v, data, sizeof v);
  return v;
}

// Reads the bookmark the application left in its bound slot. It checks only the form; whether a
// row has that bookmark is for bookmarkPosition or the change itself to find out.
SQLRETURN BaseStatement::boundBookmark(SQLULEN row, S64& bookmark) {
  if (!BookmarkBound.Data) {
    baseAddState("HY009", "Invalid use of null pointer: the bookmark column (0) is not bound");
    return SQL_ERROR;
  }
  char* data = nullptr;
  SQLLEN* len = nullptr;
  boundBookmarkAddresses(row, data, len);
  if (UseBookmarks == SQL_UB_VARIABLE) {
    // Without a length pointer the bookmark counts as 4 bytes. The bound buffer must be that long
    // as well, or the read below would run past its end.
    const SQLLEN given = len ? baseLoadLen(len) : kVariableBookmarkBytes;
    if (given != kVariableBookmarkBytes || BookmarkBound.Length < kVariableBookmarkBytes) {
      baseAddState("HY111", "Invalid bookmark value: the bookmark of row ") << row + 1 << " is not one this driver gave";
      return SQL_ERROR;
    }
  }
  bookmark = readBookmark(data);
  return SQL_SUCCESS;
}

// Turns a bookmark into a 0-based position in Rows. With row keys it searches for the key; without
// them 1 to the row count are valid, so 0 or a number past the end gives HY111, as does a cursor
// without materialised rows.
SQLRETURN BaseStatement::bookmarkPosition(S64 bookmark, size_t& position) {
  bool found = false;
  if (Rows) {
    if (Rows->hasRowKeys()) {
      found = Rows->findKey(bookmark, position);
    } else if (bookmark >= 1 && static_cast<U64>(bookmark) <= Rows->getRowCount()) {
      position = static_cast<size_t>(bookmark - 1);
      found = true;
    }
  }
  if (!found) {
    baseAddState("HY111", "Invalid bookmark value ") << bookmark << ": no row of the cursor has it";
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

SQLRETURN BaseStatement::bulkByBookmark(SQLSMALLINT operation) {
  if (!checkCursorOpen()) return SQL_ERROR;
  if (UseBookmarks == SQL_UB_OFF) {
    baseAddState("HY092", "Invalid attribute/option identifier: SQL_ATTR_USE_BOOKMARKS is off");
    return SQL_ERROR;
  }
  // Fetching has to move to any row, which only materialised rows allow. Updates and deletes can
  // do without, since they go by the row's key.
  if (operation == SQL_FETCH_BY_BOOKMARK && !Rows) {
    baseAddState("HY106", "Fetch type out of range: fetching by bookmark needs a scrollable cursor");
    return SQL_ERROR;
  }
  if (operation != SQL_FETCH_BY_BOOKMARK && !checkChangeable()) return SQL_ERROR;
  const SQLULEN size = Ard->ArraySize ? Ard->ArraySize : 1;
  if (operation == SQL_UPDATE_BY_BOOKMARK) {
    // Runs before the loop for the whole array. Anything but SQL_SUCCESS goes straight back to the
    // application, before the loop has changed a row.
    const SQLRETURN ask = askForPositionedData(operation, 0, 0, 0, size, true);
    if (ask != SQL_SUCCESS) return ask;
  }
  SQLUSMALLINT* status = ImplicitIrd->ArrayStatusPtr;
  SQLRETURN rc = SQL_SUCCESS;
  S64 total = 0;
  bool anyFailed = false;
  for (SQLULEN i = 0; i < size; ++i) {
    // Rows the application marked as ignored are passed over whole: no bookmark is read and their
    // status entry keeps its old content.
    if (Ard->ArrayStatusPtr && Ard->ArrayStatusPtr[i] == SQL_ROW_IGNORE) continue;
    S64 bookmark = 0;
    size_t position = 0;
    SQLRETURN one = boundBookmark(i, bookmark);
    // A static cursor's bookmarks are those of its rows; a forward-only cursor's changes name
    // the table row, which the change itself finds (or reports gone).
    if (one != SQL_ERROR && Rows) one = bookmarkPosition(bookmark, position);
    if (one != SQL_ERROR) {
      if (operation == SQL_FETCH_BY_BOOKMARK) {
        // Moves the shared position of Rows so that bindRow delivers the row found into array
        // element i. The cursor's own place is put back after the loop.
        Rows->setPosition(position);
        one = bindRow(i);
        if (status) status[i] = one == SQL_ERROR ? SQL_ROW_ERROR : SQL_ROW_SUCCESS;
      } else {
        S64 n = 0;
        one = changeKeyedRow(bookmark, i, operation == SQL_DELETE_BY_BOOKMARK ? SQL_DELETE : SQL_UPDATE,
                             status ? &status[i] : nullptr, n);
        total += n;
        // A deleted row may also be in the rowset now on display. RowsetDeleted runs parallel to
        // RowsetKeys, so the same index marks it there.
        if (one != SQL_ERROR && operation == SQL_DELETE_BY_BOOKMARK)
          for (size_t k = 0; k < RowsetKeys.size(); ++k)
            if (RowsetKeys[k] == bookmark) RowsetDeleted[k] = true;
      }
    } else if (status) {
      status[i] = SQL_ROW_ERROR;
    }
    if (one == SQL_ERROR) {
      // With a single row its own error is the result. With several, a failure is noted and the
      // other rows still get their turn.
      if (size == 1) return SQL_ERROR;
      anyFailed = true;
      continue;
    }
    rc = baseMergeReturn(rc, one);
  }
  // Goes back to the current row of the rowset after the moves above: start 10 and row 2 give
  // position 12.
  if (Rows && RowsetStart >= 0) Rows->setPosition(static_cast<size_t>(RowsetStart) + CurrentRowInRowset);
  // Several rows with failures end as SQL_SUCCESS_WITH_INFO, even if every one failed, so the
  // application has to look at the status array.
  if (anyFailed) {
    baseAddStateWarning("01S01", "Error in row");
    rc = SQL_SUCCESS_WITH_INFO;
  }
  if (operation != SQL_FETCH_BY_BOOKMARK) RowCount = static_cast<SQLLEN>(total);
  return rc;
}
