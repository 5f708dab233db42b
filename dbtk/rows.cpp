// Records of the current table in dbtk's three formats, and the walk over a table's
// records in natural or index order.
#include "rows.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "index/index.h"
#include "table/table.h"

namespace dbtk {
namespace {

std::string field_name(int f) {
  const FieldRecord& fd = d4ptr()->fields[f];
  return std::string(fd.name, strnlen(fd.name, sizeof fd.name));
}

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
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

void put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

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
                  "Code page of the table's text, for jsonl (which is UTF-8): cp437, cp850, latin1 or any "
                  "name iconv knows")
      ->capture_default_str();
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
  const TableState* t = d4ptr();
  fields_.clear();
  if (o.fields.empty()) {
    for (int f = 0; f < t->field_count; f++) fields_.push_back(f);
  } else {
    size_t at = 0;
    for (;;) {
      const size_t comma = o.fields.find(',', at);
      std::string name = o.fields.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      trim_right(&name);
      int found = -1;
      for (int f = 0; f < t->field_count && found < 0; f++)
        if (same_name(field_name(f), name)) found = f;
      if (found < 0) return usage_error(table_name() + ": no field is named \"" + name + "\"");
      fields_.push_back(found);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  // The code page is checked whatever the format: a name that means nothing is a
  // mistake also where the format does not convert.
  if (!encoding_.open(o.encoding)) return kUsage;
  csv_ = o.csv;
  if (format_ != Format::kCsv && csv_.given())
    return usage_error("the options of the CSV dialect (--delimiter, --decimal-comma, --date-format, --true, "
                       "--false, --no-header, --bom) need --format csv");
  if (int rc = csv_.prepare(); rc != kDone) return rc;
  memo_.open(d4name());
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
      std::string name = field_name(f);
      const std::string pad(static_cast<size_t>(column_width(f)) - name.size(), ' ');
      line_ += ' ';
      line_ += numeric(f) ? pad + name : name + pad;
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
        csv_field(&line_, field_name(f), csv_.delimiter);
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
        line_ += table_cell(field_value(f, values_, &warning_), f);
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
        if (numeric(f)) {
          csv_field(&line_, csv_.number_out(stored_trimmed(f)), d);
        } else if (type == 'L') {
          const std::string cell = csv_logical(f);
          csv_field(&line_, cell == "true" ? csv_.true_word() : cell == "false" ? csv_.false_word() : cell, d);
        } else {
          std::string text = field_value(f, values_, &warning_).text;
          // A date of the calendar in the dialect's form; a damaged one as it is stored.
          if (type == 'D' && text.size() == 10 && text[4] == '-' && text[7] == '-')
            text = csv_.date_out(text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2));
          csv_field(&line_, text, d);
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
          case Kind::kText: json_string(&line_, encoding_.to_utf8(v.text)); break;
        }
      }
      line_ += "}\n";
      break;
    }
  }
  put(line_);
}

void RowWriter::finish() {
  if (!warning_.empty() && !warned_) {
    say(table_name(), warning_);
    warned_ = true;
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

namespace {

// Moves a walk of an index from the entry it stands on to the next one, as i4skip(1)
// does (1 moved, 0 at the end, below 0 failed), also when another program changed the
// index since the last step: the engine then drops its place (and a skip would start
// again from the first key), so the entry is found again by its key and record first.
int32_t next_entry(int16_t index) {
  const IndexState* x = i3index(index);
  const int16_t length = i3h_key_length(x);
  const int32_t record = i4recno(index);
  const uint8_t* at = i4keyptr(index);
  if (at == nullptr || record <= 0 || length < 1 || length > 100) return i4skip(index, 1);
  uint8_t key[101] = {};
  std::memcpy(key, at, static_cast<size_t>(length));
  // The lock compares the index's change counter with the one last seen and drops the
  // cached path when they differ.
  if (i4lock(index, 1) < 0) return -1;
  int32_t moved;
  at = i4keyptr(index);
  if (i4recno(index) == record && at != nullptr && std::memcmp(at, key, static_cast<size_t>(length)) == 0) {
    moved = i4skip(index, 1);
  } else {
    // 0: on the entry again; 1 and 2: on the first entry after where it was; 3 and 4:
    // nothing after it.
    const int16_t r = i3go(index, key, length, record);
    moved = r == 0 ? i4skip(index, 1) : (r == 1 || r == 2) ? 1 : (r == 3 || r == 4) ? 0 : -1;
  }
  i4unlock(index);
  return moved;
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

int walk_records(int16_t index, const std::function<bool()>& visit) {
  if (index < 0) {
    const int32_t count = d4reccount();
    if (count < 0) return fail(table_name(), "its record count cannot be read");
    for (int32_t r = 1; r <= count; r++) {
      if (go_record(r) != kDone) return kFailed;
      if (!visit()) return kDone;
    }
    return kDone;
  }
  clear_reports();
  const int16_t top = i4top(index);
  if (top < 0) return fail(index_name(index), "cannot be read");
  if (top == 3) return kDone;
  return walk_entries(index, nullptr, visit);
}

int walk_entries(int16_t index, const std::function<bool()>& wanted, const std::function<bool()>& visit) {
  const std::string name = index_name(index);
  int32_t count = d4reccount();
  if (count < 0) return fail(table_name(), "its record count cannot be read");
  int64_t limit = walk_limit(index);
  for (int64_t steps = 0;; steps++) {
    if (wanted && !wanted()) return kDone;
    if (steps > limit && steps > (limit = walk_limit(index))) {
      say(name, "the index leads round in a loop; run dbtk check");
      return kFailed;
    }
    const int32_t record = i4recno(index);
    // Records appended by other programs since the walk began are in the table too.
    if (record < 1 || (record > count && record > (count = d4reccount()))) {
      say(name, "an entry names record " + std::to_string(record) + ", which is not in the table; run dbtk check");
      return kFailed;
    }
    if (go_record(record) != kDone) return kFailed;
    if (!visit()) return kDone;
    clear_reports();
    const int32_t moved = next_entry(index);
    if (moved < 0) return fail(name, "cannot be read");
    if (moved == 0) return kDone;
  }
}

}  // namespace dbtk
