// Printing records of the current table in dbtk's three formats (aligned columns, CSV,
// one JSON object a line), and walking a table's records in natural or index order.
// Shared by list and seek.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/dbtk.h"
#include "formats/csv_dialect.h"

namespace dbtk {

enum class Format { kTable, kCsv, kJsonl };

// The --format, --fields, --encoding, --raw, --verbose and --memo-blocks options, as
// typed.
struct RowOptions {
  std::string format = "table";
  std::string fields;    // "NAME,CITY": the columns in this order; empty: all
  std::string encoding;  // empty: the table's own code page (see open_table_encoding)
  bool raw = false;      // csv: the table's bytes, unconverted
  bool verbose = false;  // say which code page is used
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
  // Puts out the rows still held (put_out_rows), then says the memo warning, once, when
  // one came up, and how many bytes had no character in the code page.
  void finish();
  // Whether finish said the memo warning: memos that could not be shown are a problem
  // the listing found (status 1).
  bool memo_warned() const { return warned_; }
  // The table's code page (open after open()).
  const Encoding& encoding() const { return encoding_; }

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
  bool raw_ = false;
  int64_t undefined_ = 0;  // bytes shown as U+FFFD
  std::string line_;
};

// The cell of logical field f in CSV. "true" for T and "false" for F, the letters the
// engine writes; empty for a blank; any other byte (Y, N, t, f, y, n, ?, x, a zero
// byte ...) as it is stored, so that reading the cell back writes the same byte.
std::string csv_logical(int f);

// Reading. A reading command opens its table and indexes for reading only and holds
// shared locks over what it reads: the table's whole-file range and each index's lock
// byte, the ranges every writer locks exclusively, so that no writer (dbtk's or another
// program's) changes a record or an index while it is read, and readers do not keep
// each other out. A walk lets the locks go every few hundred records and takes them
// again, so that writers are not kept waiting for a whole listing.
//
// Opens the table for reading, makes it current, and opens each named index of it;
// returns with the shared locks of all of them held. A table or index that a pack,
// index or reindex replaced by a new file while it was being opened is opened anew.
// kDone with the handles of the indexes, or kFailed after saying why.
int open_reading(const std::string& table, const std::vector<std::string>& indexes, std::vector<int16_t>* handles);

// Visits the records of the current table in the order of an open index (or natural
// order for index -1), calling visit after making each record current; visit returns
// false to stop. The walk of an index never takes more steps than its file can hold
// entries, so a damaged index cannot make it loop. kDone, or kFailed after saying why.
// The locks are held as open_reading left them, and let go and taken again between
// batches: a walk in index order goes on after the last (key, record) it passed, and
// passes over a record it showed already (another program gave it a greater key
// meanwhile), so that no record comes twice; each record is read as it stands at one
// moment, before or after any change of another program. A record whose key another
// program moves from ahead of the walk to behind it while the locks are let go cannot
// be met in its place any more: a walk during which the index changed looks for such
// records at its end, and when it finds some, says how many were not listed and fails
// (kFailed), so that a listing is never short in silence.
// A pack in between leaves the walk on the old table and index, which no longer
// change; an index rebuilt by another program is opened again (*index is its new
// handle).
int walk_records(int16_t* index, const std::function<bool()>& visit);

// The walk of an index from the entry it stands on (after i4top or a search) to its
// end: wanted, when given, is asked first at each entry (the index standing on it)
// and ends the walk when false; then the entry's record is made current and visit
// called as above; again, when given, puts the index back on the walk's first entry
// (as the search that began it), for the look at the end of a walk during which the
// index changed. kDone, or kFailed after saying why.
int walk_entries(int16_t* index, const std::function<bool()>& wanted, const std::function<bool()>& visit,
                 const std::function<int16_t()>& again = nullptr);

// Arena bytes for start_engine that leave room for cache_records.
constexpr int64_t kReadArena = int64_t{1} << 20;
// Gives the current table a record cache of 16 buffers of about 32 KB, so that reading
// every record under the whole-file lock reads the table in large pieces (the engine
// reads unbuffered if the arena cannot hold them).
void cache_records();

// Compiles a --for expression against the current table and checks that it gives a
// logical value (evaluated once on a blank record). The compiled expression (the
// caller frees it with u4free), or nullptr after saying why.
uint8_t* compile_condition(const std::string& text, const Encoding& encoding);
// Writes the rows a RowWriter made onto standard output. Rows are held while a walk
// holds its locks and put out whenever it lets them go, so that a consumer that reads
// slowly never keeps writers waiting; the walks and RowWriter::finish call it.
void put_out_rows();

// Reads the current record (d4go) for a walk: kDone, or kFailed after saying why.
int go_record(int32_t record);

}  // namespace dbtk
