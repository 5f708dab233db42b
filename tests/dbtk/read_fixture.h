// Fixtures of the reading commands' tests (list, seek, check, index, reindex): a small
// table of every field type with blank and damaged values and its memo file, and
// running dbtk.
#pragma once
#include <string>
#include <vector>

#include "tempdir.h"

namespace dbtk_read {

// Writes T.DBF (fields NAME C 10, AMOUNT N 8 2, BORN D, OK L, NOTE M) with six records,
// the third deleted, and T.DBT with memos of one and of two blocks.
void write_typed_table();
// count four-digit key texts in a scattered order ((i x 7919) mod 9973, some repeated).
std::vector<std::string> four_byte_keys(int count);
// Runs dbtk with these arguments.
RunResult dbtk(const std::vector<std::string>& args);
// Runs a shell command line (for outside readers under their own time limit).
RunResult shell(const std::string& command);
// The python3 that has dbfread, or "" when none does.
std::string python_with_dbfread();

}  // namespace dbtk_read
