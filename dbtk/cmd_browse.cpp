// dbtk browse: not written yet.
#include "dbtk.h"

namespace dbtk {

void add_browse(CLI::App& app, int* status) {
  auto* sub = app.add_subcommand("browse", "(not available yet)");
  sub->callback([status] { *status = usage_error("browse: not available yet"); });
}

}  // namespace dbtk
