// What CREATE INDEX, DROP INDEX and the rebuild of a table's indexes share: the table's
// production flags (header byte 28 bit 0x01, and for .mdx each column's byte 31 when a tag's key
// uses it), the table's UTDBF.INI section, and the rebuild itself.
#pragma once
#include <string>
#include <vector>

#include "dbase/ddl/index_build.h"
#include "dbase/table/table_layout.h"
#include "util/file.h"
#include "util/status.h"

// The words of an expression that may name columns (upper case; function names and the texts
// of string literals left out).
std::vector<std::string> dbfColumnNamesIn(const std::string& expression);

// The table's header and column descriptors (the bytes the production marks lie in).
UtStatus dbfReadTableHead(BosFile* table, const DbfTableLayout& layout, std::vector<U8>* head);
// Writes `head` back (undoing marks written since it was read).
UtStatus dbfWriteTableHead(BosFile* table, const std::vector<U8>& head);
// Sets or clears DBF_TABLE_HAS_PRODUCTION and, with `mdxKeys`, writes byte 31 of every column
// descriptor: 1 when one of the key expressions names the column, else 0 (dBASE IV: the columns
// a production .mdx tag covers). One write, so that a failure changes nothing.
UtStatus dbfWriteProductionMarks(BosFile* table, const DbfTableLayout& layout, bool production,
                                 const std::vector<std::string>* mdxKeys);

// The directory of the table's UTDBF.INI and its section there (the file name with extension).
UtStatus dbfIniSectionOf(const std::string& tablePath, std::string* directory, std::string* section);
// How UTDBF.INI names an index file: its file name when it lies in `directory`, else its path.
std::string dbfIniEntryOf(const std::string& directory, const std::string& indexPath);

// The production compound file of a table (its .mdx, or its .cdx for the FoxPro types), and
// whether `indexPath` is it.
bool dbfIsProductionOf(const std::string& tablePath, const std::string& dataExtension, const std::string& indexPath);

// Rebuilds every index the table keeps (its production .mdx or .cdx and the index files its
// UTDBF.INI section lists that exist) from its records, all or nothing (index_replacement.h):
// every file is built under its temporary name first and then exchanged with the old one; the table
// (open in `table`, held by the caller) is only read. A file that cannot be rebuilt (an
// expression this driver cannot evaluate, a duplicate in an SQL-unique index) fails the call
// and every file keeps its old contents. Only the options' SortMemory is used.
UtStatus dbfRebuildTableIndexes(const std::string& tablePath, BosFile* table, const DbfIndexBuildOptions& options);
// The memory budget of index sorts: the default, or in test builds ZMDBF17_SORT_MEMORY bytes.
size_t dbfIndexSortMemory();
