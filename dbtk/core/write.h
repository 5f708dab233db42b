// What the commands that change tables share: turning input values into the bytes a
// field stores, reading CSV and JSON-lines input, collecting the problems found in it,
// and a write session that locks the table and its indexes, forces everything to the
// disk and releases the locks.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dbtk.h"
#include "table/table.h"

struct FieldRecord;

namespace dbtk {

// Whether an open file (a descriptor of the engine) is still the one its name leads to:
// false once a pack, index or reindex put a new file in its place by rename.
bool still_named(int fd, const char* name);

// ---------------------------------------------------------------------------
// Values. An input value is UTF-8 text, or nothing (a JSON null): both the empty text
// and nothing store a blank field.
struct StoreOptions {
  const Encoding* encoding = nullptr;
  bool truncate = false;  // cut a character value that is too long instead of refusing it
  bool raw = false;       // character values are the table's own bytes: no conversion
};
// The reason store_value gives for a character value that is not UTF-8.
extern const char* const kNotUtf8;
// The stored bytes of a value for field f (exactly its length), or false with *reason
// saying why the value cannot be stored:
//   C  the text in the code page, padded with blanks; longer than the field: refused
//      unless truncate is set; a character the code page lacks: refused; with raw the
//      bytes as they are, whatever they are; a zero byte: refused
//   N  (and F) a decimal number, optional sign, point and exponent: rounded half away
//      from zero to the field's decimals, right-aligned; too wide: refused (a number
//      under 1 drops its leading zero when only that makes it fit, as ".50" in N 3 2)
//   D  YYYY-MM-DD or YYYYMMDD, a date of the calendar (years 0001 to 9999)
//   L  T, F, Y, N (any case, stored as written), true or false (T, F), or "?", the
//      format's unknown value; with raw any single byte, stored as it is
//   M  blanks: the text is checked as memo_text checks it, and written to the memo file
//      by the command, which then puts the block number into the field
bool store_value(const FieldRecord& f, const std::optional<std::string>& value, const StoreOptions& options,
                 std::string* bytes, std::string* reason);
// The bytes of a memo text as the memo file stores them: converted to the code page
// as C text is (raw: as they are); empty for no memo. false with *reason when the text
// cannot be stored (not UTF-8, a character the code page lacks, a 0x1A byte, which ends
// a memo in the file).
bool memo_text(const std::optional<std::string>& value, const StoreOptions& options, std::string* text,
               std::string* reason);

// The field of the current table with this name (any case), or -1.
int field_named(const std::string& name);

// Whether the index holds the key of the current record buffer already (for some
// record): what keeps a record out of a unique index.
bool key_present(int16_t index);
// A record number as given on the command line: digits only, 1 and up; -1 otherwise.
int64_t record_number(const std::string& text);

// ---------------------------------------------------------------------------
// Problems found in the input, said as "dbtk: FILE:LINE: FIELD: reason": the first 20
// as they are found, then how many more there were.
class Problems {
 public:
  explicit Problems(std::string file) : file_(std::move(file)) {}
  // line 0 leaves the line out; an empty field leaves the field out.
  void add(int64_t line, const std::string& field, const std::string& reason);
  int64_t count() const { return count_; }
  // Says how many were not shown (if any). Returns kFailed when there were problems.
  int finish() const;

 private:
  std::string file_;
  int64_t count_ = 0;
};

// ---------------------------------------------------------------------------
// The column of the deletion mark, as listings write it: "_deleted", "*" or empty in
// CSV, true or false in JSON; its field number in a row.
constexpr int kDeletedColumn = -2;
// The _recno column that list --recno writes: read and passed over (a new record gets
// the next number).
constexpr int kRecnoColumn = -3;
// Input rows: each value by field (-1 for a column the table does not have is never
// kept: unknown names are problems), with the line the row starts on.
struct Row {
  int64_t line;
  std::vector<std::pair<int, std::optional<std::string>>> values;  // field, value
};

// An input file ("-": standard input) read through a buffer of 64 KB, so that an input
// of any size takes the same memory, and read again from its start for a second pass.
// Input that cannot be read twice (standard input, a pipe, a device) is first copied
// into a temporary file in a given directory, named after this process
// ("dbtk-PID.tmp"); the name is removed as soon as the file is made, so that no way out
// of the command, not even a kill, leaves it behind. A failed read is said once ("FILE:
// cannot be read: reason") and then reads as the end of the input.
class Input {
 public:
  Input() = default;
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  // spool_dir: where a copy goes ("" or ending in "/"). false after saying why.
  bool open(const std::string& name, const std::string& spool_dir);
  // Back to the first byte. false after saying why, also when a named file changed
  // since it was opened (its size or time of change).
  bool rewind();
  // The byte ahead bytes from here (0 to 2), or -1 past the end.
  int peek(size_t ahead) {
    return at_ + ahead < end_ || fill(ahead + 1) ? static_cast<unsigned char>(buffer_[at_ + ahead]) : -1;
  }
  // The next byte, or -1 at the end.
  int get() { return at_ < end_ || fill(1) ? static_cast<unsigned char>(buffer_[at_++]) : -1; }
  // The bytes up to the next LF (dropped) or the end; false at the end.
  bool line(std::string* text);
  bool failed() const { return failed_; }
  // How messages name the input: its name, or "stdin".
  const std::string& shown() const { return shown_; }

 private:
  bool fill(size_t want);
  bool spool(int from, const std::string& dir);
  std::vector<char> buffer_;
  size_t at_ = 0, end_ = 0;
  int fd_ = -1;
  bool failed_ = false, ended_ = false;
  int64_t size_ = 0, changed_ = 0;  // a named file as opened
  bool named_ = false;
  std::string shown_;
};

class CsvReader;
struct CsvDialect;
// The rows of an input, one at a time: CSV (RFC 4180; the first line names the fields,
// in any order, any subset) or one JSON object a line (blank lines skipped; keys name
// fields). Malformed input and unknown or repeated field names go to problems; a row
// with a problem of its form is skipped, and a CSV whose first line has one gives no
// rows. A dialect gives the CSV's delimiter; columns, when given, are the field of
// each column of a CSV without a head line.
class RowReader {
 public:
  RowReader(Input& in, bool csv, Problems* problems, const CsvDialect* dialect = nullptr,
            const std::vector<int>* columns = nullptr);
  ~RowReader();
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;
  // The next row; false at the end of the input.
  bool next(Row* row);

 private:
  bool header();
  bool next_csv(Row* row);
  bool next_json(Row* row);
  Input& in_;
  bool csv_;
  Problems* problems_;
  std::unique_ptr<CsvReader> reader_;
  std::vector<int> columns_;  // field of each CSV column
  bool started_ = false, done_ = false;
  bool header_given_ = false;  // the columns come from the CSV's first line
  int64_t line_ = 0;  // JSON lines read
};

// ---------------------------------------------------------------------------
// A write session on the current table and the indexes opened for it.
//
//   1. lock():    the whole-file lock of the table, then the lock of each of its
//                 indexes (the engine's order, which every program keeps); then a check
//                 that the files under the table's and the indexes' names are still the
//                 ones open (a pack or a rebuild may have replaced one while this process
//                 waited);
//   2. the caller appends or rewrites records through the engine, which maintains the
//      indexes; memo texts go first to the memo file (locked after the indexes, when
//      the first memo is written), whose blocks and header are forced to the disk
//      (commit_memo) before a record names them;
//   3. commit():  the records are written and forced to the disk, then the header's
//                 record count, forced again, then each index's blocks and header,
//                 forced; finish() then removes the journal, the moment the change is
//                 made;
//   4. release(): every lock let go, the memo file's first (also after a failure); a
//                 change not finished is first undone from the journal.
// Everything between lock() and finish() is one unit of the rollback journal, the memo
// file included (open_memo adds it to the unit): a crash leaves the journal, and the
// next opening of the table puts the old bytes back.
class Session {
 public:
  explicit Session(std::string table_file) : file_(std::move(table_file)) {}
  // Lets go of every lock without a word: after a failure, which was said already.
  ~Session() { release(false); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool lock();
  // Both halves of step 3, the table's first.
  bool commit() { return commit_table() && commit_indexes() && finish(); }
  bool commit_table();
  bool commit_indexes();
  // Ends the journal's unit: the change is made.
  bool finish();
  // false after saying why when a lock could not be let go (say false: without a word).
  bool release(bool say = true);
  // For a table with memo fields, after lock(): its memo file opened (made empty when
  // there is none) and locked, after the table's and the indexes' locks; false after
  // saying why. The one place where a writing command opens a memo file. It joins the
  // journal's unit, so it comes before the command's first change.
  bool open_memo();
  // Writes a memo text (memo_text's bytes) for field f of the record buffer and puts
  // its block number into the field; an empty text blanks the field. The record's memo
  // so far keeps its blocks when the text fits in them. Opens the memo file first when
  // it is not open yet. false after saying why.
  bool put_memo(int f, const std::string& text);
  // The memo blocks written, on the disk and counted in the memo file's header: to be
  // done before the record that names them is written. false after saying why.
  bool commit_memo();
  MemoState& memo() { return memo_; }

 private:
  std::string file_;
  bool locked_ = false;
  MemoState memo_;
};

// "; kept 2 indexes" after a success line (nothing for none).
std::string kept_indexes(size_t indexes);
// Whether the current table has a memo field.
bool has_memo_fields();

// Says what the engine found beside the table as it opened it or as a session took its
// lock (an unfinished change rolled back, or left because other programs changed the
// files since, whose indexes are then rebuilt: those the journal names, or with
// open_indexes those open for the current table).
void report_recovery(const std::string& table, bool open_indexes = false);

}  // namespace dbtk
