// dbtk's shared part: the command list, engine start-up, turning the engine's error
// reports into sentences that name the file and the reason, opening tables and indexes,
// and reading field values (with memo text and code-page conversion).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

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
int16_t open_table(const std::string& name);
// Opens an existing index of the current table: its handle, or -1 after saying why.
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
// exist, is a directory, or cannot be opened for reading and writing (the system's
// reason); each begins with the shown name.
std::string unopenable(const std::string& engine_name);
// Why the engine could not create a file it names: its directory does not exist or
// cannot be written, or a directory has the file's name.
std::string uncreatable(const std::string& engine_name);

// ---------------------------------------------------------------------------
// Field values of the current record of the current table.

// A code page of the table's text: converts bytes of the table to UTF-8 and back.
// Names: cp437 (the default), cp850, latin1, or any name the C library's iconv knows.
class Encoding {
 public:
  Encoding() = default;
  ~Encoding();
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;
  // false after saying why (an unknown name).
  bool open(const std::string& name);
  // Table bytes to UTF-8. Bytes with no character in the code page become U+FFFD.
  std::string to_utf8(const std::string& bytes) const;
  // UTF-8 to table bytes; false when the text is not UTF-8 or a character has no byte
  // in the code page (bad receives that character).
  bool from_utf8(const std::string& text, std::string* bytes, std::string* bad) const;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  void* to_ = nullptr;    // iconv_t, code page to UTF-8
  void* from_ = nullptr;  // iconv_t, UTF-8 to code page
};

// The memo file beside a table (its ".DBT", found as the engine finds files).
class MemoFile {
 public:
  MemoFile() = default;
  ~MemoFile();
  MemoFile(const MemoFile&) = delete;
  MemoFile& operator=(const MemoFile&) = delete;
  // Opens the memo file of the table whose file name is given; false when there is
  // none (not an error until a memo is read).
  bool open(const std::string& table_name);
  // The text of the memo at a block number: from that block up to the first 0x1A byte
  // (or the end of the file). false when the file is missing or the block lies past
  // its end.
  bool read(int64_t block, std::string* text);
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int fd_ = -1;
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
//   other types: the stored bytes (kText)
// A memo that cannot be read sets *warning (once per call) to a sentence saying why.
Value field_value(int f, const ValueOptions& options, std::string* warning);

// The table format (list --format table, browse): one column per field, as wide as the
// larger of its name and its stored width (D 10, L 5, M 10); numbers right-aligned as
// their stored text (asterisks and damaged text included, whatever v says), everything
// else left-aligned. Control characters show as blanks; a memo text longer
// than its column ends in "...". Bytes 0x80 and above pass through.
int column_width(int f);
std::string table_cell(const Value& v, int f);

// A --for expression (list, delete, undelete, update): compiled against the current
// table and checked to give a logical value (evaluated once on a blank record); the
// compiled expression (freed with u4free), or nullptr after saying why (a usage error).
uint8_t* compile_condition(const std::string& text);
// Whether it holds for the current record: 1, 0, or -1 after saying why (text is the
// expression as given).
int condition_holds(uint8_t* compiled, const std::string& text);

// Writes s as a JSON string literal (quotes included) onto out; s must be UTF-8.
void json_string(std::string* out, const std::string& s);
// Writes s as one RFC 4180 CSV field onto out (quoted when it holds a comma, quote,
// CR or LF, or starts or ends with a blank).
void csv_field(std::string* out, const std::string& s);

}  // namespace dbtk
