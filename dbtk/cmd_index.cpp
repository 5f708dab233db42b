// dbtk index: not written yet.
#include "dbtk.h"

namespace dbtk {

void add_index(CLI::App& app, int* status) {
  auto* sub = app.add_subcommand("index", "(not available yet)");
  sub->callback([status] { *status = usage_error("index: not available yet"); });
}

}  // namespace dbtk
