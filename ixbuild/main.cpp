// ixbuild: builds an index file for a table from an index expression.
#include <csignal>
#include <cstdio>

#include "base/base.h"
#include "hook.h"
#include "index/index.h"
#include "index/replace.h"
#include "table/table.h"

namespace {
const char kUsage[] = "Usage:  ixbuild <database> <index file name> <index expression> [unique]\n";
}  // namespace

int main(int argc, char** argv) {
  int16_t unique = 0;
  if (argc == 5 && ixbuild_is_unique(argv[4])) {
    unique = 1;
  } else if (argc != 4) {
    std::fputs(kUsage, stdout);
    return 1;
  }
  // Past the file size limit a write then fails and is reported as every failed
  // write is, and the build's temporary file is removed, instead of the process ending
  // of the signal with the file left behind.
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  u4error_hook(ixbuild_hook);
  if (d4open(argv[1]) < 0) {
    std::printf("Error:  Could not open database file %s\n", argv[1]);
    return 1;
  }
  // The old index file, if any, stays as it was unless the new one is complete.
  if (i4replace(argv[2], argv[3], unique, nullptr) < 0) {
    std::fputs("Error:  Could not create the index file\n", stdout);
    return 1;
  }
  return 0;
}
