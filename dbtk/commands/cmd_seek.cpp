// dbtk seek: prints the records whose key in an index equals a key (or begins with it,
// or is the key of blank fields), in index order, in the formats of list.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/base.h"
#include "convert/convert.h"
#include "core/dbtk.h"
#include "index/index.h"
#include "formats/rows.h"
#include "table/table.h"

namespace dbtk {
namespace {

struct SeekArgs {
  std::string table;
  std::string index;
  std::string key;
  bool prefix = false;
  bool blank = false;
  bool key_given = false;  // KEY on the command line, even empty
  RowOptions rows;
};

// The search key of a numeric or date index in stored form: false when the text is no
// number (no date).
bool numeric_key(const std::string& text, char kind, uint8_t* out) {
  double value = 0;
  if (kind == 'D') {
    std::string digits = text;
    if (digits.size() == 10 && digits[4] == '-' && digits[7] == '-')
      digits = digits.substr(0, 4) + digits.substr(5, 2) + digits.substr(8, 2);
    if (digits.size() != 8 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    if (c4julian(digits.c_str(), &value) < 0) return false;
  } else {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(value)) return false;
  }
  u4putdouble(out, value);
  return true;
}

int run(const SeekArgs& a) {
  if (!a.blank && !a.key_given) return usage_error("seek: give a KEY, or --blank for the key of blank fields");
  if (a.blank && a.key_given) return usage_error("seek: give a KEY or --blank, not both");
  if (!a.blank && a.key.empty() && a.prefix) return usage_error("seek: --prefix needs a key of at least one character");
  if (a.blank && a.prefix) return usage_error("seek: --prefix and --blank cannot go together");
  if (!start_engine()) return kFailed;
  // Records are read under the walk's shared locks, not one lock each.
  d4lock_mode(0);
  std::vector<int16_t> opened;
  if (open_reading(a.table, {a.index}, &opened) != kDone) return kFailed;
  int16_t x = opened.front();
  RowWriter writer;
  if (int rc = writer.open(a.rows); rc != kDone) return rc;
  const std::string name = index_name(x);
  const IndexState* state = i3index(x);
  const int16_t key_length = i3h_key_length(state);
  const bool text_key = i3h_key_type(state) == 0;

  uint8_t key[101] = {};
  int16_t length = key_length;  // bytes compared
  if (a.blank || (a.key.empty() && state->key_kind == 'D')) {
    // The key the index holds for a record of blank fields, computed as maintenance
    // computes it: blanks for text, the day number of no date (1.0E100) for dates.
    if (key_length < 1 || key_length > 100) return fail(name, "cannot be searched");
    d4blank();
    clear_reports();
    const uint8_t* blank = i4key(x);
    if (blank == nullptr) return fail(name, "the key of blank fields cannot be computed");
    std::memcpy(key, blank, static_cast<size_t>(key_length));
  } else if (text_key) {
    // The key is typed in UTF-8; the index holds the table's bytes.
    std::string k, bad;
    size_t at = 0;
    if (!writer.encoding().from_utf8(a.key, &k, &bad, &at)) {
      if (bad.empty())
        return usage_error("seek: the key \"" + a.key + "\" is not UTF-8 text (byte " + std::to_string(at + 1) + ")");
      say(name, "the key \"" + a.key + "\" holds \"" + bad + "\", which " + writer.encoding().name() +
                    " cannot hold: no key of the index can have it");
      return kFailed;
    }
    if (!a.prefix) {
      // A key is compared whole: blanks pad it to the key length.
      while (!k.empty() && k.back() == ' ') k.pop_back();
      if (k.size() > static_cast<size_t>(key_length)) return kFailed;  // longer than any key
      k.resize(static_cast<size_t>(key_length), ' ');
    } else {
      if (k.empty()) return usage_error("seek: --prefix needs a key of at least one character");
      if (k.size() > static_cast<size_t>(key_length)) return kFailed;
    }
    std::memcpy(key, k.data(), k.size());
    length = static_cast<int16_t>(k.size());
  } else {
    if (a.prefix) return usage_error("seek: --prefix works on indexes of character keys only");
    if (!numeric_key(a.key, state->key_kind, key))
      return usage_error("seek: " + name + " has " + (state->key_kind == 'D' ? "date" : "numeric") + " keys: \"" +
                         a.key + "\" is not " +
                         (state->key_kind == 'D' ? "a date (YYYYMMDD or YYYY-MM-DD)" : "a number"));
  }

  clear_reports();
  const int16_t found = i3seek(x, key, length);
  if (found < 0) return fail(name, "cannot be searched");
  int64_t printed = 0;
  const auto same_key = [&] {
    const uint8_t* at = i4keyptr(x);
    if (at == nullptr) return false;
    return text_key ? std::memcmp(at, key, static_cast<size_t>(length)) == 0 : u4getdouble(at) == u4getdouble(key);
  };
  const auto print = [&] {
    if (printed++ == 0) writer.head();
    writer.row();
    return true;
  };
  if (found < 2 && walk_entries(&x, same_key, print, [&] { return i3seek(x, key, length); }) != kDone) return kFailed;
  writer.finish();
  // A table cut short: its whole records are searched, and it says so once.
  Extent extent;
  if (table_extent(&extent) && extent.cut_short()) {
    say(table_name(), cut_short_reason(extent));
    return kFailed;
  }
  return printed > 0 && !writer.memo_warned() ? kDone : kFailed;
}

}  // namespace

void add_seek(CLI::App& app, int* status) {
  auto args = std::make_shared<SeekArgs>();
  auto* sub = app.add_subcommand("seek", "Print the records whose key in an index equals KEY, in index order");
  sub->add_option("TABLE", args->table, "The table (.DBF)")->required();
  sub->add_option("INDEX", args->index, "An index (.NDX) of the table")->required();
  auto* key = sub->add_option("KEY", args->key,
                  "The key: a text for a character index (padded with blanks to the key length), a number "
                  "for a numeric index, a date (YYYYMMDD or YYYY-MM-DD) for a date index; an empty "
                  "KEY of a date index seeks the blank dates");
  sub->add_flag("--prefix", args->prefix, "Match the keys that begin with KEY (character indexes)");
  sub->add_flag("--blank", args->blank,
                "Seek the key of blank fields: blank text, the blank date, the number of a blank field");
  add_row_options(sub, &args->rows);
  sub->footer("Exit status 1 when no key matches (nothing is printed) or the table is cut short.");
  sub->callback([status, args, key] {
    args->key_given = key->count() > 0;
    *status = run(*args);
  });
}

}  // namespace dbtk
