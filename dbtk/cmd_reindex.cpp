// dbtk reindex: rebuilds indexes in place from their own stored expression and unique
// flag, under the index and table locks, so that other programs holding them open see
// the change through the change counter.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/journal.h"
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
  if (open_table(a.table) < 0) return kFailed;
  int status = kDone;
  std::vector<int16_t> opened;
  for (const std::string& name : a.indexes) {
    const int16_t x = open_index(name);
    if (x < 0)
      status = kFailed;
    else
      opened.push_back(x);
  }
  // The rebuilds are one unit of the journal: a kill leaves every index old or every
  // one new, and a failed rebuild puts back those made before it.
  clear_reports();
  bool journaled = u4journal_begin(d4name()) == 0;
  for (int16_t x : opened) journaled = journaled && u4journal_add(i3index(x)->file, i3index(x)->name, 2) == 0;
  if (!journaled) return fail(a.table, "its journal cannot be started");
  bool built = true;
  for (int16_t x : opened) {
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
    int16_t rc = with_progress(keys_per_block, [&] { return i4reindex(x); });
    i4set_filter(nullptr);
    if (rc == 0) rc = u4sync(i3index(x)->file, i3index(x)->name);
    if (rc < 0) {
      status = fail(shown, "the index could not be rebuilt");
      built = false;
      break;
    }
  }
  clear_reports();
  if (built && u4journal_commit() < 0) {
    status = fail(a.table, "its indexes could not be forced to the disk");
    built = false;
  }
  if (!built) {
    if (u4journal_rollback() >= 0) say(a.table, "its indexes are as they were");
    u4journal_end();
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
      "programs holding it open see the change through its change counter. The rebuilds are\n"
      "one change: cut short (disk full, killed) they leave every index as it was (a kill:\n"
      "the next command puts them back from the journal beside the table). Exit status 1\n"
      "when any index could not be rebuilt.");
  sub->callback([status, args] { *status = run(*args); });
}

}  // namespace dbtk
