// Index layer: index states and block buffers, the block cache and traversal, index
// locking, open-index bookkeeping, and building an index file from a table's records.
#pragma once
#include <cstdint>

#include "base/base.h"
#include "index/sort.h"

// ---------------------------------------------------------------------------
// Index file layout. The file is a sequence of 512-byte blocks; block k lies at
// 512 x k. All integers little-endian.
//
// Block 0, the header (280 bytes used, the rest zero):
//   offset  width  field
//   0       32     root block (>= 1)
//   4       32     block count, header included; also the number of the next new block
//   8       32     change counter, raised by every process that changes the index
//   12      16     key length: 1..100 for character keys, 8 for numeric and date keys
//   14      16     keys per block = 504 / key entry size
//   16      16     key type: 0 character, 1 numeric or date (8-byte double)
//   18      16     key entry size = 8 + key length rounded up to a multiple of 4
//   20      16     reserved, 0
//   22      16     unique flag: 0x0100 unique (byte 23 is 1), else 0
//   24      256    the index expression as typed, zero-padded
//   280     232    zero
//
// Blocks 1 and up, with s the key entry size and n the key count:
//   0           32   key count n (handled as 16 bits in the low half; high half 0)
//   4 + i x s   32   child block of entry i; 0 in every entry of a leaf
//   8 + i x s   32   record number of entry i (leaf); 0 in a branch block
//   12 + i x s  key length bytes: the key of entry i
//   4 + n x s   32   branch blocks only: the last child, after the last key
// A block is a leaf exactly when the child block of its first entry is 0.
constexpr int32_t I4BLOCK_SIZE = 512;
constexpr int16_t I4HEADER_SIZE = 280;
constexpr int16_t I4EXPR_SIZE = 256;

constexpr int I4H_ROOT = 0;
constexpr int I4H_BLOCKS = 4;
constexpr int I4H_CHANGE = 8;
constexpr int I4H_KEY_LENGTH = 12;
constexpr int I4H_KEYS_PER_BLOCK = 14;
constexpr int I4H_KEY_TYPE = 16;
constexpr int I4H_ENTRY_SIZE = 18;
constexpr int I4H_UNIQUE = 22;
constexpr int I4H_EXPR = 24;

constexpr uint16_t I4UNIQUE_FLAG = 0x0100;

// A filter function: called on the current record while an index is built; negative
// fails the build, non-zero leaves the record out of the index, 0 indexes it.
using I4Filter = int16_t (*)();

// One open index: a record of the index pool. The header image holds the first 280
// bytes of block 0 in file order; read its fields with the i3h* helpers below.
struct IndexState {
  int16_t prev, next;    // chain of the indexes of one table; next leads to the older
  char name[64];         // file name, upper case, with extension, zero-padded
  int16_t file;          // open file handle; negative when not open
  int16_t locked;        // 0 unlocked; -1 lock held and header read since
  int16_t table;         // the table this index belongs to
  uint8_t* expression;   // compiled index expression (u4alloc block), nullptr when none
  int16_t path_head;     // deepest block of the block path, -1 when the path is empty
  int16_t spare_oldest;  // oldest buffer of the spare chain, -1 when empty
  int16_t spare_newest;  // newest buffer (the chain's first record), -1 when empty
  int16_t spare_count;
  int16_t spare_limit;
  char key_kind;         // 'C', 'N', 'D', or the expression's type letter unchanged
  I4Filter filter;
  int32_t seen;          // change counter as this process last read or wrote it
  uint8_t header[I4HEADER_SIZE];
};

// One block held in memory: a record of the block pool. On the block path next leads
// towards the root; on the spare chain next leads to older buffers.
struct BlockBuffer {
  int16_t prev, next;
  int16_t dirty;
  int32_t block;         // which block of the file the image holds
  int16_t position;      // current entry: 0..key count; key count + 1 past the end
  uint8_t image[I4BLOCK_SIZE];
};

// Records of the pools, by handle. Addresses change whenever the pool grows: compute
// them again after every call that may allocate in the same pool.
inline IndexState* i3index(int16_t index) { return h4rec<IndexState>(g_engine.index_pool, index); }
inline BlockBuffer* b3buffer(int16_t buffer) { return h4rec<BlockBuffer>(g_engine.block_pool, buffer); }
// The deepest block of an index's block path, nullptr when the path is empty.
inline BlockBuffer* b3path_head(int16_t index) {
  int16_t h = i3index(index)->path_head;
  return h < 0 ? nullptr : b3buffer(h);
}

// Header fields of an index state's image.
inline int32_t i3h_root(const IndexState* x) { return static_cast<int32_t>(u4get32(x->header + I4H_ROOT)); }
inline int32_t i3h_blocks(const IndexState* x) { return static_cast<int32_t>(u4get32(x->header + I4H_BLOCKS)); }
inline int32_t i3h_change(const IndexState* x) { return static_cast<int32_t>(u4get32(x->header + I4H_CHANGE)); }
inline int16_t i3h_key_length(const IndexState* x) { return static_cast<int16_t>(u4get16(x->header + I4H_KEY_LENGTH)); }
inline int16_t i3h_keys_per_block(const IndexState* x) {
  return static_cast<int16_t>(u4get16(x->header + I4H_KEYS_PER_BLOCK));
}
inline int16_t i3h_key_type(const IndexState* x) { return static_cast<int16_t>(u4get16(x->header + I4H_KEY_TYPE)); }
inline int16_t i3h_entry_size(const IndexState* x) { return static_cast<int16_t>(u4get16(x->header + I4H_ENTRY_SIZE)); }
inline uint16_t i3h_unique(const IndexState* x) { return u4get16(x->header + I4H_UNIQUE); }

// Fields of a block image. Entry i starts at 4 + i x entry size and holds, at these
// offsets from its start, the child block, the record number and the key.
constexpr int I4E_CHILD = 0;
constexpr int I4E_RECORD = 4;
constexpr int I4E_KEY = 8;
inline int16_t b3count(const uint8_t* image) { return static_cast<int16_t>(u4get16(image)); }
inline void b3set_count(uint8_t* image, int16_t n) { u4put16(image, static_cast<uint16_t>(n)); }
inline uint8_t* b3entry_at(uint8_t* image, int32_t i, int16_t entry_size) { return image + 4 + i * entry_size; }
// A block is a leaf exactly when the child block of its first entry is 0.
inline bool b3is_leaf(const uint8_t* image) { return u4get32(image + 4 + I4E_CHILD) == 0; }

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
constexpr int16_t B4NO_CHILD = -1;   // b4down: a leaf, or no entry to go down from
constexpr int16_t B4READ_ERROR = -2; // b4down: the block could not be read (140)
constexpr int16_t B4NO_BUFFER = -3;  // b4down: no block buffer could be had
// Moves the path head to the spare chain. The new path head; -1 when the head is the
// topmost block of the path (nothing changes); -2 when the path is empty.
int16_t b4up(int16_t index);
// The current key entry of the path head, nullptr when there is none.
uint8_t* b4entry(int16_t index);
// 1 when the path head is a leaf block, else 0 (also for an empty path).
int16_t b4leaf(int16_t index);
// Writes a buffer's image to its block: 0, or -1 after 160 with the index name.
int16_t b4write(int16_t index, int16_t buffer);
// Writes every dirty buffer of the path and the spare chain and gives them all back
// to the pool. 0, or -1 when a write failed.
int16_t b4release(int16_t index);
// Takes the index's lock and validates its cached blocks against the change counter.
// 0; -2 busy and not waiting; -1 on failure.
int16_t i4lock(int16_t index, int16_t wait);
// Writes back dirty blocks (and the header when the counter was raised) and releases
// the lock; -1 for every index of the current table. 0 or -1.
int16_t i4unlock(int16_t index);
// The writing half of i4unlock: every dirty buffer, then the header when the change
// counter was raised (only while the lock is held); the lock and the cached blocks stay.
// 0, or -1 after 160 with the index name.
int16_t i4flush(int16_t index);
// The next index in steal order: the next of the same table, else the first index of
// the next table (in open-table order, wrapping) that has one.
int16_t i3next(int16_t index);

// ---------------------------------------------------------------------------
// Open-index bookkeeping.
// Opens an existing index file for the current table (name completed with ".NDX", the
// file found without regard to case): the index handle, selected and first of the
// table, unlocked, its block path empty; ready for searching, skipping, rebuilding and
// key maintenance. An index already open under that name gives its own handle. -1 on
// failure, with nothing kept and the file unchanged: 240 without a current table, 120
// when the file cannot be opened, 140 when its header cannot be read, 320 (index name)
// for a header that fails its checks, the compiler's report for an expression that does
// not compile, 360 (index name, "Expression:", the expression) when the expression's
// keys do not have the type and length of the header. -2 when the index lock is busy
// and the lock-wait setting is 0.
int16_t i4open(const char* name);
int16_t i4close(int16_t index);             // 0, or -1 (310, or a failed write-back)
int16_t i4lookup(const char* name);         // an open index of any table by file name, or -1
int16_t i4select(int16_t index);            // returns the previously selected index
void i4deselect();
int16_t i4current();                        // selected index, else first index, else -1
void i4set_filter(I4Filter filter);         // on i4current, when there is one

// ---------------------------------------------------------------------------
// Index creation.

// Creates an index file for the current table, builds it from every record and
// selects it. The new index handle, or a negative result (reported). The table's
// whole-file lock stays held.
int16_t i4create(const char* name, const char* expression, int16_t unique, int16_t must_be_new, I4Filter filter);
// Rebuilds one index, or with -1 every index of the current table. 0 or -1.
int16_t i4reindex(int16_t index);

// The build in progress (one at a time).
struct BuildState {
  int16_t index = -1;          // the index being built
  int16_t key_length = 0;      // stored key bytes
  int16_t entry_size = 0;
  int16_t keys_per_block = 0;
  int16_t key_text_length = 0; // bytes the sort orders, at most 100
  int32_t record_count = 0;
  uint8_t* levels = nullptr;   // level buffers, 524 bytes each (image at offset 12)
  int16_t level_count = 0;
  int16_t current_level = 0;
  int16_t top_level = 0;
  int32_t next_block = 1;
  uint8_t* transfer = nullptr; // read buffer of the table scan, then write buffer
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

// Key search and skipping, and key maintenance when records change.
#include "index/search.h"  // IWYU pragma: export
