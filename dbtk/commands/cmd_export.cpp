// dbtk export: a table (and the indexes asked for) into SQLite, PostgreSQL or a
// PostgreSQL script, typed, in one transaction: the target has all of it or nothing.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/base.h"
#include "core/dbtk.h"
#include "export/export.h"
#include "expr/expr.h"
#include "index/index.h"
#include "formats/rows.h"
#include "table/table.h"

namespace dbtk {
namespace {

// The options as the parser leaves them. Empty strings mean "not given" and get their defaults
// later: the name from the file in table_def, the encoding from the table.
struct ExportArgs {
  std::string table;
  std::string to;
  std::vector<std::string> indexes;
  bool all_indexes = false;
  std::string name;
  std::string schema;
  // One of "skip", "keep" or "column"; the parser's check lets no other word through, so the code
  // compares with "skip" and "column" and treats the rest as "keep".
  std::string deleted = "skip";
  bool replace = false;
  std::string encoding;  // empty: the table's own
  std::string condition;
  bool keep_blanks = false;
  bool no_memos = false;
};

// Changes A to Z alone, whatever the locale, so the bytes of other UTF-8 letters pass through
// whole.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// A name for the database: some text, no control characters, no longer than
// PostgreSQL keeps names whole.
bool valid_name(const std::string& s) {
  // The limit of 63 counts bytes, not letters, so a name with accented letters reaches it sooner.
  if (s.empty() || s.size() > 63) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// The .NDX files in the table's directory, sorted.
std::vector<std::string> indexes_beside() {
  // Looks beside the current table, so a table must be open. A directory that cannot be read gives
  // an empty list and no message.
  std::string dir = shown_name(d4name());
  const size_t slash = dir.find_last_of('/');
  // The slash is kept, so that names can be joined directly: "data/STOCK.DBF" gives "data/".
  // Without a slash the current directory is read and the names stay bare.
  dir = slash == std::string::npos ? "." : dir.substr(0, slash + 1);
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      // Longer than 4, so a file named just ".ndx" is left out; "BYNAME.NDX" and "byname.ndx" both
      // match.
      if (n.size() > 4 && lower(n.substr(n.size() - 4)) == ".ndx") names.push_back(dir == "." ? n : dir + n);
    }
    ::closedir(d);
  }
  // readdir promises no order; sorting makes the indexes and their messages come in the same order
  // each time.
  std::sort(names.begin(), names.end());
  return names;
}

// The progress bar: on a terminal, once the export has run for a second.
class Bar {
 public:
  // Descriptor 2 is standard error, where the bar is drawn; when that is not a terminal, at
  // returns at once.
  explicit Bar(int64_t total) : total_(total), on_(::isatty(2) != 0), start_(Clock::now()) {}
  // Wipes the line if one was drawn. run keeps the bar in an inner block, so this happens before
  // the messages that follow the loop.
  ~Bar() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }
  void at(int64_t done) {
    // Looks at the clock once in 4096 records, since the low twelve bits of done are zero only
    // then; the call costs next to nothing for the others.
    if (!on_ || (done & 4095) != 0) return;
    const auto now = Clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    shown_ = true;
    const int width = 30;
    // Multiplies before dividing, in 64 bits: 4096 of 10000 records give 122880 / 10000, so 12 of
    // the 30 places. A total of 0 is kept from the division.
    const int filled = total_ > 0 ? static_cast<int>(done * width / total_) : 0;
    std::fprintf(stderr, "\rexport [%s%s] %lld of %lld records", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), ' ').c_str(), static_cast<long long>(done),
                 static_cast<long long>(total_));
  }

 private:
  using Clock = std::chrono::steady_clock;
  int64_t total_;
  bool on_;
  bool shown_ = false;
  Clock::time_point start_, last_;
};

// An index asked for, with what became of it.
struct Wanted {
  int16_t handle;
  sql::Index index;
  bool unique_file = false;  // the file keeps the first record of each key
  // The keys seen so far, held in memory; used for unique files alone and emptied at the first
  // repeat.
  std::unordered_set<std::string> keys;
  bool repeated = false;  // a key came twice among the exported records
};

std::string plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The target that --to names, or nullptr when it names none.
std::unique_ptr<sql::Target> target_of(const std::string& to) {
  // rfind with position 0 tests for a prefix. The size test refuses a bare "sqlite:" with no file
  // after it.
  if (to.rfind("sqlite:", 0) == 0 && to.size() > 7) return sql::sqlite_target(to.substr(7));
  if (to.rfind("sql:", 0) == 0 && to.size() > 4) return sql::script_target(to.substr(4));
  if (to.rfind("postgresql://", 0) == 0 || to.rfind("postgres://", 0) == 0) return sql::postgres_target(to);
  if (to.rfind("postgres:", 0) == 0) return sql::postgres_target(to.substr(9));
  return nullptr;
}

// The SQL table of the current table: its name and a column per field (the deletion
// mark's first with --deleted column). kDone, or the exit status after saying why.
int table_def(const ExportArgs& a, const Encoding& encoding, sql::TableDef* def, bool* memos) {
  const std::string table = table_name();
  def->schema = a.schema;
  def->replace = a.replace;
  def->name = a.name;
  if (def->name.empty()) {
    // Without a slash find_last_of gives npos, and npos + 1 is 0, so the whole name is kept. Only
    // the last extension goes: "data/Stock.Old.DBF" becomes "stock.old".
    std::string stem = table.substr(table.find_last_of('/') + 1);
    stem.resize(stem.find_last_of('.') == std::string::npos ? stem.size() : stem.find_last_of('.'));
    def->name = lower(stem);
    // Checks just the name made from the file; one given with --table was checked by run before
    // the table was opened.
    if (!valid_name(def->name)) return usage_error(table + ": \"" + def->name + "\" is not a valid name (use --table)");
  }
  // Field number -1 says that no field of the table stands behind this column. As it goes in
  // first, a field named _DELETED meets it in the check for equal names below and is refused.
  if (a.deleted == "column") def->columns.push_back({"_deleted", -1, 'L', sql::Type::kBoolean, 1, 0});
  *memos = false;
  const TableState* t = d4ptr();
  for (int f = 0; f < t->field_count; f++) {
    if (hidden_field(f)) continue;  // _NullFlags: its bits make the other columns NULL
    sql::Column c;
    std::string why;
    const std::string raw(t->fields[f].name, strnlen(t->fields[f].name, sizeof t->fields[f].name));
    sql::utf8_text(encoding, raw.data(), raw.size(), &c.name);
    // Lowered after the conversion to UTF-8, where the bytes of other letters cannot be mistaken
    // for A to Z.
    c.name = lower(c.name);
    if (!sql::column_of(f, &c, &why)) {
      say(table, "field " + raw + ": " + why);
      return kFailed;
    }
    if (c.name.empty()) {
      say(table, "field " + std::to_string(f + 1) + " has no name");
      return kFailed;
    }
    // Compares the final names, so fields that differ only in the case of A to Z count as equal.
    for (const sql::Column& other : def->columns)
      if (other.name == c.name) {
        say(table, "two columns would be named \"" + c.name + "\"");
        return kFailed;
      }
    *memos = *memos || c.letter == 'M' || (c.type == sql::Type::kBytea && c.letter != 'Q');
    def->columns.push_back(c);
  }
  return kDone;
}

// The indexes to make: each named one must open; of those beside the table, the ones
// whose expression does not fit it are passed by. An expression with no SQL index is
// said and counted in *skipped. kDone, or kFailed after saying why.
int indexes_of(const ExportArgs& a, const sql::TableDef& def, std::vector<Wanted>* wanted, int* skipped) {
  // Adds one open index to the list, or counts it as skipped. A handle already on the list is
  // passed by, so that no SQL index is made twice for it.
  auto add = [&](int16_t x) {
    for (const Wanted& w : *wanted)
      if (w.handle == x) return;
    const IndexState* s = i3index(x);
    Wanted w;
    w.handle = x;
    // Works on def.columns, so table_def must have filled them before.
    if (!sql::translate_index(s->expression, def.columns, &w.index.keys, &w.index.expression)) {
      say(index_name(x), "expression \"" + sql::expression_text(s->expression) + "\" has no SQL index; skipped");
      (*skipped)++;
      return;
    }
    std::string stem = index_name(x);
    stem = stem.substr(stem.find_last_of('/') + 1);
    stem.resize(stem.find_last_of('.') == std::string::npos ? stem.size() : stem.find_last_of('.'));
    // The table's name in front tells apart indexes of different tables: BYNAME.NDX of table
    // "stock" becomes "stock_byname".
    w.index.name = def.name + "_" + lower(stem);
    w.unique_file = i3h_unique(s) != 0;
    wanted->push_back(std::move(w));
  };
  for (const std::string& name : a.indexes) {
    // An index that the user named must open, else the export ends; one merely found beside the
    // table, further down, is skipped with a message.
    const int16_t x = open_index(name);
    if (x < 0) return kFailed;
    add(x);
  }
  if (!a.all_indexes) return kDone;
  for (const std::string& name : indexes_beside()) {
    clear_reports();
    const int16_t x = i4open(name.c_str());
    if (x < 0) {
      const std::string why = reports().empty() ? "cannot be opened" : reason(reports().front());
      // The failure has been dealt with here, so its reports must not turn up in a later message.
      clear_reports();
      say(name, why + "; skipped");
      (*skipped)++;
      continue;
    }
    add(x);
  }
  return kDone;
}

// Notes a unique index's key of the current record; a key seen before makes the SQL
// index a plain one. kDone, or kFailed after saying why.
int note_keys(std::vector<Wanted>* wanted) {
  for (Wanted& w : *wanted) {
    // Plain indexes need no check, and after one repeat the answer cannot change, so no more keys
    // are made for that index.
    if (!w.unique_file || w.repeated) continue;
    clear_reports();
    const uint8_t* key = i4key(w.handle);
    if (key == nullptr)
      return fail(index_name(w.handle), "the key of record " + std::to_string(d4recno()) + " cannot be made");
    // Built from pointer and length because a key may hold zero bytes. The second part of insert's
    // result is false when the key was there already.
    if (!w.keys.insert(std::string(reinterpret_cast<const char*>(key), static_cast<size_t>(e4length()))).second) {
      w.repeated = true;
      w.keys.clear();
    }
  }
  return kDone;
}

// Checks the options, opens and locks the table, copies its rows, then makes the indexes and
// commits. Each failure returns before commit, which is what leaves the target without a partial
// table.
int run(const ExportArgs& a) {
  // The target first: a mistake there is a usage error before anything is opened.
  std::unique_ptr<sql::Target> target = target_of(a.to);
  // The message passes the text through without_password, since a mistyped URI may still hold one.
  if (!target)
    return usage_error("--to: \"" + sql::without_password(a.to) +
                       "\" is no target (sqlite:FILE, sql:FILE, sql:-, postgresql://... or postgres:WORDS)");
  if (!a.name.empty() && !valid_name(a.name)) return usage_error("--table: \"" + a.name + "\" is not a valid name");
  if (!a.schema.empty() && !valid_name(a.schema))
    return usage_error("--schema: \"" + a.schema + "\" is not a valid name");
  if (!a.schema.empty() && a.to.rfind("sqlite:", 0) == 0) return usage_error("--schema: SQLite has no schemas");

  if (check_encoding_name(a.encoding) != kDone) return kUsage;
  if (!start_engine(kReadArena)) return kFailed;
  d4lock_mode(0);
  if (open_table_read(a.table) < 0) return kFailed;
  cache_records();
  const std::string table = table_name();
  Encoding encoding;
  if (int rc = open_table_encoding(a.encoding, false, &encoding); rc != kDone) return rc;
  sql::TableDef def;
  bool memos = false;
  if (int rc = table_def(a, encoding, &def, &memos); rc != kDone) return rc;
  MemoFile memo;
  // The memo file is opened only when a column needs it and --no-memos is absent, so that option
  // also exports a table whose memo file is lost.
  if (memos && !a.no_memos && !memo.open(d4name(), d4ptr()->version)) {
    say(memo.name(),
        std::string("cannot be opened: ") + std::strerror(errno) + " (--no-memos exports the memo fields as NULL)");
    return kFailed;
  }
  std::unique_ptr<uint8_t, void (*)(void*)> condition(nullptr, u4free);
  if (!a.condition.empty()) {
    condition.reset(compile_condition(a.condition, encoding));
    if (!condition) return kUsage;
  }
  std::vector<Wanted> wanted;
  int skipped = 0;
  if (indexes_of(a, def, &wanted, &skipped) != kDone) return kFailed;

  // One consistent state of the table: no other program writes while it is read.
  clear_reports();
  if (d4lock_all(g_engine.settings.lock_wait, 1) < 0) return fail(table, "cannot be locked");
  // Counted after the lock is held, so the number stays true for the whole loop.
  const int32_t count = d4reccount();
  if (count < 0) return fail(table, "its record count cannot be read");
  // A table cut short is refused, as the writing commands refuse it: what it lacks
  // would be missing from the target without a word there.
  Extent extent;
  if (!table_extent(&extent)) return kFailed;
  if (extent.cut_short()) {
    say(table, cut_short_reason(extent) + "; run 'dbtk recount " + table + "' first");
    return kFailed;
  }

  // From here an interrupt is noticed between two records instead of ending the program at once,
  // so the loop can say that nothing was written.
  sql::catch_interrupts();
  if (!target->begin(def)) return kFailed;
  // A null memo pointer stands for memo fields that are not to be read; they are exported as NULL.
  sql::RowReader reader(def.columns, encoding, memos && !a.no_memos ? &memo : nullptr, a.keep_blanks);
  std::vector<sql::Cell> cells;
  int64_t exported = 0;
  {
    Bar bar(count);
    for (int32_t r = 1; r <= count; r++) {
      bar.at(r);
      if (sql::interrupted()) {
        say(target->shown(), "interrupted; nothing was written");
        return kFailed;
      }
      if (go_record(r) != kDone) return kFailed;
      // With "keep" and "column" a deleted record goes on to the filter and the target like the
      // others.
      if (a.deleted == "skip" && d4ptr()->record[0] == '*') continue;
      if (condition) {
        clear_reports();
        const uint8_t* v = e4vary(condition.get());
        if (v == nullptr)
          return fail(table, "expression \"" + a.condition + "\" cannot be evaluated on record " + std::to_string(r));
        int16_t truth = 0;
        // A logical result is a 16-bit number behind a byte pointer; memcpy reads it without
        // asking for alignment.
        std::memcpy(&truth, v, sizeof truth);
        if (truth == 0) continue;
      }
      std::string why;
      if (!reader.read(&cells, &why)) {
        say(table, why + " (record " + std::to_string(r) + "; --no-memos exports the memo fields as NULL)");
        return kFailed;
      }
      // Keys are noted after both filters, so a key that repeats only in a record left out does
      // not cost the index its uniqueness.
      if (note_keys(&wanted) != kDone || !target->row(cells)) return kFailed;
      exported++;
    }
  }
  // The rows have been read, so writers need not wait while the target builds its indexes.
  d4unlock(-1);
  if (!target->end_rows()) return kFailed;
  // Indexes are made after the rows, because only then is it known whether a key came twice. A
  // unique SQL index over repeated keys would be refused by the database.
  for (Wanted& w : wanted) {
    w.index.unique = w.unique_file && !w.repeated;
    if (w.unique_file && w.repeated)
      say(index_name(w.handle), "a unique index with repeated keys (it keeps the first record of each): made as \"" +
                                    w.index.name + "\", not unique");
    if (!target->create_index(w.index)) return kFailed;
  }
  // The last step that can fail; the notes and the summary below are printed once the data is in
  // the target.
  if (!target->commit()) return kFailed;

  if (memos && a.no_memos) say(table, "memo fields exported as NULL (--no-memos)");
  // Names the records whose values did not read as their type, with an ellipsis once the list has
  // five or more entries.
  if (reader.bad_values() > 0) {
    std::string records;
    for (int32_t r : reader.bad_records()) records += (records.empty() ? "" : ", ") + std::to_string(r);
    say(table,
        plural(reader.bad_values(), "value that does not read as its type", "values that do not read as their type") +
            " exported as NULL (record" + (reader.bad_records().size() == 1 ? " " : "s ") + records +
            (reader.bad_records().size() < 5 ? "" : ", ...") + ")");
  }
  // The summary goes with the other messages when the script takes standard output.
  FILE* summary = a.to == "sql:-" ? stderr : stdout;
  std::fprintf(summary, "%s: %s exported to %s table \"%s\": %lld NULL from bad values, %s made, %d skipped\n",
               table.c_str(), plural(exported, "record", "records").c_str(), target->shown().c_str(), def.name.c_str(),
               static_cast<long long>(reader.bad_values()),
               plural(static_cast<int64_t>(wanted.size()), "index", "indexes").c_str(), skipped);
  return kDone;
}

}  // namespace

void add_export(CLI::App& app, int* status) {
  // Shared with the callback, which runs after this function has returned; the parser writes into
  // the same object.
  auto args = std::make_shared<ExportArgs>();
  auto* sub =
      app.add_subcommand("export", "Copy a table and its indexes into SQLite or PostgreSQL, in one transaction");
  sub->add_option("TABLE", args->table, "The table (.DBF)")->required();
  sub->add_option("--to", args->to,
                  "Where to: sqlite:FILE, postgresql://URI, postgres:'host=... dbname=...', sql:FILE or sql:- "
                  "(a PostgreSQL script for psql -f)")
      ->required();
  sub->add_option("--index", args->indexes, "Make this index (.NDX) of the table as an SQL index (repeatable)");
  sub->add_flag("--indexes", args->all_indexes, "Make every .NDX beside the table that fits it as an SQL index");
  sub->add_option("--table", args->name, "The SQL table's name (default: the file's name in lower case)");
  sub->add_option("--schema", args->schema, "The PostgreSQL schema of the table (default: the search path's)");
  sub->add_option("--deleted", args->deleted,
                  "Records marked as deleted: skip them, keep them, or keep them with a boolean _deleted column")
      ->check(CLI::IsMember({"skip", "keep", "column"}))
      ->capture_default_str();
  sub->add_flag("--replace", args->replace, "Drop an existing table of that name first (in the same transaction)");
  sub->add_option("--encoding", args->encoding,
                  "Code page of the table's text: cp437, cp850, cp866, latin1 or any name iconv knows; default: "
                  "the one the table's language driver byte names, else cp437");
  sub->add_option("--for", args->condition, "Export only the records for which this logical expression is true");
  sub->add_flag("--keep-blanks", args->keep_blanks, "Keep the trailing blanks of character fields");
  sub->add_flag("--no-memos", args->no_memos, "Export memo fields as NULL instead of reading the memo file");
  sub->footer(
      "Types: C varchar(n) (trailing blanks trimmed), N integer, bigint or numeric(n[,d]), F\n"
      "double precision, D date, L boolean, M text, I integer, Y numeric(19,4), T timestamp, B\n"
      "double precision (Visual FoxPro) or bytea (dBASE IV), V varchar(n), Q, G and P bytea;\n"
      "_NullFlags is no column, the values it marks null are NULL. SQLite takes the same names as\n"
      "its affinities, dates as YYYY-MM-DD text. Blank values, \"?\" logicals, numbers that do not\n"
      "parse and impossible dates become NULL; the last two are counted in a warning. The table\n"
      "is read under shared locks: writers wait. Index expressions of fields, UPPER, SUBSTR,\n"
      "DTOS, STR and + become SQL indexes; others are skipped with a line naming them.\n"
      "PostgreSQL passwords come from the URI, PGPASSWORD or ~/.pgpass, and are never printed.");
  sub->callback([status, args] { *status = run(*args); });
}

}  // namespace dbtk
