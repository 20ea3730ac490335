// Statement attributes: cursor type and scrollability as far as the framework can serve them
// (forward-only, or static by materialising the result), row arrays and their pointers,
// parameter arrays, the application descriptors, and attributes that are only remembered.
#include "base/connection.h"
#include "base/statement.h"

namespace {

// Posts an 01S02 warning and hands back SQL_SUCCESS_WITH_INFO, so a case can store the substitute
// value first and then end with one return. The setting has taken effect by then, only not with
// the value asked for.
SQLRETURN changed(const char* what) {
  utCurrentErrors().addErrorWithState("01S02", 0, std::string("Option value changed: ") + what,
                                      UtErrorKind::Warning);
  return SQL_SUCCESS_WITH_INFO;
}

}  // namespace

// The switch has three ways out. A case that accepts or refuses by itself returns directly; break
// leads to the 24000 error after the switch, for settings frozen by an open cursor; goto bad leads
// to HY024 for a value out of range. A new case must pick one of them, and must check the value
// before it stores anything, so that a refused call leaves the statement as it was.
SQLRETURN BaseStatement::SQLSetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  if (!checkNotNeedingData()) return SQL_ERROR;
  // Integer attributes travel in the pointer argument itself: a row array size of 100 arrives as
  // the address 100 and v becomes 100. Only the pointer and descriptor attributes use value as a
  // real address.
  SQLULEN v = reinterpret_cast<SQLULEN>(value);
  bool cursorOpen = State == BaseStmtState::Cursor || State == BaseStmtState::Fetched;
  switch (attribute) {
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC: {
      // A reference to the member, so the assignments below switch Ard or Apd itself. Afterwards
      // the cases for array size, bind type, bind offset and operation pointer act on the newly
      // chosen descriptor.
      BaseDescriptor*& slot = attribute == SQL_ATTR_APP_ROW_DESC ? Ard : Apd;
      BaseDescriptor* implicit = attribute == SQL_ATTR_APP_ROW_DESC ? ImplicitArd.get() : ImplicitApd.get();
      // Null, or the statement's own implicit descriptor, goes back to the implicit one. This must
      // come before the isExplicit test, which would refuse that handle.
      if (!value || value == implicit) {
        slot = implicit;
        return SQL_SUCCESS;
      }
      // The handle comes from the application, so it is looked up among the live descriptor
      // handles before the cast below and before any member is read through it.
      if (!baseIsLiveHandle(value, SQL_HANDLE_DESC)) {
        baseAddState("HY024", "Invalid attribute value: not a descriptor handle");
        return SQL_ERROR;
      }
      // The void pointer has to become a BaseHandle pointer first, because SQLGetStmtAttr gives
      // descriptors out as BaseHandle addresses. Casting straight to BaseDescriptor could give a
      // wrong address if the base part did not lie at its start.
      auto* d = static_cast<BaseDescriptor*>(static_cast<BaseHandle*>(value));
      // Only an explicitly allocated descriptor of this same connection may be attached. The
      // implicit descriptor of another statement fails here with HY017.
      if (!d->isExplicit() || &d->getOwnerCon() != &Connection) {
        baseAddState("HY017", "Invalid use of an automatically allocated descriptor handle");
        return SQL_ERROR;
      }
      // The descriptor takes on the role it is attached in, so one that served for parameters
      // becomes a row descriptor when it is set as the ARD.
      d->setKind(attribute == SQL_ATTR_APP_ROW_DESC ? BaseDescKind::ARD : BaseDescKind::APD);
      slot = d;
      return SQL_SUCCESS;
    }
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
      baseAddState("HY017", "Invalid use of an automatically allocated descriptor handle");
      return SQL_ERROR;
    case SQL_ATTR_ASYNC_ENABLE:
      if (v == SQL_ASYNC_ENABLE_OFF) return SQL_SUCCESS;
      baseAddState("HYC00", "Optional feature not implemented: asynchronous execution");
      return SQL_ERROR;
    case SQL_ATTR_CONCURRENCY:
      if (cursorOpen) break;
      // SQL_CONCUR_LOCK locks the rows of each rowset from the fetch on (the engine's
      // engineLockRowset): there is no optimistic mode of row versions or values.
      // A cursor that can change rows is no longer insensitive (ODBC's interplay of the three).
      if (v == SQL_CONCUR_READ_ONLY || v == SQL_CONCUR_LOCK) {
        Concurrency = v;
        if (v != SQL_CONCUR_READ_ONLY && Sensitivity == SQL_INSENSITIVE) Sensitivity = SQL_UNSPECIFIED;
        return SQL_SUCCESS;
      }
      // Row versions and values are real ODBC modes, so they are replaced by locking with a
      // warning; any other number is an error. The test stands before the assignment so that a bad
      // value leaves Concurrency alone.
      if (v != SQL_CONCUR_ROWVER && v != SQL_CONCUR_VALUES) goto bad;
      Concurrency = SQL_CONCUR_LOCK;
      if (Sensitivity == SQL_INSENSITIVE) Sensitivity = SQL_UNSPECIFIED;
      return changed("rows are locked from their fetch (SQL_CONCUR_LOCK); no optimistic concurrency");
    case SQL_ATTR_CURSOR_TYPE:
      if (cursorOpen) break;
      // A keyset-driven cursor needs the rows' identities: a query whose result has none gets a
      // static cursor when it runs (01S02 there). No cursor sees rows other programs add.
      if (v == SQL_CURSOR_FORWARD_ONLY || v == SQL_CURSOR_STATIC || v == SQL_CURSOR_KEYSET_DRIVEN) {
        CursorType = v;
        if (v == SQL_CURSOR_KEYSET_DRIVEN && Sensitivity == SQL_INSENSITIVE) Sensitivity = SQL_UNSPECIFIED;
        return SQL_SUCCESS;
      }
      if (v != SQL_CURSOR_DYNAMIC) goto bad;
      // A dynamic cursor is stored as keyset-driven, so a later SQLGetStmtAttr never reports
      // SQL_CURSOR_DYNAMIC.
      CursorType = SQL_CURSOR_KEYSET_DRIVEN;
      if (Sensitivity == SQL_INSENSITIVE) Sensitivity = SQL_UNSPECIFIED;
      return changed("the cursor is keyset-driven (rows other programs add are not seen)");
    case SQL_ATTR_CURSOR_SCROLLABLE:
      if (cursorOpen) break;
      // Scrollability has no field of its own. It is written into CursorType, and SQLGetStmtAttr
      // works it out again from there, so this attribute and SQL_ATTR_CURSOR_TYPE overwrite each
      // other.
      if (v == SQL_NONSCROLLABLE) CursorType = SQL_CURSOR_FORWARD_ONLY;
      else if (v == SQL_SCROLLABLE) CursorType = SQL_CURSOR_STATIC;
      else goto bad;
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_SENSITIVITY:
      if (cursorOpen) break;
      if (v == SQL_UNSPECIFIED) {
        Sensitivity = v;
        return SQL_SUCCESS;
      }
      if (v == SQL_INSENSITIVE) {  // ODBC: an insensitive cursor is static and read-only
        Sensitivity = v;
        // A forward-only cursor stays forward-only; the scrollable types become static. For
        // example, a keyset-driven cursor with SQL_CONCUR_LOCK ends up static and read-only.
        if (CursorType != SQL_CURSOR_FORWARD_ONLY) CursorType = SQL_CURSOR_STATIC;
        Concurrency = SQL_CONCUR_READ_ONLY;
        return SQL_SUCCESS;
      }
      // SQL_SENSITIVE is a valid value that cannot be served, hence HYC00 below, while an unknown
      // number gets HY024.
      if (v != SQL_SENSITIVE) goto bad;
      baseAddState("HYC00", "Optional feature not implemented: sensitive cursors");
      return SQL_ERROR;
    case SQL_ATTR_ENABLE_AUTO_IPD:
      if (v == SQL_FALSE) return SQL_SUCCESS;
      baseAddState("HYC00", "Optional feature not implemented: automatic IPD population");
      return SQL_ERROR;
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
      FetchBookmarkPtr = value;
      return SQL_SUCCESS;
    // From here to SQL_ATTR_NOSCAN the values are stored as given, without a range check, so code
    // that uses these fields must cope with any number.
    case SQL_ATTR_KEYSET_SIZE:
      KeysetSize = v;
      return SQL_SUCCESS;
    case SQL_ATTR_MAX_LENGTH:
      MaxLength = v;
      return SQL_SUCCESS;
    case SQL_ATTR_MAX_ROWS:
      MaxRows = v;
      return SQL_SUCCESS;
    case SQL_ATTR_METADATA_ID:
      MetadataId = v;
      return SQL_SUCCESS;
    case SQL_ATTR_NOSCAN:
      NoScan = v;
      return SQL_SUCCESS;
    // The value lives in the current APD, not in the statement. If an explicit descriptor is
    // attached, it keeps the setting, and going back to the implicit descriptor brings back that
    // one's own value.
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      Apd->BindOffsetPtr = static_cast<SQLLEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE:
      Apd->BindType = v;
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_OPERATION_PTR:
      Apd->ArrayStatusPtr = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    // Status array and processed count belong to the implementation descriptor, which cannot be
    // replaced, so they survive a change of the application descriptor.
    case SQL_ATTR_PARAM_STATUS_PTR:
      ImplicitIpd->ArrayStatusPtr = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      ImplicitIpd->RowsProcessedPtr = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE:
      // An execution needs at least one parameter set; zero is refused here rather than stored.
      if (v == 0) goto bad;
      Apd->ArraySize = v;
      return SQL_SUCCESS;
    case SQL_ATTR_QUERY_TIMEOUT:
      QueryTimeout = v;
      return SQL_SUCCESS;
    case SQL_ATTR_RETRIEVE_DATA:
      if (v != SQL_RD_ON && v != SQL_RD_OFF) goto bad;
      RetrieveData = v;
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_ARRAY_SIZE:
      if (v == 0) goto bad;
      Ard->ArraySize = v;
      return SQL_SUCCESS;
    // Kept apart from SQL_ATTR_ROW_ARRAY_SIZE: this one goes to RowsetSize, which
    // SQLSetScrollOptions also sets, the other to ArraySize of the ARD. Changing one does not
    // change the other.
    case SQL_ROWSET_SIZE:
      if (v == 0) goto bad;
      RowsetSize = v;
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      Ard->BindOffsetPtr = static_cast<SQLLEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_TYPE:
      Ard->BindType = v;
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_OPERATION_PTR:
      Ard->ArrayStatusPtr = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_STATUS_PTR:
      ImplicitIrd->ArrayStatusPtr = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      ImplicitIrd->RowsProcessedPtr = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_SIMULATE_CURSOR:
      SimulateCursor = v;
      return SQL_SUCCESS;
    case SQL_ATTR_USE_BOOKMARKS:
      // The setting decides whether bookmarks are 4-byte binary values or integers. Changing it
      // under an open cursor would make a buffer bound in one form be read in the other.
      if (cursorOpen) break;
      if (v != SQL_UB_OFF && v != SQL_UB_ON && v != SQL_UB_VARIABLE) goto bad;
      UseBookmarks = v;
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_NUMBER:
      baseAddState("HY092", "Invalid attribute/option identifier: SQL_ATTR_ROW_NUMBER is read-only");
      return SQL_ERROR;
    default:
      baseAddState("HY092", "Invalid attribute/option identifier ") << attribute;
      return SQL_ERROR;
  }
  // Reached only by break, that is, when a cursor is open and the attribute may not change under
  // it.
  baseAddState("24000", "Invalid cursor state: the attribute cannot change while a cursor is open");
  return SQL_ERROR;
bad:
  baseAddState("HY024", "Invalid attribute value for statement attribute ") << attribute;
  return SQL_ERROR;
}

// Mostly returns what SQLSetStmtAttr stored, but cursor type, scrollability, sensitivity and row
// number are worked out from the present state, so they can differ from the value last set.
SQLRETURN BaseStatement::SQLGetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER* stringLength) {
  if (!checkNotNeedingData()) return SQL_ERROR;
  // Writes a full SQLULEN, so the application's variable must be that wide. A null value pointer
  // is allowed, and the length is still reported.
  auto putU = [&](SQLULEN v) {
    if (value) *static_cast<SQLULEN*>(value) = v;
    if (stringLength) *stringLength = sizeof(SQLULEN);
    return SQL_SUCCESS;
  };
  auto putP = [&](const void* p) {
    if (value) *static_cast<SQLPOINTER*>(value) = const_cast<void*>(p);
    if (stringLength) *stringLength = sizeof(SQLPOINTER);
    return SQL_SUCCESS;
  };
  switch (attribute) {
    // The cast to BaseHandle matters because putP takes a void pointer: it fixes the address that
    // SQLSetStmtAttr expects when the application passes the handle back.
    case SQL_ATTR_APP_ROW_DESC: return putP(static_cast<BaseHandle*>(Ard));
    case SQL_ATTR_APP_PARAM_DESC: return putP(static_cast<BaseHandle*>(Apd));
    case SQL_ATTR_IMP_ROW_DESC: return putP(static_cast<BaseHandle*>(ImplicitIrd.get()));
    case SQL_ATTR_IMP_PARAM_DESC: return putP(static_cast<BaseHandle*>(ImplicitIpd.get()));
    case SQL_ATTR_ASYNC_ENABLE: return putU(SQL_ASYNC_ENABLE_OFF);
    case SQL_ATTR_CONCURRENCY: return putU(Concurrency);
    case SQL_ATTR_CURSOR_TYPE:  // a result without row identities got a static cursor
      // While Rows is null, the type that was asked for is reported. Once there are materialised
      // rows without KeysetRows, the answer turns to static, though CursorType itself keeps the
      // request for the next query.
      return putU(CursorType == SQL_CURSOR_KEYSET_DRIVEN && Rows && !KeysetRows ? SQL_CURSOR_STATIC : CursorType);
    case SQL_ATTR_CURSOR_SCROLLABLE: return putU(CursorType == SQL_CURSOR_FORWARD_ONLY ? SQL_NONSCROLLABLE : SQL_SCROLLABLE);
    case SQL_ATTR_CURSOR_SENSITIVITY:
      // A read-only static cursor is insensitive; one that changes rows shows its own changes.
      return putU(CursorType == SQL_CURSOR_STATIC && Concurrency == SQL_CONCUR_READ_ONLY ? SQL_INSENSITIVE
                                                                                         : Sensitivity);
    case SQL_ATTR_ENABLE_AUTO_IPD: return putU(SQL_FALSE);
    case SQL_ATTR_FETCH_BOOKMARK_PTR: return putP(FetchBookmarkPtr);
    case SQL_ATTR_KEYSET_SIZE: return putU(KeysetSize);
    case SQL_ATTR_MAX_LENGTH: return putU(MaxLength);
    case SQL_ATTR_MAX_ROWS: return putU(MaxRows);
    case SQL_ATTR_METADATA_ID: return putU(MetadataId);
    case SQL_ATTR_NOSCAN: return putU(NoScan);
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: return putP(Apd->BindOffsetPtr);
    case SQL_ATTR_PARAM_BIND_TYPE: return putU(Apd->BindType);
    case SQL_ATTR_PARAM_OPERATION_PTR: return putP(Apd->ArrayStatusPtr);
    case SQL_ATTR_PARAM_STATUS_PTR: return putP(ImplicitIpd->ArrayStatusPtr);
    case SQL_ATTR_PARAMS_PROCESSED_PTR: return putP(ImplicitIpd->RowsProcessedPtr);
    case SQL_ATTR_PARAMSET_SIZE: return putU(Apd->ArraySize);
    case SQL_ATTR_QUERY_TIMEOUT: return putU(QueryTimeout);
    case SQL_ATTR_RETRIEVE_DATA: return putU(RetrieveData);
    case SQL_ATTR_ROW_ARRAY_SIZE: return putU(Ard->ArraySize);
    case SQL_ROWSET_SIZE: return putU(RowsetSize);
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: return putP(Ard->BindOffsetPtr);
    case SQL_ATTR_ROW_BIND_TYPE: return putU(Ard->BindType);
    case SQL_ATTR_ROW_OPERATION_PTR: return putP(Ard->ArrayStatusPtr);
    case SQL_ATTR_ROW_STATUS_PTR: return putP(ImplicitIrd->ArrayStatusPtr);
    case SQL_ATTR_ROWS_FETCHED_PTR: return putP(ImplicitIrd->RowsProcessedPtr);
    case SQL_ATTR_SIMULATE_CURSOR: return putU(SimulateCursor);
    case SQL_ATTR_USE_BOOKMARKS: return putU(UseBookmarks);
    case SQL_ATTR_ROW_NUMBER: {
      // Zero means that there is no current row: nothing has been fetched, or the last rowset came
      // back empty.
      if (State != BaseStmtState::Fetched || RowsetRows == 0) return putU(0);
      // RowsetStart and CurrentRowInRowset both count from 0 and the row number from 1: a rowset
      // starting at 20 with its fifth row current gives 20 + 4 + 1 = 25.
      if (Rows) return putU(static_cast<SQLULEN>(RowsetStart) + CurrentRowInRowset + 1);
      // Without materialised rows there is no position to ask for, so the count of rows returned
      // so far serves as the number.
      return putU(RowsReturned);
    }
    default:
      baseAddState("HY092", "Invalid attribute/option identifier ") << attribute;
      return SQL_ERROR;
  }
}

// Sets concurrency, cursor type and rowset size in one call, through the same fields as the
// separate attributes. The checks for an open cursor and a zero rowset come first, so a refused
// call changes none of them.
SQLRETURN BaseStatement::SQLSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize) {
  if (!checkNoCursor()) return SQL_ERROR;
  if (rowsetSize == 0) {
    baseAddState("HY107", "Row value out of range");
    return SQL_ERROR;
  }
  SQLRETURN rc = SQL_SUCCESS;
  if (concurrency == SQL_CONCUR_READ_ONLY || concurrency == SQL_CONCUR_LOCK) {
    Concurrency = concurrency;
  } else {
    // Whatever is not read-only or locking is taken as a request for optimistic concurrency and
    // replaced by locking, with a warning.
    Concurrency = SQL_CONCUR_LOCK;
    rc = changed("positioned changes lock the row they write; no optimistic concurrency");
  }
  // This argument is either one of the named scroll modes or a number of rows. A keyset size of
  // 50, for instance, falls to the last branch and yields a keyset over all rows plus a warning.
  if (keysetSize == SQL_SCROLL_FORWARD_ONLY) {
    CursorType = SQL_CURSOR_FORWARD_ONLY;
  } else if (keysetSize == SQL_SCROLL_STATIC) {
    CursorType = SQL_CURSOR_STATIC;
  } else {
    // SQL_SCROLL_KEYSET_DRIVEN, SQL_SCROLL_DYNAMIC or a keyset size: the whole result is the keyset.
    if (keysetSize != SQL_SCROLL_KEYSET_DRIVEN) rc = changed("the cursor is keyset-driven over the whole result");
    CursorType = SQL_CURSOR_KEYSET_DRIVEN;
  }
  RowsetSize = rowsetSize;
  return rc;
}
