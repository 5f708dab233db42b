// dbtk list: not written yet.
#include "dbtk.h"

namespace dbtk {

void add_list(CLI::App& app, int* status) {
  auto* sub = app.add_subcommand("list", "(not available yet)");
  sub->callback([status] { *status = usage_error("list: not available yet"); });
}

}  // namespace dbtk
