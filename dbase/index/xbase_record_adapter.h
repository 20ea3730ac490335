// The table side of xBase expressions: a .dbf table's columns as an expression schema
// (DbfXbaseSchema) and one record's stored bytes as typed values (DbfXbaseRecord), the way
// the xBase runtimes read them: a blank number is 0, a blank or impossible date is the empty
// date, and only a Visual FoxPro null flag makes a value NULL.
#pragma once
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dbase/table/field_codec.h"
#include "dbase/table/table_layout.h"
#include "flat/xbase_value.h"

// The alias by which expressions name a table: its file's base name without directory and
// extension, with every character that cannot be in a name made '_' (ntx-char.dbf is
// NTX_CHAR, as the xBase runtimes name such a table).
std::string dbfXbaseAliasOf(std::string_view fileName);

class DbfXbaseSchema : public FlatXbaseSchema {
 public:
  // `alias`: the table's name as `alias->column` may give it (its base name).
  DbfXbaseSchema(const DbfTableLayout& layout, std::string alias) : Layout(layout), Alias(std::move(alias)) {}
  // Another name of column `index` (position in the layout's fields): a database
  // container's long column name, which the indexes of its tables use.
  void addColumnName(std::string name, U16 index) { OtherNames.emplace_back(std::move(name), index); }
  bool findColumn(std::string_view name, FlatXbaseColumn& column) const override;
  std::string_view getAlias() const override { return Alias; }

 private:
  const DbfTableLayout& Layout;
  std::string Alias;
  std::vector<std::pair<std::string, U16>> OtherNames;
};

class DbfXbaseRecord : public FlatXbaseRecord {
 public:
  explicit DbfXbaseRecord(const DbfTableLayout& layout, const DbfLogicalChars* logical = nullptr);
  // The record's bytes (deletion flag first, RecWidth bytes; kept by the caller) and number.
  void setRecord(std::span<const U8> record, U32 recordNumber);

  UtStatus getColumnValue(U16 index, FlatXbaseValue& value) const override;
  bool isDeleted() const override { return !Record.empty() && Record[0] == '*'; }
  U32 getRecordNumber() const override { return RecordNumber; }

 private:
  const DbfTableLayout& Layout;
  const DbfLogicalChars* Logical;
  DbfNullFlagsField NullFlags;  // this record's bitmap (the layout's own is not touched)
  bool HasNullFlags = false;
  std::span<const U8> Record;
  U32 RecordNumber = 0;
};
