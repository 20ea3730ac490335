// CREATE INDEX; see create_index.h.
#include "dbase/ddl/create_index.h"

#include <cctype>

#include "dbase/ddl/ddl_support.h"
#include "dbase/ddl/index_build.h"
#include "dbase/ddl/index_ddl_support.h"
#include "dbase/formats/cdx_tag_directory.h"
#include "dbase/formats/mdx_tags.h"
#include "dbase/frame/connection.h"
#include "dbase/frame/error_helpers.h"
#include "dbase/frame/statement.h"
#include "dbase/index/index_discovery.h"
#include "dbase/index/utdbf_ini.h"
#include "dbase/table/dbf_table_source.h"
#include "flat/engine_errors.h"
#include "flat/flat_ddl_desc.h"
#include "flat/sql_lexer.h"
#include "flat/syntax_error.h"
#include "util/error.h"
#include "util/find_files.h"
#include "util/path.h"
#include "util/strings.h"

namespace {

// Turns a CREATE INDEX statement into members with parse(), then builds the index from them with
// execute(). create() does the work: resolveIndex() picks the file, format and tag, the table is
// taken exclusively, and buildKeyExpression() and verifyIndexDoesNotExist() complete and check the
// definition before the build starts. One DbfIndexDefinition passes through these steps in that
// order, because the key rules depend on the Type chosen by resolveIndex(). Header marks and
// UTDBF.INI entries are written by a callback handed to the build, and create() takes them back
// when the build fails. Each step queues its error and returns UTFAILURE, which is the nonzero
// status the callers test for.
constexpr size_t TAG_NAME_LIMIT = 10;
constexpr size_t FOR_TEXT_LIMIT = 261;
constexpr size_t KEY_TEXT_LIMIT = 257;

// Returns the failure status itself, so a caller can queue the error and leave in one statement.
UtStatus syntaxError(U32 number, std::string_view what = {}) {
  UtError& e = addFlatSyntaxError(number);
  if (!what.empty()) e << ": " << what;
  return UTFAILURE;
}

UtStatus unexpected(const FlatToken& t) {
  flatAddError(FLAT_ERR_SYNTAX, "syntax error in CREATE INDEX at \"") << t.Text << "\"";
  return UTFAILURE;
}

bool isDirectionWord(const FlatToken& t) {
  return t.isWord("ASC") || t.isWord("ASCENDING") || t.isWord("DESC") || t.isWord("DESCEND") || t.isWord("DESCENDING");
}

// Looking at the first letter is enough only because isDirectionWord() has already matched the
// whole word: the ascending spellings start with A, the descending ones with D. That test also
// guarantees that Text has a first character.
bool isDescendingWord(const FlatToken& t) { return isDirectionWord(t) && (t.Text[0] == 'D' || t.Text[0] == 'd'); }

// Rules for a tag name: 1 to 10 characters, a letter first, then letters, digits or underscores.
// The length is tested first, so a long name that is also malformed reports 3835. ITEM_2 passes,
// 2ITEM gives 4411 and ITEM-2 gives 4412.
UtStatus checkTagName(const std::string& tag) {
  if (tag.size() > TAG_NAME_LIMIT) return syntaxError(3835, tag);
  // The cast matters: std::isalpha is undefined for a negative char, which a byte above 127 can
  // be.
  if (tag.empty() || !std::isalpha(static_cast<unsigned char>(tag[0]))) {
    addError(4411) << ": " << tag;
    return UTFAILURE;
  }
  for (char c : tag) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
      addError(4412) << ": " << tag;
      return UTFAILURE;
    }
  }
  return UTSUCCESS;
}

// A FOR condition in dBASE syntax: the tokens without separators (a blank between two words),
// AND, OR and NOT as .AND., .OR., .NOT. unless already dotted.
std::string forText(const std::vector<FlatToken>& t, size_t from, size_t to) {
  // For example, A = 1 AND B = 2 becomes A=1.AND.B=2, while two neighbouring words keep one blank
  // so that they do not run together.
  std::string out;
  bool lastWord = false;
  for (size_t i = from; i < to; ++i) {
    const FlatToken& k = t[i];
    // An operator counts as dotted only with a period on both sides inside the range. It is then
    // copied as it stands, between its own periods, instead of becoming ..AND.. with doubled ones.
    // The index tests keep the look-behind and look-ahead within the condition.
    const bool dotted = i > from && t[i - 1].isPunct('.') && i + 1 < to && t[i + 1].isPunct('.');
    if (!dotted && (k.isWord("AND") || k.isWord("OR") || k.isWord("NOT"))) {
      out += "." + strUpperCopy(k.Text) + ".";
      // The operator now ends in a period, so a word after it needs no blank: NOT PAID gives
      // .NOT.PAID.
      lastWord = false;
      continue;
    }
    const bool word = k.Kind == FlatTokenKind::Word || k.Kind == FlatTokenKind::Number;
    if (word && lastWord) out += ' ';
    out += k.Text;
    lastWord = word;
  }
  return out;
}

// A path that cannot be parsed is returned whole, so the comparison in verifyIndexDoesNotExist()
// still has a name to work with.
std::string baseNameOf(const std::string& file) {
  BosPathParts parts;
  return bosParseName(file, &parts) == UTSUCCESS ? parts.Name : file;
}

}  // namespace

DbfCrIndexDesc::DbfCrIndexDesc(DbfStatement& statement) : Connection(statement.getDbfOwnerCon()) {}

UtStatus DbfCrIndexDesc::parse(std::string_view text) {
  if (dbfRefuseContainerDdl(Connection, "CREATE INDEX")) return UTFAILURE;
  // The scans below stop at the End token that closes the list, so each loop has to test for End
  // before it moves on.
  const std::vector<FlatToken> t = flatLexSql(text);
  size_t pos = 1;  // after CREATE
  if (t[pos].isWord("UNIQUE")) {
    SqlUnique = true;
    ++pos;
  }
  if (!t[pos].isWord("INDEX")) {
    addError(3801);
    return UTFAILURE;
  }
  ++pos;
  // The name: "/tag", or a (file) name up to "/" or ON.
  if (t[pos].isPunct('/')) {
    XbaseForm = true;
    ++pos;
    if (!t[pos].isName()) return syntaxError(3830);
    TagName = strUpperCopy(t[pos].name());
    ++pos;
  } else {
    // The name is glued together from its tokens: CUST, a period and NDX become CUST.NDX. Number
    // tokens are taken too, so digits split off by the lexer are not lost.
    while (t[pos].Kind != FlatTokenKind::End && !t[pos].isPunct('/') && !t[pos].isWord("ON") && !t[pos].isPunct('(')) {
      if (t[pos].isName()) IndexName += t[pos].name();
      else if (t[pos].isPunct('.') || t[pos].Kind == FlatTokenKind::Number) IndexName += t[pos].Text;
      else return unexpected(t[pos]);
      ++pos;
    }
    if (IndexName.empty()) {
      addError(3830);
      return UTFAILURE;
    }
    if (t[pos].isPunct('/')) {
      ++pos;
      // UNIQUE has to be tested before the general name test; otherwise name/UNIQUE would be read
      // as a tag called UNIQUE and switch to the xBase form.
      if (t[pos].isWord("UNIQUE")) {
        DbaseUnique = true;
      } else if (t[pos].isName()) {
        XbaseForm = true;
        TagName = strUpperCopy(t[pos].name());
      } else {
        return syntaxError(3835, std::string(t[pos].Text));
      }
      ++pos;
    }
  }
  // This must come before the closing check that refuses SQL uniqueness together with FOR: once
  // SqlUnique is cleared, a unique xBase tag may have a condition.
  if (XbaseForm && SqlUnique) {
    // In the xBase form UNIQUE keeps the first record of each key.
    SqlUnique = false;
    DbaseUnique = true;
  }
  // Only a tag written after a slash is known to be one here. A plain name may be a tag or a file
  // depending on the create type, so resolveIndex() checks that case.
  if (!TagName.empty() && checkTagName(TagName)) return UTFAILURE;
  if (!t[pos].isWord("ON")) {
    addError(3831);
    return UTFAILURE;
  }
  ++pos;
  if (t[pos].Kind == FlatTokenKind::End || t[pos].isPunct('(')) {
    addError(3832);
    return UTFAILURE;
  }
  std::string extension;
  // Unlike the UtStatus functions around it, this call reports success as true, hence the
  // negation.
  if (!flatParseTableName(t, pos, Connection.getDbfExt(), Qualifier, TableName, extension)) return UTFAILURE;
  if (!extension.empty()) TableName += "." + extension;
  if (!t[pos].isPunct('(')) {
    addError(3833);
    return UTFAILURE;
  }
  // Finds the parenthesis that matches the opening one, so calls inside the key do not end it
  // early. For (UPPER(NAME)) the depth goes 1, 2, 1, 0 and the scan stops at the last token.
  const size_t open = pos++;
  size_t depth = 1;
  size_t close = pos;
  for (; t[close].Kind != FlatTokenKind::End; ++close) {
    if (t[close].isPunct('(')) ++depth;
    if (t[close].isPunct(')') && --depth == 0) break;
  }
  if (t[close].Kind == FlatTokenKind::End) {
    addError(3834);
    return UTFAILURE;
  }
  // A column list: name [ASC|DESC] {, name [ASC|DESC]}.
  bool list = close > open + 1;
  // Tries the column list first and falls back to an expression at the first token that does not
  // fit. (NAME DESC, CITY DESC) is a list; in (UPPER(NAME)) the token after UPPER is neither a
  // direction nor a comma, so the whole text is an expression. A direction word in a column's
  // place also ends the attempt.
  for (size_t i = open + 1; list && i < close;) {
    if (!t[i].isName() || isDirectionWord(t[i])) {
      list = false;
      break;
    }
    std::pair<std::string, bool> column{t[i].name(), false};
    ++i;
    if (i < close && isDirectionWord(t[i])) column.second = isDescendingWord(t[i++]);
    if (i < close && !t[i].isPunct(',')) list = false;
    else if (i < close && i + 1 == close) list = false;  // a trailing comma
    else ++i;
    Columns.push_back(column);
  }
  if (!list) {
    // The attempt may have stored columns before it failed. They must go, because
    // buildKeyExpression() uses Expr only when Columns is empty.
    Columns.clear();
    size_t last = close;
    // A direction word that ends the expression (not after "," or "+") gives its order.
    if (close > open + 2 && isDirectionWord(t[close - 1]) && !t[close - 2].isPunct(',') && !t[close - 2].isPunct('+')) {
      Descending = isDescendingWord(t[close - 1]);
      last = close - 1;
    }
    if (last == open + 1) {
      addError(4407);
      return UTFAILURE;
    }
    // The key is cut from the statement text by token offsets, so its blanks and letter case stay
    // as they were typed, unlike the FOR text, which is rebuilt from tokens.
    Expr = std::string(text.substr(t[open + 1].Begin, t[last - 1].End - t[open + 1].Begin));
  }
  pos = close + 1;
  if (t[pos].isWord("FOR")) {
    if (Connection.getCreateType() == DBF_DBASE_3) {
      addError(4419);
      return UTFAILURE;
    }
    ++pos;
    if (!t[pos].isPunct('(')) {
      addError(4420);
      return UTFAILURE;
    }
    // The same matching as for the key, with depth started afresh, so a condition may contain
    // calls and groups.
    const size_t forOpen = pos++;
    depth = 1;
    size_t forClose = pos;
    for (; t[forClose].Kind != FlatTokenKind::End; ++forClose) {
      if (t[forClose].isPunct('(')) ++depth;
      if (t[forClose].isPunct(')') && --depth == 0) break;
    }
    if (t[forClose].Kind == FlatTokenKind::End) {
      addError(4420);
      return UTFAILURE;
    }
    ForExpr = forText(t, forOpen + 1, forClose);
    // The limit applies to the rebuilt text, after blanks are dropped and periods are added around
    // the operators, not to what was typed.
    if (ForExpr.size() > FOR_TEXT_LIMIT) {
      addError(4415) << ": " << FOR_TEXT_LIMIT;
      return UTFAILURE;
    }
    pos = forClose + 1;
  }
  if (t[pos].isPunct(';')) ++pos;
  if (t[pos].Kind != FlatTokenKind::End) return unexpected(t[pos]);
  // SqlUnique is still set here only for the plain form, since the xBase form has turned it into
  // DbaseUnique.
  if (SqlUnique && !ForExpr.empty()) {
    addError(1241);
    return UTFAILURE;
  }
  return UTSUCCESS;
}

// The table is restored on failure as well, because create() may already have released it. Keeping
// the work in a separate method means that the exclusive hold, a local of create(), is gone before
// the restore starts.
UtStatus DbfCrIndexDesc::execute() {
  const UtStatus st = create();
  dbfRestoreTable(Connection);
  return st;
}

// Which file and which tag the statement names, and the index's format and uniqueness.
UtStatus DbfCrIndexDesc::resolveIndex(const std::string& tablePath, std::string* indexPathOut, DbfIndexDefinition* defOut) {
  DbfTableSource* source = Connection.getTableSource();
  const DbfTableType createType = Connection.getCreateType();
  const bool fox2or3 = createType == DBF_FOXPRO_2 || createType == DBF_FOXPRO_3 || createType == DBF_FOXPRO_3_DB;
  const std::string dataExt = Connection.getDbfExt();
  BosPathParts tableParts;
  if (bosParseName(tablePath, &tableParts)) return UTFAILURE;
  std::string& indexPath = *indexPathOut;
  DbfIndexDefinition& def = *defOut;
  // Starts as the tag after the slash; a plain name that turns out to be a tag replaces it below.
  std::string tag = TagName;
  if (XbaseForm && IndexName.empty()) {
    indexPath = dbfCompanionPath(tablePath, dataExt, fox2or3 ? Connection.getCdxExt() : Connection.getMdxExt());
  } else {
    std::string name = IndexName;
    // A plain file name beside the table: no directory, no name that starts with a period.
    if (name.find('/') != std::string::npos || name.front() == '.') {
      addError(1229) << ": " << name;
      return UTFAILURE;
    }
    std::string ext(bosGetExtension(name));
    // Create types whose plain index name means a tag of the production file. With CUST, dBASE IV
    // gets tag CUST in the table's .mdx, while Clipper gets a file of that name with the .ntx
    // extension.
    const bool tagForm = createType == DBF_DBASE_4 || createType == DBF_DBASE_5 || fox2or3;
    if (ext.empty() && XbaseForm) {
      ext = fox2or3 ? Connection.getCdxExt() : Connection.getMdxExt();
      name += "." + ext;
    } else if (ext.empty() && tagForm) {
      // A tag of the production file.
      if (checkTagName(strUpperCopy(name))) return UTFAILURE;
      tag = strUpperCopy(name);
      // The cleared name tells the block below that the path is already settled.
      name.clear();
      indexPath = dbfCompanionPath(tablePath, dataExt, fox2or3 ? Connection.getCdxExt() : Connection.getMdxExt());
    } else if (ext.empty()) {
      ext = createType == DBF_CLIPPER ? Connection.getNtxExt() : createType == DBF_FOXPRO_1 ? Connection.getIdxExt()
                                                                                             : Connection.getNdxExt();
      name += "." + ext;
    }
    if (!name.empty()) {
      if (dbfIndexKindOfExtension(ext) == DbfIndexFileKind::None) {
        addError(1229) << ": " << IndexName;
        return UTFAILURE;
      }
      if (bospath(tableParts.Directory, name, "", &indexPath)) return UTFAILURE;
      // An index file already on disk under another letter case is adopted with its real spelling,
      // so that the later existence tests and the build address that file and do not create a
      // second one beside it.
      std::string found;
      if (bosFindFileIgnoringCase(indexPath, &found)) indexPath = found;
    }
  }
  if (source->checkInsideDatabase(indexPath)) return UTFAILURE;
  const std::string indexExt(bosGetExtension(indexPath));
  // The extension decides the format, not the create type, so a name ending in .ndx makes an NDX
  // index under FoxPro too. Only .idx depends on the create type: compact for FoxPro 2 and 3,
  // plain otherwise.
  switch (dbfIndexKindOfExtension(indexExt)) {
    case DbfIndexFileKind::Mdx: def.Type = DBF_DB4_MDX; break;
    case DbfIndexFileKind::Cdx: def.Type = FOX_CDX; break;
    case DbfIndexFileKind::Ntx: def.Type = DBF_CLIP_NTX; break;
    case DbfIndexFileKind::Idx: def.Type = fox2or3 ? FOX_COMP_IDX : FOX_IDX; break;
    case DbfIndexFileKind::Ndx: def.Type = DBF_DB3_NDX; break;
    case DbfIndexFileKind::None: addError(1229) << ": " << indexPath; return UTFAILURE;
  }
  const bool compound = def.Type == DBF_DB4_MDX || def.Type == FOX_CDX;
  // Reached by naming a compound file without a tag, as in CUST.CDX with no slash part. The
  // opposite mistake, a tag on a single-index file such as CUST.NDX/NAME, is refused next.
  if (compound && tag.empty()) {
    addError(Expr.empty() && Columns.empty() ? 4402 : 4405) << ": " << indexPath;
    return UTFAILURE;
  }
  if (!compound && !tag.empty()) {
    addError(4406) << ": " << tag;
    return UTFAILURE;
  }
  def.Tag = tag;
  def.ForExpr = ForExpr;
  def.DbaseUnique = DbaseUnique;
  def.SqlUnique = SqlUnique;
  const bool foxFormat = def.Type == FOX_IDX || def.Type == FOX_COMP_IDX || def.Type == FOX_CDX;
  // Where this flag is not set, SQL uniqueness is not marked in the index file; for create types
  // before FoxPro 3 create() lists it in UTDBF.INI instead.
  def.UniqueFlagInFile = SqlUnique && foxFormat && (createType == DBF_FOXPRO_3 || createType == DBF_FOXPRO_3_DB);

  return UTSUCCESS;
}

// The key expression: a column list joined into one (dates by DTOS, numbers by STR, timestamps
// by TTOC), or the expression given; the direction of the columns.
UtStatus DbfCrIndexDesc::buildKeyExpression(const DbfTableLayout& layout, DbfIndexDefinition* defOut) {
  DbfIndexDefinition& def = *defOut;
  const bool foxFormat = def.Type == FOX_IDX || def.Type == FOX_COMP_IDX || def.Type == FOX_CDX;
  bool descending = Descending;
  if (!Columns.empty()) {
    // One key has one direction, so the first column sets it and the others must agree. (A DESC,
    // B) fails with 4418, because B without a word counts as ascending.
    descending = Columns.front().second;
    std::string joined;
    for (const auto& [column, desc] : Columns) {
      if (desc != descending) return syntaxError(4418);
      const DbfSharedField* f = layout.getFieldFromName(column);
      if (!f) {
        addError(4020) << ": " << column;
        return UTFAILURE;
      }
      // Accumulates over the columns: one nullable column is enough to mark the whole key.
      def.NullFlag = def.NullFlag || (foxFormat && f->NullFlagNum != 0);
      if (!joined.empty() && joined.size() >= KEY_TEXT_LIMIT)
        return syntaxError(def.Type == DBF_CLIP_NTX ? 4416 : 4403);
      std::string part = f->Name;
      // A single column keeps its own type as the key. With several, each part must be fixed-width
      // text, since + would add numbers instead of joining them: (1,2) and (2,1) would both give
      // 3. A date HIRED and a numeric AMT of width 8 and scale 2 become DTOS(HIRED)+STR(AMT,8,2).
      if (Columns.size() > 1) {
        switch (f->NativeType) {
          case 'D': part = "DTOS(" + f->Name + ")"; break;
          case 'N':
          case 'F':
          case 'I': {
            // 11 characters hold the longest 32-bit integer, -2147483648.
            const U32 width = f->NativeType == 'I' ? 11 : f->Width;
            part = "STR(" + f->Name + "," + std::to_string(width) + (f->Scale ? "," + std::to_string(f->Scale) : "") + ")";
            break;
          }
          case 'T': part = "TTOC(" + f->Name + ",1)"; break;
          default: break;
        }
        if (!joined.empty()) joined += "+";
      }
      joined += part;
    }
    def.KeyExpr = joined;
  } else {
    def.KeyExpr = Expr;
  }
  if (def.KeyExpr.empty()) {
    addError(4407);
    return UTFAILURE;
  }
  def.Descending = descending;
  // A FoxPro key over a nullable column starts with a null-indicator byte.
  if (foxFormat)
    for (const std::string& name : dbfColumnNamesIn(def.KeyExpr))
      if (const DbfSharedField* f = layout.getFieldFromName(name); f && f->NullFlagNum != 0) def.NullFlag = true;
  // A Clipper key of one numeric column is the column's STR() text: its width.
  if (def.Type == DBF_CLIP_NTX)
    if (const DbfSharedField* f = layout.getFieldFromName(def.KeyExpr); f && (f->NativeType == 'N' || f->NativeType == 'F'))
      def.KeyLength = f->Width;
  // Tested after the join, so it covers a direction from the column list as well as one that ended
  // an expression.
  if (descending && (def.Type == DBF_DB3_NDX || def.Type == FOX_IDX)) {
    addError(4421) << ": " << dbfIndexTypeName(def.Type);
    return UTFAILURE;
  }

  return UTSUCCESS;
}

// 3838 when the file (single-index formats) or the tag exists; 1223 for an .mdx of another table.
UtStatus DbfCrIndexDesc::verifyIndexDoesNotExist(const std::string& tablePath, const std::string& indexPath,
                                                 const DbfIndexDefinition& def) {
  const bool compound = def.Type == DBF_DB4_MDX || def.Type == FOX_CDX;
  BosPathParts tableParts, indexParts;
  if (bosParseName(tablePath, &tableParts) || bosParseName(indexPath, &indexParts)) return UTFAILURE;
  // A single-index format is one file per index, so the file itself is the conflict. A compound
  // file may exist already and is searched for the tag further down.
  if (!compound && bosexist(indexPath)) {
    addError(3838) << ": " << indexPath;
    return UTFAILURE;
  }
  if (def.Type == DBF_DB4_MDX && bosexist(indexPath)) {
    BosFilePtr f;
    MdxDirectory directory;
    if (bosFileOpen(indexPath, BOS_OPEN_READ, &f) || directory.read(f.get())) return UTFAILURE;
    // The header name is cut at its first NUL. A name without one is taken whole, because find()
    // then returns npos.
    const std::string owner = strUpperCopy(directory.Header.Name.substr(0, directory.Header.Name.find('\0')));
    // Both names are compared in upper case and by their first 15 characters only, so a longer
    // table name still matches its own file. An empty owner name is accepted.
    if (!owner.empty() && owner.substr(0, 15) != strUpperCopy(tableParts.Name).substr(0, 15)) {
      addError(1223) << ": " << owner;
      return UTFAILURE;
    }
  }
  // The name the table's indexes are told apart by (DROP INDEX table.name): a tag, or a file's
  // base name. It must not be a tag of the compound files the table keeps, nor the base name
  // of one of its other index files.
  const std::string candidate = compound ? def.Tag : indexParts.Name;
  // Compound files to search for the candidate: the target, the table's two companion files and
  // those found by discovery. A path may be listed twice, which only costs a second read.
  std::vector<std::string> compounds;
  if (compound) compounds.push_back(indexPath);
  const std::string dataExt = Connection.getDbfExt();
  for (const char* ext : {Connection.getMdxExt(), Connection.getCdxExt()})
    compounds.push_back(dbfCompanionPath(tablePath, dataExt, ext));
  DbfTableIndexes indexes;
  if (dbfFindTableIndexes(tablePath, DBF_NO_PRODUCTION, indexes)) return UTFAILURE;
  // Files listed as missing take part in the comparison as well, so their base names stay
  // reserved.
  std::vector<std::string> files = indexes.MissingAssociated;
  for (const DbfFoundIndex& found : indexes.Indexes) files.push_back(found.Path);
  for (const std::string& path : files) {
    const DbfIndexFileKind kind = dbfIndexKindOfExtension(bosGetExtension(path));
    if (kind == DbfIndexFileKind::Mdx || kind == DbfIndexFileKind::Cdx) {
      compounds.push_back(path);
    } else if (bosEqualsAsciiCi(baseNameOf(path), candidate)) {
      addError(3838) << ": " << candidate;
      return UTFAILURE;
    }
  }
  for (const std::string& path : compounds) {
    std::string found;
    // The companion paths are only computed, so a file that is not on disk is normal and simply
    // has no tags.
    if (!bosFindFileIgnoringCase(path, &found)) continue;
    std::vector<DbfIndexDefinition> defs;
    if (dbfReadIndexDefinitions(found, &defs)) return UTFAILURE;
    for (const DbfIndexDefinition& d : defs) {
      if (bosEqualsAsciiCi(d.Tag, candidate)) {
        addError(3838) << ": " << candidate;
        return UTFAILURE;
      }
    }
  }
  return UTSUCCESS;
}

UtStatus DbfCrIndexDesc::create() {
  if (dbfRefuseContainerDdl(Connection, "CREATE INDEX")) return UTFAILURE;
  DbfTableSource* source = Connection.getTableSource();
  std::string tablePath;
  // Nothing has been opened or released up to the release below, so these early failures leave the
  // table as it was.
  if (!source || source->composeTablePath(Qualifier, TableName, tablePath)) return UTFAILURE;
  if (!dbfTableFileExists(Connection, tablePath)) {
    addError(4036) << ": " << tablePath;
    return UTFAILURE;
  }
  std::string indexPath;
  DbfIndexDefinition def;
  if (resolveIndex(tablePath, &indexPath, &def)) return UTFAILURE;
  const DbfTableType createType = Connection.getCreateType();
  const std::string dataExt = Connection.getDbfExt();
  const bool compound = def.Type == DBF_DB4_MDX || def.Type == FOX_CDX;
  const std::string& tag = def.Tag;
  BosPathParts tableParts;
  if (bosParseName(tablePath, &tableParts)) return UTFAILURE;

  // The table's layout (for the column list), read through the exclusive hold.
  if (dbfReleaseTable(Connection, tablePath)) return UTFAILURE;
  DbfExclusiveHold hold;
  if (dbfHoldExclusively({tablePath}, hold)) return UTFAILURE;
  // The hold can succeed without a file, so this has to be tested before Files[0] is used.
  if (hold.Files.empty()) {
    addError(4036) << ": " << tablePath;
    return UTFAILURE;
  }
  DbfVerifyTable table;
  if (table.attach(tablePath, hold.Files[0].get())) return UTFAILURE;
  if (!table.layout().pOwnerDatabase.empty()) {
    addError(1288) << ": " << table.layout().pOwnerDatabase;
    return UTFAILURE;
  }

  // The key comes first because it still changes def; the short circuit skips the search for
  // duplicates when the key is wrong. Both run before anything is written.
  if (buildKeyExpression(table.layout(), &def) || verifyIndexDoesNotExist(tablePath, indexPath, def)) return UTFAILURE;

  DbfIndexBuildOptions options;
  options.SortMemory = dbfIndexSortMemory();
  options.TableBaseName = strUpperCopy(tableParts.Name);
  const bool production = compound && dbfIsProductionOf(tablePath, dataExt, indexPath);
  options.Production = production;

  // The production marks (for .mdx with the columns of every tag, the new one too) and the
  // UTDBF.INI entries are written once the new index is complete, just before it is renamed
  // into place; a failed rename takes them back.
  BosFile* tableFile = hold.Files[0].get();
  std::vector<std::string> mdxKeys;
  // The existing tags are read now, before the build, so that the marks cover the columns of the
  // old tags as well as the new one. A first tag has no file yet and leaves only its own key.
  if (production && def.Type == DBF_DB4_MDX) {
    std::vector<DbfIndexDefinition> defs;
    if (bosexist(indexPath) && dbfReadIndexDefinitions(indexPath, &defs)) return UTFAILURE;
    for (const DbfIndexDefinition& d : defs) mdxKeys.push_back(d.KeyExpr);
    mdxKeys.push_back(def.KeyExpr);
  }
  // A copy of the header from before the marks, which the failure branch writes back.
  std::vector<U8> headBefore;
  if (production && dbfReadTableHead(tableFile, table.layout(), &headBefore)) return UTFAILURE;
  std::string directory, section;
  if (dbfIniSectionOf(tablePath, &directory, &section)) return UTFAILURE;
  const std::string entry = dbfIniEntryOf(directory, indexPath);
  const bool listUnique = SqlUnique && createType != DBF_FOXPRO_3 && createType != DBF_FOXPRO_3_DB;
  const bool listMaintained = !production;
  bool listed = false, marked = false;
  // The callback captures locals by reference, so it may run only while create() is still active.
  options.BeforeCommit = [&]() -> UtStatus {
    if (listMaintained || listUnique) {
      DbfIni ini;
      if (ini.open(directory)) return UTFAILURE;
      // Set before the first change, as marked is below, so that a write that fails halfway is
      // also undone.
      listed = true;
      // Removing first keeps a leftover entry for the same file from being listed twice.
      if (listMaintained && (ini.removeMaintained(section, entry) || ini.setMaintained(section, entry)))
        return UTFAILURE;
      if (listUnique && (ini.removeUnique(section, entry, tag) || ini.setUnique(section, entry, tag))) return UTFAILURE;
    }
    if (!production) return UTSUCCESS;
    marked = true;
    return dbfWriteProductionMarks(tableFile, table.layout(), true, def.Type == DBF_DB4_MDX ? &mdxKeys : nullptr);
  };
  if (compound ? dbfAddIndexTag(table, indexPath, def, options) : dbfBuildIndexFile(table, indexPath, def, options)) {
    // Undoing may queue errors of its own. Cutting the list back to this count leaves the cause of
    // the failure as the last error reported.
    const size_t mark = utCurrentErrors().getCount();
    if (listed) {
      DbfIni ini;
      if (ini.open(directory) == UTSUCCESS) {
        if (listMaintained) (void)ini.removeMaintained(section, entry);
        if (listUnique) (void)ini.removeUnique(section, entry, tag);
      }
    }
    if (marked) (void)dbfWriteTableHead(tableFile, headBefore);
    utCurrentErrors().truncate(mark);
    return UTFAILURE;
  }
  return UTSUCCESS;
}
