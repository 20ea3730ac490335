// The code page of a table as its descriptor opens: where it comes from, whether its text is
// translated, and the translation of its column names.
#include <sys/stat.h>

#include "base/native_errors.h"
#include "dbase/table/dbf_shared_desc.h"
#include "util/error.h"
#include "util/ini_file.h"
#include "util/path.h"

namespace {

constexpr U32 DBF_WARN_NO_CONVERSION = 4047;  // the code page has no conversion here; charset appended
constexpr U32 DBF_WARN_CHARSET = 4048;        // CHARSET=IBMPC without translation
constexpr U32 DBF_OEM_CODE_PAGE = 437;        // CHARSET=IBMPC: the tables hold OEM characters

bool fileExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// CHARSET=IBMPC in the association file of the table's directory, in the table's section.
bool associationSaysOem(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string directory(slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash + 1));
  const std::string_view fileName = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const char* name : {"UTDBF.INI", "utdbf.ini"}) {
    const std::string ini = directory + (directory.ends_with('/') ? "" : "/") + name;
    if (!fileExists(ini)) continue;
    UtIni file;
    const size_t mark = utCurrentErrors().getCount();
    if (file.open(ini)) {
      utCurrentErrors().truncate(mark);  // an unreadable association file names no character set
      return false;
    }
    const std::optional<std::string> v = file.getEntry(fileName, "CHARSET");
    return v && bosEqualsAsciiCi(*v, "IBMPC");
  }
  return false;
}

}  // namespace

UtStatus DbfSharedDesc::settleCodePage(std::string_view path, U8 languageDriver, DbfTableLayout& layout) {
  CodePage = DbfCodePage{};
  Translating = false;
  if (!Settings.isTranslationDllLoaded()) {
    // OEM characters that nothing translates.
    if (associationSaysOem(path)) addNativeResourceWarning(DBF_WARN_CHARSET) << " IBMPC (" << path << ")";
    return UTSUCCESS;
  }
  if (!Settings.ForcedCodePage.isNone()) {
    CodePage = Settings.ForcedCodePage;
  } else if (const U16 n = dbfCodePageOfLanguageDriver(languageDriver); n != 0) {
    CodePage.Number = n;
    CodePage.Charset = dbfCharsetOfCodePage(n);
  } else if (dbfReadCodePageFile(path, CodePage)) {
    // a .cpg file beside the table, as GIS tools write
  } else if (associationSaysOem(path)) {
    CodePage.Number = DBF_OEM_CODE_PAGE;
    CodePage.Charset = dbfCharsetOfCodePage(DBF_OEM_CODE_PAGE);
  } else {
    CodePage = Settings.DefaultCodePage;
  }
  if (CodePage.isNone()) return UTSUCCESS;
  DbfTextCodec codec;
  const size_t mark = utCurrentErrors().getCount();
  if (codec.open(CodePage.Charset, Settings.ApplicationCharset, true)) {
    // Kamenicky, Mazovia, Mac Greek ...: the text is passed as it is stored.
    utCurrentErrors().truncate(mark);
    addNativeResourceWarning(DBF_WARN_NO_CONVERSION) << " " << CodePage.Charset << " (" << path << ")";
    CodePage = DbfCodePage{};
    return UTSUCCESS;
  }
  Translating = true;
  // Column names: an undefined byte in a name reads as the replacement character rather than
  // making the whole table unreadable.
  for (DbfSharedField& f : layout.Fields) {
    std::string name;
    if (codec.toDriver(std::span<const U8>(reinterpret_cast<const U8*>(f.Name.data()), f.Name.size()), name, f.Name))
      return UTFAILURE;
    f.Name = std::move(name);
    if (f.NativeType == 'C' && f.ApplyTranslation) f.TextOctetLength = f.Width * static_cast<U32>(codec.maxTextBytesPerStoredByte());
  }
  return UTSUCCESS;
}
