// Test support for record writing: a table directory with a connection's table source and
// SQL session (SqlFixture), statements with parameters, rows read back as text, and the
// table file's bytes.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/result_set.h"
#include "dbase/types/error_catalog.h"
#include "dbase/table/dbf_table_source.h"
#include "flat/sql_session.h"
#include "tests/dbase/table_image_builder.h"
#include "util/error.h"

namespace dbfwritetest {
using namespace dbftest;

// Binary mode keeps the bytes untranslated, so sizes and offsets match the file. A path that
// cannot be opened gives an empty vector.
inline std::vector<U8> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<U8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One connection: its table source and SQL session on a directory.
class SqlConnection {
 public:
  // Source is declared before Session, so it is built first and destroyed last; Session is built
  // on it and needs that order.
  explicit SqlConnection(DbfCursorSettings settings) : Source(std::move(settings)), Session(Source) {}
  DbfTableSource& source() { return Source; }
  FlatSqlSession& session() { return Session; }

  // Runs a data change; the row count, or -1 after a failure (the error stays on the list).
  S64 exec(const std::string& sql, const std::vector<BaseValue>& params = {}) {
    std::unique_ptr<FlatSqlStatement> st;
    if (Session.prepare(sql, st)) return -1;
    std::unique_ptr<BaseResultSet> rs;
    // The count starts at the failure value and is replaced when execute reports one.
    S64 rows = -1;
    if (st->execute(params, rs, rows)) return -1;
    return rows;
  }

  // Runs a query; each row as its values joined by '|' (NULL as "<null>").
  std::vector<std::string> rows(const std::string& sql, const std::vector<BaseValue>& params = {}) {
    std::vector<std::string> out;
    std::unique_ptr<FlatSqlStatement> st;
    if (Session.prepare(sql, st)) {
      ADD_FAILURE() << "prepare failed: " << lastErrorText();
      return out;
    }
    std::unique_ptr<BaseResultSet> rs;
    S64 count = 0;
    // A statement that runs but yields no result set also counts as a failed query here.
    if (st->execute(params, rs, count) || !rs) {
      ADD_FAILURE() << "query failed: " << lastErrorText();
      return out;
    }
    bool has = false;
    while (rs->fetchNext(has) == UTSUCCESS && has) {
      std::string row;
      for (U16 c = 0; c < rs->getColumnCount(); ++c) {
        BaseValue v;
        if (rs->getValue(c, v)) {
          ADD_FAILURE() << "getValue failed: " << lastErrorText();
          return out;
        }
        // The separator goes before each column but the first, so an empty text still keeps its
        // place: 'a', '' and 'b' give "a||b".
        if (c) row += '|';
        switch (v.Kind) {
          case BaseValueKind::Null: row += "<null>"; break;
          case BaseValueKind::Integer: row += std::to_string(v.Int); break;
          case BaseValueKind::Real: {
            char buffer[64];
            // Ten significant digits without trailing zeros: a stored "-1.500" reads back as
            // "-1.5", and binary noise such as 12.345600000000001 prints as 12.3456.
            std::snprintf(buffer, sizeof buffer, "%.10g", v.Real);
            row += buffer;
            break;
          }
          case BaseValueKind::Date:
          case BaseValueKind::Timestamp: {
            char buffer[64];
            const BaseTimestamp& t = v.Stamp;
            // A date prints as "2024-02-29"; a timestamp adds the time to whole seconds, as in
            // "2024-01-02 03:04:05".
            if (v.Kind == BaseValueKind::Date)
              std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", t.Date.Year, unsigned{t.Date.Month}, unsigned{t.Date.Day});
            else
              std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02u:%02u:%02u", t.Date.Year, unsigned{t.Date.Month},
                            unsigned{t.Date.Day}, unsigned{t.Time.Hour}, unsigned{t.Time.Minute}, unsigned{t.Time.Second});
            row += buffer;
            break;
          }
          default: row += std::string(v.text()); break;
        }
      }
      out.push_back(row);
    }
    return out;
  }

 private:
  DbfTableSource Source;
  FlatSqlSession Session;
};

// Dir is declared before Connections, so connections still open at the end of a test are destroyed
// before the directory object.
class SqlFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dbfRegisterErrorCatalog();
    utCurrentErrors().clear();
  }
  void TearDown() override {
    // A test can stop on a failed ASSERT between setting a fault and clearing it; clearing here
    // keeps that fault out of the next test.
    bosClearFaults();
    utCurrentErrors().clear();
  }
  DbfCursorSettings settings(DbfTableType type = DBF_DBASE_4, DbfLockingScheme scheme = UT_CLASSIC_LOCKING,
                             DbfLockingGranularity granularity = DBF_LOCK_RECORD) const {
    DbfCursorSettings s;
    s.Directory = Dir.Path;
    s.CreateType = type;
    s.LockingScheme = scheme;
    s.LockingGranularity = granularity;
    return s;
  }
  SqlConnection& connect(DbfCursorSettings s) {
    // The vector holds pointers, so a returned reference stays valid when further connections are
    // added. It ends with Connections.clear().
    Connections.push_back(std::make_unique<SqlConnection>(std::move(s)));
    return *Connections.back();
  }
  SqlConnection& connect() { return connect(settings()); }
  // The caller passes the bare table name, as used in SQL, and gets back what Dir.write returns,
  // which the tests use as the file's path.
  std::string writeTable(const std::string& name, const TableShape& shape) {
    return Dir.write(name + ".DBF", buildTable(shape));
  }

  TempDir Dir;
  std::vector<std::unique_ptr<SqlConnection>> Connections;
};

}  // namespace dbfwritetest
