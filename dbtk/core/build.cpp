// The sort memory of dbtk's index builds and their progress bar.
#include "core/build.h"

#include <algorithm>
#include <thread>

#include "base/base.h"
#include "core/dbtk.h"
#include "expr/expr.h"
#include "index/index.h"
#include "index/sort.h"
#include "core/progress.h"
#include "table/table.h"

namespace dbtk {

bool key_form(const char* expression, int* text_length, int* keys_per_block) {
  uint8_t* compiled = nullptr;
  if (e4parse(expression, &compiled) < 0) return false;
  d4blank();
  bool ok = e4vary(compiled) != nullptr;
  int key_length = 0;
  if (ok) {
    const char type = e4type();
    key_length = (type == 'N' || type == 'n' || type == 'D' || type == 'd') ? 8 : e4length();
    ok = e4key(compiled) != nullptr;
  }
  if (ok) *text_length = e4length();
  u4free(compiled);
  key_length = std::clamp(key_length, 1, 100);
  *keys_per_block = 504 / ((key_length + 3) / 4 * 4 + 8);
  return ok;
}

void size_sort_memory(int key_text_length) {
  const int32_t records = d4reccount();
  if (records < 0) return;  // the build itself will say why
  // The build also takes its level buffers and a 63,488-byte transfer buffer from the
  // arena, beside the sort's items.
  int64_t bytes = sort_arena_bytes(records, std::clamp(key_text_length, 1, 100)) + 65536;
  bytes = std::min<int64_t>(bytes, INT32_MAX & ~int64_t{0xFFFF});
  // Smaller attempts, 1 MB apart, when the system refuses the whole; the sort then
  // spools as it plans.
  m4init(static_cast<int32_t>(bytes), 64512, 1 << 20);
  // A large table's keys, held in memory, are sorted on up to 8 threads; the index is
  // the same as from one.
  const unsigned cores = std::thread::hardware_concurrency();
  s4threads(static_cast<int16_t>(std::clamp(cores, 1u, 8u)));
}

int16_t with_progress(int keys_per_block, const std::function<int16_t()>& build) {
  Progress progress(d4reccount(), keys_per_block);
  return build();
}

int64_t index_keys(int16_t index) {
  const int16_t top = i4top(index);
  int64_t keys = -1;
  if (top == 3) keys = 0;
  if (top == 0) {
    keys = 1;
    for (;;) {
      const int32_t moved = i4skip(index, INT32_MAX);
      if (moved < 0) {
        keys = -1;
        break;
      }
      keys += moved;
      if (moved < INT32_MAX) break;
    }
  }
  if (i4unlock(index) < 0) keys = -1;
  return keys;
}

}  // namespace dbtk
