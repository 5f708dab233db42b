// Independent readers of the formats, run as black boxes by the tests.
#pragma once
#include <string>

// Whether Perl's XBase::Index (Debian's libdbd-xbase-perl) is installed.
bool have_perl_xbase();
// Every key and record number of an index file in its order, as XBase::Index lists
// them: one "key|record" line each.
std::string perl_listing(const std::string& index);
