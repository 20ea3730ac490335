/*
 * Works out which character set a table's text is stored in and converts text between it and the
 * driver's. A header byte, a name or the first line of a .cpg file leads to a code page number,
 * and the number to a character set name. DbfTextCodec::open then picks one of two routes: a
 * shared table for a single-byte code page against UTF-8, or a pair of converters for the rest.
 * Whole values and pieces both end in convertPiece, which holds back a character cut off at the
 * end of a piece until the next one arrives.
 */
#include "dbase/table/code_page.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <unordered_map>

#include "base/unicode.h"
#include "flat/engine_errors.h"
#include "util/error.h"
#include "util/path.h"

namespace {

// Language driver ids (header byte 29) and their code pages, as the DOS and Windows products
// of dBASE, FoxPro and Visual FoxPro write them. 0xF0 (UTF-8) is written by python3-dbf.
constexpr std::array<std::pair<U8, U16>, 69> LANGUAGE_DRIVERS = {{
    {0x01, 437},   {0x02, 850},   {0x03, 1252},  {0x04, 10000}, {0x08, 865},   {0x09, 437},   {0x0A, 850},
    {0x0B, 437},   {0x0D, 437},   {0x0E, 850},   {0x0F, 437},   {0x10, 850},   {0x11, 437},   {0x12, 850},
    {0x13, 932},   {0x14, 850},   {0x15, 437},   {0x16, 850},   {0x17, 865},   {0x18, 437},   {0x19, 437},
    {0x1A, 850},   {0x1B, 437},   {0x1C, 863},   {0x1D, 850},   {0x1F, 852},   {0x22, 852},   {0x23, 852},
    {0x24, 860},   {0x25, 850},   {0x26, 866},   {0x37, 850},   {0x40, 852},   {0x4D, 936},   {0x4E, 949},
    {0x4F, 950},   {0x50, 874},   {0x57, 1252},  {0x58, 1252},  {0x59, 1252},  {0x64, 852},   {0x65, 866},
    {0x66, 865},   {0x67, 861},   {0x68, 895},   {0x69, 620},   {0x6A, 737},   {0x6B, 857},   {0x6C, 863},
    {0x78, 950},   {0x79, 949},   {0x7A, 936},   {0x7B, 932},   {0x7C, 874},   {0x7D, 1255},  {0x7E, 1256},
    {0x86, 737},   {0x87, 852},   {0x88, 857},   {0x96, 10007}, {0x97, 10029}, {0x98, 10006}, {0xC8, 1250},
    {0xC9, 1251},  {0xCA, 1254},  {0xCB, 1253},  {0xCC, 1257},  {0xF0, 65001}, {0x00, 0},
}};

// Code pages that are no "CP<number>" to the C library.
constexpr std::array<std::pair<U16, const char*>, 7> NAMED_CODE_PAGES = {{
    {10000, "MACINTOSH"}, {10007, "MAC-CYRILLIC"}, {10029, "MAC-CENTRALEUROPE"}, {10006, "MAC-GREEK"},
    {895, "KAMENICKY"},   {620, "MAZOVIA"},        {65001, "UTF-8"},
}};

// NUL bytes are trimmed at the end as well, since padding after a name would otherwise become part
// of it.
std::string upperTrimmed(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && (std::isspace(static_cast<unsigned char>(text[e - 1])) || text[e - 1] == '\0')) --e;
  std::string s(text.substr(b, e - b));
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// At most six characters are accepted, so the value cannot overflow U32. All of them must be
// digits: "12A" fails, though n may hold 12 by then.
bool parseNumber(std::string_view s, U32& n) {
  if (s.empty() || s.size() > 6) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "8859-1", "88591", "8859_15" after an ISO prefix: the part number.
bool isoPart(std::string_view s, U32& part) {
  if (!startsWith(s, "8859")) return false;
  s.remove_prefix(4);
  if (!s.empty() && (s[0] == '-' || s[0] == '_')) s.remove_prefix(1);
  return parseNumber(s, part) && part >= 1 && part <= 16;
}

constexpr char REPLACEMENT_UTF8[] = "\xEF\xBF\xBD";

bool isUtf8Name(const std::string& name) { return name == "UTF-8" || name == "UTF8"; }

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a byte no sequence starts with).
size_t utf8Length(U8 lead) {
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms. From
  // 0xF5 on, the code points would pass U+10FFFF.
  if (lead < 0xC2) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return lead < 0xF5 ? 4 : 1;
}

}  // namespace

// The result 0 stands both for id 0x00 and for an id that is not in the table.
U16 dbfCodePageOfLanguageDriver(U8 id) {
  for (const auto& [ldid, page] : LANGUAGE_DRIVERS)
    if (ldid == id) return page;
  return 0;
}

std::string dbfCharsetOfCodePage(U16 number) {
  // The named pages come first because 620 and 895 also lie in the CP range below and would
  // otherwise become CP620 and CP895.
  for (const auto& [page, name] : NAMED_CODE_PAGES)
    if (page == number) return name;
  if (number >= 28591 && number <= 28606) return "ISO-8859-" + std::to_string(number - 28590);
  if (number >= 437 && number <= 1258) return "CP" + std::to_string(number);
  return {};
}

// Reduces the text to a page number where it can and derives the character set from that. NONE
// succeeds with an empty page, so a caller that needs a real one must test for it. `page` counts
// only when the result is true: a refused number may already be stored in it.
bool dbfCodePageFromName(std::string_view text, DbfCodePage& page) {
  page = DbfCodePage{};
  std::string s = upperTrimmed(text);
  if (s == "NONE") return true;
  U32 n = 0, part = 0;
  // "ANSI 1252", "OEM 866", "CP1252", "CP 1252", "WINDOWS-1252", "IBM437", "MS-DOS 850": the number.
  for (std::string_view prefix : {"ANSI", "OEM", "WINDOWS-", "WINDOWS", "CP", "IBM", "MS-DOS", "DOS"}) {
    if (startsWith(s, prefix)) {
      std::string_view rest = std::string_view(s).substr(prefix.size());
      while (!rest.empty() && (rest[0] == ' ' || rest[0] == '-' || rest[0] == '_')) rest.remove_prefix(1);
      if (parseNumber(rest, n)) {
        // The prefix goes only when a number follows, so "ANSI 1252" becomes "1252" while a bare
        // "ANSI" stays for the branches below. `rest` points into s, so its text is copied before
        // s changes, and the loop is left at once.
        s = std::string(rest);
        break;
      }
    }
  }
  if (startsWith(s, "LDID/") && parseNumber(std::string_view(s).substr(5), n) && n < 256) {
    // The id is read as a decimal number: LDID/87 is 0x57, which gives 1252.
    n = dbfCodePageOfLanguageDriver(static_cast<U8>(n));
    if (n == 0) return false;
  } else if (s == "OEM" || s == "IBMPC" || s == "DOS") {
    n = 437;
  } else if (s == "ANSI" || s == "WINDOWS") {
    n = 1252;
  } else if (s == "UTF-8" || s == "UTF8") {
    n = 65001;
  } else if (isoPart(s, part) || ((startsWith(s, "ISO-") || startsWith(s, "ISO_") || startsWith(s, "ISO ")) &&
                                  isoPart(std::string_view(s).substr(4), part)) ||
             (startsWith(s, "ISO") && isoPart(std::string_view(s).substr(3), part))) {
    // The ISO forms are tried before plain numbers, because "88591" would otherwise be read as a
    // page number and refused for exceeding 0xFFFF. Part 15 gives 28605, which becomes
    // ISO-8859-15.
    n = 28590 + part;
  } else if (!parseNumber(s, n)) {
    // Any other name the C library converts (GBK, BIG5, SHIFT_JIS, KOI8-R ...).
    if (s.empty() || !UtTextConverter::isAvailable(s, "UTF-8")) return false;
    // Such a name has no page number, so only Charset is filled in.
    page.Charset = s;
    return true;
  }
  if (n > 0xFFFF) return false;
  page.Number = static_cast<U16>(n);
  page.Charset = dbfCharsetOfCodePage(page.Number);
  // A number without a character set name, such as 300, is refused here.
  return !page.Charset.empty();
}

// Tries both spellings of the extension, as file names may be case-sensitive. The first file that
// opens decides: if its line is unknown or says NONE, the result is false and the other spelling
// is not tried.
bool dbfReadCodePageFile(std::string_view path, DbfCodePage& page) {
  for (const char* ext : {"cpg", "CPG"}) {
    std::string cpg;
    if (utFailed(bosReplaceExtension(path, ext, &cpg))) {
      // A path that cannot be formed simply means no code page file, so the error it left must not
      // reach the caller.
      utCurrentErrors().clearLastError();
      return false;
    }
    std::ifstream in(cpg, std::ios::binary);
    if (!in) continue;
    char text[64] = {};
    // At most 63 bytes are read, and only the first line of them counts.
    in.read(text, sizeof text - 1);
    std::string_view line(text, static_cast<size_t>(in.gcount()));
    line = line.substr(0, line.find_first_of("\r\n"));
    return dbfCodePageFromName(line, page) && !page.isNone();
  }
  return false;
}

// ---- DbfTextCodec ----------------------------------------------------------------------------

// A single-byte code page and UTF-8: the UTF-8 form of every byte (empty when undefined), and
// the byte of every form. Built once per code page through the C library, then shared.
struct DbfTextCodec::SingleByteTable {
  std::array<std::string, 256> Forms;
  std::array<bool, 256> Defined{};
  // The keys are views of the strings in Forms, so Forms must not change once this map is filled.
  std::unordered_map<std::string_view, U8> Bytes;
  bool AsciiSame = true;  // bytes below 0x80 are their own UTF-8 form

  // Null when `charset` is no single-byte code page (or the C library does not know it).
  static std::shared_ptr<const SingleByteTable> build(const std::string& charset) {
    UtTextConverter c;
    if (!UtTextConverter::isAvailable(charset, "UTF-8") || c.open(charset, "UTF-8")) return nullptr;
    auto t = std::make_shared<SingleByteTable>();
    for (unsigned b = 0; b < 256; ++b) {
      const U8 byte = static_cast<U8>(b);
      size_t at = 0;
      std::string form;
      const UtConvertResult r = c.convert(std::span<const U8>(&byte, 1), form, at);
      if (r == UtConvertResult::Incomplete) return nullptr;  // a lead byte: more than one byte a character
      if (r != UtConvertResult::Done || form.empty()) continue;
      t->Forms[b] = std::move(form);
      t->Defined[b] = true;
      if (b < 0x80 && !(t->Forms[b].size() == 1 && static_cast<U8>(t->Forms[b][0]) == b)) t->AsciiSame = false;
    }
    // Runs downwards so that the lowest byte is stored last and wins when two bytes share a form.
    // This is a loop of its own because the keys need the strings in their final place.
    for (unsigned b = 256; b-- > 0;)
      if (t->Defined[b]) t->Bytes[t->Forms[b]] = static_cast<U8>(b);
    return t;
  }

  // A null result is stored too, so a character set that is not single-byte is tried only once.
  // The lock is held during the build, so two threads cannot build the same table.
  static std::shared_ptr<const SingleByteTable> get(const std::string& charset) {
    static std::mutex guard;
    static std::map<std::string, std::shared_ptr<const SingleByteTable>> tables;
    std::lock_guard<std::mutex> lock(guard);
    auto it = tables.find(charset);
    if (it == tables.end()) it = tables.emplace(charset, build(charset)).first;
    return it->second;
  }
};

DbfTextCodec::DbfTextCodec() = default;
DbfTextCodec::~DbfTextCodec() = default;

// Drops the old table, converters and leftover bytes first, so a failed open leaves the codec
// closed and not on its former code page. The table route needs UTF-8 as the driver's side.
UtStatus DbfTextCodec::open(const std::string& stored, const std::string& text, bool replaceUndefined) {
  Stored = stored;
  Text = text;
  ReplaceUndefined = replaceUndefined;
  Table.reset();
  Reading.reset();
  Writing.reset();
  resetPieces();
  if (isUtf8Name(text)) Table = SingleByteTable::get(stored);
  if (Table) return UTSUCCESS;
  auto reading = std::make_unique<UtTextConverter>();
  auto writing = std::make_unique<UtTextConverter>();
  // Both converters must open before either is kept, which is why isOpen need only look at
  // Reading.
  if (reading->open(stored, text) || writing->open(text, stored)) return UTFAILURE;
  Reading = std::move(reading);
  Writing = std::move(writing);
  return UTSUCCESS;
}

bool DbfTextCodec::isOpen() const { return Table || Reading; }

// On the converter route the answer is false, as nothing there has compared the ASCII bytes.
bool DbfTextCodec::readsAsciiAsItself() const { return Table && Table->AsciiSame; }

size_t DbfTextCodec::maxTextBytesPerStoredByte() const {
  if (isUtf8Name(Stored)) return 1;
  if (!Table) return 3;  // a double-byte character, or a single-byte one, as UTF-8
  size_t most = 1;
  // Byte 0x80 of CP1252, the euro sign, takes three bytes in UTF-8, for example.
  for (const std::string& form : Table->Forms) most = std::max(most, form.size());
  return most;
}

// Needed when a value read or written in pieces is abandoned before its last piece: the bytes held
// back would otherwise begin the next value.
void DbfTextCodec::resetPieces() {
  ReadCarry.clear();
  WriteCarry.clear();
}

// A whole value is a single last piece, so a character cut off at its end is not held back for
// another call.
UtStatus DbfTextCodec::toDriver(std::span<const U8> stored, std::string& out, std::string_view column) {
  ReadCarry.clear();
  return convertPiece(true, stored, true, out, column);
}

UtStatus DbfTextCodec::toDataSource(std::span<const U8> text, std::string& out, std::string_view column) {
  WriteCarry.clear();
  return convertPiece(false, text, true, out, column);
}

UtStatus DbfTextCodec::toDriverPiece(std::span<const U8> stored, bool last, std::string& out, std::string_view column) {
  return convertPiece(true, stored, last, out, column);
}

UtStatus DbfTextCodec::toDataSourcePiece(std::span<const U8> text, bool last, std::string& out,
                                         std::string_view column) {
  return convertPiece(false, text, last, out, column);
}

// Appends to `out`, which may already hold the characters before a failure. When a three-byte
// character arrives as E2 82 and then AC, the first call puts E2 82 in the carry and the second
// converts all three together.
UtStatus DbfTextCodec::convertPiece(bool reading, std::span<const U8> in, bool last, std::string& out,
                                    std::string_view column) {
  std::string& carry = reading ? ReadCarry : WriteCarry;
  std::string joined;
  if (!carry.empty()) {
    // `in` is pointed at this copy below, so `joined` has to live until the function returns.
    joined = carry;
    joined.append(reinterpret_cast<const char*>(in.data()), in.size());
    carry.clear();
    in = std::span<const U8>(reinterpret_cast<const U8*>(joined.data()), joined.size());
  }
  // Records the error and returns the failure for the caller to pass on. Stored bytes are shown in
  // hexadecimal; a character being written is shown with its code point when the driver's text is
  // UTF-8, otherwise in hexadecimal too.
  auto undefined = [&](size_t at, size_t length) {
    std::string shown;
    static const char* digits = "0123456789ABCDEF";
    for (size_t i = at; i < at + length && i < in.size(); ++i) {
      shown += digits[in[i] >> 4];
      shown += digits[in[i] & 15];
    }
    if (reading) {
      flatAddError(FLAT_ERR_CONVERSION, "the stored bytes ") << shown << " are no character of code page " << Stored
                                                              << " (column " << column << ")";
      return UTFAILURE;
    }
    std::string character = shown;
    if (isUtf8Name(Text)) {
      const std::string_view rest(reinterpret_cast<const char*>(in.data() + at), in.size() - at);
      size_t pos = 0;
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(baseDecodeUtf8(rest, pos)));
      character = "'" + std::string(rest.substr(0, pos)) + "' (" + code + ")";
    }
    flatAddError(FLAT_ERR_CONVERSION, "the character ") << character << " cannot be stored in code page " << Stored
                                                        << " (column " << column << ")";
    return UTFAILURE;
  };
  // Used only when reading. A character that cannot be stored is an error whatever
  // ReplaceUndefined says, so written data is not changed silently.
  const char* replacement = isUtf8Name(Text) ? REPLACEMENT_UTF8 : "?";
  if (Table) {
    const SingleByteTable& t = *Table;
    if (reading) {
      out.reserve(out.size() + in.size());
      for (size_t i = 0; i < in.size(); ++i) {
        if (t.AsciiSame && in[i] < 0x80) {
          // A run of ASCII bytes is its own text: appended at once.
          size_t end = i + 1;
          while (end < in.size() && in[end] < 0x80) ++end;
          out.append(reinterpret_cast<const char*>(in.data() + i), end - i);
          // The loop's own ++i then moves on to `end`.
          i = end - 1;
          continue;
        }
        const U8 b = in[i];
        if (b < 0x80 && t.AsciiSame) out += static_cast<char>(b);
        else if (t.Defined[b]) out += t.Forms[b];
        else if (ReplaceUndefined) out += replacement;
        else return undefined(i, 1);
      }
      return UTSUCCESS;
    }
    out.reserve(out.size() + in.size());
    for (size_t i = 0; i < in.size();) {
      const U8 b = in[i];
      if (b < 0x80 && t.AsciiSame) {
        out += static_cast<char>(b);
        ++i;
        continue;
      }
      const size_t n = utf8Length(b);
      if (i + n > in.size() && !last) {
        carry.assign(reinterpret_cast<const char*>(in.data() + i), in.size() - i);
        return UTSUCCESS;
      }
      // On the last piece a cut-off sequence is looked up with the bytes there are, finds no entry
      // and becomes an error.
      auto it = t.Bytes.find(std::string_view(reinterpret_cast<const char*>(in.data() + i), std::min(n, in.size() - i)));
      if (it == t.Bytes.end()) return undefined(i, n);
      out += static_cast<char>(it->second);
      i += n;
    }
    return UTSUCCESS;
  }
  UtTextConverter* c = reading ? Reading.get() : Writing.get();
  // Neither route exists when the codec was not opened, and the call fails without bytes to show.
  if (!c) return undefined(0, 0);
  while (!in.empty()) {
    size_t at = 0;
    const UtConvertResult r = c->convert(in, out, at);
    if (r == UtConvertResult::Done) return UTSUCCESS;
    if (r == UtConvertResult::Incomplete && !last) {
      carry.assign(reinterpret_cast<const char*>(in.data() + at), in.size() - at);
      return UTSUCCESS;
    }
    // An incomplete character is reported with all the bytes left, any other with up to two;
    // `undefined` stops at the end of the input.
    if (!reading || !ReplaceUndefined) return undefined(at, r == UtConvertResult::Incomplete ? in.size() - at : 2);
    // One byte is skipped per replacement and conversion starts again at the next, so a bad lead
    // byte does not swallow a good character behind it.
    out += replacement;
    in = in.subspan(at + 1);
  }
  // Reached with empty input, or when the replaced byte was the last one.
  return UTSUCCESS;
}
