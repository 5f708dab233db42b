// dbtk index: builds a new index file for a table from an expression, the same file
// ixbuild writes, with the sort's memory sized to the table and the reason for any
// failure. The old index file stays as it was unless the new one is complete.
#include <unistd.h>

#include <memory>
#include <string>

#include "base/base.h"
#include "build.h"
#include "dbtk.h"
#include "index/index.h"
#include "index/replace.h"
#include "progress.h"
#include "replacing.h"
#include "table/table.h"

namespace dbtk {
namespace {

struct IndexArgs {
  std::string table;
  std::string index;
  std::string expression;
  bool unique = false;
  bool quiet = false;
};

int run(const IndexArgs& a) {
  if (!start_engine()) return kFailed;
  if (open_table(a.table) < 0) return kFailed;
  char engine_name[U4NAME_MAX + 8];
  u4name_ext(engine_name, a.index.c_str(), ".NDX");
  const std::string completed = shown_name(engine_name);
  // The header keeps 256 bytes of expression; a longer one would be cut, and one of
  // exactly 256 would stand there without the zero byte that readers look for.
  if (a.expression.size() >= I4EXPR_SIZE) {
    say(completed,
        "expression is " + std::to_string(a.expression.size()) + " characters long; an index header holds at most 255");
    return kFailed;
  }
  clear_reports();
  int text_length = 0, keys_per_block = 0;
  if (!key_form(a.expression.c_str(), &text_length, &keys_per_block))
    return fail(completed, "the expression \"" + a.expression + "\" cannot be evaluated");
  size_sort_memory(text_length);
  remove_leftovers(a.table);
  // An existing index named through a symbolic link is replaced at the link's target,
  // which keeps its mode and owner.
  char found[1024];
  u3resolve(engine_name, found, sizeof found);
  const std::string target = ::access(found, F_OK) == 0 ? write_target(found) : a.index;
  const FileOwner owner = owner_of(target);
  clear_reports();
  const int16_t x = with_progress(keys_per_block, [&] {
    return i4replace(target.c_str(), a.expression.c_str(), a.unique ? 1 : 0, Progress::filter());
  });
  if (x < 0) return fail(completed, "the index could not be built");
  i4set_filter(nullptr);  // the count was for the build only
  keep_owner(target, owner);
  clear_reports();
  const int64_t keys = index_keys(x);
  if (keys < 0) return fail(completed, "was built, but its keys cannot be read back");
  said_done(completed, "indexed " + counted(keys, "key", "keys"), a.quiet);
  return kDone;
}

}  // namespace

void add_index(CLI::App& app, int* status) {
  auto args = std::make_shared<IndexArgs>();
  auto* sub = app.add_subcommand("index", "Build a new index file for a table from an index expression");
  sub->add_option("TABLE", args->table, "The table (.DBF)")->required();
  sub->add_option("INDEX", args->index, "The index file to write (.NDX); an existing one is replaced")->required();
  sub->add_option("EXPRESSION", args->expression, "The index expression, e.g. 'UPPER(NAME)+CITY'")->required();
  sub->add_flag("--unique", args->unique, "Index only the first record of each key");
  sub->add_flag("--quiet", args->quiet, "Say nothing on success (else: \"indexed N keys\")");
  sub->footer(
      "The new file is built beside the old one and takes its place only when complete: a\n"
      "failed build leaves an existing index as it was.");
  sub->callback([status, args] { *status = run(*args); });
}

}  // namespace dbtk
