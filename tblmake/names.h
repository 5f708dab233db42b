// tblmake's file names: the table and memo name rules, and finding the file that a
// name means on a system whose names are case-sensitive.
#pragma once
#include <string>

namespace tblmake {

// The table file's name: the argument as given when it holds a "." anywhere;
// otherwise with ".DBF" after a leading "A" to "Z" and ".dbf" after anything else.
std::string table_name(const std::string& arg);

// The memo file's name: the table file's name upper-cased with its final ".DBF"
// made ".DBT". False when the upper-cased name does not end in ".DBF".
bool memo_name(const std::string& table, std::string& memo);

// The path to open for a name. Names were case-insensitive where these files come
// from, so a name must find the file that differs from it only in the case of its
// letters, and creating a file must replace that one rather than add a second
// spelling. Component by component: an entry of exactly that name wins; otherwise
// the first entry in byte order that matches without regard to ASCII case; once a
// component matches nothing, it and the rest are kept as given.
std::string find_path(const std::string& name);

}  // namespace tblmake
