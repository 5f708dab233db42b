// A second writer for the tests of dbtk's writing commands: a small program on the
// engine alone that appends records one at a time the way any program on the engine
// does (append lock, key maintenance, counted, let go), beside dbtk processes.
//
//   dbtk_engine_writer TABLE PREFIX COUNT INDEX...
// appends COUNT records whose first field (character) holds PREFIX-NNNNN and whose
// second field (numeric) holds NNNNN + 0.25, every named index following. Exit 0, or 1
// after printing the first engine report.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/base.h"
#include "index/index.h"
#include "table/table.h"

namespace {

int16_t print_report(int16_t number, const char* const* texts) {
  std::fprintf(stderr, "dbtk_engine_writer: error %d", number);
  for (const char* const* t = texts; t && *t; t++) std::fprintf(stderr, " %s", *t);
  std::fprintf(stderr, "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: dbtk_engine_writer TABLE PREFIX COUNT INDEX...\n");
    return 2;
  }
  u4error_hook(print_report);
  if (d4init_all(10, 10, 60, 3000, 64512) < 0) return 1;
  const int16_t table = d4open(argv[1]);
  if (table < 0) return 1;
  d4select(table);
  for (int i = 4; i < argc; i++)
    if (i4open(argv[i]) < 0) return 1;
  const int count = std::atoi(argv[3]);
  for (int n = 0; n < count; n++) {
    TableState* t = d4ptr();
    d4blank();
    char text[64];
    std::snprintf(text, sizeof text, "%s-%05d", argv[2], n);
    const FieldRecord& name = t->fields[0];
    std::memcpy(t->record + name.offset, text, std::min<size_t>(std::strlen(text), name.length));
    const FieldRecord& amount = t->fields[1];
    // Right-aligned in the field, two decimals (the field is N 10 2 or narrower).
    const std::string number = std::to_string(n) + ".25";
    const size_t width = amount.length, used = std::min(number.size(), width);
    std::memcpy(t->record + amount.offset + (width - used), number.data(), used);
    if (d4append() < 0) return 1;
    // The records on the disk before the header counts them; then every lock let go.
    if (d4write_buffers(table) < 0 || u4sync(d4ptr()->file, d4name()) < 0 || d4write_count() < 0) return 1;
    if (d4unlock(-1) < 0) return 1;
  }
  return 0;
}
