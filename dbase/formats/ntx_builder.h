// Builds a whole .ntx file from entries already in index order (keys ascending byte-wise, or
// descending in a descending index; equal keys by ascending record number). The tree is made
// as shallow as the page capacity allows and its pages are filled evenly, so every page but
// the root holds at least MinKeys entries. In a unique index only the first entry of each key
// is kept. The file is written from offset 0 (the caller writes it under a temporary name and
// renames it when complete); write errors are recorded as the file layer reports them.
#pragma once
#include <vector>

#include "dbase/formats/ntx_format.h"
#include "util/file.h"
#include "util/status.h"

UtStatus ntxBuildIndex(BosFile* handle, NtxFileHeader header, const std::vector<NtxEntry>& sorted);
