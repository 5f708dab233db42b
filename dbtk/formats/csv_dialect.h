// The CSV dialect of a listing or an input: the delimiter, the decimal comma, the form
// of dates, the words of logical values, the head line and the byte-order mark. One
// record read by the CSV writer of list and seek and by the CSV reader of append, so
// that what one writes the other reads back.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace dbtk {

struct CsvDialect {
  // The options as typed (prepare() reads them).
  std::string delimiter_text = ",";
  std::string date_format;  // strftime-style; empty: %Y-%m-%d (input also YYYYMMDD)
  std::vector<std::string> trues, falses;  // logical words; empty: true/false
  bool decimal_comma = false;
  bool no_header = false;
  bool bom = false;  // output: begin with the UTF-8 byte-order mark

  // Read by prepare().
  char delimiter = ',';

  // Checks the typed options: kDone, or kUsage after saying which value is wrong.
  int prepare();
  // Whether any option other than the defaults was given (they mean CSV only).
  bool given() const;

  // Output: the CSV cell of a stored number text ("12.50"; a decimal comma "12,50").
  std::string number_out(const std::string& stored) const;
  // Output: the cell of a stored date of eight digits YYYYMMDD in the date form.
  std::string date_out(const std::string& yyyymmdd) const;
  // Output: the cell of the logical bytes T and F (the first --true or --false word,
  // else "true" or "false").
  std::string true_word() const { return trues.empty() ? "true" : trues.front(); }
  std::string false_word() const { return falses.empty() ? "false" : falses.front(); }

  // Input: the text a CSV cell of a field of this type stands for, in the form the
  // field's writer reads (numbers with a point, dates as YYYYMMDD, logicals as T or F),
  // or false with *reason saying why the cell does not fit the dialect. Blank cells
  // and types without a dialect form pass through.
  bool read_cell(char type, const std::string& cell, std::string* out, std::string* reason) const;
};

// Adds --delimiter, --decimal-comma, --date-format, --true, --false and --no-header
// (and, for output, --bom) to a subcommand.
void add_csv_options(CLI::App* sub, CsvDialect* dialect, bool output);

// A text of the input as messages show it: control characters escaped (\r, \n, \t,
// \x00), so that a message is never cut short nor garbles the terminal.
std::string shown_text(const std::string& s);

}  // namespace dbtk
