// dbtk list: prints a table's records in natural or index order, as aligned columns,
// CSV or JSON lines, optionally only the chosen fields and the records a logical
// expression keeps.
#include <cstring>
#include <memory>
#include <string>

#include "base/base.h"
#include "core/dbtk.h"
#include "expr/expr.h"
#include "formats/rows.h"
#include "table/table.h"

namespace dbtk {
namespace {

struct ListArgs {
  std::string table;
  std::string index;
  std::string condition;
  bool skip_deleted = false;
  RowOptions rows;
};

}  // namespace

// Compiles a --for expression against the current table and checks that it gives a
// logical value (evaluated once on a blank record). The expression is typed in UTF-8
// and compiled in the table's code page, so that its text constants compare with the
// table's bytes (field names, operators and functions are ASCII, the same in every code
// page). The compiled expression, or nullptr after saying why. Also the --for of export.
uint8_t* compile_condition(const std::string& text, const Encoding& encoding) {
  std::string bytes, bad;
  size_t at = 0;
  if (!encoding.from_utf8(text, &bytes, &bad, &at)) {
    say("--for", bad.empty() ? "expression \"" + text + "\" is not UTF-8 text (byte " + std::to_string(at + 1) + ")"
                             : "expression \"" + text + "\" holds \"" + bad + "\", which " + encoding.name() +
                                   " cannot hold: no record of the table can have it");
    return nullptr;
  }
  // The engine's reports quote the expression in the table's code page.
  const auto failed = [&](const std::string& fallback) {
    say("--for", reports().empty() ? fallback : encoding.to_utf8(reason(reports().front())));
    clear_reports();
  };
  clear_reports();
  uint8_t* compiled = nullptr;
  if (e4parse(bytes.c_str(), &compiled) < 0) {
    failed("expression \"" + text + "\" cannot be compiled");
    return nullptr;
  }
  d4blank();
  const uint8_t* v = e4vary(compiled);
  if (v == nullptr) {
    failed("expression \"" + text + "\" cannot be evaluated");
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

int run(const ListArgs& a) {
  if (!start_engine()) return kFailed;
  // Records are read under the walk's shared locks, not one lock each.
  d4lock_mode(0);
  std::vector<int16_t> opened;
  if (open_reading(a.table, a.index.empty() ? std::vector<std::string>{} : std::vector<std::string>{a.index},
                   &opened) != kDone)
    return kFailed;
  int16_t index = opened.empty() ? -1 : opened.front();
  RowWriter writer;
  if (int rc = writer.open(a.rows); rc != kDone) return rc;
  std::unique_ptr<uint8_t, void (*)(void*)> condition(nullptr, u4free);
  if (!a.condition.empty()) {
    condition.reset(compile_condition(a.condition, writer.encoding()));
    if (!condition) return kUsage;
  }
  writer.head();
  int status = kDone;
  const int rc = walk_records(&index, [&] {
    if (a.skip_deleted && d4ptr()->record[0] == '*') return true;
    if (condition) {
      clear_reports();
      const uint8_t* v = e4vary(condition.get());
      if (v == nullptr) {
        say(table_name(), reports().empty() ? "expression \"" + a.condition + "\" cannot be evaluated on record " +
                                                  std::to_string(d4recno())
                                            : writer.encoding().to_utf8(reason(reports().front())));
        clear_reports();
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
  if (writer.memo_warned()) status = kFailed;
  // A table cut short lists its whole records, and says so once.
  Extent extent;
  if (rc == kDone && table_extent(&extent) && extent.cut_short()) {
    say(table_name(), cut_short_reason(extent));
    status = kFailed;
  }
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
      "Values: dates as YYYY-MM-DD; logicals: T and F as true and false, a blank as an empty\n"
      "cell (JSON null), any other stored byte as it is (JSON: a string of it); numbers as their stored text\n"
      "(JSON: a number, or null for blanks and asterisks); memo fields as their text from the\n"
      "table's .DBT file. Every format is UTF-8, converted from the table's code page:\n"
      "--encoding NAME when given, else the one the table's language driver byte (header\n"
      "offset 29) names, else cp437 (--verbose says which). Bytes with no character in it\n"
      "show as U+FFFD, counted in one warning. Text constants of --for are converted to the\n"
      "code page too. 'dbtk append' reads the csv and jsonl back to the same bytes; csv\n"
      "--raw keeps the table's bytes unconverted, for 'dbtk append --raw'.\n"
      "CSV dialects: --delimiter, --decimal-comma, --date-format, --true/--false,\n"
      "--no-header and --bom change the csv format (append reads them back alike).");
  sub->callback([status, args] { *status = run(*args); });
}

}  // namespace dbtk
