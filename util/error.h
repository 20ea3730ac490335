// Numbered errors and the per-thread error list.
//
// An error entry carries a native number, its SQLSTATE (resolved when the entry is made, from
// the number, an explicit state class or an explicit state), a kind and a text that starts as
// the number's message and grows with `<<`. The messages and states come from the catalogue
// the driver registers (utSetErrorCatalog); without one, entries read "error N" / HY000.
// Each thread has a current list; the ODBC framework points it at a handle's list while a
// call runs (UtErrorListScope), otherwise a private per-thread list is used.
#pragma once
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/types.h"

// Utility error numbers, recorded by the file, lock and path calls. Callers test them with
// getLastErrorNumber to tell a retry (locked region, lock conflict) from a real failure.
constexpr U32 UT_ERR_FILE_NOT_FOUND = 30040;  // no such file
constexpr U32 UT_ERR_PATH_NOT_FOUND = 30051;  // a directory of the path does not exist
constexpr U32 UT_ERR_ACCESS_DENIED = 1509;    // the file exists but may not be opened so
constexpr U32 UT_ERR_CANNOT_OPEN = 1510;      // the file cannot be opened (in use, too many files ...)
constexpr U32 UT_ERR_LOCK_FAILED = 1507;      // the system refused a lock (no lock resources)
constexpr U32 UT_ERR_REGION_LOCKED = 1508;    // a read or write met a region locked by another process
constexpr U32 UT_ERR_LOCK_INVALID = 1511;     // an invalid lock request (bad handle, range)
constexpr U32 UT_ERR_LOCK_CONFLICT = 1512;    // another owner holds the range
constexpr U32 UT_ERR_UNLOCK_FAILED = 1514;    // a range that is not held was unlocked
constexpr U32 UT_ERR_IO = 30060;              // a read or write failed
constexpr U32 UT_ERR_DISK_FULL = 30061;       // no space left for a write
constexpr U32 UT_ERR_PATH_TOO_LONG = 30062;   // a composed path exceeds UT_MAX_PATH bytes
constexpr U32 UT_ERR_BAD_ARGUMENT = 30063;    // a utility call was given an unusable argument
constexpr U32 UT_ERR_NO_MEMORY = 30064;       // an allocation failed
constexpr U32 UT_ERR_INI_SYNTAX = 30065;      // an initialisation file could not be parsed
constexpr U32 UT_ERR_TOKEN_TOO_LONG = 30080;  // a token does not fit the caller's buffer
constexpr U32 UT_ERR_UNTERMINATED_QUOTE = 30081;  // quoted text or a parenthesised group is not closed
constexpr U32 UT_ERR_ATTRIBUTE_SYNTAX = 30082;    // a connection string is malformed
constexpr U32 UT_ERR_ATTRIBUTES_TOO_LONG = 30083;  // a connection string exceeds UT_MAX_ATTRIBUTES_LENGTH

enum class UtErrorKind : U8 { Error, Warning };

// What the driver supplies for its numbers: message texts and SQLSTATEs.
class UtErrorCatalog {
 public:
  virtual ~UtErrorCatalog() = default;
  // The message of a native number; null when the number is unknown.
  virtual const char* messageFor(U32 number) const = 0;
  // The SQLSTATE that the number carries by its own definition; null when unknown.
  virtual const char* stateFor(U32 number) const = 0;
  // The SQLSTATE of a state class (the bracketed classes of the error catalogue).
  virtual const char* stateForClass(S32 stateClass) const = 0;
  // The SQLSTATE of a standard ODBC state number (34, 55, 60, 80 ...).
  virtual const char* stateForOdbcNumber(U32 odbcNumber) const = 0;
  // The message of a standard ODBC state number.
  virtual const char* messageForOdbcNumber(U32 odbcNumber) const = 0;
};

// Registers the catalogue used for every entry made afterwards (null restores the default).
void utSetErrorCatalog(const UtErrorCatalog* catalog);
const UtErrorCatalog* utGetErrorCatalog();

class UtError {
 public:
  U32 Number = 0;             // native error number (0 for a plain ODBC state)
  char State[6] = "HY000";    // SQLSTATE, five characters
  UtErrorKind Kind = UtErrorKind::Error;
  std::string Text;
  // Where a value's conversion failed, counted from 1 (0: not about a row or column): the row
  // of the rowset or the parameter set, and the column or parameter.
  S64 Row = 0;
  S32 Column = 0;

  bool isWarning() const { return Kind == UtErrorKind::Warning; }
  void setState(std::string_view state);

  UtError& operator<<(std::string_view text);
  UtError& operator<<(const char* text) { return *this << std::string_view(text ? text : ""); }
  UtError& operator<<(const std::string& text) { return *this << std::string_view(text); }
  UtError& appendNumber(S64 number);
  template <typename T>
    requires std::is_integral_v<T>
  UtError& operator<<(T number) {
    return appendNumber(static_cast<S64>(number));
  }
};

// A list of error entries: one per thread by default, one per ODBC handle in the framework.
class UtErrorKeeper {
 public:
  // Entries by native number, with the number's own state and message.
  UtError& addError(U32 number);
  UtError& addWarning(U32 number);
  // An entry whose state comes from a state class of the catalogue.
  UtError& addErrorWithClass(S32 stateClass, U32 number);
  // An entry with an explicit SQLSTATE and text (the text replaces the number's message).
  UtError& addErrorWithState(std::string_view state, U32 number, std::string_view text,
                             UtErrorKind kind = UtErrorKind::Error);
  // An entry for a standard ODBC state number, with an optional native number.
  UtError& addOdbcError(U32 odbcNumber, U32 native = 0, UtErrorKind kind = UtErrorKind::Error);

  U32 getLastErrorNumber() const { return Entries.empty() ? 0 : Entries.back().Number; }
  UtError* getLastError() { return Entries.empty() ? nullptr : &Entries.back(); }
  void clearLastError() {
    if (!Entries.empty()) Entries.pop_back();
  }
  // Turns the last entry into a warning (an operation that goes on after all).
  void setWarning() {
    if (Entries.empty()) return;
    UtError& e = Entries.back();
    e.Kind = UtErrorKind::Warning;
    if (e.State[0] != '0' || e.State[1] != '1') e.setState("01000");  // a warning is always class 01
  }
  void clear() { Entries.clear(); }
  size_t getCount() const { return Entries.size(); }
  bool hasErrors() const;  // any entry that is not a warning
  UtError& at(size_t i) { return Entries[i]; }
  const UtError& at(size_t i) const { return Entries[i]; }
  // Drops the entries from position `count` on.
  void truncate(size_t count) {
    if (count < Entries.size()) Entries.resize(count);
  }
  const std::vector<UtError>& entries() const { return Entries; }

 private:
  UtError& push(U32 number, UtErrorKind kind);
  std::vector<UtError> Entries;
};

// The current thread's list.
UtErrorKeeper& utCurrentErrors();

// Points the current thread's list at `list` for the scope's lifetime.
class UtErrorListScope {
 public:
  explicit UtErrorListScope(UtErrorKeeper& list);
  ~UtErrorListScope();
  UtErrorListScope(const UtErrorListScope&) = delete;
  UtErrorListScope& operator=(const UtErrorListScope&) = delete;

 private:
  UtErrorKeeper* Previous;
};

// Shorthands on the current thread's list.
inline UtError& utAddError(U32 number) { return utCurrentErrors().addError(number); }
inline UtError& utAddWarning(U32 number) { return utCurrentErrors().addWarning(number); }
inline U32 utLastErrorNumber() { return utCurrentErrors().getLastErrorNumber(); }
