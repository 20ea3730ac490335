/*
 * Composes, splits and normalises path strings; apart from asking for the current directory, it
 * works on the text alone and never looks at the disk. Two position finders, for the start of the
 * file name and for the extension's period, decide where a path is cut, so splitting, replacing
 * and comparing extensions agree on what an extension is. Functions that produce one string build
 * it in a local and move it to the output as the last step, which keeps the output unchanged on
 * failure and lets the input be a view of it.
 */
#include "util/path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "util/error.h"
#include "util/os_error.h"

namespace {

// Quotes at most the first 64 bytes, so that an overlong path does not flood the error text.
UtStatus tooLong(std::string_view what, size_t length) {
  utAddError(UT_ERR_PATH_TOO_LONG) << ": " << what.substr(0, 64) << "... (" << static_cast<S64>(length)
                                   << " bytes, at most " << static_cast<S64>(UT_MAX_PATH) << ")";
  return UTFAILURE;
}

UtStatus checkLength(std::string_view path) {
  return path.size() > UT_MAX_PATH ? tooLong(path, path.size()) : UTSUCCESS;
}

// Position where the file name starts (just after the last '/').
size_t nameStart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// Position of the period that starts the extension, or npos. A period that begins the name
// is part of the name.
size_t extensionDot(std::string_view path) {
  // The last period counts only when it lies after the first character of the name. In "/a.b/emp"
  // the name starts at 5 and the period is at 2, so it belongs to the directory; in "/d/.profile"
  // both are at 3, so it belongs to the name.
  size_t start = nameStart(path);
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot <= start) return std::string_view::npos;
  return dot;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool bosEqualsAsciiCi(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

UtStatus bospath(std::string_view directory, std::string_view name, std::string_view extension,
                 std::string* path) {
  bool slash = !directory.empty() && directory.back() != '/';
  bool dot = !extension.empty() && extension.front() != '.';
  // The two flags add 1 each when a separator is needed: "/d", "emp", "dbf" gives 2 + 1 + 3 + 1 +
  // 3 = 10, the length of "/d/emp.dbf".
  size_t length = directory.size() + slash + name.size() + dot + extension.size();
  if (length > UT_MAX_PATH) return tooLong(directory.empty() ? name : directory, length);
  std::string result;
  result.reserve(length);
  result.append(directory);
  if (slash) result.push_back('/');
  result.append(name);
  if (dot) result.push_back('.');
  result.append(extension);
  *path = std::move(result);
  return UTSUCCESS;
}

// The parts are assigned one after another while `path` is still being read, so `path` must not be
// a view of a string inside `parts`.
UtStatus bosParseName(std::string_view path, BosPathParts* parts) {
  if (checkLength(path)) return UTFAILURE;
  size_t start = nameStart(path);
  size_t dot = extensionDot(path);
  parts->Directory.assign(path.substr(0, start));
  if (dot == std::string_view::npos) {
    parts->Name.assign(path.substr(start));
    parts->Extension.clear();
  } else {
    parts->Name.assign(path.substr(start, dot - start));
    parts->Extension.assign(path.substr(dot + 1));
  }
  return UTSUCCESS;
}

UtStatus bospname(std::string_view path, std::string* name) {
  BosPathParts parts;
  if (bosParseName(path, &parts)) return UTFAILURE;
  *name = std::move(parts.Name);
  return UTSUCCESS;
}

UtStatus bosfpath(std::string_view path, std::string* fullPath) {
  if (checkLength(path)) return UTFAILURE;
  std::string input;
  if (path.empty() || path.front() != '/') {
    char cwd[UT_MAX_PATH + 1];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      // ERANGE means that the directory's name does not fit the buffer; its real length is
      // unknown, so the smallest length over the bound is reported.
      if (errno == ERANGE) return tooLong(path, UT_MAX_PATH + 1);
      return utAddOsError(errno, UtOsAction::Attributes, ".");
    }
    input = cwd;
    input.push_back('/');
  }
  input.append(path);
  // These are views into `input`, which must not change from here until the result is built.
  std::vector<std::string_view> components;
  std::string_view rest(input);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    // At the root there is nothing to remove and ".." is ignored. From "/a/b", the path "../c/./d"
    // drops b and gives "/a/c/d".
    if (component == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(component);
  }
  std::string result;
  for (std::string_view component : components) {
    result.push_back('/');
    result.append(component);
  }
  if (result.empty()) result = "/";
  // Checked only after reduction: the joined text may exceed the bound while its reduced form
  // fits.
  if (result.size() > UT_MAX_PATH) return tooLong(result, result.size());
  *fullPath = std::move(result);
  return UTSUCCESS;
}

UtStatus bosReplaceExtension(std::string_view path, std::string_view extension, std::string* out) {
  if (checkLength(path)) return UTFAILURE;
  size_t dot = extensionDot(path);
  std::string_view stem = dot == std::string_view::npos ? path : path.substr(0, dot);
  // The stem still contains its directory, so it is passed as the name with an empty directory,
  // which keeps bospath from adding a slash.
  return bospath({}, stem, extension, out);
}

UtStatus bosTemporaryName(std::string_view path, size_t fromEnd, std::string* out) {
  if (checkLength(path)) return UTFAILURE;
  size_t start = nameStart(path);
  // Zero would index one past the end, and a value above the name's length would overwrite a slash
  // or a directory character.
  if (fromEnd == 0 || fromEnd > path.size() - start) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": no character " << static_cast<S64>(fromEnd)
                                    << " from the end of the file name in " << path;
    return UTFAILURE;
  }
  std::string result(path);
  result[result.size() - fromEnd] = '$';
  *out = std::move(result);
  return UTSUCCESS;
}

std::string_view bosGetExtension(std::string_view path) {
  size_t dot = extensionDot(path);
  return dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
}

bool bosHasExtension(std::string_view path, std::string_view extension) {
  return bosEqualsAsciiCi(bosGetExtension(path), extension);
}
