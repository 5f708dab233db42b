// Printing records of the current table in dbtk's three formats (aligned columns, CSV,
// one JSON object a line), and walking a table's records in natural or index order.
// Shared by list and seek.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dbtk.h"
#include "formats/csv_dialect.h"

namespace dbtk {

enum class Format { kTable, kCsv, kJsonl };

// The --format, --fields, --encoding and --memo-blocks options, as typed.
struct RowOptions {
  std::string format = "table";
  std::string fields;  // "NAME,CITY": the columns in this order; empty: all
  std::string encoding = "cp437";
  bool memo_blocks = false;
  bool recno = false;  // csv and jsonl: a first _recno column (the table format shows it)
  CsvDialect csv;      // csv: delimiter, decimal comma, date form, logical words, head line, BOM
};
// Adds those options to a subcommand.
void add_row_options(CLI::App* sub, RowOptions* options);

// Writes the records of the current table onto standard output.
class RowWriter {
 public:
  // Checks the options against the current table and opens the memo file and the code
  // page: kDone, or the exit status after saying why (kUsage for a bad option value).
  int open(const RowOptions& options);
  // The head (field names): the table's head line, the CSV header; nothing for JSON.
  void head();
  // The current record.
  void row();
  // Says the memo warning, once, when one came up.
  void finish();

 private:
  Format format_ = Format::kTable;
  std::vector<int> fields_;
  Encoding encoding_;
  MemoFile memo_;
  ValueOptions values_;
  bool recno_ = false;
  CsvDialect csv_;
  int record_width_ = 6;
  std::string warning_;
  bool warned_ = false;
  std::string line_;
};

// The cell of logical field f in CSV. "true" for T and "false" for F, the letters the
// engine writes; empty for a blank; any other byte (Y, N, t, f, y, n, ?, x, a zero
// byte ...) as it is stored, so that reading the cell back writes the same byte.
std::string csv_logical(int f);

// Visits the records of the current table in the order of an open index (or natural
// order for index -1), calling visit after making each record current; visit returns
// false to stop. The walk of an index never takes more steps than its file can hold
// entries, so a damaged index cannot make it loop. kDone, or kFailed after saying why.
int walk_records(int16_t index, const std::function<bool()>& visit);

// The walk of an index from the entry it stands on (after i4top or a search) to its
// end: wanted, when given, is asked first at each entry (the index standing on it)
// and ends the walk when false; then the entry's record is made current and visit
// called as above. kDone, or kFailed after saying why.
int walk_entries(int16_t index, const std::function<bool()>& wanted, const std::function<bool()>& visit);

// Arena bytes for start_engine that leave room for cache_records.
constexpr int64_t kReadArena = int64_t{1} << 20;
// Gives the current table a record cache of 16 buffers of about 32 KB, so that reading
// every record under the whole-file lock reads the table in large pieces (the engine
// reads unbuffered if the arena cannot hold them).
void cache_records();

// Reads the current record (d4go) for a walk: kDone, or kFailed after saying why.
int go_record(int32_t record);

}  // namespace dbtk
