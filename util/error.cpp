/*
 * Builds error entries and picks the list they go to. The add calls append through push and return
 * a reference to the new entry, so a caller can extend its text with <<; that reference may dangle
 * once the list grows again. The message catalogue is one pointer shared by the threads, while the
 * choice of list is kept per thread.
 */
#include "util/error.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Not owned: nothing here deletes the catalogue, so it must live as long as it is registered.
std::atomic<const UtErrorCatalog*> Catalog{nullptr};

thread_local UtErrorKeeper ThreadDefaultList;
// Null selects ThreadDefaultList.
thread_local UtErrorKeeper* ThreadCurrentList = nullptr;

std::string defaultMessage(U32 number) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "error %u", number);
  return buf;
}

}  // namespace

void utSetErrorCatalog(const UtErrorCatalog* catalog) { Catalog.store(catalog); }
const UtErrorCatalog* utGetErrorCatalog() { return Catalog.load(); }

void UtError::setState(std::string_view state) {
  // State holds five characters and the NUL, so a longer state is cut to five.
  size_t n = std::min<size_t>(state.size(), 5);
  std::memcpy(State, state.data(), n);
  State[n] = '\0';
}

UtError& UtError::operator<<(std::string_view text) {
  Text.append(text);
  return *this;
}

UtError& UtError::appendNumber(S64 number) {
  Text.append(std::to_string(number));
  return *this;
}

UtError& UtErrorKeeper::push(U32 number, UtErrorKind kind) {
  Entries.emplace_back();
  UtError& e = Entries.back();
  e.Number = number;
  e.Kind = kind;
  return e;
}

UtError& UtErrorKeeper::addError(U32 number) {
  UtError& e = push(number, UtErrorKind::Error);
  // Loaded once, so message and state come from the same catalogue even if another is registered
  // meanwhile.
  const UtErrorCatalog* c = Catalog.load();
  const char* msg = c ? c->messageFor(number) : nullptr;
  const char* state = c ? c->stateFor(number) : nullptr;
  e.Text = msg ? msg : defaultMessage(number);
  e.setState(state ? state : "HY000");
  return e;
}

UtError& UtErrorKeeper::addWarning(U32 number) {
  // Made as an error first to get the number's own text and state. A state such as 01004 is kept,
  // while 22001 becomes 01000.
  UtError& e = addError(number);
  e.Kind = UtErrorKind::Warning;
  if (e.State[0] != '0' || e.State[1] != '1') e.setState("01000");  // a warning is always class 01
  return e;
}

UtError& UtErrorKeeper::addErrorWithClass(S32 stateClass, U32 number) {
  UtError& e = addError(number);
  const UtErrorCatalog* c = Catalog.load();
  const char* state = c ? c->stateForClass(stateClass) : nullptr;
  // When the class is unknown, the state set by addError stays.
  if (state) e.setState(state);
  return e;
}

UtError& UtErrorKeeper::addErrorWithState(std::string_view state, U32 number, std::string_view text,
                                          UtErrorKind kind) {
  UtError& e = push(number, kind);
  e.setState(state);
  e.Text.assign(text);
  return e;
}

UtError& UtErrorKeeper::addOdbcError(U32 odbcNumber, U32 native, UtErrorKind kind) {
  const UtErrorCatalog* c = Catalog.load();
  const char* state = c ? c->stateForOdbcNumber(odbcNumber) : nullptr;
  // The native number's message is preferred, then that of the ODBC number; the last resort, error
  // N, shows the ODBC number and not the native one.
  const char* msg = native && c ? c->messageFor(native) : nullptr;
  if (!msg && c) msg = c->messageForOdbcNumber(odbcNumber);
  UtError& e = push(native, kind);
  e.setState(state ? state : (kind == UtErrorKind::Warning ? "01000" : "HY000"));
  e.Text = msg ? msg : defaultMessage(odbcNumber);
  return e;
}

bool UtErrorKeeper::hasErrors() const {
  return std::any_of(Entries.begin(), Entries.end(), [](const UtError& e) { return !e.isWarning(); });
}

UtErrorKeeper& utCurrentErrors() { return ThreadCurrentList ? *ThreadCurrentList : ThreadDefaultList; }

// Remembering the previous list lets scopes nest; they must end in reverse order and on the thread
// that made them.
UtErrorListScope::UtErrorListScope(UtErrorKeeper& list) : Previous(ThreadCurrentList) {
  ThreadCurrentList = &list;
}

UtErrorListScope::~UtErrorListScope() { ThreadCurrentList = Previous; }
