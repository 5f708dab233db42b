// The CSV dialect: reading its options, and the cells of numbers, dates and logical
// values in it, both ways.
#include "formats/csv_dialect.h"

#include <cstdio>

#include "core/dbtk.h"

namespace dbtk {
namespace {

// One piece of a date form: a part ('d', 'm', 'Y') or a literal character (kind 0).
struct DatePiece {
  // Zero for a literal; date_out() and read_cell() test this member first and look at the other
  // only when it is zero.
  char part;
  char literal;
};

// The pieces of a strftime-style date form, or false with *why naming what is wrong.
// Each of %d, %m and %Y exactly once; %% is a percent sign.
bool date_pieces(const std::string& form, std::vector<DatePiece>* pieces, std::string* why) {
  pieces->clear();
  int seen[3] = {0, 0, 0};
  for (size_t i = 0; i < form.size(); i++) {
    if (form[i] != '%') {
      pieces->push_back({0, form[i]});
      continue;
    }
    // A % at the very end leaves c at 0, which falls through to the last branch and gets its own
    // message. Otherwise ++i steps onto the letter, so that the loop does not take it again as a
    // literal.
    const char c = i + 1 < form.size() ? form[++i] : 0;
    if (c == '%') {
      pieces->push_back({0, '%'});
    } else if (c == 'd' || c == 'm' || c == 'Y') {
      // Slots 0, 1 and 2 stand for day, month and year, the same order as value in read_cell().
      seen[c == 'd' ? 0 : c == 'm' ? 1 : 2]++;
      pieces->push_back({c, 0});
    } else {
      *why = c == 0 ? "it ends in a lone %" : "%" + std::string(1, c) + " is no part of a date here";
      return false;
    }
  }
  // For example %d.%m.%d counts {2, 1, 0} and is refused. Both directions rely on this: without it
  // a date could be written that lacks its year, or read with a part left at 0.
  if (seen[0] != 1 || seen[1] != 1 || seen[2] != 1) {
    *why = "it must hold each of %d, %m and %Y once";
    return false;
  }
  return true;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Takes off blanks and tabs only; line ends inside a quoted cell stay. In a text of nothing but
// blanks b runs up to e, and the result is empty.
std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
  return s.substr(b, e - b);
}

bool days_ok(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes the table below. Year 0 is refused as well.
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  int n = days[m - 1];
  // 2024 and 2000 have a 29 February; 1900 divides by 100 but not by 400 and has none.
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) n = 29;
  return d <= n;
}

std::string in_quotes(const std::string& s) { return "\"" + shown_text(s) + "\""; }

}  // namespace

std::string shown_text(const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned: as signed characters, those of UTF-8 letters would be
  // negative, pass the test for less than 0x20 and be escaped.
  for (unsigned char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      // The high half comes first, so byte 0x1B is shown as \x1b.
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Has to run after the options are parsed and before the dialect is used: it sets delimiter, and
// it refuses the date forms that date_out() and read_cell() later take apart without looking at
// the result. The first wrong value ends the check.
int CsvDialect::prepare() {
  const std::string& d = delimiter_text;
  if (d == ",") {
    delimiter = ',';
  } else if (d == ";" || d == "|") {
    delimiter = d[0];
  } else if (d == "tab" || d == "\\t" || d == "\t") {
    // Accepts the word, a backslash followed by t as a shell passes it on, and a real tab
    // character.
    delimiter = '\t';
  } else {
    return usage_error("--delimiter: " + in_quotes(d) + " is no delimiter: give , ; | or tab");
  }
  if (!date_format.empty()) {
    std::vector<DatePiece> pieces;
    std::string why;
    if (!date_pieces(date_format, &pieces, &why))
      return usage_error("--date-format: " + in_quotes(date_format) + " is no date form: " + why +
                         " (e.g. %d.%m.%Y, %m/%d/%Y, %Y%m%d)");
    // A digit between the parts would run together with the digits of a date when read back, and a
    // delimiter, quote or line end would break up an unquoted cell. The test needs the delimiter
    // set above: %d;%m;%Y is refused with ; but passes with a comma.
    for (const DatePiece& p : pieces)
      if (p.part == 0 && (digit(p.literal) || p.literal == delimiter || p.literal == '"' || p.literal == '\r' ||
                          p.literal == '\n'))
        return usage_error("--date-format: " + in_quotes(date_format) + " is no date form: " +
                           in_quotes(std::string(1, p.literal)) + " cannot stand between its parts");
  }
  for (const auto* words : {&trues, &falses}) {
    const char* option = words == &trues ? "--true" : "--false";
    for (const std::string& w : *words) {
      // read_cell() compares these words with a trimmed cell, so a word with blanks around it
      // would never match.
      if (trimmed(w).empty() || trimmed(w) != w)
        return usage_error(std::string(option) + ": " + in_quotes(w) + " is no word: give letters without blanks around");
      if (w.find_first_of(std::string("\"\r\n") + delimiter) != std::string::npos)
        return usage_error(std::string(option) + ": " + in_quotes(w) + " holds the delimiter, a quote or a line end");
    }
  }
  // read_cell() looks through the true words first, so a word on both sides would always be read
  // as true and its false meaning lost.
  for (const std::string& t : trues)
    for (const std::string& f : falses)
      if (same_text(t, f)) return usage_error("--true, --false: " + in_quotes(t) + " cannot mean both");
  return kDone;
}

// Compares values, not whether an option was typed: an explicit --delimiter , counts as the
// default.
bool CsvDialect::given() const {
  return delimiter_text != "," || !date_format.empty() || !trues.empty() || !falses.empty() || decimal_comma ||
         no_header || bom;
}

// The result is not quoted here, although with the default delimiter a text such as 12,50 holds
// the delimiter itself.
std::string CsvDialect::number_out(const std::string& stored) const {
  if (!decimal_comma) return stored;
  std::string out = stored;
  for (char& c : out)
    if (c == '.') c = ',';
  return out;
}

// A text that is not eight characters long, such as an empty one, comes back as it is, whatever
// the form. Only the length is tested; the characters are not checked to be digits.
std::string CsvDialect::date_out(const std::string& yyyymmdd) const {
  if (date_format.empty() || yyyymmdd.size() != 8)
    return yyyymmdd.size() == 8 ? yyyymmdd.substr(0, 4) + "-" + yyyymmdd.substr(4, 2) + "-" + yyyymmdd.substr(6, 2)
                                : yyyymmdd;
  std::vector<DatePiece> pieces;
  std::string why;
  // The result can be ignored because prepare() has refused forms that do not parse. With
  // %d.%m.%Y, 20240305 becomes 05.03.2024.
  date_pieces(date_format, &pieces, &why);
  std::string out;
  for (const DatePiece& p : pieces) {
    if (p.part == 'Y') out += yyyymmdd.substr(0, 4);
    else if (p.part == 'm') out += yyyymmdd.substr(4, 2);
    else if (p.part == 'd') out += yyyymmdd.substr(6, 2);
    else out += p.literal;
  }
  return out;
}

// Starts with *out as the untouched cell and replaces it only where the dialect has something to
// convert, so values that pass through keep their surrounding blanks. The tests themselves work on
// the trimmed text.
bool CsvDialect::read_cell(char type, const std::string& cell, std::string* out, std::string* reason) const {
  const std::string t = trimmed(cell);
  *out = cell;
  if (t.empty()) return true;
  switch (type) {
    case 'N':
    case 'F':
      if (decimal_comma) {
        // Refusing the point keeps 1.234,50 from turning into 1.234.50.
        if (t.find('.') != std::string::npos) {
          *reason = in_quotes(t) + " has a decimal point: with --decimal-comma write the decimals after a comma";
          return false;
        }
        *out = t;
        // Only the character is exchanged; whether the result is a number is not checked here, and
        // 1,2,3 leaves as 1.2.3.
        for (char& c : *out)
          if (c == ',') c = '.';
      } else if (t.find(',') != std::string::npos) {
        *reason = in_quotes(t) + " has a comma: write the decimals after a point, or give --decimal-comma";
        return false;
      }
      return true;
    case 'D': {
      // Without a form of its own the cell goes on unchecked, in whichever way it was written.
      if (date_format.empty()) return true;
      std::vector<DatePiece> pieces;
      std::string why;
      date_pieces(date_format, &pieces, &why);
      int value[3] = {0, 0, 0};  // day, month, year
      bool short_year = false, fits = true;
      size_t at = 0;
      for (size_t k = 0; k < pieces.size() && fits; k++) {
        const DatePiece& p = pieces[k];
        if (p.part == 0) {
          fits = at < t.size() && t[at] == p.literal;
          // Moves on even after a mismatch or past the end; that does no harm, since fits is then
          // false, which ends the loop and refuses the cell.
          at++;
          continue;
        }
        // Parts that a literal follows (or the end) may be shorter: 1.2.2026; parts
        // side by side must have their whole width, or the text could be read two ways.
        const size_t width = p.part == 'Y' ? 4 : 2;
        // The last piece has no follower and looks at the piece before it instead. In %d.%m.%Y all
        // three parts are bounded; in %Y%m%d none is, so 2026121 is refused for its one-digit day.
        const bool bounded = k + 1 < pieces.size() ? pieces[k + 1].part == 0 : k > 0 && pieces[k - 1].part == 0;
        size_t n = 0;
        while (at + n < t.size() && digit(t[at + n]) && (bounded || n < width)) n++;
        // Only remembered here for the message: 1.2.26 fails the test below, yet is read to its
        // end and so is called ambiguous rather than malformed.
        if (p.part == 'Y' && bounded && n == 2) short_year = true;
        fits = bounded ? (n >= 1 && n <= width && (p.part != 'Y' || n == 4)) : n == width;
        int v = 0;
        for (size_t i = 0; i < n; i++) v = v * 10 + (t[at + i] - '0');
        value[p.part == 'd' ? 0 : p.part == 'm' ? 1 : 2] = v;
        at += n;
      }
      // The second test catches text left over after the last part, as in 1.2.2026x.
      if (!fits || at != t.size()) {
        *reason = in_quotes(t) + (short_year && at == t.size() ? " is ambiguous: its year must have four digits, as in "
                                                             : " is not a date in the form ") +
                  date_format;
        return false;
      }
      if (!days_ok(value[2], value[1], value[0])) {
        *reason = in_quotes(t) + " is not a date of the calendar";
        return false;
      }
      char text[40];
      // The widths checked above and days_ok() have already limited the values to 9999, 12 and 31,
      // so the remainders change nothing and the text has eight digits: 1.2.2026 becomes 20260201.
      std::snprintf(text, sizeof text, "%04d%02d%02d", value[2] % 10000, value[1] % 100, value[0] % 100);
      *out = text;
      return true;
    }
    case 'L': {
      if (trues.empty() && falses.empty()) return true;
      // The return below uses the comma operator: it stores the letter first and then returns
      // true.
      for (const std::string& w : trues)
        if (same_text(w, t)) return *out = "T", true;
      for (const std::string& w : falses)
        if (same_text(w, t)) return *out = "F", true;
      // Words of one side only: the other keeps its default word.
      if ((trues.empty() && same_text(t, "true")) || (falses.empty() && same_text(t, "false"))) return true;
      // Comes after the word lists, so a one-letter word given with --false N has already become F
      // and does not pass through as N.
      if (t.size() == 1) return true;  // a stored letter, as list writes Y, N or ?
      std::vector<std::string> words = trues;
      words.insert(words.end(), falses.begin(), falses.end());
      // Adds the default word of the side that was not given, so the message lists at least two
      // words. With ja and yes for true and nein for false it reads: ja, yes or nein.
      if (trues.empty()) words.insert(words.begin(), "true");
      if (falses.empty()) words.push_back("false");
      std::string list;
      for (size_t i = 0; i < words.size(); i++)
        list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
      *reason = in_quotes(t) + " is not a logical value: write " + list;
      return false;
    }
    default: return true;
  }
}

// The options are bound to the members of *d, so d must stay alive until the command line has been
// parsed; prepare() has its values to check only after that.
void add_csv_options(CLI::App* sub, CsvDialect* d, bool output) {
  // Listings have other formats: their help says which one these options shape.
  const auto text = [output](const std::string& listing, const std::string& input) {
    return output ? "csv: " + listing : input;
  };
  sub->add_option("--delimiter", d->delimiter_text,
                  text("the character between values: , (the default), ; | or tab (also \\t)",
                       "The character between CSV values: , (the default), ; | or tab (also \\t)"))
      ->type_name("CHAR");
  sub->add_flag("--decimal-comma", d->decimal_comma,
                text("numbers with a decimal comma (12,50)",
                     "Numbers in the CSV have a decimal comma (12,50); a point is then refused"));
  sub->add_option("--date-format", d->date_format,
                  text("the form of dates: %d.%m.%Y, %m/%d/%Y, %Y%m%d ... (default %Y-%m-%d)",
                       "The form of CSV dates: %d.%m.%Y, %m/%d/%Y, %Y%m%d ... (default: %Y-%m-%d or %Y%m%d)"))
      ->type_name("FORM");
  // Each --true takes exactly one word, so that it does not swallow the arguments after it, while
  // repeated ones add up in the vector. A listing writes only the first, through true_word().
  sub->add_option("--true", d->trues,
                  text("the word of a true logical value (the first one given)",
                       "A word that means true in the CSV, any case (repeatable)"))
      ->type_name("WORD")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  sub->add_option("--false", d->falses,
                  text("the word of a false logical value (the first one given)",
                       "A word that means false in the CSV, any case (repeatable)"))
      ->type_name("WORD")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  sub->add_flag("--no-header", d->no_header,
                text("write no head line of field names",
                     "The CSV has no head line: --fields names its columns, in order"));
  // For an input the flag does not exist and bom keeps its default of false.
  if (output) sub->add_flag("--bom", d->bom, "csv: begin with the UTF-8 byte-order mark (for spreadsheets)");
}

}  // namespace dbtk
