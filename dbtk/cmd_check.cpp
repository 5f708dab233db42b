// dbtk check: not written yet.
#include "dbtk.h"

namespace dbtk {

void add_check(CLI::App& app, int* status) {
  auto* sub = app.add_subcommand("check", "(not available yet)");
  sub->callback([status] { *status = usage_error("check: not available yet"); });
}

}  // namespace dbtk
