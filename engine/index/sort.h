// The key sort of index creation (items sorted in memory, or spooled in runs to a
// "T4" file and merged back) and the buffered sequential reader and writer that carry
// an index build's table reads and index writes.
#pragma once
#include <cstdint>
#include <cstring>

#include "base/base.h"

// ---------------------------------------------------------------------------
// Key sort. One sort exists at a time; all its memory comes from the arena.
//
// Sort item: key_length bytes of key text (compared as unsigned bytes), then the
// record number as 4 little-endian bytes (read it with u4get32(item + key_length)).
//
// Memory plan for r runs (r = 0: everything in one run), all taken with m4alloc in
// this order, so that the byte counts decide exactly when a build spools:
//   pointer array    (items per run + 1) x 4 bytes: a 32-bit slot number per item
//   run descriptors  r x 16 bytes (SortRun)
//   item storage     (items per run + 1) x item size: one slot per item and a spare
//
// States: none (planned -1, no memory) -> planned (s4init) -> collecting (s4put,
// full runs spooled) -> handing out from memory (planned 0) or merging (planned >= 1,
// shrinking as runs are used up) -> finished (planned -1, after s4free). s4free from
// any state closes and deletes the spool file and gives the arena back.

constexpr int16_t S4MAX_RUNS = 300;

// One run descriptor, laid in the arena: exactly 16 bytes. Offsets are 32-bit
// positions in the item storage, so the plan's byte counts hold on any machine.
struct SortRun {
  uint32_t current;    // offset of the next item of this run to hand out
  uint32_t end;        // offset just past the items of this run now in memory
  int32_t bytes_read;  // how much of the run has been read from the spool file
  int16_t run;         // run number: spool offset run x run size, merge buffer run x merge size
  int16_t live;        // 1 while the run still has items to hand out
};
static_assert(sizeof(SortRun) == 16, "a run descriptor takes 16 bytes of the plan");

struct SortState {
  int32_t count = 0;      // items expected, as given to s4init
  int16_t item_size = 0;  // key length + extra
  int16_t key_length = 0;
  int32_t per_run = 0;      // items per run
  int32_t run_size = 0;     // per_run x item_size bytes
  int16_t planned = -1;     // runs planned; 0 in memory; -1 none or finished
  int16_t written = 0;      // runs written (counted by each spool, also the final one)
  int32_t in_memory = 0;    // items collected; after the first s4get the hand-out counter
  int16_t first = 1;        // s4get has not run yet
  int16_t file = -1;        // spool file, -1 when none
  char name[9] = {};        // "T4", six characters naming this process, a zero byte
  int32_t merge_size = 0;   // bytes of item storage each run reads into while merging
  int16_t last = 0;         // run last handed out from
  int16_t merge_runs = 0;   // runs at the start of the merge (leaves of the tree)
  int16_t tree_built = 0;   // the merge's tournament tree has been set up
  int16_t saved_arena = 0;  // 1 while the arena state of s4init is held in saved
  ArenaState saved{};
  uint32_t* pointers = nullptr;  // nullptr when the sort holds no memory
  SortRun* runs = nullptr;
  uint8_t* items = nullptr;
  // Tournament tree of the merge: tree[0] the run with the smallest current item,
  // tree[1 .. merge_runs - 1] the losers of the matches on the way up, and beside each
  // loser a copy of its run's cached key bytes (head), so that a match reads one place.
  int16_t tree[S4MAX_RUNS] = {};
  uint64_t tree_head[S4MAX_RUNS][4] = {};
  // Key bytes 0-7, 8-15 and 16-23 of each run's current item, most significant first
  // (all ones for a used-up run), then the tie-break: 1 for a used-up run, 0 for a live
  // one, times 65,536, plus the run number. The matches of the tree are decided by
  // these alone for keys of up to 24 bytes, and mostly for longer ones.
  uint64_t head[S4MAX_RUNS][4] = {};
};

// Plans the sort of count items of key_length + extra bytes (extra is 4, the record
// number). Saves the arena state and takes the plan's memory above the arena's mark.
// Returns 0 when all items fit in memory, 2 to 300 the runs planned, -2 when no plan
// fits (after s4free; nothing is reported and no memory is kept).
int16_t s4init(int32_t count, int16_t key_length, int16_t extra);
// Adds one item: key_length bytes of key and the record number. Spools a full run
// first when the memory is full. 0, or -1 after a reported failure (and s4free).
int16_t s4put(const uint8_t* key, const int32_t* record);
// Sets *item to the next item in order (key bytes, then record number by put order
// among equal keys), or to nullptr at the end; the address holds until the next call.
// The first call sorts the last run (and starts the merge when runs were spooled).
// 0, or -1 after a reported failure (and s4free). After the end or s4free: nullptr, 0.
int16_t s4get(uint8_t** item);
// Closes and deletes the spool file and gives the arena back; safe at any time, twice.
void s4free();

// Steps of the sort.
int16_t s3plan(int16_t runs);                   // 0, or -1 when the plan does not fit
int16_t s3spool(int32_t n, int16_t final_run);  // sorts n items and writes the run
int16_t s3load(int16_t run);                    // refills a run's merge buffer; 0 or -1
void s3sort(int32_t n);                         // orders pointers 0 .. n - 1
// Puts a large run held in memory (n items) into order in the item storage itself,
// pointer i addressing slot i; false, with nothing changed, when its scratch memory
// cannot be had (s3sort then serves).
bool s3sort_large(int32_t n);
// Chunks of a large run held in memory sorted as the keys are put (see s3sort_large):
// started by s4init for such a plan, told of each item put, stopped by s4free.
void s3early_start();
void s3early_put(int32_t in_memory);
void s3early_stop();
bool s3sorting_early();
// Runs of at least this many items held in memory go to s3sort_large.
constexpr int32_t S4LARGE_RUN = 65536;
// The threads a large run held in memory may be sorted on (1 to 64; 1 at start). The
// engine is still called from one thread: see s3sort_large.
void s4threads(int16_t threads);

// Compares two keys of length bytes as unsigned bytes: negative, 0 or positive.
// Eight bytes at a time, read as big-endian numbers, which is the bytewise order.
inline int s3compare(const uint8_t* a, const uint8_t* b, int length) {
  while (length >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    a += 8;
    b += 8;
    length -= 8;
  }
  if (length >= 4) {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    if (x != y) return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1;
    a += 4;
    b += 4;
    length -= 4;
  }
  for (int i = 0; i < length; i++)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Key bytes [offset, offset + 8) as a big-endian number, zeros past length: numbers
// that order as the bytes do.
inline uint64_t s3head(const uint8_t* key, int offset, int length) {
  uint64_t h = 0;
  const int n = length - offset;
  if (n >= 8) {
    std::memcpy(&h, key + offset, 8);
    return __builtin_bswap64(h);
  }
  if (n <= 0) return 0;
  uint8_t bytes[8] = {};
  std::memcpy(bytes, key + offset, static_cast<size_t>(n));
  std::memcpy(&h, bytes, 8);
  return __builtin_bswap64(h);
}

// Key bytes 0-7, 8-15 and 16-23 of a key of length bytes as three such numbers (zero
// past the key): they decide most matches of the merges without reading the key.
inline void s3heads_of(const uint8_t* key, int length, uint64_t h[3]) {
  h[0] = s3head(key, 0, length);
  h[1] = length > 8 ? s3head(key, 8, length) : 0;
  h[2] = length > 16 ? s3head(key, 16, length) : 0;
}

// Creates a new spool file: name holds a two-character prefix, followed by the six
// characters of u3temp_stem for attempts 0 to 35, each created exclusively. Returns the
// open handle (the full name is left in name, which must hold 9 bytes), or -1 after
// error 100 "Temporary Working File Create".
int16_t u4tempfile(char* name);
// The six characters after the prefix of a temporary file's name ("N4", "T4"): the
// process id in five base-36 digits (0-9, A-Z; every Linux process id fits), then the
// attempt (0..35) as one more, so that each process has names of its own and a file
// left behind names the process that made it.
void u3temp_stem(char* six, int attempt);
// The process id a temporary name's six characters carry, -1 when they are no stem.
int64_t u3temp_owner(const char* six);

// ---------------------------------------------------------------------------
// Buffered sequential transfer through one caller-given buffer. With a buffer, the
// file sees reads and writes of whole 1 KB multiples that end at 1 KB-aligned
// offsets; a size of 0 passes every request straight to the file.

struct SeqReader {
  int16_t file = -1;
  uint8_t* buffer = nullptr;
  uint16_t capacity = 0;  // 0: unbuffered
  uint16_t held = 0;      // bytes in the buffer
  uint16_t position = 0;  // next byte of the buffer to hand out
};

struct SeqWriter {
  int16_t file = -1;
  uint8_t* buffer = nullptr;
  uint16_t capacity = 0;  // 0: unbuffered
  uint16_t batch = 0;     // bytes the buffer takes before its next write-out
  uint16_t room = 0;      // room left in this batch; held = batch - room
};

// The module's engine-wide state (reset by s3reset).
struct S4State {
  SortState sort;
  int16_t threads = 1;  // s4threads
  SeqReader reader;
  SeqWriter writer;
};
extern S4State g_s4;

// Starts reading file at start: 0, or -1 after error 150 (seek) or a read error.
int16_t u4seq_read_init(int16_t file, void* buffer, uint16_t size, int32_t start);
// Copies the next count bytes to dest. Returns the bytes delivered (fewer at the end
// of the file, 0 there), or -1 after error 140.
int32_t u4seq_read(void* dest, uint16_t count);
// Starts writing file at start: 0, or -1 after error 150.
int16_t u4seq_write_init(int16_t file, void* buffer, uint16_t size, int32_t start);
// Appends count bytes: 0, or -1 after the bulk writer's error 160.
int16_t u4seq_write(const void* source, uint16_t count);
// Writes out what the buffer holds: 0, or -1 after error 160.
int16_t u4seq_flush();
