// The engine's standard grammars of CREATE TABLE, ALTER TABLE and DROP TABLE, parsed into
// descriptors that the driver extends (its factory operations return subclasses that supply
// execute()).
//
//   CREATE TABLE name ( column , ... [, PRIMARY KEY ( names ) | UNIQUE ( names )] )
//   column: name type [ ( width [, scale] ) ] { NOT NULL | NULL | DEFAULT literal
//                                              | PRIMARY KEY | UNIQUE }
//   DROP TABLE name
//
// A name is a bare or quoted identifier, optionally qualifier "." name (the qualifier is a
// directory); a table name may end in "." and the driver's table extension. A type is one or
// more words ("CHAR", "CHAR BINARY", "DOUBLE PRECISION"), resolved by the driver's
// lookUpType. Errors are syntax errors naming the place; the driver's hooks record their own.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "flat/flat_descriptor.h"
#include "util/types.h"

struct FlatToken;

struct FlatColumnDefinition {
  std::string Name;
  bool Quoted = false;        // given as a quoted identifier
  std::string TypeName;       // the type's words, upper case, joined by one blank
  U16 TypeInfoRow = 0;        // set by the driver's lookUpType
  U16 Width = 0;
  U16 Scale = 0;
  bool HasWidth = false;
  bool HasScale = false;
  bool AllowNull = true;      // false with NOT NULL
  bool NullGiven = false;     // NULL or NOT NULL was written
  std::string DefaultValue;   // the literal's text; empty when none
  bool PrimaryKey = false;    // PRIMARY KEY, on the column or in a table constraint
  bool Unique = false;        // UNIQUE, on the column or in a table constraint
};

class FlatCreateDesc : public FlatDescriptor {
 public:
  UtStatus parse(std::string_view text) override;

  const std::string& getQualifier() const { return Qualifier; }
  const std::string& getTableName() const { return TableName; }
  void setTableName(std::string name) { TableName = std::move(name); }
  bool hasExtension() const { return !Extension.empty(); }
  const std::string& getExtension() const { return Extension; }
  size_t getNumberOfColumns() const { return ColumnDefinitions.size(); }
  FlatColumnDefinition& getColumnDefinition(size_t i) { return ColumnDefinitions[i]; }
  const FlatColumnDefinition& getColumnDefinition(size_t i) const { return ColumnDefinitions[i]; }
  void addColumnDefinition(FlatColumnDefinition column) { ColumnDefinitions.push_back(std::move(column)); }
  void clearColumnDefinitions() { ColumnDefinitions.clear(); }
  // One column definition of the grammar at t[pos] (advancing pos); false after an error.
  bool parseColumn(const std::vector<FlatToken>& t, size_t& pos, std::string_view text, FlatColumnDefinition& c);
  std::string getTableExtension() const { return tableExtension(); }

 protected:
  // The row of the connection's type-information table for a type name (upper case); false
  // after recording an error when the type is unknown or not allowed.
  virtual bool lookUpType(const std::string& typeName, U16& row) = 0;
  // UTFAILURE after one error when an unquoted column name may not be used.
  virtual UtStatus canCreateColumnName(const std::string& name) = 0;
  // The extension a table name may end in (compared without regard to case).
  virtual std::string tableExtension() const = 0;

  std::string Qualifier;
  std::string TableName;
  std::string Extension;
  std::vector<FlatColumnDefinition> ColumnDefinitions;
};

//   ALTER TABLE name ADD [COLUMN] column [, [ADD [COLUMN]] column ...]
//   ALTER TABLE name ADD ( column, ... )
//   ALTER TABLE name DROP [COLUMN] name
// Column definitions follow the CREATE TABLE grammar of the descriptor columnRules() gives.
class FlatAlterTableDesc : public FlatDescriptor {
 public:
  UtStatus parse(std::string_view text) override;

  const std::string& getQualifier() const { return Qualifier; }
  const std::string& getTableName() const { return TableName; }

 protected:
  virtual FlatCreateDesc& columnRules() = 0;

  std::string Qualifier;
  std::string TableName;
  std::vector<FlatColumnDefinition> AddColumns;  // ADD: the new columns, in order
  std::string DropColumn;                        // DROP: the column's name
};

class FlatDropTableDesc : public FlatDescriptor {
 public:
  UtStatus parse(std::string_view text) override;

  const std::string& getQualifier() const { return Qualifier; }
  const std::string& getTableName() const { return TableName; }

 protected:
  // UTFAILURE after one error when the table may not be dropped.
  virtual UtStatus canDropTableName(const std::string& qualifier, const std::string& name) = 0;
  virtual std::string tableExtension() const = 0;

  std::string Qualifier;
  std::string TableName;
};

// Reads `qualifier.name[.ext]` at tokens[pos] (advancing pos): the shared table-name rule of the
// DDL grammars. `extension` is the one extension a name may end in. False after a syntax error.
bool flatParseTableName(const std::vector<FlatToken>& tokens, size_t& pos, std::string_view extension,
                        std::string& qualifier, std::string& name, std::string& givenExtension);
