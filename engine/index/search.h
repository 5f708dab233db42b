// Key search and skipping over an open index, and key maintenance when records change.
// Part of the index layer's interface: "index/index.h" includes it.
#pragma once
#include <cstdint>

#include "index/index.h"

// ---------------------------------------------------------------------------
// Positioning. A search key is a key in stored form: for a character index a text
// ended by a zero byte (a shorter text searches by its beginning, a longer one is
// compared over the key length); for a numeric or date index the 8-byte little-endian
// double. Every operation takes the index lock first (with the lock-wait setting);
// the lock stays held until the index is unlocked.

// Compares two stored keys of the index over the whole key length: -1, 0 or 1.
// Character keys as unsigned bytes, numeric and date keys as numbers.
int16_t i3keycmp(int16_t index, const uint8_t* a, const uint8_t* b);

// Binary search in the path head (the root is read first when the path is empty).
// 0 exact match, 1 match over a shorter search text, 2 on the first greater key,
// 3 greater than every key of the block; -1 when the root cannot be read.
int16_t b4search(int16_t index, const uint8_t* key);
// Moves the path head's position by n entries at most, within the block; returns the
// entries moved (-n with an empty path).
int32_t b4skip(int16_t index, int32_t n);

// Positions on the first entry whose key is not less than the search key; the result
// is that of b4search in the leaf, with 3 leaving the index past the end. Negative on a
// lock or read failure.
constexpr int16_t I4SEEK_EXACT = 0;   // on a key equal to the search key
constexpr int16_t I4SEEK_PREFIX = 1;  // on a key that begins with a shorter search text
constexpr int16_t I4SEEK_AFTER = 2;   // on the first key greater than the search key
constexpr int16_t I4SEEK_EOF = 3;     // every key is smaller: past the end
int16_t i4seek(int16_t index, const uint8_t* key);
inline int16_t i4seek(int16_t index, const char* key) {
  return i4seek(index, reinterpret_cast<const uint8_t*>(key));
}
// First and last key: 0, 3 when the index has no key, negative on failure.
int16_t i4top(int16_t index);
int16_t i4bottom(int16_t index);
// Moves n keys forward (n > 0) or backward; the keys moved (smaller in size at the
// ends; running off the last key leaves the index past the end), -n on failure.
int32_t i4skip(int16_t index, int32_t n);
// Positions on the entry of key and record: 0 found, 1 the key is there but not for
// this record (positioned after its entries), 2 key not found, 3 key greater than every
// key, 4 as 1 with the key's entries reaching the end of the index; -1 on failure.
int16_t i4go(int16_t index, const uint8_t* key, int32_t record);
constexpr int16_t I4GO_FOUND = 0;      // on the entry of key and record
constexpr int16_t I4GO_OTHER = 1;      // the key is there for other records only
constexpr int16_t I4GO_MISSING = 2;    // the key is not there
constexpr int16_t I4GO_EOF = 3;        // the key is greater than every key
constexpr int16_t I4GO_OTHER_EOF = 4;  // as I4GO_OTHER, its entries reaching the end

// Record number of the current entry of a leaf, 0 when the index is not on a key.
int32_t i4recno(int16_t index);
// The current entry's key (key length bytes), nullptr when the index is not on a key.
const uint8_t* i4keyptr(int16_t index);

// Forms of i4seek and i4go that compare exactly `length` bytes of a character key
// (1 to the key length), whatever bytes it holds: key maintenance works on whole keys,
// which may contain zero bytes. Numeric and date keys ignore the length.
int16_t i3seek(int16_t index, const uint8_t* key, int16_t length);
int16_t i3go(int16_t index, const uint8_t* key, int16_t length, int32_t record);

// Usable geometry of an index's header: entry size, key length and keys per block
// checked against the block size, so that a damaged header never leads outside a block
// image. 0, or -1 after reporting 320 with the index name.
struct I3Geometry {
  int16_t entry_size;
  int16_t key_length;
  int16_t keys_per_block;
  int16_t key_type;
};
int16_t i3geometry(int16_t index, I3Geometry* g);
// A block's key count, limited to what the block can hold.
int16_t i3count(const I3Geometry& g, const uint8_t* image);

#include "index/maintain.h"
