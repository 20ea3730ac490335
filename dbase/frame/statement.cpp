// The driver's statement: descriptor factories, special statements, the legacy-list test.
#include "dbase/frame/statement.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "dbase/ddl/alter_table.h"
#include "dbase/ddl/create_index.h"
#include "dbase/ddl/create_table.h"
#include "dbase/ddl/drop_index.h"
#include "dbase/ddl/drop_table.h"
#include "dbase/ddl/pack_table.h"
#include "dbase/ddl/verify_index.h"
#include "dbase/frame/connection.h"
#include "dbase/table/table_locks.h"
#include "flat/engine_errors.h"
#include "flat/syntax_error.h"
#include "util/error.h"
#include "util/tokenizer.h"

namespace {

constexpr size_t SPECIAL_TOKEN_SIZE = 80;
constexpr size_t OPTION_TOKEN_SIZE = 129;

// The whole word must match, with case ignored: "pack" and "Pack" count as PACK, "PACKS" does not.
bool sameWord(const char* token, const char* keyword) { return strcasecmp(token, keyword) == 0; }

}  // namespace

// The connection goes to the base class and is also kept here as a DbfConnection reference, which
// gives the methods its driver-specific settings without a cast. Nothing is copied, so the
// connection must outlive the statement.
DbfStatement::DbfStatement(DbfConnection& connection) : FlatStatement(connection), DbfOwner(connection) {}
DbfStatement::~DbfStatement() = default;

// The engine overrides below pass this bound to a DbfLockWaitScope. It is worked out anew on each
// call, so a changed query timeout counts from the next operation on.
U32 DbfStatement::lockWaitBound() const {
  const SQLULEN seconds = getQueryTimeout();
  // A query timeout of 0 means none is set, so the connection's own lock timeout applies as it
  // stands.
  if (seconds == 0) return DbfOwner.getLockTimeout();
  // Seconds become milliseconds, capped so that the product cannot wrap in 32 bits. 0xFFFFFFFF /
  // 1000 is 4294967: a timeout of 4294966 still gives 4294966000, while 4294967 or more gives
  // 0xFFFFFFFF.
  return seconds >= 0xFFFFFFFFu / 1000 ? 0xFFFFFFFFu : static_cast<U32>(seconds * 1000);
}

UtStatus DbfStatement::engineExecute(const std::vector<BaseValue>& params, std::unique_ptr<BaseResultSet>& result,
                                     S64& rowCount) {
  // The scope must be a named local: it has to live until the base call has returned, for the
  // bound to cover the locks taken during the work. The three row operations below follow the same
  // pattern.
  DbfLockWaitScope bound(lockWaitBound());
  return FlatStatement::engineExecute(params, result, rowCount);
}

UtStatus DbfStatement::engineUpdateRow(S64 key, const std::vector<U16>& columns, const std::vector<BaseValue>& values,
                                       S64& rowCount) {
  DbfLockWaitScope bound(lockWaitBound());
  return FlatStatement::engineUpdateRow(key, columns, values, rowCount);
}

UtStatus DbfStatement::engineDeleteRow(S64 key, S64& rowCount) {
  DbfLockWaitScope bound(lockWaitBound());
  return FlatStatement::engineDeleteRow(key, rowCount);
}

UtStatus DbfStatement::engineInsertRow(const std::vector<U16>& columns, const std::vector<BaseValue>& values,
                                       S64& rowCount) {
  DbfLockWaitScope bound(lockWaitBound());
  return FlatStatement::engineInsertRow(columns, values, rowCount);
}

// Each factory hands out a newly allocated descriptor and keeps no pointer to it, so the caller
// becomes its owner.
FlatDescriptor* DbfStatement::allocAlterTableDesc() { return new DbfAlterTableDesc(*this); }
// There is no descriptor for this statement; callers must expect null here.
FlatDescriptor* DbfStatement::allocUseDesc() { return nullptr; }
FlatDescriptor* DbfStatement::allocDropTableDesc() { return new DbfDropTableDesc(*this); }
FlatDescriptor* DbfStatement::allocCreateDesc() { return new DbfCreateDesc(*this); }
FlatDescriptor* DbfStatement::allocCrIndexDesc() { return new DbfCrIndexDesc(*this); }
FlatDescriptor* DbfStatement::allocDropIndexDesc() { return new DbfDropIndexDesc(*this); }

UtStatus DbfStatement::isOptionList(const std::string& text, bool& isList) { return dbfIsOptionList(text, isList); }

// Makes two passes over the same text, since the two forms need different token rules: first as a
// file name, then as ordinary tokens. A failure of the tokenizer leaves isList false.
UtStatus dbfIsOptionList(const std::string& text, bool& isList) {
  isList = false;
  char token[OPTION_TOKEN_SIZE];
  const char* p = text.c_str();
  if (buttoken(token, &p, UT_TOKEN_FILE_NAME, sizeof token)) return UTFAILURE;
  const size_t n = std::strlen(token);
  // An index file name first (any case of its extension: NDX, MDX, CDX, IDX, NTX).
  const auto upper = [&](size_t fromEnd) { return std::toupper(static_cast<unsigned char>(token[n - fromEnd])); };
  // Tests the last four characters from the end: a dot, any one character, D or T, then X. For
  // "emp.ndx" n is 7, token[3] is the dot, and the list is recognised. With n > 4 at least one
  // character must stand before the dot, so ".NDX" alone fails, and token[n - 4] is not read on
  // shorter tokens.
  if (n > 4 && upper(1) == 'X' && (upper(2) == 'D' || upper(2) == 'T') && token[n - 4] == '.') {
    isList = true;
    return UTSUCCESS;
  }
  // The first pass moved p past the file name, so the second starts again from the beginning.
  p = text.c_str();
  char second[OPTION_TOKEN_SIZE];
  if (buttoken(token, &p, UT_TOKEN_ORDINARY, sizeof token)) return UTFAILURE;
  if (buttoken(second, &p, UT_TOKEN_ORDINARY, sizeof second)) return UTFAILURE;
  // A text such as "NAME = value" is a list because its second token is the equals sign; "A, B" is
  // not.
  isList = std::strcmp(second, "=") == 0;
  return UTSUCCESS;
}

// The name is returned as a pointer to a string literal, so it stays valid after text is gone. On
// failure it is null and an error has been recorded.
UtStatus dbfSpecialStatementName(const std::string& text, const char*& statement) {
  statement = nullptr;
  char first[SPECIAL_TOKEN_SIZE];
  const char* p = text.c_str();
  if (buttoken(first, &p, UT_TOKEN_ORDINARY, sizeof first)) return UTFAILURE;
  // PACK is decided by its first word alone; what follows it is not examined here.
  if (sameWord(first, "PACK")) {
    statement = "PACK";
  } else if (sameWord(first, "VERIFY") || sameWord(first, "CREATE") || sameWord(first, "ADD") ||
             sameWord(first, "REMOVE")) {
    char second[SPECIAL_TOKEN_SIZE];
    // The second word is read only after a first word that needs one. A known first word with the
    // wrong partner, such as CREATE followed by VIEW, leaves statement null and ends in the syntax
    // error below.
    if (buttoken(second, &p, UT_TOKEN_ORDINARY, sizeof second)) return UTFAILURE;
    if (sameWord(first, "VERIFY") && sameWord(second, "INDEX")) statement = "VERIFY INDEX";
    else if (sameWord(first, "CREATE") && sameWord(second, "DATABASE")) statement = "CREATE DATABASE";
    else if (sameWord(first, "ADD") && sameWord(second, "TABLE")) statement = "ADD TABLE";
    else if (sameWord(first, "REMOVE") && sameWord(second, "TABLE")) statement = "REMOVE TABLE";
  }
  if (!statement) {
    // At most 60 characters of the text are quoted, which keeps the message short for a long
    // statement.
    const std::string_view shown(text.data(), std::min<size_t>(text.size(), 60));
    addFlatSyntaxError(DBF_ERR_UNKNOWN_STATEMENT) << ": " << shown;
    return UTFAILURE;
  }
  return UTSUCCESS;
}

// A null result comes with an error already recorded, either by the name test or by the last lines
// here. CREATE DATABASE, ADD TABLE and REMOVE TABLE are recognised as names but have no
// descriptor, so they reach the "not supported" error.
FlatDescriptor* DbfStatement::allocSpecialStmt(const std::string& text) {
  const char* statement = nullptr;
  if (dbfSpecialStatementName(text, statement)) return nullptr;
  if (std::strcmp(statement, "PACK") == 0) return new DbfPackDesc(DbfOwner);
  if (std::strcmp(statement, "VERIFY INDEX") == 0) return new DbfVerifyIndex(DbfOwner);
  flatAddError(FLAT_ERR_NOT_SUPPORTED, "Optional feature not implemented: ") << statement << " is not supported yet";
  return nullptr;
}
