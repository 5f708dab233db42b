// dbtk delete: not written yet.
#include "dbtk.h"

namespace dbtk {

void add_delete(CLI::App& app, int* status) {
  auto* sub = app.add_subcommand("delete", "(not available yet)");
  sub->callback([status] { *status = usage_error("delete: not available yet"); });
}

}  // namespace dbtk
