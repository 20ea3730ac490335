/*
 * Holds an initialisation file as a list of lines, each with its text beside the kind, name and
 * value parsed from it, so that a change leaves comments and layout elsewhere as they were.
 * Lookups walk the copy in Content, which is replaced by open, beginUpdate and each successful
 * rewrite. Writing and deleting pass an edit callback to rewrite, which locks the directory, loads
 * the file afresh, runs the edit and, if it reports a change, stores the lines through a temporary
 * file and a rename. Between beginUpdate and endUpdate one lock spans several such changes.
 */
#include "util/ini_file.h"

#include "util/os_error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include "util/error.h"

namespace {

// Joined with the process id in temporary names, so that two stores in one process do not choose
// the same one.
std::atomic<U32> TempCounter{0};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Section and key names are equal when they differ only in ASCII case; other bytes must match
// exactly.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}


// Closes a descriptor when the scope ends.
class FdCloser {
 public:
  // A negative descriptor means there is nothing to close; rewrite relies on this when the lock
  // belongs to an update.
  explicit FdCloser(int fd) : Fd(fd) {}
  ~FdCloser() {
    if (Fd >= 0) ::close(Fd);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  // Hands the descriptor over so that store can close it itself and see the result; a second close
  // in the destructor could hit a number already reused elsewhere.
  int release() {
    int fd = Fd;
    Fd = -1;
    return fd;
  }

 private:
  int Fd;
};

// Locks the directory of an initialisation file exclusively (flock) into `fd`, so that rewrites
// of the files in it by several processes or connections follow one another: each re-reads the
// file under the lock, so none loses another's entries. The directory, not the file, is locked:
// the file is replaced by a rename, and a lock on the replaced file would exclude nobody.
// Closing `fd` releases the lock.
UtStatus lockDirectoryOf(const std::string& filePath, int& fd) {
  // "/etc/x.ini" gives "/etc" and "x.ini" gives "."; "/x.ini" needs its own case because the part
  // before the slash is empty.
  const size_t slash = filePath.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : filePath.substr(0, slash));
  fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    utAddError(UT_ERR_PATH_NOT_FOUND) << ": the directory of " << filePath << " does not exist";
    return UTFAILURE;
  }
  if (fd < 0) return utAddOsError(errno, UtOsAction::Open, dir);
  // A blocking flock has no time limit, so the lock is polled every 2 ms until UT_INI_LOCK_WAIT_MS
  // has passed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(UT_INI_LOCK_WAIT_MS);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, because the calls below may change errno before it is reported.
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
      ::close(fd);
      // beginUpdate passes UpdateLockFd itself, where a value of 0 or more means the lock is held,
      // so a failure must leave -1.
      fd = -1;
      if (error != EWOULDBLOCK) return utAddOsError(error, UtOsAction::ShareLock, dir);
      utAddError(UT_ERR_LOCK_CONFLICT) << ": " << filePath << " is being rewritten by another program";
      return UTFAILURE;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return UTSUCCESS;
}

bool badText(std::string_view s) {
  // The explicit length 3 keeps the NUL in the set; without it the view would end before that
  // byte.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// load trims names and values, so a blank at either end would be lost when the file is read back.
bool edgeBlank(std::string_view s) { return !s.empty() && (isBlank(s.front()) || isBlank(s.back())); }

// Refuses names that load would read back differently: a section name ends at the first ']', a key
// ends at the first '=', and a key starting with '[', ';' or '#' could be taken for a header or a
// comment. Testing for an empty name first keeps name[0] valid.
UtStatus checkName(std::string_view name, const char* what, bool isKey) {
  bool bad = name.empty() || name.size() > UT_INI_MAX_NAME || badText(name) || edgeBlank(name);
  if (isKey) bad = bad || name.find('=') != std::string_view::npos || name[0] == '[' || name[0] == ';' || name[0] == '#';
  else bad = bad || name.find(']') != std::string_view::npos;
  if (bad) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": unusable initialisation file " << what << " name \"" << name.substr(0, 64)
                                    << "\"";
    return UTFAILURE;
  }
  return UTSUCCESS;
}

}  // namespace

// store calls this with the finished, synced temporary file just before the rename. A failure
// result stops the replacement: the old file stays and the temporary one is deleted. This version
// lets it go ahead.
UtStatus UtIni::beforeReplace(const std::string&) { return UTSUCCESS; }

UtIni::~UtIni() { endUpdate(); }

// Takes the lock and reloads Content, so values read from here on are those that later writes
// start from. Calls are not counted: a second one during an update succeeds without doing
// anything, and a single endUpdate releases the lock.
UtStatus UtIni::beginUpdate() {
  if (Path.empty()) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": initialisation file not opened";
    return UTFAILURE;
  }
  if (UpdateLockFd >= 0) return UTSUCCESS;
  if (utFailed(lockDirectoryOf(Path, UpdateLockFd))) return UTFAILURE;
  Lines lines;
  bool crlf = false;
  // Loading into locals leaves Content as it was on failure; the lock just taken is given back.
  if (utFailed(load(lines, crlf))) {
    endUpdate();
    return UTFAILURE;
  }
  Content = std::move(lines);
  CrLf = crlf;
  return UTSUCCESS;
}

// Nothing is saved here, since each rewrite has already stored its change; closing the descriptor
// releases the lock. Without a running update this does nothing.
void UtIni::endUpdate() {
  if (UpdateLockFd >= 0) ::close(UpdateLockFd);
  UpdateLockFd = -1;
}

UtStatus UtIni::open(std::string_view path) {
  if (path.empty()) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": empty initialisation file path";
    return UTFAILURE;
  }
  // load reads from Path, so the new path is set first and the old one put back on failure, which
  // keeps Path and Content belonging together.
  std::string previous = std::move(Path);
  Path.assign(path);
  Lines lines;
  bool crlf = false;
  if (utFailed(load(lines, crlf))) {
    Path = std::move(previous);
    return UTFAILURE;
  }
  Content = std::move(lines);
  CrLf = crlf;
  return UTSUCCESS;
}

// Parses the file into `lines` and leaves the object unchanged. A missing file succeeds with no
// lines, which lets the first write create it.
UtStatus UtIni::load(Lines& lines, bool& crlf) const {
  lines.clear();
  crlf = false;
  int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return UTSUCCESS;  // no file yet: empty
    return utAddOsError(errno, UtOsAction::Open, Path);
  }
  FdCloser closer(fd);
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return utAddOsError(errno, UtOsAction::Read, Path);
    if (n == 0) break;
    // Checked before appending, so `data` does not grow beyond the limit even if the file grows
    // during the read.
    if (data.size() + static_cast<size_t>(n) > UT_INI_MAX_FILE) {
      utAddError(UT_ERR_INI_SYNTAX) << ": " << Path << " is larger than " << static_cast<S64>(UT_INI_MAX_FILE)
                                    << " bytes";
      return UTFAILURE;
    }
    data.append(buf, static_cast<size_t>(n));
  }

  std::string_view rest(data);
  bool inSection = false;
  size_t number = 0;
  // Both "a\nb" and "a\nb\n" give two lines: a last line needs no line feed, and a final line feed
  // does not add an empty line.
  while (!rest.empty()) {
    size_t eol = rest.find('\n');
    std::string_view text = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    ++number;
    if (!text.empty() && text.back() == '\r') {
      text.remove_suffix(1);
      // The first line alone decides the ending that store later gives to all lines.
      if (number == 1) crlf = true;
    }
    if (text.size() > UT_INI_MAX_LINE) {
      utAddError(UT_ERR_INI_SYNTAX) << ": line " << static_cast<S64>(number) << " of " << Path << " is longer than "
                                    << static_cast<S64>(UT_INI_MAX_LINE) << " bytes";
      return UTFAILURE;
    }
    Line line;
    line.Text.assign(text);
    std::string_view body = trim(text);
    if (!body.empty() && body[0] == '[' && body.find(']') != std::string_view::npos) {
      line.Kind = LineKind::Section;
      // For "[Main] x" the ']' is at 5, so substr(1, 4) gives "Main"; text after the bracket stays
      // in Text but is not part of the name.
      line.Name.assign(trim(body.substr(1, body.find(']') - 1)));
      inSection = true;
    } else if (inSection && !body.empty() && body[0] != ';' && body[0] != '#') {
      // The first '=' separates, so "k = a=b" has the value "a=b". Lines with no '=' or no name
      // before it, and lines ahead of the first header, are kept as plain text.
      size_t eq = body.find('=');
      if (eq != std::string_view::npos && !trim(body.substr(0, eq)).empty()) {
        line.Kind = LineKind::Entry;
        line.Name.assign(trim(body.substr(0, eq)));
        line.Value.assign(trim(body.substr(eq + 1)));
      }
    }
    lines.push_back(std::move(line));
  }
  return UTSUCCESS;
}

// Writes just the Text of each line, so an edit that changes Name or Value must update Text as
// well. Each line gets the same ending, including the last.
UtStatus UtIni::store(const Lines& lines, bool crlf) {
  std::string data;
  for (const Line& line : lines) {
    data += line.Text;
    data += crlf ? "\r\n" : "\n";
  }

  // The temporary file lies beside the original so that the rename stays on one file system.
  std::string temp;
  int fd = -1;
  // O_EXCL refuses a name that already exists, such as a leftover file; the next counter value is
  // then tried, up to 100 times.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = Path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(TempCounter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return utAddOsError(errno, UtOsAction::Open, temp);
  }
  if (fd < 0) return utAddOsError(EEXIST, UtOsAction::Open, temp);
  FdCloser closer(fd);
  bool done = false;
  // Deletes the temporary file on each return taken before `done` is set.
  struct Remover {
    const std::string& Name;
    const bool& Done;
    ~Remover() {
      if (!Done) ::unlink(Name.c_str());
    }
  } remover{temp, done};

  struct stat st;
  // The new file takes over the permission bits of the one it replaces; when there is none yet,
  // the mode from open stands.
  if (::stat(Path.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) != 0)
    return utAddOsError(errno, UtOsAction::Attributes, temp);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // write may take fewer bytes than asked, hence the loop; a result of 0 is reported as a full
    // disk because retrying might never end.
    if (n <= 0) return utAddOsError(n < 0 ? errno : ENOSPC, UtOsAction::Write, temp);
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The content must reach the device before the rename, or a power loss could leave the real name
  // on an incomplete file.
  if (::fsync(fd) != 0) return utAddOsError(errno, UtOsAction::Sync, temp);
  if (::close(closer.release()) != 0) return utAddOsError(errno, UtOsAction::Close, temp);
  if (utFailed(beforeReplace(temp))) return UTFAILURE;
  // open reads without the lock; since rename swaps the file in one step, it finds either the old
  // content or the new, not a mixture.
  if (::rename(temp.c_str(), Path.c_str()) != 0) return utAddOsError(errno, UtOsAction::Rename, Path);
  done = true;

  // Make the rename itself durable; a failure here no longer endangers the content.
  size_t slash = Path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : Path.substr(0, slash));
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    int rc = ::fsync(dirFd);
    (void)rc;
    ::close(dirFd);
  }
  return UTSUCCESS;
}

// Runs `edit` on the lines now on disk and stores them if it returns true. Content takes the fresh
// lines even when nothing changed; if loading or storing fails it keeps its former state.
UtStatus UtIni::rewrite(const std::function<bool(Lines&)>& edit) {
  if (Path.empty()) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": initialisation file not opened";
    return UTFAILURE;
  }
  // Start from what is on disk now, under the lock, so that changes made meanwhile by others
  // are kept and none made at the same time is lost.
  int lockFd = UpdateLockFd;
  if (lockFd < 0 && utFailed(lockDirectoryOf(Path, lockFd))) return UTFAILURE;
  // A lock borrowed from beginUpdate must outlive this call, so just one taken here is handed over
  // for closing.
  FdCloser unlock(lockFd == UpdateLockFd ? -1 : lockFd);
  Lines lines;
  bool crlf = false;
  if (utFailed(load(lines, crlf))) return UTFAILURE;
  if (edit(lines) && utFailed(store(lines, crlf))) return UTFAILURE;
  Content = std::move(lines);
  CrLf = crlf;
  return UTSUCCESS;
}

// The section test is renewed at each header, so separate blocks with the same name are searched
// as one section and the first matching key wins. The pointer refers into Content and must not be
// kept across a reload.
const UtIni::Line* UtIni::findEntry(std::string_view section, std::string_view key) const {
  bool inSection = false;
  for (const Line& line : Content) {
    if (line.Kind == LineKind::Section) inSection = sameName(line.Name, section);
    else if (inSection && line.Kind == LineKind::Entry && sameName(line.Name, key)) return &line;
  }
  return nullptr;
}

// A key with nothing after its '=' gives an empty string, which differs from nullopt for a missing
// key.
std::optional<std::string> UtIni::getEntry(std::string_view section, std::string_view key) const {
  const Line* line = findEntry(section, key);
  if (!line) return std::nullopt;
  return line->Value;
}

S64 UtIni::getEntry(std::string_view section, std::string_view key, S64 defaultValue) const {
  const Line* line = findEntry(section, key);
  if (!line) return defaultValue;
  std::string_view v = line->Value;
  // from_chars does not accept a leading '+', so it is removed first.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  S64 number = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
  // The whole value must be one decimal number that fits: "12x", an empty value or an overflow
  // gives the default.
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return defaultValue;
  return number;
}

// Changes the first matching entry or adds a new one, creating the section if needed. Names and
// value are checked before any lock is taken.
UtStatus UtIni::writeEntry(std::string_view section, std::string_view key, std::string_view value) {
  if (utFailed(checkName(section, "section", false)) || utFailed(checkName(key, "key", true))) return UTFAILURE;
  if (value.size() > UT_INI_MAX_VALUE || badText(value) || edgeBlank(value)) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": unusable value for " << key << " in [" << section << "]"
                                    << (value.size() > UT_INI_MAX_VALUE ? " (too long)" : "");
    return UTFAILURE;
  }
  std::string text;
  text.reserve(key.size() + 1 + value.size());
  text.append(key).append("=").append(value);
  return rewrite([&](Lines& lines) {
    bool inSection = false;
    bool inFirst = false;  // within the first block of the section
    // Where a new entry would go: after the last entry of the section's first block, or right
    // after its header. With "[A]", "x=1", "", "[B]", adding y to A moves this from 1 to 2, so y
    // lands before the blank line.
    size_t insertAt = std::string::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
      Line& line = lines[i];
      if (line.Kind == LineKind::Section) {
        inSection = sameName(line.Name, section);
        // Later blocks of the same section are still searched for the key but no longer move the
        // insertion point.
        inFirst = inSection && insertAt == std::string::npos;
        if (inFirst) insertAt = i + 1;
      } else if (inSection && line.Kind == LineKind::Entry) {
        if (sameName(line.Name, key)) {
          if (line.Value == value) return false;  // unchanged: no rewrite
          line.Value.assign(value);
          // The line is written anew as key=value, so its former spacing is not kept.
          line.Text = text;
          return true;
        }
        if (inFirst) insertAt = i + 1;
      }
    }
    bool sectionFound = insertAt != std::string::npos;
    Line entry;
    entry.Kind = LineKind::Entry;
    entry.Name.assign(key);
    entry.Value.assign(value);
    entry.Text = text;
    if (!sectionFound) {
      // A blank line separates the new section from what precedes it, unless the file is empty or
      // already ends in one.
      if (!lines.empty() && !trim(lines.back().Text).empty()) lines.push_back(Line{});
      Line header;
      header.Kind = LineKind::Section;
      header.Name.assign(section);
      header.Text = "[" + std::string(section) + "]";
      lines.push_back(std::move(header));
      lines.push_back(std::move(entry));
    } else {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(entry));
    }
    return true;
  });
}

UtStatus UtIni::writeEntry(std::string_view section, std::string_view key, S64 value) {
  // The temporary string lives until the call returns, so the view into it stays valid.
  return writeEntry(section, key, std::string_view(std::to_string(value)));
}

// Removes each duplicate of the key in all blocks of the section; a remaining one would otherwise
// become visible to findEntry.
UtStatus UtIni::deleteEntry(std::string_view section, std::string_view key) {
  return rewrite([&](Lines& lines) {
    bool inSection = false;
    size_t kept = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      Line& line = lines[i];
      if (line.Kind == LineKind::Section) inSection = sameName(line.Name, section);
      else if (inSection && line.Kind == LineKind::Entry && sameName(line.Name, key)) continue;
      // Kept lines close up in place: of four lines with index 1 dropped, 2 and 3 move to 1 and 2
      // and `kept` ends at 3. The test avoids moving a line onto itself.
      if (kept != i) lines[kept] = std::move(line);
      ++kept;
    }
    bool changed = kept != lines.size();
    lines.resize(kept);
    return changed;
  });
}

// Removes each block of that name from its header to its last entry. Comments between the entries
// go too, while text after the last entry stays, as it may introduce the next section. After an
// erase `i` stays put, because the following line has moved into its place.
UtStatus UtIni::deleteSection(std::string_view section) {
  return rewrite([&](Lines& lines) {
    bool changed = false;
    for (size_t i = 0; i < lines.size();) {
      if (lines[i].Kind != LineKind::Section || !sameName(lines[i].Name, section)) {
        ++i;
        continue;
      }
      size_t last = i;  // the header, then its last entry
      for (size_t j = i + 1; j < lines.size() && lines[j].Kind != LineKind::Section; ++j)
        if (lines[j].Kind == LineKind::Entry) last = j;
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.begin() + static_cast<std::ptrdiff_t>(last + 1));
      // Drop the blank separator that would otherwise be doubled (or lead the file).
      if (i < lines.size() && trim(lines[i].Text).empty() && lines[i].Kind == LineKind::Other &&
          (i == 0 || trim(lines[i - 1].Text).empty()))
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      changed = true;
    }
    return changed;
  });
}

// Names come in file order; a repeated section is listed once, in the spelling of its first
// header.
std::vector<std::string> UtIni::getSections() const {
  std::vector<std::string> names;
  for (const Line& line : Content) {
    if (line.Kind != LineKind::Section) continue;
    bool seen = false;
    for (const std::string& n : names) seen = seen || sameName(n, line.Name);
    if (!seen) names.push_back(line.Name);
  }
  return names;
}

std::vector<std::pair<std::string, std::string>> UtIni::getEntries(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> entries;
  bool inSection = false;
  for (const Line& line : Content) {
    if (line.Kind == LineKind::Section) {
      inSection = sameName(line.Name, section);
      continue;
    }
    if (!inSection || line.Kind != LineKind::Entry) continue;
    bool seen = false;
    // The first of several equal keys is kept, which agrees with what getEntry returns.
    for (const auto& e : entries) seen = seen || sameName(e.first, line.Name);
    if (!seen) entries.emplace_back(line.Name, line.Value);
  }
  return entries;
}
