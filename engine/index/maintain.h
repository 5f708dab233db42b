// Key maintenance on record changes: the key of the current record, adding and removing
// an entry, and the block changes under them (insertion with splits up to a new root,
// removal with separator updates and emptied blocks). Included by "index/search.h".
#pragma once
#include <cstdint>

#include "index/index.h"

// The current record's key of the index in stored form (key length bytes; numbers and
// day numbers as 8-byte little-endian doubles), exactly the key a build of the index
// stores for the record (see i3key_text); valid until the next call, and followed by a
// zero byte. nullptr on failure (reported by the evaluation).
uint8_t* i4key(int16_t index);
// Adds the entry of key and record: 0 added; 1 a unique index holds the key already;
// 2 the entry exists; any other value is the filter function's non-zero result; negative
// on failure. key is a whole stored key (key length bytes).
int16_t i4add(int16_t index, const uint8_t* key, int32_t record);
constexpr int16_t I4ADDED = 0;        // the entry was added
constexpr int16_t I4ADD_UNIQUE = 1;   // a unique index holds the key for another record
constexpr int16_t I4ADD_EXISTS = 2;   // the index holds this entry already
constexpr int16_t I4ADD_NOTHING = 3;  // not added, nothing to do (a filter's answer)
// Removes the entry of key and record: 0 removed, 1 no such entry, negative on failure.
int16_t i3remove(int16_t index, const uint8_t* key, int32_t record);
// Inserts a whole key entry at the path head's position, splitting full blocks up to a
// new root. 0 or -1. The path no longer leads to the entry after a split.
int16_t b4insert(int16_t index, const uint8_t* entry);
// Deletes the path head's current entry: the entries left (keys of a leaf, child
// pointers of a branch), -1 with an empty path.
int16_t b4remove(int16_t index);
