// Files that dbtk replaces or makes for a while: symbolic links written through, mode
// and owner kept, temporary files removed on signals and left-behind ones found.
#include "core/replacing.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/base.h"
#include "core/dbtk.h"
#include "index/replace.h"
#include "index/sort.h"

namespace dbtk {
namespace {

// Pack's new table, for the signal handler: a fixed buffer, read there without
// allocation.
char g_temporary[4096];

void on_signal(int sig) {
  // Only calls that are safe in a signal handler: unlink, signal, raise.
  const char* build = i4replace_file();
  if (build != nullptr && build[0] != '\0') ::unlink(build);
  if (g_s4.sort.file >= 0 && g_s4.sort.name[0] != '\0') ::unlink(g_s4.sort.name);
  if (g_temporary[0] != '\0') ::unlink(g_temporary);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

bool gone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The process a temporary name carries, or -1 when the name is none of ours.
long owner_in_name(const std::string& name, bool with_spools) {
  if (name.size() == 12 && name.compare(0, 2, "N4") == 0 && name.compare(8, 4, ".TMP") == 0)
    return static_cast<long>(u3temp_owner(name.c_str() + 2));
  if (with_spools && name.size() == 8 && name.compare(0, 2, "T4") == 0)
    return static_cast<long>(u3temp_owner(name.c_str() + 2));
  const std::string tail = ".PACK";
  if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
    const std::string stem = name.substr(0, name.size() - tail.size());
    const size_t dot = stem.find_last_of('.');
    if (dot == std::string::npos || dot + 1 == stem.size()) return -1;
    const std::string digits = stem.substr(dot + 1);
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::strtol(digits.c_str(), nullptr, 10);
  }
  return -1;
}

void scan(const std::string& dir, bool with_spools, std::vector<Leftover>* out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const long pid = owner_in_name(name, with_spools);
    if (pid > 0 && gone(pid)) out->push_back({dir == "." ? name : dir + "/" + name, pid});
  }
  ::closedir(d);
}

}  // namespace

std::string write_target(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) return path;
  return real;
}

FileOwner owner_of(const std::string& path) {
  FileOwner o;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return o;
  o.known = true;
  o.mode = st.st_mode & 07777;
  o.uid = st.st_uid;
  o.gid = st.st_gid;
  return o;
}

void keep_owner(const std::string& path, const FileOwner& owner) {
  if (!owner.known) return;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  if (st.st_uid != owner.uid || st.st_gid != owner.gid) {
    // Only the superuser may give a file away; a group of this user's own is allowed.
    if (::chown(path.c_str(), owner.uid, owner.gid) != 0) (void)::chown(path.c_str(), static_cast<uid_t>(-1), owner.gid);
  }
  if ((st.st_mode & 07777) != owner.mode) (void)::chmod(path.c_str(), owner.mode);
}

void install_exit_handling() {
  ::signal(SIGXFSZ, SIG_IGN);
  struct sigaction a;
  std::memset(&a, 0, sizeof a);
  a.sa_handler = on_signal;
  sigemptyset(&a.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    // A signal ignored by whoever started dbtk (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &a, nullptr);
  }
}

void note_temporary(const std::string& path) {
  const size_t n = path.size() < sizeof g_temporary - 1 ? path.size() : 0;
  g_temporary[0] = '\0';
  std::memcpy(g_temporary, path.data(), n);
  g_temporary[n] = '\0';
}

std::vector<Leftover> leftovers(const std::string& beside) {
  std::vector<Leftover> out;
  char found[1024];
  u3resolve(beside.c_str(), found, sizeof found);
  const std::string dir = directory_of(found);
  scan(dir, false, &out);
  // Spools go to the current directory.
  char here[PATH_MAX], there[PATH_MAX];
  const bool same = ::realpath(".", here) != nullptr && ::realpath(dir.c_str(), there) != nullptr &&
                    std::strcmp(here, there) == 0;
  if (same) {
    out.clear();
    scan(dir, true, &out);
  } else {
    scan(".", true, &out);
  }
  std::sort(out.begin(), out.end(), [](const Leftover& a, const Leftover& b) { return a.path < b.path; });
  return out;
}

void remove_leftovers(const std::string& beside) {
  for (const Leftover& l : leftovers(beside))
    if (::unlink(l.path.c_str()) == 0)
      say(l.path, "removed: a temporary file left by process " + std::to_string(l.process) + ", which has ended");
}

std::string pack_file(const std::string& target) { return target + "." + std::to_string(::getpid()) + ".PACK"; }

}  // namespace dbtk
