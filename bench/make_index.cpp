// make_index TABLE INDEX EXPRESSION: writes a new index file INDEX (its format by the extension:
// .ndx, compact .idx, .cdx with one tag named after the expression, .ntx, .mdx with one tag) on the numeric
// or character key EXPRESSION of the table, holding the key of every record, through the
// formats' own writers (dbase/index/open_index.h). The benchmark data of the lookup scenario.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dbase/ddl/index_table_check.h"
#include "dbase/formats/cdx_tag_directory.h"
#include "dbase/formats/fox_index_file.h"
#include "dbase/formats/mdx_builder.h"
#include "dbase/formats/ndx_index_file.h"
#include "dbase/formats/ntx_builder.h"
#include "dbase/index/open_index.h"
#include "dbase/index/xbase_record_adapter.h"
#include "util/error.h"

namespace {

// Works in two phases on one path: a format writer first lays down an index that has been given no
// keys, then the generic opener reads that file back as a DbfIndexDesc, which evaluates and
// inserts the keys. The expression is compiled up front only to learn the key's type and length
// for the new header. Table records then arrive in blocks, and each qualifying one is inserted
// under its record number. Status calls return nonzero on failure, so a failed step prints the
// last recorded error and exits with 1, while wrong usage or an unsupported extension exits with
// 2.
int fail(const char* what) {
  const UtError* e = utCurrentErrors().getLastError();
  std::fprintf(stderr, "make_index: %s: %s\n", what, e ? e->Text.c_str() : "failed");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_index TABLE INDEX EXPRESSION\n");
    return 2;
  }
  const std::string tablePath = argv[1], indexPath = argv[2], expr = argv[3];
  DbfVerifyTable table;
  if (table.open(tablePath)) return fail("the table");
  const DbfTableLayout& layout = table.layout();
  const std::string alias = dbfXbaseAliasOf(tablePath);
  // The key's type and length, from the expression compiled against the table.
  DbfXbaseSchema schema(layout, alias);
  FlatIndexExpr key;
  if (key.compile(expr, schema)) return fail("the expression");
  // A two-way choice: whatever is not Character takes the numeric layout in the cases below.
  const bool character = key.getType() == FlatXbaseType::Character;
  const DbfIndexType type = dbfIndexTypeOfPath(indexPath);
  // Cut to ten characters, so CUSTOMER_NAME gives the tag CUSTOMER_N. Only the .mdx and .cdx cases
  // use it.
  const std::string tag = expr.substr(0, 10);
  {
    // The enclosing block ends the life of this handle and of the writer objects below before
    // dbfOpenIndexFile opens the same path.
    BosFilePtr file;
    // The Fox writers take the path and create the file themselves, so only the other formats need
    // an open handle here.
    if (type != FOX_CDX && type != FOX_IDX && type != FOX_COMP_IDX && bosFileOpen(indexPath, BOS_OPEN_CREATE_READ_WRITE, &file)) return fail("the index file");
    switch (type) {
      case DBF_DB3_NDX:
        // A character key is as long as the expression's precision; a numeric key takes 8 bytes
        // whatever its precision.
        if (NdxIndexFile::create(file.get(), ndxNewHeader(character ? static_cast<U16>(key.getPrecision()) : 8,
                                                           character ? NdxKeyKind::Character : NdxKeyKind::Numeric,
                                                           false, expr)))
          return fail("creating the .ndx");
        break;
      case DBF_CLIP_NTX:
        // Precision and scale go in for both key types. The final empty argument supplies no
        // entries, since the keys come from the insert loop below.
        if (ntxBuildIndex(file.get(), ntxNewHeader(static_cast<U16>(key.getPrecision()),
                                                   static_cast<U16>(key.getScale()), expr, false, false, ""), {}))
          return fail("creating the .ntx");
        break;
      case DBF_DB4_MDX: {
        std::vector<MdxNewTag> tags(1);
        tags[0].Name = tag;
        tags[0].KeyType = character ? 'C' : 'N';
        // Numeric tags get length 12 in this format, not the 8 used for .ndx, .idx and .cdx.
        tags[0].KeyLength = character ? static_cast<U16>(key.getPrecision()) : 12;
        tags[0].KeyExpr = expr;
        if (mdxBuildFile(file.get(), alias, true, tags)) return fail("creating the .mdx");
        break;
      }
      case FOX_IDX:
      case FOX_COMP_IDX: {
        FoxTreeOptions options;
        options.KeyLength = character ? static_cast<U16>(key.getPrecision()) : 8;
        options.KeyExpr = expr;
        // Compact Fox leaves count trailing fill bytes instead of storing them, so the fill has to
        // suit the key: blanks for padded text, zero for numeric bytes.
        options.TrailByte = character ? ' ' : 0;
        std::unique_ptr<FoxIndexFile> idx;
        if (FoxIndexFile::create(indexPath, true, options, &idx)) return fail("creating the .idx");
        break;
      }
      case FOX_CDX: {
        std::unique_ptr<CdxFile> cdx;
        if (CdxFile::create(indexPath, &cdx)) return fail("creating the .cdx");
        FoxTreeOptions options;
        options.KeyLength = character ? static_cast<U16>(key.getPrecision()) : 8;
        options.KeyExpr = expr;
        options.TrailByte = character ? ' ' : 0;
        std::unique_ptr<FoxIdxDesc> desc;
        // The tag is added to the file that create has just made; its descriptor is dropped at the
        // end of the case, as the index is reached through the reopened file.
        if (cdx->addTag(tag, options, &desc)) return fail("adding the tag");
        break;
      }
      default: std::fprintf(stderr, "make_index: .ndx, .idx, .cdx, .ntx or .mdx\n"); return 2;
    }
  }
  DbfIndexOpenOptions options;
  options.Writable = true;
  options.Locking = false;
  std::vector<std::unique_ptr<DbfIndexDesc>> indexes;
  // An open that succeeds but yields no index is a failure too, which keeps the front() below
  // valid.
  if (dbfOpenIndexFile(indexPath, options, layout, alias, &indexes) || indexes.empty()) return fail("opening the index");
  DbfIndexDesc& index = *indexes.front();
  if (!index.canEvaluate()) {
    std::fprintf(stderr, "make_index: %s\n", index.getEvaluateProblem().c_str());
    return 1;
  }
  if (index.writeLock()) return fail("locking the index");
  // Room for one block of 4096 records; the width is widened first so the product is computed in
  // size_t.
  std::vector<U8> records(static_cast<size_t>(layout.RecWidth) * 4096);
  DbfXbaseRecord record(layout);
  // Record numbers start at 1. With 10,000 records the blocks begin at 1, 4097 and 8193, and the
  // last one holds 10000 - 8193 + 1 = 1808 records.
  for (U32 first = 1; first <= table.recordCount(); first += 4096) {
    const U32 count = std::min<U32>(4096, table.recordCount() - first + 1);
    U32 got = 0;
    // Record 1 sits at BeginData, hence first - 1. The cast comes before the multiplication so
    // that offsets past 4 GB do not wrap.
    const U64 at = layout.BeginData + static_cast<U64>(first - 1) * layout.RecWidth;
    if (bosFileRead(table.file(), at, records.data(), count * layout.RecWidth, &got)) return fail("reading the table");
    for (U32 i = 0; i < count; ++i) {
      // The span points into the block buffer, so it is good only until the next block is read
      // over it.
      record.setRecord(std::span<const U8>(records.data() + static_cast<size_t>(i) * layout.RecWidth, layout.RecWidth),
                       first + i);
      std::string k;
      bool qualifies = false, inserted = false;
      // The index itself decides through qualifies whether a record belongs in it; the others are
      // skipped without an error.
      if (index.keyOfRecord(record, &k, &qualifies)) return fail("a key");
      if (qualifies && index.insertKey(k, first + i, &inserted)) return fail("adding a key");
    }
  }
  index.releaseWriteLock();
  return 0;
}
