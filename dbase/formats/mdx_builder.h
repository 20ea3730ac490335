// Builds a whole .mdx file: the file header, the tag directory with its name tree, and per tag
// a header and a B-tree of 1024-byte nodes filled from entries already in index order (leaves
// full, inner keys the greatest key of each child, the last child as the tail). Tags are laid
// out one after the other; NextNode is the end of the file. The caller writes under a temporary
// name and renames when complete; write errors are recorded as the file layer reports them.
#pragma once
#include <string>
#include <vector>

#include "dbase/formats/mdx_format.h"
#include "util/file.h"
#include "util/status.h"

struct MdxNewTag {
  std::string Name;  // at most 10 characters
  U8 KeyType = 'C';
  U16 KeyLength = 0;
  std::string KeyExpr;
  U8 Flags = MDX_SIMPLE;        // MDX_DESC, MDX_UNIQUE
  std::vector<MdxEntry> Sorted;  // Number: the record number
  std::string ForExpr = {};      // empty: none; else at most MDX_FOR_EXPR_LENGTH - 1 bytes
};

UtStatus mdxBuildFile(BosFile* handle, const std::string& tableName, bool production,
                      const std::vector<MdxNewTag>& tags);
