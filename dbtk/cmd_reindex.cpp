// dbtk reindex: not written yet.
#include "dbtk.h"

namespace dbtk {

void add_reindex(CLI::App& app, int* status) {
  auto* sub = app.add_subcommand("reindex", "(not available yet)");
  sub->callback([status] { *status = usage_error("reindex: not available yet"); });
}

}  // namespace dbtk
