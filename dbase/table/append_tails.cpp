// The endings of a table file before its appends; see append_tails.h.
#include "dbase/table/append_tails.h"

#include "dbase/table/dbf_format.h"

void DbfAppendTails::note(U32 count, U64 recordEnd, U64 fileSize, std::vector<U8> bytes) {
  if (fileSize == recordEnd + 1 && bytes.size() == 1 && bytes[0] == DB_D3EOF) {
    // An older entry for this count must go, or find would return it instead of the standard
    // ending.
    Tails.erase(count);
    return;
  }
  Tails[count] = Tail{fileSize, std::move(bytes)};
}

DbfAppendTails::Tail DbfAppendTails::find(U32 count, U64 recordEnd) const {
  const auto it = Tails.find(count);
  if (it != Tails.end()) return it->second;
  // A record end of 1000 gives a size of 1001.
  return Tail{recordEnd + 1, {DB_D3EOF}};
}

// upper_bound leaves the entry for `count` itself.
void DbfAppendTails::dropAbove(U32 count) { Tails.erase(Tails.upper_bound(count), Tails.end()); }
