// ixshow's listing logic: command line, file name rule, the header and the tree walk.
#pragma once
#include <cstdio>
#include <string>

// The whole tool: checks the arguments, forms and opens the file name, prints the
// listing or one message to `out`, and returns the exit status (0 or 1).
int ixshow_run(int argc, const char* const* argv, std::FILE* out);

// The listing of an index file already open for reading, headed with `name`.
// Returns 0 after a complete listing, 1 after a message (everything printed before
// the message stays printed).
int ixshow_dump(std::FILE* in, const char* name, std::FILE* out);

// The file name for an argument: as given when it holds a "." anywhere, otherwise
// with ".NDX" after a leading "A" to "Z" and ".ndx" after anything else.
std::string ixshow_name(const std::string& arg);

// The path to open for a name: the name itself when it exists, otherwise the
// existing entry that differs from it only in the case of letters (component by
// component), otherwise the name unchanged.
std::string ixshow_find(const std::string& name);
