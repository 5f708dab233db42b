// Fuzz target for ixshow: arbitrary bytes as an index file. The bytes go to an
// unnamed temporary file and the listing to memory, so nothing is left behind.
// Every walk must end, and since no page is printed twice, a file of k whole pages
// gives at most k pages of listing. A page's lines come to less than 2,600 bytes
// (at most 63 key records, whose keys share the 504 bytes of the page), and the
// header lines and a closing message to less than 1,100.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ixshow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* in = std::tmpfile();
  if (in == nullptr || std::fwrite(data, 1, size, in) != size) std::abort();
  std::rewind(in);
  char* text = nullptr;
  size_t length = 0;
  std::FILE* out = open_memstream(&text, &length);
  if (out == nullptr) std::abort();
  const int status = ixshow_dump(in, "fuzz.ndx", out);
  std::fclose(in);
  std::fclose(out);
  std::free(text);
  if ((status != 0 && status != 1) || length > 1100 + size / 512 * 2600) std::abort();
  return 0;
}
