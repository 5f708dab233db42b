// Building an index file without losing the one that was there: the build goes into a
// new file beside it, which takes the old one's place only once it is complete.
#pragma once
#include <cstdint>

#include "index/index.h"

// As i4create with must-be-new 0, but the index is built into a new temporary file in
// the index file's directory ("N4", six characters naming this process, ".TMP"), written through to the disk
// and then renamed over the index file. On any failure the temporary file is removed
// and an existing index file of that name is untouched. The new index handle (open
// under the index file's name, selected), or a negative result (reported: the failures
// of i4create; 160 with the index name when the file cannot be written through to the
// disk; 100 with the index name when the temporary file cannot be made or renamed).
// A change_counter other than 0 is the new file's change counter, written before the
// rename (so that a program comparing counters sees the change the moment the file
// takes the name).
int16_t i4replace(const char* name, const char* expression, int16_t unique, I4Filter filter,
                  uint32_t change_counter = 0);

// Removes the temporary file of a replacing build in progress, if there is one: for an
// error hook that ends the program in the middle of a build.
void i4replace_abandon();

// The temporary file of the replacing build in progress, "" when there is none.
const char* i4replace_file();
