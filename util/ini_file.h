// Initialisation files: [section] lines, each followed by key=value lines. Section and key
// names compare without regard to ASCII case; comments (; or #), blank and unknown lines keep
// their place. Each change re-reads the file and rewrites it at once, atomically (a temporary
// file in the same directory, fsync, rename), so a failed write leaves the old file whole; the
// re-read and rewrite hold an exclusive lock on the file's directory, so two writers at once
// (processes or threads) cannot lose each other's changes. Readers take no lock.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/status.h"
#include "util/types.h"

constexpr size_t UT_INI_MAX_LINE = 2048;       // longest line, without its line end
constexpr size_t UT_INI_MAX_NAME = 255;        // longest section or key name
constexpr size_t UT_INI_MAX_VALUE = 1024;      // longest value
constexpr size_t UT_INI_MAX_FILE = 4u << 20;   // largest file read
constexpr U32 UT_INI_LOCK_WAIT_MS = 10000;     // longest wait for another writer's rewrite

class UtIni {
 public:
  UtIni() = default;
  virtual ~UtIni();
  UtIni(const UtIni&) = delete;
  UtIni& operator=(const UtIni&) = delete;

  // Reads the file at `path`; a missing file is an empty one (created by the first write).
  // Fails on an unreadable file or a line longer than UT_INI_MAX_LINE (UT_ERR_INI_SYNTAX).
  UtStatus open(std::string_view path);
  const std::string& getPath() const { return Path; }

  // The value of a key, without surrounding blanks; nullopt when the key is absent (an
  // entry "key=" gives an empty string). With duplicates, the first one counts.
  std::optional<std::string> getEntry(std::string_view section, std::string_view key) const;
  // The value as a decimal number; `defaultValue` when absent or not entirely a number.
  S64 getEntry(std::string_view section, std::string_view key, S64 defaultValue) const;

  // Sets a key (replacing its first occurrence, else adding it at the end of its section,
  // else adding the section at the end of the file). Names must be 1 to UT_INI_MAX_NAME bytes
  // and values at most UT_INI_MAX_VALUE, without line ends or surrounding blanks.
  UtStatus writeEntry(std::string_view section, std::string_view key, std::string_view value);
  UtStatus writeEntry(std::string_view section, std::string_view key, S64 value);
  // Removes every occurrence of the key in the section; absent is success.
  UtStatus deleteEntry(std::string_view section, std::string_view key);
  // Removes every section of that name: its header, its entries and the lines between them
  // (comments after the last entry stay, as they usually introduce the next section).
  UtStatus deleteSection(std::string_view section);

  // Several changes that depend on what the file holds (a count read, then entries written):
  // beginUpdate takes the writers' lock and re-reads the file, so the values read and the
  // changes made until endUpdate (or the object's end) see no other writer's changes between
  // them. Each change is still written at once.
  UtStatus beginUpdate();
  void endUpdate();

  // Section names in file order (each once, as first written).
  std::vector<std::string> getSections() const;
  // The entries of a section in file order as (key, value), the first of duplicates only.
  std::vector<std::pair<std::string, std::string>> getEntries(std::string_view section) const;

 protected:
  // Called after the new content is written and synced to `tempPath`, before it is renamed
  // over the file; a failure abandons the rewrite. Tests use it to simulate an interruption.
  virtual UtStatus beforeReplace(const std::string& tempPath);

 private:
  enum class LineKind : U8 { Other, Section, Entry };
  struct Line {
    std::string Text;   // the line as stored, without its line end
    LineKind Kind = LineKind::Other;
    std::string Name;   // section name or key
    std::string Value;  // entry value, trimmed
  };
  using Lines = std::vector<Line>;

  UtStatus load(Lines& lines, bool& crlf) const;
  UtStatus store(const Lines& lines, bool crlf);
  // Re-reads the file, applies `edit` to its lines and rewrites it when `edit` reports a change.
  UtStatus rewrite(const std::function<bool(Lines&)>& edit);
  const Line* findEntry(std::string_view section, std::string_view key) const;

  std::string Path;
  Lines Content;
  bool CrLf = false;  // the file's lines end in CR LF; kept when rewriting
  int UpdateLockFd = -1;  // the writers' lock held between beginUpdate and endUpdate
};
