// Fuzz target for tblshow: arbitrary bytes as a table file. The bytes go to an
// unnamed temporary file and the listing to /dev/null, so nothing is left behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tblshow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* const sink = std::fopen("/dev/null", "w");
  std::FILE* in = std::tmpfile();
  if (sink == nullptr || in == nullptr || std::fwrite(data, 1, size, in) != size) std::abort();
  std::rewind(in);
  const int status = tblshow_dump(in, "fuzz.dbf", sink);
  std::fclose(in);
  if (status != 0 && status != 1) std::abort();
  return 0;
}
