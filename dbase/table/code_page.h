// Code pages of tables: the language driver id of header byte 29 (the ids the dBASE, FoxPro
// and Visual FoxPro products write), the text of a .cpg file beside a table or of a connection
// attribute ("1252", "CP1252", "ANSI 1251", "ISO-8859-1", "UTF-8", "LDID/87", "OEM" ...), and
// the conversion of stored bytes to the application's character set and back (DbfTextCodec).
#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/status.h"
#include "util/text_converter.h"
#include "util/types.h"

// A table's code page: the Windows code page number (0 when it has none) and the charset name
// the C library converts it by (empty: no code page, the bytes pass unchanged).
struct DbfCodePage {
  U16 Number = 0;
  std::string Charset;
  bool isNone() const { return Charset.empty(); }
};

// Byte 29 of the table header.
constexpr size_t DBF_HEADER_LANGUAGE_DRIVER_OFFSET = 29;
// The code page that language driver id `id` names; 0 for 0 and for ids no product writes.
U16 dbfCodePageOfLanguageDriver(U8 id);
// The code page of a number (437, 1252, 65001, 28591 ...): its charset name; empty when unknown.
std::string dbfCharsetOfCodePage(U16 number);
// Parses the text of a .cpg file or a code-page attribute. False when it names nothing known.
// "NONE" gives the empty code page (and true).
bool dbfCodePageFromName(std::string_view text, DbfCodePage& page);
// The .cpg file beside the table at `path` (same base name, extension .cpg in either case):
// its code page; false when there is none or it names nothing known.
bool dbfReadCodePageFile(std::string_view path, DbfCodePage& page);

// Conversion of one table's stored text to the application's character set and back. Open
// makes it; it is not shared between threads (each cursor has its own). Failures record one
// error with the column name: 5103 (22018) for a character that has no form on the other side.
class DbfTextCodec {
 public:
  DbfTextCodec();
  ~DbfTextCodec();
  DbfTextCodec(const DbfTextCodec&) = delete;
  DbfTextCodec& operator=(const DbfTextCodec&) = delete;

  // `stored`: the table's charset; `text`: the application side's. With `replaceUndefined`
  // a stored byte the code page does not define reads as U+FFFD ('?' for a non-UTF-8 side)
  // instead of failing. Fails (30063) when the C library has no such conversion.
  UtStatus open(const std::string& stored, const std::string& text, bool replaceUndefined);
  bool isOpen() const;
  // Whether reading leaves bytes below 0x80 as they are (a single-byte code page that keeps
  // ASCII, read into UTF-8): stored text of such bytes only is its own application text.
  bool readsAsciiAsItself() const;
  const std::string& getStoredCharset() const { return Stored; }
  // Bytes of application text one stored byte can become, at most.
  size_t maxTextBytesPerStoredByte() const;

  // Appends the application form of the stored bytes.
  UtStatus toDriver(std::span<const U8> stored, std::string& out, std::string_view column);
  // Appends the stored form of application text.
  UtStatus toDataSource(std::span<const U8> text, std::string& out, std::string_view column);
  // A value in pieces: a sequence cut at the end of a piece that is not the last one waits
  // for the next piece. resetPieces starts a new value.
  UtStatus toDriverPiece(std::span<const U8> stored, bool last, std::string& out, std::string_view column);
  UtStatus toDataSourcePiece(std::span<const U8> text, bool last, std::string& out, std::string_view column);
  void resetPieces();

 private:
  struct SingleByteTable;
  UtStatus convertPiece(bool reading, std::span<const U8> in, bool last, std::string& out, std::string_view column);

  std::string Stored, Text;
  bool ReplaceUndefined = false;
  std::shared_ptr<const SingleByteTable> Table;  // single-byte code page to UTF-8: tables
  std::unique_ptr<UtTextConverter> Reading, Writing;  // every other pair: iconv
  std::string ReadCarry, WriteCarry;  // the cut sequence of the last piece
};
