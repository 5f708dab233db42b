// Table layer: the table state and field records, opening tables, record
// positioning and reading, record writing and appending.
#pragma once
#include <cstdint>

#include "base/base.h"

// One field of a table, in descriptor order.
struct FieldRecord {
  char name[11];      // descriptor bytes 0..10 as stored
  char type;          // descriptor byte 11
  uint16_t length;    // "C": bytes 16 and 17 as one value; else byte 16
  uint16_t decimals;  // 0 for "C"; else byte 17
  uint16_t offset;    // first byte in the record; the first field is at 1
  uint8_t flags;      // descriptor byte 18 in Visual FoxPro tables (D4FIELD_...), else 0
  int16_t null_bit;   // its bit in the _NullFlags field when it may be null, else -1
  int16_t length_bit; // V and Q: the bit saying the value is shorter than the field, else -1
};

// Field flags of Visual FoxPro tables (descriptor byte 18).
constexpr uint8_t D4FIELD_SYSTEM = 0x01;    // a hidden column of the table (_NullFlags)
constexpr uint8_t D4FIELD_NULLABLE = 0x02;  // the field may hold no value
constexpr uint8_t D4FIELD_BINARY = 0x04;    // the bytes are not text of the code page
constexpr uint8_t D4FIELD_AUTOINC = 0x08;   // an integer the writer counts up

// One open table: a record of the table pool.
struct TableState {
  int16_t prev, next;      // open-table chain
  char name[64];           // completed file name, upper case, zero-terminated
  int16_t file;            // file handle
  int32_t locked_record;   // record lock held, 0 none
  int16_t lock_state;      // -1 none, 0 append lock, 1 whole-file lock
  int32_t recno;           // current record number
  uint16_t record_length;  // 1 + the sum of the field lengths (newer dialects: the header's, padding included)
  uint8_t* old_record;     // first half of the record area
  uint8_t* record;         // second half, followed by one zero byte
  int16_t changed;         // the record buffer must be written back
  int16_t field_count;
  FieldRecord* fields;
  int16_t index_head;      // newest index of this table, -1 none
  int16_t selected_index;  // -1 none
  int16_t dirty_head;      // dirty cache buffers, -1 none
  int16_t borrowable;      // cache memory may be lent to the sort
  int16_t buffer_mode;     // 0 none, 1 suspended, 2 active
  int32_t records_to_buffer;
  int32_t records_per_buffer;
  int32_t bytes_per_buffer;
  int16_t buffer_count;
  uint8_t* buffers;        // pool of BufferDesc
  uint8_t* buffer_memory;  // the table's block in the arena
  uint8_t version;         // header byte 0, kept
  uint8_t last_update[3];  // header bytes 1..3, kept
  int32_t record_count;    // cached record count, -1 none
  uint16_t header_length;  // offset of record 1
  uint32_t header_count;   // header bytes 4..7 as the file held them at opening
  uint16_t stored_record_length;  // header bytes 10..11
  int16_t null_field;      // the _NullFlags field of a Visual FoxPro table, -1 none
  int16_t null_bits;       // the bits of _NullFlags its fields need (may exceed its length)
  int16_t read_only;       // opened by d4open_read: the file read-only, its locks and
                           // those of its indexes shared
};

// The families of tables, told apart by the header's version byte. dBASE III tables are
// read by the rules above alone; the others also by the rules of dialect.cpp (header
// bytes 10..11 and 18 of each descriptor, the _NullFlags field).
enum D4Dialect : int8_t { D4DBASE3, D4DBASE4, D4FOXPRO, D4VISUAL_FOXPRO, D4UNKNOWN };
D4Dialect d4dialect(uint8_t version);
// Whether field f (0-based) of a table holds no value by its _NullFlags bit; false for a
// field without one, or whose bit lies past the end of a _NullFlags field too short.
bool d4null(const TableState* table, int f);
// The bytes of field f that hold its value: the field's length, or for a V or Q field
// whose length bit is set the count in its last byte (at most the field's length - 1).
uint16_t d4value_length(const TableState* table, int f);

// The table of a handle, nullptr for -1 or a handle that is not on the open-table chain.
TableState* d3table(int16_t handle);
// The table of a handle known to be a record of the table pool (no check).
inline TableState* d3at(int16_t handle) { return h4rec<TableState>(g_engine.table_pool, handle); }
// The current table, or nullptr after reporting 240 (no table is current).
TableState* d3need_table();
// Moves the table's file position to the start of record n; a seek that lands
// elsewhere reports 150 with the table name and gives -1.
int16_t d3position(TableState* table, int32_t record);
// Puts the record buffer into the cache as the new record n of an append (the table's
// cache is active); 0, or -1 when a buffer it empties first cannot be written.
int16_t d3buffer_append(TableState* table, int32_t record);
// Decimal text of a record number, for context texts ("Record: " and the number).
struct D3Number {
  char text[16];
};
D3Number d3number(int32_t value);

// Opening. Each returns the table handle or -1 (reported). A table already open under
// the same completed name is returned as it is, and the current table does not change.
int16_t d4open(const char* name);
// As d4open, then makes the table current (also when it was open already) and waits
// for its whole-file lock; if the lock fails: -1, the table stays open and current.
int16_t d4open_excl(const char* name);
// As d4open, for reading only: the file is opened read-only (so that a file the user
// may not write can be read), and every lock of the table (d4lock, d4lock_all, the
// locks d4go takes) and of the indexes opened for it (i4open, i4lock) is a shared one,
// which other readers may hold at the same time and which keeps writers out. Writing
// to such a table fails.
int16_t d4open_read(const char* name);
// Closes an open table: writes its pending changes, lets go of its locks, closes its
// indexes and its file and gives its state back; the current table becomes none when
// it was this one. A table with a record cache (d4buffers_config) keeps its cache
// memory in the arena until the arena is reset. 0, or -1 (240 for a handle that is no
// open table; a failed write-back leaves the table open).
int16_t d4close(int16_t handle);
// The open table with that completed name, or -1.
int16_t d4find(const char* name);
// Makes an open table current; any other handle (-1 too) leaves the current table.
// Returns the handle that was current before.
int16_t d4select(int16_t handle);
TableState* d4ptr();     // the current table, nullptr when none
const char* d4name();    // its file name ("" when none)
int16_t d4num_fields();  // its field count; none: 240, -1

// Positioning and reading, on the current table.
int32_t d4reccount();  // from the file length; -1 when no table is current
int32_t d4recno();     // current record number, 0 when none or not above 0
int16_t d4position(int32_t record);
int16_t d4go(int32_t record);  // 0 read, -1 error, -2 lock busy
int16_t d4lock_mode(int16_t mode);
void d4blank();

// Configures the current table's record cache: records_to_buffer records' worth of
// arena memory in buffers of records_per_buffer records each, then lays the arena out
// again. records_to_buffer 0 (or less) turns the table's cache off. Returns 0 when the
// cache is active (or turned off), 1 when the arena could not give the table its
// memory (the table works unbuffered), -1 on failure (reported).
int16_t d4buffers_config(int32_t records_to_buffer, int32_t records_per_buffer);

// Record writing and appending.
int16_t d4changed(TableState* table);
int16_t d4write(int32_t record);
int16_t d4append();
int16_t d4append_blank();
// Writes the end-of-file mark 0x1A after the last record (not for a record length of 1,
// where it would count as a record), today's local date into header bytes 1..3 (the
// date of last update: year - 1900, month, day) and the record count of the current
// table (as d4reccount counts it, from the file length, never from the cached count,
// which a failed append leaves one too high) into header bytes 4..7; nothing else.
// Every program that changes records calls it once they are written.
// Appending never does this itself (it writes over the mark): a
// program calls it once the records it counts are written (and forced to the disk, with
// u4sync), holding the append or whole-file lock so that the count is still true.
// 0, or -1 (reported: 240, 150, or 160 with the table name and "Record Count").
int16_t d4write_count();

// ---------------------------------------------------------------------------
// Memo files (".DBT" beside the table), written in the dBASE III form:
//   block size  512 bytes; block 0 is the header, memos start at block 1 or later
//   header      offset 0: the number of the next free block, 32-bit little-endian
//   a memo      its text, then two 0x1A bytes, in as many blocks from its first as
//               that takes (the last one padded with zero bytes)
//   the record  the memo field holds the first block number as right-aligned decimal
//               text; blanks (or 0) when the record has no memo
// An empty memo file is 513 bytes: next free block 1, 508 zero bytes, then 0x1A.
// Writers share a memo file by the lock of one byte at the lock offset, taken after
// the table's and its indexes' locks. A memo's blocks are written and forced to the
// disk, and the header's next free block raised past them, before the record that
// names them is written: a crash leaves at worst blocks no record names.
constexpr int32_t D4MEMO_BLOCK = 512;
struct MemoState {
  int16_t file = -1;             // -1: closed
  char name[U4NAME_MAX + 8] = {};  // the memo file's completed name
  int16_t locked = 0;
  int32_t next_free = 0;    // the next free block, as the writes of this holding of the lock left it
  int32_t stored_free = 0;  // the next free block the header holds
  int16_t unsynced = 0;     // blocks written since the last d4memo_commit
};
// The memo file name of a table file name: its extension (if any) replaced by ".DBT".
void d4memo_name(char* dest, const char* table_name);
// Opens a memo file for reading and writing: the one place where a memo file is opened
// for writing. create 0: it must exist; 1: an empty one is made when it is missing;
// 2: an empty one replaces whatever is there. 0, or -1 (reported: 120, 100, 160).
int16_t d4memo_open(MemoState* memo, const char* name, int16_t create);
// Takes the memo file's lock (wait as the table's locks do) and reads its next free
// block; a header below the file's end is not trusted: blocks are never handed out
// twice. 0, -2 busy, or -1 (reported).
int16_t d4memo_lock(MemoState* memo, int16_t wait);
// Writes a memo text (which holds no 0x1A byte) under the lock. old_block > 0: the
// record's memo so far, whose blocks are used again when the new text fits in them;
// otherwise the text goes to new blocks at the next free one. *block receives the
// first block. Nothing names the blocks yet: d4memo_commit, then the record.
// 0, or -1 (reported).
int16_t d4memo_write(MemoState* memo, const uint8_t* text, int32_t length, int32_t old_block, int32_t* block);
// Raises the header's next free block past the blocks written and forces the file to
// the disk; a record may name the blocks after it. 0, or -1 (reported).
int16_t d4memo_commit(MemoState* memo);
// Lets the lock go (nothing written is held back). 0, or -1 (reported).
int16_t d4memo_unlock(MemoState* memo);
void d4memo_close(MemoState* memo);
// A record's memo field: the block number it holds, 0 for blanks, -1 when it is not a
// number; and a block number written into it (0: blanks): 0, or -1 when the field is
// too short for the number (it is left as it was; nothing is reported).
int32_t d4memo_field_block(const uint8_t* field, int32_t length);
int16_t d4memo_put_field(uint8_t* field, int32_t length, int32_t block);
