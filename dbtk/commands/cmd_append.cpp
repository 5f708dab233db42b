// dbtk append: adds one record per CSV line or JSON object to a table, every named
// index following, all input checked before the first byte is written; the input is
// read as a stream, so that its size does not show in the memory taken.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>

#include "core/build.h"
#include "formats/csv_dialect.h"
#include "index/index.h"
#include "table/table.h"
#include "core/write.h"

namespace dbtk {
namespace {

struct Options {
  std::string table;
  std::vector<std::string> indexes;
  std::string csv, jsonl, source;
  std::string encoding;  // empty: the table's own
  bool verbose = false;
  bool truncate = false;
  bool raw = false;
  bool quiet = false;
  CsvDialect dialect;
  std::string fields;  // the columns of a CSV without a head line
};

// The whole input goes in under one holding of the locks, as one unit of the journal:
// a kill at any moment leaves the table and its indexes as they were before the
// command (the next command rolls them back) or with every record, never a part, so a
// command run again never appends a record twice.
// Records go to the file one at a time, in order, never through the engine's record
// cache: the cache writes its buffers in whatever order they fill, and a crash between
// two of them would leave a gap of zero bytes inside the table.
//
// A batch of at least an eighth of the records already in the table rebuilds the
// indexes instead of maintaining them record by record.
constexpr size_t kRebuildShare = 8;
// The memos of a table are forced to the disk before the records that name them are
// written: records with memos wait in memory up to this many bytes for one forcing.
constexpr size_t kHeldBytes = 4 << 20;

// The filter that keeps every record out of an index while a batch that rebuilds it
// goes in (the engine then skips the index on each append).
int16_t leave_out() { return 3; }

// The records of the input, one at a time: each row converted into the bytes of a
// record of the current table. The one reading of the input, for the check of every
// value before anything is written and again for the writing.
class Records {
 public:
  Records(const Options& o, const StoreOptions& store, Input& in, Problems* problems, const std::vector<int>* columns)
      : o_(o), store_(store), rows_(in, o.jsonl.empty(), problems, &o.dialect, columns), problems_(problems) {}
  // The next row's record; false at the end of the input. *ok is false when a value of
  // the row cannot be stored (said through problems).
  bool next(std::string* record, bool* ok) {
    memos_.clear();
    if (!rows_.next(&row_)) return false;
    const int64_t before = problems_->count();
    const TableState* t = d4ptr();
    record->assign(t->record_length, ' ');
    for (const auto& [f, value] : row_.values) {
      if (f == kDeletedColumn) {
        const std::string mark = value.value_or("");
        if (mark == "*" || mark.empty())
          (*record)[0] = mark.empty() ? ' ' : '*';
        else
          problems_->add(row_.line, "_deleted", "\"" + mark + "\" is no deletion mark: write * or leave it empty");
        continue;
      }
      const FieldRecord& fd = t->fields[f];
      // A CSV cell in the dialect's form becomes the form the field's writer reads.
      if (o_.jsonl.empty() && value && !o_.dialect.read_cell(fd.type, *value, &cell_, &why_)) {
        problems_->add(row_.line, std::string(fd.name, strnlen(fd.name, sizeof fd.name)), why_);
        continue;
      }
      if (!store_value(fd, o_.jsonl.empty() && value ? std::optional<std::string>(cell_) : value, store_, &stored_,
                       &why_)) {
        if (why_.rfind(kNotUtf8, 0) == 0 && o_.jsonl.empty())
          why_ += " (a CSV that 'dbtk list --raw' wrote holds the table's own bytes: append it with --raw)";
        problems_->add(row_.line, std::string(fd.name, strnlen(fd.name, sizeof fd.name)), why_);
        continue;
      }
      record->replace(fd.offset, fd.length, stored_);
      if (fd.type == 'M' && memo_text(value, store_, &stored_, &why_) && !stored_.empty())
        memos_.emplace_back(f, stored_);
    }
    *ok = problems_->count() == before;
    return true;
  }
  // The memo texts of the last row (field, stored bytes), for the memo file.
  const std::vector<std::pair<int, std::string>>& memos() const { return memos_; }

 private:
  const Options& o_;
  const StoreOptions& store_;
  RowReader rows_;
  Problems* problems_;
  Row row_;
  std::string stored_, why_, cell_;
  std::vector<std::pair<int, std::string>> memos_;
};

// The field of each name of --fields (a CSV without a head line), or kUsage after
// saying which name the table lacks.
int given_columns(const std::string& fields, std::vector<int>* columns) {
  size_t at = 0;
  for (;;) {
    const size_t comma = fields.find(',', at);
    std::string name = fields.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    const int f = lower == "_deleted" ? kDeletedColumn : lower == "_recno" ? kRecnoColumn : field_named(name);
    if (f == -1) return usage_error("--fields: no field is named \"" + shown_text(name) + "\"");
    if (std::find(columns->begin(), columns->end(), f) != columns->end())
      return usage_error("--fields: \"" + shown_text(name) + "\" is named twice");
    columns->push_back(f);
    if (comma == std::string::npos) return kDone;
    at = comma + 1;
  }
}

int append(const Options& o);

int run(const Options& o) {
  const int sources = !o.csv.empty() + !o.jsonl.empty() + !o.source.empty();
  if (sources != 1)
    return usage_error("append: give exactly one of --csv FILE, --jsonl FILE or - (CSV on standard input)");
  if (!o.source.empty() && o.source != "-")
    return usage_error("append: \"" + o.source +
                       "\" is no input: name it with --csv or --jsonl, or give - for standard input");
  if (o.raw && !o.jsonl.empty())
    return usage_error("append: --raw reads CSV only; JSON text is UTF-8, converted with --encoding");
  if (check_encoding_name(o.encoding) != kDone) return kUsage;
  if (!o.jsonl.empty() && (o.dialect.given() || !o.fields.empty()))
    return usage_error("append: the options of the CSV dialect (--delimiter, --decimal-comma, --date-format, "
                       "--true, --false, --no-header, --fields) read CSV only");
  if (o.dialect.no_header != !o.fields.empty())
    return usage_error(o.dialect.no_header ? "append: --no-header needs --fields naming the columns, in order"
                                       : "append: --fields names the columns of a CSV without a head line: give "
                                         "--no-header too");
  // A copy, prepared: the options as typed are kept for the checks above.
  Options prepared = o;
  if (int rc = prepared.dialect.prepare(); rc != kDone) return rc;
  return append(prepared);
}

int append(const Options& o) {
  if (!start_engine()) return kFailed;
  const int16_t table = open_table_to_write(o.table);
  if (table < 0) return kFailed;
  Encoding encoding;
  if (int rc = open_table_encoding(o.encoding, o.verbose, &encoding); rc != kDone) return rc;
  std::vector<int> columns;
  if (!o.fields.empty() && given_columns(o.fields, &columns) != kDone) return kUsage;
  const std::vector<int>* given = o.fields.empty() ? nullptr : &columns;
  std::vector<int16_t> indexes;
  for (const std::string& name : o.indexes) {
    const int16_t x = open_index(name);
    if (x < 0) return kFailed;
    if (std::find(indexes.begin(), indexes.end(), x) == indexes.end()) indexes.push_back(x);  // named twice: once
  }

  // Every value is read and converted before anything is locked or written; the
  // input is then read again for the writing (a copy of it when it cannot be read
  // twice), so that only a row at a time is held. Both readings are the same Records:
  // a command that could undo all it wrote would need only the second, giving up at
  // its first row with a problem.
  const std::string input = !o.csv.empty() ? o.csv : !o.jsonl.empty() ? o.jsonl : "-";
  const std::string table_file = d4ptr()->name;
  Input in;
  if (!in.open(input, table_file.substr(0, table_file.find_last_of('/') + 1))) return kFailed;
  const StoreOptions store{&encoding, o.truncate, o.raw};
  Problems problems(in.shown());
  std::string record;
  bool ok = true;
  size_t count = 0;
  bool any_memo = false;  // a memo text to write, so the memo file joins the change
  {
    Records check(o, store, in, &problems, given);
    while (check.next(&record, &ok)) {
      count++;
      any_memo = any_memo || !check.memos().empty();
    }
  }
  if (in.failed()) return kFailed;
  if (problems.count() > 0) return problems.finish();
  if (!in.rewind()) return kFailed;
  Problems again(in.shown());
  Records records(o, store, in, &again, given);

  std::vector<int16_t> unique;
  for (int16_t x : indexes)
    if (i3h_unique(i3index(x)) != 0) unique.push_back(x);
  std::vector<int64_t> left_out(unique.size(), 0);
  std::vector<std::unordered_set<std::string>> appended_keys(unique.size());
  if (count > 0) {
    Session session(o.table);
    if (!session.lock()) return kFailed;
    // The memo file is opened before anything changes, so that the journal's unit holds it.
    if (any_memo && !session.open_memo()) return kFailed;
    const size_t from = 0, to = count;
    // An input large beside the table goes in first and the indexes are built afresh
    // from every record (sorting the keys once costs less than searching each index
    // once per record); a small one has the engine move each record into the indexes.
    const bool rebuild = !indexes.empty() && (to - from) * kRebuildShare >= static_cast<size_t>(d4reccount());
    if (rebuild) {
      for (int16_t x : indexes) {
        i4select(x);
        i4set_filter(leave_out);
      }
    }
    // Records whose memos are written but not yet on the disk wait here (up to
    // kHeldBytes of them), so that the memo file is forced once for many records; the
    // records without memos among them wait too, to keep the input's order.
    std::vector<std::string> held;
    size_t held_bytes = 0, appended = from;
    bool held_memos = false;
    auto append_held = [&]() {
      if (held_memos && !session.commit_memo()) return false;
      held_memos = false;
      for (const std::string& h : held) {
        std::memcpy(d4ptr()->record, h.data(), h.size());
        for (size_t u = 0; u < unique.size(); u++) {
          const uint8_t* key = i4key(unique[u]);
          if (key == nullptr) continue;  // the append reports it
          std::string text(reinterpret_cast<const char*>(key),
                           static_cast<size_t>(i3h_key_length(i3index(unique[u]))));
          if (!appended_keys[u].insert(std::move(text)).second || key_present(unique[u])) left_out[u]++;
        }
        clear_reports();
        if (d4append() < 0) {
          fail(o.table, "a record cannot be appended");
          return false;
        }
        appended++;
      }
      held.clear();
      held_bytes = 0;
      return true;
    };
    // The session puts back whatever was appended before, the memo file's blocks too.
    auto stop = [&](const std::string& why) {
      session.release(false);
      say(o.table, "nothing was appended: the table and its indexes are as they were" + why);
      return kFailed;
    };
    auto failed_at = [&](size_t r) {
      return " (record " + std::to_string(r + 1) + " of " + std::to_string(count) + " failed)";
    };
    for (size_t r = from; r < to; r++) {
      if (!records.next(&record, &ok) || !ok) {
        // The input is not what was checked: the rest of it stays out.
        if (!in.failed()) say(in.shown(), "changed while it was being read");
        return stop(" (record " + std::to_string(r + 1) + " of " + std::to_string(count) +
                    " could not be read again)");
      }
      if (records.memos().empty()) {
        held.push_back(record);
      } else {
        std::memcpy(d4ptr()->record, record.data(), record.size());
        for (const auto& [f, text] : records.memos())
          if (!session.put_memo(f, text)) return stop(failed_at(r));
        held.emplace_back(reinterpret_cast<const char*>(d4ptr()->record), record.size());
        held_memos = true;
      }
      held_bytes += record.size() + 64;
      if ((!held_memos || held_bytes >= kHeldBytes) && !append_held()) return stop(failed_at(appended));
    }
    if (!append_held()) return stop(failed_at(appended));
    bool done = session.commit_table();
    if (done && rebuild) {
      for (int16_t x : indexes) {
        i4select(x);
        i4set_filter(nullptr);
        char expression[I4EXPR_SIZE + 1] = {};
        std::memcpy(expression, i3index(x)->header + I4H_EXPR, I4EXPR_SIZE);
        int text_length = 0, keys_per_block = 0;
        clear_reports();
        if (!key_form(expression, &text_length, &keys_per_block)) {
          done = fail(index_name(x), "the stored expression cannot be evaluated") == kDone;
          break;
        }
        size_sort_memory(text_length);
        clear_reports();
        if (i4reindex(x) < 0) {
          done = fail(index_name(x), "cannot be rebuilt") == kDone;
          break;
        }
      }
    }
    if (!done || !session.commit_indexes() || !session.finish()) {
      session.release(false);
      say(o.table, "nothing was appended: the table and its indexes are as they were");
      return kFailed;
    }
    if (!session.release()) return kFailed;
  }
  for (size_t u = 0; u < unique.size(); u++)
    if (left_out[u] > 0)
      say(index_name(unique[u]), std::to_string(left_out[u]) + (left_out[u] == 1 ? " record has" : " records have") +
                                     " no entry in this unique index: its key was already there (the index keeps the "
                                     "first record of each key)");
  said_done(table_name(), "appended " + counted(static_cast<int64_t>(count), "record", "records") +
                              kept_indexes(indexes.size()),
            o.quiet);
  return kDone;
}

}  // namespace

void add_append(CLI::App& app, int* status) {
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("append", "Append records from CSV or JSON lines, the named indexes following");
  sub->add_option("TABLE", o->table, "The table (.DBF)")->required();
  sub->add_option("SOURCE", o->source, "- reads CSV from standard input");
  sub->add_option("--index", o->indexes, "An index of the table to keep up to date (repeatable)")
      ->allow_extra_args(false);
  sub->add_option("--csv", o->csv, "CSV file: the first line names the fields (any order, any subset)");
  sub->add_option("--jsonl", o->jsonl, "File of one JSON object a line; keys name the fields");
  sub->add_option("--encoding", o->encoding,
                  "Code page of the table's text (cp437, cp850, cp866, cp1252, latin1, ...); default: the one "
                  "the table's language driver byte names, else cp437");
  sub->add_flag("--verbose", o->verbose, "Say which code page the table's text is written in, and why");
  sub->add_flag("--truncate", o->truncate, "Cut character values longer than their field instead of refusing them");
  sub->add_flag("--raw", o->raw,
                "Take CSV text as the table's own bytes, unconverted, as 'dbtk list --format csv' writes "
                "them (CSV only); a logical field takes any single byte as it is");
  sub->add_flag("--quiet", o->quiet, "Say nothing on success (else: \"appended N records\")");
  add_csv_options(sub, &o->dialect, false);
  sub->add_option("--fields", o->fields,
                  "With --no-header: the field of each CSV column, in order (names separated by commas; "
                  "_deleted for a deletion mark)");
  sub->footer(
      "Fields missing from the input stay blank. Values: C text in UTF-8, converted to\n"
      "the table's code page (--encoding NAME, else the one its language driver byte\n"
      "names, else cp437; a character it cannot hold is refused), with --raw the bytes\n"
      "as they are (so that the CSV of 'dbtk list --raw' appends back to the same\n"
      "bytes), padded with blanks; N numbers\n"
      "(rounded half away from zero to the field's decimals); D YYYY-MM-DD or YYYYMMDD;\n"
      "L T/F/Y/N (kept as written), true/false or ? (with --raw any single byte); M text\n"
      "into the table's .DBT (made when missing; its blocks forced to the disk before the\n"
      "records that name them); a zero byte in a C value is refused. CSV may have a\n"
      "byte-order mark and CR LF, LF or CR line ends, and be in the dialect of --delimiter,\n"
      "--decimal-comma, --date-format, --true/--false and --no-header (as list writes). A\n"
      "_deleted column (* or empty; in JSON true or false) sets the deletion mark, as list\n"
      "writes it. Every value is checked before anything is written: with any problem\n"
      "nothing is written and the exit status is 1. Records go in under the table's and\n"
      "the indexes' locks, all of them as one change: the old bytes go to a journal beside\n"
      "the table first, and a kill at any moment leaves the table, its indexes and its\n"
      ".DBT as they were (the next command rolls them back) or with every record. An\n"
      "input of at least an eighth of the table's records rebuilds the indexes once instead\n"
      "of entering each record. A key already in a unique index gives the record no entry\n"
      "there. On success one line says how many records were appended, and the header's\n"
      "date of last update is today.");
  sub->callback([o, status] { *status = run(*o); });
}

}  // namespace dbtk
