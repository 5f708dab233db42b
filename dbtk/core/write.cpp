// Writing values into fields as each field type stores them, the problems of an input
// said file by file and line by line, and the locked write session shared by append,
// update, delete, undelete and pack.
#include "core/write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "base/journal.h"
#include "formats/csv_dialect.h"
#include "index/index.h"
#include "core/replacing.h"
#include "table/table.h"

namespace dbtk {
namespace {

// Control characters of the input show escaped (\r, \x00), never raw.
std::string in_quotes(const std::string& s) { return "\"" + shown_text(s) + "\""; }

std::string trim_blanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

bool all_digits(const std::string& s, size_t from, size_t count) {
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; i++)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int number_at(const std::string& s, size_t from, size_t count) {
  int v = 0;
  for (size_t i = from; i < from + count; i++) v = v * 10 + (s[i] - '0');
  return v;
}

// The decimal text of a number rounded half away from zero to d places: "-12.50",
// "0.05"; false when the text is no number.
bool decimal_text(const std::string& t, int d, std::string* out) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::string digits;
  int64_t point = 0;  // digits before the decimal point
  size_t whole = 0, fraction = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    digits += t[i++];
    whole++;
  }
  if (i < t.size() && t[i] == '.') {
    i++;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      digits += t[i++];
      fraction++;
    }
  }
  if (whole + fraction == 0) return false;
  point = static_cast<int64_t>(whole);
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    i++;
    bool down = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) down = t[i++] == '-';
    if (i >= t.size()) return false;
    int64_t e = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      if (e < 100000) e = e * 10 + (t[i] - '0');
      i++;
    }
    point += down ? -e : e;
  }
  if (i != t.size()) return false;
  // Leading zeros carry no value.
  size_t z = 0;
  while (z < digits.size() && digits[z] == '0') z++;
  digits.erase(0, z);
  point -= static_cast<int64_t>(z);
  if (digits.empty()) point = 0;
  if (point > 400) point = 400;  // wider than any field: refused by the caller
  // Keep the digits of weight 10^-d and above; the first dropped digit rounds.
  const int64_t keep = point + d;
  std::string kept;
  if (keep <= 0) {
    if (keep == 0 && !digits.empty() && digits[0] >= '5') {
      kept = "1";
      point++;
    }
  } else if (keep >= static_cast<int64_t>(digits.size())) {
    kept = digits + std::string(static_cast<size_t>(keep) - digits.size(), '0');
  } else {
    kept = digits.substr(0, static_cast<size_t>(keep));
    if (digits[static_cast<size_t>(keep)] >= '5') {
      size_t k = kept.size();
      while (k > 0 && kept[k - 1] == '9') kept[--k] = '0';
      if (k == 0)
        kept.insert(kept.begin(), '1');
      else
        kept[k - 1]++;
    }
  }
  if (kept.size() < static_cast<size_t>(d) + 1) kept.insert(0, static_cast<size_t>(d) + 1 - kept.size(), '0');
  std::string integer = kept.substr(0, kept.size() - static_cast<size_t>(d));
  const std::string decimals = kept.substr(kept.size() - static_cast<size_t>(d));
  size_t lead = 0;
  while (lead + 1 < integer.size() && integer[lead] == '0') lead++;
  integer.erase(0, lead);
  const bool zero = kept.find_first_not_of('0') == std::string::npos;
  *out = (negative && !zero ? "-" : "") + integer + (d > 0 ? "." + decimals : "");
  return true;
}

bool days_ok(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  int n = days[m - 1];
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) n = 29;
  return d <= n;
}

}  // namespace

const char* const kNotUtf8 = "the value is not UTF-8 text";

bool memo_text(const std::optional<std::string>& value, const StoreOptions& options, std::string* text,
               std::string* reason) {
  text->clear();
  if (!value || value->empty()) return true;
  std::string bad;
  size_t at = 0;
  if (options.raw) {
    *text = *value;
  } else if (!options.encoding->from_utf8(*value, text, &bad, &at)) {
    *reason = bad.empty() ? std::string(kNotUtf8) + " at byte " + std::to_string(at + 1)
                          : in_quotes(bad) + " cannot be written in " + options.encoding->name();
    return false;
  }
  if (text->find('\x1A') != std::string::npos) {
    *reason = "a memo cannot hold the byte 0x1A (it ends the memo in the file)";
    return false;
  }
  if (text->size() > static_cast<size_t>(INT32_MAX) / 2) {
    *reason = "the memo is too long (" + std::to_string(text->size()) + " bytes)";
    return false;
  }
  return true;
}

bool store_value(const FieldRecord& f, const std::optional<std::string>& value, const StoreOptions& options,
                 std::string* bytes, std::string* reason) {
  const size_t width = f.length;
  const std::string text = value ? *value : std::string();
  bytes->assign(width, ' ');
  switch (f.type) {
    case 'C': {
      if (text.empty()) return true;
      // A zero byte ends the text for many readers (and a message showing it); the
      // listings take trailing ones for blanks.
      if (text.find('\0') != std::string::npos) {
        *reason = "the value holds a zero byte (\\x00), which a character field cannot store";
        return false;
      }
      std::string stored, bad;
      size_t at = 0;
      if (options.raw) {
        stored = text;
      } else if (!options.encoding->from_utf8(text, &stored, &bad, &at)) {
        *reason = bad.empty() ? std::string(kNotUtf8) + " at byte " + std::to_string(at + 1)
                              : in_quotes(bad) + " cannot be written in " + options.encoding->name();
        return false;
      }
      if (stored.size() > width) {
        if (!options.truncate) {
          *reason = "the value is " + std::to_string(stored.size()) + " characters long; the field holds " +
                    std::to_string(width) + " (--truncate cuts it)";
          return false;
        }
        stored.resize(width);
      }
      bytes->replace(0, stored.size(), stored);
      return true;
    }
    case 'N':
    case 'F': {
      const std::string t = trim_blanks(text);
      if (t.empty()) return true;
      std::string number;
      if (!decimal_text(t, f.decimals, &number)) {
        *reason = in_quotes(t) + " is not a number";
        return false;
      }
      // Below 1 the leading zero goes when only that makes the number fit.
      if (number.size() > width) {
        const size_t zero = number[0] == '-' ? 1 : 0;
        if (number.size() > zero + 1 && number[zero] == '0' && number[zero + 1] == '.') number.erase(zero, 1);
      }
      if (number.size() > width) {
        *reason = in_quotes(t) + " does not fit: it takes " + std::to_string(number.size()) + " characters with " +
                  std::to_string(f.decimals) + " decimals; the field holds " + std::to_string(width);
        return false;
      }
      bytes->replace(width - number.size(), number.size(), number);
      return true;
    }
    case 'D': {
      const std::string t = trim_blanks(text);
      if (t.empty()) return true;
      int y, m, d;
      if (t.size() == 10 && t[4] == '-' && t[7] == '-' && all_digits(t, 0, 4) && all_digits(t, 5, 2) &&
          all_digits(t, 8, 2)) {
        y = number_at(t, 0, 4);
        m = number_at(t, 5, 2);
        d = number_at(t, 8, 2);
      } else if (t.size() == 8 && all_digits(t, 0, 8)) {
        y = number_at(t, 0, 4);
        m = number_at(t, 4, 2);
        d = number_at(t, 6, 2);
      } else {
        *reason = in_quotes(t) + " is not a date: write YYYY-MM-DD or YYYYMMDD";
        return false;
      }
      if (!days_ok(y, m, d)) {
        *reason = in_quotes(t) + " is not a date of the calendar";
        return false;
      }
      if (width != 8) {
        *reason = "a date field of length " + std::to_string(width) + " cannot be written (dates take 8)";
        return false;
      }
      char out[16];
      std::snprintf(out, sizeof out, "%04d%02d%02d", y, m, d);
      bytes->assign(out, 8);
      return true;
    }
    case 'L': {
      // A letter is stored as written, so that a table read out and written back keeps
      // its bytes; "?" is the format's unknown value, which listings show as it is.
      // With raw every byte a listing wrote (x, 1, 0, a zero byte ...) goes back as it is.
      if (options.raw && text.size() == 1) {
        if (width >= 1) (*bytes)[0] = text[0];
        return true;
      }
      const std::string given = trim_blanks(text);
      const std::string t = lower(given);
      if (t.empty()) return true;
      char c = 0;
      if (t == "true") c = 'T';
      if (t == "false") c = 'F';
      if (t == "t" || t == "f" || t == "y" || t == "n" || t == "?") c = given[0];
      if (c == 0) {
        *reason = in_quotes(trim_blanks(text)) + " is not a logical value: write T, F, Y, N, true or false";
        return false;
      }
      if (width >= 1) (*bytes)[0] = c;
      return true;
    }
    case 'M': {
      // The field's block number is known only once the text is written.
      std::string memo;
      return memo_text(value, options, &memo, reason);
    }
    default:
      if (text.empty()) return true;
      *reason = std::string("fields of type ") + in_quotes(std::string(1, f.type)) + " cannot be written";
      return false;
  }
}

int field_named(const std::string& name) {
  TableState* t = d4ptr();
  if (t == nullptr || name.empty() || name.size() > 10) return -1;
  for (int k = 0; k < t->field_count; k++) {
    const FieldRecord& f = t->fields[k];
    size_t n = strnlen(f.name, sizeof f.name);
    if (n != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; i++) {
      char a = f.name[i], b = name[i];
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
      same = a == b;
    }
    if (same) return k;
  }
  return -1;
}

bool key_present(int16_t index) {
  const uint8_t* key = i4key(index);
  if (key == nullptr) return false;
  uint8_t copy[101] = {};
  int16_t length = i3h_key_length(i3index(index));
  if (length < 1 || length > 100) length = 100;
  std::memcpy(copy, key, static_cast<size_t>(length));
  return i3seek(index, copy, length) == 0;
}

int64_t record_number(const std::string& text) {
  if (text.empty() || text.size() > 10) return -1;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= INT32_MAX ? n : -1;
}

// ---------------------------------------------------------------------------
void Problems::add(int64_t line, const std::string& field, const std::string& reason) {
  if (++count_ > 20) return;
  std::string where = file_;
  if (line > 0) where += ":" + std::to_string(line);
  say(where, field.empty() ? reason : field + ": " + reason);
}

int Problems::finish() const {
  if (count_ == 0) return kDone;
  if (count_ > 20)
    say(file_, std::to_string(count_ - 20) + " more problems not shown (" + std::to_string(count_) + " in all)");
  return kFailed;
}

// ---------------------------------------------------------------------------
// Whether the open file is still the one its name leads to.
bool still_named(int fd, const char* name) {
  char path[1024];
  u3resolve(name, path, sizeof path);
  struct stat open_file, named_file;
  return ::fstat(fd, &open_file) == 0 && ::stat(path, &named_file) == 0 && open_file.st_dev == named_file.st_dev &&
         open_file.st_ino == named_file.st_ino;
}

bool Session::lock() {
  clear_reports();
  const int16_t rc = d4lock_all(g_engine.settings.lock_wait, 0);
  if (rc < 0) {
    locked_ = true;  // whatever was taken is let go
    fail(file_, "cannot be locked");
    return false;
  }
  locked_ = true;
  remove_leftovers(file_);
  // A pack puts a new table in place by rename, and index and reindex a new index; a
  // process that waited for the lock of the old file would write into a file that no
  // longer has a name.
  TableState* t = d4ptr();
  if (!still_named(t->file, t->name)) {
    say(file_, "was replaced (packed?) while this command waited for its lock; nothing was written");
    return false;
  }
  if (g_engine.index_pool != nullptr)
    for (int16_t h = t->index_head; h >= 0; h = i3index(h)->next)
      if (!still_named(i3index(h)->file, i3index(h)->name)) {
        say(index_name(h), "was replaced (rebuilt?) while this command waited for its lock; nothing was written");
        return false;
      }
  // A writer killed while this command waited for the lock left its change unfinished:
  // it is undone now, and what this command read before may be stale.
  clear_reports();
  U4Recovery recovery;
  if (u4journal_recover(t->file, t->name, &recovery, true) < 0) {
    fail(file_, "an unfinished change beside it cannot be rolled back");
    return false;
  }
  if (recovery.outcome != 0) {
    report_recovery(file_, true);
    say(file_, "changed while this command waited for its lock; nothing was written: run the command again");
    return false;
  }
  // From here on the command is one unit: whatever it changes, the journal can undo.
  clear_reports();
  bool added = u4journal_begin(t->name) == 0 && u4journal_add(t->file, t->name, 1) == 0;
  if (g_engine.index_pool != nullptr)
    for (int16_t h = t->index_head; added && h >= 0; h = i3index(h)->next)
      added = u4journal_add(i3index(h)->file, i3index(h)->name, 2) == 0;
  if (!added) {
    fail(file_, "its journal cannot be started");
    return false;
  }
  return true;
}

bool Session::finish() {
  clear_reports();
  if (u4journal_commit() < 0) {
    fail(file_, "cannot be written");
    return false;
  }
  return true;
}

bool Session::commit_table() {
  clear_reports();
  // The records first, on the disk before the header counts them.
  if (d4write_buffers(g_engine.current) < 0 || u4sync(d4ptr()->file, d4ptr()->name) < 0 || d4write_count() < 0 ||
      u4sync(d4ptr()->file, d4ptr()->name) < 0) {
    fail(file_, "cannot be written");
    return false;
  }
  return true;
}

bool Session::commit_indexes() {
  clear_reports();
  TableState* t = d4ptr();
  if (g_engine.index_pool != nullptr) {
    for (int16_t h = t->index_head; h >= 0; h = i3index(h)->next) {
      if (i4flush(h) < 0 || u4sync(i3index(h)->file, i3index(h)->name) < 0) {
        fail(index_name(h), "cannot be written");
        return false;
      }
    }
  }
  return true;
}

std::string kept_indexes(size_t indexes) {
  return indexes == 0 ? "" : "; kept " + counted(static_cast<int64_t>(indexes), "index", "indexes");
}

bool has_memo_fields() {
  const TableState* t = d4ptr();
  for (int k = 0; t != nullptr && k < t->field_count; k++)
    if (t->fields[k].type == 'M') return true;
  return false;
}

bool Session::open_memo() {
  char name[U4NAME_MAX + 8];
  d4memo_name(name, d4ptr()->name);
  clear_reports();
  // The one place where a memo file is opened for writing.
  if (d4memo_open(&memo_, name, 1) < 0) {
    fail(shown_name(name), "cannot be opened for writing its memos");
    return false;
  }
  if (d4memo_lock(&memo_, g_engine.settings.lock_wait) < 0) {
    fail(shown_name(name), "cannot be locked");
    return false;
  }
  // The memo file is part of the command's unit: its blocks rewritten in place, its
  // header and its length are put back with the table when the change is not finished
  // (also a memo file that pack renames over it: its old bytes are saved first).
  clear_reports();
  if (u4journal_add(memo_.file, memo_.name, 0) < 0) {
    fail(shown_name(name), "cannot be added to the journal of the change");
    return false;
  }
  return true;
}

bool Session::put_memo(int f, const std::string& text) {
  // The memo file is opened (and made) for the first memo written, so that input
  // without memo texts leaves it alone; the commands open it before their first change
  // (open_memo), since the journal takes no file after that.
  if (!text.empty() && memo_.file < 0 && !open_memo()) return false;
  TableState* t = d4ptr();
  const FieldRecord& fd = t->fields[f];
  uint8_t* field = t->record + fd.offset;
  int32_t block = 0;
  if (!text.empty()) {
    const int32_t old_block = d4memo_field_block(field, fd.length);
    clear_reports();
    if (d4memo_write(&memo_, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                     old_block, &block) < 0) {
      fail(shown_name(memo_.name), "a memo cannot be written");
      return false;
    }
  }
  if (d4memo_put_field(field, fd.length, block) < 0) {
    say(file_, std::string(fd.name, strnlen(fd.name, sizeof fd.name)) + ": memo block " + std::to_string(block) +
                   " does not fit in the field's " + std::to_string(fd.length) + " characters");
    return false;
  }
  return true;
}

bool Session::commit_memo() {
  if (memo_.file < 0) return true;
  clear_reports();
  if (d4memo_commit(&memo_) < 0) {
    fail(shown_name(memo_.name), "cannot be written");
    return false;
  }
  return true;
}

bool Session::release(bool say) {
  clear_reports();
  // A unit not finished is undone before any lock goes, the memo file's too (letting go
  // of it would first write out what the unit holds): the files are as they were.
  if (locked_ && u4journal_active()) {
    if (u4journal_rollback() < 0) fail(file_, "its unfinished change could not be undone; the next command retries");
    clear_reports();
  }
  if (memo_.file >= 0) {
    clear_reports();
    const bool let_go = d4memo_unlock(&memo_) >= 0;
    d4memo_close(&memo_);
    if (!let_go && say) fail(shown_name(memo_.name), "its lock could not be released");
    clear_reports();
  }
  if (!locked_) return true;
  locked_ = false;
  clear_reports();
  const bool unlocked = d4unlock(-1) >= 0;
  u4journal_end();
  if (unlocked) return true;
  if (say) fail(file_, "its locks could not all be released");
  clear_reports();
  return false;
}

}  // namespace dbtk
