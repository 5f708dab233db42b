// tblmake's file names: extension and memo name rules, and case-insensitive lookup
// of existing files.
#include "names.h"

#include <filesystem>
#include <system_error>

namespace tblmake {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_folded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The entry of dir (empty: the current directory) that matches part without regard
// to case, the first in byte order; false when there is none.
bool find_folded(const std::string& dir, const std::string& part, std::string& found) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end;
  bool any = false;
  for (; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (same_folded(entry, part) && (!any || entry < found)) {
      found = entry;
      any = true;
    }
  }
  return any;
}

}  // namespace

std::string table_name(const std::string& arg) {
  if (arg.find('.') != std::string::npos) return arg;
  return arg + (!arg.empty() && arg[0] >= 'A' && arg[0] <= 'Z' ? ".DBF" : ".dbf");
}

bool memo_name(const std::string& table, std::string& memo) {
  memo = table;
  for (char& c : memo) c = upper(c);
  const std::string ending = ".DBF";
  if (memo.size() < ending.size() || memo.compare(memo.size() - ending.size(), ending.size(), ending) != 0)
    return false;
  memo.back() = 'T';
  return true;
}

// The same lookup is written four times on purpose, once in each program that must
// read the formats on its own: engine/base/sys_posix.cpp (resolve, for the engine and
// ixbuild), tblmake/names.cpp (find_path), tblshow/tblshow.cpp (tblshow_find) and
// ixshow/ixshow.cpp (ixshow_find). A change to the rule belongs in all four.
std::string find_path(const std::string& name) {
  std::string out;
  size_t pos = 0;
  if (!name.empty() && name[0] == '/') {
    out = "/";
    pos = 1;
  }
  bool lost = false;
  for (;;) {
    size_t slash = name.find('/', pos);
    std::string part = name.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (!lost && !part.empty() && part != "." && part != ".." && !exists(out + part)) {
      std::string found;
      if (find_folded(out, part, found))
        part = found;
      else
        lost = true;
    }
    out += part;
    if (slash == std::string::npos) break;
    out += '/';
    pos = slash + 1;
  }
  return out;
}

}  // namespace tblmake
