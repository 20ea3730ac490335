// The SQLite virtual-table module "flat" that bridges SQL to the cursor contract: each virtual
// table is one engine table (created in the temp schema, or an attached one, by the session),
// its cursors are FlatCursors from the session's cursor source. Table and cursor types derive
// from sqlite3_vtab and sqlite3_vtab_cursor; errors go to zErrMsg (the first one wins) and stay
// recorded on the thread's error list.
#pragma once
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "flat/shared_desc.h"

class FlatCursor;

class FlatSqlSession;

constexpr const char* FLAT_MODULE_NAME = "flat";

// Registers the module on `db`; the session must outlive the database.
int flatRegisterModule(sqlite3* db, FlatSqlSession* session);

// What the session needs to know of a created virtual table.
class FlatVtabInfo {
 public:
  virtual ~FlatVtabInfo() = default;
  virtual FlatSharedDesc* getDesc() const = 0;
  virtual const std::string& getTableName() const = 0;  // the engine table's name
  // The cursor that carries the table's changes (deleteAllRecords is called on it).
  virtual FlatCursor* getWriteCursor() const = 0;
  // The position of the column declared to SQLite as `name` (any case; a repeated file column
  // name is declared as NAME_<ordinal>), or -1.
  virtual int findDeclaredColumn(std::string_view name) const = 0;
  // Locks record n for a cursor's rowset (SQL_CONCUR_LOCK) until releaseRowLock(`handle`).
  // `changed`: the record is no longer what keyed query `fetchId` handed out for it (another
  // program changed or deleted it between that read and this lock). A record that is gone
  // gets no lock (`handle` empty).
  virtual UtStatus lockRow(U32 recordNumber, U64 fetchId, std::vector<U8>& handle, bool& changed) = 0;
  virtual void releaseRowLock(const std::vector<U8>& handle) = 0;
};
