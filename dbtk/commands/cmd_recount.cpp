// dbtk recount: mends a table cut short. The header's record count becomes the number of
// whole records the file holds, and a partial record after them is cut off.
#include <memory>
#include <string>

#include "base/base.h"
#include "core/dbtk.h"
#include "table/table.h"
#include "core/write.h"

namespace dbtk {
namespace {

struct RecountArgs {
  std::string table;
  bool yes = false;
};

// One unit of the rollback journal under the table's whole-file lock (a write
// session): the file cut to the header and the whole records, then the end-of-file byte
// and the header's count written (d4write_count), all forced to the disk before the
// journal goes. A crash on the way leaves the journal, and the next opening of the
// table puts the old bytes back: the table is as before or as after, never between.
int run(const RecountArgs& a) {
  if (!start_engine()) return kFailed;
  if (open_table(a.table) < 0) return kFailed;
  const std::string name = table_name();
  Session session(name);
  if (!session.lock()) return kFailed;
  Extent e;
  if (!table_extent(&e)) return kFailed;
  if (!e.partial() && e.counted == e.whole) {
    std::printf("%s: %s records counted and present; nothing to do\n", name.c_str(), with_commas(e.whole).c_str());
    return session.release() ? kDone : kFailed;
  }
  std::string plan = name + ": the header counts " + with_commas(e.counted) + ", the file holds " +
                     with_commas(e.whole) + " whole records";
  if (e.partial()) plan += " and " + with_commas(e.rest) + " bytes of a partial record";
  plan += "; the count becomes " + with_commas(e.whole);
  if (e.partial()) plan += " and the partial record is cut off";
  std::printf("%s%s\n", plan.c_str(), a.yes ? "" : " (run again with --yes to do it)");
  std::fflush(stdout);
  if (!a.yes) return session.release() ? kDone : kFailed;
  TableState* t = d4ptr();
  clear_reports();
  const int64_t end = t->header_length + e.whole * t->record_length;
  if (u4sys->set_length(t->file, end) != 0) {
    say(name, "cannot be cut to its whole records");
    return kFailed;  // the session undoes what was done
  }
  t->record_count = -1;
  if (!session.commit_table() || !session.finish()) return kFailed;
  return session.release() ? kDone : kFailed;
}

}  // namespace

void add_recount(CLI::App& app, int* status) {
  auto args = std::make_shared<RecountArgs>();
  auto* sub = app.add_subcommand(
      "recount", "Mend a table cut short: count its whole records in the header, cut off a partial one");
  sub->add_option("TABLE", args->table, "The table (.DBF)")->required();
  sub->add_flag("--yes", args->yes, "Do it; without it, only say what would be done");
  sub->footer(
      "Under the table's whole-file lock, as one change: a crash or a kill on the way leaves\n"
      "the table as it was, put back when it is next opened.");
  sub->callback([status, args] { *status = run(*args); });
}

}  // namespace dbtk
