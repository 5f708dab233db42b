// What the commands that change tables share: turning input values into the bytes a
// field stores, reading CSV and JSON-lines input, collecting the problems found in it,
// and a write session that locks the table and its indexes, forces everything to the
// disk and releases the locks.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbtk.h"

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
//      bytes as they are, whatever they are
//   N  (and F) a decimal number, optional sign, point and exponent: rounded half away
//      from zero to the field's decimals, right-aligned; too wide: refused (a number
//      under 1 drops its leading zero when only that makes it fit, as ".50" in N 3 2)
//   D  YYYY-MM-DD or YYYYMMDD, a date of the calendar (years 0001 to 9999)
//   L  T, F, Y, N (any case, stored as written), true or false (T, F), or "?", the
//      format's unknown value
//   M  refused: memo contents cannot be written
bool store_value(const FieldRecord& f, const std::optional<std::string>& value, const StoreOptions& options,
                 std::string* bytes, std::string* reason);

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
// Input rows: each value by field (-1 for a column the table does not have is never
// kept: unknown names are problems), with the line the row starts on.
struct Row {
  int64_t line;
  std::vector<std::pair<int, std::optional<std::string>>> values;  // field, value
};
// Reads CSV (RFC 4180; the first line names the fields, in any order, any subset) from
// bytes. Malformed input and unknown or repeated field names go to problems.
std::vector<Row> read_csv(const std::string& bytes, Problems* problems);
// Reads one JSON object a line (blank lines skipped); keys name fields.
std::vector<Row> read_jsonl(const std::string& bytes, Problems* problems);

// ---------------------------------------------------------------------------
// A write session on the current table and the indexes opened for it.
//
//   1. lock():    the whole-file lock of the table, then the lock of each of its
//                 indexes (the engine's order, which every program keeps); then a check
//                 that the files under the table's and the indexes' names are still the
//                 ones open (a pack or a rebuild may have replaced one while this process
//                 waited);
//   2. the caller appends or rewrites records through the engine, which maintains the
//      indexes;
//   3. commit():  the records are written and forced to the disk, then the header's
//                 record count, forced again, then each index's blocks and header,
//                 forced;
//   4. release(): every lock let go (also after a failure).
// A crash before commit() ends leaves the records and index entries written so far; the
// header never counts a record whose bytes are not on the disk.
class Session {
 public:
  explicit Session(std::string table_file) : file_(std::move(table_file)) {}
  // Lets go of every lock without a word: after a failure, which was said already.
  ~Session() { release(false); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool lock();
  // Both halves of step 3, the table's first.
  bool commit() { return commit_table() && commit_indexes(); }
  bool commit_table();
  bool commit_indexes();
  // false after saying why when a lock could not be let go (say false: without a word).
  bool release(bool say = true);

 private:
  std::string file_;
  bool locked_ = false;
};

// Reads a whole file ("-": standard input); false after saying why.
bool read_input(const std::string& name, std::string* bytes);

}  // namespace dbtk
