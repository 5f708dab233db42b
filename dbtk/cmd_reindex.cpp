// dbtk reindex: rebuilds indexes from the expression and unique flag stored in each
// one's header, into a new file beside it that is renamed over it once complete, so
// that a rebuild cut short leaves the index as it was. Only the header is read: a tree
// that is damaged or cut short is rebuilt all the same.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/base.h"
#include "build.h"
#include "dbtk.h"
#include "index/index.h"
#include "index/replace.h"
#include "progress.h"
#include "replacing.h"
#include "table/table.h"

namespace dbtk {
namespace {

struct ReindexArgs {
  std::string table;
  std::vector<std::string> indexes;
  bool quiet = false;
};

// What a rebuild needs from an index's header (bytes 22..23 the unique flag, 24..279
// the expression up to its first zero byte): true, or false with the reason the header
// cannot serve.
bool stored_form(const std::string& path, std::string* expression, bool* unique, uint32_t* counter,
                 std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  uint8_t header[I4HEADER_SIZE];
  size_t got = 0;
  while (got < sizeof header) {
    const ssize_t n = ::read(fd, header + got, sizeof header - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got < sizeof header) {
    *why = "the file is shorter than an index header";
    return false;
  }
  const char* text = reinterpret_cast<const char*>(header + I4H_EXPR);
  expression->assign(text, strnlen(text, I4EXPR_SIZE));
  if (expression->find_first_not_of(' ') == std::string::npos) {
    *why = "it holds no expression";
    return false;
  }
  *unique = u4get16(header + I4H_UNIQUE) != 0;
  *counter = u4get32(header + I4H_CHANGE);
  return true;
}

int run(const ReindexArgs& a) {
  if (!start_engine()) return kFailed;
  if (open_table(a.table) < 0) return kFailed;
  remove_leftovers(a.table);
  int status = kDone;
  for (const std::string& name : a.indexes) {
    char engine_name[U4NAME_MAX + 8];
    u4name_ext(engine_name, name.c_str(), ".NDX");
    const std::string shown = shown_name(engine_name);
    char found[1024];
    u3resolve(engine_name, found, sizeof found);
    if (::access(found, F_OK) != 0) {
      status = fail(name, "cannot be opened: " + unopenable(engine_name) + " (error 120)");
      continue;
    }
    std::string expression, why;
    bool unique = false;
    uint32_t counter = 0;
    if (!stored_form(found, &expression, &unique, &counter, &why)) {
      say(shown, "its header cannot be read (" + why +
                     "), so its expression is unknown; build it anew with 'dbtk index " + a.table + " " + name +
                     " EXPRESSION'");
      status = kFailed;
      continue;
    }
    clear_reports();
    int text_length = 0, keys_per_block = 0;
    if (!key_form(expression.c_str(), &text_length, &keys_per_block)) {
      status = fail(name, "the stored expression cannot be evaluated");
      continue;
    }
    size_sort_memory(text_length);
    // A link is written through to its target, which keeps its mode and owner.
    const std::string target = write_target(found);
    const FileOwner owner = owner_of(target);
    clear_reports();
    const int16_t x = with_progress(keys_per_block, [&] {
      return i4replace(target.c_str(), expression.c_str(), unique ? 1 : 0, Progress::filter());
    });
    if (x < 0) {
      status = fail(shown, "the index could not be rebuilt; it is as it was");
      continue;
    }
    i4set_filter(nullptr);
    keep_owner(target, owner);
    // The change counter goes on from the old file's, so that a program comparing it
    // sees a change.
    clear_reports();
    if (i4lock(x, 1) == 0) {
      u4put32(i3index(x)->header + I4H_CHANGE, counter + 1u);
      if (i4unlock(x) < 0) {
        status = fail(shown, "its change counter could not be written");
        continue;
      }
    }
    clear_reports();
    const int64_t keys = index_keys(x);
    if (keys < 0) {
      status = fail(shown, "was rebuilt, but its keys cannot be read back");
      continue;
    }
    said_done(shown, "reindexed " + counted(keys, "key", "keys"), a.quiet);
  }
  return status;
}

}  // namespace

void add_reindex(CLI::App& app, int* status) {
  auto args = std::make_shared<ReindexArgs>();
  auto* sub =
      app.add_subcommand("reindex", "Rebuild indexes in place from the expression and unique flag stored in each");
  sub->add_option("TABLE", args->table, "The table (.DBF)")->required();
  sub->add_option("INDEX", args->indexes, "The indexes (.NDX) of the table to rebuild")->required();
  sub->add_flag("--quiet", args->quiet, "Say nothing on success (else: \"reindexed N keys\" for each)");
  sub->footer(
      "Only the header of each index is read (its expression and unique flag): an index whose\n"
      "tree is damaged or cut short is rebuilt too. The new index is built beside the old one\n"
      "and renamed over it once complete, so a rebuild cut short (disk full, killed) leaves\n"
      "the index as it was. A symbolic link is written through to its target, which keeps\n"
      "its mode and owner. Other programs holding the old index open should reopen it. An\n"
      "index whose header cannot be read is rebuilt with 'dbtk index TABLE INDEX EXPRESSION'.\n"
      "Exit status 1 when any index could not be rebuilt.");
  sub->callback([status, args] { *status = run(*args); });
}

}  // namespace dbtk
