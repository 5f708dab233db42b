// The engine's public header: the one file an application includes to read and maintain
// dBASE III tables (.DBF) and their indexes (.NDX). It declares nothing itself; it pulls
// in the module headers that hold the calls listed below, which are the supported surface.
// Everything else those headers show (pools, block buffers, build steps, the other "3"
// names) is the engine's own working and may change without notice.
//
// Conventions: integers are 16-bit and handles are int16_t, -1 meaning none; record
// numbers, counts and offsets are 32-bit. A call returns 0 (or a handle or count) on
// success, -1 on failure after reporting it once through the error hook, -2 when a lock
// is held by another program and the caller did not wait, -3 when a unique index refuses
// a duplicate key. Most table calls act on the current table; index calls take a handle.
// File names are upper-cased and completed with ".DBF" or ".NDX"; existing files are
// found without regard to case. Nothing here throws.
//
// Start-up (base/base.h)
//   d4init()                        starts the engine with its default sizes; the first
//                                   d4open does this by itself
//   d4init_all(t, i, b, work, arena) starts it with t tables, i indexes, b block buffers,
//                                   a work buffer and a memory arena of the given sizes
//   d4init_sizes(t, i, b, work)     the same with the default 64,512-byte arena
//
// Error hook (base/base.h)
//   u4error_hook(hook)              installs int16_t hook(int16_t number, const char* const*
//                                   texts), called once per failure; returns the old hook
//   g_engine.last_error             the number of the most recent report (0 after start-up)
//
// Tables (table/table.h). Tables are created by `tblmake`; an open table stays
// open until d4close or the end of the program.
//   d4open(name)                    opens a table in shared mode and makes it current;
//                                   the handle, or -1
//   d4open_excl(name)               as d4open, then waits for its whole-file lock
//   d4open_read(name)               as d4open, for reading only: the file (and each index
//                                   i4open opens for it) read-only, every lock of the
//                                   table and its indexes a shared one
//   d4close(handle)                 writes, unlocks and closes a table and its indexes
//   d4find(name)                    the open table with that completed name, or -1
//   d4select(handle)                makes an open table current; returns the previous one
//   d4ptr()                         the current table's TableState (fields, record buffer)
//   d4name()                        the current table's file name
//   d4num_fields()                  its field count
//
// Records, on the current table (table/table.h). A record is read into
// d4ptr()->record (byte 0 is the deletion flag, field i starts at fields[i].offset);
// change those bytes, then write them back.
//   d4reccount()                    the record count, from the file length
//   d4recno()                       the current record number, 0 when none
//   d4go(record)                    reads a record: 0, -1 error, -2 lock busy
//   d4blank()                       fills the record buffer with blanks
//   d4write(record)                 writes the record buffer as that record (0: appends),
//                                   every index of the table following
//   d4append()                      appends the record buffer as a new record
//   d4append_blank()                appends a blank record
//   d4changed(table)                writes back a changed record buffer now
//   d4buffers_config(count, per)    gives the table a record cache in the arena
//
// Locks (base/base.h, index/index.h). Locks are advisory byte ranges
// beyond the data, shared with other programs using the same files.
//   d4lock(record, wait)            locks one record (-1: the whole file; 0: appending)
//   d4unlock(record)                writes pending changes and releases that lock
//                                   (-1: every lock of the table and of its indexes)
//   d4locked(record)                1 when this program holds that lock
//   d4lock_all(wait, reread)        the whole-file lock and the locks of every index
//   d4lock_mode(mode)               what reading a record locks
//   i4lock(index, wait)             an index's lock; i4unlock(index) releases it
//   u4lock_shared(file, offset, length, wait)
//                                   a shared byte-range lock, as readers take them
//
// Changes made whole (base/journal.h). d4open puts back a change a crashed program left
// unfinished; a change of its own is made one unit, under the locks, by
//   u4journal_begin(table)          starts a unit; u4journal_add(file, name, kind) adds
//                                   the table (kind 1) and each index (kind 2), and
//                                   any other file (kind 0, a memo file), before the
//                                   unit's first change
//   u4journal_commit()              after the files are forced to the disk: made
//   u4journal_rollback(), u4journal_end()
//                                   puts every changed byte back; the end after unlocking
//
// Indexes (index/index.h)
//   i4create(name, expression, unique, must_be_new, filter)
//                                   builds an index file for the current table from an
//                                   index expression and selects it; the handle, or < 0
//   i4open(name)                    opens an existing index file for the current table
//                                   (read-only for a table of d4open_read); the handle,
//                                   or -1
//   i4close(index)                  closes an index
//   i4reindex(index)                rebuilds one index, or every index with -1
//   i4lookup(name)                  an open index by file name, or -1
//   i4select(index), i4deselect(), i4current()
//                                   the table's selected index
//   i4set_filter(filter)            a function that leaves records out of i4current
//   i3h_key_length(i3index(index)), i3h_key_type(i3index(index)), i3h_unique(i3index(index))
//                                   an open index's key length, key type (0 character,
//                                   1 numeric or date) and unique flag (non-zero unique)
//
// Search and skipping (index/index.h). A search key
// is a zero-terminated text for a character index (a shorter text searches by its
// beginning) and an 8-byte little-endian double (u4putdouble) for a numeric or date
// index.
//   i4seek(index, key)              0 found, 1 found by its beginning, 2 on the next
//                                   greater key, 3 past the last key; < 0 on failure
//   i4top(index), i4bottom(index)   the first and the last key: 0, or 3 when empty
//   i4skip(index, n)                moves n keys forward or back; returns the keys moved
//   i4go(index, key, record)        positions on the entry of that key and record
//   i4recno(index)                  the current entry's record number, 0 when none
//   i4keyptr(index)                 the current entry's key bytes, nullptr when none
//   i4key(index)                    the current record's key in stored form
//   i3seek(index, key, length), i3go(index, key, length, record)
//                                   i4seek and i4go over exactly length key bytes
//   The results have names: I4SEEK_EXACT ... I4SEEK_EOF, I4GO_FOUND ... I4GO_OTHER_EOF.
//
// File bytes (base/base.h)
//   u4get16/u4get32/u4getdouble, u4put16/u4put32/u4putdouble
//                                   little-endian numbers in records and keys
//
// Link with the library (dbtoolkit::dbtoolkit in CMake, `pkg-config --libs dbtoolkit`).
#pragma once

#include "base/base.h"    // IWYU pragma: export
#include "base/journal.h"  // IWYU pragma: export
#include "index/index.h"  // IWYU pragma: export
#include "table/table.h"  // IWYU pragma: export
