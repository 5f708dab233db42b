// dbtk delete and undelete: set and clear the deletion mark of records. Indexes keep
// the entries of deleted records, as the format does, so no key moves.
#include <algorithm>
#include <memory>

#include "base/base.h"
#include "formats/rows.h"
#include "table/table.h"
#include "core/write.h"

namespace dbtk {
namespace {

// Filled in by the parser for delete and undelete alike. Either recnos or condition is given,
// never both and never neither; run refuses the other cases.
struct Options {
  std::string table;
  // Kept as text, so that run can quote a wrong one in its message.
  std::vector<std::string> recnos;
  std::vector<std::string> indexes;
  std::string condition;
  bool quiet = false;
};

// Marks the chosen records with mark, '*' or a blank. Given numbers are checked in full before the
// session starts; with --for the records are found inside it. A failure after locking returns
// without commit, which undoes the marks already written.
int run(const Options& o, char mark, const char* command) {
  if (o.recnos.empty() == o.condition.empty())
    return usage_error(std::string(command) + ": give record numbers or --for EXPR" +
                       (o.recnos.empty() ? "" : ", not both"));
  std::vector<int32_t> numbers;
  for (const std::string& r : o.recnos) {
    const int64_t n = record_number(r);
    if (n < 0) return usage_error(std::string(command) + ": \"" + r + "\" is not a record number (1 and up)");
    // A record named twice is marked (and counted) once.
    if (std::find(numbers.begin(), numbers.end(), static_cast<int32_t>(n)) == numbers.end())
      numbers.push_back(static_cast<int32_t>(n));
  }
  if (!start_engine()) return kFailed;
  if (open_table_to_write(o.table) < 0) return kFailed;
  // Opened before the session begins, so that its locks can take in the indexes as well as the
  // table.
  for (const std::string& name : o.indexes)
    if (open_index(name) < 0) return kFailed;
  // The compiled condition is the engine's memory, so u4free releases it on each way out.
  std::unique_ptr<uint8_t, void (*)(void*)> condition(nullptr, u4free);
  if (!o.condition.empty()) {
    // The expression's text constants compare with the table's bytes in its own code page.
    Encoding encoding;
    if (int rc = open_table_encoding("", false, &encoding); rc != kDone) return rc;
    condition.reset(compile_condition(o.condition, encoding));
    if (!condition) return kUsage;
  }
  // Numbers past the end are gathered and reported together, not one per run, and the command ends
  // before a lock is taken. With --for the list is still empty here and the loop does nothing.
  const int32_t count = d4reccount();
  Problems problems(o.table);
  for (int32_t n : numbers)
    if (n > count)
      problems.add(0, "",
                   "record " + std::to_string(n) + " does not exist: the table has " + std::to_string(count) +
                       (count == 1 ? " record" : " records"));
  if (problems.count() > 0) return problems.finish();

  Session session(o.table);
  if (!session.lock()) return kFailed;
  // With --for the records are chosen under the lock, as they stand.
  if (condition) {
    // Counted again, because another program may have added records between the first count and
    // the lock.
    const int32_t now = d4reccount();
    for (int32_t n = 1; n <= now; n++) {
      clear_reports();
      if (d4go(n) < 0) return fail(o.table, "record " + std::to_string(n) + " cannot be read");
      // Three results: negative when the condition could not be evaluated, which ends the command,
      // 1 when it holds, and otherwise the record is passed by.
      const int holds = condition_holds(condition.get(), o.condition);
      if (holds < 0) return kFailed;
      if (holds == 1) numbers.push_back(n);
    }
  }
  for (int32_t n : numbers) {
    clear_reports();
    if (d4go(n) < 0) return fail(o.table, "record " + std::to_string(n) + " cannot be read");
    // A record that already has the mark is not rewritten, but it still counts in the closing
    // message, which reports the size of the list.
    if (d4ptr()->record[0] == static_cast<uint8_t>(mark)) continue;
    // The first byte of a record is its deletion mark; the fields after it are written back as
    // they were read.
    d4ptr()->record[0] = static_cast<uint8_t>(mark);
    if (d4write(n) < 0) {
      fail(o.table, "record " + std::to_string(n) + " cannot be written");
      return kFailed;  // the session puts the records written before back
    }
  }
  // Commit comes before release, so the locks are held until the change is complete.
  if (!session.commit() || !session.release()) return kFailed;
  // The added "d" turns the command into its past form: "delete" gives "deleted", "undelete" gives
  // "undeleted".
  said_done(table_name(), std::string(command) + "d " + counted(static_cast<int64_t>(numbers.size()), "record", "records"),
            o.quiet);
  return kDone;
}

// Sets up one subcommand; the two differ just in name, description and mark. The callback keeps
// the name pointer and not a copy, so name must outlive parsing, as the string literals in
// add_delete do.
void add(CLI::App& app, int* status, const char* name, const char* description, char mark) {
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand(name, description);
  sub->add_option("TABLE", o->table, "The table (.DBF)")->required();
  sub->add_option("RECNO", o->recnos, "Record numbers, 1 and up (or --for)");
  sub->add_option("--for", o->condition,
                  "Instead of record numbers: every record for which this logical expression is true, e.g. "
                  "'CITY = \"PARIS\"'");
  sub->add_flag("--quiet", o->quiet, "Say nothing on success (else how many records were marked)");
  sub->add_option("--index", o->indexes, "An index of the table, opened and kept (its keys do not change)")
      ->allow_extra_args(false);
  sub->footer(
      "Give record numbers or --for EXPR, not both. Every record number is checked before\n"
      "anything is written; --for chooses the records under the locks. The records are\n"
      "rewritten under the table's and the indexes' locks and forced to the disk before they\n"
      "are let go, all as one change: a kill at any moment leaves every mark as it was or\n"
      "every mark set (the next command rolls an unfinished change back). The header's date\n"
      "of last update is set to today. Indexes keep entries for deleted records; 'dbtk pack'\n"
      "removes the records. On success one line says how many records matched (\"deleted 12\n"
      "records\").");
  sub->callback([o, status, mark, name] { *status = run(*o, mark, name); });
}

}  // namespace

void add_delete(CLI::App& app, int* status) {
  add(app, status, "delete", "Mark records as deleted", '*');
  add(app, status, "undelete", "Clear the deletion mark of records", ' ');
}

}  // namespace dbtk
