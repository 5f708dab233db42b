// ixbuild's error hook and its reading of the command line's unique keyword.
#include "hook.h"

#include <cstdio>
#include <cstdlib>

#include "index/index.h"
#include "index/replace.h"
#include "index/sort.h"

int16_t ixbuild_hook(int16_t number, const char* const* /*texts*/) {
  if (number == E4MEMORY || number == E4POOL_LIMIT || number == E4INTERNAL) {
    // The program ends here, in the middle of whatever the engine was doing; a key
    // sort that was spooling would leave its "T4" file behind, and a build its
    // temporary index file, so both go first.
    s4free();
    i4replace_abandon();
    std::fputs("Error:  Internal failure\n", stdout);
    std::fflush(stdout);
    std::exit(1);
  }
  return 1;
}

bool ixbuild_is_unique(const char* word) {
  const char* want = "unique";
  for (int i = 0;; i++) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != want[i]) return false;
    if (c == '\0') return true;
  }
}
