// dbtk update: rewrites fields of one record in place, every named index moving the
// record from its old key to its new one.
#include <algorithm>
#include <cstring>
#include <memory>

#include "index/index.h"
#include "table/table.h"
#include "write.h"

namespace dbtk {
namespace {

// Changes chosen fields of a single record in two phases. The first parses the assignments,
// converts each value to its stored bytes and gathers the problems found, without taking the
// session's lock. The second locks through a session, loads the record, notes each index's key,
// patches the record buffer, commits memo text, writes the record, and then commits and releases.
// The keys come from whatever the current record buffer holds, so the place of each key
// computation among these steps matters.
struct Options {
  std::string table;
  std::string recno;
  std::vector<std::string> assignments;
  std::vector<std::string> indexes;
  std::string encoding = "cp437";
  bool truncate = false;
};

// The current record's key for the index as bytes ("" when it cannot be computed: the
// write then reports why).
std::string key_bytes(int16_t index) {
  // The key is taken by its length from the index header, not up to a zero byte, so two keys that
  // differ only after a zero byte still compare as different.
  const uint8_t* key = i4key(index);
  if (key == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(key), static_cast<size_t>(i3h_key_length(i3index(index))));
}

int run(const Options& o) {
  const int64_t n = record_number(o.recno);
  if (n < 0) return usage_error("update: \"" + o.recno + "\" is not a record number (1 and up)");
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& a : o.assignments) {
    // The split is at the first equals sign: NOTE=a=b gives field NOTE and value "a=b", CITY=
    // gives an empty value, and =x is refused.
    const size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) return usage_error("update: \"" + a + "\" is not FIELD=VALUE");
    pairs.emplace_back(a.substr(0, eq), a.substr(eq + 1));
  }
  Encoding encoding;
  if (!encoding.open(o.encoding)) return kUsage;
  if (!start_engine()) return kFailed;
  if (open_table(o.table) < 0) return kFailed;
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
    // Field numbers are compared, not the names as typed, so two spellings that resolve to one
    // field count as a duplicate.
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
      // From here bytes holds the memo's text. The field is also added to changes, which lets the
      // duplicate check see it; the copy into the record buffer later skips it by its type.
      memo_text(value, store, &bytes, &why);  // checked by store_value
      memos.emplace_back(f, bytes);
    }
    changes.emplace_back(f, bytes);
  }
  if (problems.count() > 0) return problems.finish();
  const int32_t count = d4reccount();
  // The comparison is made in 64 bits, so a number such as 3000000000 is refused here and the
  // later casts to int32_t cannot cut it.
  if (n > count) {
    say(o.table, "record " + std::to_string(n) + " does not exist: the table has " + std::to_string(count) +
                     (count == 1 ? " record" : " records"));
    return kFailed;
  }

  Session session(o.table);
  if (!session.lock()) return kFailed;
  if (!memos.empty() && !session.open_memo()) return kFailed;
  clear_reports();
  // Loaded under the lock, so the fields not assigned keep what the record holds now when the
  // whole record is written back.
  if (d4go(static_cast<int32_t>(n)) < 0) return fail(o.table, "record " + std::to_string(n) + " cannot be read");
  // A unique index whose new key is another record's already keeps no entry for this one.
  std::vector<int16_t> crowded;
  std::vector<std::string> old_keys;
  // This must come before the buffer is patched: afterwards the same call would give the new keys.
  for (int16_t x : indexes) old_keys.push_back(key_bytes(x));
  t = d4ptr();
  for (const auto& [f, bytes] : changes)
    if (t->fields[f].type != 'M') std::memcpy(t->record + t->fields[f].offset, bytes.data(), bytes.size());
  // The memos on the disk before the record that names them.
  for (const auto& [f, text] : memos)
    if (!session.put_memo(f, text)) return kFailed;
  if (!session.commit_memo()) return kFailed;
  t = d4ptr();
  for (size_t k = 0; k < indexes.size(); k++) {
    const int16_t x = indexes[k];
    // Tested before the write, while a matching key can't yet be this record's own new entry. The
    // comparison with the old key matters too: a record that keeps its key would find its own
    // entry and be reported wrongly. Changing PARIS to ROME where ROME is already indexed is the
    // case that counts.
    if (i3h_unique(i3index(x)) != 0 && key_bytes(x) != old_keys[k] && key_present(x)) crowded.push_back(x);
  }
  clear_reports();
  if (d4write(static_cast<int32_t>(n)) < 0) {
    fail(o.table, "record " + std::to_string(n) + " cannot be written");
    session.commit();
    return kFailed;
  }
  // The notices about unique indexes wait until both calls succeed, so they never describe an
  // update that failed; they leave the exit status at kDone.
  if (!session.commit() || !session.release()) return kFailed;
  for (int16_t x : crowded)
    say(index_name(x), "record " + std::to_string(n) +
                           " has no entry in this unique index now: its new key was already there (the index keeps the "
                           "first record of each key)");
  return kDone;
}

}  // namespace

void add_update(CLI::App& app, int* status) {
  // Parsing happens after this function returns, and the options write into this object, so the
  // callback's shared copy keeps it alive until then.
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("update", "Rewrite fields of one record, the named indexes following");
  sub->add_option("TABLE", o->table, "The table (.DBF)")->required();
  sub->add_option("RECNO", o->recno, "The record's number, 1 and up")->required();
  sub->add_option("FIELD=VALUE", o->assignments, "A field and its new value (an empty value blanks the field)")
      ->required();
  // Each --index takes exactly one value; otherwise a vector option would also swallow the
  // positional arguments that follow it.
  sub->add_option("--index", o->indexes, "An index of the table to keep up to date (repeatable)")
      ->allow_extra_args(false);
  sub->add_option("--encoding", o->encoding, "Code page of the table's text (cp437, cp850, latin1)")
      ->capture_default_str();
  sub->add_flag("--truncate", o->truncate, "Cut character values longer than their field instead of refusing them");
  sub->footer(
      "Values follow the rules of 'dbtk append'. Every value is checked before anything is\n"
      "written. The record is rewritten under the table's and the indexes' locks and forced\n"
      "to the disk before they are let go; each named index moves the record from its old\n"
      "key to its new one.");
  sub->callback([o, status] { *status = run(*o); });
}

}  // namespace dbtk
