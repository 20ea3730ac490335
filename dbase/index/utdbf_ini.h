// The index association file UTDBF.INI of a table directory: one section per table, named by
// the table's file name with its extension, listing the index files opened and kept current
// with the table (MAINTAIN0, MAINTAIN1, ... and NUMMAINTAINED), the indexes that enforce SQL
// uniqueness (UNIQUEn = file, or file,tag for .mdx/.cdx, and NUMUNIQUE) and the character set
// (CHARSET = IBMPC or ANSI):
//
//   [EMP.DBF]
//   NUMMAINTAINED=2
//   MAINTAIN0=EMPNAME.NDX
//   MAINTAIN1=EMPDEPT.NDX
//   NUMUNIQUE=1
//   UNIQUE0=EMP.MDX,EMPID
//   CHARSET=ANSI
#pragma once
#include <string>
#include <string_view>

#include "util/ini_file.h"
#include "util/status.h"
#include "util/types.h"

class DbfIni : public UtIni {
 public:
  static constexpr std::string_view INI_FILE_NAME = "UTDBF.INI";
  static constexpr std::string_view ENTRY_CHARSET = "CHARSET";
  static constexpr std::string_view ENTRY_NUM_MAINTAINED = "NUMMAINTAINED";
  static constexpr std::string_view ENTRY_MAINTAINED = "MAINTAIN";
  static constexpr std::string_view ENTRY_NUM_UNIQUE = "NUMUNIQUE";
  static constexpr std::string_view ENTRY_UNIQUE = "UNIQUE";
  static constexpr std::string_view CHARSET_TRUE = "IBMPC";
  static constexpr std::string_view CHARSET_FALSE = "ANSI";
  static constexpr std::string_view NO_INFO_STRING = "";

  // Reads the association file of a directory: UTDBF.INI in any case of its name (a directory
  // copied from another system may hold utdbf.ini); a directory without one has an empty file,
  // created as UTDBF.INI by the first change. An unreadable file fails.
  UtStatus open(std::string_view directoryName);

  // MAINTAIN<n> of the table's section: the name of an index file kept with the table; empty
  // when absent.
  std::string getMaintained(std::string_view tableName, U32 indexNumber) const;
  // UNIQUE<n> split at its first comma into the index file and the tag (empty without a comma).
  void getUnique(std::string_view tableName, U32 indexNumber, std::string& indexName, std::string& tagName) const;
  // CHARSET: true for IBMPC (ignoring case), false for ANSI, any other value or none.
  bool getCharset(std::string_view tableName) const;

  // Changes, each made under the writers' lock of the file from a fresh read of it, so that two
  // statements changing the file at once keep both their entries.
  // MAINTAIN<n> = indexName with n = NUMMAINTAINED (0 when absent), then NUMMAINTAINED = n + 1.
  UtStatus setMaintained(std::string_view tableName, std::string_view indexName);
  // UNIQUE<n> = indexName, or indexName,tagName with a tag, with n = NUMUNIQUE; NUMUNIQUE = n + 1.
  UtStatus setUnique(std::string_view tableName, std::string_view indexName, std::string_view tagName);
  // Removes every MAINTAIN entry naming indexName (ignoring case), renumbering the later ones
  // down and writing the new NUMMAINTAINED when anything was removed.
  UtStatus removeMaintained(std::string_view tableName, std::string_view indexName);
  // The same for UNIQUE entries of indexName and, when tagName is not empty, of that tag.
  UtStatus removeUnique(std::string_view tableName, std::string_view indexName, std::string_view tagName);
  // Removes the table's whole section.
  UtStatus removeTable(std::string_view tableName) { return deleteSection(tableName); }

 private:
  UtStatus append(std::string_view tableName, std::string_view countKey, std::string_view key, std::string_view value);
  // Removes the entries key0, key1, ... (up to the first absent one) for which `drop` holds.
  template <class Drop>
  UtStatus removeWhere(std::string_view tableName, std::string_view countKey, std::string_view key, Drop drop);
};
