// dbtk update: rewrites fields of one record in place, every named index moving the
// record from its old key to its new one.
#include <algorithm>
#include <cstring>
#include <memory>

#include "base/base.h"
#include "index/index.h"
#include "formats/rows.h"
#include "table/table.h"
#include "core/write.h"

namespace dbtk {
namespace {

// Records whose memos are written wait in memory up to this many bytes for one forcing
// of the memo file before they are rewritten.
constexpr size_t kHeldBytes = 4 << 20;

struct Options {
  std::string table;
  std::string recno;
  std::vector<std::string> assignments;
  std::vector<std::string> indexes;
  std::string encoding;  // empty: the table's own
  bool verbose = false;
  bool truncate = false;
  std::string condition;
  std::vector<std::string> set;
  bool quiet = false;
};

// The current record's key for the index as bytes ("" when it cannot be computed: the
// write then reports why).
std::string key_bytes(int16_t index) {
  const uint8_t* key = i4key(index);
  if (key == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(key), static_cast<size_t>(i3h_key_length(i3index(index))));
}

int run(Options o) {
  // With --for, what stands where the record number goes is the first assignment.
  if (!o.condition.empty() && o.recno.find('=') != std::string::npos) {
    o.assignments.insert(o.assignments.begin(), o.recno);
    o.recno.clear();
  }
  o.assignments.insert(o.assignments.end(), o.set.begin(), o.set.end());
  if (o.recno.empty() == o.condition.empty())
    return usage_error(std::string("update: give a record number or --for EXPR") + (o.recno.empty() ? "" : ", not both"));
  if (o.assignments.empty()) return usage_error("update: give at least one FIELD=VALUE (or --set FIELD=VALUE)");
  const int64_t n = o.condition.empty() ? record_number(o.recno) : 0;
  if (n < 0) return usage_error("update: \"" + o.recno + "\" is not a record number (1 and up)");
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& a : o.assignments) {
    const size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) return usage_error("update: \"" + a + "\" is not FIELD=VALUE");
    pairs.emplace_back(a.substr(0, eq), a.substr(eq + 1));
  }
  if (check_encoding_name(o.encoding) != kDone) return kUsage;
  if (!start_engine()) return kFailed;
  if (open_table_to_write(o.table) < 0) return kFailed;
  Encoding encoding;
  if (int rc = open_table_encoding(o.encoding, o.verbose, &encoding); rc != kDone) return rc;
  std::vector<int16_t> indexes;
  for (const std::string& name : o.indexes) {
    const int16_t x = open_index(name);
    if (x < 0) return kFailed;
    if (std::find(indexes.begin(), indexes.end(), x) == indexes.end()) indexes.push_back(x);  // named twice: once
  }

  // Every value is converted before anything is locked or written.
  Problems problems(o.table);
  TableState* t = d4ptr();
  std::vector<std::pair<int, std::string>> changes;  // field, stored bytes
  std::vector<std::pair<int, std::string>> memos;    // memo field, text as the memo file stores it
  StoreOptions store{&encoding, o.truncate};
  for (const auto& [name, value] : pairs) {
    const int f = field_named(name);
    if (f < 0) {
      problems.add(0, name, "the table has no field of this name");
      continue;
    }
    bool twice = false;
    for (const auto& c : changes) twice = twice || c.first == f;
    if (twice) {
      problems.add(0, name, "the field is given twice");
      continue;
    }
    std::string bytes, why;
    if (!store_value(t->fields[f], value, store, &bytes, &why)) {
      problems.add(0, name, why);
      continue;
    }
    if (t->fields[f].type == 'M') {
      memo_text(value, store, &bytes, &why);  // checked by store_value
      memos.emplace_back(f, bytes);
    }
    changes.emplace_back(f, bytes);
  }
  if (problems.count() > 0) return problems.finish();
  std::unique_ptr<uint8_t, void (*)(void*)> condition(nullptr, u4free);
  if (!o.condition.empty()) {
    condition.reset(compile_condition(o.condition, encoding));
    if (!condition) return kUsage;
  }
  const int32_t count = d4reccount();
  if (n > count) {
    say(o.table, "record " + std::to_string(n) + " does not exist: the table has " + std::to_string(count) +
                     (count == 1 ? " record" : " records"));
    return kFailed;
  }

  Session session(o.table);
  if (!session.lock()) return kFailed;
  // The memo file is opened before anything changes, so that the journal's unit holds it.
  bool any_memo = false;
  for (const auto& m : memos) any_memo = any_memo || !m.second.empty();
  if (any_memo && !session.open_memo()) return kFailed;
  // Each chosen record: its new bytes made and its memos written (prepare), then, once
  // the memo file is on the disk, rewritten (write_held). Records with memos wait in
  // memory (up to kHeldBytes of them), so that the memo file is forced once for many.
  struct Held {
    int32_t record;
    std::string bytes;
    std::vector<std::string> old_keys;
  };
  std::vector<Held> held;
  size_t held_bytes = 0;
  int64_t updated = 0;
  std::vector<std::pair<int16_t, int32_t>> crowded;  // index, record
  auto prepare = [&](int32_t r) {
    Held h{r, {}, {}};
    for (int16_t x : indexes) h.old_keys.push_back(key_bytes(x));
    TableState* t = d4ptr();
    for (const auto& [f, bytes] : changes)
      if (t->fields[f].type != 'M') std::memcpy(t->record + t->fields[f].offset, bytes.data(), bytes.size());
    for (const auto& [f, text] : memos)
      if (!session.put_memo(f, text)) return false;
    t = d4ptr();
    h.bytes.assign(reinterpret_cast<const char*>(t->record), t->record_length);
    held_bytes += h.bytes.size() + 64;
    held.push_back(std::move(h));
    return true;
  };
  auto write_held = [&]() {
    // The memos on the disk before the records that name them.
    if (!held.empty() && !memos.empty() && !session.commit_memo()) return false;
    for (const Held& h : held) {
      clear_reports();
      if (d4recno() != h.record && d4go(h.record) < 0) {
        fail(o.table, "record " + std::to_string(h.record) + " cannot be read");
        return false;
      }
      TableState* t = d4ptr();
      std::memcpy(t->record, h.bytes.data(), h.bytes.size());
      // A unique index whose new key is another record's already keeps no entry for this one.
      for (size_t k = 0; k < indexes.size(); k++) {
        const int16_t x = indexes[k];
        if (i3h_unique(i3index(x)) != 0 && key_bytes(x) != h.old_keys[k] && key_present(x))
          crowded.emplace_back(x, h.record);
      }
      clear_reports();
      if (d4write(h.record) < 0) {
        fail(o.table, "record " + std::to_string(h.record) + " cannot be written");
        return false;
      }
      updated++;
    }
    held.clear();
    held_bytes = 0;
    return true;
  };
  // Whatever was written before, the memo file's blocks too, the session puts back.
  auto stop = [&]() {
    session.release(false);
    if (condition) say(o.table, "nothing was updated: the table and its indexes are as they were");
    return kFailed;
  };
  const int32_t last = condition ? d4reccount() : static_cast<int32_t>(n);
  for (int32_t r = condition ? 1 : static_cast<int32_t>(n); r <= last; r++) {
    clear_reports();
    if (d4go(r) < 0) {
      fail(o.table, "record " + std::to_string(r) + " cannot be read");
      return stop();
    }
    if (condition) {
      const int holds = condition_holds(condition.get(), o.condition);
      if (holds == 0) continue;
      if (holds < 0) return stop();
    }
    if (!prepare(r)) return stop();
    if ((memos.empty() || held_bytes >= kHeldBytes) && !write_held()) return stop();
  }
  if (!write_held()) return stop();
  if (!session.commit() || !session.release()) return kFailed;
  for (const auto& [x, r] : crowded)
    say(index_name(x), "record " + std::to_string(r) +
                           " has no entry in this unique index now: its new key was already there (the index keeps the "
                           "first record of each key)");
  said_done(table_name(), "updated " + counted(updated, "record", "records") + kept_indexes(indexes.size()), o.quiet);
  return kDone;
}

}  // namespace

void add_update(CLI::App& app, int* status) {
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("update", "Rewrite fields of one record, or of every record --for chooses");
  sub->add_option("TABLE", o->table, "The table (.DBF)")->required();
  sub->add_option("RECNO", o->recno, "The record's number, 1 and up (or --for)");
  sub->add_option("FIELD=VALUE", o->assignments, "A field and its new value (an empty value blanks the field)");
  sub->add_option("--for", o->condition,
                  "Instead of a record number: every record for which this logical expression is true");
  sub->add_option("--set", o->set, "FIELD=VALUE: a field and its new value (as the FIELD=VALUE arguments)");
  sub->add_flag("--quiet", o->quiet, "Say nothing on success (else: \"updated N records\")");
  sub->add_option("--index", o->indexes, "An index of the table to keep up to date (repeatable)")
      ->allow_extra_args(false);
  sub->add_option("--encoding", o->encoding,
                  "Code page of the table's text (cp437, cp850, cp866, cp1252, latin1, ...); default: the one "
                  "the table's language driver byte names, else cp437");
  sub->add_flag("--verbose", o->verbose, "Say which code page the table's text is written in, and why");
  sub->add_flag("--truncate", o->truncate, "Cut character values longer than their field instead of refusing them");
  sub->footer(
      "Give a record number or --for EXPR, not both. Values follow the rules of 'dbtk append'\n"
      "(UTF-8, converted to the table's code page; memo fields too: a memo that fits in its\n"
      "blocks keeps them, a longer one gets new blocks). Every value is checked before\n"
      "anything is written. The records are chosen and rewritten under the table's and the\n"
      "indexes' locks (and the memo file's) and forced to the disk before they are let go;\n"
      "each named index moves the record from its old key to its new one; the header's date\n"
      "of last update is set to today. All of it is one change: a kill at any moment leaves\n"
      "every chosen record, its keys and its memos old or every one new (the next command\n"
      "rolls an unfinished change back). On success one line says how many records were\n"
      "updated.");
  sub->callback([o, status] { *status = run(*o); });
}

}  // namespace dbtk
