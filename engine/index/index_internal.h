// Index layer internals, for the layer's own files and its white-box tests: the block
// cache and traversal, the geometry checks, block insertion and removal under key
// maintenance, the state of a build and its steps, and the steps from a record to its key.
#pragma once
#include <cstdint>

#include "index/index.h"
#include "index/sort.h"

// The deepest block of an index's block path, nullptr when the path is empty.
inline BlockBuffer* b3path_head(int16_t index) {
  int16_t h = i3index(index)->path_head;
  return h < 0 ? nullptr : b3buffer(h);
}

// Fields of a block image. Entry i starts at 4 + i x entry size and holds, at these
// offsets from its start, the child block, the record number and the key.
constexpr int I4E_CHILD = 0;
constexpr int I4E_RECORD = 4;
constexpr int I4E_KEY = 8;
inline int16_t b3count(const uint8_t* image) { return static_cast<int16_t>(u4get16(image)); }
inline void b3set_count(uint8_t* image, int16_t n) { u4put16(image, static_cast<uint16_t>(n)); }
inline uint8_t* b3entry_at(uint8_t* image, int32_t i, int16_t entry_size) { return image + 4 + i * entry_size; }
// A block is a leaf exactly when the child block of its first entry is 0.
inline bool b3is_leaf(const uint8_t* image) { return i4block_is_leaf(image); }

// ---------------------------------------------------------------------------
// Block cache and traversal (each takes an index handle).

// A fresh, zeroed buffer linked in as the new path head: from the free records of the
// block pool, else stolen from some index's spare chain (oldest first, round-robin over
// all open indexes), else by growing the pool. -1 on failure (reported).
int16_t b4get(int16_t index);
// Descends one level: from an empty path to the root, else to the child of the current
// entry. where < 0 stands on the first entry, else on the last (a leaf's last key, a
// branch's last child). The new path head, or -1 (no child: a leaf, or no entry),
// -2 (read error 140), -3 (no buffer).
int16_t b4down(int16_t index, int16_t where);
constexpr int16_t B4NO_CHILD = -1;    // b4down: a leaf, or no entry to go down from
constexpr int16_t B4READ_ERROR = -2;  // b4down: the block could not be read (140)
constexpr int16_t B4NO_BUFFER = -3;   // b4down: no block buffer could be had
// Moves the path head to the spare chain. The new path head; -1 when the head is the
// topmost block of the path (nothing changes); -2 when the path is empty.
int16_t b4up(int16_t index);
// The current key entry of the path head, nullptr when there is none.
uint8_t* b4entry(int16_t index);
// 1 when the path head is a leaf block, else 0 (also for an empty path).
int16_t b4leaf(int16_t index);
// Writes a buffer's image to its block: 0, or -1 after 160 with the index name.
int16_t b4write(int16_t index, int16_t buffer);
// The next index in steal order: the next of the same table, else the first index of
// the next table (in open-table order, wrapping) that has one.
int16_t i3next(int16_t index);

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

// Positions on the place of the entry of key (a whole stored key) and record in one
// descent (two when the first cannot tell), among equal keys in ascending record number
// order: the first entry not below (key, record), which may be the place after a leaf's
// last entry. I3AT_ENTRY on the entry itself; I3AT_PLACE on the place where it would
// go, between entries that stand in order around it (an entry inserted there keeps the
// tree in order); I3AT_UNSURE when the tree is not sound enough to say (the position
// means nothing; the caller walks the key's entries); negative on a lock or read
// failure. Takes the index lock.
int16_t i3place(int16_t index, const uint8_t* key, int32_t record);
constexpr int16_t I3AT_ENTRY = 0;
constexpr int16_t I3AT_PLACE = 1;
constexpr int16_t I3AT_UNSURE = 2;

// Inserts a whole key entry at the path head's position, splitting full blocks up to a
// new root. 0 or -1. The path no longer leads to the entry after a split.
int16_t b4insert(int16_t index, const uint8_t* entry);
// Deletes the path head's current entry: the entries left (keys of a leaf, child
// pointers of a branch), -1 with an empty path.
int16_t b4remove(int16_t index);

// The build in progress (one at a time).
struct BuildState {
  int16_t index = -1;      // the index being built
  int16_t key_length = 0;  // stored key bytes
  int16_t entry_size = 0;
  int16_t keys_per_block = 0;
  int16_t key_text_length = 0;  // bytes the sort orders, at most 100
  int32_t record_count = 0;
  uint8_t* levels = nullptr;  // level buffers, 524 bytes each (image at offset 12)
  int16_t level_count = 0;
  int16_t current_level = 0;
  int16_t top_level = 0;
  int32_t next_block = 1;
  uint8_t* transfer = nullptr;  // read buffer of the table scan, then write buffer
  uint16_t transfer_size = 0;
  uint8_t previous[100] = {};  // unique indexes: the last key indexed
  int16_t have_previous = 0;
};

// Bytes of one level buffer: the bookkeeping of a block buffer and its image.
constexpr uint16_t I3LEVEL_SIZE = 524;
constexpr int I3LEVEL_IMAGE = 12;

// The index module's engine-wide state (reset by i3reset).
struct I4State {
  BuildState build;
  uint8_t key_text[101] = {};  // a short key text of i3key_text, padded with blanks
  uint8_t key[101] = {};       // the last stored key of i4key, zero after the key
};
extern I4State g_i4;

// Steps of the build.
int16_t i3build(int16_t index);
int16_t i3sort_memory(uint16_t size);
int16_t i3header_init(int16_t index);
int16_t i3keys(int16_t index);
int16_t i3tree();
int16_t i3parent(uint8_t* entry);
int16_t i3header_write();
// Level buffers for a tree over count keys: one per level that division by keys per
// block leaves non-empty, plus one more (2 for fewer keys than a block holds).
int16_t i3levels(int32_t count, int16_t keys_per_block);
// ---------------------------------------------------------------------------
// Keys of records (key.cpp): the one way from the current record to its key.

// Key kind, key type and key length of an expression whose raw value has this type
// letter and length: "N"/"n" and "D"/"d" give kinds "N" and "D", key type 1, length 8;
// any other letter is kept as the kind, with key type 0 and the value's length.
struct I3KeyForm {
  char kind;
  int16_t key_type;
  int16_t key_length;
};
I3KeyForm i3key_form(char type, int16_t length);
// The current record's key text for the index: the text the build sorts (character
// kinds padded with blanks or cut to the key length; numbers in byte-sortable form;
// dates as "CCYYMMDD", with eight 0xFF bytes for a text that holds no date). Evaluates
// the index expression; sets *length to the text's length (at most 100). The text stays
// valid until the next evaluation of any expression; nullptr on failure (reported).
const uint8_t* i3key_text(int16_t index, int16_t* length);
// Writes a key text of the index (length bytes) into a key field in its stored form.
void i3store_key(int16_t index, uint8_t* key_field, const uint8_t* key_text, int16_t length);
// The same for the index being built, whose key texts have the build's key text length.
inline void i3store_key(uint8_t* key_field, const uint8_t* key_text) {
  i3store_key(g_i4.build.index, key_field, key_text, g_i4.build.key_text_length);
}
