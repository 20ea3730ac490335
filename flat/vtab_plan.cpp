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
// Whether constraint `i` compares its column with a value the scan or a key can take: numbers
// for number columns, texts for the others (not a number-like text on a DATE column, which
// SQLite turns into a number). `rhs` may be null (the value comes at xFilter).
bool valueFits(FlatColumnClass cls, sqlite3_value* rhs) {
  if (!rhs) return true;
  const int rhsType = sqlite3_value_type(rhs);
  if (flatIsNumberClass(cls)) return rhsType == SQLITE_INTEGER || rhsType == SQLITE_FLOAT;
  if (cls == FlatColumnClass::Date || cls == FlatColumnClass::Timestamp || cls == FlatColumnClass::Text) {
    if (rhsType != SQLITE_TEXT) return false;
    if (cls == FlatColumnClass::Text) return true;
    // DATE and DATETIME columns have numeric affinity: SQLite turns a constant that looks
    // like a number into one, and numbers sort before every text.
    const FlatNumber n = flatParseNumber(reinterpret_cast<const char*>(sqlite3_value_text(rhs)),
                                         static_cast<size_t>(sqlite3_value_bytes(rhs)));
    return n.Kind == FlatNumberKind::Invalid;
  }
  return false;
}

// The best range scan over one of the table's indexes for the usable constraints.
struct IndexChoice {
  int Index = -1;
  F64 Cost = 0;
  F64 Rows = 0;
  std::vector<std::pair<int, char>> Bounds;  // constraint, op letter (vtab_plan.h)
  bool OrdersBy = false;
};

bool hasAsciiLetter(const std::string& s) {
  for (unsigned char ch : s)
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) return true;
  return false;
}

IndexChoice planOneIndex(const FlatPlanTable& table, int k, sqlite3_index_info* info, F64 rows) {
  IndexChoice choice;
  const FlatFileIndex& ix = *table.Indexes[static_cast<size_t>(k)];
  if (!ix.Usable || ix.Parts.empty()) return choice;
  const FlatIndexKeyPart& part = ix.Parts[0];
  if (part.Column < 0 || static_cast<size_t>(part.Column) >= table.Columns.size()) return choice;
  const FlatColumnClass cls = table.Columns[static_cast<size_t>(part.Column)];
  if (cls == FlatColumnClass::Memo || cls == FlatColumnClass::Blob) return choice;
  int eq = -1, lower = -1, upper = -1, like = -1, isNull = -1;
  char lowerOp = 0, upperOp = 0;
  size_t likeLength = 0;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (!c.usable || c.iColumn != part.Column) continue;
    if (c.op == SQLITE_INDEX_CONSTRAINT_ISNULL) {
      if (part.IsNull && isNull < 0) isNull = i;
      continue;
    }
    sqlite3_value* rhs = nullptr;
    const bool constant = sqlite3_vtab_rhs_value(info, i, &rhs) == SQLITE_OK && rhs;
    if (c.op == SQLITE_INDEX_CONSTRAINT_LIKE) {
      std::string prefix;
      if (!part.Like || like >= 0 || !constant || !flatIsTextClass(cls) || sqlite3_value_type(rhs) != SQLITE_TEXT ||
          !flatLikePrefix(reinterpret_cast<const char*>(sqlite3_value_text(rhs)), prefix) || prefix.empty() ||
          prefix.find('\\') != std::string::npos)
        continue;
      // SQLite's LIKE ignores the case of ASCII letters: only a folded key holds every case
      // of a prefix with letters together.
      if (!part.FoldsUpper && !part.FoldsLower && hasAsciiLetter(prefix)) continue;
      like = i;
      likeLength = prefix.size();
      continue;
    }
    if (!collationIsPushable(sqlite3_vtab_collation(info, i), cls) || !valueFits(cls, constant ? rhs : nullptr)) continue;
    switch (c.op) {
      case SQLITE_INDEX_CONSTRAINT_EQ:
        if (part.Equality && eq < 0) eq = i;
        break;
      case SQLITE_INDEX_CONSTRAINT_GT:
      case SQLITE_INDEX_CONSTRAINT_GE:
        if (part.Range && constant && lower < 0) {
          lower = i;
          lowerOp = c.op == SQLITE_INDEX_CONSTRAINT_GT ? 'b' : 'B';
        }
        break;
      case SQLITE_INDEX_CONSTRAINT_LT:
      case SQLITE_INDEX_CONSTRAINT_LE:
        if (part.Range && constant && upper < 0) {
          upper = i;
          upperOp = c.op == SQLITE_INDEX_CONSTRAINT_LT ? 'a' : 'A';
        }
        break;
      default: break;
    }
  }
  const bool ordersBy = part.OrderBy && info->nOrderBy == 1 && info->aOrderBy[0].iColumn == part.Column &&
                        !info->aOrderBy[0].desc;
  F64 est = rows;
  if (eq >= 0) {
    choice.Bounds.push_back({eq, 'q'});
    est = ix.AnsiUnique && ix.Parts.size() == 1 ? 1 : rows / 10;
  } else if (isNull >= 0) {
    choice.Bounds.push_back({isNull, 'n'});
    est = rows / 10;
  } else if (lower >= 0 || upper >= 0) {
    if (lower >= 0) choice.Bounds.push_back({lower, lowerOp});
    if (upper >= 0) choice.Bounds.push_back({upper, upperOp});
    est = rows / (lower >= 0 && upper >= 0 ? 9 : 3);
  } else if (like >= 0) {
    choice.Bounds.push_back({like, 'k'});
    est = rows / std::pow(4.0, static_cast<F64>(std::min<size_t>(likeLength, 4)));
  } else if (!ordersBy) {
    return choice;
  }
  est = std::max<F64>(1, est);
  choice.Index = k;
  choice.Rows = est;
  choice.OrdersBy = ordersBy;
  // A key walk and one read by record number for each row found.
  choice.Cost = std::log2(rows) + (choice.Bounds.size() == 1 && (eq >= 0 || isNull >= 0) ? 1.0 : 1.5) * est;
  return choice;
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
      info->idxNum = FLAT_PLAN_ROWID;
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
  // The best index range, against the scan (or key array) and the sort it may save.
  IndexChoice best;
  for (size_t k = 0; k < table.Indexes.size(); ++k) {
    IndexChoice choice = planOneIndex(table, static_cast<int>(k), info, rows);
    if (choice.Index >= 0 && (best.Index < 0 || choice.Cost < best.Cost)) best = std::move(choice);
  }
  const F64 keyedRows = std::max<F64>(1, rows / 10);
  F64 baseline = keyed >= 0 ? std::log2(rows) + keyedRows : rows;
  if (best.OrdersBy) {
    const F64 sorted = keyed >= 0 ? keyedRows : rows;
    baseline += sorted * std::log2(std::max<F64>(2, sorted));
  }
  const bool useIndex = best.Index >= 0 && best.Cost <= baseline;
  std::vector<bool> taken(static_cast<size_t>(std::max(info->nConstraint, 0)), false);
  F64 estimated = rows;
  if (useIndex) {
    keyed = -1;
    plan = "I" + std::to_string(best.Index) + ":" +
           std::to_string(table.Indexes[static_cast<size_t>(best.Index)]->Parts[0].Column) + (best.OrdersBy ? "o;" : ";");
    for (const auto& [i, op] : best.Bounds) {
      taken[static_cast<size_t>(i)] = true;
      if (op != 'n') info->aConstraintUsage[i].argvIndex = ++argv;
      info->aConstraintUsage[i].omit = 0;  // SQLite re-checks: the keys give a superset
      plan += op;
      plan += std::to_string(info->aConstraint[i].iColumn) + ",";
    }
    estimated = best.Rows;
    if (best.OrdersBy) info->orderByConsumed = 1;
  } else if (keyed >= 0) {
    taken[static_cast<size_t>(keyed)] = true;
    info->aConstraintUsage[keyed].argvIndex = ++argv;
    info->aConstraintUsage[keyed].omit = 0;  // SQLite re-checks: the lookup may give a superset
    plan += 'E';
    plan += std::to_string(info->aConstraint[keyed].iColumn) + ",";
    estimated = keyedRows;
  }
  // Constant comparisons evaluated in the scan.
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (taken[static_cast<size_t>(i)] || !c.usable || c.iColumn < 0) continue;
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
    } else {
      take = valueFits(cls, rhs) && (flatIsNumberClass(cls) || collationIsPushable(sqlite3_vtab_collation(info, i), cls));
    }
    if (!take) continue;
    info->aConstraintUsage[i].argvIndex = ++argv;
    info->aConstraintUsage[i].omit = 1;
    plan += op;
    plan += std::to_string(c.iColumn) + ",";
    estimated = std::max<F64>(1, estimated / (op == 'e' ? 10 : 3));
  }
  info->idxNum = useIndex ? FLAT_PLAN_INDEX : keyed >= 0 ? FLAT_PLAN_KEY_ARRAY : FLAT_PLAN_SCAN;
  info->idxStr = sqlite3_mprintf("%s", plan.c_str());
  info->needToFreeIdxStr = 1;
  info->estimatedRows = static_cast<sqlite3_int64>(estimated);
  info->estimatedCost = useIndex ? best.Cost : keyed >= 0 ? std::log2(rows) + estimated : rows;
  return SQLITE_OK;
}
