// tblmake: compiles a table definition into an empty table file, and a memo file
// when the table has memo fields.
#pragma once
#include <string>

namespace tblmake {

// The whole program: `argv` as main gets it. Reads and checks the whole definition
// before any file is created, then writes the files. Returns the exit status: 0
// with both texts empty, or 1 with one message in `out` (standard output) or `err`
// (the standard error stream, for the two scanner failures only).
int run(int argc, const char* const* argv, std::string& out, std::string& err);

}  // namespace tblmake
