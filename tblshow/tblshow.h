// tblshow's listing logic: command line, file name rule and the header and field dump.
#pragma once
#include <cstdio>
#include <string>

// The whole tool: checks the arguments, forms and opens the file name, prints the
// listing or one message to `out`, and returns the exit status (0 or 1).
int tblshow_run(int argc, const char* const* argv, std::FILE* out);

// The listing of a table file already open for reading at offset 0, headed with
// `name`. Returns 0 after a complete listing, 1 after "Read error".
int tblshow_dump(std::FILE* in, const char* name, std::FILE* out);

// The file name for an argument: as given when it holds a "." anywhere, otherwise
// with ".DBF" after a leading "A" to "Z" and ".dbf" after anything else.
std::string tblshow_name(const std::string& arg);

// The path to open for a name: the name itself when it exists, otherwise the
// existing entry that differs from it only in the case of letters (component by
// component), otherwise the name unchanged.
std::string tblshow_find(const std::string& name);
