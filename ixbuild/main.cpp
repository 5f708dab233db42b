// ixbuild: builds an index file for a table from an index expression.
#include <cstdio>
#include <cstdlib>

#include "base/base.h"
#include "index/index.h"
#include "table/table.h"

namespace {

const char kUsage[] = "Usage:  ixbuild <database> <index file name> <index expression> [unique]\n";

// The program's error hook: internal failures end the program at once; every other
// report returns to the engine, whose failure reaches main as a negative result.
int16_t hook(int16_t number, const char* const* /*texts*/) {
  if (number == 900 || number == 920 || number == 950) {
    std::fputs("Error:  Internal failure\n", stdout);
    std::fflush(stdout);
    std::exit(1);
  }
  return 1;
}

bool is_unique(const char* word) {
  const char* want = "unique";
  for (int i = 0;; i++) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != want[i]) return false;
    if (c == '\0') return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int16_t unique = 0;
  if (argc == 5 && is_unique(argv[4])) {
    unique = 1;
  } else if (argc != 4) {
    std::fputs(kUsage, stdout);
    return 1;
  }
  u4error_hook(hook);
  if (d4open(argv[1]) < 0) {
    std::printf("Error:  Could not open database file %s\n", argv[1]);
    return 1;
  }
  if (i4create(argv[2], argv[3], unique, 0, nullptr) < 0) {
    std::fputs("Error:  Could not create the index file\n", stdout);
    return 1;
  }
  return 0;
}
