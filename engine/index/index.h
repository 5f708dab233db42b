// Index layer: index files of one key over a table: the file layout, the open-index
// state, locking, opening, creating and rebuilding, search and skipping, and key
// maintenance when records change. This is the layer's public header; the block cache,
// the build's steps and the key steps are in "index/index_internal.h", which only the
// layer's own files and its white-box tests include.
#pragma once
#include <cstdint>

#include "base/base.h"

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

// A block image is a leaf exactly when the child block of its first entry is 0: the one
// rule by which the engine's descent and the checker tell leaves from branches. Every
// other entry's child field of a leaf must be 0 as well; one that is not is damage,
// never a way down.
inline bool i4block_is_leaf(const uint8_t* image) { return u4get32(image + 4) == 0; }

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
  char key_kind;  // 'C', 'N', 'D', or the expression's type letter unchanged
  I4Filter filter;
  int32_t seen;  // change counter as this process last read or wrote it
  uint8_t header[I4HEADER_SIZE];
};

// One block held in memory: a record of the block pool. On the block path next leads
// towards the root; on the spare chain next leads to older buffers.
struct BlockBuffer {
  int16_t prev, next;
  int16_t dirty;
  int32_t block;     // which block of the file the image holds
  int16_t position;  // current entry: 0..key count; key count + 1 past the end
  uint8_t image[I4BLOCK_SIZE];
};

// Records of the pools, by handle. Addresses change whenever the pool grows: compute
// them again after every call that may allocate in the same pool.
inline IndexState* i3index(int16_t index) { return h4rec<IndexState>(g_engine.index_pool, index); }
inline BlockBuffer* b3buffer(int16_t buffer) { return h4rec<BlockBuffer>(g_engine.block_pool, buffer); }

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

// ---------------------------------------------------------------------------
// Index locks.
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
// i4flush for several indexes as one change: when any write fails, every one of the
// index files is put back as it was before (blocks, header, length) and their cached
// blocks are dropped unwritten, the header in memory read back. 0, or -1 after the
// report of the failure.
int16_t i4flush_whole(const int16_t* indexes, int16_t count);
// Forgets the cached changes of an index: its blocks are dropped unwritten and, while
// its lock is held, its header is read again from the file. 0, or -1 after 140.
int16_t i4discard(int16_t index);
// Writes every dirty buffer of the path and the spare chain and gives them all back
// to the pool. 0, or -1 when a write failed.
int16_t b4release(int16_t index);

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
// and the lock-wait setting is 0. For a table opened with d4open_read the file is
// opened for reading only and its locks (i4lock) are shared ones.
int16_t i4open(const char* name);
int16_t i4close(int16_t index);      // 0, or -1 (310, or a failed write-back)
int16_t i4lookup(const char* name);  // an open index of any table by file name, or -1
int16_t i4select(int16_t index);     // returns the previously selected index
void i4deselect();
int16_t i4current();                 // selected index, else first index, else -1
void i4set_filter(I4Filter filter);  // on i4current, when there is one

// ---------------------------------------------------------------------------
// Index creation.

// Creates an index file for the current table, builds it from every record and
// selects it. The new index handle, or a negative result (reported). The table's
// whole-file lock stays held.
int16_t i4create(const char* name, const char* expression, int16_t unique, int16_t must_be_new, I4Filter filter);
// Rebuilds one index, or with -1 every index of the current table. 0 or -1.
int16_t i4reindex(int16_t index);

// The index of the build in progress (or of the last one; -1 before any): a filter
// function called during a build may ask which index it serves.
int16_t i4building();

// ---------------------------------------------------------------------------
// Positioning. A search key is a key in stored form: for a character index a text
// ended by a zero byte (a shorter text searches by its beginning, a longer one is
// compared over the key length); for a numeric or date index the 8-byte little-endian
// double. Every operation takes the index lock first (with the lock-wait setting);
// the lock stays held until the index is unlocked.

// Positions on the first entry whose key is not less than the search key; the result
// is that of b4search in the leaf, with 3 leaving the index past the end. Negative on a
// lock or read failure.
constexpr int16_t I4SEEK_EXACT = 0;   // on a key equal to the search key
constexpr int16_t I4SEEK_PREFIX = 1;  // on a key that begins with a shorter search text
constexpr int16_t I4SEEK_AFTER = 2;   // on the first key greater than the search key
constexpr int16_t I4SEEK_EOF = 3;     // every key is smaller: past the end
int16_t i4seek(int16_t index, const uint8_t* key);
inline int16_t i4seek(int16_t index, const char* key) { return i4seek(index, reinterpret_cast<const uint8_t*>(key)); }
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

// ---------------------------------------------------------------------------
// Key maintenance on record changes.

// The current record's key of the index in stored form (key length bytes; numbers and
// day numbers as 8-byte little-endian doubles), exactly the key a build of the index
// stores for the record (see i3key_text); valid until the next call, and followed by a
// zero byte. nullptr on failure (reported by the evaluation).
uint8_t* i4key(int16_t index);
// Adds the entry of key and record: 0 added; 1 a unique index holds the key already;
// 2 the entry exists; any other value is the filter function's non-zero result; negative
// on failure. key is a whole stored key (key length bytes). Among equal keys the entry
// takes its place in record number order, found in one descent of the tree.
int16_t i4add(int16_t index, const uint8_t* key, int32_t record);
constexpr int16_t I4ADDED = 0;        // the entry was added
constexpr int16_t I4ADD_UNIQUE = 1;   // a unique index holds the key for another record
constexpr int16_t I4ADD_EXISTS = 2;   // the index holds this entry already
constexpr int16_t I4ADD_NOTHING = 3;  // not added, nothing to do (a filter's answer)
// Removes the entry of key and record: 0 removed, 1 no such entry, negative on failure.
int16_t i3remove(int16_t index, const uint8_t* key, int32_t record);
