// DbfConnection: the driver's connection. Parses the connection attributes into the settings
// the rest of the driver consults (create type, extensions, locking scheme and granularity,
// index and translation switches), checks the database directory, selects the type-information
// table, answers the driver's own information requests and connection options (1044, 1045),
// and runs the logon of a FoxPro 3.0 database connection. While connected it owns the table
// source (cursors, shared table descriptors) under the engine's SQL session.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "dbase/types/table_types.h"
#include "dbase/table/code_page.h"
#include "dbase/table/dbf_cursor_settings.h"
#include "flat/flat_connection.h"

class DbfTableSource;

// Connection options of the driver.
constexpr SQLINTEGER DBF_OPTION_IS_DBF_DRIVER = 1044;  // reads as 1
constexpr SQLINTEGER DBF_OPTION_CREATE_TYPE = 1045;    // the create type's name; writing sets it

// The eleven extensions, in order.
enum DbfExtensionIndex : U8 {
  DBF_EXT_DBF, DBF_EXT_DBT, DBF_EXT_FPT, DBF_EXT_MDX, DBF_EXT_NDX, DBF_EXT_NTX,
  DBF_EXT_CDX, DBF_EXT_IDX, DBF_EXT_DBC, DBF_EXT_DCX, DBF_EXT_DCT, DBF_EXT_COUNT
};

struct DbfExtensions {
  char Ext[DBF_EXT_COUNT][4] = {};
};

class DbfConnection : public FlatConnection {
 public:
  explicit DbfConnection(BaseEnv& env);
  ~DbfConnection() override;

  // Seams of the framework and the engine.
  UtStatus allocStatement(BaseStatement*& statement) override;
  std::string getDllName() override;
  void declareAttributes(UtValueParser& parser) override;
  UtStatus connectInit(UtValueParser& parser) override;
  UtStatus connectLogon() override;
  UtStatus connectLogonDialogStart(SQLHWND window, SQLUSMALLINT prompt, UtValueParser& parser) override;
  bool getAskedForInfo(U16 infoType, BaseInfoValue& value) override;
  BaseOptionResult getConnectOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER bufferLength,
                                    SQLINTEGER* stringLength) override;
  BaseOptionResult setConnectOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER stringLength) override;
  std::string getResourceStr(U32 id) override;
  void drvrSetToAllocatedState() override;
  void getExt(std::string& extension) override;
  UtStatus createAliases(UtValueParser& parser) override;
  UtStatus getTable(std::string& name, bool& found, const std::string& qualifier, const std::string& owner,
                    bool first) override;
  bool isFileOpen(const std::string& path) override;
  // The supplier of table cursors while connected (null otherwise).
  DbfTableSource* getTableSource() { return TableSource.get(); }
  // No setup dialog exists on this platform.
  void bringSetupDialog(SQLHWND window);

  // Create type: the type, its type-information table, case of field names. UTFAILURE
  // (ODBC error 80) for an unknown name.
  UtStatus setCreateType(std::string_view name);
  void setCreateType(DbfTableType type);
  DbfTableType getCreateType() const { return DbType; }
  // 1 to 3 characters, none of / : . , ( ) |, and not the extension of another file kind.
  static bool verifyExtension(std::string_view text);

  // Accessors used by the table, index and container code.
  const char* getDbfExt() const { return DataFileExtension[0] ? DataFileExtension : Extensions.Ext[DBF_EXT_DBF]; }
  const char* getDbtExt() const { return Extensions.Ext[DBF_EXT_DBT]; }
  const char* getFptExt() const { return Extensions.Ext[DBF_EXT_FPT]; }
  const char* getMdxExt() const { return Extensions.Ext[DBF_EXT_MDX]; }
  const char* getNdxExt() const { return Extensions.Ext[DBF_EXT_NDX]; }
  const char* getNtxExt() const { return Extensions.Ext[DBF_EXT_NTX]; }
  const char* getCdxExt() const { return Extensions.Ext[DBF_EXT_CDX]; }
  const char* getIdxExt() const { return Extensions.Ext[DBF_EXT_IDX]; }
  const char* getDbcExt() const { return Extensions.Ext[DBF_EXT_DBC]; }
  const char* getDcxExt() const { return Extensions.Ext[DBF_EXT_DCX]; }
  const char* getDctExt() const { return Extensions.Ext[DBF_EXT_DCT]; }
  DbfLockingScheme getLockingScheme() const { return LockingScheme; }
  U32 getLockTimeout() const { return LockTimeout; }
  DbfLockingGranularity getLockingGranularity() const { return LockingGranularity; }
  void setLockingGranularity(DbfLockingGranularity g) { LockingGranularity = g; }
  bool useFastJoins() const { return UseFastJoins; }
  bool isIntlSortedIndexes() const { return IntlSortedIndexes; }
  bool isAlwaysApplyTranslation() const { return AlwaysApplyTranslation; }
  bool isUseLongFileNames() const { return UseLongFileNames; }
  bool getVerifyIndex() const { return VerifyIndex; }
  bool useNumericKeyForOB() const { return UseNumericKeyForOB; }
  bool useDateKeyForOB() const { return UseDateKeyForOB; }
  bool useKeyForLike() const { return UseKeyForLike; }
  bool checkIndexCompatibility() const { return IndexCompatibility; }
  bool getFastInsensitiveLike() const { return FastInsensitiveLike; }
  bool getExtraPrecisionForDecimals() const { return ExtraPrecisionForDecimals; }
  bool isPartitionIndexKeys() const { return PartitionIndexKeys; }
  bool getSqlIsAnsi() const { return SqlIsAnsi; }
  bool getAccessIsReadOnly() const { return AccessIsReadOnly; }
  bool getAccessIsReadWrite() const { return AccessIsReadWrite; }
  bool getPackFile() const { return PackFile; }
  // The type-information row of an internal type letter, and back.
  U16 getTypeInfoIndex(char letter) const;
  char getNativeType(U16 typeInfoRow) const;

  // Own fields.
  DbfTableType DbType = DBF_DBASE_5;
  const U16* TypeInfoMap = nullptr;
  DbfLockingScheme LockingScheme = BORLAND_LOCKING;
  DbfExtensions Extensions;
  DbfLockingGranularity LockingGranularity = DBF_LOCK_RECORD;
  U32 LockTimeout = DBF_DEFAULT_LOCK_TIMEOUT;       // LockTimeout: milliseconds a lock waits at most
  U32 LockEscalation = DBF_DEFAULT_LOCK_ESCALATION;  // LockEscalation: record locks before the file lock
  DbfDurability Durability = DbfDurability::Normal;  // Durability attribute
  bool SqlIsAnsi = true;
  bool AccessIsReadOnly = false;
  bool AccessIsReadWrite = false;
  bool PackFile = false;
  bool UseFastJoins = true;
  bool IntlSortedIndexes = false;
  bool AlwaysApplyTranslation = false;
  bool UseLongFileNames = true;
  bool VerifyIndex = false;
  bool UseNumericKeyForOB = false;
  bool UseDateKeyForOB = false;
  bool UseKeyForLike = true;
  bool IndexCompatibility = false;
  bool FastInsensitiveLike = false;
  bool ExtraPrecisionForDecimals = false;
  bool PartitionIndexKeys = true;
  bool AllowPathsOutside = false;  // table names may lead outside the database directory
  bool IgnoreIndexes = false;      // write tables whose indexes this driver does not keep (they go stale)
  char DataFileExtension[4] = {};
  std::string LogicalCharacters;  // the four logical characters (resource string 20117)
  // Character sets: the application side (empty: no translation) and the tables' code pages.
  std::string ApplicationCharset = "UTF-8";
  DbfCodePage DefaultCodePage, ForcedCodePage;
  bool ReplaceUndefinedCharacters = false;
  bool isTranslationDllLoaded() const { return !ApplicationCharset.empty(); }

 private:
  UtStatus resolveDatabase(UtValueParser& parser);
  // ApplicationCharset, DefaultCodePage, ForceCodePage, ReplaceUndefinedCharacters.
  UtStatus readCharacterSets(UtValueParser& parser);
  void setExtensions(bool upper);
  // Builds the table source from the connection's settings and opens the SQL session on it.
  UtStatus openTables();
  void closeTables();

  std::unique_ptr<DbfTableSource> TableSource;
  std::vector<std::string> TableList;  // the enumeration of getTable
  size_t NextTable = 0;
};
