// ODBC descriptors: the four implicit ones of a statement (ARD, APD, IRD, IPD) and explicit
// application descriptors (BaseAXDWR) allocated with SQLAllocHandle. A descriptor has header
// fields and records numbered from 1; the IRD's records describe the result columns and are
// filled by the statement, so the application may not change them.
#pragma once
#include <string>
#include <vector>

#include "base/handle.h"
#include "base/result_set.h"

class BaseConnection;
class BaseStatement;

enum class BaseDescKind : U8 { ARD, APD, IRD, IPD };

struct BaseDescRecord {
  SQLSMALLINT ConciseType = SQL_C_DEFAULT;  // C type (ARD/APD) or SQL type (IRD/IPD)
  SQLSMALLINT DatetimeIntervalCode = 0;
  SQLULEN Length = 0;
  SQLLEN OctetLength = 0;
  SQLSMALLINT Precision = 0;
  SQLSMALLINT Scale = 0;
  SQLPOINTER DataPtr = nullptr;
  SQLLEN* IndicatorPtr = nullptr;
  SQLLEN* OctetLengthPtr = nullptr;
  SQLSMALLINT ParameterType = SQL_PARAM_INPUT;
  SQLSMALLINT Nullable = SQL_NULLABLE;
  SQLSMALLINT Unnamed = SQL_UNNAMED;
  std::string Name;
  BaseColumnInfo Column;  // IRD: the result column this record describes
};

class BaseDescriptor : public BaseHandle {
 public:
  BaseDescriptor(BaseConnection& connection, BaseDescKind kind, BaseStatement* statement, bool explicitlyAllocated);
  ~BaseDescriptor() override;

  std::recursive_mutex& getSerialMutex() override;
  bool getOdbc2Behavior() const override;
  BaseConnection& getOwnerCon() { return Connection; }
  BaseDescKind getKind() const { return Kind; }
  bool isExplicit() const { return AllocType == SQL_DESC_ALLOC_USER; }
  // An explicit descriptor serves as the ARD or APD of a statement: its kind follows the use.
  void setKind(BaseDescKind kind) { Kind = kind; }

  SQLRETURN SQLGetDescField(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength,
                            SQLINTEGER* stringLength);
  SQLRETURN SQLSetDescField(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufferLength);
  SQLRETURN SQLGetDescRec(SQLSMALLINT record, SQLCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                          SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                          SQLSMALLINT* scale, SQLSMALLINT* nullable);
  SQLRETURN SQLSetDescRec(SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                          SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* stringLength,
                          SQLLEN* indicator);
  // SQLCopyDesc into this descriptor.
  SQLRETURN copyFrom(BaseDescriptor& source);

  // The record `n` (from 1), created (and Count raised) when `create`.
  BaseDescRecord* getRecord(SQLSMALLINT n, bool create);
  SQLSMALLINT getCount() const { return Count; }
  void setCount(SQLSMALLINT n);
  // Unbinds every record (SQLFreeStmt SQL_UNBIND / SQL_RESET_PARAMS).
  void clearRecords() { setCount(0); }
  // IRD: describes the result columns.
  void setColumns(const std::vector<BaseColumnInfo>& columns);

  // Header fields.
  SQLSMALLINT AllocType;
  SQLULEN ArraySize = 1;
  SQLUSMALLINT* ArrayStatusPtr = nullptr;
  SQLLEN* BindOffsetPtr = nullptr;
  SQLULEN BindType = SQL_BIND_BY_COLUMN;
  SQLULEN* RowsProcessedPtr = nullptr;

 private:
  bool isApplication() const { return Kind == BaseDescKind::ARD || Kind == BaseDescKind::APD; }
  BaseConnection& Connection;
  BaseDescKind Kind;
  BaseStatement* Statement;  // implicit descriptors: the owner; explicit: null
  SQLSMALLINT Count = 0;
  std::vector<BaseDescRecord> Records;  // Records[0] is record 1
};

// An explicitly allocated application descriptor.
class BaseAXDWR : public BaseDescriptor {
 public:
  explicit BaseAXDWR(BaseConnection& connection) : BaseDescriptor(connection, BaseDescKind::ARD, nullptr, true) {}
};
