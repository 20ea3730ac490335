// DbfTableSource: the connection's supplier of table cursors. It holds the connection's cursor
// settings and its list of shared table descriptors (one per open file path), allocates
// DbfCursors for the engine, describes table columns by the create type's type-information
// rows, answers isFileOpen and lists the tables of a directory. The connection owns it and
// must destroy every cursor (its SQL session) before it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "dbase/table/dbf_cursor_settings.h"
#include "dbase/table/dbf_shared_desc.h"
#include "flat/cursor.h"
#include "flat/shared_desc.h"
#include "util/status.h"

class DbfTableSource : public FlatCursorSource {
 public:
  // Loads the logical characters (resource string 20117) for value conversion.
  explicit DbfTableSource(DbfCursorSettings settings = {});
  ~DbfTableSource() override;

  UtStatus allocCursor(FlatCursor*& cursor) override;
  // The commit cursor: a new DbfCursor attached to `descriptor` with its record buffer
  // (record_rollback.cpp).
  UtStatus prepareToCommit(FlatSharedDesc* descriptor, FlatCursor*& cursor) override;
  // SQL type, size, digits and nullability from the create type's type-information row.
  void describeColumn(const FlatSharedField& field, BaseColumnInfo& info) override;

  DbfCursorSettings& getSettings() { return Settings; }
  const DbfCursorSettings& getSettings() const { return Settings; }
  FlatSharedDescList& getSharedDescList() { return SharedDescs; }

  // The table file of `tableName`: in the qualifier's directory (a relative qualifier lies
  // below the database directory; none: the database directory), with the table extension
  // (a name that ends in it names the file: "emp.dbf", and the unquoted form that arrives as
  // qualifier "emp", name "dbf"). The file name is matched ignoring case, so every spelling
  // finds the same file; the composed path is given when nothing matches. Fails (4060) when
  // the path, symbolic links resolved, lies outside the database directory and the
  // connection does not allow that (AllowPathsOutside).
  UtStatus composeTablePath(std::string_view qualifier, std::string_view tableName, std::string& path) const;
  // UTFAILURE (4060) unless `path` resolves inside the database directory or paths outside
  // it are allowed.
  UtStatus checkInsideDatabase(const std::string& path) const;
  // True when `path` is the data file of a descriptor in use. Descriptors no cursor uses (and
  // that hold no uncommitted change) are removed on the way.
  bool isFileOpen(std::string_view path);
  // The table names (file names without the table extension) of the qualifier's directory
  // (else the database directory) matching `pattern` ('*', '?'), sorted.
  UtStatus listTables(std::string_view qualifier, std::string_view pattern, std::vector<std::string>& names) const;

 private:
  UtStatus qualifierDirectory(std::string_view qualifier, std::string& directory) const;

  DbfCursorSettings Settings;
  FlatSharedDescList SharedDescs;
};
