// dbtk append: not written yet.
#include "dbtk.h"

namespace dbtk {

void add_append(CLI::App& app, int* status) {
  auto* sub = app.add_subcommand("append", "(not available yet)");
  sub->callback([status] { *status = usage_error("append: not available yet"); });
}

}  // namespace dbtk
