// Fuzz target for tblmake: arbitrary definition bytes through the whole program, in
// a private directory. Every input must end in exactly one of: a sound table (and
// memo file) with nothing printed, or one message, exit status 1 and no file. The
// same bytes handed over one at a time must give the same outcome.
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "parser.h"
#include "scan.h"
#include "tblmake.h"

namespace fs = std::filesystem;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A directory of upper-case letters, digits and hyphens only, since the memo file's
// name is the table file's whole path upper-cased.
const fs::path& work_dir() {
  static fs::path dir;
  if (dir.empty()) {
    for (int i = 0;; i++) {
      dir = fs::temp_directory_path() / ("TBLMAKE-FUZZ-" + std::to_string(::getpid()) + "-" + std::to_string(i));
      std::error_code ec;
      if (fs::create_directory(dir, ec)) break;
      check(i < 100);
    }
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
  }
  return dir;
}

struct OneByOne {
  const uint8_t* data;
  size_t size, pos = 0;
  static long read(void* ctx, uint8_t* buf, size_t n) {
    OneByOne* m = static_cast<OneByOne*>(ctx);
    if (n == 0 || m->pos == m->size) return 0;
    buf[0] = m->data[m->pos++];
    return 1;
  }
};

uint32_t get16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& dir = work_dir();
  const fs::path def = dir / "def", table = dir / "t.dbf", memo = dir / "T.DBT";
  {
    std::ofstream out(def, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    check(out.good());
  }
  const std::string def_s = def.string(), table_arg = (dir / "t").string();
  const char* argv[] = {"tblmake", def_s.c_str(), table_arg.c_str()};
  std::string out, err;
  const int status = tblmake::run(3, argv, out, err);

  // The same definition parsed from memory, one byte a read.
  OneByOne bytes{data, size};
  tblmake::Source src;
  src.read = OneByOne::read;
  src.ctx = &bytes;
  tblmake::Diag diag;
  tblmake::FieldList fields;
  const bool parsed = tblmake::parse_definition(src, fields, diag);

  size_t entries = 0;
  for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) entries++;

  if (status == 0) {
    check(parsed && out.empty() && err.empty());
    const std::string t = slurp(table);
    check(t.size() >= 34);
    const uint32_t header_length = get16(t, 8), record_length = get16(t, 10);
    check(header_length == t.size() - 1 && (header_length - 33) % 32 == 0);
    check(t[t.size() - 2] == '\x0D' && t[t.size() - 1] == '\x1A');
    uint32_t sum = 1, n = 0;
    bool memo_field = false;
    for (const tblmake::FieldNode* f = fields.first(); f != nullptr; f = f->next, n++) {
      check(std::memcmp(t.data() + 32 + 32 * n, f->image, 32) == 0);
      check(f->image[10] == 0 && f->image[0] != 0 && std::strchr("CNDLM", f->image[11]) != nullptr);
      sum += tblmake::field_length(f->image);
      memo_field = memo_field || f->image[11] == 'M';
    }
    check(32 * n + 33 == header_length && sum == record_length);
    check(static_cast<uint8_t>(t[0]) == (memo_field ? 0x83 : 0x03));
    check(entries == (memo_field ? 3u : 2u));
    if (memo_field) check(slurp(memo).size() == 513);
  } else {
    check(status == 1 && !parsed);
    check(out.empty() != err.empty());
    check(out == diag.out && err == diag.err);
    if (!err.empty()) check(err == "NULL in input\n");
    if (!out.empty()) check(out.rfind("Error in line ", 0) == 0 || out == "Error:  Out of memory\n\n");
    check(out.empty() || out.back() == '\n');
    check(entries == 1);  // the definition only
  }
  std::error_code ec;
  fs::remove(table, ec);
  fs::remove(memo, ec);
  return 0;
}
