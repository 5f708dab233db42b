// dbtk index: builds a new index file for a table from an expression, the same file
// ixbuild writes, with the sort's memory sized to the table and the reason for any
// failure. The old index file stays as it was unless the new one is complete.
#include <unistd.h>

#include <memory>
#include <string>

#include "base/base.h"
#include "core/build.h"
#include "core/dbtk.h"
#include "index/index.h"
#include "index/replace.h"
#include "core/progress.h"
#include "core/replacing.h"
#include "table/table.h"

namespace dbtk {
namespace {

struct IndexArgs {
  std::string table;
  std::string index;
  std::string expression;
  bool unique = false;
  bool quiet = false;
};

int run(const IndexArgs& a) {
  if (!start_engine()) return kFailed;
  if (open_table_to_write(a.table) < 0) return kFailed;
  char engine_name[U4NAME_MAX + 8];
  u4name_ext(engine_name, a.index.c_str(), ".NDX");
  const std::string completed = shown_name(engine_name);
  // The expression is typed in UTF-8; its text constants compare with the table's bytes
  // and the header keeps it as other programs read it: in the table's code page.
  std::string expression = a.expression;
  Encoding code_page;
  const bool converts = open_own_encoding(&code_page);
  if (converts) {
    std::string bad;
    size_t at = 0;
    if (!code_page.from_utf8(a.expression, &expression, &bad, &at)) {
      say(completed, bad.empty() ? "the expression \"" + a.expression + "\" is not UTF-8 text (byte " +
                                       std::to_string(at + 1) + ")"
                                 : "the expression \"" + a.expression + "\" holds \"" + bad + "\", which " +
                                       code_page.name() + " (the table's code page) cannot hold");
      return kFailed;
    }
  }
  const auto failed = [&](const std::string& fallback) {
    const std::string why = reports().empty() ? fallback : reason(reports().front());
    clear_reports();
    say(completed, converts ? code_page.to_utf8(why) : why);
    return kFailed;
  };
  // The header keeps 256 bytes of expression; a longer one would be cut, and one of
  // exactly 256 would stand there without the zero byte that readers look for.
  if (expression.size() >= I4EXPR_SIZE) {
    say(completed,
        "expression is " + std::to_string(expression.size()) + " characters long; an index header holds at most 255");
    return kFailed;
  }
  clear_reports();
  int text_length = 0, keys_per_block = 0;
  if (!key_form(expression.c_str(), &text_length, &keys_per_block))
    return failed("the expression \"" + a.expression + "\" cannot be evaluated");
  size_sort_memory(text_length);
  remove_leftovers(a.table);
  // An existing index named through a symbolic link is replaced at the link's target,
  // which keeps its mode and owner.
  char found[1024];
  u3resolve(engine_name, found, sizeof found);
  const std::string target = ::access(found, F_OK) == 0 ? write_target(found) : a.index;
  const FileOwner owner = owner_of(target);
  clear_reports();
  const int16_t x = with_progress(keys_per_block, [&] {
    return i4replace(target.c_str(), expression.c_str(), a.unique ? 1 : 0, Progress::filter());
  });
  if (x < 0) return failed("the index could not be built");
  i4set_filter(nullptr);  // the count was for the build only
  keep_owner(target, owner);
  clear_reports();
  const int64_t keys = index_keys(x);
  if (keys < 0) return fail(completed, "was built, but its keys cannot be read back");
  said_done(completed, "indexed " + counted(keys, "key", "keys"), a.quiet);
  return kDone;
}

}  // namespace

void add_index(CLI::App& app, int* status) {
  auto args = std::make_shared<IndexArgs>();
  auto* sub = app.add_subcommand("index", "Build a new index file for a table from an index expression");
  sub->add_option("TABLE", args->table, "The table (.DBF)")->required();
  sub->add_option("INDEX", args->index, "The index file to write (.NDX); an existing one is replaced")->required();
  sub->add_option("EXPRESSION", args->expression, "The index expression, e.g. 'UPPER(NAME)+CITY'")->required();
  sub->add_flag("--unique", args->unique, "Index only the first record of each key");
  sub->add_flag("--quiet", args->quiet, "Say nothing on success (else: \"indexed N keys\")");
  sub->footer(
      "The new file is built beside the old one and takes its place only when complete: a\n"
      "failed build leaves an existing index as it was. The expression is converted from\n"
      "UTF-8 to the table's code page (the one its language driver byte names, else cp437).");
  sub->callback([status, args] { *status = run(*args); });
}

}  // namespace dbtk
