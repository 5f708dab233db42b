// Fuzz target: the input is an expression text. It is compiled against a fixed table
// with a field of every type (and two damaged fields: a date of 3 bytes, a number whose
// decimals exceed its length) and evaluated on a few records in raw, value and key
// form. Only results or reported errors may come out.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "expr/expr.h"
#include "table/table.h"

namespace {

struct Field {
  const char* name;
  char type;
  int length;
  int decimals;
};

const Field kFields[] = {
    {"NAME", 'C', 10, 0},  {"AMOUNT", 'N', 8, 2}, {"BIRTH", 'D', 8, 0}, {"FLAG", 'L', 1, 0},   {"COUNT", 'F', 4, 0},
    {"NOTES", 'M', 10, 0}, {"SHORTD", 'D', 3, 0}, {"ODD", 'N', 2, 5},   {"WIDE", 'C', 300, 0}, {"DATE", 'D', 8, 0},
};

const char* kRecords[] = {
    " smith       -12.5019880229T  42          198  ",
    "*JONES     ********19881332y-1.5          ab   99999999",
    "                                                       ",
    " \xff\x80zz         1e30099991231F9999          000  00010101",
};

int16_t g_table = -1, g_other = -1;

void write_table(const std::string& file, const std::vector<Field>& fields, int records) {
  int record_length = 1;
  for (const auto& f : fields) record_length += f.length;
  std::string b(32, '\0');
  b[0] = 3;
  b[4] = static_cast<char>(records);
  int header = 32 + 32 * static_cast<int>(fields.size()) + 1;
  b[8] = static_cast<char>(header & 0xFF);
  b[9] = static_cast<char>(header >> 8);
  for (const auto& f : fields) {
    std::string d(32, '\0');
    std::memcpy(d.data(), f.name, std::strlen(f.name));
    d[11] = f.type;
    d[16] = static_cast<char>(f.length & 0xFF);
    d[17] = static_cast<char>(f.type == 'C' ? f.length >> 8 : f.decimals);
    b += d;
  }
  b += '\x0D';
  for (int r = 0; r < records; r++) b += std::string(static_cast<size_t>(record_length), ' ');
  std::ofstream(file, std::ios::binary) << b;
}

bool set_up() {
  auto dir = std::filesystem::temp_directory_path() / ("expr_fuzz_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string main_table = (dir / "PEOPLE.DBF").string(), other = (dir / "CUST.DBF").string();
  write_table(main_table, std::vector<Field>(std::begin(kFields), std::end(kFields)), 2);
  write_table(other, {{"ID", 'N', 4, 0}, {"NAME", 'C', 12, 0}}, 1);
  u4error_hook(nullptr);
  g_other = d4open(other.c_str());
  g_table = d4open(main_table.c_str());
  std::filesystem::remove_all(dir);  // the files stay open
  return g_table >= 0 && g_other >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  if (!ready || size > 4000) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  d4select(g_table);
  uint8_t* code = nullptr;
  int16_t length = e4parse(text.c_str(), &code);
  if (length < 0) return 0;
  TableState* t = d3table(g_table);
  for (const char* r : kRecords) {
    std::string record(r);
    record.resize(t->record_length, ' ');
    std::memcpy(t->record, record.data(), t->record_length);
    for (auto form : {e4vary, e4value, e4key}) {
      uint8_t* v = form(code);
      if (v != nullptr && (e4length() < 0 || e4length() > g_engine.work_size)) __builtin_trap();
    }
  }
  u4free(code);
  return 0;
}
