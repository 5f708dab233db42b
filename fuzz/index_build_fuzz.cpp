// Fuzz target: any bytes as a table file, indexed by one of a few expressions. Builds
// the index, then walks it with top and skip and adds and removes one entry; must
// never crash, hang, touch memory it did not allocate, or leave a spool file behind,
// and the walk of a fresh index must meet its stored keys in ascending order.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/base.h"
#include "index/index.h"
#include "private_dir.h"
#include "table/table.h"

namespace {

// Internal failures end ixbuild; here they must simply never happen on file contents.
int16_t check(int16_t number, const char* const*) {
  if (number == 950) std::abort();
  return 1;
}

bool spool_file_left() {
  DIR* d = opendir(".");
  bool found = false;
  while (struct dirent* e = readdir(d))
    if (std::strncmp(e->d_name, "T4", 2) == 0) found = true;
  closedir(d);
  return found;
}

// Field names of the seed tables; a table without them fails to compile, which is fine.
const char* const kExpressions[] = {
    "NAME",
    "UPPER(NAME)+CITY",
    "AMOUNT",
    "BIRTH",
    "DTOS(BIRTH)",
    "FLAG",
    "IIF(FLAG, NAME, CITY)",
    "STR(AMOUNT,10,2)",
    "AMOUNT*2",
    "SUBSTR(NAME,2,3)",
    "DELETED()",
    "RECNO()",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || !fuzz_dir::enter()) return 0;
  const char* expression = kExpressions[data[0] % (sizeof kExpressions / sizeof kExpressions[0])];
  int16_t unique = data[1] & 1;
  // A small arena now and then, so that builds spool with few records.
  int32_t arena = (data[1] & 2) ? 6000 : 64512;
  std::FILE* f = std::fopen("F.DBF", "wb");
  if (f == nullptr) std::abort();
  if (size > 2 && std::fwrite(data + 2, 1, size - 2, f) != size - 2) std::abort();
  std::fclose(f);

  u4reset_all();
  u4error_hook(check);
  if (d4init_all(10, 10, 12, 3000, arena) == 0 && d4open("F") >= 0) {
    int16_t index = i4create("F", expression, unique, 0, nullptr);
    if (spool_file_left()) std::abort();
    if (index >= 0) {
      int32_t walked = 0;
      if (i4top(index) == 0) {
        const IndexState* x = i3index(index);
        const bool number = i3h_key_type(x) != 0;
        const size_t length = std::min<size_t>(100, static_cast<size_t>(i3h_key_length(x)));
        uint8_t last[100];
        bool have_last = false;
        do {
          const uint8_t* key = i4keyptr(index);
          if (key == nullptr) break;
          if (have_last && (number ? u4getdouble(key) < u4getdouble(last) : std::memcmp(key, last, length) < 0))
            std::abort();  // a stored key below the one before it
          std::memcpy(last, key, number ? 8 : length);
          have_last = true;
        } while (++walked < 100000 && i4skip(index, 1) == 1);
      }
      if (d4reccount() > 0 && d4go(1) == 0) {
        uint8_t* key = i4key(index);
        if (key != nullptr) {
          uint8_t copy[100];
          std::memcpy(copy, key, static_cast<size_t>(i3h_key_length(i3index(index))));
          i3remove(index, copy, 1);
          i4add(index, copy, 1);
        }
      }
      i4close(index);
    }
  }
  u4reset_all();
  u4error_hook(nullptr);
  fuzz_dir::clear();
  return 0;
}
