// dbtk reindex: rebuilds indexes in place from their own stored expression and unique
// flag, under the index and table locks, so that other programs holding them open see
// the change through the change counter.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/base.h"
#include "build.h"
#include "dbtk.h"
#include "index/index.h"
#include "progress.h"
#include "table/table.h"

namespace dbtk {
namespace {

struct ReindexArgs {
  std::string table;
  std::vector<std::string> indexes;
};

int run(const ReindexArgs& a) {
  if (!start_engine()) return kFailed;
  if (open_table_to_write(a.table) < 0) return kFailed;
  int status = kDone;
  for (const std::string& name : a.indexes) {
    const int16_t x = open_index(name);
    if (x < 0) {
      status = kFailed;
      continue;
    }
    const std::string shown = index_name(x);
    char expression[I4EXPR_SIZE + 1] = {};
    std::memcpy(expression, i3index(x)->header + I4H_EXPR, I4EXPR_SIZE);
    clear_reports();
    int text_length = 0, keys_per_block = 0;
    if (!key_form(expression, &text_length, &keys_per_block)) {
      status = fail(shown, "the stored expression cannot be evaluated");
      continue;
    }
    size_sort_memory(text_length);
    i4select(x);
    i4set_filter(Progress::filter());
    clear_reports();
    const int16_t rc = with_progress(keys_per_block, [&] { return i4reindex(x); });
    i4set_filter(nullptr);
    if (rc < 0) status = fail(shown, "the index could not be rebuilt");
  }
  return status;
}

}  // namespace

void add_reindex(CLI::App& app, int* status) {
  auto args = std::make_shared<ReindexArgs>();
  auto* sub =
      app.add_subcommand("reindex", "Rebuild indexes in place from the expression and unique flag stored in each");
  sub->add_option("TABLE", args->table, "The table (.DBF)")->required();
  sub->add_option("INDEX", args->indexes, "The indexes (.NDX) of the table to rebuild")->required();
  sub->footer(
      "Each index is rewritten in place under its own lock and the table's, so that other\n"
      "programs holding it open see the change through its change counter. A rebuild cut\n"
      "short (disk full, killed) leaves an index that 'dbtk check' calls faulty and that a\n"
      "second reindex repairs. Exit status 1 when any index could not be rebuilt.");
  sub->callback([status, args] { *status = run(*args); });
}

}  // namespace dbtk
