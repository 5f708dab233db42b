// Independent readers of the formats, run as black boxes by the tests.
#pragma once
#include <string>
#include <vector>

#include "tempdir.h"

// Runs an outside reader (perl, python3, shapelib's tools) under its own time limit of
// 60 seconds, so that a file that makes it hang fails the test at once instead of
// waiting out the suite's limit. A reader that ran out of time exits with 124.
RunResult run_reader(const std::vector<std::string>& argv, const std::string& stdin_bytes = "");

// Whether Perl's XBase::Index (Debian's libdbd-xbase-perl) is installed.
bool have_perl_xbase();
// Every key and record number of an index file in its order, as XBase::Index lists
// them: one "key|record" line each.
std::string perl_listing(const std::string& index);
