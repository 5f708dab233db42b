// Files that dbtk replaces or makes for a while: writing through symbolic links, the
// mode and owner a replaced file keeps, temporary files removed on every way out
// (signals included), and those left behind by processes that have ended.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace dbtk {

// The file a replacement is written to: the target of a symbolic link (followed to
// the end), else path itself. A new file made beside it and renamed over it replaces
// the target and leaves the link in place.
std::string write_target(const std::string& path);

// A file's mode and owner, to give the file that replaces it.
struct FileOwner {
  bool known = false;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};
FileOwner owner_of(const std::string& path);
// Gives path the mode and owner kept (an owner this user may not give stays as it is).
void keep_owner(const std::string& path, const FileOwner& owner);

// SIGXFSZ ignored (a write past the file size limit then fails with EFBIG and is
// reported), and SIGINT, SIGTERM and SIGHUP remove the temporary files in progress
// before the process ends of the signal. Called once at start-up.
void install_exit_handling();
// The temporary file a command makes itself (pack's new table), removed by those
// signals until it is forgotten; "" forgets it.
void note_temporary(const std::string& path);

// A temporary file left in a directory by a process that has ended: index builds'
// N4xxxxxx.TMP, the sort's T4xxxxxx spool and pack's NAME.<pid>.PACK.
struct Leftover {
  std::string path;
  long process;
};
// Those in the directory of the file named (and, for spools, the current directory).
std::vector<Leftover> leftovers(const std::string& beside);
// Removes them, one line on standard error for each.
void remove_leftovers(const std::string& beside);
// The name of pack's new table for the table file at target.
std::string pack_file(const std::string& target);

}  // namespace dbtk
