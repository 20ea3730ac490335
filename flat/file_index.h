// An index of a table as the SQL planner sees it: its name and key text, the table column its
// first key component is made of and which predicates that component may serve, and what is
// known of its size. The table's format makes these (FlatCursor::listIndexes) and runs the
// range scans planned over them (FlatCursor::getNewFirstRecord with a FlatIndexRange).
#pragma once
#include <string>
#include <vector>

#include "util/types.h"

// One component of an index key.
struct FlatIndexKeyPart {
  S32 Column = -1;           // the table column the component is made of; -1 for an expression
  std::string Text;          // the component's expression text
  bool Equality = false;     // = (constants and join columns)
  bool Range = false;        // <, <=, >, >=, BETWEEN
  bool Like = false;         // LIKE 'prefix%'
  bool OrderBy = false;      // an ascending walk gives the column's ascending SQL order
  bool IsNull = false;       // IS NULL
  bool FoldsUpper = false;   // the key holds the value upper-cased
  bool FoldsLower = false;   // the key holds the value lower-cased
};

class FlatFileIndex {
 public:
  virtual ~FlatFileIndex() = default;

  std::string Name;            // tag name, or the file's base name
  std::string FileName;        // the index file
  std::string KeyExpression;
  std::string ForExpression;   // empty when every record has a key
  bool Unique = false;         // only one record of each key value is held (the others have none)
  bool AnsiUnique = false;     // every record has its key, and a duplicate key is refused
  bool Descending = false;
  // The planner may use the index: it holds a key for every record and this driver can read
  // and seek it. When false, UnusableReason says why.
  bool Usable = false;
  std::string UnusableReason;
  S64 KeyCount = -1;           // keys held, -1 when not known cheaply
  std::vector<FlatIndexKeyPart> Parts;
};
