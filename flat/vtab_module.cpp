// The "flat" virtual-table module: SQL rows from FlatCursors (see vtab_module.h). The access
// path of each scan is chosen in vtab_plan.cpp (xBestIndex); xFilter here runs it.
#include "flat/vtab_module.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "flat/cursor.h"
#include "flat/date_time.h"
#include "flat/engine_errors.h"
#include "flat/number_text.h"
#include "flat/scan_images.h"
#include "flat/sql_lexer.h"
#include "flat/sql_session.h"
#include "flat/vtab_plan.h"
#include "util/endian.h"
#include "util/error.h"

namespace {

using ColumnClass = FlatColumnClass;

struct Column {
  ColumnClass Class = ColumnClass::Text;
  char Type = 'C';
  S16 Scale = 0;
};

ColumnClass classOf(char type, S16 scale) {
  switch (type) {
    case 'N':
    case 'F': return scale == 0 && type == 'N' ? ColumnClass::Integer : ColumnClass::Number;
    case 'I': return ColumnClass::Integer;
    case 'Y':
    case 'b': return ColumnClass::Number;
    case 'L': return ColumnClass::Logical;
    case 'D': return ColumnClass::Date;
    case 'T': return ColumnClass::Timestamp;
    case 'M': return ColumnClass::Memo;
    case 'G':
    case 'P':
    case 'B': return ColumnClass::Blob;
    default: return ColumnClass::Text;
  }
}

// CHAR columns compare as xBase compares them, ignoring trailing blanks (SQLite's RTRIM
// collation), so a blank-padded value fetched through ODBC finds its row; the comparisons
// evaluated inside the scan and the key lookups below follow the same rule.
std::string declaredType(const FlatSharedField& f) {
  const U32 w = f.getWidth();
  switch (f.getType()) {
    case 'C': return "CHAR(" + std::to_string(w) + ") COLLATE RTRIM";
    case 'N': return "NUMERIC(" + std::to_string(w) + "," + std::to_string(f.getScale()) + ")";
    case 'F': return "FLOAT(" + std::to_string(w) + "," + std::to_string(f.getScale()) + ")";
    case 'D': return "DATE";
    case 'T': return "DATETIME";
    case 'L': return "LOGICAL";
    case 'I': return "INTEGER";
    case 'Y': return "CURRENCY";
    case 'b': return "DOUBLE";
    case 'M': return "MEMO";
    case 'G': return "GENERAL";
    case 'P': return "PICTURE";
    case 'B': return "BINARY";
    default: return "CHAR(" + std::to_string(w) + ") COLLATE RTRIM";
  }
}

// One column value as SQLite will see it.
struct Cell {
  int Type = SQLITE_NULL;
  S64 I = 0;
  F64 R = 0;
  const char* P = nullptr;
  size_t N = 0;
};

// Scratch that a cursor owns so that reading a value allocates nothing per row.
struct CellScratch {
  char Text[40];
  std::string Long;
};

// The cell of number text `p`/`n` in a column of class `c.Class` (Empty or Invalid: NULL).
inline void numberCell(const Column& c, const char* p, size_t n, Cell& cell) {
  const FlatNumber num = flatParseNumber(p, n);
  if (num.Kind == FlatNumberKind::Integer && (c.Class == ColumnClass::Integer || c.Class == ColumnClass::Logical)) {
    cell.Type = SQLITE_INTEGER;
    cell.I = num.Int;
  } else if (num.Kind == FlatNumberKind::Integer || num.Kind == FlatNumberKind::Real) {
    cell.Type = SQLITE_FLOAT;
    cell.R = num.Real;
  }
}

// The cell of a column read straight from the current record's bytes (`record`, at least
// Offset + Width bytes): what readCell gives for it, without the cursor's decoding layers.
inline void storedCell(const Column& c, const FlatStoredColumn& stored, const U8* record, CellScratch& scratch,
                       Cell& cell) {
  cell = Cell{};
  const char* p = reinterpret_cast<const char*>(record + stored.Offset);
  if (stored.Form == FlatStoredForm::NumberText) {
    numberCell(c, p, stored.Width, cell);
    return;
  }
  if (stored.Form == FlatStoredForm::DateText) {
    S32 part[4];
    for (int k = 0; k < 4; ++k) {
      const unsigned hi = static_cast<unsigned char>(p[2 * k] - '0'), lo = static_cast<unsigned char>(p[2 * k + 1] - '0');
      if (hi > 9 || lo > 9) return;  // no date: NULL
      part[k] = static_cast<S32>(hi * 10 + lo);
    }
    const S32 year = part[0] * 100 + part[1];
    if (!flatIsValidDate(year, part[2], part[3])) return;
    cell.Type = SQLITE_TEXT;
    cell.P = scratch.Text;
    cell.N = flatFormatDate(scratch.Text, {static_cast<S16>(year), static_cast<U16>(part[2]), static_cast<U16>(part[3])});
    return;
  }
  size_t n = stored.Width;
  while (n >= 8 && utLoadLe64(record + stored.Offset + n - 8) == 0x2020202020202020ULL) n -= 8;
  while (n && p[n - 1] == ' ') --n;
  if (n == 0 && stored.BlankIsNull) return;
  cell.Type = SQLITE_TEXT;
  cell.P = p;
  cell.N = n;
}

// Whether column `c` of stored form `stored` is read from the record bytes: the forms match
// the column's class, and the record holds the column.
inline bool readsStored(const Column& c, const FlatStoredColumn& stored, std::span<const U8> record) {
  if (stored.Form == FlatStoredForm::None || static_cast<U64>(stored.Offset) + stored.Width > record.size()) return false;
  if (stored.Form == FlatStoredForm::NumberText) return c.Class == ColumnClass::Number || c.Class == ColumnClass::Integer;
  if (stored.Form == FlatStoredForm::DateText) return c.Class == ColumnClass::Date && stored.Width == 8;
  if (c.Class != ColumnClass::Text) return false;
  if (!stored.AsciiOnly) return true;
  const U8* p = record.data() + stored.Offset;
  U32 i = 0;
  for (; i + 8 <= stored.Width; i += 8)
    if (utLoadLe64(p + i) & 0x8080808080808080ULL) return false;
  for (; i < stored.Width; ++i)
    if (p[i] & 0x80) return false;
  return true;
}

// Reads column `col` of the cursor's current record into `cell`.
UtStatus readCell(FlatCursor& cursor, const Column& c, U16 col, FlatDataValue& value, CellScratch& scratch, Cell& cell) {
  value.resetPieces();
  value.setRecommendedReturnLength(FLAT_DEFAULT_RETURN_LENGTH);
  if (cursor.getFieldData(col, value)) return UTFAILURE;
  cell = Cell{};
  if (value.isValueNull()) return UTSUCCESS;
  const FlatInternalType format = value.getFormat();
  if (c.Class == ColumnClass::Memo || c.Class == ColumnClass::Blob) {
    // Long values arrive in pieces: gather them into the cursor's buffer.
    if (value.getBytesRemaining() == 0 && value.getOffset() == 0) {
      cell.P = static_cast<const char*>(value.getValueBuffer());
      cell.N = value.getValueLength();
    } else {
      scratch.Long.clear();
      while (true) {
        scratch.Long.append(static_cast<const char*>(value.getValueBuffer()), value.getValueLength());
        if (value.getBytesRemaining() == 0 || value.getValueLength() == 0) break;
        value.setOffset(value.getOffset() + value.getValueLength());
        if (cursor.getFieldData(col, value)) return UTFAILURE;
        if (value.isValueNull()) break;
      }
      cell.P = scratch.Long.data();
      cell.N = scratch.Long.size();
    }
    if (c.Class == ColumnClass::Memo && format != INTERNAL_TYPE_RAW) {
      while (cell.N && (cell.P[cell.N - 1] == 0)) --cell.N;  // a NUL terminator is not data
      cell.Type = SQLITE_TEXT;
    } else {
      cell.Type = SQLITE_BLOB;
    }
    return UTSUCCESS;
  }
  switch (format) {
    case INTERNAL_TYPE_STRING: {
      const char* p = static_cast<const char*>(value.getValueBuffer());
      size_t n = value.getValueLength();
      if (c.Class == ColumnClass::Text) {
        while (n && p[n - 1] == ' ') --n;
        cell.Type = SQLITE_TEXT;
        cell.P = p;
        cell.N = n;
        return UTSUCCESS;
      }
      if (c.Class == ColumnClass::Date || c.Class == ColumnClass::Timestamp) {
        BaseTimestamp t;
        if (!flatParseTimestamp(p, n, t)) return UTSUCCESS;  // not a date: NULL
        cell.Type = SQLITE_TEXT;
        cell.P = scratch.Text;
        cell.N = c.Class == ColumnClass::Date ? flatFormatDate(scratch.Text, t.Date) : flatFormatTimestamp(scratch.Text, t);
        return UTSUCCESS;
      }
      numberCell(c, p, n, cell);
      return UTSUCCESS;
    }
    case INTERNAL_TYPE_DATE: {
      BaseDate d;
      std::memcpy(&d, value.getValueBuffer(), sizeof d);
      cell.Type = SQLITE_TEXT;
      cell.P = scratch.Text;
      cell.N = flatFormatDate(scratch.Text, d);
      return UTSUCCESS;
    }
    case INTERNAL_TYPE_TIMESTAMP: {
      BaseTimestamp t;
      std::memcpy(&t, value.getValueBuffer(), sizeof t);
      cell.Type = SQLITE_TEXT;
      cell.P = scratch.Text;
      cell.N = c.Class == ColumnClass::Date ? flatFormatDate(scratch.Text, t.Date) : flatFormatTimestamp(scratch.Text, t);
      return UTSUCCESS;
    }
    case INTERNAL_TYPE_RAW:
      cell.Type = SQLITE_BLOB;
      cell.P = static_cast<const char*>(value.getValueBuffer());
      cell.N = value.getValueLength();
      return UTSUCCESS;
    case INTERNAL_TYPE_F64: {
      F64 r;
      std::memcpy(&r, value.getValueBuffer(), sizeof r);
      cell.Type = SQLITE_FLOAT;
      cell.R = r;
      return UTSUCCESS;
    }
    default: {
      S64 i = 0;
      if (value.convertData(INTERNAL_TYPE_S64, &i)) return UTFAILURE;
      cell.Type = SQLITE_INTEGER;
      cell.I = c.Class == ColumnClass::Logical ? (i != 0) : i;
      return UTSUCCESS;
    }
  }
}

// A comparison evaluated inside the scan.
struct Term {
  char Op = 'e';
  U16 Column = 0;
  int Type = SQLITE_NULL;  // of the constant
  S64 I = 0;
  F64 R = 0;
  std::string Text;  // without trailing blanks for a CHAR column
  bool IgnoreTrailingBlanks = false;
};

// The length of `text` without its trailing blanks (what RTRIM compares).
size_t lengthWithoutTrailingBlanks(const char* text, size_t n) {
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

int compareCellToTerm(const Cell& cell, const Term& t, bool& comparable) {
  comparable = true;
  if (t.Type == SQLITE_TEXT) {
    if (cell.Type != SQLITE_TEXT) {
      comparable = false;
      return 0;
    }
    const size_t cellN = t.IgnoreTrailingBlanks ? lengthWithoutTrailingBlanks(cell.P, cell.N) : cell.N;
    const size_t n = std::min(cellN, t.Text.size());
    const int r = n ? std::memcmp(cell.P, t.Text.data(), n) : 0;
    if (r != 0) return r;
    return cellN < t.Text.size() ? -1 : cellN > t.Text.size() ? 1 : 0;
  }
  if (cell.Type == SQLITE_INTEGER && t.Type == SQLITE_INTEGER) return cell.I < t.I ? -1 : cell.I > t.I ? 1 : 0;
  if (cell.Type != SQLITE_INTEGER && cell.Type != SQLITE_FLOAT) {
    comparable = false;
    return 0;
  }
  const F64 a = cell.Type == SQLITE_INTEGER ? static_cast<F64>(cell.I) : cell.R;
  const F64 b = t.Type == SQLITE_INTEGER ? static_cast<F64>(t.I) : t.R;
  return a < b ? -1 : a > b ? 1 : 0;
}

bool likePrefixMatches(const Cell& cell, const std::string& prefix) {
  if (cell.Type != SQLITE_TEXT || cell.N < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(cell.P[i]), b = static_cast<unsigned char>(prefix[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// Sorted keys of one column for the equality path.
struct KeyArray {
  U64 Generation = 0;
  bool Numeric = false;
  std::vector<std::pair<F64, U32>> Numbers;
  std::vector<std::pair<std::string, U32>> Texts;
};

struct Table;

struct Cursor : sqlite3_vtab_cursor {
  std::unique_ptr<FlatCursor> Engine;
  FlatDataValue Value;
  CellScratch Scratch;
  std::vector<Term> Terms;
  std::vector<FlatStoredColumn> Stored;  // per column, from the engine cursor when opened
  bool AtEnd = true;
  int Plan = 0;
  std::vector<U32> Candidates;  // keyed plan: record numbers left to read
  size_t NextCandidate = 0;
  std::unique_ptr<FlatIndexRange> Range;  // index plan: the range of the scan's first step
  std::deque<std::string> BoundValues;     // texts the range's limits point at (never moved)
};

struct Table : sqlite3_vtab, FlatVtabInfo {
  FlatSqlSession* Session = nullptr;
  std::string Qualifier;
  std::string EngineName;
  std::string Legacy;
  std::unique_ptr<FlatCursor> Engine;  // declares the columns and carries the writes
  // The scan cursor of the last execution that ended, kept for the next one: a statement run
  // again (a prepared lookup) does not resolve the table's path, open the table and list its
  // indexes anew. It holds no lock while kept; its next scan refreshes what other processes
  // may have changed, as a newly opened cursor's does.
  std::unique_ptr<FlatCursor> SpareScan;
  std::vector<Column> Columns;
  std::vector<std::unique_ptr<KeyArray>> Keys;
  std::vector<std::vector<U8>> HeldLocks;
  FlatScanImages Seen;     // the records the running execution's scans handed to SQLite
  FlatScanImages Fetched;  // the rows the last keyed query handed out (lockRow)
  FlatDataValue Value;
  CellScratch Scratch;

  FlatSharedDesc* getDesc() const override { return Engine ? Engine->getSharedDesc() : nullptr; }
  FlatCursor* getWriteCursor() const override { return Engine.get(); }
  const std::string& getTableName() const override { return EngineName; }
  int findDeclaredColumn(std::string_view name) const override {
    for (size_t i = 0; i < DeclaredNames.size(); ++i)
      if (flatEqualsIgnoreCase(DeclaredNames[i], name)) return static_cast<int>(i);
    return -1;
  }
  std::vector<std::string> DeclaredNames;  // column names as declared to SQLite, by position

  UtStatus lockRow(U32 recordNumber, U64 fetchId, std::vector<U8>& handle, bool& changed) override;
  void releaseRowLock(const std::vector<U8>& handle) override {
    if (FlatSharedDesc* desc = getDesc(); desc && !handle.empty()) (void)desc->releaseRecordLock(handle.data());
  }
};

// Copies the last error on the thread's list into zErrMsg (the first error wins).
int fail(sqlite3_vtab* vtab, FlatSqlSession* session) {
  if (session) session->noteModuleError();
  if (!vtab->zErrMsg) {
    UtError* e = utCurrentErrors().getLastError();
    vtab->zErrMsg = sqlite3_mprintf("%s", e ? e->Text.c_str() : "engine error");
  }
  return SQLITE_ERROR;
}

// Records an engine error for a condition the module itself detects.
int failWith(sqlite3_vtab* vtab, FlatSqlSession* session, U32 number, const std::string& text) {
  flatAddError(number, text);
  return fail(vtab, session);
}

std::string unquoteArgument(const char* arg) {
  std::string_view s(arg ? arg : "");
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.size() < 2 || s.front() != '\'' || s.back() != '\'') return std::string(s);
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    out.push_back(s[i]);
    if (s[i] == '\'' && i + 2 < s.size() && s[i + 1] == '\'') ++i;
  }
  return out;
}

UtStatus openEngineCursor(Table& t, std::unique_ptr<FlatCursor>& out) {
  FlatCursor* raw = nullptr;
  if (t.Session->getCursorSource().allocCursor(raw)) return UTFAILURE;
  std::unique_ptr<FlatCursor> cursor(raw);
  if (!cursor) {
    flatAddError(FLAT_ERR_NOT_SUPPORTED, "the connection gave no cursor");
    return UTFAILURE;
  }
  if (cursor->openTable(t.Qualifier, "", t.EngineName, t.Session->getGlobalInfo(), t.Legacy)) return UTFAILURE;
  out = std::move(cursor);
  return UTSUCCESS;
}

// argv: module, schema, table, then 'qualifier', 'table name', 'legacy text'.
int xConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** ppVtab, char** pzErr) {
  auto* session = static_cast<FlatSqlSession*>(aux);
  auto t = std::make_unique<Table>();
  std::memset(static_cast<sqlite3_vtab*>(t.get()), 0, sizeof(sqlite3_vtab));
  t->Session = session;
  t->Qualifier = argc > 3 ? unquoteArgument(argv[3]) : "";
  t->EngineName = argc > 4 ? unquoteArgument(argv[4]) : std::string(argv[2]);
  t->Legacy = argc > 5 ? unquoteArgument(argv[5]) : "";
  if (openEngineCursor(*t, t->Engine)) {
    session->noteModuleError();
    UtError* e = utCurrentErrors().getLastError();
    *pzErr = sqlite3_mprintf("%s", e ? e->Text.c_str() : "cannot open table");
    return SQLITE_ERROR;
  }
  FlatSharedDesc* desc = t->Engine->getSharedDesc();
  std::string schema = "CREATE TABLE x(";
  const U16 count = desc ? desc->getNumFields() : 0;
  std::set<std::string> declared;  // lower-case names, so that a repeated column name stays readable
  auto lower = [](std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  for (U16 i = 0; i < count; ++i) {
    const FlatSharedField* f = desc->getSharedField(i);
    if (i) schema += ", ";
    // Files written by other programs can repeat a column name: the repeat is declared as
    // NAME_<ordinal> (the values stay in place; columns are addressed by position).
    std::string name(f->getName());
    for (U32 k = i + 1u; !declared.insert(lower(name)).second; ++k) name = std::string(f->getName()) + "_" + std::to_string(k);
    schema += flatQuoteIdentifier(name);
    t->DeclaredNames.push_back(name);
    schema += ' ';
    schema += declaredType(*f);
    t->Columns.push_back({classOf(f->getType(), f->getScale()), f->getType(), f->getScale()});
  }
  if (count == 0) schema += "\"\" CHAR(1) HIDDEN";
  schema += ")";
  const int rc = sqlite3_declare_vtab(db, schema.c_str());
  if (rc != SQLITE_OK) {
    *pzErr = sqlite3_mprintf("%s", sqlite3_errmsg(db));
    return rc;
  }
  t->Keys.resize(count);
  session->registerTable(argv[1], argv[2], t.get());
  *ppVtab = t.release();
  return SQLITE_OK;
}

int xDisconnect(sqlite3_vtab* vtab) {
  Table* t = static_cast<Table*>(vtab);
  t->Session->unregisterTable(t);
  delete t;
  return SQLITE_OK;
}

int xBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  Table* t = static_cast<Table*>(vtab);
  FlatSharedDesc* desc = t->getDesc();
  FlatPlanTable plan;
  plan.Rows = std::max<F64>(1, desc ? desc->getRecordCount() : 1);
  for (const Column& c : t->Columns) plan.Columns.push_back(c.Class);
  // The indexes as they are now; one that cannot be opened is left out, not an error.
  const size_t mark = utCurrentErrors().getCount();
  if (t->Engine && t->Engine->listIndexes(plan.Indexes)) {
    utCurrentErrors().truncate(mark);
    plan.Indexes.clear();
  }
  return flatBestIndex(plan, info);
}

int xOpen(sqlite3_vtab* vtab, sqlite3_vtab_cursor** ppCursor) {
  Table* t = static_cast<Table*>(vtab);
  auto c = std::make_unique<Cursor>();
  std::memset(static_cast<sqlite3_vtab_cursor*>(c.get()), 0, sizeof(sqlite3_vtab_cursor));
  if (t->SpareScan) {
    c->Engine = std::move(t->SpareScan);
    // What opening the table would have read again: the record count other programs changed.
    if (c->Engine->resetCursor()) return fail(vtab, t->Session);
  } else if (openEngineCursor(*t, c->Engine)) {
    return fail(vtab, t->Session);
  }
  t->Session->noteTableOpened(t);
  c->Engine->setReadOnly();  // changes go through the table's own cursor (xUpdate)
  c->Stored.resize(t->Columns.size());
  for (size_t i = 0; i < t->Columns.size(); ++i) c->Stored[i] = c->Engine->describeStoredColumn(static_cast<U16>(i));
  *ppCursor = c.release();
  return SQLITE_OK;
}

// A cursor whose opening says something each time (the legacy clause's warnings, a name with
// a tilde) is not kept, so every execution says it again.
bool keepsScanCursor(const Table& t) {
  return t.Legacy.empty() && t.EngineName.find('~') == std::string::npos;
}

int xClose(sqlite3_vtab_cursor* cur) {
  auto* c = static_cast<Cursor*>(cur);
  Table* t = static_cast<Table*>(cur->pVtab);
  if (t && c->Engine && !t->SpareScan && keepsScanCursor(*t)) {
    c->Engine->releaseDbaseJoinLock();  // a join's retained index lock ends with the execution
    t->SpareScan = std::move(c->Engine);
  }
  delete c;
  return SQLITE_OK;
}

bool isLongClass(ColumnClass c) { return c == ColumnClass::Memo || c == ColumnClass::Blob; }

U32 currentRecord(FlatCursor& cursor) {
  U8 handle[FLAT_RECORD_HANDLE_SIZE];
  cursor.getRecordHandle(handle);
  return utLoadLe32(handle);
}

std::span<const U8> cellBytes(const Cell& cell) {
  return std::span<const U8>(reinterpret_cast<const U8*>(cell.P ? cell.P : ""), cell.Type == SQLITE_NULL ? 0 : cell.N);
}

// A statement that writes, and a keyed query, keep the long values their scans hand out (see
// FlatScanImages).
void noteLongValue(Table& t, Cursor& c, U16 column, const Cell& cell) {
  if (!isLongClass(t.Columns[column].Class)) return;
  if (t.Session->isWritingExecution())
    t.Seen.noteValue(t.Session->getStatementGeneration(), currentRecord(*c.Engine), column, cellBytes(cell));
  if (const U64 fetch = t.Session->getFetchingQuery(); fetch != 0)
    t.Fetched.noteValue(fetch, currentRecord(*c.Engine), column, cellBytes(cell));
}

// Whether the current record passes every in-scan term.
UtStatus passesTerms(Table& t, Cursor& c, bool& passes) {
  passes = true;
  std::span<const U8> record;
  bool haveRecord = false;
  for (const Term& term : c.Terms) {
    if (term.Op == 'E') continue;
    Cell cell;
    const Column& col = t.Columns[term.Column];
    const FlatStoredColumn& stored = c.Stored[term.Column];
    if (stored.Form != FlatStoredForm::None && !haveRecord) {
      record = c.Engine->getRecordBytes();
      haveRecord = true;
    }
    if (readsStored(col, stored, record)) {
      storedCell(col, stored, record.data(), c.Scratch, cell);
    } else {
      if (readCell(*c.Engine, col, term.Column, c.Value, c.Scratch, cell)) return UTFAILURE;
      noteLongValue(t, c, term.Column, cell);
    }
    if (term.Op == 'K') {
      passes = likePrefixMatches(cell, term.Text);
    } else {
      bool comparable = false;
      const int r = compareCellToTerm(cell, term, comparable);
      if (cell.Type == SQLITE_NULL || !comparable) {
        passes = false;
      } else {
        switch (term.Op) {
          case 'e': passes = r == 0; break;
          case 'l': passes = r < 0; break;
          case 'L': passes = r <= 0; break;
          case 'g': passes = r > 0; break;
          default: passes = r >= 0; break;
        }
      }
    }
    if (!passes) return UTSUCCESS;
  }
  return UTSUCCESS;
}

// The part of a text key that equality compares: all of it, or for a CHAR column all but the
// trailing blanks.
size_t textKeyLength(const Column& col, const char* text, size_t n) {
  return col.Class == ColumnClass::Text ? lengthWithoutTrailingBlanks(text, n) : n;
}

UtStatus buildKeys(Table& t, U16 column, KeyArray& keys) {
  keys.Numbers.clear();
  keys.Texts.clear();
  const Column& col = t.Columns[column];
  keys.Numeric = flatIsNumberClass(col.Class);
  bool atEnd = false;
  if (t.Engine->getNewFirstRecord(atEnd, nullptr)) return UTFAILURE;
  while (!atEnd) {
    Cell cell;
    if (readCell(*t.Engine, col, column, t.Value, t.Scratch, cell)) return UTFAILURE;
    U8 handle[FLAT_RECORD_HANDLE_SIZE];
    t.Engine->getRecordHandle(handle);
    const U32 rec = utLoadLe32(handle);
    if (cell.Type == SQLITE_INTEGER) keys.Numbers.emplace_back(static_cast<F64>(cell.I), rec);
    else if (cell.Type == SQLITE_FLOAT) keys.Numbers.emplace_back(cell.R, rec);
    else if (cell.Type == SQLITE_TEXT)
      keys.Texts.emplace_back(std::string(cell.P, textKeyLength(col, cell.P, cell.N)), rec);
    if (t.Engine->getNextRecord(atEnd)) return UTFAILURE;
  }
  std::sort(keys.Numbers.begin(), keys.Numbers.end());
  std::sort(keys.Texts.begin(), keys.Texts.end());
  keys.Generation = t.Session->getStatementGeneration();
  return UTSUCCESS;
}

// The record numbers whose key may equal `v` (a superset: SQLite checks again).
UtStatus lookupKeys(Table& t, U16 column, sqlite3_value* v, std::vector<U32>& out) {
  out.clear();
  std::unique_ptr<KeyArray>& slot = t.Keys[column];
  if (!slot) slot = std::make_unique<KeyArray>();
  if (slot->Generation != t.Session->getStatementGeneration() && buildKeys(t, column, *slot)) return UTFAILURE;
  const KeyArray& keys = *slot;
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) return UTSUCCESS;
  if (keys.Numeric) {
    F64 key = 0;
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
      key = sqlite3_value_double(v);
    } else {
      const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      const FlatNumber n = flatParseNumber(p, static_cast<size_t>(sqlite3_value_bytes(v)));
      if (n.Kind != FlatNumberKind::Integer && n.Kind != FlatNumberKind::Real) return UTSUCCESS;
      key = n.Real;
    }
    auto lo = std::lower_bound(keys.Numbers.begin(), keys.Numbers.end(), std::make_pair(key, U32{0}));
    for (; lo != keys.Numbers.end() && lo->first == key; ++lo) out.push_back(lo->second);
  } else {
    const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    const size_t n = p ? textKeyLength(t.Columns[column], p, static_cast<size_t>(sqlite3_value_bytes(v))) : 0;
    const std::string key(p ? p : "", n);
    auto lo = std::lower_bound(keys.Texts.begin(), keys.Texts.end(), std::make_pair(key, U32{0}));
    for (; lo != keys.Texts.end() && lo->first == key; ++lo) out.push_back(lo->second);
  }
  std::sort(out.begin(), out.end());  // file order
  return UTSUCCESS;
}

// Moves to the next qualifying record of the current plan.
UtStatus advance(Table& t, Cursor& c, bool first) {
  while (true) {
    if (c.Plan == 2) {
      c.AtEnd = true;
      while (c.NextCandidate < c.Candidates.size()) {
        U8 handle[FLAT_RECORD_HANDLE_SIZE];
        utStoreLe32(handle, c.Candidates[c.NextCandidate++]);
        U8 status = FLAT_RECORD_MISSING;
        if (c.Engine->getRandomRecord(handle, status)) return UTFAILURE;
        if (status == FLAT_RECORD_OK) {
          c.AtEnd = false;
          break;
        }
      }
    } else if (first) {
      if (c.Engine->getNewFirstRecord(c.AtEnd, c.Plan == FLAT_PLAN_INDEX ? c.Range.get() : nullptr)) return UTFAILURE;
    } else {
      if (c.Engine->getNextRecord(c.AtEnd)) return UTFAILURE;
    }
    first = false;
    if (c.AtEnd) return UTSUCCESS;
    bool passes = true;
    if (passesTerms(t, c, passes)) return UTFAILURE;
    if (passes) return UTSUCCESS;
  }
}

bool isIndexBound(char op) { return op == 'q' || op == 'a' || op == 'A' || op == 'b' || op == 'B' || op == 'k'; }

// Adds the index bound `op` with value `v` to `range`; false when the value can make no key
// (NULL compares with nothing: no row can qualify, and SQLite's check says so).
bool addBound(FlatIndexRange& range, char op, sqlite3_value* v, const Column& col, std::deque<std::string>& texts) {
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL || type == SQLITE_BLOB) return false;
  auto fill = [&](FlatIndexLimit& limit) {
    FlatDataValue& value = limit.getValue();
    if (type == SQLITE_INTEGER && col.Class != ColumnClass::Text) {
      value.setS64(sqlite3_value_int64(v));
    } else if (type == SQLITE_FLOAT && col.Class != ColumnClass::Text) {
      value.setF64(sqlite3_value_double(v));
    } else {
      const char* s = reinterpret_cast<const char*>(sqlite3_value_text(v));
      texts.emplace_back(s ? s : "", static_cast<size_t>(sqlite3_value_bytes(v)));
      std::string& text = texts.back();
      if (op == 'k') {
        std::string prefix;
        if (!flatLikePrefix(text.c_str(), prefix)) return false;
        text = prefix;
      }
      value.setString(text);
    }
    return true;
  };
  switch (op) {
    case 'q': return fill(range.setLowerLimit(O_GE)) && fill(range.setUpperLimit(O_LE));
    case 'b': return fill(range.setLowerLimit(O_GT));
    case 'B': return fill(range.setLowerLimit(O_GE));
    case 'a': return fill(range.setUpperLimit(O_LT));
    case 'A': return fill(range.setUpperLimit(O_LE));
    case 'k': return fill(range.setLowerLimit(O_LIKE));
    default: return false;
  }
}

int xFilter(sqlite3_vtab_cursor* cur, int idxNum, const char* idxStr, int argc, sqlite3_value** argv) {
  Cursor& c = *static_cast<Cursor*>(cur);
  Table& t = *static_cast<Table*>(cur->pVtab);
  c.Plan = idxNum;
  c.Terms.clear();
  c.BoundValues.clear();
  c.AtEnd = true;
  if (idxNum == 1) {
    const sqlite3_int64 rowid = argc > 0 ? sqlite3_value_int64(argv[0]) : 0;
    if (argc == 0 || sqlite3_value_type(argv[0]) != SQLITE_INTEGER) {
      // A rowid compared with a non-integer: only an integral real can match.
      if (argc == 0 || sqlite3_value_type(argv[0]) != SQLITE_FLOAT ||
          sqlite3_value_double(argv[0]) != static_cast<F64>(rowid))
        return SQLITE_OK;
    }
    if (rowid < 1 || rowid > 0xFFFFFFFFLL) return SQLITE_OK;
    U8 handle[FLAT_RECORD_HANDLE_SIZE];
    utStoreLe32(handle, static_cast<U32>(rowid));
    U8 status = FLAT_RECORD_MISSING;
    if (c.Engine->getRandomRecord(handle, status)) return fail(cur->pVtab, t.Session);
    c.AtEnd = status != FLAT_RECORD_OK;
    return SQLITE_OK;
  }
  // Parse the plan.
  const char* p = idxStr ? idxStr : "";
  int arg = 0;
  c.Range.reset();
  if (idxNum == FLAT_PLAN_INDEX && *p == 'I') {
    const size_t position = std::strtoul(p + 1, const_cast<char**>(&p), 10);
    long column = -1;
    if (*p == ':') column = std::strtol(p + 1, const_cast<char**>(&p), 10);
    const bool ordered = *p == 'o';
    if (ordered) ++p;
    if (*p == ';') ++p;
    std::vector<FlatFileIndex*> indexes;
    if (c.Engine->listIndexes(indexes)) return fail(cur->pVtab, t.Session);
    FlatFileIndex* index = position < indexes.size() ? indexes[position] : nullptr;
    if (index && (index->Parts.empty() || index->Parts[0].Column != column)) index = nullptr;
    if (index) {
      c.Range = std::make_unique<FlatIndexRange>(index);
      c.Range->setOrdered(ordered);
    } else if (ordered) {
      // The planned index is gone (its files changed since the statement was prepared) and
      // SQLite counts on its order: the statement must be prepared again.
      return failWith(cur->pVtab, t.Session, FLAT_ERR_CURSOR_CLOSED,
                      "the indexes of table " + t.EngineName + " changed while the statement ran; run it again");
    }
    // Without the planned index an unordered scan reads in file order (SQLite checks each row).
  }
  while (*p) {
    Term term;
    term.Op = *p++;
    term.Column = static_cast<U16>(std::strtoul(p, const_cast<char**>(&p), 10));
    if (*p == ',') ++p;
    if (term.Op == 'n') {  // IS NULL bound: no argument
      if (c.Range) c.Range->setNullKey(true);
      continue;
    }
    if (arg >= argc) break;
    sqlite3_value* v = argv[arg++];
    term.Type = sqlite3_value_type(v);
    if (isIndexBound(term.Op)) {
      // A bound that makes no key leaves the range without limits: a walk of the whole index,
      // still in key order, and SQLite checks every row.
      if (c.Range && !addBound(*c.Range, term.Op, v, t.Columns[term.Column], c.BoundValues)) c.Range->dropLimits();
      continue;
    }
    if (term.Op == 'E') {
      if (lookupKeys(t, term.Column, v, c.Candidates)) return fail(cur->pVtab, t.Session);
      c.NextCandidate = 0;
    } else if (term.Type == SQLITE_INTEGER) {
      term.I = sqlite3_value_int64(v);
    } else if (term.Type == SQLITE_FLOAT) {
      term.R = sqlite3_value_double(v);
    } else {
      const char* s = reinterpret_cast<const char*>(sqlite3_value_text(v));
      term.Text.assign(s ? s : "", static_cast<size_t>(sqlite3_value_bytes(v)));
      if (term.Op == 'K') {
        std::string prefix;
        flatLikePrefix(term.Text.c_str(), prefix);
        term.Text = prefix;
      } else if (term.Column < t.Columns.size() && t.Columns[term.Column].Class == ColumnClass::Text) {
        term.IgnoreTrailingBlanks = true;
        term.Text.resize(lengthWithoutTrailingBlanks(term.Text.data(), term.Text.size()));
      }
    }
    c.Terms.push_back(std::move(term));
  }
  if (advance(t, c, true)) return fail(cur->pVtab, t.Session);
  return SQLITE_OK;
}

int xNext(sqlite3_vtab_cursor* cur) {
  Cursor& c = *static_cast<Cursor*>(cur);
  Table& t = *static_cast<Table*>(cur->pVtab);
  if (c.Plan == 1) {
    c.AtEnd = true;
    return SQLITE_OK;
  }
  if (advance(t, c, false)) return fail(cur->pVtab, t.Session);
  return SQLITE_OK;
}

int xEof(sqlite3_vtab_cursor* cur) { return static_cast<Cursor*>(cur)->AtEnd ? 1 : 0; }

void resultCell(sqlite3_context* ctx, const Cell& cell) {
  switch (cell.Type) {
    case SQLITE_INTEGER: sqlite3_result_int64(ctx, cell.I); break;
    case SQLITE_FLOAT: sqlite3_result_double(ctx, cell.R); break;
    // The bytes live in the cursor's record or scratch, which the next row reuses: SQLite
    // must copy them (never SQLITE_STATIC here).
    case SQLITE_TEXT: sqlite3_result_text64(ctx, cell.P ? cell.P : "", cell.N, SQLITE_TRANSIENT, SQLITE_UTF8); break;
    case SQLITE_BLOB: sqlite3_result_blob64(ctx, cell.P ? cell.P : "", cell.N, SQLITE_TRANSIENT); break;
    default: sqlite3_result_null(ctx); break;
  }
}

int xColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i) {
  Cursor& c = *static_cast<Cursor*>(cur);
  Table& t = *static_cast<Table*>(cur->pVtab);
  if (i < 0 || static_cast<size_t>(i) >= t.Columns.size()) {
    sqlite3_result_null(ctx);
    return SQLITE_OK;
  }
  if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;  // an UPDATE that leaves this column alone
  Cell cell;
  const Column& col = t.Columns[static_cast<size_t>(i)];
  const FlatStoredColumn& stored = c.Stored[static_cast<size_t>(i)];
  if (stored.Form != FlatStoredForm::None && readsStored(col, stored, c.Engine->getRecordBytes())) {
    storedCell(col, stored, c.Engine->getRecordBytes().data(), c.Scratch, cell);
    resultCell(ctx, cell);
    return SQLITE_OK;
  }
  if (readCell(*c.Engine, col, static_cast<U16>(i), c.Value, c.Scratch, cell))
    return fail(cur->pVtab, t.Session);
  noteLongValue(t, c, static_cast<U16>(i), cell);
  resultCell(ctx, cell);
  return SQLITE_OK;
}

// SQLite asks for the rowid of every row it changes, at the scan position it computed the
// change from: a statement that writes keeps the bytes of that record here.
int xRowid(sqlite3_vtab_cursor* cur, sqlite3_int64* pRowid) {
  Cursor& c = *static_cast<Cursor*>(cur);
  U8 handle[FLAT_RECORD_HANDLE_SIZE];
  c.Engine->getRecordHandle(handle);
  *pRowid = utLoadLe32(handle);
  Table& t = *static_cast<Table*>(cur->pVtab);
  if (t.Session->isWritingExecution())
    t.Seen.note(t.Session->getStatementGeneration(), utLoadLe32(handle), c.Engine->getRecordBytes());
  if (const U64 fetch = t.Session->getFetchingQuery(); fetch != 0)
    t.Fetched.note(fetch, utLoadLe32(handle), c.Engine->getRecordBytes());
  return SQLITE_OK;
}

// Puts an SQL value into `value` for a column of class `cls`.
void valueFromSql(sqlite3_value* v, const Column& col, FlatDataValue& value) {
  value.resetPieces();
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: value.nullifyValue(); return;
    case SQLITE_INTEGER:
      if (col.Class == ColumnClass::Text || col.Class == ColumnClass::Memo) break;
      value.setS64(sqlite3_value_int64(v));
      return;
    case SQLITE_FLOAT:
      if (col.Class == ColumnClass::Text || col.Class == ColumnClass::Memo) break;
      value.setF64(sqlite3_value_double(v));
      return;
    case SQLITE_BLOB: {
      const void* p = sqlite3_value_blob(v);
      value.setRaw(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
      return;
    }
    default: break;
  }
  const char* s = reinterpret_cast<const char*>(sqlite3_value_text(v));
  const size_t n = static_cast<size_t>(sqlite3_value_bytes(v));
  if (col.Class == ColumnClass::Blob) value.setRaw(s ? s : "", n);
  else value.setString(std::string_view(s ? s : "", n));
}

// A value the table refused: its errors name the column unless they do already.
void nameColumnInErrors(Table& t, U16 col, size_t mark) {
  FlatSharedDesc* desc = t.getDesc();
  const FlatSharedField* field = desc ? desc->getSharedField(col) : nullptr;
  if (!field) return;
  const std::string name(field->getName());
  for (size_t i = mark; i < utCurrentErrors().getCount(); ++i) {
    UtError& e = utCurrentErrors().at(i);
    if (e.Text.find("column " + name) == std::string::npos) e << " (column " << name << ")";
  }
}

// Stores the new values of argv[2...] into the table cursor's record. Every value is checked
// before the first one is stored, so a bad value stops the change before anything (a memo
// value, say) has been written.
UtStatus storeColumns(Table& t, int argc, sqlite3_value** argv, bool update) {
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 2; i < argc; ++i) {
      const U16 col = static_cast<U16>(i - 2);
      if (col >= t.Columns.size()) break;
      if (update && sqlite3_value_nochange(argv[i])) continue;
      valueFromSql(argv[i], t.Columns[col], t.Value);
      const size_t mark = utCurrentErrors().getCount();
      if (pass == 0 ? t.Engine->checkFieldValue(col, t.Value) : t.Engine->updateField(col, t.Value)) {
        nameColumnInErrors(t, col, mark);
        return UTFAILURE;
      }
    }
  }
  return UTSUCCESS;
}

UtStatus positionOn(Table& t, sqlite3_int64 rowid, bool& found) {
  U8 handle[FLAT_RECORD_HANDLE_SIZE];
  utStoreLe32(handle, static_cast<U32>(rowid));
  U8 status = FLAT_RECORD_MISSING;
  if (t.Engine->getRandomRecord(handle, status)) return UTFAILURE;
  found = status == FLAT_RECORD_OK;
  return UTSUCCESS;
}

UtStatus lockCurrent(Table& t) {
  FlatSharedDesc* desc = t.getDesc();
  std::vector<U8> lock(desc ? std::max<U16>(desc->getLockHandleSize(), 8) : 8, 0);
  if (t.Engine->lockRecord(lock.data())) return UTFAILURE;
  t.HeldLocks.push_back(std::move(lock));
  return UTSUCCESS;
}

// The lock an insert holds on its new record joins the statement's locks.
void keepAppendLock(Table& t) {
  FlatSharedDesc* desc = t.getDesc();
  std::vector<U8> lock(desc ? std::max<U16>(desc->getLockHandleSize(), 8) : 8, 0);
  bool taken = false;
  t.Engine->takeAppendLock(lock.data(), taken);
  if (taken) t.HeldLocks.push_back(std::move(lock));
}

FlatChangesFile* changesOf(Table& t) { return dynamic_cast<FlatChangesFile*>(t.getDesc()); }

// Fails the change because record `rowid` is not what the scan read: the session takes the
// execution back and runs it again (no error is recorded for this; see FlatSqlSession).
int failChanged(Table& t, sqlite3_int64 rowid) {
  t.Session->noteRecordChanged();
  if (!t.zErrMsg) t.zErrMsg = sqlite3_mprintf("record %lld changed after the statement read it", rowid);
  return SQLITE_ERROR;
}

// Whether the table cursor's record (locked and read again) differs from what `images` noted
// of record n in execution `generation`: its bytes, or one of the long values handed out
// (another program may have rewritten one in place, leaving the record's bytes as they were).
UtStatus differsFromImage(Table& t, const FlatScanImages& images, U64 generation, U32 record, bool& changed) {
  changed = images.check(generation, record, t.Engine->getRecordBytes()) == FlatScanImages::Check::Changed;
  const auto* values = changed ? nullptr : images.getValues(generation, record);
  for (size_t i = 0; values && i < values->size() && !changed; ++i) {
    const auto [column, digest] = (*values)[i];
    Cell cell;
    if (readCell(*t.Engine, t.Columns[column], column, t.Value, t.Scratch, cell)) return UTFAILURE;
    changed = FlatScanImages::digest(cellBytes(cell)) != digest;
  }
  return UTSUCCESS;
}

// Positions the table cursor on record `rowid` and, when it is there, locks it and reads it
// again under the lock. `changed`: the record the scan handed to SQLite is no longer the one
// in the file (another program changed or deleted it after the scan read it), so the values
// SQLite computed from it must not be written. `found` false: nothing to change.
UtStatus lockForChange(Table& t, sqlite3_int64 rowid, bool& found, bool& changed) {
  changed = false;
  const U64 generation = t.Session->getStatementGeneration();
  const U32 record = static_cast<U32>(rowid);
  if (positionOn(t, rowid, found)) return UTFAILURE;
  if (!found) {
    changed = t.Seen.wasSeen(generation, record);  // it went since the scan showed it
    return UTSUCCESS;
  }
  if (lockCurrent(t)) return UTFAILURE;
  return differsFromImage(t, t.Seen, generation, record, changed);
}

// Before the current record n (positioned, locked and re-read) is updated or deleted: its
// before-image goes to the table's journal.
UtStatus noteBeforeUpdate(Table& t, sqlite3_int64 rowid) {
  FlatChangesFile* changes = changesOf(t);
  if (!changes) return UTSUCCESS;
  return t.Session->getTransaction().noteBeforeUpdate(*changes, *t.Engine, static_cast<U32>(rowid));
}

UtStatus Table::lockRow(U32 recordNumber, U64 fetchId, std::vector<U8>& handle, bool& changed) {
  handle.clear();
  changed = false;
  bool found = false;
  if (positionOn(*this, recordNumber, found)) return UTFAILURE;
  if (!found) {
    changed = Fetched.wasSeen(fetchId, recordNumber);
    return UTSUCCESS;
  }
  FlatSharedDesc* desc = getDesc();
  handle.assign(desc ? std::max<U16>(desc->getLockHandleSize(), 8) : 8, 0);
  if (Engine->lockRecord(handle.data())) {
    handle.clear();
    return UTFAILURE;
  }
  return differsFromImage(*this, Fetched, fetchId, recordNumber, changed);
}

int xUpdate(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* pRowid) {
  Table& t = *static_cast<Table*>(vtab);
  FlatSharedDesc* desc = t.getDesc();
  if (desc && desc->isReadOnly())
    return failWith(vtab, t.Session, FLAT_ERR_READ_ONLY, "table is read only: " + t.EngineName + desc->getReadOnlyReason());
  if (t.Session->getTransaction().checkChangeAllowed(changesOf(t), *t.Engine)) return fail(vtab, t.Session);
  for (auto& k : t.Keys)
    if (k) k->Generation = 0;  // the key arrays no longer describe the table
  if (argc == 1) {
    const sqlite3_int64 rowid = sqlite3_value_int64(argv[0]);
    bool found = false, changed = false;
    if (lockForChange(t, rowid, found, changed)) return fail(vtab, t.Session);
    if (changed) return failChanged(t, rowid);
    if (!found) return SQLITE_OK;
    if (noteBeforeUpdate(t, rowid) || t.Engine->deleteRecord()) return fail(vtab, t.Session);
    return SQLITE_OK;
  }
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    if (sqlite3_value_type(argv[1]) != SQLITE_NULL)
      return failWith(vtab, t.Session, FLAT_ERR_NOT_SUPPORTED, "the record number of a new row cannot be set");
    if (t.Engine->prepareForInsert() || storeColumns(t, argc, argv, false) || t.Engine->insertRecord())
      return fail(vtab, t.Session);
    keepAppendLock(t);
    U8 handle[FLAT_RECORD_HANDLE_SIZE];
    t.Engine->getRecordHandle(handle);
    *pRowid = utLoadLe32(handle);
    if (FlatChangesFile* changes = changesOf(t))
      t.Session->getTransaction().noteAppend(*changes, *t.Engine, utLoadLe32(handle));
    return SQLITE_OK;
  }
  if (sqlite3_value_int64(argv[0]) != sqlite3_value_int64(argv[1]))
    return failWith(vtab, t.Session, FLAT_ERR_NOT_SUPPORTED, "the record number of a row cannot be changed");
  const sqlite3_int64 rowid = sqlite3_value_int64(argv[0]);
  bool found = false, changed = false;
  if (lockForChange(t, rowid, found, changed)) return fail(vtab, t.Session);
  if (changed) return failChanged(t, rowid);
  if (!found) return SQLITE_OK;
  if (noteBeforeUpdate(t, rowid) || t.Engine->prepareForUpdate() || storeColumns(t, argc, argv, true) ||
      t.Engine->updateRecord())
    return fail(vtab, t.Session);
  return SQLITE_OK;
}

// Statement atomicity: SQLite opens a statement transaction on every table a statement writes
// (xBegin), may nest savepoints in it, and ends it with xCommit or xRollback. Each maps to the
// table's journal through the session's transaction (transaction.h); several virtual tables
// over one descriptor report the same events, which the journal takes once. The record locks
// a statement took are released when it ends, or kept by a manual-commit transaction; an
// execution that the session runs again (a record changed under its scan) keeps them for
// the next run, which then reads those records under their locks.
void releaseLocks(Table& t) {
  FlatSharedDesc* desc = t.getDesc();
  for (auto& lock : t.HeldLocks)
    if (desc) (void)desc->releaseRecordLock(lock.data());
  t.HeldLocks.clear();
}
int xBegin(sqlite3_vtab* vtab) {
  Table& t = *static_cast<Table*>(vtab);
  if (FlatChangesFile* changes = changesOf(t)) t.Session->getTransaction().beginStatement(*changes);
  return SQLITE_OK;
}
int xSync(sqlite3_vtab* vtab) {
  Table& t = *static_cast<Table*>(vtab);
  FlatChangesFile* changes = changesOf(t);
  if (changes && t.Session->getTransaction().syncStatement(*changes)) return fail(vtab, t.Session);
  return SQLITE_OK;
}
int xCommit(sqlite3_vtab* vtab) {
  Table& t = *static_cast<Table*>(vtab);
  FlatChangesFile* changes = changesOf(t);
  t.Seen.clear();
  if (t.Session->willRunAgain()) {
    // The failed execution's changes were taken back (xRollbackTo); its locks stay.
    if (changes) changes->getJournal().endStatement();
    return SQLITE_OK;
  }
  if (!changes) {
    releaseLocks(t);
    if (FlatSharedDesc* desc = t.getDesc(); desc && desc->flushChanges()) return fail(vtab, t.Session);
    return SQLITE_OK;
  }
  if (t.Session->getTransaction().commitStatement(*changes, t.HeldLocks)) return fail(vtab, t.Session);
  return SQLITE_OK;
}
int xRollback(sqlite3_vtab* vtab) {
  Table& t = *static_cast<Table*>(vtab);
  UtStatus st = UTSUCCESS;
  // The rows go back while their locks are still held.
  if (FlatChangesFile* changes = changesOf(t)) st = t.Session->getTransaction().rollbackStatement(*changes);
  t.Seen.clear();
  if (st || !t.Session->willRunAgain()) releaseLocks(t);
  return st ? fail(vtab, t.Session) : SQLITE_OK;
}
int xSavepoint(sqlite3_vtab* vtab, int level) {
  Table& t = *static_cast<Table*>(vtab);
  if (FlatChangesFile* changes = changesOf(t)) t.Session->getTransaction().savepoint(*changes, level);
  return SQLITE_OK;
}
int xRelease(sqlite3_vtab* vtab, int level) {
  Table& t = *static_cast<Table*>(vtab);
  if (FlatChangesFile* changes = changesOf(t)) t.Session->getTransaction().release(*changes, level);
  return SQLITE_OK;
}
int xRollbackTo(sqlite3_vtab* vtab, int level) {
  Table& t = *static_cast<Table*>(vtab);
  FlatChangesFile* changes = changesOf(t);
  if (changes && t.Session->getTransaction().rollbackTo(*changes, level)) return fail(vtab, t.Session);
  return SQLITE_OK;
}

sqlite3_module makeModule() {
  sqlite3_module m;
  std::memset(&m, 0, sizeof m);
  m.iVersion = 2;
  m.xCreate = xConnect;
  m.xConnect = xConnect;
  m.xBestIndex = xBestIndex;
  m.xDisconnect = xDisconnect;
  m.xDestroy = xDisconnect;
  m.xOpen = xOpen;
  m.xClose = xClose;
  m.xFilter = xFilter;
  m.xNext = xNext;
  m.xEof = xEof;
  m.xColumn = xColumn;
  m.xRowid = xRowid;
  m.xUpdate = xUpdate;
  m.xBegin = xBegin;
  m.xSync = xSync;
  m.xCommit = xCommit;
  m.xRollback = xRollback;
  m.xSavepoint = xSavepoint;
  m.xRelease = xRelease;
  m.xRollbackTo = xRollbackTo;
  return m;
}

const sqlite3_module kModule = makeModule();

}  // namespace

int flatRegisterModule(sqlite3* db, FlatSqlSession* session) {
  return sqlite3_create_module_v2(db, FLAT_MODULE_NAME, &kModule, session, nullptr);
}
