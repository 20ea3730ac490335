// Paths as byte strings of at most UT_MAX_PATH bytes: composing directory + name + extension,
// splitting a path into those parts, absolute forms and companion-file names. A result that
// would exceed the bound fails with UT_ERR_PATH_TOO_LONG and leaves the output unchanged.
// Bytes are compared and copied as they stand; only extension comparisons ignore ASCII case.
#pragma once
#include <string>
#include <string_view>

#include "util/status.h"
#include "util/types.h"

// The longest path, in bytes, without the terminating NUL (a 1025-byte buffer holds one).
constexpr size_t UT_MAX_PATH = 1024;

// The parts of a path. Directory keeps its trailing '/' ("" when the path has no directory,
// "/" for the root); Extension is the text after the last period of the file name, without
// the period (a name's leading period is part of the name: ".profile" has no extension).
// Directory + Name + ("." + Extension when Extension is not empty) gives the path back, except
// that a trailing period with nothing after it is dropped.
struct BosPathParts {
  std::string Directory;
  std::string Name;
  std::string Extension;
};

// Joins directory, name and extension: a '/' is put after a non-empty directory that does not
// end with one; a non-empty extension is appended after a '.' (unless it begins with one).
// The name is taken as it stands.
UtStatus bospath(std::string_view directory, std::string_view name, std::string_view extension,
                 std::string* path);

// Splits a path into directory, base name and extension.
UtStatus bosParseName(std::string_view path, BosPathParts* parts);

// The base name of a path: no directory, no extension ("/d/emp.dbf" -> "emp").
UtStatus bospname(std::string_view path, std::string* name);

// The absolute form of a path: a relative path is taken from the current directory, empty and
// "." components are removed and ".." removes the component before it (by the text alone:
// symbolic links are not resolved and the file need not exist).
UtStatus bosfpath(std::string_view path, std::string* fullPath);

// The path with its extension replaced (or added): bosReplaceExtension("/d/emp.dbf", "FPT")
// gives "/d/emp.FPT"; an empty extension removes it. The case of `extension` is kept.
UtStatus bosReplaceExtension(std::string_view path, std::string_view extension, std::string* out);

// The name of a temporary companion: the path with the character `fromEnd` places before its end
// (1: the last) replaced by '$' ("i.NDX", 1 -> "i.ND$"; "t.DBF", 2 -> "t.D$F"). The character
// must belong to the file name, else UT_ERR_BAD_ARGUMENT.
UtStatus bosTemporaryName(std::string_view path, size_t fromEnd, std::string* out);

// The extension of a path without its period, as a view into `path` ("" when there is none).
std::string_view bosGetExtension(std::string_view path);

// True when the path's extension equals `extension` ignoring ASCII case ("EMP.dbf", "DBF").
bool bosHasExtension(std::string_view path, std::string_view extension);

// ASCII-only case-insensitive equality (bytes above 127 compare exactly).
bool bosEqualsAsciiCi(std::string_view a, std::string_view b);
