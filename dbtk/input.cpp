// Reading the rows to write: RFC 4180 CSV whose first line names the fields, and one
// JSON object a line; every problem is said with the line it is on.
#include <map>
#include <nlohmann/json.hpp>

#include "table/table.h"
#include "write.h"

namespace dbtk {
namespace {

std::string counted(size_t n, const char* thing) { return std::to_string(n) + " " + thing + (n == 1 ? "" : "s"); }

// Only the ASCII letters are folded, so other bytes must match exactly. The last line asks that
// both texts end together: "_rec" does not match "_recno", though the loop finds no difference.
bool same_text(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return i == a.size() && b[i] == 0;
}

// One CSV record: its fields and the line it starts on. CR LF and LF end lines; a
// quoted field may hold commas, quotes (doubled) and line ends.
struct CsvRecord {
  int64_t line = 0;
  std::vector<std::string> fields;
};

class CsvReader {
 public:
  explicit CsvReader(const std::string& bytes) : s_(bytes) {
    if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) at_ = 3;  // a byte-order mark is no text
  }
  // false at the end of the input. On malformed input *error says why (the record is
  // skipped up to the next line end outside quotes).
  bool next(CsvRecord* r, std::string* error) {
    // Cleared on every call, so that the fault of one record is not reported again for the sound
    // one after it.
    error->clear();
    if (at_ >= s_.size()) return false;
    r->line = line_;
    r->fields.clear();
    std::string field;
    // Each round reads one field, beginning at its first byte. A comma as the last byte of the
    // input still leads to another round, which adds an empty field: "a,b," gives three fields. A
    // blank line gives one empty field.
    for (;;) {
      if (at_ < s_.size() && s_[at_] == '"') {
        at_++;
        // line_ moves on with each line end inside the quotes, so the opening line is kept for the
        // message.
        const int64_t opened = line_;
        for (;;) {
          if (at_ >= s_.size()) {
            *error = "a quoted value opened on line " + std::to_string(opened) + " is never closed";
            return true;
          }
          const char c = s_[at_++];
          if (c == '"') {
            // A doubled quote stands for one quote of the value and reading goes on: "a""b" in
            // quotes is a"b. A single one closes the value.
            if (at_ < s_.size() && s_[at_] == '"') {
              field += '"';
              at_++;
              continue;
            }
            break;
          }
          if (c == '\n') line_++;
          field += c;
        }
        // After the closing quote only a comma, LF, CR LF or the end of the input may follow. A CR
        // without LF ends no line, so it counts as other text here.
        if (at_ < s_.size() && s_[at_] != ',' && s_[at_] != '\n' &&
            !(s_[at_] == '\r' && at_ + 1 < s_.size() && s_[at_ + 1] == '\n')) {
          *error = "a quoted value is followed by other text before the next comma";
          skip_line();
          return true;
        }
      } else {
        // A quote that is not the field's first byte is ordinary text: 5" is read as it stands.
        while (at_ < s_.size() && s_[at_] != ',' && s_[at_] != '\n' &&
               !(s_[at_] == '\r' && at_ + 1 < s_.size() && s_[at_ + 1] == '\n'))
          field += s_[at_++];
      }
      r->fields.push_back(std::move(field));
      field.clear();
      if (at_ >= s_.size()) return true;
      if (s_[at_] == ',') {
        at_++;
        continue;
      }
      // Only LF or the CR of a CR LF pair can stand here, since both branches above stop at
      // nothing else but a comma or the end; hence one byte or two.
      at_ += s_[at_] == '\r' ? 2 : 1;
      line_++;
      return true;
    }
  }

 private:
  void skip_line() {
    while (at_ < s_.size() && s_[at_] != '\n') at_++;
    if (at_ < s_.size()) {
      at_++;
      line_++;
    }
  }
  // A reference, not a copy: the text given to the constructor must outlive the reader.
  const std::string& s_;
  size_t at_ = 0;
  int64_t line_ = 1;
};

// The text of each number with a fraction or an exponent among the members of a JSON
// object, by member name: a double would lose the digits past its seventeenth, which
// a wide numeric field keeps.
class NumberTexts : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::map<std::string, std::string> texts;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t& text) override {
    // Only direct members of the outer object are kept. In {"A":{"B":1.5},"C":[2.5]} the first
    // number has depth 2 and the second lies in an array, so neither is recorded.
    if (depth_ == 1 && arrays_ == 0) texts[key_] = text;
    return true;
  }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    depth_++;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1 && arrays_ == 0) key_ = name;
    return true;
  }
  bool end_object() override {
    depth_--;
    return true;
  }
  bool start_array(std::size_t) override {
    arrays_++;
    return true;
  }
  bool end_array() override {
    arrays_--;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth_ = 0, arrays_ = 0;
  std::string key_;
};

}  // namespace

// The first record becomes a list of field numbers, and each later record is matched to it by
// position. A fault in the first line ends the reading with no rows; a fault further down drops
// that record alone.
std::vector<Row> read_csv(const std::string& bytes, Problems* problems) {
  std::vector<Row> rows;
  CsvReader reader(bytes);
  CsvRecord r;
  std::string error;
  if (!reader.next(&r, &error)) {
    problems->add(0, "", "is empty: its first line must name the fields");
    return rows;
  }
  if (!error.empty()) {
    problems->add(r.line, "", error);
    return rows;
  }
  std::vector<int> columns;  // field of each column
  bool header_ok = true;
  for (const std::string& name : r.fields) {
    const int f = same_text(name, "_deleted") ? kDeletedColumn
                  : same_text(name, "_recno")  ? kRecnoColumn
                                               : field_named(name);
    if (f == -1) {
      // The loop goes on after a bad name, so that one run reports every bad name of the first
      // line.
      problems->add(r.line, name, "the table has no field of this name");
      header_ok = false;
    } else {
      for (int seen : columns)
        if (seen == f) {
          problems->add(r.line, name, "the field is named twice in the first line");
          header_ok = false;
        }
    }
    columns.push_back(f);
  }
  if (!header_ok) return rows;
  while (reader.next(&r, &error)) {
    if (!error.empty()) {
      problems->add(r.line, "", error);
      continue;
    }
    if (r.fields.size() != columns.size()) {
      problems->add(r.line, "",
                    "the line has " + counted(r.fields.size(), "value") + "; the first line names " +
                        counted(columns.size(), "field"));
      continue;
    }
    Row row{r.line, {}};
    // An empty cell is handed on as an empty string, not as a missing value. The strings can be
    // moved out because next() clears the fields before it fills them again.
    for (size_t k = 0; k < columns.size(); k++)
      if (columns[k] != kRecnoColumn) row.values.emplace_back(columns[k], std::move(r.fields[k]));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Row> read_jsonl(const std::string& bytes, Problems* problems) {
  std::vector<Row> rows;
  int64_t line = 0;
  size_t at = 0;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string text = bytes.substr(at, end - at);
    at = end + 1;
    // Counted before the blank-line test, so that blank lines passed over still keep later line
    // numbers right.
    line++;
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    nlohmann::json j;
    try {
      j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
      problems->add(line, "", "malformed JSON at byte " + std::to_string(e.byte));
      // The byte is counted within this line's text, not from the start of the input.
      continue;
    } catch (const nlohmann::json::out_of_range&) {
      // Well-formed JSON can still fail here: 1e999 does not fit a double. This handler and the
      // one above must precede the general one, which would catch both.
      problems->add(line, "", "a number is too large for any field");
      continue;
    } catch (const nlohmann::json::exception&) {
      problems->add(line, "", "malformed JSON");
      continue;
    }
    if (!j.is_object()) {
      problems->add(line, "", "the line holds no JSON object");
      continue;
    }
    NumberTexts numbers;
    // The same text parsed a second time, for the digits only; the parse above has already
    // accepted it.
    nlohmann::json::sax_parse(text, &numbers);
    Row row{line, {}};
    // The library keeps members sorted by name, so the values of a row follow that order and not
    // the order in the line.
    for (auto& [key, value] : j.items()) {
      if (same_text(key, "_recno")) continue;
      if (same_text(key, "_deleted")) {
        if (value.is_boolean() || value.is_null()) {
          row.values.emplace_back(kDeletedColumn, value.is_boolean() && value.get<bool>() ? "*" : "");
        } else {
          problems->add(line, key, "the deletion mark must be true, false or null");
        }
        continue;
      }
      const int f = field_named(key);
      if (f < 0) {
        problems->add(line, key, "the table has no field of this name");
        continue;
      }
      const char type = d4ptr()->fields[f].type;
      // Left without a value for a JSON null, which keeps null apart from the empty string "".
      std::optional<std::string> v;
      if (value.is_string()) {
        v = value.get<std::string>();
      } else if (value.is_null()) {
        v.reset();
      } else if (value.is_number() && (type == 'N' || type == 'F')) {
        const auto written = numbers.texts.find(key);
        // 1.10 goes on as "1.10", where the double would give 1.1. The type is tested as well
        // because a name may come twice: in {"A":1.5,"A":2} the last value counts, but texts still
        // holds 1.5 for A.
        v = value.is_number_float() && written != numbers.texts.end() ? written->second : value.dump();
      } else if (value.is_boolean() && type == 'L') {
        v = value.get<bool>() ? "T" : "F";
      } else {
        problems->add(
            line, key,
            "a JSON " + std::string(value.type_name()) + " cannot be written to a " + std::string(1, type) + " field");
        continue;
      }
      row.values.emplace_back(f, std::move(v));
    }
    // A member that drew a problem is left out, yet its row is still returned; only problems tells
    // the caller that the line was at fault.
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace dbtk
