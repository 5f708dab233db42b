// ixshow: reads an index file's 512-byte header and walks its B-tree from the root,
// printing every page it reaches with all of the page's key records.
#include "ixshow.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace {

// Index file header (page 0, 512 bytes):
//   0  32-bit   root page number; the walk starts here
//   4  32-bit   number of pages in the file (printed, not used by the walk)
//   8  32-bit   change counter (not read)
//  12  16-bit   key length
//  14  16-bit   largest number of keys in a page
//  16  16-bit   key type: 0 character, anything else numeric (8-byte double)
//  18  32-bit   key record size; the walk steps by its low 16 bits
//  23  1 byte   unique flag, non-zero for yes
//  24  text     index expression, ended by a zero byte
// Page p is the 512 bytes at p * 512. With n key records of s bytes each:
//   0          32-bit  n
//   4 + i*s    32-bit  key record i: page to its left, 0 for none
//   8 + i*s    32-bit  key record i: table record number
//  12 + i*s    key     key record i: key length bytes of text, or a double
//   4 + n*s    32-bit  page after the last key record, 0 for none
constexpr int64_t page_size = 512;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t getu32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

int32_t get32(const uint8_t* p) { return static_cast<int32_t>(getu32(p)); }

double get_double(const uint8_t* p) {
  return std::bit_cast<double>(static_cast<uint64_t>(getu32(p)) | static_cast<uint64_t>(getu32(p + 4)) << 32);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_but_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// What the walk takes from the header.
struct Layout {
  bool numeric;
  uint16_t key_length;
  uint16_t record_size;  // s
  int64_t key_bytes() const { return numeric ? 8 : key_length; }
};

// One page on the path from the root, with its own buffer, and the pointer of the
// page to be followed next (0 to n, n being the page after the last key record).
struct Frame {
  int32_t page;
  int32_t count;
  int32_t next = 0;
  std::unique_ptr<uint8_t[]> bytes;
  int32_t pointer(int32_t i, const Layout& l) const { return get32(bytes.get() + 4 + int64_t{i} * l.record_size); }
};

class Walk {
 public:
  Walk(std::FILE* in, std::FILE* out, Layout layout) : in_(in), out_(out), layout_(layout) {}

  // Prints the page `root` and everything below it in pre-order: a page, then all
  // that lies under its first pointer, then under its second, and so on. Returns 0,
  // or 1 after a message.
  int run(int32_t root) {
    if (!enter(root)) return 1;
    while (!path_.empty()) {
      Frame& f = path_.back();
      if (f.next > f.count) {
        on_path_.erase(f.page);
        path_.pop_back();
        continue;
      }
      const int32_t child = f.pointer(f.next++, layout_);
      if (child == 0) continue;
      // In a sound tree every page hangs below exactly one pointer. A pointer up to
      // a page on the current path would walk the same loop for ever, and pages that
      // share children are printed once per path, which grows with the power of
      // the depth; both stop the walk at the second arrival.
      if (on_path_.count(child) != 0) {
        std::fprintf(out_, "Error in page number %ld: pointer to page %ld leads back up the tree\n", long{f.page},
                     long{child});
        return 1;
      }
      if (seen_.count(child) != 0) {
        std::fprintf(out_, "Error in page number %ld: pointer to page %ld reaches it a second time\n", long{f.page},
                     long{child});
        return 1;
      }
      if (!enter(child)) return 1;
    }
    return 0;
  }

 private:
  // Reads page p, checks that its key records lie inside it, prints its lines and
  // puts it on the path. False after a message.
  bool enter(int32_t p) {
    auto bytes = std::make_unique<uint8_t[]>(page_size);
    const int64_t offset = int64_t{p} * page_size;
    if (p < 0 || offset > LONG_MAX || std::fseek(in_, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fread(bytes.get(), 1, page_size, in_) != page_size) {
      std::fprintf(out_, "Error reading page number %ld\n", long{p});
      return false;
    }
    const uint8_t* b = bytes.get();
    const int32_t n = get32(b);
    // A page needs 4 bytes of count, n key records of s bytes each holding two
    // 32-bit numbers and the key, and 4 bytes of last pointer. A count that is
    // negative or does not fit, or records too small for their key, would send
    // the reads outside the page.
    const int64_t s = layout_.record_size;
    if (n < 0 || (n > 0 && (s < 8 + layout_.key_bytes() || 8 + int64_t{n} * s > page_size))) {
      std::fprintf(out_, "Error in page number %ld: %ld key records of %ld bytes do not fit in the page\n", long{p},
                   long{n}, long{s});
      return false;
    }
    Frame f{p, n, 0, std::move(bytes)};
    std::fprintf(out_, "\nPage number %ld contains %ld key records then points to page %ld\n", long{p}, long{n},
                 long{f.pointer(n, layout_)});
    std::fputs("    LEFT PAGE   DBF RECORD   KEY\n", out_);
    for (int32_t i = 0; i < n; i++) {
      const uint8_t* r = b + 4 + int64_t{i} * s;
      std::fprintf(out_, "   %10ld   %10ld   ", long{get32(r)}, long{get32(r + 4)});
      if (layout_.numeric)
        std::fprintf(out_, "%e\n", get_double(r + 8));
      else
        std::fprintf(out_, "%.*s\n", int{layout_.key_length}, reinterpret_cast<const char*>(r + 8));
    }
    seen_.insert(p);
    on_path_.insert(p);
    path_.push_back(std::move(f));
    return true;
  }

  std::FILE* in_;
  std::FILE* out_;
  Layout layout_;
  std::vector<Frame> path_;
  std::unordered_set<int32_t> on_path_;
  std::unordered_set<int32_t> seen_;
};

}  // namespace

std::string ixshow_name(const std::string& arg) {
  if (arg.find('.') != std::string::npos) return arg;
  return arg + (!arg.empty() && arg[0] >= 'A' && arg[0] <= 'Z' ? ".NDX" : ".ndx");
}

// Names on the old system were case-insensitive; here a name that does not exist is
// matched against its directory's entries ignoring the case of ASCII letters, one
// path component at a time. Among several variants the first in byte order wins, so
// the choice does not depend on the order the directory happens to list them in.
// The same lookup is written four times on purpose, once in each program that must
// read the formats on its own: engine/base/sys_posix.cpp (resolve, for the engine and
// ixbuild), tblmake/names.cpp (find_path), tblshow/tblshow.cpp (tblshow_find) and
// ixshow/ixshow.cpp (ixshow_find). A change to the rule belongs in all four.
std::string ixshow_find(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path given(name);
  if (name.empty() || fs::exists(given, ec)) return name;
  fs::path found = given.root_path();
  for (const fs::path& part : given.relative_path()) {
    const std::string text = part.string();
    fs::path next = found / part;
    if (text.empty() || text == "." || text == ".." || fs::exists(next, ec)) {
      found = next;
      continue;
    }
    std::vector<std::string> matches;
    for (fs::directory_iterator it(found.empty() ? fs::path(".") : found, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::string entry = it->path().filename().string();
      if (same_but_case(entry, text)) matches.push_back(std::move(entry));
    }
    if (matches.empty()) return name;
    found /= *std::min_element(matches.begin(), matches.end());
  }
  return found.string();
}

int ixshow_dump(std::FILE* in, const char* name, std::FILE* out) {
  uint8_t header[page_size];
  if (std::fread(header, 1, page_size, in) != page_size) {
    std::fputs("Read error\n", out);
    return 1;
  }
  const Layout layout{get16(header + 16) != 0, get16(header + 12), get16(header + 18)};
  const uint8_t* expr = header + 24;
  const uint8_t* expr_end = std::find(expr, static_cast<const uint8_t*>(header + page_size), uint8_t{0});
  std::fprintf(out, "Header for %s\n", name);
  std::fprintf(out, "    Root page:           %ld\n", long{get32(header)});
  std::fprintf(out, "    Pages in file:       %ld\n", long{get32(header + 4)});
  std::fprintf(out, "    Size of key:         %u\n", unsigned{layout.key_length});
  std::fprintf(out, "    Max keys in page:    %u\n", unsigned{get16(header + 14)});
  std::fprintf(out, "    Key type:            %c\n", layout.numeric ? 'N' : 'C');
  std::fprintf(out, "    Size of key record:  %ld\n", long{get32(header + 18)});
  std::fprintf(out, "    Unique:              %s\n", header[23] != 0 ? "Yes" : "No");
  std::fprintf(out, "    Key name:            %.*s\n", static_cast<int>(expr_end - expr),
               reinterpret_cast<const char*>(expr));
  return Walk(in, out, layout).run(get32(header));
}

int ixshow_run(int argc, const char* const* argv, std::FILE* out) {
  if (argc != 2) {
    std::fputs("Usage:  ixshow <filename>\n", out);
    return 1;
  }
  const std::string name = ixshow_name(argv[1]);
  const std::string path = ixshow_find(name);
  // A directory opens for reading on some systems but is no index file.
  std::error_code ec;
  std::FILE* in = std::filesystem::is_directory(path, ec) ? nullptr : std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    std::fprintf(out, "Error opening %s\n", name.c_str());
    return 1;
  }
  const int status = ixshow_dump(in, name.c_str(), out);
  std::fclose(in);
  return status;
}
