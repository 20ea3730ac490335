// The legacy clause after a table name: "KEYWORD = value, ..." options, then index items
// ("/ tag", "file", "file.mdx / tag", "file / USE") separated by commas.
#include <string>

#include "base/native_errors.h"
#include "dbase/table/dbf_cursor.h"
#include "dbase/table/dbf_table_source.h"
#include "flat/syntax_error.h"
#include "util/error.h"
#include "util/find_files.h"
#include "util/path.h"
#include "util/tokenizer.h"

namespace {

// Parses the text after a table name into settings of the cursor and a list of index names.
// Options come first and take effect as each is read; the first item without an equals sign starts
// the index items, and options are not recognized after that. Each index file is looked up on disk
// and checked against the database before its name is added. The tokenizer moves one shared read
// pointer, so looking ahead is done on a copy of it.
constexpr size_t LEGACY_TOKEN_SIZE = 80;
constexpr size_t LEGACY_NAME_SIZE = UT_MAX_PATH + 1;

// Removes identifier quotes ("tag", [tag], `tag`, 'tag').
std::string unquote(std::string_view s) {
  // With fewer than two characters there is no pair to remove: a lone quote would otherwise match
  // itself as both ends.
  if (s.size() >= 2) {
    const char a = s.front(), b = s.back();
    if ((a == '"' && b == '"') || (a == '\'' && b == '\'') || (a == '[' && b == ']') || (a == '`' && b == '`'))
      return std::string(s.substr(1, s.size() - 2));
  }
  return std::string(s);
}

// The index file an item names, beside the table unless it has a directory of its own; a name
// without an extension is tried with each index extension. Any case of the name matches.
bool findIndexFile(std::string_view tablePath, const std::string& file, std::string& found) {
  std::string directory;
  // Only a leading slash keeps the table's directory out; "sub/a.ndx" is still taken below it. The
  // slash stays on the directory, so "/data/cust.dbf" with "a.ndx" gives "/data/a.ndx".
  if (file.empty() || file.front() != '/') {
    const size_t slash = tablePath.rfind('/');
    directory = slash == std::string_view::npos ? std::string() : std::string(tablePath.substr(0, slash + 1));
  }
  if (!bosGetExtension(file).empty() && file.find('.') != std::string::npos)
    return bosFindFileIgnoringCase(directory + file, &found);
  // The order decides between files of the same base name: with both a.ndx and a.cdx present, "a"
  // finds a.ndx.
  for (const char* extension : {"NDX", "MDX", "NTX", "IDX", "CDX"}) {
    std::string candidate;
    if (bospath(directory, file, extension, &candidate) == UTSUCCESS && bosFindFileIgnoringCase(candidate, &found))
      return true;
  }
  return false;
}

UtStatus separatorError(std::string_view expected) {
  addFlatSyntaxError(DBF_ERR_LEGACY_SEPARATOR) << " \"" << expected << "\"";
  return UTFAILURE;
}

}  // namespace

// Settings and index names are stored as the text is read, so a failure further on does not undo
// those already stored.
UtStatus DbfCursor::parseLegacyFromClause(std::string_view tablePath, FlatGlobalInfo& globalInfo,
                                          std::string_view legacyText) {
  // buttoken reads NUL-terminated text.
  const std::string text(legacyText);
  const char* p = text.c_str();
  char token[LEGACY_TOKEN_SIZE];
  char value[LEGACY_TOKEN_SIZE];
  char name[LEGACY_NAME_SIZE];

  // Options: keyword = value, separated by commas.
  while (true) {
    const char* itemStart = p;
    if (buttoken(token, &p, UT_TOKEN_ORDINARY, sizeof token)) return UTFAILURE;
    if (!*token) return UTSUCCESS;
    // The lookahead has its own pointer and buffer, so token still holds the keyword and p can go
    // back if no "=" follows.
    const char* afterKeyword = p;
    char equals[LEGACY_TOKEN_SIZE];
    if (buttoken(equals, &afterKeyword, UT_TOKEN_ORDINARY, sizeof equals)) return UTFAILURE;
    if (std::string_view(equals) != "=") {
      // In "/ tag" the second token is "tag", not "=", so p returns to the "/" and the loop below
      // reads the item again by file name rules.
      p = itemStart;  // not an option: the index items begin here
      break;
    }
    p = afterKeyword;
    if (buttoken(value, &p, UT_TOKEN_ORDINARY, sizeof value)) return UTFAILURE;
    // Both are views into the token buffers and hold only until token is read again for the
    // separator.
    const std::string_view keyword(token), v(value);
    if (keyword == "COMPATIBILITY") {
      globalInfo.setAnsiSql(v != "DBASE");
    } else if (keyword == "CHARSET") {
      if (v != "WINDOWS" && v != "ANSI" && !Source->getSettings().isTranslationDllLoaded())
        addNativeResourceWarning(DBF_WARN_CHARSET) << " " << v;
    } else if (keyword == "LOCKING") {
      // Any other value leaves the granularity as it was.
      if (v == "RECORD") LockingGranularity = DBF_LOCK_RECORD;
      else if (v == "FILE") LockingGranularity = DBF_LOCK_FILE;
      else if (v == "NONE") LockingGranularity = DBF_LOCK_NONE;
    } else if (keyword == "RECORDS") {
      if (v == "DELETED") {
        // DELETED hides the records that are not deleted, while ALL only adds the deleted ones to
        // what is shown.
        ShowUnDel = false;
        ShowDel = true;
      } else if (v == "ALL") {
        ShowDel = true;
      }
    } else {
      addFlatSyntaxError(DBF_ERR_LEGACY_KEYWORD) << " " << keyword;
      return UTFAILURE;
    }
    if (buttoken(token, &p, UT_TOKEN_ORDINARY, sizeof token)) return UTFAILURE;
    if (!*token) return UTSUCCESS;
    if (std::string_view(token) != ",") return separatorError(")");
  }

  // Index items.
  while (true) {
    if (buttoken(name, &p, UT_TOKEN_FILE_NAME, sizeof name)) return UTFAILURE;
    if (!*name) return separatorError(")");  // a comma with nothing after it
    if (std::string_view(name) == "/") {
      if (buttoken(name, &p, UT_TOKEN_INDEX_NAME, sizeof name)) return UTFAILURE;
      if (!*name) return separatorError(")");
      dbfAddIndexName(unquote(name), true);
    } else {
      const std::string file = unquote(name);
      std::string found;
      if (!findIndexFile(tablePath, file, found)) {
        addNativeResourceError(DBF_ERR_INDEX_FILE_MISSING) << ": " << file << " (beside " << tablePath << ")";
        return UTFAILURE;
      }
      // The path actually found is checked, and before the name is added, so a refused file never
      // enters the list.
      if (Source->checkInsideDatabase(found)) return UTFAILURE;
      // Without a "/" after the file, p stays where it is and the separator check at the end of
      // the loop reads this token again.
      const char* afterFile = p;
      if (buttoken(token, &afterFile, UT_TOKEN_ORDINARY, sizeof token)) return UTFAILURE;
      dbfAddIndexName(file, false);
      if (std::string_view(token) == "/") {
        p = afterFile;
        if (buttoken(name, &p, UT_TOKEN_INDEX_NAME, sizeof name)) return UTFAILURE;
        if (bosHasExtension(file, "MDX") || bosHasExtension(file, "CDX")) {
          if (!*name) return separatorError(")");
          dbfAddIndexName(unquote(name), true);
        } else {
          // A file not written with an MDX or CDX extension takes no tag name, only the word USE;
          // the name bospname derives from the file is then added in place of a tag.
          if (std::string_view(name) != "USE") return separatorError("USE");
          std::string base;
          if (bospname(file, &base)) return UTFAILURE;
          dbfAddIndexName(base, true);
        }
      }
    }
    if (buttoken(token, &p, UT_TOKEN_ORDINARY, sizeof token)) return UTFAILURE;
    if (!*token) return UTSUCCESS;
    if (std::string_view(token) != ",") return separatorError(")");
  }
}
