// Records of the current table in dbtk's three formats, and the walk over a table's
// records in natural or index order.
#include "formats/rows.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "index/index.h"
#include "table/table.h"
#include "core/write.h"

namespace dbtk {
namespace {

std::string field_name(int f) {
  const FieldRecord& fd = d4ptr()->fields[f];
  return std::string(fd.name, strnlen(fd.name, sizeof fd.name));
}

// A field name as the table format's head line shows it: control bytes of a damaged
// name as \xNN, so that they cannot break the line or move the terminal's cursor.
std::string shown_field_name(int f) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : field_name(f)) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// The stored text of field f with the blanks around it removed: what a person and a
// CSV reader see of a number, asterisks of an overflow included.
std::string stored_trimmed(int f) {
  const TableState* t = d4ptr();
  const FieldRecord& fd = t->fields[f];
  const uint8_t* p = t->record + fd.offset;
  size_t b = 0, n = fd.length;
  while (b < n && p[b] == ' ') b++;
  while (n > b && (p[n - 1] == ' ' || p[n - 1] == 0)) n--;
  return std::string(reinterpret_cast<const char*>(p + b), n - b);
}

bool numeric(int f) {
  const char type = d4ptr()->fields[f].type;
  return type == 'N' || type == 'F';
}

// Integers, currency and doubles: right-aligned in the table format, as numbers.
bool binary_number(int f) {
  const char type = d4ptr()->fields[f].type;
  return type == 'I' || type == 'Y' || (type == 'B' && d4dialect(d4ptr()->version) == D4VISUAL_FOXPRO);
}

// Rows made while the walk holds its locks, put out when it lets them go: a reader whose
// output waits for a slow consumer (a full pipe, a pager) must not keep writers out.
std::string g_held;
void put(const std::string& s) { g_held += s; }

void trim_right(std::string* s) {
  while (!s->empty() && s->back() == ' ') s->pop_back();
}

}  // namespace

void add_row_options(CLI::App* sub, RowOptions* o) {
  sub->add_option("--format", o->format,
                  "table: aligned columns for a person; csv: RFC 4180 with a head line and a _deleted "
                  "column (* or empty); jsonl: one JSON object per record")
      ->check(CLI::IsMember({"table", "csv", "jsonl"}))
      ->capture_default_str();
  sub->add_option("--fields", o->fields, "The columns to print, in this order: field names separated by commas");
  sub->add_option("--encoding", o->encoding,
                  "Code page of the table's text (every format is written in UTF-8): cp437, cp850, cp866, "
                  "cp1252, latin1 or any name iconv knows; default: the one the table's language driver "
                  "byte names, else cp437");
  sub->add_flag("--raw", o->raw, "csv: write the table's own bytes, unconverted (for 'dbtk append --raw')");
  sub->add_flag("--verbose", o->verbose, "Say which code page the table's text is read in, and why");
  sub->add_flag("--memo-blocks", o->memo_blocks, "Print the block numbers of memo fields instead of their text");
  sub->add_flag("--recno", o->recno,
                "csv and jsonl: begin each record with its record number (_recno), as the table format does");
  add_csv_options(sub, &o->csv, true);
}

std::string csv_logical(int f) {
  const TableState* t = d4ptr();
  const FieldRecord& fd = t->fields[f];
  const uint8_t c = fd.length > 0 ? t->record[fd.offset] : ' ';
  if (c == 'T') return "true";
  if (c == 'F') return "false";
  if (c == ' ') return "";
  return std::string(1, static_cast<char>(c));
}

int RowWriter::open(const RowOptions& o) {
  format_ = o.format == "csv" ? Format::kCsv : o.format == "jsonl" ? Format::kJsonl : Format::kTable;
  if (o.raw && format_ != Format::kCsv)
    return usage_error("--raw writes csv only: the table and jsonl formats are UTF-8 text");
  raw_ = o.raw;
  const TableState* t = d4ptr();
  fields_.clear();
  if (o.fields.empty()) {
    for (int f = 0; f < t->field_count; f++)
      if (!hidden_field(f)) fields_.push_back(f);
  } else {
    size_t at = 0;
    for (;;) {
      const size_t comma = o.fields.find(',', at);
      std::string name = o.fields.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      trim_right(&name);
      int found = -1;
      for (int f = 0; f < t->field_count && found < 0; f++)
        if (!hidden_field(f) && same_text(field_name(f), name)) found = f;
      if (found < 0) return usage_error(table_name() + ": no field is named \"" + name + "\"");
      fields_.push_back(found);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  // The code page is found whatever the format: a name that means nothing is a mistake
  // also where the output does not convert (--raw).
  if (int rc = open_table_encoding(o.encoding, o.verbose, &encoding_); rc != kDone) return rc;
  csv_ = o.csv;
  if (format_ != Format::kCsv && csv_.given())
    return usage_error("the options of the CSV dialect (--delimiter, --decimal-comma, --date-format, --true, "
                       "--false, --no-header, --bom) need --format csv");
  if (int rc = csv_.prepare(); rc != kDone) return rc;
  memo_.open(d4name(), t->version);
  // A type dbtk does not read is said once, before the records.
  for (int f : fields_)
    if (const std::string w = unknown_type_warning(f); !w.empty()) say(table_name(), w);
  values_.memo = &memo_;
  values_.memo_blocks = o.memo_blocks;
  recno_ = o.recno;
  record_width_ = static_cast<int>(std::to_string(d4reccount() < 0 ? 0 : d4reccount()).size());
  if (record_width_ < 6) record_width_ = 6;
  return kDone;
}

void RowWriter::head() {
  line_.clear();
  if (format_ == Format::kTable) {
    line_.append(static_cast<size_t>(record_width_) - 6, ' ');
    line_ += "Record  ";
    for (size_t i = 0; i < fields_.size(); i++) {
      const int f = fields_[i];
      std::string name = encoding_.to_utf8(shown_field_name(f));
      const size_t shown = text_width(name), width = static_cast<size_t>(column_width(f));
      const std::string pad(width > shown ? width - shown : 0, ' ');
      line_ += ' ';
      line_ += numeric(f) || binary_number(f) ? pad + name : name + pad;
    }
    trim_right(&line_);
    line_ += '\n';
  } else if (format_ == Format::kCsv) {
    if (csv_.bom) line_ += "\xEF\xBB\xBF";
    if (!csv_.no_header) {
      if (recno_) line_ += std::string("_recno") + csv_.delimiter;
      line_ += "_deleted";
      for (int f : fields_) {
        line_ += csv_.delimiter;
        csv_field(&line_, raw_ ? field_name(f) : encoding_.to_utf8(field_name(f)), csv_.delimiter);
      }
      line_ += "\r\n";
    }
  }
  put(line_);
}

void RowWriter::row() {
  const TableState* t = d4ptr();
  const bool deleted = t->record[0] == '*';
  line_.clear();
  switch (format_) {
    case Format::kTable: {
      const std::string number = std::to_string(t->recno);
      line_.append(static_cast<size_t>(record_width_) - number.size(), ' ');
      line_ += number;
      line_ += deleted ? " *" : "  ";
      for (int f : fields_) {
        line_ += ' ';
        line_ += table_cell(field_value(f, values_, &warning_), f, &encoding_, &undefined_);
      }
      trim_right(&line_);
      line_ += '\n';
      break;
    }
    case Format::kCsv: {
      const char d = csv_.delimiter;
      if (recno_) line_ += std::to_string(t->recno) + d;
      line_ += deleted ? "*" : "";
      for (int f : fields_) {
        line_ += d;
        const char type = t->fields[f].type;
        if (d4null(t, f)) {
          // no value: an empty cell
        } else if (numeric(f)) {
          csv_field(&line_, csv_.number_out(stored_trimmed(f)), d);
        } else if (type == 'L') {
          const std::string cell = csv_logical(f);
          csv_field(&line_, cell == "true" ? csv_.true_word() : cell == "false" ? csv_.false_word() : cell, d);
        } else {
          std::string text = field_value(f, values_, &warning_).text;
          // A date of the calendar in the dialect's form; a damaged one as it is stored.
          if (type == 'D' && text.size() == 10 && text[4] == '-' && text[7] == '-')
            text = csv_.date_out(text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2));
          csv_field(&line_, raw_ ? text : encoding_.to_utf8(text, &undefined_), d);
        }
        t = d4ptr();
      }
      line_ += "\r\n";
      break;
    }
    case Format::kJsonl: {
      line_ += '{';
      if (recno_) line_ += "\"_recno\":" + std::to_string(t->recno) + ",";
      line_ += deleted ? "\"_deleted\":true" : "\"_deleted\":false";
      for (int f : fields_) {
        line_ += ',';
        json_string(&line_, encoding_.to_utf8(field_name(f)));
        line_ += ':';
        if (d4ptr()->fields[f].type == 'L') {
          // T and F are the JSON truth values; any other stored byte (Y, n, ?, x ...) is
          // a string of itself, so that reading the line back writes the same byte.
          const std::string cell = csv_logical(f);
          if (cell == "true" || cell == "false")
            line_ += cell;
          else if (cell.empty())
            line_ += "null";
          else
            json_string(&line_, encoding_.to_utf8(cell));
          continue;
        }
        const Value v = field_value(f, values_, &warning_);
        switch (v.kind) {
          case Kind::kNull: line_ += "null"; break;
          case Kind::kNumber: line_ += v.literal; break;
          case Kind::kBool: line_ += v.text; break;
          case Kind::kText: json_string(&line_, encoding_.to_utf8(v.text, &undefined_)); break;
        }
      }
      line_ += "}\n";
      break;
    }
  }
  put(line_);
}

void put_out_rows() {
  if (!g_held.empty()) std::fwrite(g_held.data(), 1, g_held.size(), stdout);
  g_held.clear();
  std::fflush(stdout);
}

void RowWriter::finish() {
  put_out_rows();
  if (!warning_.empty() && !warned_) {
    say(table_name(), warning_);
    warned_ = true;
  }
  if (undefined_ > 0) {
    say(table_name(), std::to_string(undefined_) + (undefined_ == 1 ? " byte has" : " bytes have") +
                          " no character in " + encoding_.name() + ": shown as U+FFFD");
    undefined_ = 0;
  }
}

void cache_records() {
  const TableState* t = d4ptr();
  const int32_t per = std::max<int32_t>(1, 32768 / t->record_length);
  clear_reports();
  d4buffers_config(per * 16, per);
  clear_reports();
}

int go_record(int32_t record) {
  clear_reports();
  if (d4go(record) != 0) return fail(table_name(), "record " + std::to_string(record) + " cannot be read");
  return kDone;
}

int open_reading(const std::string& table, const std::vector<std::string>& indexes, std::vector<int16_t>* handles) {
  // A pack (or index, reindex) that puts a new file in place does so under the
  // exclusive lock of the old one: a reader that finds its table replaced once it holds
  // the lock opens the new file. Each round waits for the writer it met, so it ends.
  for (int round = 0;; round++) {
    const int16_t t = open_table_read(table);
    if (t < 0) return kFailed;
    clear_reports();
    if (d4lock_all(g_engine.settings.lock_wait, 0) < 0) return fail(table_name(), "cannot be locked");
    if (!still_named(d4ptr()->file, d4ptr()->name)) {
      clear_reports();
      if (round < 100 && d4close(t) == 0) continue;
      say(table_name(), "was replaced again and again while it was being opened");
      return kFailed;
    }
    // Under the table's lock no writer replaces an index: these are the table's own.
    handles->clear();
    for (const std::string& name : indexes) {
      const int16_t x = open_index(name);
      if (x < 0) return kFailed;
      clear_reports();
      if (i4lock(x, g_engine.settings.lock_wait) < 0) return fail(index_name(x), "cannot be locked");
      handles->push_back(x);
    }
    return kDone;
  }
}

namespace {

// Records a walk visits while it holds its locks, before it lets them go for a moment.
constexpr int kReadBatch = 256;
// Output bytes held after which a walk lets its locks go early.
constexpr size_t kHeldBytes = size_t{1} << 20;

// Lets the shared locks go and takes them again, so that the writers waiting for them
// have their turn; the index's change counter, read again under the new lock, tells
// whether the blocks held are still good (i4lock drops them when not). *index (-1 for
// a walk in natural order) is opened afresh when a rebuild put a new file in its place
// meanwhile. kDone, or kFailed after saying why.
int pause_reading(int16_t* index) {
  clear_reports();
  if (d4unlock(-1) < 0) return fail(table_name(), "its locks could not be released");
  put_out_rows();
  clear_reports();
  if (d4lock_all(g_engine.settings.lock_wait, 0) < 0) return fail(table_name(), "cannot be locked");
  if (*index < 0) return kDone;  // the table's file, or the old one a pack left, read on
  const TableState* t = d4ptr();
  const bool table_named = still_named(t->file, t->name);
  const bool index_named = still_named(i3index(*index)->file, i3index(*index)->name);
  if (index_named == table_named) {
    // Both the files they were (the change counter tells what changed), or both
    // replaced by a pack: the old pair, which nobody changes any more, read to its end.
    return kDone;
  }
  if (!table_named) {
    say(table_name(), "was packed while it was read, and " + index_name(*index) +
                          " was not rebuilt with it; run the command again");
    return kFailed;
  }
  char name[64];
  std::memcpy(name, i3index(*index)->name, sizeof name);
  name[63] = '\0';
  clear_reports();
  if (i4close(*index) < 0) return fail(shown_name(name), "cannot be closed");
  const int16_t x = i4open(name);
  if (x < 0) return fail(shown_name(name), "was rebuilt while it was read and cannot be opened again");
  *index = x;
  clear_reports();
  if (i4lock(x, g_engine.settings.lock_wait) < 0) return fail(index_name(x), "cannot be locked");
  return kDone;
}

// Moves a walk of an index from the entry (key, record) it stood on to the next one, as
// i4skip(1) does (1 moved, 0 at the end, below 0 failed). When the locks were let go
// and taken again in between and another program changed the index, the engine has
// dropped its place (and a skip would start again from the first key): the entry is
// then found again by its key and record first.
int32_t next_entry(int16_t index, const uint8_t* key, int16_t length, int32_t record) {
  if (record <= 0 || length < 1 || length > 100) return i4skip(index, 1);
  const uint8_t* at = i4keyptr(index);
  if (i4recno(index) == record && at != nullptr && std::memcmp(at, key, static_cast<size_t>(length)) == 0)
    return i4skip(index, 1);
  // 0: on the entry again; 1 and 2: on the first entry after where it was; 3 and 4:
  // nothing after it.
  const int16_t r = i3go(index, key, length, record);
  return r == 0 ? i4skip(index, 1) : (r == 1 || r == 2) ? 1 : (r == 3 || r == 4) ? 0 : -1;
}
// The most entries a walk of an index can visit before it must be going round in a
// loop: the keys per block times the blocks of the file as it is now (its header's
// count or its size, the larger). Other programs may add keys while a walk goes on, so
// a walk that passes the limit asks again before it gives up.
int64_t walk_limit(int16_t index) {
  // A sound index holds at most keys per block entries in each of its blocks.
  const IndexState* x = i3index(index);
  int64_t blocks = i3h_blocks(x);
  struct stat st;
  if (::fstat(x->file, &st) == 0) blocks = std::max<int64_t>(blocks, st.st_size / 512);
  return blocks * (i3h_keys_per_block(x) > 0 ? i3h_keys_per_block(x) : 1);
}

}  // namespace

namespace {

int walk_entries_held(int16_t* index, const std::function<bool()>& wanted, const std::function<bool()>& visit,
                      const std::function<int16_t()>& again);

// The locks let go and the rows held put out, at the end of a walk.
int end_walk(int status) {
  clear_reports();
  d4unlock(-1);
  clear_reports();
  put_out_rows();
  return status;
}

int walk_records_held(int16_t* index, const std::function<bool()>& visit) {
  if (*index < 0) {
    int32_t count = d4reccount();
    if (count < 0) return fail(table_name(), "its record count cannot be read");
    for (int32_t r = 1; r <= count; r++) {
      if ((r % kReadBatch == 0 || g_held.size() > kHeldBytes) && pause_reading(index) != kDone) return kFailed;
      if (go_record(r) != kDone) return kFailed;
      if (!visit()) return kDone;
    }
    return kDone;
  }
  clear_reports();
  const int16_t top = i4top(*index);
  if (top < 0) return fail(index_name(*index), "cannot be read");
  if (top == 3) return kDone;
  return walk_entries_held(index, nullptr, visit, [index] { return i4top(*index); });
}

// After a walk during which another program changed the index: the records that were
// in the table when the walk began and that it never came to, because their keys were
// moved behind its place while its locks were let go. again puts the index on the
// walk's first entry (as i4top or i3seek do). The count, or -1 after saying why.
int64_t passed_by(int16_t index, const std::function<bool()>& wanted, const std::function<int16_t()>& again,
                  const std::vector<bool>& shown, int32_t first_count) {
  clear_reports();
  const int16_t at = again();
  if (at < 0) {
    fail(index_name(index), "cannot be read");
    return -1;
  }
  if (at >= 3) return 0;
  int64_t missed = 0;
  const int64_t limit = walk_limit(index);
  for (int64_t steps = 0; steps <= limit; steps++) {
    if (wanted && !wanted()) break;
    const int32_t r = i4recno(index);
    if (r >= 1 && r <= first_count && (static_cast<size_t>(r) >= shown.size() || !shown[static_cast<size_t>(r)]))
      missed++;
    const int32_t moved = i4skip(index, 1);
    if (moved < 0) {
      fail(index_name(index), "cannot be read");
      return -1;
    }
    if (moved == 0) break;
  }
  return missed;
}

int walk_entries_held(int16_t* index, const std::function<bool()>& wanted, const std::function<bool()>& visit,
                      const std::function<int16_t()>& again) {
  std::string name = index_name(*index);
  int32_t count = d4reccount();
  if (count < 0) return fail(table_name(), "its record count cannot be read");
  const int32_t first_count = count;
  // A record another program gave a greater key while the locks were let go comes up
  // again further on: it was shown as it was before the change, and is passed over.
  std::vector<bool> shown_;
  bool changed = false;  // another program changed the index while the locks were let go
  // Once the walk is done, and only when the index changed under it: whether a record
  // was moved behind it. They cannot be shown in their place any more; the listing is
  // said to be incomplete instead of passing them over in silence.
  const auto done = [&]() -> int {
    if (!changed || !again) return kDone;
    const int64_t missed = passed_by(*index, wanted, again, shown_, first_count);
    if (missed < 0) return kFailed;
    if (missed == 0) return kDone;
    say(name, std::to_string(missed) + (missed == 1 ? " record was" : " records were") +
                  " given a key before the listing's place by another program while it was read, and " +
                  (missed == 1 ? "is" : "are") + " not listed; run the command again");
    return kFailed;
  };
  int64_t limit = walk_limit(*index);
  int in_batch = 0;
  for (int64_t steps = 0;; steps++) {
    if (wanted && !wanted()) return done();
    if (steps > limit && steps > (limit = walk_limit(*index))) {
      say(name, "the index leads round in a loop; run dbtk check");
      return kFailed;
    }
    const int32_t record = i4recno(*index);
    // Records appended by other programs since the walk began are in the table too.
    if (record < 1 || (record > count && record > (count = d4reccount()))) {
      say(name, "an entry names record " + std::to_string(record) + ", which is not in the table; run dbtk check");
      return kFailed;
    }
    if (static_cast<size_t>(record) >= shown_.size()) shown_.resize(static_cast<size_t>(record) + 1024);
    if (!shown_[static_cast<size_t>(record)]) {
      shown_[static_cast<size_t>(record)] = true;
      if (go_record(record) != kDone) return kFailed;
      if (!visit()) return kDone;
    }
    const int16_t length = i3h_key_length(i3index(*index));
    uint8_t key[101] = {};
    if (const uint8_t* at = i4keyptr(*index); at != nullptr && length >= 1 && length <= 100)
      std::memcpy(key, at, static_cast<size_t>(length));
    if (++in_batch >= kReadBatch || g_held.size() > kHeldBytes) {
      in_batch = 0;
      const int16_t before = *index;
      if (pause_reading(index) != kDone) return kFailed;
      if (*index != before || i3index(*index)->path_head < 0) {
        changed = true;
        name = index_name(*index);
        steps = 0;
        limit = walk_limit(*index);
      }
    }
    clear_reports();
    const int32_t moved = next_entry(*index, key, length, record);
    if (moved < 0) return fail(name, "cannot be read");
    if (moved == 0) return done();
  }
}

}  // namespace

int walk_records(int16_t* index, const std::function<bool()>& visit) {
  return end_walk(walk_records_held(index, visit));
}

int walk_entries(int16_t* index, const std::function<bool()>& wanted, const std::function<bool()>& visit,
                 const std::function<int16_t()>& again) {
  return end_walk(walk_entries_held(index, wanted, visit, again));
}

}  // namespace dbtk
