// dbtk update: not written yet.
#include "dbtk.h"

namespace dbtk {

void add_update(CLI::App& app, int* status) {
  auto* sub = app.add_subcommand("update", "(not available yet)");
  sub->callback([status] { *status = usage_error("update: not available yet"); });
}

}  // namespace dbtk
