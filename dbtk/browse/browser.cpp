// dbtk browse: a read-only full-screen grid of a table's records on the engine's window
// manager, in natural or index order, reading only the records on the screen; seeking,
// a help window and a terminal of any size (at least 40 x 10).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "browse/browse.h"
#include "convert/convert.h"
#include "core/dbtk.h"
#include "index/index.h"
#include "table/table.h"
#include "check/walk.h"
#include "window/window.h"

namespace dbtk {
namespace {

constexpr int kMinRows = 10;
constexpr int kMinColumns = 40;
// Rows that are not records: the title, the column names, their rule and the status.
constexpr int kFrameRows = 4;

constexpr int32_t kTitleAttr = 0x70;  // black on grey
constexpr int32_t kCursorAttr = 0x70;
constexpr int32_t kHeadAttr = W4BRIGHT;

constexpr int32_t kKeyQuit = 'q';
constexpr int32_t kKeyEsc = 27;
constexpr int32_t kKeyCtrlC = 3;
constexpr int32_t kKeyEnter = 13;
constexpr int32_t kKeyBackspace = 8;

struct Options {
  std::string table;
  std::string index;
  std::string encoding;  // empty: the table's own
  bool verbose = false;
};

// Whether the terminal takes UTF-8: the locale's character set, as the first of LC_ALL,
// LC_CTYPE and LANG that is set names it.
bool utf8_terminal() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') continue;
    std::string s;
    for (const char* p = v; *p; p++) s += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
    return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
  }
  return false;
}

std::string digits(int64_t n) { return std::to_string(n); }

std::string right(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// What dbtk check says of an index the engine cannot open: the fault of its header
// (or why the file cannot be read), one line, the index's name first.
std::string index_fault(const std::string& name, const std::string& engine_reason) {
  char completed[U4NAME_MAX + 8];
  u4name_ext(completed, name.c_str(), ".NDX");
  std::string bad, why;
  if (!header_fault(completed, engine_reason, &bad, &why)) return name + ": " + why;
  Faults faults;
  faults.add(Fault::kHeader, bad);
  std::string line = faults.lines(completed);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

class Browser {
 public:
  Browser(BrowseOrder order, const Encoding& table_encoding, const Encoding& screen_encoding, MemoFile* memo,
          bool utf8)
      : order_(order), table_(table_encoding), screen_(screen_encoding), memo_(memo), utf8_(utf8) {}

  // The order's description on the title line.
  void describe_order() {
    if (order_.natural()) {
      order_text_ = "natural order";
      return;
    }
    const IndexState* x = i3index(order_.index());
    std::string expr(reinterpret_cast<const char*>(x->header + I4H_EXPR), I4EXPR_SIZE);
    expr.resize(expr.find('\0') == std::string::npos ? expr.size() : expr.find('\0'));
    while (!expr.empty() && expr.back() == ' ') expr.pop_back();
    order_text_ = "order " + index_name(order_.index()) + ": " + table_.to_utf8(expr);
  }

  // Messages to show in a box once the grid is up (a table cut short, the index that
  // could not be used), under this title.
  std::vector<std::string> opening_note;
  std::string opening_title = "Index";

  // The session: keys until q, Esc or Ctrl-C (or the end of the input). True when
  // something had to be reported on the way (a record that could not be read).
  bool run() {
    describe_order();
    if (!resize()) return problems_;
    // Said before anything the first page finds.
    if (!opening_note.empty()) {
      pending_boxes_.insert(pending_boxes_.begin(), {opening_title, opening_note});
      render();
    }
    for (;;) {
      if (resize_pending_) {
        resize_pending_ = false;
        if (!resize()) return problems_;
      }
      render();
      const int32_t k = w4key();
      if (k == -1 || k == kKeyQuit || k == kKeyEsc || k == kKeyCtrlC) return problems_;
      key(k);
    }
  }

 private:
  // UTF-8 text as the codes of a screen line of width cells: a character a cell, a wide
  // one as two '?' (a cell holds one column), combining marks left out (the columns were
  // counted without them), in a terminal that is not UTF-8 '?' for all but ASCII;
  // blanks fill the line.
  std::vector<uint32_t> line_codes(const std::string& text, size_t width) const {
    std::vector<uint32_t> codes;
    for (size_t at = 0; at < text.size() && codes.size() < width;) {
      const uint32_t c = utf8_next(text, &at);
      const int w = char_width(c);
      if (w == 0) continue;
      if (w == 2) {
        codes.push_back('?');
        codes.push_back('?');
      } else {
        codes.push_back(c >= 0x80 && !utf8_ ? '?' : c);
      }
    }
    codes.resize(width, ' ');
    return codes;
  }

  // Writes UTF-8 text as a whole line of the base window.
  void write_line(int row, const std::string& text, int32_t attribute) {
    const std::vector<uint32_t> codes = line_codes(text, static_cast<size_t>(columns_));
    w4write_codes(static_cast<int16_t>(row), 0, codes.data(), static_cast<int16_t>(columns_), attribute);
  }

  // UTF-8 text (messages, typed keys) as screen bytes, '?' for what the screen lacks.
  std::string utf8_to_screen(const std::string& text) const {
    std::string out, piece, bad;
    for (size_t i = 0; i < text.size();) {
      size_t n = 1;
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0xF0)
        n = 4;
      else if (c >= 0xE0)
        n = 3;
      else if (c >= 0xC0)
        n = 2;
      if (c < 0x80) {
        out += text[i];
      } else {
        out += screen_.from_utf8(text.substr(i, n), &piece, &bad) && piece.size() == 1 ? piece : "?";
      }
      i += n;
    }
    return out;
  }

  // Reads the terminal's size and lays the screen out for it. While the terminal is
  // smaller than the grid needs it says so and waits for a larger size or the quit
  // keys. false: quit.
  bool resize() {
    for (;;) {
      int16_t rows = 0, columns = 0;
      if (w4term_size(&rows, &columns) < 0) return false;
      w4screen(rows, columns);
      rows_ = g_window.screen.rows;
      columns_ = g_window.screen.columns;
      w4select(g_window.base);
      w4cursor(-1, -1);
      if (rows_ >= kMinRows && columns_ >= kMinColumns) return true;
      w4attribute(W4NORMAL);
      w4clear(0);
      w4write(0, 0, "Too small: 40 x 10 needed.");
      w4write(1, 0, "q quits.");
      const int32_t k = w4key();
      if (k == -1 || k == kKeyQuit || k == kKeyEsc || k == kKeyCtrlC) return false;
    }
  }

  int page_rows() const { return rows_ - kFrameRows; }

  // A centred box with a title and lines (cut to the screen), closed by any key.
  void message(const std::string& title, const std::vector<std::string>& lines) {
    const size_t room = static_cast<size_t>(columns_ > 6 ? columns_ - 6 : 1);
    std::vector<std::string> texts;
    texts.push_back(utf8_to_screen(title).substr(0, room));
    for (const auto& l : lines) texts.push_back(utf8_to_screen(l).substr(0, room));
    std::vector<const char*> list;
    for (const auto& t : texts) list.push_back(t.c_str());
    list.push_back(nullptr);
    w4select(g_window.base);
    if (w4message_list(list.data()) == W4KEY_RESIZE) resize_pending_ = true;
    w4select(g_window.base);
  }

  // What went wrong in the engine since the reports were cleared, in words.
  std::string engine_reason(const std::string& fallback) {
    std::string s = reports().empty() ? fallback : reason(reports().front());
    clear_reports();
    return s;
  }

  // Finds the page around the cursor: the cursor entry on screen row row_ when the
  // entries before it allow, the page full when the entries after it allow.
  void lay_out_page() {
    page_.clear();
    clear_reports();
    if (!have_cursor_ && !order_.first(&cursor_)) {
      report_index_failure();
      return;
    }
    have_cursor_ = true;
    const int rows = page_rows();
    if (row_ >= rows) row_ = rows - 1;
    BrowseEntry top;
    const int32_t back = order_.walk(cursor_, -row_, &top);
    if (back == BrowseOrder::kLost) {
      // The cursor's entry (or the whole table) went away: start from the top again.
      have_cursor_ = false;
      row_ = 0;
      if (!order_.first(&cursor_)) {
        report_index_failure();
        return;
      }
      have_cursor_ = true;
      top = cursor_;
    } else {
      row_ = -back;
    }
    BrowseEntry end;
    order_.walk(top, rows - 1, &end, &page_);
    if (static_cast<int>(page_.size()) < rows && row_ < static_cast<int>(page_.size())) {
      const int32_t more = order_.walk(top, -(rows - static_cast<int32_t>(page_.size())), &top);
      if (more < 0 && more != BrowseOrder::kLost) {
        row_ += -more;
        order_.walk(top, rows - 1, &end, &page_);
      }
    }
    if (row_ >= static_cast<int>(page_.size())) row_ = page_.empty() ? 0 : static_cast<int>(page_.size()) - 1;
    if (!page_.empty()) {
      cursor_ = page_[static_cast<size_t>(row_)];
      // The order is left on the cursor, where the next move starts.
      BrowseEntry at;
      order_.walk(page_.back(), row_ - (static_cast<int32_t>(page_.size()) - 1), &at);
    }
    report_index_failure();
  }

  void report_index_failure() {
    if (reports().empty()) return;
    const std::string why = engine_reason("");
    if (why == last_index_failure_) return;
    last_index_failure_ = why;
    problems_ = true;
    pending_boxes_.push_back({"Index", {"The index cannot be read here:", why}});
  }

  // The columns of the grid: the record number, the deletion mark, the fields from
  // first_field_ on.
  int number_width() const {
    const int n = static_cast<int>(digits(records_ < 0 ? 0 : records_).size());
    return n < 6 ? 6 : n;
  }

  std::string fit(std::string s) const {
    s.resize(static_cast<size_t>(columns_), ' ');
    return s;
  }

  // The field's name as a person reads it.
  std::string shown_name(int f) const {
    const FieldRecord& fd = d4ptr()->fields[f];
    return table_.to_utf8(std::string(fd.name, strnlen(fd.name, sizeof fd.name)));
  }

  // The header line or a record's line from first_field_ on, in UTF-8; *overflow says
  // whether fields are cut off at the right.
  std::string line_of(bool header, bool rule, bool* overflow) const {
    std::string s;
    if (header)
      s = right("Record", static_cast<size_t>(number_width())) + "  ";
    else
      s = std::string(static_cast<size_t>(number_width()), '-') + " -";
    const int n = d4num_fields();
    for (int f = first_field_; f < n; f++) {
      if (hidden_field(f)) continue;
      const FieldRecord& fd = d4ptr()->fields[f];
      const size_t w = static_cast<size_t>(column_width(f));
      const std::string name = shown_name(f);
      const size_t shown = text_width(name);
      const std::string pad(w > shown ? w - shown : 0, ' ');
      std::string cell = rule ? std::string(w, '-') : (fd.type == 'N' || fd.type == 'F' ? pad + name : name + pad);
      s += " " + cell;
    }
    if (overflow) *overflow = static_cast<int>(text_width(s)) > columns_;
    return s;
  }

  std::string record_line(const BrowseEntry& e, std::string* unreadable) {
    std::string s = right(digits(e.recno), static_cast<size_t>(number_width())) + " ";
    clear_reports();
    if (d4go(e.recno) != 0) {
      *unreadable = engine_reason("the record cannot be read");
      return s + "  (cannot be read)";
    }
    s += d4ptr()->record[0] == '*' ? '*' : ' ';
    const int n = d4num_fields();
    ValueOptions options;
    options.memo = memo_;
    size_t shown = s.size();
    for (int f = first_field_; f < n && static_cast<int>(shown) < columns_; f++) {
      if (hidden_field(f)) continue;
      std::string warning;
      const Value v = field_value(f, options, &warning);
      const std::string cell = " " + table_cell(v, f, &table_);
      s += cell;
      shown += text_width(cell);
    }
    return s;
  }

  void render() {
    // The page is read under the shared locks of the table and its index, let go
    // before the next key is awaited: writers wait only while a page is read.
    struct Hold {
      Hold() {
        clear_reports();
        d4lock_all(g_engine.settings.lock_wait, 0);
        clear_reports();
      }
      ~Hold() {
        d4unlock(-1);
        clear_reports();
      }
    } hold;
    records_ = order_.count();
    lay_out_page();
    w4select(g_window.base);
    // Title.
    std::string title = " " + table_name() + "  " + digits(records_ < 0 ? 0 : records_) +
                        (records_ == 1 ? " record  " : " records  ") + order_text_;
    write_line(0, title, kTitleAttr);
    bool overflow = false;
    write_line(1, line_of(true, false, &overflow), kHeadAttr);
    write_line(2, line_of(false, true, nullptr), W4NORMAL);
    overflow_ = overflow;
    std::vector<std::pair<int32_t, std::string>> unreadable;
    for (int r = 0; r < page_rows(); r++) {
      std::string text;
      if (r < static_cast<int>(page_.size())) {
        std::string why;
        text = record_line(page_[static_cast<size_t>(r)], &why);
        if (!why.empty()) unreadable.emplace_back(page_[static_cast<size_t>(r)].recno, why);
      } else if (r == 0 && page_.empty()) {
        text = "  (no records)";
      }
      const int32_t attr = r == row_ && !page_.empty() ? kCursorAttr : W4NORMAL;
      write_line(3 + r, text, attr);
    }
    // Status.
    std::string status = page_.empty() ? " No record" : " Record " + digits(cursor_.recno);
    status += "   Up Down PgUp PgDn Home End Left Right  / seek  F1 help  q quit";
    w4write_attr(static_cast<int16_t>(rows_ - 1), 0, fit(status).c_str(), static_cast<int16_t>(columns_), kTitleAttr);
    w4cursor(-1, -1);
    // Each record that cannot be read is said once, in one box for the page, with the
    // grid usable under it.
    std::vector<std::pair<int32_t, std::string>> fresh;
    for (const auto& u : unreadable)
      if (said_unreadable_.insert(u.first).second) fresh.push_back(u);
    if (!fresh.empty()) {
      problems_ = true;
      std::vector<std::string> lines = {"Record " + digits(fresh[0].first) + " cannot be read:", fresh[0].second};
      if (fresh.size() > 1) {
        std::string also = "Nor can record";
        also += fresh.size() > 2 ? "s " : " ";
        for (size_t i = 1; i < fresh.size(); i++) also += (i > 1 ? ", " : "") + digits(fresh[i].first);
        lines.push_back(also + ".");
      }
      pending_boxes_.push_back({"Read error", lines});
    }
    while (!pending_boxes_.empty()) {
      auto box = pending_boxes_.front();
      pending_boxes_.erase(pending_boxes_.begin());
      message(box.first, box.second);
    }
  }

  // Moves the cursor by n entries; the screen row follows within the page.
  void move(int32_t n) {
    if (!have_cursor_) return;
    BrowseEntry to;
    const int32_t moved = order_.walk(cursor_, n, &to);
    if (moved == BrowseOrder::kLost) {
      have_cursor_ = false;
      return;
    }
    cursor_ = to;
    const int rows = page_rows();
    if (n == 1 || n == -1) {
      row_ += moved;
      if (row_ < 0) row_ = 0;
      if (row_ >= rows) row_ = rows - 1;
    }
  }

  void key(int32_t k) {
    const int rows = page_rows();
    switch (k) {
      case W4KEY_RESIZE: resize_pending_ = true; break;
      case W4KEY_UP: move(-1); break;
      case W4KEY_DOWN: move(1); break;
      case W4KEY_PGUP: move(-rows); break;
      case W4KEY_PGDN: move(rows); break;
      case W4KEY_HOME:
        clear_reports();
        have_cursor_ = order_.first(&cursor_);
        row_ = 0;
        break;
      case W4KEY_END:
        clear_reports();
        have_cursor_ = order_.last(&cursor_);
        row_ = rows - 1;
        break;
      case W4KEY_LEFT:
        if (first_field_ > 0) first_field_--;
        break;
      case W4KEY_RIGHT:
        if (overflow_ && first_field_ + 1 < d4num_fields()) first_field_++;
        break;
      case W4KEY_F1: help(); break;
      case '/': seek(); break;
      default: break;
    }
  }

  void help() {
    message("Help", {"Up, Down      one record", "PgUp, PgDn    one page",
                     "Home, End     first, last record (in this order)", "Left, Right   scroll the fields",
                     order_.natural() ? "/             go to a record number" : "/             seek a key in the index",
                     "F1            this help", "q, Esc        quit", "", "Any key closes this window."});
  }

  // Asks for a text in a small window; false when cancelled.
  bool ask(const std::string& title, const std::string& prompt, std::string* text) {
    const int width = columns_ - 4 < 60 ? columns_ - 4 : 60;
    const int top = (rows_ - 5) / 2, left = (columns_ - width) / 2;
    const int16_t before = w4select(-1);
    const int16_t w = w4define(static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(top + 4),
                               static_cast<int16_t>(left + width - 1));
    if (w < 0) return false;
    w4title(0, -1, (" " + title + " ").c_str(), W4BRIGHT);
    w4border(W4DOUBLE, W4NORMAL);
    w4copies(0, 1);
    w4activate(w);
    w4write(0, 1, utf8_to_screen(prompt).substr(0, static_cast<size_t>(width - 4)).c_str());
    const int room = width - 5;
    bool done = false, accepted = false;
    while (!done) {
      // The end of the typed text, as much as the room shows.
      std::vector<uint32_t> typed = line_codes(*text, text_width(*text));
      if (static_cast<int>(typed.size()) > room) typed.erase(typed.begin(), typed.end() - room);
      std::vector<uint32_t> line = {'>', ' '};
      line.insert(line.end(), typed.begin(), typed.end());
      line.resize(static_cast<size_t>(width - 2), ' ');
      w4write_codes(1, 0, line.data(), static_cast<int16_t>(line.size()), w4attribute(-1));
      w4cursor(1, static_cast<int16_t>(2 + typed.size()));
      const int32_t k = w4key();
      if (k == kKeyEnter) {
        done = accepted = true;
      } else if (k == kKeyEsc || k == kKeyCtrlC || k == -1) {
        done = true;
      } else if (k == W4KEY_RESIZE) {
        resize_pending_ = true;
        done = true;
      } else if (k == kKeyBackspace) {
        // One character, however many bytes of UTF-8 it took.
        while (!text->empty() && (static_cast<unsigned char>(text->back()) & 0xC0) == 0x80) text->pop_back();
        if (!text->empty()) text->pop_back();
      } else if (k >= 0x20 && k < 0x100 && k != 0x7F && text->size() < 200) {
        text->push_back(static_cast<char>(k));
      }
    }
    w4cursor(-1, -1);
    w4hide(w);
    w4close(w);
    w4select(before);
    return accepted;
  }

  // The typed text as a stored key of the order; false after saying why not.
  bool stored_key(const std::string& text, std::string* key) {
    std::string t = text;
    const char kind = order_.key_kind();
    if (kind != 'C') {
      while (!t.empty() && t.front() == ' ') t.erase(t.begin());
      while (!t.empty() && t.back() == ' ') t.pop_back();
    }
    if (kind == 0) {
      *key = t;
      return true;
    }
    if (kind == 'C') {
      std::string bad;
      if (!table_.from_utf8(t, key, &bad)) {
        message("Seek", {"\"" + bad + "\" cannot be written in " + table_.name() + "."});
        return false;
      }
      return true;
    }
    double value = 0;
    if (kind == 'N') {
      char* end = nullptr;
      value = std::strtod(t.c_str(), &end);
      if (t.empty() || end == nullptr || *end != '\0') {
        message("Seek", {"\"" + t + "\" is not a number."});
        return false;
      }
    } else {
      // A date as YYYY-MM-DD or YYYYMMDD.
      std::string d = t;
      if (d.size() == 10 && d[4] == '-' && d[7] == '-') d = d.substr(0, 4) + d.substr(5, 2) + d.substr(8, 2);
      bool ok = d.size() == 8;
      for (char c : d) ok = ok && c >= '0' && c <= '9';
      if (!ok || c4julian(d.c_str(), &value) != 0) {
        message("Seek", {"\"" + t + "\" is not a date (YYYY-MM-DD)."});
        return false;
      }
    }
    uint8_t bytes[8];
    u4putdouble(bytes, value);
    key->assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return true;
  }

  void seek() {
    std::string text;
    const bool natural = order_.natural();
    if (!ask("Seek", natural ? "Record number:" : "Key in " + index_name(order_.index()) + ":", &text)) return;
    std::string key;
    if (!stored_key(text, &key)) return;
    BrowseEntry found;
    clear_reports();
    const int r = order_.seek(key, &found);
    if (r == 0) {
      // The record found heads the page, with what follows it in the order under it.
      cursor_ = found;
      have_cursor_ = true;
      row_ = 0;
      return;
    }
    if (r < 0) {
      message("Seek", {"The index cannot be searched:", engine_reason("the index cannot be read")});
      problems_ = true;
    } else if (natural) {
      message("Not found", {"There is no record " + text + " (the table has " + digits(order_.count()) + ")."});
    } else {
      message("Not found", {"\"" + text + "\" is not in " + index_name(order_.index()) + "."});
    }
  }

  BrowseOrder order_;
  const Encoding& table_;
  const Encoding& screen_;
  MemoFile* memo_;
  bool utf8_;
  std::string order_text_;
  int rows_ = 0, columns_ = 0;
  int32_t records_ = 0;
  BrowseEntry cursor_;
  bool have_cursor_ = false;
  int row_ = 0;  // the cursor's row on the page
  std::vector<BrowseEntry> page_;
  int first_field_ = 0;
  bool overflow_ = false;
  bool resize_pending_ = false;
  bool problems_ = false;
  std::set<int32_t> said_unreadable_;
  std::string last_index_failure_;
  std::vector<std::pair<std::string, std::vector<std::string>>> pending_boxes_;
};

int browse(const Options& o) {
  // The grid needs a terminal to draw on and to read keys from.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    say("", "browse needs a terminal: standard input and standard output must both be one (dbtk list prints a table)");
    return kUsage;
  }
  if (!start_engine()) return kFailed;
  int16_t rows = 0, columns = 0;
  if (w4term_size(&rows, &columns) < 0) {
    say("", "browse needs a terminal: its size cannot be read");
    return kUsage;
  }
  if (rows < kMinRows || columns < kMinColumns) {
    say("", "the terminal is " + digits(columns) + " x " + digits(rows) + "; browse needs at least " +
                digits(kMinColumns) + " x " + digits(kMinRows) + " (columns x rows)");
    return kFailed;
  }
  Encoding table_encoding, screen_encoding;
  if (check_encoding_name(o.encoding) != kDone) return kUsage;
  if (!screen_encoding.open("cp437")) return kFailed;
  if (open_table_read(o.table) < 0) return kFailed;
  if (int rc = open_table_encoding(o.encoding, o.verbose, &table_encoding); rc != kDone) return rc;
  // Records are read under the shared locks each page takes, not one lock each.
  d4lock_mode(0);
  MemoFile memo;
  memo.open(d4name(), d4ptr()->version);
  int16_t index = -1;
  std::vector<std::string> note;
  bool problems = false;
  if (!o.index.empty()) {
    clear_reports();
    index = i4open(o.index.c_str());
    if (index < 0) {
      const std::string why =
          index_fault(o.index, reports().empty() ? "the index cannot be opened" : reason(reports().front()));
      clear_reports();
      say("", why);
      say(o.index, "browsing in natural order instead");
      note = {why, "Browsing in natural order instead."};
      problems = true;
    }
  }
  // A table cut short shows its whole records, and says so.
  Extent extent;
  std::string title = "Index";
  if (table_extent(&extent) && extent.cut_short()) {
    const std::string why = cut_short_reason(extent);
    say(table_name(), why);
    note.insert(note.begin(), {table_name() + ": cut short", why.substr(why.find(": ") + 2)});
    title = "Table";
    problems = true;
  }
  Browser b{BrowseOrder(index), table_encoding, screen_encoding, &memo, utf8_terminal()};
  b.opening_note = note;
  b.opening_title = title;
  // No colours for a user who asked for none (NO_COLOR set and not empty) or a terminal
  // that has none: bold and reverse video (the cursor row) still show.
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  if ((no_color != nullptr && no_color[0] != '\0') || (term != nullptr && std::strcmp(term, "dumb") == 0))
    w4term_monochrome(1);
  if (w4term_open() < 0) {
    say("", "browse needs a terminal: its keyboard cannot be read");
    return kUsage;
  }
  problems = b.run() || problems;
  w4term_close();
  return problems ? kFailed : kDone;
}

}  // namespace

void add_browse(CLI::App& app, int* status) {
  static Options options;  // the command line lives as long as the program
  Options* o = &options;
  auto* sub = app.add_subcommand("browse", "Look through a table's records on the terminal, in natural or index order");
  sub->add_option("TABLE", o->table, "The table (.DBF)")->required();
  sub->add_option("--index", o->index, "Show the records in the order of this index (.NDX) of the table");
  sub->add_option("--encoding", o->encoding,
                  "Code page of the table's text (cp437, cp850, cp866, cp1252, latin1, ...); default: the one "
                  "the table's language driver byte names, else cp437");
  sub->add_flag("--verbose", o->verbose, "Say which code page the table's text is read in, and why");
  sub->footer(
      "Keys: Up/Down a record, PgUp/PgDn a page, Home/End the first/last record in the\n"
      "order, Left/Right scroll the fields, / seeks a key (a record number in natural\n"
      "order), F1 help, q or Esc quits. Nothing is ever written.\n"
      "The table's letters show as they are in a UTF-8 terminal (the locale of LC_ALL,\n"
      "LC_CTYPE or LANG says UTF-8); elsewhere a letter outside ASCII shows as ?.\n"
      "An index that cannot be used is said why, and the table is shown in natural order.\n"
      "Exit status: 0 done; 1 the table cannot be opened, the terminal is smaller than\n"
      "40 x 10, or something was reported on the way (a table cut short, an index that could\n"
      "not be used, a record that could not be read); 2 wrong usage, also when standard input\n"
      "or output is not a terminal.");
  sub->callback([o, status] { *status = browse(*o); });
}

}  // namespace dbtk
