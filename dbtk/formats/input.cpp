// Reading the rows to write, one at a time from a buffered input: RFC 4180 CSV whose
// first line names the fields (or in a dialect: another delimiter, no head line), and
// one JSON object a line; every problem is said with the line it is on (and in CSV its
// column).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "formats/csv_dialect.h"
#include "table/table.h"
#include "core/write.h"

namespace dbtk {
namespace {

std::string counted(size_t n, const char* thing) { return std::to_string(n) + " " + thing + (n == 1 ? "" : "s"); }

}  // namespace

// One CSV record: its fields and the line it starts on. CR LF, LF and a lone CR end
// lines; a quoted field may hold delimiters, quotes (doubled) and line ends.
struct CsvRecord {
  int64_t line = 0;
  std::vector<std::string> fields;
};

// Pulls bytes straight from the Input and holds none back itself, so the Input must outlive it.
// The line count lives here and the byte-order mark is skipped in the constructor, so after
// Input::rewind() a new reader is needed.
class CsvReader {
 public:
  CsvReader(Input& in, char delimiter) : in_(in), delimiter_(delimiter) {
    // Left in place, the mark would become part of the first field name, and a quote right after
    // it would not be seen as opening a quoted value.
    if (in_.peek(0) == 0xEF && in_.peek(1) == 0xBB && in_.peek(2) == 0xBF)  // a byte-order mark is no text
      for (int i = 0; i < 3; i++) in_.get();
  }
  // false at the end of the input. On malformed input *error says why, with the column
  // (the record is skipped up to the next line end outside quotes).
  bool next(CsvRecord* r, std::string* error) {
    // A malformed record also returns true, with *error filled, so a caller must look at both. The
    // fields are then incomplete.
    error->clear();
    // Only the end of the input stops here. An empty line is still a record, with one empty field.
    if (in_.peek(0) < 0) return false;
    // Taken before reading, because line ends inside quotes move line_ on.
    r->line = line_;
    r->fields.clear();
    std::string field;
    for (;;) {
      // A quote opens a quoted value only as the first character of a field; in ab"c it is plain
      // text.
      if (in_.peek(0) == '"') {
        in_.get();
        const int64_t opened = line_;
        for (;;) {
          const int c = in_.get();
          if (c < 0) {
            *error = "column " + std::to_string(r->fields.size() + 1) + ": a quoted value opened on line " +
                     std::to_string(opened) + " is never closed";
            return true;
          }
          if (c == '"') {
            // A doubled quote stands for one: "a""b" gives a"b. A single one closes the value.
            if (in_.peek(0) == '"') {
              field += '"';
              in_.get();
              continue;
            }
            break;
          }
          // A CR followed by LF is not counted here, since the LF counts on the next turn;
          // otherwise CR LF would count as two lines.
          if (c == '\n' || (c == '\r' && in_.peek(0) != '\n')) line_++;
          field += static_cast<char>(c);
        }
        if (in_.peek(0) >= 0 && !at_separator()) {
          *error = "column " + std::to_string(r->fields.size() + 1) +
                   ": a quoted value is followed by other text before the next " + delimiter_name();
          skip_line();
          return true;
        }
      } else {
        while (in_.peek(0) >= 0 && !at_separator()) field += static_cast<char>(in_.get());
      }
      r->fields.push_back(std::move(field));
      field.clear();
      // Takes the separator itself. After a delimiter the loop runs once more even at the end of
      // the input, so a last line "a," has two fields, the second empty. After a line end the next
      // call starts on a fresh record.
      const int end = in_.get();
      if (end < 0) return true;
      if (end == delimiter_) continue;
      if (end == '\r' && in_.peek(0) == '\n') in_.get();  // the LF of CR LF
      line_++;
      return true;
    }
  }

 private:
  // The delimiter, LF, CR LF or a lone CR ends a field.
  bool at_separator() {
    // At the end of the input c is negative and this is false, so the loops that call it test for
    // the end separately.
    const int c = in_.peek(0);
    return c == delimiter_ || c == '\n' || c == '\r';
  }
  // Consumes and counts the line end too, so that the next record starts on the following line
  // with the right number.
  void skip_line() {
    for (int c = in_.get(); c >= 0; c = in_.get())
      if (c == '\n' || c == '\r') {
        if (c == '\r' && in_.peek(0) == '\n') in_.get();
        line_++;
        return;
      }
  }
  // The last case is the bar, the one delimiter left of those prepare() lets through.
  const char* delimiter_name() const {
    return delimiter_ == ',' ? "comma" : delimiter_ == ';' ? "semicolon" : delimiter_ == '\t' ? "tab" : "bar";
  }
  Input& in_;
  char delimiter_;
  int64_t line_ = 1;
};

namespace {

// The text of each number with a fraction or an exponent among the members of a JSON
// object, by member name: a double would lose the digits past its seventeenth, which
// a wide numeric field keeps.
class NumberTexts : public nlohmann::json_sax<nlohmann::json> {
 public:
  // A name that occurs twice keeps the text of its last fraction, which matches the last value
  // that the parsed object keeps.
  std::map<std::string, std::string> texts;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  // The library hands over the number as written beside the double. Integers too large for 64 bits
  // arrive here as well. Only direct members count: in {"a":{"b":1.5}} the depth is 2, and in
  // {"a":[1.5]} an array is open, so neither is kept.
  bool number_float(number_float_t, const string_t& text) override {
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
    // Names of nested objects are passed over, so key_ stays the name of a member of the outer
    // object.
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

// ---------------------------------------------------------------------------
Input::~Input() {
  // Closing is also what frees the temporary copy made by spool(), whose name is already gone by
  // then.
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Takes the time of the last modification as one number of nanoseconds, so that two changes within
// the same second can still differ: 2 s and 5 ns give 2000000005.
int64_t change_time(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

// A named regular file is read in place. Everything else, such as a pipe or standard input even
// when redirected from a file, is first copied to a temporary file, because rewind() needs
// something it can seek in.
bool Input::open(const std::string& name, const std::string& spool_dir) {
  const bool standard = name == "-";
  shown_ = standard ? "stdin" : name;
  // The duplicate lets the descriptor be closed below without closing the standard input of the
  // process.
  const int fd = standard ? ::dup(0) : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    say(shown_, std::string("cannot be read: ") + std::strerror(errno));
    return false;
  }
  struct stat st;
  // Opening a directory for reading succeeds, so without this test the failure would show only at
  // the first read.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    say(shown_, "cannot be read: it is a directory");
    ::close(fd);
    return false;
  }
  // Must come before spool(), which copies through this buffer. Its size also limits how far
  // fill() can look ahead.
  buffer_.resize(65536);
  if (!standard && S_ISREG(st.st_mode)) {
    // From here the destructor owns the descriptor. Size and time are kept so that rewind() can
    // tell whether the file has changed since.
    fd_ = fd;
    named_ = true;
    size_ = static_cast<int64_t>(st.st_size);
    changed_ = change_time(st);
    return true;
  }
  // The copy has a descriptor of its own, so the source is closed whether or not the copying
  // worked.
  const bool copied = spool(fd, spool_dir);
  ::close(fd);
  return copied;
}

// dir must be empty or end in a slash: the file name is appended directly, and the message below
// cuts off the last character.
bool Input::spool(int from, const std::string& dir) {
  const std::string base = dir + "dbtk-" + std::to_string(::getpid());
  int error = 0;
  for (int attempt = 0; attempt < 100 && fd_ < 0; attempt++) {
    const std::string name = base + (attempt == 0 ? "" : "-" + std::to_string(attempt)) + ".tmp";
    // O_EXCL makes the call fail on a name that already exists instead of opening that file, and
    // 0600 keeps the copy to its owner. The name is removed straight after, so nothing stays
    // behind even if the process dies; the data last as long as fd_ is open.
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error = errno;
      // Only a taken name is worth another try with the next number; a missing directory or a lack
      // of permission would fail the same way each time.
      if (error != EEXIST) break;
      continue;
    }
    ::unlink(name.c_str());
  }
  if (fd_ < 0) {
    say(shown_, std::string("cannot be kept for reading twice: no temporary file can be made in ") +
                    (dir.empty() ? std::string(".") : dir.substr(0, dir.size() - 1)) + ": " + std::strerror(error));
    return false;
  }
  for (;;) {
    const ssize_t n = ::read(from, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      say(shown_, std::string("cannot be read: ") + std::strerror(errno));
      return false;
    }
    if (n == 0) break;
    // A write may take fewer bytes than asked, so the rest is written in further turns.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd_, buffer_.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno, so it is reported as a full disk.
      if (w <= 0) {
        say(shown_, std::string("cannot be kept for reading twice: its temporary copy cannot be written: ") +
                        std::strerror(w < 0 ? errno : ENOSPC));
        return false;
      }
      done += w;
    }
  }
  // Copying has left the file offset at the end; this puts it back to the start for the first
  // reading.
  return rewind();
}

// Starts the input over for another pass. Only the Input is reset: the readers on top of it keep
// their line counts and their end state. Its message says that nothing was written, so it has to
// be called before the rows are.
bool Input::rewind() {
  at_ = end_ = 0;
  ended_ = failed_ = false;
  if (named_) {
    struct stat st;
    // Rows checked in one pass must be the rows read in the next, so a different size or
    // modification time is a failure. A temporary copy needs no such test, as named_ is not set
    // for it.
    if (::fstat(fd_, &st) == 0 && (static_cast<int64_t>(st.st_size) != size_ || change_time(st) != changed_)) {
      say(shown_, "changed while it was being checked; nothing was written");
      failed_ = true;
      return false;
    }
  }
  if (::lseek(fd_, 0, SEEK_SET) != 0) {
    say(shown_, std::string("cannot be read again: ") + std::strerror(errno));
    failed_ = true;
    return false;
  }
  return true;
}

// Makes at least want bytes available from at_ on. want must not exceed the buffer size: with a
// full buffer the read would ask for 0 bytes, and its answer would look like the end of the input.
bool Input::fill(size_t want) {
  if (at_ + want <= end_) return true;
  if (failed_ || ended_) return false;
  // Moves the unread rest to the front to make room. With at_ 65535, end_ 65536 and want 3, one
  // byte moves and up to 65535 can follow.
  std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
  end_ -= at_;
  at_ = 0;
  while (end_ < want) {
    const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      say(shown_, std::string("cannot be read: ") + std::strerror(errno));
      failed_ = true;
      return false;
    }
    // Fewer than want bytes may still lie in the buffer; they remain readable, because a smaller
    // want passes the first test.
    if (n == 0) {
      ended_ = true;
      return false;
    }
    end_ += static_cast<size_t>(n);
  }
  return true;
}

// Drops the LF but keeps the CR of a CR LF, which JSON treats as white space. A last line without
// LF still counts, and an empty line gives true with an empty text.
bool Input::line(std::string* text) {
  text->clear();
  if (peek(0) < 0) return false;
  for (int c = get(); c >= 0 && c != '\n'; c = get()) *text += static_cast<char>(c);
  return true;
}

RowReader::RowReader(Input& in, bool csv, Problems* problems, const CsvDialect* dialect,
                     const std::vector<int>* columns)
    : in_(in),
      csv_(csv),
      problems_(problems),
      reader_(csv ? std::make_unique<CsvReader>(in, dialect ? dialect->delimiter : ',') : nullptr) {
  // With given columns the first line is already data, and next_csv() must not read it as names.
  if (columns) {
    columns_ = *columns;
    started_ = true;  // no head line: the columns are given
  }
  // For CSV the CsvReader built above has already skipped the mark.
  if (!csv_ && in_.peek(0) == 0xEF && in_.peek(1) == 0xBB && in_.peek(2) == 0xBF)
    for (int i = 0; i < 3; i++) in_.get();
}

// Defined here, where CsvReader is a complete type, as the unique_ptr needs for deleting it.
RowReader::~RowReader() = default;

bool RowReader::next(Row* row) {
  if (done_) return false;
  const bool more = csv_ ? next_csv(row) : next_json(row);
  // Once the rows have ended, or the head line was refused, later calls return false without
  // touching the input again.
  if (!more) done_ = true;
  return more;
}

// Goes through all names before returning, so that one run reports each bad column. A bad name
// gets an entry in columns_ too, which keeps the column numbers in later messages right.
bool RowReader::header() {
  CsvRecord r;
  std::string error;
  if (!reader_->next(&r, &error)) {
    // A read error has already been reported by the Input, and calling the input empty would be
    // wrong then.
    if (!in_.failed()) problems_->add(0, "", "is empty: its first line must name the fields");
    return false;
  }
  if (!error.empty()) {
    problems_->add(r.line, "", error);
    return false;
  }
  bool header_ok = true;
  for (const std::string& name : r.fields) {
    const std::string column = "column " + std::to_string(columns_.size() + 1);
    // The two special names are tried before the fields of the table. Their constants must differ
    // from -1, which marks an unknown name below.
    const int f = same_text(name, "_deleted") ? kDeletedColumn
                  : same_text(name, "_recno")  ? kRecnoColumn
                                               : field_named(name);
    if (name.find_first_not_of(" \t") == std::string::npos) {
      problems_->add(r.line, "", column + " has no name");
      header_ok = false;
    } else if (f == -1) {
      problems_->add(r.line, shown_text(name) + " (" + column + ")", "the table has no field of this name");
      header_ok = false;
    } else {
      for (int seen : columns_)
        if (seen == f) {
          problems_->add(r.line, shown_text(name) + " (" + column + ")", "the field is named twice in the first line");
          header_ok = false;
        }
    }
    columns_.push_back(f);
  }
  return header_ok;
}

bool RowReader::next_csv(Row* row) {
  if (!started_) {
    started_ = true;
    header_given_ = true;
    if (!header()) return false;
  }
  CsvRecord r;
  std::string error;
  // A bad record is reported and passed over, so one pass can find the problems of many lines.
  while (reader_->next(&r, &error)) {
    if (!error.empty()) {
      problems_->add(r.line, "", error);
      continue;
    }
    // Needed before the fields are indexed by column below. An empty line has one empty value, so
    // it is a row where one column is named and a problem where there are more.
    if (r.fields.size() != columns_.size()) {
      problems_->add(r.line, "",
                     "the line has " + counted(r.fields.size(), "value") +
                         (header_given_ ? "; the first line names " : "; --fields names ") +
                         counted(columns_.size(), "field"));
      continue;
    }
    row->line = r.line;
    // A _recno column takes its place in the count above but gives no value, as a record number is
    // not written to a field.
    row->values.clear();
    for (size_t k = 0; k < columns_.size(); k++)
      if (columns_[k] != kRecnoColumn) row->values.emplace_back(columns_[k], std::move(r.fields[k]));
    return true;
  }
  return false;
}

bool RowReader::next_json(Row* row) {
  std::string text;
  while (in_.line(&text)) {
    // Counted before blank lines are skipped, so messages give the true line of the input.
    const int64_t line = ++line_;
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    nlohmann::json j;
    try {
      j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
      problems_->add(line, "", "malformed JSON at byte " + std::to_string(e.byte));
      continue;
    } catch (const nlohmann::json::out_of_range&) {
      // The library throws this for a number beyond the range of a double, such as 1e999.
      problems_->add(line, "", "a number is too large for any field");
      continue;
    } catch (const nlohmann::json::exception&) {
      problems_->add(line, "", "malformed JSON");
      continue;
    }
    if (!j.is_object()) {
      problems_->add(line, "", "the line holds no JSON object");
      continue;
    }
    NumberTexts numbers;
    // A second pass over the same text, only to collect the digits as written. It comes after the
    // first has shown that the text parses and is an object.
    nlohmann::json::sax_parse(text, &numbers);
    row->line = line;
    row->values.clear();
    for (auto& [key, value] : j.items()) {
      if (same_text(key, "_recno")) continue;
      if (same_text(key, "_deleted")) {
        if (value.is_boolean() || value.is_null()) {
          // null counts as false here: both give an empty mark, and true gives the asterisk.
          row->values.emplace_back(kDeletedColumn, value.is_boolean() && value.get<bool>() ? "*" : "");
        } else {
          // The member is left out but the row is still returned, as with the other problems in
          // this loop, so a caller has to look at the problems and not only at the result of
          // next().
          problems_->add(line, key, "the deletion mark must be true, false or null");
        }
        continue;
      }
      const int f = field_named(key);
      if (f < 0) {
        problems_->add(line, shown_text(key), "the table has no field of this name");
        continue;
      }
      const char type = d4ptr()->fields[f].type;
      std::optional<std::string> v;
      if (value.is_string()) {
        v = value.get<std::string>();
      } else if (value.is_null()) {
        // An empty optional keeps null apart from an empty string.
        v.reset();
      } else if (value.is_number() && (type == 'N' || type == 'F')) {
        const auto written = numbers.texts.find(key);
        // Integers are printed exactly by dump(). For a fraction the written text is used, so
        // 0.12345678901234567890 keeps all its digits.
        v = value.is_number_float() && written != numbers.texts.end() ? written->second : value.dump();
      } else if (value.is_boolean() && type == 'L') {
        v = value.get<bool>() ? "T" : "F";
      } else {
        problems_->add(
            line, key,
            "a JSON " + std::string(value.type_name()) + " cannot be written to a " + std::string(1, type) + " field");
        continue;
      }
      row->values.emplace_back(f, std::move(v));
    }
    return true;
  }
  return false;
}

}  // namespace dbtk
