// dbtk's shared part: the command list, engine start-up, turning the engine's error
// reports into sentences that name the file and the reason, opening tables and indexes,
// and reading field values (with memo text); code pages are in text/encoding.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "text/encoding.h"

struct TableState;

namespace dbtk {

// Exit statuses of every command.
constexpr int kDone = 0;    // done, nothing wrong found
constexpr int kFailed = 1;  // failed, or problems found
constexpr int kUsage = 2;   // wrong usage

// ---------------------------------------------------------------------------
// Commands. Each command file defines one of these: it adds its subcommand to the
// application and sets a callback that runs the command and stores its exit status in
// *status. main() lists them all.
void add_index(CLI::App& app, int* status);
void add_reindex(CLI::App& app, int* status);
void add_check(CLI::App& app, int* status);
void add_seek(CLI::App& app, int* status);
void add_list(CLI::App& app, int* status);
void add_append(CLI::App& app, int* status);
void add_update(CLI::App& app, int* status);
void add_delete(CLI::App& app, int* status);  // delete and undelete
void add_pack(CLI::App& app, int* status);
void add_browse(CLI::App& app, int* status);
void add_create(CLI::App& app, int* status);
void add_info(CLI::App& app, int* status);
void add_recount(CLI::App& app, int* status);
void add_export(CLI::App& app, int* status);

// ---------------------------------------------------------------------------
// Messages. Everything dbtk says goes to standard error as "dbtk: FILE: reason".
void say(const std::string& file, const std::string& reason);
// A usage error (a bad value of an option): the message, then the command's usage line
// and where its help is (or the program's, before a command is known); returns kUsage.
int usage_error(const std::string& message);
// A number with thousands separators ("100,000"), and a count with its noun: "1
// record", "100,000 records".
std::string thousands(int64_t n);
std::string counted(int64_t n, const char* one, const char* many);
// The line a writing command ends with when it succeeded ("dbtk: T.DBF: deleted 12
// records"), unless quiet.
void said_done(const std::string& file, const std::string& what, bool quiet);
// Names the command being run and its usage line ("Usage: dbtk list [OPTIONS] TABLE\n"),
// for usage_error.
void set_usage(const std::string& command, const std::string& usage_line);

// One report of the engine, as its error hook received it.
struct Report {
  int number;
  std::vector<std::string> texts;
  int error = 0;  // the system's errno when it was made (a failed write: ENOSPC, EFBIG ...)
};
// The reports made since the last clear_reports(), oldest first.
const std::vector<Report>& reports();
void clear_reports();
// The reason of a report in words, ending with " (error N)", e.g.
// `expression "NAME+" cannot be read: an operand is missing or unknown (error 580)`.
std::string reason(const Report& report);
// Says why the last operation on file failed: the reason of the first report since
// the last clear (the one where the failure was found), else fallback; then clears the
// reports. Returns kFailed, for `return fail(...)`.
int fail(const std::string& file, const std::string& fallback);
// A system error number in words: "the disk is full", "file size limit reached", "the
// file system is read-only", "an I/O error" ..., else the system's own text.
std::string system_reason(int error);
// The table as named on the command line, for the repair a message may name.
void set_table_argument(const std::string& table);

// ---------------------------------------------------------------------------
// Engine start-up. dbtk starts the engine itself (instead of the first open doing it)
// so that the arena, which the key sort uses, can be sized to the work. arena_bytes 0
// takes the engine's default. Installs the recording error hook. Returns false after
// saying why (the engine could not start).
bool start_engine(int64_t arena_bytes = 0);
// Arena bytes for sorting the keys of a table: enough for every key of it in memory
// when that stays within a sound share of the machine's memory, else that share.
int64_t sort_arena_bytes(int64_t records, int key_length);

// Opens a table (shared) and makes it current: its handle, or -1 after saying why.
// The name is completed and found as the engine does (".DBF" added, any case).
// A file the user may not write is said to be read-only ("the file is read-only").
int16_t open_table(const std::string& name);
// As open_table, for the commands that change the table or build its indexes: -1 also
// after saying why the table must not be written (refuse_unwritable).
int16_t open_table_to_write(const std::string& name);
// Opens a table for reading only (d4open_read: the file and its indexes read-only, their
// locks shared) and makes it current, for the commands that only read.
int16_t open_table_read(const std::string& name);
// Opens an existing index of the current table (read-only when the table is): its
// handle, or -1 after saying why.
int16_t open_index(const std::string& name);
// The file name the engine holds for an index (upper case, with extension), as shown
// in messages: see shown_name.
std::string index_name(int16_t index);
// The current table's name as shown in messages.
std::string table_name();
// A name the engine completed (upper-cased, extension added) as dbtk shows it: the
// directories as they are on the disk (found without regard to case, as the engine
// finds them), the file's own name as the engine spells it. "/home/Ann/cust" is opened
// as "/HOME/ANN/CUST.DBF" and shown as "/home/Ann/CUST.DBF".
std::string shown_name(const std::string& engine_name);
// Why the engine could not open a file it names (upper-cased, completed): it does not
// exist, is a directory, cannot be read, or is read-only (the system's reason); each
// begins with the shown name.
std::string unopenable(const std::string& engine_name);
// Why the engine could not create a file it names: its directory does not exist or
// cannot be written, or a directory has the file's name.
std::string uncreatable(const std::string& engine_name);

// ---------------------------------------------------------------------------
// What the current table's file holds beside what its header counts (extent.cpp).
struct Extent {
  int64_t counted = 0;    // the header's record count
  int64_t whole = 0;      // whole records in the file
  int64_t rest = 0;       // bytes after the last whole record
  bool end_mark = false;  // the rest is the one end-of-file byte 0x1A
  // Records the header counts are missing. (A partial record after the records the
  // header counts is what a writer stopped mid-way leaves; the next append writes over it.)
  bool cut_short() const { return counted > whole; }
  bool partial() const { return rest > 0 && !end_mark; }
};
// false after saying why (the file's length or last byte cannot be read).
bool table_extent(Extent* extent);
// "cut short: 1,200 records counted, 1,187 whole records and 31 bytes present"
std::string cut_short_reason(const Extent& extent);
// 1234567 as "1,234,567".
std::string with_commas(int64_t n);
// The name of a table's kind by its version byte ("Visual FoxPro with varchar"), and
// of its dialect ("Visual FoxPro").
std::string table_kind(uint8_t version);
// For the writing commands, on the current table: kDone, or kFailed after saying why it
// cannot be written (a dialect dbtk does not write, or a table cut short).
int refuse_unwritable();

// ---------------------------------------------------------------------------
// Field values of the current record of the current table.

// The memo file beside a table: a dBASE III or dBASE IV ".DBT", or a FoxPro ".FPT",
// as the table's version byte says (found as the engine finds files).
enum class MemoKind { kDbase3, kDbase4, kFoxPro };
class MemoFile {
 public:
  MemoFile() = default;
  ~MemoFile();
  MemoFile(const MemoFile&) = delete;
  MemoFile& operator=(const MemoFile&) = delete;
  // Opens the memo file of the table whose file name and version byte are given; false
  // when there is none (not an error until a memo is read).
  bool open(const std::string& table_name, uint8_t version = 0x83);
  // The text of the memo at a block number: dBASE III from that block up to the first
  // 0x1A byte (or the end of the file); dBASE IV and FoxPro the bytes its block header
  // counts (a dBASE IV block without one: as dBASE III). false when the file is missing,
  // its block size is 0, or the block or its bytes lie past its end.
  bool read(int64_t block, std::string* text);
  // The length in bytes of the memo at a block (binary memos are shown by it); false as
  // for read.
  bool size(int64_t block, int64_t* bytes);
  const std::string& name() const { return name_; }
  bool present() const { return fd_ >= 0; }
  MemoKind kind() const { return kind_; }
  // From the memo file's header: the block size (512 for dBASE III) and the next free
  // block; -1 when the header cannot be read.
  int64_t block_size() const { return block_size_; }
  int64_t next_block() const { return next_block_; }

 private:
  // Where the memo at a block starts and how many bytes it has (-1: up to a 0x1A).
  bool locate(int64_t block, int64_t* at, int64_t* bytes);
  std::string name_;
  int fd_ = -1;
  MemoKind kind_ = MemoKind::kDbase3;
  int64_t block_size_ = 512;
  int64_t next_block_ = -1;
};

// How a value is wanted.
enum class Kind {
  kText,    // a text for a person or for CSV; empty for a blank value
  kNull,    // no value (blank date, logical "?", blank or overflowing number): JSON null
  kNumber,  // a number: text holds a JSON number literal
  kBool,    // text is "true" or "false"
};
struct Value {
  Kind kind;
  std::string text = "";     // table bytes for kText (not converted); the trimmed stored text
                             // for kNumber; "true"/"false" for kBool; empty for kNull
  std::string literal = "";  // kNumber: the number as a JSON literal (".5" as 0.5)
};

// Options of value reading.
struct ValueOptions {
  MemoFile* memo = nullptr;  // where memo text comes from; nullptr: block numbers
  bool memo_blocks = false;  // print memo block numbers, never the text
};

// Reads field f (0-based) of the current record of the current table:
//   C  the text, trailing blanks and zero bytes removed
//   N  kNumber with the stored text trimmed, kNull for blanks or asterisks,
//      kText with the trimmed text for anything else
//   D  YYYY-MM-DD; kNull when blank; kText with the stored text for a damaged date
//   L  kBool for T/t/Y/y and F/f/N/n, kNull otherwise ("?" and blank)
//   M  the memo text (kText), or its block number when there is no memo file, the
//      block lies past its end, or memo_blocks is set; kNull for a blank or zero block
//   I Y  kNumber (a 32-bit integer; currency with four decimals)
//   B  Visual FoxPro: kNumber, the double; dBASE IV: a binary memo as G
//   T  YYYY-MM-DDTHH:MM:SS (.mmm when there are milliseconds); kNull when zero
//   V  the text of its length; Q its bytes in hex
//   G P  a binary memo: "N bytes", or its block number with memo_blocks
//   any field whose _NullFlags bit is set: kNull
//   other types: the stored bytes in hex (kText)
// A memo that cannot be read sets *warning (once per call) to a sentence saying why.
Value field_value(int f, const ValueOptions& options, std::string* warning);

// Whether field f is a hidden column of the table (_NullFlags), which no output shows.
bool hidden_field(int f);
// For a field whose type dbtk does not read, the warning that says so; else "".
std::string unknown_type_warning(int f);

// The table format (list --format table, browse): one column per field, as wide as the
// larger of its name and its stored width (D 10, L 5, M 10); numbers right-aligned as
// their stored text (asterisks and damaged text included, whatever v says), everything
// else left-aligned. Control characters show as blanks; a memo text longer
// than its column ends in "...". With an encoding the cell is UTF-8 converted from it,
// as wide as the column on a terminal (wide and combining characters counted as they
// show), cut at a character boundary; without one the table's bytes, a byte a column.
int column_width(int f);
std::string table_cell(const Value& v, int f, const Encoding* encoding = nullptr, int64_t* undefined = nullptr);

// Whether a --for expression (list, delete, undelete, update; compiled by
// compile_condition in rows.h) holds for the current record: 1, 0, or -1 after saying
// why (text is the expression as given).
int condition_holds(uint8_t* compiled, const std::string& text);

// Writes s as a JSON string literal (quotes included) onto out; s must be UTF-8.
// Whether two names are the same without regard to the case of A to Z (field names,
// column names, the words of a CSV dialect).
bool same_text(const std::string& a, const std::string& b);
void json_string(std::string* out, const std::string& s);
// Writes s as one RFC 4180 CSV field onto out (quoted when it holds a comma, quote,
// CR or LF, or starts or ends with a blank).
void csv_field(std::string* out, const std::string& s);
// The same with another delimiter than the comma (quoted when it holds that one).
void csv_field(std::string* out, const std::string& s, char delimiter);

}  // namespace dbtk
