// The flat-file engine's connection: a BaseConnection that knows about tables in files.
// The driver overrides the virtual slots below; the engine calls them to open tables, name
// files and enumerate tables. This shell holds the capability switches the driver sets and
// runs no SQL yet: statements answer "not supported yet" until the SQL engine is attached.
//
// Slots for the driver (virtual; the shell's defaults in brackets):
//   allocCursor(FlatCursor*&)                 a new, unopened table cursor; the engine owns it [HYC00]
//   getExt(std::string&)                      the extension of table files ["DBF"]
//   getTable(name, found, qualifier, owner, first)
//                                             next table of the enumeration; found false at the end [none]
//   isFileOpen(path)                          whether a table file is open on this connection [false]
//   createAliases(UtValueParser&)             type-name aliases for CREATE TABLE [none]
//   prepareToCommit(FlatSharedDesc*, FlatCursor*&)
//                                             the cursor the engine applies a table's changes through [HYC00]
#pragma once
#include <string>

#include "base/connection.h"

class FlatCursor;
class FlatSharedDesc;

class FlatConnection : public BaseConnection {
 public:
  explicit FlatConnection(BaseEnv& env);
  ~FlatConnection() override;

  UtStatus allocStatement(BaseStatement*& statement) override;

  virtual UtStatus allocCursor(FlatCursor*& cursor);
  virtual void getExt(std::string& extension);
  virtual UtStatus getTable(std::string& name, bool& found, const std::string& qualifier, const std::string& owner,
                            bool first);
  virtual bool isFileOpen(const std::string& path);
  virtual UtStatus createAliases(UtValueParser& parser);
  virtual UtStatus prepareToCommit(FlatSharedDesc* descriptor, FlatCursor*& cursor);

  // Capabilities of the data source, set by the driver's construction and attributes.
  bool CanDoUpdate = false;
  bool CanDoDelete = false;
  bool CanDoInsert = false;
  bool CanDoLocking = false;
  bool CanHaveIndex = false;
  bool ColQuoteSupported = false;
  bool DatabaseSupportsMaxNumRecs = false;
  bool DatabaseIsFileBased = false;
  bool AllBlanksMeansNull = false;
  bool CanHaveRowID = false;
  U32 CanValStmtMaxLength = 0;
  std::string MacFileInfo;
};
