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
#include "base/journal.h"
#include "core/build.h"
#include "core/dbtk.h"
#include "index/index.h"
#include "index/replace.h"
#include "core/progress.h"
#include "core/replacing.h"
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
  if (open_table_to_write(a.table) < 0) return kFailed;
  remove_leftovers(a.table);
  // What each rebuild needs, read from the headers before anything changes.
  struct Plan {
    std::string name, shown, target, expression;
    bool unique = false;
    uint32_t counter = 0;
  };
  std::vector<Plan> plans;
  int status = kDone;
  for (const std::string& name : a.indexes) {
    char engine_name[U4NAME_MAX + 8];
    u4name_ext(engine_name, name.c_str(), ".NDX");
    Plan p;
    p.name = name;
    p.shown = shown_name(engine_name);
    char found[1024];
    u3resolve(engine_name, found, sizeof found);
    if (::access(found, F_OK) != 0) {
      status = fail(name, "cannot be opened: " + unopenable(engine_name) + " (error 120)");
      continue;
    }
    std::string why;
    if (!stored_form(found, &p.expression, &p.unique, &p.counter, &why)) {
      say(p.shown, "its header cannot be read (" + why +
                       "), so its expression is unknown; build it anew with 'dbtk index " + a.table + " " + name +
                       " EXPRESSION'");
      status = kFailed;
      continue;
    }
    // A link is written through to its target, which keeps its mode and owner.
    p.target = write_target(found);
    plans.push_back(p);
  }
  if (plans.empty()) return status;

  // The rebuilds are one unit of the journal: each old file is saved before the new
  // one is renamed over it, so that a kill leaves every index old or every one new,
  // and a failed rebuild puts back those made before it.
  clear_reports();
  bool journaled = u4journal_begin(d4name()) == 0;
  std::vector<int16_t> old_files;
  for (const Plan& p : plans) {
    const int16_t file = u4open(p.target.c_str(), 8);
    if (file >= 0) old_files.push_back(file);
    journaled = journaled && (file < 0 || u4journal_add(file, p.target.c_str(), 2) == 0);
  }
  if (!journaled) {
    for (int16_t file : old_files) u4close(file);
    return fail(a.table, "its journal cannot be started");
  }
  bool built = true;
  std::vector<std::pair<std::string, std::string>> done_lines;  // index, success line
  for (const Plan& p : plans) {
    clear_reports();
    int text_length = 0, keys_per_block = 0;
    if (!key_form(p.expression.c_str(), &text_length, &keys_per_block)) {
      status = fail(p.name, "the stored expression cannot be evaluated");
      built = false;
      break;
    }
    size_sort_memory(text_length);
    const FileOwner owner = owner_of(p.target);
    clear_reports();
    const int16_t x = with_progress(keys_per_block, [&] {
      // The change counter goes on from the old file's, so that a program comparing it
      // sees a change.
      return i4replace(p.target.c_str(), p.expression.c_str(), p.unique ? 1 : 0, Progress::filter(), p.counter + 1u);
    });
    if (x < 0) {
      status = fail(p.shown, "the index could not be rebuilt");
      built = false;
      break;
    }
    i4set_filter(nullptr);
    keep_owner(p.target, owner);
    clear_reports();
    const int64_t keys = index_keys(x);
    if (keys < 0) {
      status = fail(p.shown, "was rebuilt, but its keys cannot be read back");
      built = false;
      break;
    }
    done_lines.emplace_back(p.shown, "reindexed " + counted(keys, "key", "keys"));
  }
  clear_reports();
  if (built && u4journal_commit() < 0) {
    status = fail(a.table, "its indexes could not be forced to the disk");
    built = false;
  }
  if (!built) {
    if (u4journal_rollback() > 0) say(a.table, "the indexes rebuilt before are as they were again");
    u4journal_end();
  }
  for (int16_t file : old_files) u4close(file);
  if (built)
    for (const auto& [shown, line] : done_lines) said_done(shown, line, a.quiet);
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
      "and renamed over it once complete, and the rebuilds of one command are one change:\n"
      "cut short (disk full, killed) they leave every index as it was (a kill: the next\n"
      "command puts them back from the journal beside the table). A symbolic link is written\n"
      "through to its target, which keeps its mode and owner. Other programs holding the old\n"
      "index open should reopen it. An\n"
      "index whose header cannot be read is rebuilt with 'dbtk index TABLE INDEX EXPRESSION'.\n"
      "Exit status 1 when any index could not be rebuilt.");
  sub->callback([status, args] { *status = run(*args); });
}

}  // namespace dbtk
