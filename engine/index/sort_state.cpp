// The key sort and sequential transfer state, and its return to load time (for tests).
#include "index/sort.h"

S4State g_s4;

// Deletes a spool file still open and gives the sort's arena memory back.
void s3reset() {
  s4free();
  g_s4 = S4State{};
}
