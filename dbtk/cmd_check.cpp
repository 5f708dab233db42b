// dbtk check: judges indexes against themselves and their table without writing. The
// tree is walked over the file's own bytes (walk.cpp); the engine computes each
// record's key, exactly as key maintenance does.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/base.h"
#include "convert/convert.h"
#include "dbtk.h"
#include "index/index.h"
#include "rows.h"
#include "table/table.h"
#include "walk.h"

namespace dbtk {
namespace {

struct CheckArgs {
  std::string table;
  std::vector<std::string> indexes;
};

// Asks for 2 MB pages over the part of [p, p + size) that they can cover, before the
// memory is first touched. Only advice; nothing changes when refused.
void large_pages(void* p, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  const auto from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto to = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// Reads a whole file, found as the engine finds files. false with *why set when it
// cannot be read.
bool read_whole(const std::string& name, std::vector<uint8_t>* out, std::string* why) {
  char found[1024];
  u3resolve(name.c_str(), found, sizeof found);
  const int fd = ::open(found, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  const off_t length = ::lseek(fd, 0, SEEK_END);
  const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
  // The check visits the entries in record order, all over the file: large pages spare
  // it a page-table walk per entry. Asked for before the pages are first touched; only
  // advice, nothing changes when refused.
  std::vector<uint8_t>().swap(*out);
  out->reserve(size);
  large_pages(out->data(), size);
  out->assign(size, 0);
  size_t at = 0;
  while (at < out->size()) {
    const ssize_t n = ::pread(fd, out->data() + at, out->size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = std::string("cannot be read: ") + (n < 0 ? std::strerror(errno) : "it ended early");
      ::close(fd);
      return false;
    }
    at += static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

std::string plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A key as a person reads it: text in quotes without its trailing blanks, a number, or
// a date (a date key that holds no date shows as "no date").
std::string describe_key(const uint8_t* key, const NdxHeader& h, char kind) {
  if (h.key_type == 0) {
    size_t n = static_cast<size_t>(h.key_length);
    while (n > 0 && key[n - 1] == ' ') n--;
    std::string s = "\"";
    for (size_t i = 0; i < n; i++) s += key[i] < 0x20 ? '?' : static_cast<char>(key[i]);
    return s + "\"";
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

// Checks one index: prints its result line(s) on standard output. kDone when sound,
// kFailed when faulty or when it could not be checked (said on standard error).
int check_index(const std::string& name) {
  char completed[U4NAME_MAX + 8];
  u4name_ext(completed, name.c_str(), ".NDX");
  const std::string shown = shown_name(completed);

  clear_reports();
  const int16_t x = i4open(name.c_str());
  std::vector<uint8_t> file;
  std::string why;
  if (x < 0) {
    std::vector<Report> opened = reports();
    clear_reports();
    // A file that is not there (or cannot be opened at all) is said as every command
    // says it; a file that opens but is no sound index is a fault of its header.
    if (!opened.empty() && opened.front().number == 120) {
      say(name, reason(opened.front()));
      return kFailed;
    }
    if (!read_whole(shown, &file, &why)) {
      say(name, why);
      return kFailed;
    }
    NdxHeader h;
    std::string bad = read_header(file, &h);
    if (bad.empty() && !opened.empty()) bad = reason(opened.front());
    if (bad.empty()) bad = "the index cannot be opened";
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
  if (!read_whole(shown, &file, &why)) {
    say(name, why);
    return kFailed;
  }
  NdxWalk walk;
  Faults faults;
  const std::string bad = read_header(file, &walk.header);
  if (!bad.empty()) {
    faults.add(Fault::kHeader, bad);
    std::fputs(faults.lines(engine_name).c_str(), stdout);
    return kFailed;
  }
  const NdxHeader& h = walk.header;
  const auto describe = [&](const uint8_t* key) { return describe_key(key, h, kind); };
  walk_tree(file, &walk, &faults, describe);

  // Every entry's record, and the entry of each record.
  const int32_t count = d4reccount();
  if (count < 0) return fail(table_name(), "its record count cannot be read");
  // The key of each record's first entry, by record number: the entries are met in key
  // order, which is random in record order, and copying the keys out once here costs
  // far less than fetching each from all over the file while the records are read in
  // order below (at most the file's size again).
  const size_t kl = static_cast<size_t>(h.key_length);
  // Written before it is read (times says which records have one), so not cleared.
  const size_t held_size = (static_cast<size_t>(count) + 1) * kl;
  std::unique_ptr<uint8_t[]> held_keys(new uint8_t[held_size]);
  large_pages(held_keys.get(), held_size);
  std::vector<uint8_t> times(static_cast<size_t>(count) + 1, 0);
  const uint8_t* base = file.data();
  for (size_t j = 0; j < walk.entries.size(); j++) {
    const uint32_t r = u4get32(base + walk.entries[j]);
    if (r < 1 || r > static_cast<uint32_t>(count)) {
      faults.add(Fault::kBadRecord, entry_place(walk.entries[j], h) + " names record " + std::to_string(r) +
                                        ", outside the table of " + std::to_string(count) + " records");
      continue;
    }
    if (times[r] == 0) std::memcpy(held_keys.get() + r * kl, base + walk.entries[j] + 4, kl);
    if (times[r] == 1) faults.add(Fault::kListedTwice, "record " + std::to_string(r) + " listed twice");
    if (times[r] < 255) times[r]++;
  }
  const bool unique = h.unique != 0;
  std::vector<uint64_t> by_key;  // unique indexes: the entries sorted by key
  if (unique) {
    by_key = walk.entries;
    std::stable_sort(by_key.begin(), by_key.end(),
                     [&](uint64_t a, uint64_t b) { return compare_keys(h, base + a + 4, base + b + 4) < 0; });
    for (size_t j = 1; j < by_key.size(); j++)
      if (compare_keys(h, base + by_key[j - 1] + 4, base + by_key[j] + 4) == 0 &&
          (j < 2 || compare_keys(h, base + by_key[j - 2] + 4, base + by_key[j] + 4) != 0))
        faults.add(Fault::kDuplicate, "key " + describe(base + by_key[j] + 4) + " listed twice");
  }
  for (int32_t r = 1; r <= count; r++) {
    if (go_record(r) != kDone) return kFailed;
    clear_reports();
    const uint8_t* key = i4key(x);
    if (key == nullptr) return fail(table_name(), "the key of record " + std::to_string(r) + " cannot be computed");
    if (times[r] > 0) {
      const uint8_t* held = held_keys.get() + static_cast<size_t>(r) * kl;
      if (compare_keys(h, held, key) != 0)
        faults.add(Fault::kStale, "stale key for record " + std::to_string(r) + ": the index holds " + describe(held) +
                                      ", the record has " + describe(key));
      continue;
    }
    if (unique) {
      const auto at = std::lower_bound(by_key.begin(), by_key.end(), key, [&](uint64_t e, const uint8_t* k) {
        return compare_keys(h, base + e + 4, k) < 0;
      });
      if (at != by_key.end() && compare_keys(h, base + *at + 4, key) == 0) continue;
    }
    faults.add(Fault::kMissing, "missing key for record " + std::to_string(r) + ": " + describe(key));
  }
  i4unlock(x);
  d4unlock(-1);

  if (faults.any()) {
    std::fputs(faults.lines(engine_name).c_str(), stdout);
    return kFailed;
  }
  std::printf("%s: sound, %s, %s\n", engine_name.c_str(),
              plural(static_cast<int64_t>(walk.entries.size()), "key", "keys").c_str(),
              plural(walk.levels, "level", "levels").c_str());
  return kDone;
}

int run(const CheckArgs& a) {
  if (!start_engine(kReadArena)) return kFailed;
  d4lock_mode(0);
  if (open_table(a.table) < 0) return kFailed;
  cache_records();
  int status = kDone;
  for (const std::string& name : a.indexes)
    if (check_index(name) != kDone) status = kFailed;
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
