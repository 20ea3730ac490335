// The connection's table dialect (create type) and the other driver-wide enumerations.
#pragma once
#include "util/types.h"

enum DbfTableType : U8 {
  DBF_DBASE_3 = 0,
  DBF_DBASE_4 = 1,
  DBF_DBASE_5 = 2,
  DBF_CLIPPER = 3,
  DBF_FOXPRO_1 = 4,
  DBF_FOXPRO_2 = 5,
  DBF_FOXPRO_3 = 6,
  DBF_FOXPRO_3_DB = 7,
};

enum DbfLockingScheme : U8 {
  BORLAND_LOCKING = 0,
  UT_CLASSIC_LOCKING = 1,
  UT_VIRTUAL_LOCKING = 2,
  CLIPPER_LOCKING = 3,
  FOX_LOCKING = 4,
};

enum DbfLockingGranularity : U8 {
  DBF_LOCK_NONE = 0,
  DBF_LOCK_RECORD = 1,
  DBF_LOCK_FILE = 2,
};

inline bool dbfIsFoxType(DbfTableType t) {
  return t == DBF_FOXPRO_1 || t == DBF_FOXPRO_2 || t == DBF_FOXPRO_3 || t == DBF_FOXPRO_3_DB;
}

// Defaults of the LockTimeout and LockEscalation connection attributes.
constexpr U32 DBF_DEFAULT_LOCK_TIMEOUT = 5000;     // milliseconds a waiting lock waits at most
constexpr U32 DBF_DEFAULT_LOCK_ESCALATION = 1000;  // record locks of a table before its file lock
