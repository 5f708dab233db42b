// tblshow: reads a table file's 32-byte header and its 32-byte field descriptors and
// prints them, touching nothing else of the file.
#include "tblshow.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// Table file header (offset 0, 32 bytes):
//   0  1 byte   version byte (3, or 131 with memo fields)
//   1  1 byte   year of last update, less 1900
//   2  1 byte   month of last update
//   3  1 byte   day of last update
//   4  32-bit   record count (signed)
//   8  16-bit   header length: offset of record 1
//  10  16-bit   record length
//  12  20 bytes reserved
// Field descriptor (32 bytes each from offset 32, ended by a slot starting 0x0D):
//   0  11 bytes name, zero-padded
//  11  1 byte   type letter
//  12  4 bytes  reserved
//  16  1 byte   length (low byte of a 16-bit length for every type but "N")
//  17  1 byte   decimal places for "N" (high byte of the length otherwise)
//  18  14 bytes reserved
constexpr size_t slot_size = 32;
constexpr uint8_t terminator = 0x0D;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

int32_t get32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_but_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

void print_field(const uint8_t* d, std::FILE* out) {
  char name[12] = {};
  for (int i = 0; i < 11 && d[i] != 0; i++) name[i] = static_cast<char>(d[i]);
  const char type = static_cast<char>(d[11]);
  if (type == 'N')
    std::fprintf(out, "    %-11s%-4c %3u %3u\n", name, type, unsigned{d[16]}, unsigned{d[17]});
  else
    std::fprintf(out, "    %-11s%-4c %3u\n", name, type, unsigned{get16(d + 16)});
}

}  // namespace

std::string tblshow_name(const std::string& arg) {
  if (arg.find('.') != std::string::npos) return arg;
  return arg + (!arg.empty() && arg[0] >= 'A' && arg[0] <= 'Z' ? ".DBF" : ".dbf");
}

// Names on the old system were case-insensitive; here a name that does not exist is
// matched against its directory's entries ignoring the case of ASCII letters, one
// path component at a time. Among several variants the first in byte order wins, so
// the choice does not depend on the order the directory happens to list them in.
// The same lookup is written four times on purpose, once in each program that must
// read the formats on its own: engine/base/sys_posix.cpp (resolve, for the engine and
// ixbuild), tblmake/names.cpp (find_path), tblshow/tblshow.cpp (tblshow_find) and
// ixshow/ixshow.cpp (ixshow_find). A change to the rule belongs in all four.
std::string tblshow_find(const std::string& name) {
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

int tblshow_dump(std::FILE* in, const char* name, std::FILE* out) {
  uint8_t header[slot_size];
  if (std::fread(header, 1, slot_size, in) != slot_size) {
    std::fputs("Read error\n", out);
    return 1;
  }
  std::fprintf(out, "Header for %s\n", name);
  std::fprintf(out, "    Dbf id:            %u\n", unsigned{header[0]});
  std::fprintf(out, "    Last update:       %u/%u/%u\n", unsigned{header[2]}, unsigned{header[3]},
               unsigned{header[1]} + 1900);
  std::fprintf(out, "    Data offset:       %u\n", unsigned{get16(header + 8)});
  std::fprintf(out, "    Record size:       %u\n", unsigned{get16(header + 10)});
  std::fprintf(out, "    Number of records: %ld\n\n", long{get32(header + 4)});
  std::fprintf(out, "Structure dump for %s\n\n", name);
  std::fputs("    NAME       TYPE LEN DEC\n", out);
  std::fputs("    ---------- ---- --- ---\n", out);

  // The list ends at the terminator slot or at a slot the file cannot fill; the
  // header length is not used to find it. The count is 32-bit so that a file with
  // more descriptors than any table can have still gets a true count.
  int32_t fields = 0;
  uint8_t descriptor[slot_size];
  while (std::fread(descriptor, 1, slot_size, in) == slot_size && descriptor[0] != terminator) {
    print_field(descriptor, out);
    fields++;
  }
  std::fprintf(out, "\n    Number of fields:  %d\n", static_cast<int>(fields));
  return 0;
}

int tblshow_run(int argc, const char* const* argv, std::FILE* out) {
  if (argc != 2) {
    std::fputs("Usage:  tblshow <filename>\n", out);
    return 1;
  }
  const std::string name = tblshow_name(argv[1]);
  const std::string path = tblshow_find(name);
  // A directory opens for reading on some systems but is no table file.
  std::error_code ec;
  std::FILE* in = std::filesystem::is_directory(path, ec) ? nullptr : std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    std::fprintf(out, "Error opening %s\n", name.c_str());
    return 1;
  }
  const int status = tblshow_dump(in, name.c_str(), out);
  std::fclose(in);
  return status;
}
