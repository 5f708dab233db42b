// dbtk pack: removes the records marked as deleted. The records that stay are written
// to a new file beside the table, forced to the disk and renamed over the table, all
// under the table's lock; then the named indexes are rebuilt from the new table.
#include <unistd.h>

#include <cstring>
#include <memory>

#include "base/base.h"
#include "build.h"
#include "index/index.h"
#include "index/replace.h"
#include "table/table.h"
#include "replacing.h"
#include "write.h"

namespace dbtk {
namespace {

// Steps, and what a crash after each leaves:
//   1. the table and the named indexes locked (as every writer locks them);
//   2. the records that stay, with the header (its record count the new one), written
//      to NAME.<pid>.PACK beside the table and forced to the disk; crash: the table as
//      it was, and a NAME.<pid>.PACK that the next writing command removes;
//   3. NAME.<pid>.PACK locked and renamed over the table, the directory forced;
//                                                               crash: the new table,
//      with indexes that still name the old record numbers: check finds it, reindex
//      repairs it;
//   4. each index rebuilt from the new table into a file beside it and renamed into
//      place (index and reindex do the same);
//   5. every lock let go.

struct Options {
  std::string table;
  std::vector<std::string> indexes;
};

struct IndexPlan {
  std::string name;
  std::string expression;
  bool unique;
};

int run(const Options& o) {
  if (!start_engine()) return kFailed;
  const int16_t old_table = open_table_to_write(o.table);
  if (old_table < 0) return kFailed;
  std::vector<IndexPlan> plans;
  for (const std::string& name : o.indexes) {
    const int16_t x = open_index(name);
    if (x < 0) return kFailed;
    char expression[I4EXPR_SIZE + 1] = {};
    std::memcpy(expression, i3index(x)->header + I4H_EXPR, I4EXPR_SIZE);
    bool named = false;
    for (const IndexPlan& p : plans) named = named || p.name == index_name(x);
    if (!named) plans.push_back({index_name(x), expression, i3h_unique(i3index(x)) != 0});
  }

  Session session(o.table);
  if (!session.lock()) return kFailed;
  TableState* t = d4ptr();
  const int32_t count = d4reccount();
  const size_t length = t->record_length;
  const size_t header_length = t->header_length;
  std::string bytes(header_length, '\0');
  clear_reports();
  if (u4sys->seek(t->file, 0) != 0 ||
      u4read(t->file, bytes.data(), static_cast<int32_t>(header_length)) != static_cast<int32_t>(header_length))
    return fail(o.table, "its header cannot be read");
  int32_t kept = 0;
  for (int32_t n = 1; n <= count; n++) {
    if (d4go(n) < 0) return fail(o.table, "record " + std::to_string(n) + " cannot be read");
    t = d4ptr();
    if (t->record[0] == '*') continue;
    bytes.append(reinterpret_cast<const char*>(t->record), length);
    kept++;
  }
  if (length > 1) bytes += '\x1A';
  u4put32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, static_cast<uint32_t>(kept));

  char real[1024];
  u3resolve(t->name, real, sizeof real);
  // A table named through a symbolic link is replaced at the link's target, which
  // keeps its mode and owner.
  const std::string target = write_target(real), temporary = pack_file(target);
  const FileOwner owner = owner_of(target);
  // The new table of a pack of earlier versions, which named it without a process id
  // and always under the table's lock, held now.
  ::unlink((target + ".PACK").c_str());
  clear_reports();
  note_temporary(temporary);
  const int16_t file = u4open(temporary.c_str(), 2);
  if (file < 0) {
    note_temporary("");
    return fail(temporary, "cannot be created");
  }
  const bool written =
      u4write(file, bytes.data(), static_cast<int32_t>(bytes.size())) == 0 && u4sync(file, temporary.c_str()) == 0;
  u4close(file);
  if (!written) {
    u4remove(temporary.c_str());
    note_temporary("");
    // The temporary copy is gone: the table it was to replace is what the user knows.
    return fail(table_name(), "its packed copy cannot be written");
  }
  const int16_t new_table = d4open(temporary.c_str());
  if (new_table < 0) {
    u4remove(temporary.c_str());
    note_temporary("");
    return fail(temporary, "cannot be opened as a table");
  }
  d4select(new_table);
  if (d4lock_all(g_engine.settings.lock_wait, 0) < 0 || u4sys->rename(temporary.c_str(), target.c_str()) != 0) {
    u4remove(temporary.c_str());
    note_temporary("");
    return fail(o.table, "cannot be replaced by the packed table");
  }
  note_temporary("");
  keep_owner(target, owner);
  int status = kDone;
  clear_reports();
  if (u4sync_dir(target.c_str()) < 0) status = fail(o.table, "cannot be replaced by the packed table");

  // The indexes, from the new table: each built beside its file and renamed into place.
  for (const IndexPlan& p : plans) {
    if (status != kDone) break;
    d4select(new_table);
    clear_reports();
    int text_length = 0, keys_per_block = 0;
    if (!key_form(p.expression.c_str(), &text_length, &keys_per_block)) {
      status = fail(p.name, "the stored expression cannot be evaluated; rebuild it with 'dbtk index'");
      continue;
    }
    size_sort_memory(text_length);
    d4select(new_table);
    clear_reports();
    char found[1024];
    u3resolve(p.name.c_str(), found, sizeof found);
    const std::string index_target = write_target(found);
    const FileOwner index_owner = owner_of(index_target);
    if (i4replace(index_target.c_str(), p.expression.c_str(), p.unique ? 1 : 0, nullptr) < 0)
      status = fail(p.name, "cannot be rebuilt; run 'dbtk reindex' on it");
    else
      keep_owner(index_target, index_owner);
  }
  // The new table and its indexes are the change: made whole here, or (after a failure)
  // the old table and its old indexes put back by the session, while the new file's
  // lock is still held, so that no other process sees the change half made.
  d4select(old_table);
  if (status == kDone && !session.finish()) status = kFailed;
  if (status != kDone) say(o.table, "nothing was packed: the table and its indexes are as they were");
  session.release(false);  // the old file, which no longer has a name
  d4select(new_table);
  clear_reports();
  if (d4unlock(-1) < 0) status = fail(o.table, "its locks could not all be released");
  d4select(old_table);
  return status;
}

}  // namespace

void add_pack(CLI::App& app, int* status) {
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("pack", "Remove the records marked as deleted, then rebuild the named indexes");
  sub->add_option("TABLE", o->table, "The table (.DBF)")->required();
  sub->add_option("--index", o->indexes, "An index of the table to rebuild afterwards (repeatable)")
      ->allow_extra_args(false);
  sub->footer(
      "The records that stay are written, in their order, to a new file beside the table\n"
      "(its name with the process id and .PACK added), forced to the disk and renamed over\n"
      "the table while the table's lock is held; then each named index is rebuilt from the\n"
      "new table. A symbolic link is written through to its target, which keeps its mode\n"
      "and owner. The whole is one change: a kill at any moment leaves the old table with\n"
      "its old indexes (the next command puts them back from the journal beside the table)\n"
      "or the new table with its new ones; a stray .PACK file is removed by the next\n"
      "writing command.\n"
      "Record numbers change. Indexes not named go stale: rebuild them with 'dbtk reindex'.\n"
      "Another program that has the table open when it is packed keeps the old file, which\n"
      "no longer has a name: it goes on reading the old records, deleted ones included, and\n"
      "whatever it writes or appends there is lost. Other dbtk commands waiting for the lock\n"
      "notice the new file and stop without writing; other programs should reopen the table.");
  sub->callback([o, status] { *status = run(*o); });
}

}  // namespace dbtk
