// The rollback journal: one change to a table and its indexes made whole or not at
// all. Between u4journal_begin and u4journal_commit every write, length change and
// rename of the files added to the unit first saves the bytes it replaces in a journal
// file beside the table; a crash leaves the journal, and the next opening of the table
// puts the old bytes back (u4journal_recover).
#pragma once
#include <cstdint>

// Starts a unit for the table of this name (the journal is the table's name with the
// extension JNL). Nothing is written until the first change. 0, or -1 after a report.
int16_t u4journal_begin(const char* table_name);
// Adds an open file to the unit: kind 1 a table (its record count is watched), 2 an
// index (its change counter is watched), 0 any other file (a memo file). Every file
// is added before the unit's first change: a later one is refused (-1, reported).
int16_t u4journal_add(int16_t file, const char* name, int16_t kind);
// Whether a unit is open.
bool u4journal_active();
// Ends the unit: everything held is written, every file of the unit forced to the
// disk, then the journal marked as made and forced to the disk (the moment the change
// counts as made), removed and its directory synced. 0, or -1 after a report (the
// journal then stays, and the next opening rolls back).
int16_t u4journal_commit();
// Ends the unit by putting back every byte it changed; later writes to its files are
// dropped until u4journal_end. Returns the number of ranges put back, or -1.
int32_t u4journal_rollback();
// After a rollback: the files' writes go through again (call it once the locks and
// buffers of the files are let go).
void u4journal_end();

// What the opening of a table found in a journal left beside it.
struct U4Recovery {
  int16_t outcome = 0;  // 0 no journal; 1 rolled back; 2 left alone (files changed since); 3 ignored (never completed)
  int32_t ranges = 0;   // ranges put back
  int32_t pid = 0;      // the process that left it
  char found[256] = {};  // outcome 2: what differed
  int16_t indexes = 0;   // the index files the journal names
  char index_names[8][1024] = {};
};
// Looks for a journal beside the table whose file is open as table_file and, if one is
// there, takes the table's whole-file lock (unless lock_held says this process holds
// it), applies it and lets the lock go. When another process holds the lock, the
// journal is its own, at work: nothing is done. 0 (see *out), or -1 after a report.
int16_t u4journal_recover(int16_t table_file, const char* table_name, U4Recovery* out, bool lock_held = false);
// Ends an open unit as a crash would (its journal stays) and forgets the last recovery:
// part of the engine reset.
void u3journal_reset();

// What the last u4journal_recover found (outcome 0 when it found nothing), and clears it.
U4Recovery u4journal_last();
