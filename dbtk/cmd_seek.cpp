// dbtk seek: not written yet.
#include "dbtk.h"

namespace dbtk {

void add_seek(CLI::App& app, int* status) {
  auto* sub = app.add_subcommand("seek", "(not available yet)");
  sub->callback([status] { *status = usage_error("seek: not available yet"); });
}

}  // namespace dbtk
