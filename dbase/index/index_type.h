// The index file formats, told apart by a file's extension, and which of them this driver keeps
// current when it writes a table.
#pragma once
#include <string_view>

#include "util/types.h"

enum DbfIndexType : U8 {
  DBF_DB3_NDX = 0,   // dBASE III .ndx
  DBF_DB4_MDX = 1,   // dBASE IV/5 multiple-index .mdx
  DBF_CLIP_NTX = 2,  // Clipper .ntx
  FOX_IDX = 3,       // FoxPro single-index .idx
  FOX_COMP_IDX = 4,  // FoxPro compact .idx (known only from the file's header)
  FOX_CDX = 5,       // FoxPro compound .cdx (and a database container's .dcx)
};

// The format of an index file by its extension, ignoring case: M... is .mdx, C... or D... is
// .cdx/.dcx, a second letter T is .ntx, I... is .idx, anything else (also no extension) .ndx.
DbfIndexType dbfIndexTypeOfPath(std::string_view path);

// The format's usual extension in upper case ("NDX", "MDX", "NTX", "IDX", "CDX").
const char* dbfIndexTypeName(DbfIndexType type);

// Whether record writing keeps an index of this format current. A table with an index of a
// format it does not keep is opened read only, so that a write never leaves the index stale
// for the programs that use it.
bool dbfCanMaintainIndex(DbfIndexType type);
