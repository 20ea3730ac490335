// Shared helpers of the cursor tests: a table source over a temporary directory and a SQL
// runner that renders each row as "v1|v2|..." (NULL as "~").
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dbase/types/error_catalog.h"
#include "dbase/table/dbf_table_source.h"
#include "flat/sql_session.h"
#include "table_image_builder.h"

namespace dbftest {

using Rows = std::vector<std::string>;

// Turns one value into the text that expected rows are written in. Reals keep ten significant
// digits, so 0.1 + 0.2 renders as "0.3". Text is copied unescaped, so test data holding "|" or
// equal to "~" would read as a column break or a NULL.
inline std::string renderValue(const BaseValue& v) {
  char b[64];
  switch (v.Kind) {
    case BaseValueKind::Null: return "~";
    case BaseValueKind::Integer: return std::to_string(v.Int);
    case BaseValueKind::Real: std::snprintf(b, sizeof b, "%.10g", v.Real); return b;
    case BaseValueKind::Date:
      std::snprintf(b, sizeof b, "%04d-%02u-%02u", v.Stamp.Date.Year, unsigned{v.Stamp.Date.Month},
                    unsigned{v.Stamp.Date.Day});
      return b;
    case BaseValueKind::Timestamp:
      std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u", v.Stamp.Date.Year, unsigned{v.Stamp.Date.Month},
                    unsigned{v.Stamp.Date.Day}, unsigned{v.Stamp.Time.Hour}, unsigned{v.Stamp.Time.Minute},
                    unsigned{v.Stamp.Time.Second});
      return b;
    default: return std::string(v.text());
  }
}

inline std::string lastErrorDescription() {
  const UtError* e = utCurrentErrors().getLastError();
  return e ? std::to_string(e->Number) + " " + e->State + " " + e->Text : "(no error)";
}

// A DbfTableSource and a SQL session over one directory.
class SqlFixture {
 public:
  // Source must stay declared before Session: members are built in declaration order, and Session
  // is constructed from Source. The catalog is registered before open(), so it is in place for
  // errors raised while opening.
  explicit SqlFixture(DbfCursorSettings settings) : Source(std::move(settings)), Session(Source) {
    dbfRegisterErrorCatalog();
    EXPECT_EQ(Session.open(), UTSUCCESS);
  }
  // Runs `sql`; `ok` (when given) receives whether it succeeded, else failure is a test failure.
  Rows query(const std::string& sql, const std::vector<BaseValue>& params = {}, bool* ok = nullptr,
             std::unique_ptr<BaseResultSet>* keep = nullptr) {
    // Drops entries left by earlier statements, so a failure message describes this one.
    utCurrentErrors().clear();
    std::unique_ptr<FlatSqlStatement> st;
    UtStatus s = Session.prepare(sql, st);
    std::unique_ptr<BaseResultSet> rs;
    S64 count = 0;
    // A failed prepare skips execution, since st may still be empty then.
    if (s == UTSUCCESS) s = st->execute(params, rs, count);
    if (ok) *ok = s == UTSUCCESS;
    else EXPECT_EQ(s, UTSUCCESS) << sql << ": " << lastErrorDescription();
    Rows out;
    // A statement without a result set yields no rows and leaves *keep untouched.
    if (s != UTSUCCESS || !rs) return out;
    bool has = false;
    while (rs->fetchNext(has) == UTSUCCESS && has) {
      std::string row;
      for (U16 i = 0; i < rs->getColumnCount(); ++i) {
        BaseValue v;
        EXPECT_EQ(rs->getValue(i, v), UTSUCCESS);
        if (i) row += "|";
        row += renderValue(v);
      }
      out.push_back(row);
    }
    // The kept result set outlives this call, so its statement moves to Statements instead of
    // dying with the local st. Its rows have already been fetched by the loop above.
    if (keep) {
      *keep = std::move(rs);
      Statements.push_back(std::move(st));
    }
    return out;
  }
  DbfTableSource Source;
  FlatSqlSession Session;
  std::vector<std::unique_ptr<FlatSqlStatement>> Statements;
};

}  // namespace dbftest
