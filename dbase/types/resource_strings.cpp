#include "dbase/types/resource_strings.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "dbase/types/error_catalog.h"

const char BASEHINST[] = "ZMdbf17";
const void* BUTHINST = BASEHINST;

namespace {

struct ResourceString {
  U32 Id;
  const char* Text;
};

constexpr auto RESOURCE_STRINGS = std::to_array<ResourceString>({
    {136, "directory"},
    {138, "table"},
    {182, "database"},
    {183, "table"},
    // Reasons appended to warning 1219 (an index that cannot be kept current).
    {1217, "the key is longer than the index file's key length"},
    {1218, "the key type does not match the index file's key type"},
    {1224, "the key expression cannot be evaluated"},
    // Appended to lock conflict 3961 when a record lock is refused.
    {1245, "the record is locked by another user"},
    // CREATE_PARAMS of the type-information rows.
    {20108, "length"},
    {20111, "precision,scale"},
    // Logical characters: stored bytes equal to characters 1 or 3 read as true; writing
    // stores character 0 for false and 1 for true.
    {20117, "FTNY"},
    // Local type names.
    {20118, "Character"},
    {20119, "Date"},
    {20120, "Numeric"},
    {20121, "Memo"},
    {20122, "Logical"},
    {20123, "Float"},
    {20124, "General"},
    {20126, "Picture"},
    {20127, "Binary"},
    // DBMS names.
    {20128, "FoxPro"},
    {20130, "Clipper"},
    {20132, "dBASE III"},
    {20133, "dBASE IV"},
    {20134, "dBASE 5"},
    // More local type names.
    {20144, "Currency"},
    {20145, "Double"},
    {20146, "Integer"},
    {20147, "DateTime"},
    {20148, "Character (binary)"},
    {20149, "Memo (binary)"},
});

constexpr bool idsAscend() {
  for (size_t i = 1; i < RESOURCE_STRINGS.size(); ++i) {
    if (RESOURCE_STRINGS[i - 1].Id >= RESOURCE_STRINGS[i].Id) return false;
  }
  return true;
}
static_assert(idsAscend(), "resource string ids must ascend without repeats");

}  // namespace

const char* dbfFindResourceString(U32 id) {
  if (const DbfErrorEntry* e = dbfFindError(id)) return e->Message;
  auto it = std::lower_bound(RESOURCE_STRINGS.begin(), RESOURCE_STRINGS.end(), id,
                             [](const ResourceString& r, U32 n) { return r.Id < n; });
  return it != RESOURCE_STRINGS.end() && it->Id == id ? it->Text : nullptr;
}

size_t winGetString(char* buffer, U32 id, size_t size) {
  if (!buffer || size == 0) return 0;
  const char* text = dbfFindResourceString(id);
  size_t n = text ? std::min(std::strlen(text), size - 1) : 0;
  if (n) std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return n;
}

std::string dbfResourceString(U32 id) {
  const char* text = dbfFindResourceString(id);
  return text ? text : "";
}
