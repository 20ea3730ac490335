// Lists the regular files of a directory whose names match a pattern, sorted by their bytes.
// Patterns use '*' (any run of bytes) and '?' (one byte). When the pattern has an extension
// (text after its last period) the name's extension is matched against it ignoring ASCII case
// and the base names are matched exactly, so "*.DBF" finds EMP.DBF and emp.dbf; a pattern
// without a period is matched exactly against the whole name.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "util/status.h"

// Fills `names` (file names without the directory) with the matching regular files of
// `directory` (symbolic links count by what they point to). Errors: 30040/30051 no such
// directory, 1509 denied, UT_ERR_PATH_TOO_LONG.
UtStatus bosFindFiles(std::string_view directory, std::string_view pattern, std::vector<std::string>* names);

// The matching rule of bosFindFiles for one name.
bool bosMatchFileName(std::string_view pattern, std::string_view name);

// The existing regular file `path` names, its file name compared ignoring ASCII case
// ("/d/emp.DBt" finds /d/EMP.dbt): `path` itself when it exists, else the first match of the
// directory listing (sorted by bytes, so the answer does not depend on the order of the
// directory). False, with nothing recorded, when there is none.
bool bosFindFileIgnoringCase(std::string_view path, std::string* found);
