// The key sort and sequential transfer state, and its return to load time (for tests).
// The sort reads this state and the reset ends a sort through s4free: state and reset
// stay together, beside the sort, as in every module.
#include "index/sort.h"

S4State g_s4;

// Deletes a spool file still open and gives the sort's arena memory back.
void s3reset() {
  s4free();
  g_s4 = S4State{};
}
