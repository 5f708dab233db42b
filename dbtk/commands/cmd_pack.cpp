// dbtk pack: removes the records marked as deleted. The records that stay are written
// to a new file beside the table, forced to the disk and renamed over the table, all
// under the table's lock; then the named indexes are rebuilt from the new table.
#include <cerrno>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "base/base.h"
#include "core/build.h"
#include "index/index.h"
#include "index/replace.h"
#include "table/table.h"
#include "core/replacing.h"
#include "core/write.h"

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
//      with --memos, first the memos of the records that stay written to
//      NAME.DBT.<pid>.PACK and forced to the disk, the new records naming their new
//      blocks; then NAME.DBT.<pid>.PACK renamed over the memo file, the directory
//      forced; the memo file is in the session's unit, so its old bytes are saved
//      before the rename, and a crash between the renames is rolled back like any
//      other (the NAME.DBT.<pid>.PACK left beside is removed by the next command);
//   4. each index rebuilt from the new table into a file beside it and renamed into
//      place (index and reindex do the same);
//   5. every lock let go.

struct Options {
  std::string table;
  std::vector<std::string> indexes;
  bool memos = false;
  bool quiet = false;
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
  // The header's date of last update: today's, as every writer stamps it.
  {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    bytes[1] = static_cast<char>(local.tm_year);
    bytes[2] = static_cast<char>(local.tm_mon + 1);
    bytes[3] = static_cast<char>(local.tm_mday);
  }

  // The memos of the records that stay, copied in their order into a new memo file
  // beside the old one (its name with the process id and .PACK added) and forced to the
  // disk; the new records name their new blocks.
  std::string memo_target, memo_temporary;
  int64_t memo_blocks[2] = {0, 0};  // before, after
  if (o.memos && has_memo_fields()) {
    MemoFile old_memo;
    if (!old_memo.open(t->name)) {
      say(old_memo.name(), "cannot be read, so its memos cannot be compacted; nothing was packed");
      return kFailed;
    }
    if (!session.open_memo()) return kFailed;
    memo_blocks[0] = session.memo().next_free;
    char memo_real[1024];
    u3resolve(session.memo().name, memo_real, sizeof memo_real);
    memo_target = write_target(memo_real);
    memo_temporary = pack_file(memo_target);
    note_temporary(memo_temporary);
    MemoState fresh;
    clear_reports();
    if (d4memo_open(&fresh, memo_temporary.c_str(), 2) < 0 || d4memo_lock(&fresh, 0) < 0) {
      d4memo_close(&fresh);
      u4remove(memo_temporary.c_str());
      note_temporary("");
      return fail(memo_temporary, "cannot be created");
    }
    std::string text;
    for (int32_t k = 0; k < kept; k++) {
      uint8_t* record = reinterpret_cast<uint8_t*>(bytes.data()) + header_length + static_cast<size_t>(k) * length;
      for (int f = 0; f < t->field_count; f++) {
        const FieldRecord& fd = t->fields[f];
        if (fd.type != 'M') continue;
        const int32_t block = d4memo_field_block(record + fd.offset, fd.length);
        int32_t moved = 0;
        if (block > 0) {
          if (!old_memo.read(block, &text)) {
            d4memo_close(&fresh);
            u4remove(memo_temporary.c_str());
            note_temporary("");
            say(o.table, "record " + std::to_string(k + 1) + " of the packed table: " +
                             std::string(fd.name, strnlen(fd.name, sizeof fd.name)) + ": memo block " +
                             std::to_string(block) + " lies past the end of " + old_memo.name() +
                             "; nothing was packed");
            return kFailed;
          }
          clear_reports();
          if (!text.empty() && d4memo_write(&fresh, reinterpret_cast<const uint8_t*>(text.data()),
                                            static_cast<int32_t>(text.size()), 0, &moved) < 0) {
            d4memo_close(&fresh);
            u4remove(memo_temporary.c_str());
            note_temporary("");
            return fail(memo_temporary, "cannot be written");
          }
        }
        // The new number is below the old file's next free block, so it fits where
        // the old numbers fitted; a field too short even for it stops the pack.
        if (d4memo_put_field(record + fd.offset, fd.length, moved) < 0) {
          d4memo_close(&fresh);
          u4remove(memo_temporary.c_str());
          note_temporary("");
          say(o.table, std::string(fd.name, strnlen(fd.name, sizeof fd.name)) + ": memo block " +
                           std::to_string(moved) + " does not fit in the field's " + std::to_string(fd.length) +
                           " characters; nothing was packed");
          return kFailed;
        }
      }
    }
    clear_reports();
    memo_blocks[1] = fresh.next_free;
    const bool memo_written = d4memo_commit(&fresh) == 0;
    d4memo_close(&fresh);
    if (!memo_written) {
      u4remove(memo_temporary.c_str());
      note_temporary("");
      return fail(memo_temporary, "cannot be written");
    }
    t = d4ptr();
  }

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
  // A failure from here on removes the new memo file too (a crash leaves it, and no
  // command removes it: see the steps above).
  const int16_t file = u4open(temporary.c_str(), 2);
  if (file < 0) {
    note_temporary("");
    if (!memo_temporary.empty()) u4remove(memo_temporary.c_str());
    return fail(temporary, "cannot be created");
  }
  const bool written =
      u4write(file, bytes.data(), static_cast<int32_t>(bytes.size())) == 0 && u4sync(file, temporary.c_str()) == 0;
  u4close(file);
  if (!written) {
    u4remove(temporary.c_str());
    note_temporary("");
    if (!memo_temporary.empty()) u4remove(memo_temporary.c_str());
    // The temporary copy is gone: the table it was to replace is what the user knows.
    return fail(table_name(), "its packed copy cannot be written");
  }
  const int16_t new_table = d4open(temporary.c_str());
  if (new_table < 0) {
    u4remove(temporary.c_str());
    note_temporary("");
    if (!memo_temporary.empty()) u4remove(memo_temporary.c_str());
    return fail(temporary, "cannot be opened as a table");
  }
  d4select(new_table);
  if (d4lock_all(g_engine.settings.lock_wait, 0) < 0 || u4sys->rename(temporary.c_str(), target.c_str()) != 0) {
    u4remove(temporary.c_str());
    note_temporary("");
    if (!memo_temporary.empty()) u4remove(memo_temporary.c_str());
    return fail(o.table, "cannot be replaced by the packed table");
  }
  note_temporary("");
  keep_owner(target, owner);
  bool memo_failed = false;
  // The new memo file after the new table: a crash between the two renames leaves the
  // new table with the old memo file and the new one beside it (see the steps above).
  if (!memo_temporary.empty()) {
    const FileOwner memo_owner = owner_of(memo_target);
    clear_reports();
    if (u4sys->rename(memo_temporary.c_str(), memo_target.c_str()) != 0) {
      // The session puts the old table back below; the new memo file goes.
      say(shown_name(session.memo().name), "cannot be replaced by the compacted memo file " + memo_temporary + " (" +
                                               (reports().empty() ? std::string(std::strerror(errno))
                                                                  : reason(reports().front())) +
                                               ")");
      clear_reports();
      u4remove(memo_temporary.c_str());
      memo_failed = true;
    } else {
      keep_owner(memo_target, memo_owner);
    }
  }
  int status = memo_failed ? kFailed : kDone;
  clear_reports();
  if (status == kDone && u4sync_dir(target.c_str()) < 0) status = fail(o.table, "cannot be replaced by the packed table");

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
  if (status == kDone) {
    std::string line = "packed: " + counted(kept, "record", "records") + " kept, " + thousands(count - kept) + " removed";
    if (!memo_temporary.empty())
      line += "; memo file from " + counted(memo_blocks[0], "block", "blocks") + " to " +
              counted(memo_blocks[1], "block", "blocks");
    if (!plans.empty()) line += "; rebuilt " + counted(static_cast<int64_t>(plans.size()), "index", "indexes");
    said_done(table_name(), line, o.quiet);
  }
  return status;
}

}  // namespace

void add_pack(CLI::App& app, int* status) {
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("pack", "Remove the records marked as deleted, then rebuild the named indexes");
  sub->add_option("TABLE", o->table, "The table (.DBF)")->required();
  sub->add_option("--index", o->indexes, "An index of the table to rebuild afterwards (repeatable)")
      ->allow_extra_args(false);
  sub->add_flag("--memos", o->memos,
                "Compact the memo file too: the memos of the records that stay, in their order, into a new .DBT");
  sub->add_flag("--quiet", o->quiet, "Say nothing on success");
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
      "notice the new file and stop without writing; other programs should reopen the table.\n"
      "--memos compacts the memo file too: the memos of the records that stay go, in their\n"
      "order, to a new file beside it (NAME.DBT.<pid>.PACK), forced to the disk and renamed\n"
      "over it after the new table, inside the same change (a kill between the two\n"
      "renames is rolled back; the next writing command removes the stray file). The\n"
      "header's date of last update is set to today; on success one line says how many\n"
      "records were kept and removed.");
  sub->callback([o, status] { *status = run(*o); });
}

}  // namespace dbtk
