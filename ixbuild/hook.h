// ixbuild's error hook and its reading of the command line's unique keyword.
#pragma once
#include <cstdint>

// Ends the program on the internal failures 900, 920 and 950 with "Error:  Internal
// failure"; every other report returns 1 and the engine carries on with its failure.
int16_t ixbuild_hook(int16_t number, const char* const* texts);
// Whether word is "unique" without regard to ASCII letter case.
bool ixbuild_is_unique(const char* word);
