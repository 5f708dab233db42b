// Engine services: the error hook, handle pools, heap blocks, start-up, file names,
// file access and byte-range locks, the table lock protocol, the memory arena, the
// record buffer cache and bulk transfers.
//
// The base is the engine's ground floor, and most of it knows nothing above it: the
// error entry point (error.cpp), handle pools and heap blocks (pool.cpp), the arena
// (arena.cpp, arena_reset.cpp), names (name.cpp), files and byte-range locks
// (file.cpp), bulk transfers (bulk.cpp) and the platform layer (sys.h, sys_posix.cpp).
// Four files sit above that line on purpose, because what they do spans the modules:
// start-up (init.cpp) creates every module's pools and state, the engine reset
// (engine_reset.cpp) returns every module to load time, the table lock protocol
// (lock.cpp) takes and releases a table's index locks with its own, and the record
// cache (cache.cpp) works on the table state. `.ci/layers` keeps it so: no other base
// file includes a table, index, expr, convert or window header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/sys.h"

struct TableState;

// ---------------------------------------------------------------------------
// Error reports. Every failure anywhere in the engine is reported exactly once, here:
// an error number and a list of context texts ended by a null text. The number is
// stored as the last error, then the installed hook is called with the list.
using U4ErrorHook = int16_t (*)(int16_t number, const char* const* texts);

// Error numbers: every number the engine reports, with what it means. The context
// texts of each are given where the report is made.
enum U4Error : int16_t {
  E4CREATE = 100,          // a file cannot be created; the index is open and must be new; no current table
  E4OPEN = 120,            // an existing file cannot be opened
  E4READ = 140,            // a read returned less than was asked, or failed
  E4SEEK = 150,            // a seek did not arrive where asked
  E4WRITE = 160,           // a write wrote less than was asked
  E4TABLE_HEADER = 200,    // a table's header cannot be read
  E4FIELD_PLACE = 210,     // a field runs past the record length the header of a newer dialect gives
  E4NO_TABLE = 240,        // an operation needs a current table and none is selected
  E4RECORD_LENGTH = 260,   // a table's record length would exceed 32767
  E4FIELD_NAME = 270,      // a field name is empty, or no field has that name
  E4INDEX_CLOSE = 310,     // closing an index fails
  E4INDEX_HEADER = 320,    // an index's key records do not fit a block (or its header is unusable)
  E4ENTRY_EXISTS = 330,    // adding a key finds the same key for the same record already there
  E4UNIQUE = 340,          // a key already in a unique index, with the duplicate-key error flag set
  E4KEY_MISMATCH = 360,    // an opened index's stored expression gives keys its header does not hold
  E4KEY_LENGTH = 370,      // an index expression's key length is not 1 to 100
  E4LOCK = 400,            // a lock request failed for a reason other than someone else's lock
  E4UNLOCK = 450,          // an unlock request failed
  E4ALIAS = 500,           // the alias before "->" names no open table
  E4DATE = 515,            // a date text cannot be converted to a day number
  E4ARGUMENT_END = 520,    // after a function argument comes neither "," nor ")"
  E4OPERATORS_LEFT = 530,  // operators are left over at the end of a compile
  E4CAPACITY = 540,        // an expression exceeds a fixed capacity of compilation or evaluation
  E4TYPES = 550,           // no variant of an operator or function fits its argument types
  E4PARENTHESIS = 560,     // a ")" is missing, or the text ends inside an argument list
  E4FUNCTION = 570,        // a name followed by "(" is no function name
  E4OPERATOR = 575,        // an operator is expected and none is there
  E4OPERAND = 580,         // an operand cannot be read
  E4STRING = 590,          // a string constant has no closing delimiter
  E4ARGUMENT_COUNT = 595,  // a function has the wrong number of arguments
  E4MEMORY = 900,          // memory cannot be allocated, or the sort plan leaves no room per run
  E4POOL_LIMIT = 920,      // a handle pool would grow beyond 65,504 bytes
  E4INTERNAL = 950,        // an internal consistency check failed
  E4BUILD_MEMORY = 1000,   // not enough memory for the level buffers or the sort of a build
  E4RUNS = 1010,           // the key sort has written more runs than it planned
};

// Installs the application's hook (nullptr: reports are only stored); returns the old one.
U4ErrorHook u4error_hook(U4ErrorHook hook);
// The one reporting entry point: texts is a null-terminated list of context texts.
int16_t u4error_list(int16_t number, const char* const* texts);
// Convenience form: u4error(E4OPEN, name) reports 120 with one context text.
template <class... Texts>
inline int16_t u4error(int16_t number, Texts... texts) {
  const char* list[] = {static_cast<const char*>(texts)..., nullptr};
  return u4error_list(number, list);
}

// ---------------------------------------------------------------------------
// Engine-wide state and settings.
struct EngineSettings {
  int16_t lock_wait = 1;      // lock requests wait for a busy lock
  int16_t read_lock = 1;      // what making a record current locks
  int16_t dup_error = 0;      // a duplicate key in a unique index is an error
  int16_t steal_cursor = -1;  // index from which block buffers are taken next
  int16_t spare_limit = 20;   // spare limit given to each new index
  int16_t key_decimals = 2;   // decimals of the key text of a computed number
};

struct EngineState {
  int16_t started = 1;            // 1 not started, 0 started (never again attempted)
  uint8_t* table_pool = nullptr;  // pool of TableState
  uint8_t* index_pool = nullptr;  // pool of IndexState
  uint8_t* block_pool = nullptr;  // pool of BlockBuffer
  int16_t table_head = -1;        // open-table chain, newest first
  int16_t current = -1;           // current table
  int16_t last_error = -1;
  uint8_t* work = nullptr;  // expression work buffer
  int32_t work_size = -1;
  EngineSettings settings;
};
extern EngineState g_engine;

// Gives back everything the engine holds (pools, buffers, open files, the arena) and
// returns every module to its state at program load. For tests.
void u4reset_all();
// Each module's own reset, called by u4reset_all.
void m3reset();
void d3reset();
void e3reset();
void c3reset();
void i3reset();
void s3reset();
void w3reset();

// ---------------------------------------------------------------------------
// Handle pools. A pool is referred to by the address of its first record; four 16-bit
// header words (first free, record count, record size, growth step) sit right in front.
// Each record starts with its prev and next link words.
//
// Only h4alloc grows a pool, when no record is free: it moves the whole pool to a new
// heap block, so every record address (and the pool address itself) taken before an
// h4alloc of the same pool is stale after it. h4create makes a pool, h4destroy gives it
// back; no other call allocates or frees pool memory.
constexpr int32_t H4LIMIT = 65504;
constexpr int32_t H4HEADER_BYTES = 8;  // the four header words in front of a pool's records

int16_t h4create(uint8_t** pool, int16_t count, int16_t size, int16_t step);
// Gives back the memory of a pool made by h4create and sets *pool to nullptr; nothing
// for a pool that is nullptr.
void h4destroy(uint8_t** pool);
int16_t h4alloc(uint8_t** pool, int16_t before);
int16_t h4free(uint8_t** pool, int16_t handle);
void h4free_chain(uint8_t** pool, int16_t handle);
int16_t h4link(uint8_t** pool, int16_t a, int16_t b, int16_t after);
int16_t h4unlink(uint8_t** pool, int16_t handle);
int16_t h4last(uint8_t** pool, int16_t handle);

// Header words and record addresses.
int16_t h4first_free(const uint8_t* pool);
int16_t h4count(const uint8_t* pool);
int16_t h4size(const uint8_t* pool);
int16_t h4step(const uint8_t* pool);
inline uint8_t* h4record(uint8_t* pool, int16_t handle) { return pool + static_cast<ptrdiff_t>(handle) * h4size(pool); }
template <class T>
inline T* h4rec(uint8_t* pool, int16_t handle) {
  return reinterpret_cast<T*>(h4record(pool, handle));
}

// Zero-filled heap blocks; failure reports 900 and gives nullptr.
void* u4alloc(uint32_t size);
void u4free(void* block);

// Start-up.
int16_t d4init();
int16_t d4init_sizes(int16_t tables, int16_t indexes, int16_t blocks, int16_t work_size);
int16_t d4init_all(int16_t tables, int16_t indexes, int16_t blocks, int16_t work_size, int32_t arena_size);

// ---------------------------------------------------------------------------
// File names and files.
constexpr int U4NAME_MAX = 64;
// dest must hold 64 characters, a point, the extension and a zero byte.
void u4name_ext(char* dest, const char* name, const char* ext);
int16_t u4name_char(unsigned char c);
int16_t u4open(const char* name, int16_t mode);
// Added to mode 0 (or 4): the existing file is opened for reading only. Locks on it are
// shared ones (u4lock_shared); a write to it fails.
constexpr int16_t U4OPEN_READ = 16;
int16_t u4close(int16_t file);
int16_t u4remove(const char* name);
// Forces what was written to the file onto the disk: 0, or -1 after reporting 160 with
// the name, "fsync errno" and the system's error number.
int16_t u4sync(int16_t file, const char* name);

// Byte-range locks.
constexpr int32_t U4LOCK_OFFSET = 1000000000;
int16_t u4lock(int16_t file, int32_t offset, int32_t length, int16_t wait);
int16_t u4unlock(int16_t file, int32_t offset, int32_t length);
// The same protocol with a shared (read) lock: granted beside other shared locks of the
// range, refused (busy) while another program holds an exclusive lock over any of it,
// and the other way round. Readers take these, on files opened with U4OPEN_READ.
int16_t u4lock_shared(int16_t file, int32_t offset, int32_t length, int16_t wait);

// Table lock protocol, on the current table.
int16_t d4lock(int32_t record, int16_t wait);
int16_t d4unlock(int32_t record);
int16_t d4locked(int32_t record);
int16_t d4lock_all(int16_t wait, int16_t reread);

// ---------------------------------------------------------------------------
// Memory arena: a bump allocator over one large block.
struct ArenaState {
  int32_t size = 0;
  int32_t free = 0;
  int32_t mark = 0;
  uint8_t* base = nullptr;
};
extern ArenaState g_arena;

int32_t m4init(int32_t wanted, int32_t minimum, int32_t step);
void m4save(ArenaState* area);
void m4restore(const ArenaState* area);
void m4reset();
void m4mark();
void m4release();
void* m4alloc(int32_t count, uint16_t element_size);

// Record buffer cache.
struct BufferDesc {
  int16_t prev, next;  // dirty chain links
  int32_t first;       // first record held, -1 when empty
  int32_t last;        // last record held, -1 when empty
  int16_t dirty;
};
int16_t d4buffers_setup();
uint8_t* d4buffer_read(TableState* table, int32_t record);
uint8_t* d4buffer_write(TableState* table, int32_t record);
int16_t d4flush_buffer(TableState* table, int16_t buffer);
int16_t d4drop_buffer(TableState* table, int16_t buffer);
int16_t d4flush(int16_t table);
int16_t d4flush_all();
int16_t d4write_buffers(int16_t table);
int16_t d4lend_buffers(int16_t suspend);
void d4resume_buffers();

// Bulk transfers.
void u4fill(void* address, uint8_t byte, int32_t count);
void u4copy(void* dest, const void* source, int32_t count);
int16_t u4compare(const void* a, const void* b, uint16_t count);
int32_t u4read(int16_t file, void* address, int32_t count);
int16_t u4write(int16_t file, const void* address, int32_t count);

// ---------------------------------------------------------------------------
// Little-endian access to file bytes.
inline uint16_t u4get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t u4get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void u4put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void u4put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline double u4getdouble(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; i--) bits = (bits << 8) | p[i];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline void u4putdouble(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}
