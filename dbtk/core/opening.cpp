// dbtk's engine start-up and the opening of tables and indexes, each failure said
// once with the file's name and the reason.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/base.h"
#include "base/journal.h"
#include "core/build.h"
#include "core/write.h"
#include "core/dbtk.h"
#include "core/replacing.h"
#include "index/index.h"
#include "table/table.h"

namespace dbtk {

void install_hook();

bool start_engine(int64_t arena_bytes) {
  install_hook();
  install_exit_handling();
  if (arena_bytes <= 0) arena_bytes = 64512;
  arena_bytes = std::min<int64_t>(arena_bytes, INT32_MAX & ~int64_t{0xFFFF});
  // Room for a table with all the indexes a person names on one command line, and a
  // generous block pool: the searches of several indexes each hold a path. A pool
  // holds at most 65,504 bytes, so 120 block buffers of 528 bytes is near the most.
  if (d4init_all(20, 64, 120, 8192, static_cast<int32_t>(arena_bytes)) < 0) {
    fail("", "the engine could not start");
    return false;
  }
  return true;
}

int64_t sort_arena_bytes(int64_t records, int key_length) {
  // Each item is the key and a record number, plus a 4-byte slot in the pointer array.
  const int64_t need = (records + 2) * (key_length + 8) + 65536;
  // An eighth of the machine's memory at most; the sort spools runs beyond that. A sort
  // held in memory takes about as much again beside the arena while it orders the keys
  // (its scratch area), so that a build stays within a quarter.
  int64_t share = int64_t{1} << 29;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) share = static_cast<int64_t>(pages) * page / 8;
  return std::clamp<int64_t>(need, 64512, std::min<int64_t>(share, INT32_MAX & ~int64_t{0xFFFF}));
}

// What the engine found beside the table as it opened it: an unfinished change of a
// process that was killed, put back; or one that other programs' later work makes
// unsafe to put back, whose indexes are then built afresh from the table.
// Builds an open index afresh from the table, sized as its stored expression needs.
bool rebuilt(int16_t x) {
  char expression[I4EXPR_SIZE + 1] = {};
  std::memcpy(expression, i3index(x)->header + I4H_EXPR, I4EXPR_SIZE);
  int text_length = 0, keys_per_block = 0;
  clear_reports();
  if (!key_form(expression, &text_length, &keys_per_block)) return false;
  size_sort_memory(text_length);
  clear_reports();
  return i4reindex(x) == 0;
}

namespace {
void report_recovery_of(const U4Recovery& r, const std::string& name, bool open_indexes);
}  // namespace

void report_recovery(const std::string& name, bool open_indexes) {
  report_recovery_of(u4journal_last(), name, open_indexes);
}

namespace {
void report_recovery_of(const U4Recovery& r, const std::string& name, bool open_indexes) {
  const std::string process = "process " + std::to_string(r.pid);
  if (r.outcome == 1)
    say(name, "rolled back an unfinished change (" + std::to_string(r.ranges) + (r.ranges == 1 ? " range" : " ranges") +
                  ") left by " + process);
  if (r.outcome == 3) say(name, "removed the journal of a change that never started, left by " + process);
  if (r.outcome != 2) return;
  say(name, "found an unfinished change left by " + process + ", but " + r.found +
                ": nothing was rolled back; its indexes are rebuilt from the table");
  const char* again = "cannot be rebuilt; rebuild it with 'dbtk reindex'";
  if (open_indexes) {
    for (int16_t h = d4ptr()->index_head; h >= 0; h = i3index(h)->next)
      if (!rebuilt(h)) say(index_name(h), again);
  } else {
    for (int k = 0; k < r.indexes; k++) {
      clear_reports();
      const int16_t x = i4open(r.index_names[k]);
      if (x < 0) {
        say(r.index_names[k], "cannot be opened to be rebuilt; rebuild it with 'dbtk reindex'");
        continue;
      }
      if (!rebuilt(x)) say(r.index_names[k], again);
      clear_reports();
      i4close(x);
    }
  }
  clear_reports();
}

// When the last report says that a file could not be opened (120) and the file is
// there and readable but this user may not write it (its mode, a read-only directory
// entry or mount), says so in the words a person looks for and gives true.
bool said_read_only() {
  const std::vector<Report>& r = reports();
  if (r.empty() || r.front().number != 120 || r.front().texts.empty()) return false;
  const std::string engine_name = r.front().texts[0];
  char found[1024];
  u3resolve(engine_name.c_str(), found, sizeof found);
  if (::access(found, R_OK) != 0 || ::access(found, W_OK) == 0 || (errno != EACCES && errno != EROFS)) return false;
  say(shown_name(engine_name), "the file is read-only");
  clear_reports();
  return true;
}

}  // namespace

int16_t open_table(const std::string& name) {
  set_table_argument(name);
  clear_reports();
  const int16_t t = d4open(name.c_str());
  if (t < 0) {
    if (!said_read_only()) fail(name, "cannot be opened as a table");
    return -1;
  }
  d4select(t);
  return t;
}

int16_t open_table_read(const std::string& name) {
  set_table_argument(name);
  clear_reports();
  const int16_t t = d4open_read(name.c_str());
  if (t < 0) {
    fail(name, "cannot be opened as a table");
    return -1;
  }
  d4select(t);
  const U4Recovery r = u4journal_last();
  if (r.outcome == 2 && r.indexes > 0) {
    // Files that others changed since a change was cut short: their indexes are rebuilt,
    // through the table opened for writing (a reader's files are read-only).
    const std::string engine_name = d4name();
    d4close(t);
    clear_reports();
    const int16_t w = d4open(engine_name.c_str());
    if (w >= 0) {
      d4select(w);
      report_recovery_of(r, name, false);
      d4close(w);
    } else {
      say(name, "found an unfinished change left by process " + std::to_string(r.pid) + ", but " + r.found +
                    ": nothing was rolled back, and its indexes cannot be rebuilt here (the table cannot be "
                    "written): rebuild them with 'dbtk reindex'");
    }
    clear_reports();
    const int16_t again = d4open_read(engine_name.c_str());
    if (again < 0) {
      fail(name, "cannot be opened as a table");
      return -1;
    }
    d4select(again);
    return again;
  }
  report_recovery_of(r, name, false);
  return t;
}

int16_t open_table_to_write(const std::string& name) {
  const int16_t t = open_table(name);
  if (t < 0 || refuse_unwritable() != kDone) return -1;
  return t;
}

std::string shown_name(const std::string& engine_name) {
  char found[1024];
  u3resolve(engine_name.c_str(), found, sizeof found);
  const std::string real = found;
  const size_t own = engine_name.find_last_of('/'), on_disk = real.find_last_of('/');
  if (own == std::string::npos || on_disk == std::string::npos) return engine_name;
  return real.substr(0, on_disk + 1) + engine_name.substr(own + 1);
}

std::string unopenable(const std::string& engine_name) {
  const std::string shown = shown_name(engine_name);
  char found[1024];
  u3resolve(engine_name.c_str(), found, sizeof found);
  struct stat st;
  if (::stat(found, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return shown + " does not exist";
    return shown + " cannot be reached: " + std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return shown + " is a directory";
  if (::access(found, R_OK) != 0) return shown + " is not readable by this user: " + std::strerror(errno);
  if (::access(found, W_OK) != 0) return shown + " is read-only: " + std::strerror(errno);
  return shown + " does not exist or cannot be opened";
}

std::string uncreatable(const std::string& engine_name) {
  const std::string shown = shown_name(engine_name);
  const size_t slash = shown.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : shown.substr(0, slash);
  char found[1024];
  u3resolve(dir.c_str(), found, sizeof found);
  struct stat st;
  if (::stat(found, &st) != 0) return "the directory " + dir + " does not exist";
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (::access(found, W_OK | X_OK) != 0)
    return "the directory " + dir + (errno == EACCES || errno == EROFS ? " is read-only: " : " cannot be written: ") +
           std::strerror(errno);
  u3resolve(engine_name.c_str(), found, sizeof found);
  if (::stat(found, &st) == 0 && S_ISDIR(st.st_mode)) return shown + " is a directory";
  return shown + " cannot be written in its directory";
}

std::string index_name(int16_t index) { return shown_name(i3index(index)->name); }

std::string table_name() { return shown_name(d4name()); }

int16_t open_index(const std::string& name) {
  clear_reports();
  const int16_t x = i4open(name.c_str());
  if (x < 0) {
    if (d4ptr() != nullptr && d4ptr()->read_only == 0 && said_read_only()) return -1;
    fail(name, "cannot be opened as an index of this table");
    return -1;
  }
  return x;
}

}  // namespace dbtk
