// Shared pieces of the data-definition statements; see ddl_support.h.
#include "dbase/ddl/ddl_support.h"

#include <algorithm>
#include <cctype>

#include "dbase/frame/connection.h"
#include "dbase/table/dbf_format.h"
#include "dbase/table/memo_format.h"
#include "util/endian.h"
#include "dbase/frame/error_helpers.h"
#include "dbase/table/dbf_table_source.h"
#include "flat/engine_errors.h"
#include "flat/sql_session.h"
#include "util/error.h"
#include "util/path.h"

UtStatus dbfRefuseContainerDdl(DbfConnection& connection, std::string_view statement) {
  if (connection.getCreateType() != DBF_FOXPRO_3_DB) return UTSUCCESS;
  flatAddError(FLAT_ERR_NOT_SUPPORTED, "Optional feature not implemented: ")
      << statement << " is not supported yet on a FOXPRO30 DATABASE connection (its tables belong to the database container)";
  return UTFAILURE;
}

// The path as spelled is tried first. Only after a miss is the name resolved again by the
// table-name rule; a connection without a table source then answers false.
bool dbfTableFileExists(DbfConnection& connection, const std::string& path) {
  if (bosexist(path)) return true;
  DbfTableSource* source = connection.getTableSource();
  if (!source) return false;
  BosPathParts parts;
  if (bosParseName(path, &parts)) return false;
  std::string resolved;
  // Errors recorded while resolving are cut back to this mark: the question is yes or no, and a
  // miss must not fail the caller's statement.
  const size_t mark = utCurrentErrors().getCount();
  // The table-name rule takes a name without the data-file extension.
  const std::string name = bosEqualsAsciiCi(parts.Extension, connection.getDbfExt())
                               ? parts.Name
                               : parts.Name + "." + parts.Extension;
  const bool found = source->composeTablePath(parts.Directory, name, resolved) == UTSUCCESS && bosexist(resolved);
  utCurrentErrors().truncate(mark);
  return found;
}

// The letter's case matters: 'B' is memo-like and takes 4 bytes in the two FoxPro 3 types and 10
// elsewhere, while 'b' is an 8-byte value.
U32 dbfStoredWidth(DbfTableType type, char letter, U16 width) {
  const bool fox3 = type == DBF_FOXPRO_3 || type == DBF_FOXPRO_3_DB;
  switch (letter) {
    case 'M': case 'G': case 'P': case 'B': return fox3 ? 4 : 10;
    // A character width above 255 comes back whole; describeColumn splits it, so 300 becomes Width
    // 44 and Decimals 1.
    case 'C': case 'N': case 'F': return width;
    case 'D': case 'T': case 'Y': case 'b': return 8;
    case 'I': return 4;
    case 'L': return 1;
    default: return width;
  }
}

std::string dbfCompanionPath(const std::string& tablePath, std::string_view dataExtension, std::string_view extension) {
  const size_t n = dataExtension.size();
  std::string stem = tablePath + ".";
  // The size test keeps the subtraction from wrapping. With data extension dbf and companion mdx,
  // /d/emp.dbf gives /d/emp.mdx, while /d/emp.dat gives /d/emp.dat.mdx.
  if (tablePath.size() > n + 1 && tablePath[tablePath.size() - n - 1] == '.' &&
      bosEqualsAsciiCi(std::string_view(tablePath).substr(tablePath.size() - n), dataExtension))
    stem = tablePath.substr(0, tablePath.size() - n);
  const std::string given = stem + std::string(extension);
  if (bosexist(given)) return given;
  // As the table layer opens them: a companion whose extension has the other case is the same one.
  std::string other(extension);
  // One capital letter is enough to try the extension in lower case: Mdx is tried as mdx, and mdx
  // as MDX.
  const bool upper = std::any_of(other.begin(), other.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  for (char& c : other) {
    const unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::tolower(u) : std::toupper(u));
  }
  // With neither file there the given spelling is returned, so CREATE TABLE makes its memo file
  // with the configured extension.
  return bosexist(stem + other) ? stem + other : given;
}

UtStatus dbfReadContainerLink(const std::string& path, std::string& container) {
  container.clear();
  BosFilePtr f;
  if (bosFileOpen(path, BOS_OPEN_READ, &f)) return UTFAILURE;
  U8 bytes[DBF_HEADER_SIZE] = {};
  U32 got = 0;
  if (bosFileRead(f.get(), 0, bytes, sizeof bytes, &got)) return UTFAILURE;
  DbfFileHeader h;
  // A short file, another version or a header without room for the back-link is no error: the
  // container stays empty. The length test also keeps the subtraction below from wrapping.
  if (got < DBF_HEADER_SIZE || !h.decode(bytes) || h.Version != DBF_FOXPRO3_FILE ||
      h.HeaderLength < DBF_HEADER_SIZE + 1 + DBF_BACKLINK_SIZE)
    return UTSUCCESS;
  std::string link(DBF_BACKLINK_SIZE, '\0');
  if (bosFileRead(f.get(), h.HeaderLength - DBF_BACKLINK_SIZE, link.data(), DBF_BACKLINK_SIZE, &got)) return UTFAILURE;
  link.resize(std::min<size_t>(got, link.size()));
  // The link ends at its first zero byte, or at the end of the bytes read when there is none.
  container = link.substr(0, link.find('\0'));
  return UTSUCCESS;
}

UtStatus dbfReleaseTable(DbfConnection& connection, const std::string& path) {
  if (FlatSqlSession* session = connection.getSqlSession()) {
    // The session's tables are dropped before the open-file test, as they may be what keeps the
    // file open. On failure 4035 takes the place of the last error.
    if (session->dropTablesOfFile(path)) {
      utCurrentErrors().clearLastError();
      addError(4035) << ": " << path << " (a statement of this connection still reads it)";
      return UTFAILURE;
    }
  }
  if (connection.isFileOpen(path)) {
    addError(4035) << ": " << path;
    return UTFAILURE;
  }
  return UTSUCCESS;
}

void dbfRestoreTable(DbfConnection& connection) {
  if (FlatSqlSession* session = connection.getSqlSession()) session->restoreDroppedTables();
}

UtStatus dbfHoldExclusively(const std::vector<std::string>& paths, DbfExclusiveHold& hold) {
  hold.release();
  for (const std::string& p : paths) {
    // Missing files are skipped, so Files can be shorter than paths and even empty; check before
    // using Files[0].
    if (!bosexist(p)) continue;
    BosFilePtr f;
    if (bosFileOpen(p, BOS_OPEN_EXCLUSIVE | BOS_OPEN_READ_WRITE, &f)) {
      hold.release();
      return UTFAILURE;
    }
    hold.Files.push_back(std::move(f));
  }
  return UTSUCCESS;
}

// The 512-byte first block of a new memo file.
std::vector<U8> dbfNewMemoHeader(DbfTableType type, const std::string& memoPath) {
  std::vector<U8> block(DBF_DEFAULT_MEMO_BLOCK_SIZE, 0);
  if (dbfIsFoxType(type)) {
    // FoxPro memo headers are big-endian, unlike the last branch. This header is block 0, so the
    // next free block is 1.
    utStoreBe32(block.data(), 1);
    utStoreBe16(block.data() + 6, DBF_DEFAULT_MEMO_BLOCK_SIZE);
  } else if (type == DBF_DBASE_4 || type == DBF_DBASE_5) {
    DbtFileHeader4 h;
    h.NextBlock = 1;
    h.Version = DBT4_VERSION;
    h.BlockSize = DBF_DEFAULT_MEMO_BLOCK_SIZE;
    std::string base;
    if (bospname(memoPath, &base)) base.clear();
    // Nine bytes: up to eight characters of the base name and a terminating zero.
    std::memcpy(h.DbfName, base.data(), std::min<size_t>(base.size(), 8));
    h.encode(block);
  } else {
    utStoreLe32(block.data(), 1);
  }
  return block;
}

