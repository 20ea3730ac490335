/*
 * Lists a directory by reading its entries, keeping the regular files whose names pass a small
 * wildcard matcher, and sorting them by bytes. The matcher treats a pattern with an extension in
 * two halves, so that case is ignored after the last period and counts before it. The lookup that
 * ignores case tries the path as given, then runs the same listing with "*" and takes the first
 * name that is equal apart from case.
 */
#include "util/find_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "util/error.h"
#include "util/os_error.h"
#include "util/path.h"

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Wildcard match with one backtracking point for the last '*' (linear in practice).
bool wildcardMatch(std::string_view pattern, std::string_view text, bool ignoreCase) {
  // starP is the last '*' seen and starT the text position where its run currently ends. For "a*b"
  // against "aXbb", starT goes 1, 2, 3 as each mismatch or leftover text lengthens the run, until
  // the final 'b' matches at the end.
  size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || pattern[p] == text[t] ||
                (ignoreCase && lowerAscii(pattern[p]) == lowerAscii(text[t])))) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Splits at the last period that is not the first byte.
void splitExtension(std::string_view name, std::string_view* base, std::string_view* extension, bool* hasDot) {
  // "a.tar.gz" splits into "a.tar" and "gz"; ".profile" has no extension.
  size_t dot = name.rfind('.');
  *hasDot = dot != std::string_view::npos && dot != 0;
  *base = *hasDot ? name.substr(0, dot) : name;
  *extension = *hasDot ? name.substr(dot + 1) : std::string_view();
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

bool bosMatchFileName(std::string_view pattern, std::string_view name) {
  std::string_view patternBase, patternExtension, nameBase, nameExtension;
  bool patternDot, nameDot;
  splitExtension(pattern, &patternBase, &patternExtension, &patternDot);
  if (!patternDot) return wildcardMatch(pattern, name, false);
  splitExtension(name, &nameBase, &nameExtension, &nameDot);
  // A name without a period has an empty extension, so "*.*" accepts README but "*.DBF" does not.
  return wildcardMatch(patternBase, nameBase, false) && wildcardMatch(patternExtension, nameExtension, true);
}

UtStatus bosFindFiles(std::string_view directory, std::string_view pattern, std::vector<std::string>* names) {
  if (directory.size() > UT_MAX_PATH) {
    utAddError(UT_ERR_PATH_TOO_LONG) << ": " << directory.substr(0, 64) << "... (" << directory.size()
                                     << " bytes, at most " << UT_MAX_PATH << ")";
    return UTFAILURE;
  }
  std::string path(directory.empty() ? std::string_view(".") : directory);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return utAddOsError(errno, UtOsAction::ListDirectory, path);
  int dirDescriptor = ::dirfd(dir.get());
  std::vector<std::string> found;
  for (;;) {
    // readdir returns null both at the end and on failure; errno tells them apart only if it is
    // cleared before each call.
    errno = 0;
    struct dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return utAddOsError(errno, UtOsAction::ListDirectory, path);
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !bosMatchFileName(pattern, name)) continue;
    bool regular = entry->d_type == DT_REG;
    // Some file systems do not report the type. Flags of 0 make fstatat follow links, so a
    // dangling link fails here and is skipped.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st;
      regular = ::fstatat(dirDescriptor, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) found.emplace_back(name);
  }
  std::sort(found.begin(), found.end());
  *names = std::move(found);
  return UTSUCCESS;
}

bool bosFindFileIgnoringCase(std::string_view path, std::string* found) {
  struct stat st;
  const std::string whole(path);
  if (::stat(whole.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    *found = whole;
    return true;
  }
  const size_t slash = path.rfind('/');
  // The slash stays in `directory`, so the result keeps the caller's prefix; a bare name is looked
  // up in "." but returned without "./".
  const std::string_view directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return false;
  // Errors from a failed listing are cut back to this mark; earlier ones stay.
  const size_t mark = utCurrentErrors().getCount();
  std::vector<std::string> names;
  const bool listed = bosFindFiles(directory.empty() ? std::string_view(".") : directory, "*", &names) == UTSUCCESS;
  utCurrentErrors().truncate(mark);
  if (!listed) return false;
  for (const std::string& n : names) {
    if (bosEqualsAsciiCi(n, name)) {
      *found = std::string(directory) + n;
      return true;
    }
  }
  return false;
}
