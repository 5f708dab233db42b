// dbtk list: prints a table's records in natural or index order, as aligned columns,
// CSV or JSON lines, optionally only the chosen fields and the records a logical
// expression keeps.
#include <cstring>
#include <memory>
#include <string>

#include "base/base.h"
#include "dbtk.h"
#include "expr/expr.h"
#include "rows.h"
#include "table/table.h"

namespace dbtk {

// Compiles a --for expression against the current table and checks that it gives a
// logical value (evaluated once on a blank record). The compiled expression, or nullptr
// after saying why.
uint8_t* compile_condition(const std::string& text) {
  clear_reports();
  uint8_t* compiled = nullptr;
  if (e4parse(text.c_str(), &compiled) < 0) {
    fail("--for", "expression \"" + text + "\" cannot be compiled");
    return nullptr;
  }
  d4blank();
  const uint8_t* v = e4vary(compiled);
  if (v == nullptr) {
    fail("--for", "expression \"" + text + "\" cannot be evaluated");
    u4free(compiled);
    return nullptr;
  }
  if (e4type() != 'L') {
    const char type = e4type();
    const char* what = type == 'C' ? "a text" : (type == 'D' || type == 'd') ? "a date" : "a number";
    say("--for", "expression \"" + text + "\" gives " + what + ", not a logical value");
    u4free(compiled);
    return nullptr;
  }
  return compiled;
}

int condition_holds(uint8_t* compiled, const std::string& text) {
  clear_reports();
  const uint8_t* v = e4vary(compiled);
  if (v == nullptr) {
    fail(table_name(), "expression \"" + text + "\" cannot be evaluated on record " + std::to_string(d4recno()));
    return -1;
  }
  int16_t truth = 0;
  std::memcpy(&truth, v, sizeof truth);
  return truth != 0 ? 1 : 0;
}

namespace {

struct ListArgs {
  std::string table;
  std::string index;
  std::string condition;
  bool skip_deleted = false;
  RowOptions rows;
};

int run(const ListArgs& a) {
  if (!start_engine()) return kFailed;
  // A listing takes no locks: it reads each record as it stands, and never keeps
  // other programs from writing.
  d4lock_mode(0);
  if (open_table(a.table) < 0) return kFailed;
  RowWriter writer;
  if (int rc = writer.open(a.rows); rc != kDone) return rc;
  std::unique_ptr<uint8_t, void (*)(void*)> condition(nullptr, u4free);
  if (!a.condition.empty()) {
    condition.reset(compile_condition(a.condition));
    if (!condition) return kUsage;
  }
  int16_t index = -1;
  if (!a.index.empty() && (index = open_index(a.index)) < 0) return kFailed;

  writer.head();
  int status = kDone;
  const int rc = walk_records(index, [&] {
    if (a.skip_deleted && d4ptr()->record[0] == '*') return true;
    if (condition) {
      clear_reports();
      const uint8_t* v = e4vary(condition.get());
      if (v == nullptr) {
        fail(table_name(),
             "expression \"" + a.condition + "\" cannot be evaluated on record " + std::to_string(d4recno()));
        status = kFailed;
        return false;
      }
      int16_t truth = 0;
      std::memcpy(&truth, v, sizeof truth);
      if (truth == 0) return true;
    }
    writer.row();
    return true;
  });
  writer.finish();
  return rc != kDone ? rc : status;
}

}  // namespace

void add_list(CLI::App& app, int* status) {
  auto args = std::make_shared<ListArgs>();
  auto* sub = app.add_subcommand("list", "Print a table's records, in natural order or in the order of an index");
  sub->add_option("TABLE", args->table, "The table (.DBF)")->required();
  sub->add_option("--index", args->index, "List in the order of this index (.NDX) of the table");
  sub->add_option("--for", args->condition,
                  "Keep only the records for which this logical expression is true, e.g. "
                  "'AMOUNT > 100 .AND. CITY = \"PARIS\"'");
  sub->add_flag("--skip-deleted", args->skip_deleted, "Leave out the records marked as deleted");
  add_row_options(sub, &args->rows);
  sub->footer(
      "Values: dates as YYYY-MM-DD; logicals as true/false (CSV: T and F as true and false, any\n"
      "other stored letter as it is, a blank as an empty cell); numbers as their stored text\n"
      "(JSON: a number, or null for blanks and asterisks); memo fields as their text from the\n"
      "table's .DBT file. Bytes 0x80 and above pass through in table and csv; jsonl converts\n"
      "them to UTF-8 from the --encoding code page. 'dbtk append --raw' reads the csv back\n"
      "to the same bytes, 'dbtk append --jsonl' the jsonl with the same --encoding.");
  sub->callback([status, args] { *status = run(*args); });
}

}  // namespace dbtk
