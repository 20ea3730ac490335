// The ODBC statement handle of the framework: the ODBC 3 statement state machine, prepare and
// execute with bound and data-at-execution parameters, forward-only, static and keyset-driven
// scrollable cursors with block fetch, SQLGetData in pieces, result descriptions, statement attributes,
// SQLGetTypeInfo and the catalog functions.
//
// Seams for the engine (virtual; the framework's defaults in brackets):
//   enginePrepare(text, paramCount)            check/compile the text, count its '?' markers [HY000 "no engine"]
//   engineDescribePrepared(columns)            the result columns known before execution [none]
//   engineExecute(params, result, rowCount)    run it: a result set for queries (rowCount -1),
//                                              else rowCount = rows affected [HY000 "no engine"]
//   engineCloseCursor()                        the cursor is closed (after the result set is freed) [nothing]
//   engineUpdateRow(key, columns, values, n)   positioned changes of a result whose rows carry
//   engineDeleteRow(key, n)                    row identities (BaseResultSet::hasRowKeys): write
//   engineInsertRow(columns, values, n)        the given result columns (numbered from 0) of the
//                                              row `key`, delete it, add a row; n = rows changed
//                                              [HYC00 "not implemented"]
//   engineTables/Columns/Statistics/SpecialColumns/PrimaryKeys/ForeignKeys
//                                              catalog result sets [empty sets of the standard ODBC shapes]
// A seam that returns UTFAILURE has recorded exactly one error on the current list.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "base/descriptor.h"
#include "base/handle.h"
#include "base/result_set.h"
#include "base/value.h"

class BaseConnection;
class BaseRowsResultSet;

// The ODBC 3 statement states, as the framework tracks them.
enum class BaseStmtState : U8 {
  Allocated = 0,  // S1
  Prepared = 1,   // S2/S3
  Executed = 2,   // S4: executed, no result set
  Cursor = 3,     // S5: result set open, nothing fetched yet
  Fetched = 4,    // S6/S7: positioned by SQLFetch/SQLFetchScroll/SQLExtendedFetch
  NeedData = 5,   // S8: SQLExecute returned SQL_NEED_DATA, SQLParamData expected
  PutData = 6,    // S9/S10: SQLParamData gave a parameter, SQLPutData expected
};

// A catalog function argument: null means "any" (it is not the same as the empty string).
struct BaseCatalogName {
  bool IsNull = true;
  std::string Text;
};

class BaseStatement : public BaseHandle {
 public:
  explicit BaseStatement(BaseConnection& connection);
  ~BaseStatement() override;

  // Second step of construction; UTFAILURE after recording an error.
  virtual UtStatus initialize();

  std::recursive_mutex& getSerialMutex() override;
  bool getOdbc2Behavior() const override;
  BaseConnection& getOwnerCon() { return Connection; }
  BaseStmtState getState() const { return State; }
  bool isNeedingData() const { return State == BaseStmtState::NeedData || State == BaseStmtState::PutData; }
  // The IRD describes columns (the statement was prepared or executed).
  bool isDescribed() const { return Described; }
  // Called when a transaction ends: the cursor closes.
  void closeCursorAfterTransaction();
  // The explicit descriptor `d` is being freed: implicit descriptors take its place.
  void forgetDescriptor(BaseDescriptor* d);

  // ---- ODBC operations ----
  SQLRETURN SQLPrepare(SQLCHAR* text, SQLINTEGER length);
  SQLRETURN SQLExecute();
  SQLRETURN SQLExecDirect(SQLCHAR* text, SQLINTEGER length);
  SQLRETURN SQLParamData(SQLPOINTER* value);
  SQLRETURN SQLPutData(SQLPOINTER data, SQLLEN length);
  SQLRETURN SQLCancel();
  SQLRETURN SQLNumParams(SQLSMALLINT* count);
  SQLRETURN SQLDescribeParam(SQLUSMALLINT number, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                             SQLSMALLINT* nullable);
  SQLRETURN SQLBindParameter(SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                             SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value, SQLLEN bufferLength,
                             SQLLEN* indicator);
  SQLRETURN SQLBindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target, SQLLEN bufferLength,
                       SQLLEN* indicator);
  SQLRETURN SQLFetch();
  SQLRETURN SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset);
  SQLRETURN SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount, SQLUSMALLINT* rowStatus);
  SQLRETURN SQLGetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target, SQLLEN bufferLength,
                       SQLLEN* indicator);
  SQLRETURN SQLSetPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType);
  SQLRETURN SQLBulkOperations(SQLSMALLINT operation);
  SQLRETURN SQLMoreResults();
  SQLRETURN SQLRowCount(SQLLEN* count);
  SQLRETURN SQLNumResultCols(SQLSMALLINT* count);
  SQLRETURN SQLDescribeCol(SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                           SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable);
  SQLRETURN SQLColAttribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT bufferLength,
                            SQLSMALLINT* stringLength, SQLLEN* number);
  SQLRETURN SQLCloseCursor();
  // SQL_CLOSE, SQL_UNBIND, SQL_RESET_PARAMS (SQL_DROP is the entry point's: it frees the handle).
  SQLRETURN SQLFreeStmt(SQLUSMALLINT option);
  SQLRETURN SQLGetCursorName(SQLCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength);
  SQLRETURN SQLSetCursorName(SQLCHAR* name, SQLSMALLINT length);
  SQLRETURN SQLSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize);
  SQLRETURN SQLGetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength);
  SQLRETURN SQLSetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  SQLRETURN SQLGetTypeInfo(SQLSMALLINT dataType);
  SQLRETURN SQLTables(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema, SQLSMALLINT schemaLength,
                      SQLCHAR* table, SQLSMALLINT tableLength, SQLCHAR* types, SQLSMALLINT typesLength);
  SQLRETURN SQLColumns(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema, SQLSMALLINT schemaLength,
                       SQLCHAR* table, SQLSMALLINT tableLength, SQLCHAR* column, SQLSMALLINT columnLength);
  SQLRETURN SQLStatistics(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema, SQLSMALLINT schemaLength,
                          SQLCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT unique, SQLUSMALLINT reserved);
  SQLRETURN SQLSpecialColumns(SQLUSMALLINT identifierType, SQLCHAR* catalog, SQLSMALLINT catalogLength,
                              SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                              SQLUSMALLINT scope, SQLUSMALLINT nullable);
  SQLRETURN SQLPrimaryKeys(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema, SQLSMALLINT schemaLength,
                           SQLCHAR* table, SQLSMALLINT tableLength);
  SQLRETURN SQLForeignKeys(SQLCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLCHAR* pkSchema,
                           SQLSMALLINT pkSchemaLength, SQLCHAR* pkTable, SQLSMALLINT pkTableLength,
                           SQLCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLCHAR* fkSchema,
                           SQLSMALLINT fkSchemaLength, SQLCHAR* fkTable, SQLSMALLINT fkTableLength);

  // The statement's current descriptors.
  BaseDescriptor& getArd() { return *Ard; }
  BaseDescriptor& getApd() { return *Apd; }
  BaseDescriptor& getIrd() { return *ImplicitIrd; }
  BaseDescriptor& getIpd() { return *ImplicitIpd; }
  SQLLEN getRowCount() const { return RowCount; }
  // SQL_ATTR_CONCURRENCY: anything but SQL_CONCUR_READ_ONLY asks for a changeable result.
  SQLULEN getConcurrency() const { return Concurrency; }
  SQLULEN getQueryTimeout() const { return QueryTimeout; }  // seconds; 0: none
  // SQL_ATTR_CURSOR_TYPE as set (a keyset-driven cursor asks the engine for row identities).
  SQLULEN getCursorType() const { return CursorType; }
  SQLULEN getNoScan() const { return NoScan; }
  const std::string& getCursorName() const { return CursorName; }
  // For UPDATE/DELETE ... WHERE CURRENT OF this cursor: the row identity of the current row
  // (24000 without one, HY109 when it was deleted, HYC00 when the result cannot be changed).
  UtStatus getCurrentRowKey(S64& key) const;

  // ---- seams ----
  virtual UtStatus enginePrepare(const std::string& text, U16& paramCount);
  virtual UtStatus engineDescribePrepared(std::vector<BaseColumnInfo>& columns);
  // The description of parameter `index` (from 0) of the prepared statement; `info` arrives
  // with the default (SQL_VARCHAR, 255, no digits, nullability unknown), which stays when the
  // engine cannot say more.
  virtual UtStatus engineDescribeParam(U16 index, BaseColumnInfo& info);
  virtual UtStatus engineExecute(const std::vector<BaseValue>& params, std::unique_ptr<BaseResultSet>& result,
                                 S64& rowCount);
  virtual void engineCloseCursor();
  virtual UtStatus engineUpdateRow(S64 key, const std::vector<U16>& columns, const std::vector<BaseValue>& values,
                                   S64& rowCount);
  virtual UtStatus engineDeleteRow(S64 key, S64& rowCount);
  // Whether the result's table may be changed at all, asked before a positioned change takes
  // any value (a read-only table refuses it with its reason) [UTSUCCESS].
  virtual UtStatus engineCheckWritable() { return UTSUCCESS; }
  // A keyed result's new rowset (the row identities of its rows): an engine that locks rows
  // for the cursor's concurrency locks them until the next rowset, or until the cursor closes
  // (engineReleaseRowset). The default locks nothing.
  virtual UtStatus engineLockRowset(const std::vector<S64>& keys);
  virtual void engineReleaseRowset() {}
  virtual UtStatus engineInsertRow(const std::vector<U16>& columns, const std::vector<BaseValue>& values,
                                   S64& rowCount);
  // Appends to `into` the row of the result's table whose identity is `key`, read as the
  // result reads its rows (a static cursor then shows the rows it added itself); appends
  // nothing when the engine cannot [nothing].
  virtual void engineReadRow(S64 /*key*/, BaseRowsResultSet& /*into*/) {}
  // The cursor compared row `key` of its rowset, locked, with the table: `changed` true when
  // the values it handed out are no longer the table's (a positioned change of the row is then
  // a conflict), false when it has just read the row again [nothing].
  virtual void engineRowShown(S64 /*key*/, bool /*changed*/) {}
  // The row identity of the row the last engineInsertRow added (its bookmark); false when the
  // engine does not know it [false].
  virtual bool engineInsertedKey(S64& key) {
    key = 0;
    return false;
  }
  virtual UtStatus engineTables(const BaseCatalogName& catalog, const BaseCatalogName& schema,
                                const BaseCatalogName& table, const BaseCatalogName& tableTypes,
                                std::unique_ptr<BaseResultSet>& result);
  virtual UtStatus engineColumns(const BaseCatalogName& catalog, const BaseCatalogName& schema,
                                 const BaseCatalogName& table, const BaseCatalogName& column,
                                 std::unique_ptr<BaseResultSet>& result);
  virtual UtStatus engineStatistics(const BaseCatalogName& catalog, const BaseCatalogName& schema,
                                    const BaseCatalogName& table, U16 unique, U16 reserved,
                                    std::unique_ptr<BaseResultSet>& result);
  virtual UtStatus engineSpecialColumns(U16 identifierType, const BaseCatalogName& catalog,
                                        const BaseCatalogName& schema, const BaseCatalogName& table, U16 scope,
                                        U16 nullable, std::unique_ptr<BaseResultSet>& result);
  virtual UtStatus enginePrimaryKeys(const BaseCatalogName& catalog, const BaseCatalogName& schema,
                                     const BaseCatalogName& table, std::unique_ptr<BaseResultSet>& result);
  virtual UtStatus engineForeignKeys(const BaseCatalogName& pkCatalog, const BaseCatalogName& pkSchema,
                                     const BaseCatalogName& pkTable, const BaseCatalogName& fkCatalog,
                                     const BaseCatalogName& fkSchema, const BaseCatalogName& fkTable,
                                     std::unique_ptr<BaseResultSet>& result);

 private:
  // Execution.
  bool checkNotNeedingData();
  bool checkNoCursor();
  SQLRETURN prepareText(SQLCHAR* text, SQLINTEGER length);
  SQLRETURN executePrepared();
  // Runs parameter sets from `row` on (an array of parameter sets); stops at a set with
  // data-at-execution parameters (SQL_NEED_DATA), which SQLParamData resumes.
  SQLRETURN runParamSets(SQLULEN row);
  // After a set that waited for data: the remaining sets, handing out the next parameter that
  // needs data (SQLParamData's answer) when one does.
  SQLRETURN resumeParamSets(SQLPOINTER* value);
  // Ends parameter set `row` with the result of its run `one`.
  void finishParamSet(SQLULEN row, SQLRETURN one);
  SQLRETURN runEngine();
  // The parameters of parameter-set row `row` into Params; DAE parameters are listed in DaeParams.
  SQLRETURN collectParams(SQLULEN row);
  SQLRETURN convertParam(U16 index, const void* data, SQLLEN length);
  void openResult(std::unique_ptr<BaseResultSet> result);
  // Makes a framework-built result set the statement's cursor (type info, catalog functions).
  SQLRETURN openFrameworkResult(std::unique_ptr<BaseResultSet> result);
  void closeCursor();
  // Fetching.
  SQLRETURN fetchRowset(SQLSMALLINT orientation, SQLLEN offset, SQLULEN rowsetSize, SQLUSMALLINT* rowStatus,
                        SQLULEN* rowsFetched);
  // Binds the current row of the result into rowset row `row` of the bound columns.
  SQLRETURN bindRow(SQLULEN row);
  // The addresses of bound column record `r` for rowset row `row`: the data, indicator and
  // length buffers after the bind offset and the row-wise or column-wise step (null if unbound).
  void boundAddresses(const BaseDescRecord& r, SQLSMALLINT cType, SQLULEN row, char*& data, SQLLEN*& indicator,
                      SQLLEN*& length) const;
  bool isScrollable() const;
  // Keyset-driven cursors: row `position` (0-based) of the static copy is read again from its
  // table row; false when that row is no longer there.
  bool readKeysetRowAgain(size_t position);
  // Rows deleted through the cursor, or found gone, leave the result when it moves on.
  void dropLeavingRows(S64& removedInRowset);
  // Static and forward-only changeable cursors: every row of the locked rowset is read again and
  // compared with the values handed out (rows `first`... of `shown`); see engineRowShown.
  void compareRowsetWithTable(const BaseRowsResultSet& shown, size_t first);
  // Positioned changes (statement_positioned.cpp).
  // Checks shared by SQLSetPos and SQLBulkOperations for a change of the result's rows.
  bool checkChangeable();
  // The bound values of rowset row `row` (0-based): the result columns that take part (bound,
  // not SQL_COLUMN_IGNORE, a table column) and their values, whose bytes live in `storage`.
  SQLRETURN collectBoundRow(SQLULEN row, std::vector<U16>& columns, std::vector<BaseValue>& values,
                            std::vector<std::string>& storage);
  // One positioned change of rowset row `row` (0-based); sets its status entry.
  SQLRETURN changeRow(SQLULEN row, SQLUSMALLINT operation, S64& changed);
  // Adds bound rows first..end-1 (0-based) but those the row operation array ignores; their
  // entries of `status` (may be null) become SQL_ROW_ADDED or SQL_ROW_ERROR.
  SQLRETURN addRows(SQLULEN first, SQLULEN end, SQLUSMALLINT* status);
  // A result set is open (HY010 before execution, else 24000).
  bool checkCursorOpen();
  // Bookmarks (statement_bookmarks.cpp): column 0 of a result when SQL_ATTR_USE_BOOKMARKS is
  // on. A row's bookmark is its row identity when the result has them (the record number, so
  // it names the same table row whatever else the cursor does), else its place in the result
  // (1-based). Variable bookmarks are the 32-bit record number in 4 bytes, little-endian (a
  // length clients compare as an integer); fixed ones a 32-bit integer.
  SQLRETURN bindBookmarkColumn(SQLSMALLINT cType, SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator);
  bool checkBookmarkType(SQLSMALLINT cType) const;
  // How SQLDescribeCol and SQLColAttribute describe column 0.
  BaseColumnInfo bookmarkColumnInfo() const;
  // The addresses of the bound column 0 in rowset row `row`, and a bookmark written there.
  void boundBookmarkAddresses(SQLULEN row, char*& data, SQLLEN*& length) const;
  SQLRETURN putBoundBookmark(SQLULEN row, S64 bookmark);
  // The bookmark of the result's current row.
  S64 currentBookmark() const;
  // Writes `bookmark` as column 0 in C type `cType` (SQLGetData's and the bound column's form).
  SQLRETURN putBookmark(S64 bookmark, SQLSMALLINT cType, SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator,
                        size_t* pieceOffset);
  // The bookmark the application gives at `data` (SQL_ATTR_FETCH_BOOKMARK_PTR, the bound column 0).
  S64 readBookmark(const void* data) const;
  // The bookmark in the bound column 0 of rowset row `row` (HY009/07009 without one).
  SQLRETURN boundBookmark(SQLULEN row, S64& bookmark);
  // The place (0-based) in a static cursor of the row with `bookmark` (HY111 when none has it).
  SQLRETURN bookmarkPosition(S64 bookmark, size_t& position);
  // SQLBulkOperations SQL_UPDATE_BY_BOOKMARK, SQL_DELETE_BY_BOOKMARK, SQL_FETCH_BY_BOOKMARK.
  SQLRETURN bulkByBookmark(SQLSMALLINT operation);
  // Data at execution in positioned changes (statement_positioned_data.cpp).
  // Whether bound column `column` (1-based) of rowset row `row` is sent at execution.
  bool isDataAtExecCell(SQLULEN row, SQLSMALLINT column) const;
  // Before a change of rows first..end-1: SQL_NEED_DATA when one of their columns is sent at
  // execution (the change runs at the last SQLParamData), else SQL_SUCCESS.
  SQLRETURN askForPositionedData(SQLSMALLINT bulkOperation, SQLSETPOSIROW row, SQLUSMALLINT operation,
                                 SQLULEN first, SQLULEN end, bool skipIgnored);
  // The value sent for column `column` of row `row` while the change runs (null: none).
  const std::string* positionedValue(SQLULEN row, SQLSMALLINT column, bool& isNull) const;
  SQLRETURN positionedParamData(SQLPOINTER* value);
  SQLRETURN positionedPutData(SQLPOINTER data, SQLLEN length);
  // One SQLPutData piece of C type `cType` appended to `buffer` (NULL, pieces of character and
  // binary data, one piece of other types), shared by parameters and positioned changes.
  SQLRETURN appendPutData(SQLSMALLINT cType, SQLPOINTER data, SQLLEN length, bool& gotData, bool& isNull,
                          std::string& buffer);
  void cancelPositionedData();
  // The positioned change of table row `key` with the bound values of rowset row `row`.
  SQLRETURN changeKeyedRow(S64 key, SQLULEN row, SQLUSMALLINT operation, SQLUSMALLINT* status, S64& changed);

  BaseConnection& Connection;
  BaseStmtState State = BaseStmtState::Allocated;
  BaseStmtState StateBeforeNeedData = BaseStmtState::Prepared;
  bool Described = false;
  bool ExecDirectPending = false;
  std::string Text;
  U16 ParamCount = 0;
  std::vector<BaseColumnInfo> PreparedColumns;

  std::unique_ptr<BaseDescriptor> ImplicitArd, ImplicitApd, ImplicitIrd, ImplicitIpd;
  BaseDescriptor* Ard;
  BaseDescriptor* Apd;

  // Parameters of the execution under way.
  std::vector<BaseValue> Params;
  std::vector<std::string> ParamStorage;
  std::vector<U16> DaeParams;      // 0-based indexes of data-at-execution parameters
  size_t DaeNext = 0;              // next entry of DaeParams that SQLParamData hands out
  S32 DaeCurrent = -1;             // the parameter SQLPutData fills, -1 none
  bool DaeGotData = false;
  std::string DaeBuffer;
  bool DaeIsNull = false;
  // An array of parameter sets under way: the set waiting for data, and the totals so far.
  bool ArrayRunning = false;
  SQLULEN ArrayRow = 0;
  SQLULEN ArrayProcessed = 0;
  SQLLEN ArrayTotal = 0;
  SQLRETURN ArrayReturn = SQL_SUCCESS;

  // The result.
  std::unique_ptr<BaseResultSet> Result;
  BaseRowsResultSet* Rows = nullptr;  // Result, when it is a static (scrollable) cursor
  // The open cursor is keyset-driven: Rows holds the keyset (the result's row identities) and
  // every fetch reads its rows again from the table.
  bool KeysetRows = false;
  std::vector<S64> LeavingKeys;  // row identities that leave Rows at the next fetch
  SQLLEN RowCount = -1;
  S64 RowsetStart = -1;          // static cursors: first row of the current rowset (0-based)
  SQLULEN RowsetRows = 0;        // rows in the current rowset
  SQLULEN LastRowsetSize = 0;    // the rowset size of the previous fetch
  SQLULEN CurrentRowInRowset = 0;  // SQLSetPos position (0-based)
  U64 RowsReturned = 0;          // forward-only: rows fetched so far (SQL_ATTR_MAX_ROWS, ROW_NUMBER)
  bool ReachedEnd = false;
  std::vector<S64> RowsetKeys;     // row identities of the current rowset, when the result has them
  std::vector<bool> RowsetDeleted;  // rows of the current rowset deleted through SQLSetPos
  SQLUSMALLINT* RowsetStatus = nullptr;  // the row status array of the fetch that made the rowset
  SQLULEN RowsetStatusSize = 0;          // its entries (that fetch's rowset size)
  std::vector<size_t> PieceOffsets;  // SQLGetData progress per column
  // A positioned change waiting for (or running with) the data of its data-at-execution columns.
  struct PositionedCell {
    SQLULEN Row = 0;
    SQLSMALLINT Column = 0;
  };
  struct PositionedData {
    bool Active = false;    // SQL_NEED_DATA returned; SQLParamData/SQLPutData under way
    bool Resuming = false;  // the change runs with the values sent
    SQLSMALLINT BulkOperation = 0;  // SQLBulkOperations' operation, 0 for SQLSetPos
    SQLSETPOSIROW Row = 0;          // SQLSetPos' arguments
    SQLUSMALLINT Operation = 0;
    std::vector<PositionedCell> Cells;
    std::vector<std::string> Values;
    std::vector<bool> IsNull, GotData;
    size_t Next = 0;    // next cell SQLParamData hands out
    S32 Current = -1;   // the cell SQLPutData fills
  } PosData;
  S32 LastGetDataColumn = -1;

  // Statement attributes.
  SQLULEN CursorType = SQL_CURSOR_FORWARD_ONLY;
  SQLULEN Concurrency = SQL_CONCUR_READ_ONLY;
  SQLULEN Sensitivity = SQL_UNSPECIFIED;
  SQLULEN MaxRows = 0;
  SQLULEN MaxLength = 0;
  SQLULEN QueryTimeout = 0;
  SQLULEN NoScan = SQL_NOSCAN_OFF;
  SQLULEN RetrieveData = SQL_RD_ON;
  SQLULEN KeysetSize = 0;
  SQLULEN SimulateCursor = SQL_SC_NON_UNIQUE;
  SQLULEN MetadataId = SQL_FALSE;
  SQLULEN RowsetSize = 1;  // SQL_ROWSET_SIZE, used by SQLExtendedFetch
  SQLPOINTER FetchBookmarkPtr = nullptr;
  SQLULEN UseBookmarks = SQL_UB_OFF;
  // SQLBindCol of column 0 (the ARD has no record 0).
  struct BookmarkBinding {
    SQLSMALLINT CType = 0;
    SQLPOINTER Data = nullptr;
    SQLLEN Length = 0;
    SQLLEN* Indicator = nullptr;
  } BookmarkBound;
  size_t BookmarkPiece = 0;  // SQLGetData(0) progress
  std::string CursorName;

};
