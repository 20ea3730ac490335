// The driver's resource strings: message texts (from the error catalogue) and the other texts
// the driver shows: local type names, create-parameter texts, DBMS names, catalogue terms,
// the logical characters. Also the module identity used to name this library.
#pragma once
#include <cstddef>
#include <string>

#include "util/types.h"

// The module name and the instance value set to its address when the library is loaded.
extern const char BASEHINST[];
extern const void* BUTHINST;

// Resource string ids used outside the error catalogue.
constexpr U32 DBF_RES_QUALIFIER_TERM = 136;      // qualifier term outside a container
constexpr U32 DBF_RES_TABLE_TERM = 138;          // table term outside a container
constexpr U32 DBF_RES_DB_QUALIFIER_TERM = 182;   // qualifier term of a database connection
constexpr U32 DBF_RES_DB_TABLE_TERM = 183;       // table term of a database connection
constexpr U32 DBF_RES_REASON_KEY_TOO_LONG = 1217;    // bad-index reasons (appended to 1219)
constexpr U32 DBF_RES_REASON_KEY_TYPE = 1218;
constexpr U32 DBF_RES_REASON_NOT_EVALUABLE = 1224;
constexpr U32 DBF_RES_RECORD_LOCKED = 1245;      // text appended to lock conflict 3961
constexpr U32 DBF_RES_CREATE_PARAMS_LENGTH = 20108;
constexpr U32 DBF_RES_CREATE_PARAMS_PRECISION_SCALE = 20111;
constexpr U32 DBF_RES_LOGICAL_CHARACTERS = 20117;
constexpr U32 DBF_RES_DBMS_FOXPRO = 20128;
constexpr U32 DBF_RES_DBMS_CLIPPER = 20130;
constexpr U32 DBF_RES_DBMS_DBASE3 = 20132;
constexpr U32 DBF_RES_DBMS_DBASE4 = 20133;
constexpr U32 DBF_RES_DBMS_DBASE5 = 20134;

// The text of resource string `id`: the error catalogue's message for error numbers, else
// the driver's own strings; null when there is none.
const char* dbfFindResourceString(U32 id);

// Copies resource string `id` into `buffer` (at most size - 1 bytes and a NUL) and returns
// the number of bytes copied; an unknown id yields an empty string and 0.
size_t winGetString(char* buffer, U32 id, size_t size);

// Resource string `id` as a string; empty when unknown.
std::string dbfResourceString(U32 id);
