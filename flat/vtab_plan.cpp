// The access-path choice of the "flat" virtual-table module (see vtab_plan.h).
#include "flat/vtab_plan.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "flat/number_text.h"

bool flatIsTextClass(FlatColumnClass c) { return c == FlatColumnClass::Text || c == FlatColumnClass::Memo; }
namespace {

// Whether a comparison under collation `coll` on a column of class `cls` is the one the scan
// and the key lookups make: RTRIM for CHAR columns (as declared), BINARY for the others.
bool collationIsPushable(const char* coll, FlatColumnClass cls) {
  return !coll || sqlite3_stricmp(coll, cls == FlatColumnClass::Text ? "RTRIM" : "BINARY") == 0;
}
}  // namespace

bool flatIsNumberClass(FlatColumnClass c) {
  return c == FlatColumnClass::Number || c == FlatColumnClass::Integer || c == FlatColumnClass::Logical;
}

// The LIKE prefix of a pattern "prefix%", or false when the pattern has another form.
bool flatLikePrefix(const char* pattern, std::string& prefix) {
  const std::string_view p(pattern ? pattern : "");
  if (p.empty() || p.back() != '%') return false;
  const std::string_view head = p.substr(0, p.size() - 1);
  if (head.find_first_of("%_") != std::string_view::npos) return false;
  for (unsigned char ch : head)
    if (ch >= 0x80) return false;  // SQLite folds only ASCII; keep non-ASCII to SQLite
  prefix = head;
  return true;
}


int flatBestIndex(const FlatPlanTable& table, sqlite3_index_info* info) {
  const F64 rows = std::max<F64>(1, table.Rows);
  std::string plan;
  int argv = 0;
  // rowid = n
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.usable && c.iColumn == -1 && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
      info->aConstraintUsage[i].argvIndex = 1;
      info->aConstraintUsage[i].omit = 1;
      info->idxNum = 1;
      info->estimatedCost = 1;
      info->estimatedRows = 1;
      info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
      return SQLITE_OK;
    }
  }
  // A keyed equality: a join column (RHS not a constant) or a text constant.
  int keyed = -1;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (!c.usable || c.iColumn < 0 || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    const FlatColumnClass cls = table.Columns[static_cast<size_t>(c.iColumn)];
    if (cls == FlatColumnClass::Memo || cls == FlatColumnClass::Blob) continue;
    if (!collationIsPushable(sqlite3_vtab_collation(info, i), cls)) continue;
    sqlite3_value* rhs = nullptr;
    if (sqlite3_vtab_rhs_value(info, i, &rhs) != SQLITE_OK) {
      keyed = i;
      break;
    }
  }
  F64 estimated = rows;
  if (keyed >= 0) {
    info->aConstraintUsage[keyed].argvIndex = ++argv;
    info->aConstraintUsage[keyed].omit = 0;  // SQLite re-checks: the lookup may give a superset
    plan += 'E';
    plan += std::to_string(info->aConstraint[keyed].iColumn) + ",";
    estimated = std::max<F64>(1, rows / 10);
  }
  // Constant comparisons evaluated in the scan.
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (i == keyed || !c.usable || c.iColumn < 0) continue;
    const FlatColumnClass cls = table.Columns[static_cast<size_t>(c.iColumn)];
    sqlite3_value* rhs = nullptr;
    if (sqlite3_vtab_rhs_value(info, i, &rhs) != SQLITE_OK || !rhs) continue;
    const int rhsType = sqlite3_value_type(rhs);
    char op = 0;
    switch (c.op) {
      case SQLITE_INDEX_CONSTRAINT_EQ: op = 'e'; break;
      case SQLITE_INDEX_CONSTRAINT_LT: op = 'l'; break;
      case SQLITE_INDEX_CONSTRAINT_LE: op = 'L'; break;
      case SQLITE_INDEX_CONSTRAINT_GT: op = 'g'; break;
      case SQLITE_INDEX_CONSTRAINT_GE: op = 'G'; break;
      case SQLITE_INDEX_CONSTRAINT_LIKE: op = 'K'; break;
      default: continue;
    }
    bool take = false;
    if (op == 'K') {
      std::string prefix;
      take = flatIsTextClass(cls) && rhsType == SQLITE_TEXT &&
             flatLikePrefix(reinterpret_cast<const char*>(sqlite3_value_text(rhs)), prefix);
    } else if (flatIsNumberClass(cls)) {
      take = rhsType == SQLITE_INTEGER || rhsType == SQLITE_FLOAT;
    } else if (cls == FlatColumnClass::Date || cls == FlatColumnClass::Timestamp || cls == FlatColumnClass::Text) {
      take = rhsType == SQLITE_TEXT && collationIsPushable(sqlite3_vtab_collation(info, i), cls);
      if (take && cls != FlatColumnClass::Text) {
        // DATE and DATETIME columns have numeric affinity: SQLite turns a constant that looks
        // like a number into one, and numbers sort before every text.
        const FlatNumber n = flatParseNumber(reinterpret_cast<const char*>(sqlite3_value_text(rhs)),
                                             static_cast<size_t>(sqlite3_value_bytes(rhs)));
        take = n.Kind == FlatNumberKind::Invalid;
      }
    }
    if (!take) continue;
    info->aConstraintUsage[i].argvIndex = ++argv;
    info->aConstraintUsage[i].omit = 1;
    plan += op;
    plan += std::to_string(c.iColumn) + ",";
    estimated = std::max<F64>(1, estimated / (op == 'e' ? 10 : 3));
  }
  info->idxNum = keyed >= 0 ? 2 : 0;
  info->idxStr = sqlite3_mprintf("%s", plan.c_str());
  info->needToFreeIdxStr = 1;
  info->estimatedRows = static_cast<sqlite3_int64>(estimated);
  info->estimatedCost = keyed >= 0 ? std::log2(rows) + estimated : rows;
  return SQLITE_OK;
}

