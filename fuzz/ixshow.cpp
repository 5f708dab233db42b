// Fuzz target for ixshow: arbitrary bytes as an index file. The bytes go to an
// unnamed temporary file and the listing to memory, so nothing is left behind.
// Every walk must end, and since no page is printed twice, a file of k whole
// pages gives at most k page lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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

  size_t pages = 0;
  const std::string_view listing(text, length);
  for (size_t at = listing.find("\nPage number "); at != std::string_view::npos;
       at = listing.find("\nPage number ", at + 1))
    pages++;
  std::free(text);
  if ((status != 0 && status != 1) || pages > size / 512) std::abort();
  return 0;
}
