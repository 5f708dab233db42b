// dbtk pack: not written yet.
#include "dbtk.h"

namespace dbtk {

void add_pack(CLI::App& app, int* status) {
  auto* sub = app.add_subcommand("pack", "(not available yet)");
  sub->callback([status] { *status = usage_error("pack: not available yet"); });
}

}  // namespace dbtk
