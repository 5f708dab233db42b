// Fuzz target: any bytes as a table file. Opens it, reads every record plainly and
// then through the record cache under the whole-file lock; nothing else is evaluated.
// Must never crash, hang or touch memory it did not allocate.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/base.h"
#include "private_dir.h"
#include "table/table.h"

namespace {

int16_t quiet(int16_t, const char* const*) { return 1; }

void read_all() {
  int32_t count = d4reccount();
  for (int32_t r = 1; r <= count; r++)
    if (d4go(r) == -1) break;
  d4go(count + 1);  // one past the end: a reported error, never a read beyond
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz_dir::enter()) std::abort();
  std::FILE* f = std::fopen("F.DBF", "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  u4reset_all();
  u4error_hook(quiet);
  if (d4open("F") >= 0) {
    d4lock_mode(0);
    read_all();
    // Through the cache: the last input byte picks the records per buffer.
    int32_t per = size > 0 ? data[size - 1] % 13 + 1 : 1;
    if (d4buffers_config(4 * per, per) == 0 && d4lock(-1, 0) == 0) read_all();
    d4flush_all();
  }
  u4reset_all();
  u4error_hook(nullptr);
  return 0;
}
