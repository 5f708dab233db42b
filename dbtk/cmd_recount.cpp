// dbtk recount: mends a table cut short. The header's record count becomes the number of
// whole records the file holds, and a partial record after them is cut off.
#include <memory>
#include <string>

#include "base/base.h"
#include "dbtk.h"
#include "table/table.h"

namespace dbtk {
namespace {

struct RecountArgs {
  std::string table;
  bool yes = false;
};

// Steps under the table's whole-file lock, each forced to the disk before the next:
//   1. the file cut to the header and the whole records; crash: a header that may count
//      more than the file holds, which a second recount mends;
//   2. the end-of-file byte and the header's count written (d4write_count), synced.
int run(const RecountArgs& a) {
  if (!start_engine()) return kFailed;
  if (open_table(a.table) < 0) return kFailed;
  const std::string name = table_name();
  clear_reports();
  if (d4lock(-1, 1) < 0) return fail(name, "cannot be locked");
  Extent e;
  if (!table_extent(&e)) return kFailed;
  if (!e.partial() && e.counted == e.whole) {
    std::printf("%s: %s records counted and present; nothing to do\n", name.c_str(), with_commas(e.whole).c_str());
    d4unlock(-1);
    return kDone;
  }
  std::string plan = name + ": the header counts " + with_commas(e.counted) + ", the file holds " +
                     with_commas(e.whole) + " whole records";
  if (e.partial()) plan += " and " + with_commas(e.rest) + " bytes of a partial record";
  plan += "; the count becomes " + with_commas(e.whole);
  if (e.partial()) plan += " and the partial record is cut off";
  std::printf("%s%s\n", plan.c_str(), a.yes ? "" : " (run again with --yes to do it)");
  if (!a.yes) {
    d4unlock(-1);
    return kDone;
  }
  TableState* t = d4ptr();
  clear_reports();
  const int64_t end = t->header_length + e.whole * t->record_length;
  if (u4sys->set_length(t->file, end) != 0 || u4sys->sync(t->file) != 0) {
    d4unlock(-1);
    say(name, "cannot be cut to its whole records");
    return kFailed;
  }
  t->record_count = -1;
  if (d4write_count() < 0 || u4sys->sync(d4ptr()->file) != 0) {
    fail(name, "its record count cannot be written");
    d4unlock(-1);
    return kFailed;
  }
  clear_reports();
  if (d4unlock(-1) < 0) return fail(name, "cannot be unlocked");
  return kDone;
}

}  // namespace

void add_recount(CLI::App& app, int* status) {
  auto args = std::make_shared<RecountArgs>();
  auto* sub = app.add_subcommand(
      "recount", "Mend a table cut short: count its whole records in the header, cut off a partial one");
  sub->add_option("TABLE", args->table, "The table (.DBF)")->required();
  sub->add_flag("--yes", args->yes, "Do it; without it, only say what would be done");
  sub->footer("Under the table's whole-file lock; the file is forced to the disk after each step.");
  sub->callback([status, args] { *status = run(*args); });
}

}  // namespace dbtk
