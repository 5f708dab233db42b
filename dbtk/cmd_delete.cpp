// dbtk delete and undelete: set and clear the deletion mark of records. Indexes keep
// the entries of deleted records, as the format does, so no key moves.
#include <memory>

#include "table/table.h"
#include "write.h"

namespace dbtk {
namespace {

// Two subcommands share one run and differ only in the byte they put at the front of each record.
// It parses the numbers, opens the table and indexes, compares each number with the record count,
// then locks, rewrites and commits through a Session. A malformed or too large number therefore
// ends the command before the lock is asked for.
struct Options {
  std::string table;
  std::vector<std::string> recnos;
  std::vector<std::string> indexes;
};

int run(const Options& o, char mark, const char* command) {
  std::vector<int32_t> numbers;
  for (const std::string& r : o.recnos) {
    const int64_t n = record_number(r);
    if (n < 0) return usage_error(std::string(command) + ": \"" + r + "\" is not a record number (1 and up)");
    numbers.push_back(static_cast<int32_t>(n));
  }
  if (!start_engine()) return kFailed;
  if (open_table_to_write(o.table) < 0) return kFailed;
  for (const std::string& name : o.indexes)
    if (open_index(name) < 0) return kFailed;
  const int32_t count = d4reccount();
  // Numbers past the end are gathered, not stopped at the first: with 10 records, 4 11 12 gives
  // two problems and record 4 stays unwritten.
  Problems problems(o.table);
  for (int32_t n : numbers)
    if (n > count)
      problems.add(0, "",
                   "record " + std::to_string(n) + " does not exist: the table has " + std::to_string(count) +
                       (count == 1 ? " record" : " records"));
  if (problems.count() > 0) return problems.finish();

  Session session(o.table);
  if (!session.lock()) return kFailed;
  for (int32_t n : numbers) {
    clear_reports();
    if (d4go(n) < 0) return fail(o.table, "record " + std::to_string(n) + " cannot be read");
    // A record that already carries the mark is not written again, so a number given twice costs
    // one write.
    if (d4ptr()->record[0] == static_cast<uint8_t>(mark)) continue;
    d4ptr()->record[0] = static_cast<uint8_t>(mark);
    if (d4write(n) < 0) {
      fail(o.table, "record " + std::to_string(n) + " cannot be written");
      return kFailed;  // the session puts the records written before back
    }
  }
  // The locks are released here only once the commit has succeeded.
  if (!session.commit() || !session.release()) return kFailed;
  return kDone;
}

void add(CLI::App& app, int* status, const char* name, const char* description, char mark) {
  // The callback runs during parsing, after this function has returned; its shared copy keeps the
  // option fields alive until then.
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand(name, description);
  sub->add_option("TABLE", o->table, "The table (.DBF)")->required();
  sub->add_option("RECNO", o->recnos, "Record numbers, 1 and up")->required();
  // One value per --index, so in "--index A.NDX 5" the 5 is still a record number.
  sub->add_option("--index", o->indexes, "An index of the table, opened and kept (its keys do not change)")
      ->allow_extra_args(false);
  sub->footer(
      "Every record number is checked before anything is written. The records are rewritten\n"
      "under the table's and the indexes' locks and forced to the disk before they are let\n"
      "go, all as one change: a kill at any moment leaves every mark as it was or every\n"
      "mark set (the next command rolls an unfinished change back). Indexes keep entries for deleted records; 'dbtk pack' removes the records.");
  sub->callback([o, status, mark, name] { *status = run(*o, mark, name); });
}

}  // namespace

void add_delete(CLI::App& app, int* status) {
  add(app, status, "delete", "Mark records as deleted", '*');
  add(app, status, "undelete", "Clear the deletion mark of records", ' ');
}

}  // namespace dbtk
