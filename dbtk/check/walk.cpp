// The checker's own walk over an index file's bytes: the header's fields judged, then
// every page from the root visited once, each bound checked before it is used.
#include "check/walk.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/base.h"
#include "index/index.h"

namespace dbtk {
namespace {

// Index file layout (512-byte pages; page k at 512 x k; little-endian):
//   header (page 0): root 0/32, page count 4/32, change counter 8/32, key length 12/16,
//     keys per page 14/16, key type 16/16 (0 text, 1 number or date as a double),
//     entry size 18/16, unique 22/16 (0x0100), expression 24/256 (zero-padded);
//   pages 1 and up: key count 0/32, then entries of entry size bytes from offset 4, each
//     child page 0/32 (0 in every leaf entry), record 4/32 (0 in branches), key 8; a
//     branch holds one more child after its last key. A page is a leaf when the child
//     of its first entry is 0.
constexpr size_t kPage = 512;

struct Label {
  const char* one;
  const char* many;
};
constexpr Label kLabels[] = {
    {"damaged header", "damaged header"},
    {"child page outside the file", "child pages outside the file"},
    {"page reached twice", "pages reached twice"},
    {"key count past its page", "key counts past their pages"},
    {"key out of order", "keys out of order"},
    {"branch key that is not the last key below it", "branch keys that are not the last key below them"},
    {"entry naming a record outside the table", "entries naming a record outside the table"},
    {"record listed twice", "records listed twice"},
    {"missing key", "missing keys"},
    {"stale key", "stale keys"},
    {"key listed twice in a unique index", "keys listed twice in a unique index"},
    {"leaf entry with a child page", "leaf entries with child pages"},
};
static_assert(sizeof kLabels / sizeof kLabels[0] == static_cast<size_t>(Fault::kKinds));

std::string where(int32_t page, int64_t entry) {
  return "page " + std::to_string(page) + " entry " + std::to_string(entry);
}

}  // namespace

void Faults::add(Fault kind, const std::string& instance) {
  const int k = static_cast<int>(kind);
  counts_[k]++;
  if (instances_[k].size() < 5) instances_[k].push_back(instance);
}

void Faults::rewrite(const std::function<std::string(const std::string&)>& change) {
  for (auto& kept : instances_)
    for (std::string& instance : kept) instance = change(instance);
}

bool Faults::any() const {
  for (int64_t c : counts_)
    if (c > 0) return true;
  return false;
}

std::string Faults::lines(const std::string& name) const {
  std::string out;
  for (int k = 0; k < static_cast<int>(Fault::kKinds); k++) {
    if (counts_[k] == 0) continue;
    out += name + ": " + std::to_string(counts_[k]) + " " + (counts_[k] == 1 ? kLabels[k].one : kLabels[k].many) + ": ";
    for (size_t i = 0; i < instances_[k].size(); i++) out += (i ? "; " : "") + instances_[k][i];
    if (counts_[k] > static_cast<int64_t>(instances_[k].size())) out += "; ...";
    out += '\n';
  }
  return out;
}

int compare_keys(const NdxHeader& h, const uint8_t* a, const uint8_t* b) {
  if (h.key_type == 1) {
    const double x = u4getdouble(a), y = u4getdouble(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const int c = std::memcmp(a, b, static_cast<size_t>(h.key_length));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void large_pages(void* p, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  const auto from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto to = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

std::string resolved(const std::string& name) {
  char found[1024];
  u3resolve(name.c_str(), found, sizeof found);
  return found;
}

bool read_whole(const std::string& path, FileBytes* out, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  const off_t length = ::lseek(fd, 0, SEEK_END);
  out->size = length > 0 ? static_cast<size_t>(length) : 0;
  out->data.reset(new uint8_t[out->size]);
  // The check visits the entries in record order, all over the file: large pages spare
  // it a page-table walk per entry. Asked for before the pages are first touched; only
  // advice, nothing changes when refused.
  large_pages(out->data.get(), out->size);
  size_t at = 0;
  while (at < out->size) {
    const ssize_t n = ::pread(fd, out->data.get() + at, out->size - at, static_cast<off_t>(at));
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

bool header_fault(const std::string& name, const std::string& engine_reason, std::string* fault, std::string* why) {
  FileBytes file;
  if (!read_whole(resolved(name), &file, why)) return false;
  NdxHeader h;
  *fault = read_header(file.bytes(), &h);
  if (fault->empty()) *fault = engine_reason;
  return true;
}

std::string read_header(std::span<const uint8_t> file, NdxHeader* h) {
  if (file.size() < kPage)
    return "the file is shorter than its header page (" + std::to_string(file.size()) + " bytes)";
  const uint8_t* p = file.data();
  h->root = static_cast<int32_t>(u4get32(p));
  h->blocks = static_cast<int32_t>(u4get32(p + 4));
  h->key_length = u4get16(p + 12);
  h->keys_per_block = u4get16(p + 14);
  h->key_type = u4get16(p + 16);
  h->entry_size = u4get16(p + 18);
  h->unique = u4get16(p + 22);
  const void* end = std::memchr(p + 24, 0, 256);
  h->expression.assign(reinterpret_cast<const char*>(p + 24),
                       end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - (p + 24)) : 256);
  auto n = [](int64_t v) { return std::to_string(v); };
  if (h->key_length < 1 || h->key_length > 100) return "key length " + n(h->key_length) + " is outside 1 to 100";
  if (h->key_type != 0 && h->key_type != 1) return "key type " + n(h->key_type) + " is neither 0 (text) nor 1 (number)";
  if (h->key_type == 1 && h->key_length != 8) return "a numeric key of " + n(h->key_length) + " bytes instead of 8";
  if (h->entry_size < 8 + h->key_length || h->entry_size % 4 != 0)
    return "entry size " + n(h->entry_size) + " does not hold a key of " + n(h->key_length) + " bytes";
  if (h->keys_per_block < 1 || h->keys_per_block * h->entry_size + 8 > static_cast<int>(kPage))
    return n(h->keys_per_block) + " keys of " + n(h->entry_size) + " bytes do not fit in a page";
  if (h->blocks < 2 || static_cast<uint64_t>(h->blocks) * kPage > file.size())
    return "page count " + n(h->blocks) + " does not fit the file of " + n(static_cast<int64_t>(file.size())) +
           " bytes";
  if (h->root < 1 || h->root >= h->blocks) return "root page " + n(h->root) + " is outside the file";
  if (h->expression.empty()) return "there is no index expression";
  return "";
}

void walk_tree(std::span<const uint8_t> file, NdxWalk* walk, Faults* faults, const Describe& describe) {
  const NdxHeader& h = walk->header;
  const uint8_t* base = file.data();
  const size_t es = static_cast<size_t>(h.entry_size);
  std::vector<uint8_t> seen(static_cast<size_t>(h.blocks), 0);
  // Room for as many entries as the pages hold, so that the list is never copied while
  // it grows; only the part used is ever touched. read_header has bounded the page
  // count by the file's size.
  walk->entries.reserve(static_cast<size_t>(h.blocks - 1) * static_cast<size_t>(h.keys_per_block));
  const uint8_t* last = nullptr;  // the last leaf key in tree order

  // A branch on the way down: its page, the next child to visit, and how many leaf keys
  // had been seen when its current child was entered.
  struct Frame {
    int32_t page;
    int64_t next;
    int64_t count;
    int depth;
    size_t before;
  };
  std::vector<Frame> stack;

  // Visits a page, named by the entry of from_page that points to it (from_page 0: the
  // header): false when it cannot be entered (a fault says why). Leaves are read at
  // once; a branch is pushed.
  auto visit = [&](int64_t page, int depth, int32_t from_page, int64_t from_entry) -> bool {
    if (page < 1 || page >= h.blocks) {
      const std::string from = from_page == 0 ? "the header" : where(from_page, from_entry);
      faults->add(Fault::kOutside, from + " points to page " + std::to_string(page) +
                                       (page == 0 ? ", the header" : ", outside the file"));
      return false;
    }
    if (seen[static_cast<size_t>(page)]) {
      faults->add(Fault::kTwice, "page " + std::to_string(page) + " reached twice");
      return false;
    }
    seen[static_cast<size_t>(page)] = 1;
    const uint8_t* p = base + static_cast<size_t>(page) * kPage;
    const int64_t count = u4get32(p);
    if (count > h.keys_per_block) {
      faults->add(Fault::kCount, "page " + std::to_string(page) + " holds " + std::to_string(count) +
                                     " keys, more than the " + std::to_string(h.keys_per_block) + " a page holds");
      return false;
    }
    if (!i4block_is_leaf(p)) {  // a branch, by the rule of the engine's descent
      stack.push_back(Frame{static_cast<int32_t>(page), 0, count, depth, walk->entries.size()});
      return true;
    }
    if (depth + 1 > walk->levels) walk->levels = depth + 1;
    for (int64_t i = 0; i < count; i++) {
      const uint8_t* e = p + 4 + static_cast<size_t>(i) * es;
      if (i > 0 && u4get32(e) != 0)
        faults->add(Fault::kLeafChild, where(static_cast<int32_t>(page), i) + " of a leaf names child page " +
                                           std::to_string(u4get32(e)));
      if (last != nullptr && compare_keys(h, last, e + 8) > 0)
        faults->add(Fault::kOrder, "keys out of order at " + where(static_cast<int32_t>(page), i));
      last = e + 8;
      walk->entries.push_back(static_cast<uint64_t>(e + 4 - base));
    }
    return true;
  };

  visit(h.root, 0, 0, 0);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const uint8_t* p = base + static_cast<size_t>(f.page) * kPage;
    if (f.next > 0 && f.next - 1 < f.count && walk->entries.size() > f.before) {
      // The separator of the child just finished is the last key below it.
      const uint8_t* separator = p + 4 + static_cast<size_t>(f.next - 1) * es + 8;
      if (compare_keys(h, separator, last) != 0)
        faults->add(Fault::kSeparator, "branch key at " + where(f.page, f.next - 1) + " is " + describe(separator) +
                                           ", the last key below it " + describe(last));
    }
    if (f.next > f.count) {
      stack.pop_back();
      continue;
    }
    const int64_t child = u4get32(p + 4 + static_cast<size_t>(f.next) * es);
    const int32_t from_page = f.page;
    const int64_t from_entry = f.next;
    f.before = walk->entries.size();
    f.next++;
    const int depth = f.depth + 1;
    visit(child, depth, from_page, from_entry);  // may push, so f is not used after this
  }
}

}  // namespace dbtk
