// dbtk_faulty: dbtk with the fault-injecting platform layer installed before main, so
// that the tests can fail the n-th write of a real command: DBTK_FAIL_WRITE=N makes the
// N-th write fail with the errno DBTK_FAIL_ERRNO gives (a number; EIO when unset), and
// DBTK_COUNT_WRITES=FILE has the number of writes made written to FILE at the end.
#include <cstdio>
#include <cstdlib>

#include "fault_sys.h"

namespace {

struct FaultStart {
  FaultSys sys;
  FaultStart() {
    const char* n = std::getenv("DBTK_FAIL_WRITE");
    const char* e = std::getenv("DBTK_FAIL_ERRNO");
    if (n != nullptr) sys.fail_write_nth(std::atoi(n), e != nullptr ? std::atoi(e) : 5);
  }
  ~FaultStart() {
    const char* to = std::getenv("DBTK_COUNT_WRITES");
    if (to == nullptr) return;
    if (std::FILE* f = std::fopen(to, "w")) {
      std::fprintf(f, "%d\n", sys.calls(FaultSys::Op::write));
      std::fclose(f);
    }
  }
};

FaultStart g_fault_start;

}  // namespace
