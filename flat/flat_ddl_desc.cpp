// The engine's standard CREATE TABLE and DROP TABLE grammars; see flat_ddl_desc.h.
#include "flat/flat_ddl_desc.h"

#include <cctype>
#include <charconv>

#include "flat/engine_errors.h"
#include "flat/sql_lexer.h"

namespace {

// Turns the text of CREATE, ALTER and DROP TABLE into descriptor fields. Each parse() lexes the
// whole text once and then walks the tokens with one index, pos, which the helpers advance past
// what they accept; the first error is recorded and ends the parse. The walk relies on the token
// vector ending in an End token, because it reads t[pos] without a bounds check and looks further
// ahead only past tokens that have already matched. CREATE and ALTER share parseColumn, and all
// three statements share flatParseTableName.
UtStatus syntax(const FlatToken& at, std::string_view expected) {
  UtError& e = flatAddError(FLAT_ERR_SYNTAX, "syntax error: expected ");
  e << expected;
  if (at.Kind == FlatTokenKind::End) e << " at the end of the statement";
  else e << " at \"" << at.Text << "\"";
  return UTFAILURE;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Ends the type's words in parseColumn: in `A CHAR NOT NULL` the type is CHAR. The list includes
// words parseColumn has no branch for, such as CHECK and COLLATE; they end the column there, and
// the calling parse() then reports a syntax error at that word.
bool isConstraintWord(const FlatToken& t) {
  for (const char* w : {"NOT", "NULL", "DEFAULT", "PRIMARY", "UNIQUE", "CONSTRAINT", "CHECK", "REFERENCES",
                        "COLLATE", "AUTOINCREMENT", "IDENTITY"})
    if (t.isWord(w)) return true;
  return false;
}

// Accepts only a token that is digits throughout and fits a U16: 65535 passes, 65536 does not.
// `out` is left untouched on failure.
bool readNumber(const FlatToken& t, U16& out) {
  if (t.Kind != FlatTokenKind::Number) return false;
  unsigned value = 0;
  const auto r = std::from_chars(t.Text.data(), t.Text.data() + t.Text.size(), value);
  if (r.ec != std::errc() || r.ptr != t.Text.data() + t.Text.size() || value > 0xFFFF) return false;
  out = static_cast<U16>(value);
  return true;
}

// A literal after DEFAULT: a string, a number (with a sign), a word (NULL, TRUE, a function
// name) or a parenthesised expression, kept as text.
bool readDefault(const std::vector<FlatToken>& t, size_t& pos, std::string_view text, std::string& out) {
  const size_t begin = t[pos].Begin;
  if (t[pos].isPunct('(')) {
    int depth = 0;
    do {
      // Without this test an unclosed parenthesis would run pos past the last token.
      if (t[pos].Kind == FlatTokenKind::End) return false;
      if (t[pos].isPunct('(')) ++depth;
      if (t[pos].isPunct(')')) --depth;
      ++pos;
    } while (depth > 0);
  } else {
    if (t[pos].isPunct('-') || t[pos].isPunct('+')) ++pos;
    // Punctuation here, such as the comma in `A INT DEFAULT, B INT`, means that no value was
    // written.
    if (t[pos].Kind == FlatTokenKind::End || t[pos].Kind == FlatTokenKind::Punct) return false;
    ++pos;
  }
  // Cut from the statement by offsets instead of being joined from tokens, so the spacing
  // survives: DEFAULT (1 + 2) is kept as "(1 + 2)". `text` must therefore be the very text that
  // `t` was lexed from.
  out = std::string(text.substr(begin, t[pos - 1].End - begin));
  return true;
}

// ( name, ... ) of a table constraint: marks the named columns.
bool readConstraintColumns(const std::vector<FlatToken>& t, size_t& pos, std::vector<FlatColumnDefinition>& columns,
                           bool primary) {
  // syntax() returns UTFAILURE, so the comparison records the error and yields the false this
  // function must return.
  if (!t[pos].isPunct('(')) return syntax(t[pos], "\"(\"") == UTSUCCESS;
  ++pos;
  while (true) {
    if (!t[pos].isName()) return syntax(t[pos], "a column name") == UTSUCCESS;
    const std::string name = t[pos].name();
    bool found = false;
    for (FlatColumnDefinition& c : columns) {
      // Only columns read so far can match, so a constraint has to follow the definitions of the
      // columns it names.
      if (flatEqualsIgnoreCase(c.Name, name)) {
        (primary ? c.PrimaryKey : c.Unique) = true;
        found = true;
      }
    }
    if (!found) {
      flatAddError(FLAT_ERR_SYNTAX, "the constraint names a column the table does not have: ") << name;
      return false;
    }
    ++pos;
    if (t[pos].isPunct(',')) {
      ++pos;
      continue;
    }
    if (t[pos].isPunct(')')) {
      ++pos;
      return true;
    }
    return syntax(t[pos], "\",\" or \")\"") == UTSUCCESS;
  }
}

}  // namespace

bool flatParseTableName(const std::vector<FlatToken>& t, size_t& pos, std::string_view extension,
                        std::string& qualifier, std::string& name, std::string& givenExtension) {
  qualifier.clear();
  givenExtension.clear();
  if (!t[pos].isName()) return syntax(t[pos], "a table name") == UTSUCCESS;
  name = t[pos++].name();
  if (t[pos].isPunct('.') && t[pos + 1].isName()) {
    const std::string second = t[pos + 1].name();
    // With extension DBF, `T.DBF` is table T with its extension, not table DBF in directory T. If
    // another name part follows, the first part is a qualifier after all: `D.DBF.DBF` is table DBF
    // in D. A quoted second part is never taken as the extension.
    if (t[pos + 1].Kind == FlatTokenKind::Word && flatEqualsIgnoreCase(second, extension) &&
        !(t[pos + 2].isPunct('.') && t[pos + 3].isName())) {
      givenExtension = second;
      pos += 2;
      return true;
    }
    qualifier = name;
    name = second;
    pos += 2;
    // After a qualifier, a third part can only be the extension, as in `D.T.DBF`. Anything else
    // stays at pos, where the calling parse() rejects it.
    if (t[pos].isPunct('.') && t[pos + 1].Kind == FlatTokenKind::Word &&
        flatEqualsIgnoreCase(t[pos + 1].Text, extension)) {
      givenExtension = std::string(t[pos + 1].Text);
      pos += 2;
    }
  }
  // A quoted identifier can be empty, so isName() alone does not prove there is a name. pos has
  // already moved on, hence the step back for the error's place.
  if (name.empty()) return syntax(t[pos - 1], "a table name") == UTSUCCESS;
  return true;
}

bool FlatCreateDesc::parseColumn(const std::vector<FlatToken>& t, size_t& pos, std::string_view text,
                                 FlatColumnDefinition& c) {
  if (!t[pos].isName()) return !syntax(t[pos], "a column name");
  c.Quoted = t[pos].Kind == FlatTokenKind::QuotedName;
  c.Name = t[pos].name();
  if (c.Name.empty()) return !syntax(t[pos], "a column name");
  // Quoting a name bypasses the driver's check. The hook has recorded its own error, so none is
  // added here.
  if (!c.Quoted && canCreateColumnName(c.Name)) return false;
  ++pos;
  // The type's words.
  while (t[pos].Kind == FlatTokenKind::Word && !isConstraintWord(t[pos])) {
    if (!c.TypeName.empty()) c.TypeName += ' ';
    c.TypeName += upper(t[pos].Text);
    ++pos;
  }
  if (c.TypeName.empty()) return !syntax(t[pos], "a data type");
  if (t[pos].isPunct('(')) {
    ++pos;
    if (!readNumber(t[pos], c.Width)) return !syntax(t[pos], "a width");
    // Tells a written width of 0 from no width at all; HasScale does the same for the scale.
    c.HasWidth = true;
    ++pos;
    if (t[pos].isPunct(',')) {
      ++pos;
      if (!readNumber(t[pos], c.Scale)) return !syntax(t[pos], "a scale");
      c.HasScale = true;
      ++pos;
    }
    if (!t[pos].isPunct(')')) return !syntax(t[pos], "\")\" after the width");
    ++pos;
  }
  // Column constraints.
  while (true) {
    if (t[pos].isWord("NOT") && t[pos + 1].isWord("NULL")) {
      c.AllowNull = false;
      c.NullGiven = true;
      pos += 2;
    } else if (t[pos].isWord("NULL")) {
      c.AllowNull = true;
      c.NullGiven = true;
      ++pos;
    } else if (t[pos].isWord("DEFAULT")) {
      ++pos;
      if (!readDefault(t, pos, text, c.DefaultValue)) return !syntax(t[pos], "a default value");
    } else if (t[pos].isWord("PRIMARY") && t[pos + 1].isWord("KEY")) {
      c.PrimaryKey = true;
      pos += 2;
    } else if (t[pos].isWord("UNIQUE")) {
      c.Unique = true;
      ++pos;
    } else {
      // A lone NOT, or PRIMARY without KEY, also ends up here unconsumed and is reported by the
      // caller as a syntax error.
      break;
    }
  }
  // Looked up last, so a syntax error within the column is reported before an unknown type.
  return lookUpType(c.TypeName, c.TypeInfoRow);
}

UtStatus FlatCreateDesc::parse(std::string_view text) {
  // A descriptor can be parsed again, so old columns must go; flatParseTableName resets the
  // qualifier and extension itself.
  ColumnDefinitions.clear();
  const std::vector<FlatToken> t = flatLexSql(text);
  size_t pos = 0;
  if (!t[pos].isWord("CREATE")) return syntax(t[pos], "CREATE");
  ++pos;
  if (!t[pos].isWord("TABLE")) return syntax(t[pos], "TABLE");
  ++pos;
  if (!flatParseTableName(t, pos, tableExtension(), Qualifier, TableName, Extension)) return UTFAILURE;
  if (!t[pos].isPunct('(')) return syntax(t[pos], "\"(\" after the table name");
  ++pos;
  while (true) {
    // These two words always start a table constraint, so a column cannot have either as its bare
    // name.
    if (t[pos].isWord("PRIMARY") || t[pos].isWord("UNIQUE")) {
      const bool primary = t[pos].isWord("PRIMARY");
      ++pos;
      if (primary) {
        if (!t[pos].isWord("KEY")) return syntax(t[pos], "KEY");
        ++pos;
      }
      if (!readConstraintColumns(t, pos, ColumnDefinitions, primary)) return UTFAILURE;
    } else {
      FlatColumnDefinition c;
      if (!parseColumn(t, pos, text, c)) return UTFAILURE;
      ColumnDefinitions.push_back(std::move(c));
    }
    if (t[pos].isPunct(',')) {
      ++pos;
      continue;
    }
    if (t[pos].isPunct(')')) {
      ++pos;
      break;
    }
    return syntax(t[pos], "\",\" or \")\"");
  }
  if (t[pos].isPunct(';')) ++pos;
  if (t[pos].Kind != FlatTokenKind::End) return syntax(t[pos], "the end of the statement");
  return UTSUCCESS;
}

UtStatus FlatAlterTableDesc::parse(std::string_view text) {
  AddColumns.clear();
  DropColumn.clear();
  const std::vector<FlatToken> t = flatLexSql(text);
  size_t pos = 0;
  if (!t[pos].isWord("ALTER")) return syntax(t[pos], "ALTER");
  ++pos;
  if (!t[pos].isWord("TABLE")) return syntax(t[pos], "TABLE");
  ++pos;
  std::string extension;
  // The CREATE descriptor lends only its column grammar and driver hooks; the parsed columns go
  // into AddColumns, not into it.
  FlatCreateDesc& rules = columnRules();
  if (!flatParseTableName(t, pos, rules.getTableExtension(), Qualifier, TableName, extension)) return UTFAILURE;
  if (t[pos].isWord("DROP")) {
    ++pos;
    if (t[pos].isWord("COLUMN")) ++pos;
    if (!t[pos].isName()) return syntax(t[pos], "a column name");
    DropColumn = t[pos++].name();
  } else if (t[pos].isWord("ADD")) {
    ++pos;
    const bool list = t[pos].isPunct('(');
    if (list) ++pos;
    while (true) {
      if (t[pos].isWord("COLUMN")) ++pos;
      FlatColumnDefinition c;
      if (!rules.parseColumn(t, pos, text, c)) return UTFAILURE;
      AddColumns.push_back(std::move(c));
      if (!t[pos].isPunct(',')) break;
      ++pos;
      // Only the form without parentheses may repeat the keyword: `ADD A INT, ADD B INT` is
      // accepted, `ADD (A INT, ADD B INT)` is not.
      if (!list && t[pos].isWord("ADD")) ++pos;
    }
    if (list) {
      if (!t[pos].isPunct(')')) return syntax(t[pos], "\")\"");
      ++pos;
    }
  } else {
    return syntax(t[pos], "ADD or DROP");
  }
  if (t[pos].isPunct(';')) ++pos;
  if (t[pos].Kind != FlatTokenKind::End) return syntax(t[pos], "the end of the statement");
  return UTSUCCESS;
}

UtStatus FlatDropTableDesc::parse(std::string_view text) {
  const std::vector<FlatToken> t = flatLexSql(text);
  size_t pos = 0;
  if (!t[pos].isWord("DROP")) return syntax(t[pos], "DROP");
  ++pos;
  if (!t[pos].isWord("TABLE")) return syntax(t[pos], "TABLE");
  ++pos;
  std::string extension;
  if (!flatParseTableName(t, pos, tableExtension(), Qualifier, TableName, extension)) return UTFAILURE;
  if (t[pos].isPunct(';')) ++pos;
  if (t[pos].Kind != FlatTokenKind::End) return syntax(t[pos], "the end of the statement");
  // The driver is asked only once the whole statement has parsed, and its answer becomes the
  // result of parse().
  return canDropTableName(Qualifier, TableName);
}
