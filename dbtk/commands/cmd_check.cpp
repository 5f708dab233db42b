// dbtk check: judges indexes against themselves and their table without writing. The
// tree is walked over the file's own bytes (walk.cpp) on a worker thread, while the
// engine computes each record's key, exactly as key maintenance does.
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/base.h"
#include "convert/convert.h"
#include "core/dbtk.h"
#include "core/replacing.h"
#include "index/index.h"
#include "formats/rows.h"
#include "table/table.h"
#include "check/walk.h"
#include "core/write.h"

namespace dbtk {
namespace {

struct CheckArgs {
  std::string table;
  std::vector<std::string> indexes;
};

// Has the kernel provide the pages of [p, p + size) now, as a first write would,
// without touching a byte: the memory may be written meanwhile by another thread. Only
// advice; nothing changes when refused (before Linux 5.14).
void provide_pages(void* p, size_t size) {
  constexpr uintptr_t kPage = 4096;
  const auto from = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const auto to = (reinterpret_cast<uintptr_t>(p) + size) & ~(kPage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

std::string plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A key as a person reads it: text in quotes without its trailing blanks (in UTF-8
// from the table's code page, when there is one), a number, or a date (a date key that
// holds no date shows as "no date").
std::string describe_key(const uint8_t* key, const NdxHeader& h, char kind, const Encoding* code_page) {
  if (h.key_type == 0) {
    size_t n = static_cast<size_t>(h.key_length);
    while (n > 0 && key[n - 1] == ' ') n--;
    std::string s;
    for (size_t i = 0; i < n; i++) s += key[i] < 0x20 ? '?' : static_cast<char>(key[i]);
    return "\"" + (code_page ? code_page->to_utf8(s) : s) + "\"";
  }
  const double v = u4getdouble(key);
  if (kind == 'D') {
    char text[9] = {};
    if (v < 1e99 && c3dt_dbf(text, v) >= 0 && text[0] >= '0' && text[0] <= '9')
      return std::string(text, 4) + "-" + std::string(text + 4, 2) + "-" + std::string(text + 6, 2);
    return "no date";
  }
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

// Where an entry lies, from the offset of its record number in the file.
std::string entry_place(uint64_t offset, const NdxHeader& h) {
  const uint64_t page = offset / 512;
  const uint64_t entry = (offset % 512 - 8) / static_cast<uint64_t>(h.entry_size);
  return "page " + std::to_string(page) + " entry " + std::to_string(entry);
}

// Stands for a key in a fault's text while the tree is walked on the worker: the
// offset of the key in the file between two bytes no description holds (describe_key
// shows control characters as '?').
constexpr char kMarkStart = '\x01', kMarkEnd = '\x02';
std::string key_mark(const uint8_t* key, const uint8_t* base) {
  return kMarkStart + std::to_string(key - base) + kMarkEnd;
}

// The text with each key mark replaced by describe's words for that key.
std::string describe_marks(const std::string& text, const uint8_t* base,
                           const std::function<std::string(const uint8_t*)>& describe) {
  std::string out;
  size_t at = 0;
  for (size_t m; (m = text.find(kMarkStart, at)) != std::string::npos;) {
    const size_t e = text.find(kMarkEnd, m);
    out.append(text, at, m - at);
    out += describe(base + std::stoull(text.substr(m + 1, e - m - 1)));
    at = e + 1;
  }
  return out.append(text, at, std::string::npos);
}

// Everything the check learns from the index file alone: read, walked, and each
// record's entries counted. It runs on a worker while the engine computes the records'
// keys, and so calls only the system and dbtk's own walk, never the engine.
struct TreeCheck {
  std::string path;   // the file, resolved
  int32_t count = 0;  // the table's records, below 0 when not known
  // The list the engine's keys are written to meanwhile, whose pages the worker has
  // the kernel provide first (faulting them in was a sixth of the engine's thread's
  // time).
  void* keys = nullptr;
  size_t keys_size = 0;
  FileBytes file;
  std::string why;  // why the file cannot be read
  std::string bad;  // the fault of its header
  NdxWalk walk;
  Faults faults;  // keys in them as marks
  // The key of each record's first entry, by record number, and how many entries each
  // record has (at most 255).
  std::unique_ptr<uint8_t[]> held_keys;
  std::vector<uint8_t> times;
  std::vector<uint64_t> by_key;  // unique indexes: the entries sorted by key
  std::exception_ptr error;      // what the worker threw
};

void check_tree(TreeCheck* t) {
  provide_pages(t->keys, t->keys_size);
  if (!read_whole(t->path, &t->file, &t->why)) return;
  t->bad = read_header(t->file.bytes(), &t->walk.header);
  if (!t->bad.empty()) return;
  const NdxHeader& h = t->walk.header;
  const uint8_t* base = t->file.data.get();
  const auto mark = [base](const uint8_t* key) { return key_mark(key, base); };
  walk_tree(t->file.bytes(), &t->walk, &t->faults, mark);
  if (t->count < 0) return;

  // Every entry's record, and the entry of each record. The key of each record's first
  // entry is copied out by record number: the entries are met in key order, which is
  // random in record order, and copying the keys out once here costs far less than
  // fetching each from all over the file when they are compared in record order.
  const size_t kl = static_cast<size_t>(h.key_length);
  // Written before it is read (times says which records have one), so not cleared.
  const size_t held_size = (static_cast<size_t>(t->count) + 1) * kl;
  t->held_keys.reset(new uint8_t[held_size]);
  large_pages(t->held_keys.get(), held_size);
  t->times.assign(static_cast<size_t>(t->count) + 1, 0);
  const std::vector<uint64_t>& entries = t->walk.entries;
  for (size_t j = 0; j < entries.size(); j++) {
    const uint32_t r = u4get32(base + entries[j]);
    if (r < 1 || r > static_cast<uint32_t>(t->count)) {
      t->faults.add(Fault::kBadRecord, entry_place(entries[j], h) + " names record " + std::to_string(r) +
                                           ", outside the table of " + std::to_string(t->count) + " records");
      continue;
    }
    uint8_t& times = t->times[r];
    if (times == 0) std::memcpy(t->held_keys.get() + r * kl, base + entries[j] + 4, kl);
    if (times == 1) t->faults.add(Fault::kListedTwice, "record " + std::to_string(r) + " listed twice");
    if (times < 255) times++;
  }
  if (h.unique != 0) {
    t->by_key = entries;
    std::vector<uint64_t>& by_key = t->by_key;
    std::stable_sort(by_key.begin(), by_key.end(),
                     [&](uint64_t a, uint64_t b) { return compare_keys(h, base + a + 4, base + b + 4) < 0; });
    for (size_t j = 1; j < by_key.size(); j++)
      if (compare_keys(h, base + by_key[j - 1] + 4, base + by_key[j] + 4) == 0 &&
          (j < 2 || compare_keys(h, base + by_key[j - 2] + 4, base + by_key[j] + 4) != 0))
        t->faults.add(Fault::kDuplicate, "key " + mark(base + by_key[j] + 4) + " listed twice");
  }
}

// Checks one index: prints its result line(s) on standard output. kDone when sound,
// kFailed when faulty or when it could not be checked (said on standard error).
int check_index(const std::string& name, const Encoding* code_page) {
  char completed[U4NAME_MAX + 8];
  u4name_ext(completed, name.c_str(), ".NDX");
  const std::string shown = shown_name(completed);

  clear_reports();
  const int16_t x = i4open(name.c_str());
  if (x < 0) {
    std::vector<Report> opened = reports();
    clear_reports();
    // A file that is not there (or cannot be opened at all) is said as every command
    // says it; a file that opens but is no sound index is a fault of its header.
    if (!opened.empty() && opened.front().number == 120) {
      say(name, reason(opened.front()));
      return kFailed;
    }
    std::string bad, why;
    if (!header_fault(shown, opened.empty() ? "the index cannot be opened" : reason(opened.front()), &bad, &why)) {
      say(name, why);
      return kFailed;
    }
    Faults faults;
    faults.add(Fault::kHeader, bad);
    std::fputs(faults.lines(shown).c_str(), stdout);
    return kFailed;
  }
  const std::string engine_name = index_name(x);
  const char kind = i3index(x)->key_kind;

  // The table and its indexes stay locked while they are read, so that no other
  // program changes them in between.
  clear_reports();
  if (d4lock_all(1, 1) < 0) return fail(table_name(), "cannot be locked");
  // A pack, index or reindex that put a new file in place while check waited for the
  // lock leaves the engine holding the old one, which the walk of the file by its name
  // would not be reading.
  if (!still_named(d4ptr()->file, d4ptr()->name) || !still_named(i3index(x)->file, i3index(x)->name)) {
    d4unlock(-1);
    say(shown, "was replaced (rebuilt or packed) while check waited for its lock; run check again");
    return kFailed;
  }
  TreeCheck tree;
  tree.path = resolved(shown);
  const int32_t count = tree.count = d4reccount();
  const int16_t key_length = i3h_key_length(i3index(x));

  // The file is read and walked on a worker while the engine computes every record's
  // key here, into a list by record number; the two are compared once both are done.
  // What goes wrong is said afterwards, in the order the steps have: the file, its
  // header, the table's record count, then the records.
  const size_t kl = static_cast<size_t>(key_length > 0 ? key_length : 0);
  std::unique_ptr<uint8_t[]> keys;
  if (count >= 0) {
    // Written in full before it is read, so not cleared.
    tree.keys_size = (static_cast<size_t>(count) + 1) * kl;
    keys.reset(new uint8_t[tree.keys_size]);
    tree.keys = keys.get();
    large_pages(tree.keys, tree.keys_size);
  }
  int32_t failed = 0;  // the record whose read or key failed
  bool read_failed = false;
  {
    std::jthread worker([&tree] {
      try {
        check_tree(&tree);
      } catch (...) {
        tree.error = std::current_exception();
      }
    });
    if (count >= 0) {
      for (int32_t r = 1; r <= count; r++) {
        clear_reports();
        if (d4go(r) != 0) {
          failed = r;
          read_failed = true;
          break;
        }
        clear_reports();
        const uint8_t* key = i4key(x);
        if (key == nullptr) {
          failed = r;
          break;
        }
        std::memcpy(keys.get() + static_cast<size_t>(r) * kl, key, kl);
      }
    }
  }
  if (tree.error) std::rethrow_exception(tree.error);
  if (!tree.why.empty()) {
    say(name, tree.why);
    return kFailed;
  }
  Faults& faults = tree.faults;
  if (!tree.bad.empty()) {
    faults.add(Fault::kHeader, tree.bad);
    std::fputs(faults.lines(engine_name).c_str(), stdout);
    return kFailed;
  }
  if (count < 0) return fail(table_name(), "its record count cannot be read");
  if (failed > 0 && read_failed) return fail(table_name(), "record " + std::to_string(failed) + " cannot be read");
  if (failed > 0) return fail(table_name(), "the key of record " + std::to_string(failed) + " cannot be computed");

  const NdxHeader& h = tree.walk.header;
  const uint8_t* base = tree.file.data.get();
  const std::function<std::string(const uint8_t*)> describe = [&](const uint8_t* key) {
    return describe_key(key, h, kind, code_page);
  };
  faults.rewrite([&](const std::string& text) { return describe_marks(text, base, describe); });
  const std::vector<uint64_t>& by_key = tree.by_key;
  // Judges record r, whose current key is key, against the entries.
  const auto judge = [&](int32_t r, const uint8_t* key) {
    if (tree.times[r] > 0) {
      const uint8_t* held = tree.held_keys.get() + static_cast<size_t>(r) * static_cast<size_t>(h.key_length);
      if (compare_keys(h, held, key) != 0)
        faults.add(Fault::kStale, "stale key for record " + std::to_string(r) + ": the index holds " + describe(held) +
                                      ", the record has " + describe(key));
      return;
    }
    if (h.unique != 0) {
      const auto at = std::lower_bound(by_key.begin(), by_key.end(), key, [&](uint64_t e, const uint8_t* k) {
        return compare_keys(h, base + e + 4, k) < 0;
      });
      if (at != by_key.end() && compare_keys(h, base + *at + 4, key) == 0) return;
    }
    faults.add(Fault::kMissing, "missing key for record " + std::to_string(r) + ": " + describe(key));
  };
  if (static_cast<size_t>(h.key_length) == kl) {
    for (int32_t r = 1; r <= count; r++) judge(r, keys.get() + static_cast<size_t>(r) * kl);
  } else {
    // The file's keys are not as long as the engine's (another program rewrote the
    // index after it was opened): each record's key is computed again and compared as
    // the engine gives it.
    for (int32_t r = 1; r <= count; r++) {
      if (go_record(r) != kDone) return kFailed;
      clear_reports();
      const uint8_t* key = i4key(x);
      if (key == nullptr) return fail(table_name(), "the key of record " + std::to_string(r) + " cannot be computed");
      judge(r, key);
    }
  }
  i4unlock(x);
  d4unlock(-1);

  if (faults.any()) {
    std::fputs(faults.lines(engine_name).c_str(), stdout);
    return kFailed;
  }
  std::printf("%s: sound, %s, %s\n", engine_name.c_str(),
              plural(static_cast<int64_t>(tree.walk.entries.size()), "key", "keys").c_str(),
              plural(tree.walk.levels, "level", "levels").c_str());
  return kDone;
}

int run(const CheckArgs& a) {
  if (!start_engine(kReadArena)) return kFailed;
  d4lock_mode(0);
  if (open_table_read(a.table) < 0) return kFailed;
  cache_records();
  Encoding text;
  const bool converts = open_own_encoding(&text);
  int status = kDone;
  // A table cut short is a problem of the table, said before its indexes are checked.
  Extent extent;
  if (!table_extent(&extent)) return kFailed;
  if (extent.cut_short()) {
    std::printf("%s: %s\n", table_name().c_str(), cut_short_reason(extent).c_str());
    status = kFailed;
  }
  for (const std::string& name : a.indexes)
    if (check_index(name, converts ? &text : nullptr) != kDone) status = kFailed;
  // Temporary files of writers that ended without removing them (the next writing
  // command removes them).
  for (const Leftover& l : leftovers(a.table))
    std::printf("%s: a temporary file left by process %ld, which has ended\n", l.path.c_str(), l.process);
  return status;
}

}  // namespace

void add_check(CLI::App& app, int* status) {
  auto args = std::make_shared<CheckArgs>();
  auto* sub = app.add_subcommand("check", "Verify indexes against themselves and their table; writes nothing");
  sub->add_option("TABLE", args->table, "The table (.DBF)")->required();
  sub->add_option("INDEX", args->indexes, "The indexes (.NDX) of the table to check")->required();
  sub->footer(
      "Checks a sound header; every page reached once from the root and inside the file; key\n"
      "counts within a page; keys in order; each branch key equal to the last key below it;\n"
      "every record's current key present once and pointing at it; no entry naming a record\n"
      "outside the table; in a unique index each key once. Prints \"NAME: sound, N keys, L\n"
      "levels\", or one line per kind of fault with its count and up to 5 instances.\n"
      "Exit status 1 when any index has a fault.");
  sub->callback([status, args] { *status = run(*args); });
}

}  // namespace dbtk
