// The code pages that a table's language driver byte (header offset 29) names: the one
// table of them in dbtk, for finding a table's code page and for saying what it is.
#pragma once
#include <cstdint>

namespace dbtk {

// The code page a language driver byte names, as dbtk spells code page names ("cp866",
// "cp1252", "mac-roman"), or nullptr when the byte names none (0, or an ID not known).
const char* codepage_for_ldid(uint8_t ldid);

// The language driver byte that a table created in this code page carries (the most
// common of the IDs that name it), or 0 when none does (such a table says nothing).
uint8_t ldid_for_codepage(const char* name);

}  // namespace dbtk
