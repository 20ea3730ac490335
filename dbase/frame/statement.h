// DbfStatement: the driver's statement. It supplies the factory operations through which the
// engine obtains statement descriptors in the driver's file formats (none is built yet: each
// returns null and the engine reports the statement as not supported yet), the recognition of
// the driver's special statements (PACK, VERIFY INDEX, CREATE DATABASE, ADD TABLE, REMOVE
// TABLE; anything else is syntax error 3800), and the test that tells a legacy option list
// after a table name from other parenthesised text.
#pragma once
#include "flat/flat_statement.h"

class DbfConnection;

// Unknown special statement.
constexpr U32 DBF_ERR_UNKNOWN_STATEMENT = 3800;

// The statement's text tests as free functions (the statement delegates to them).
// Whether the parenthesised text after a table name is a legacy option list (see isOptionList).
UtStatus dbfIsOptionList(const std::string& text, bool& isList);
// The special statement the text starts with ("PACK", "VERIFY INDEX", "CREATE DATABASE",
// "ADD TABLE", "REMOVE TABLE"); UTFAILURE with 3800 for any other text, or with the
// tokenizer's error.
UtStatus dbfSpecialStatementName(const std::string& text, const char*& statement);

class DbfStatement : public FlatStatement {
 public:
  explicit DbfStatement(DbfConnection& connection);
  ~DbfStatement() override;

  DbfConnection& getDbfOwnerCon() { return DbfOwner; }

  // The engine's work, with the lock waits of this thread bounded by the statement's query
  // timeout when one is set, else by the connection's LockTimeout.
  UtStatus engineExecute(const std::vector<BaseValue>& params, std::unique_ptr<BaseResultSet>& result,
                         S64& rowCount) override;
  UtStatus engineUpdateRow(S64 key, const std::vector<U16>& columns, const std::vector<BaseValue>& values,
                           S64& rowCount) override;
  UtStatus engineDeleteRow(S64 key, S64& rowCount) override;
  UtStatus engineInsertRow(const std::vector<U16>& columns, const std::vector<BaseValue>& values,
                           S64& rowCount) override;

  FlatDescriptor* allocAlterTableDesc() override;
  FlatDescriptor* allocUseDesc() override;
  FlatDescriptor* allocDropTableDesc() override;
  // Yes for a list that starts with an index file name with an upper-case extension ending in
  // DX or TX (EMP.NDX, EMP.MDX, EMP.CDX, EMP.IDX, EMP.NTX), or whose second token is "=".
  // UTFAILURE when the text cannot be tokenized.
  UtStatus isOptionList(const std::string& text, bool& isList) override;
  FlatDescriptor* allocCreateDesc() override;
  FlatDescriptor* allocCrIndexDesc() override;
  FlatDescriptor* allocDropIndexDesc() override;
  // Null always for now: a recognised statement is "not supported yet" (HYC00), any other
  // text syntax error 3800; a tokenizer failure keeps its own error.
  FlatDescriptor* allocSpecialStmt(const std::string& text) override;

 private:
  U32 lockWaitBound() const;
  DbfConnection& DbfOwner;
};
