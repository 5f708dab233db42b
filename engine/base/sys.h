// The platform layer: every system service the engine uses (files, byte-range locks,
// memory blocks, the clock) goes through this one table of functions, so that tests
// can put a fault-injecting layer in its place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

struct U4Sys {
  // Files. Names are looked up case-insensitively, one path component at a time
  // (an existing "customer.dbf" answers to "CUSTOMER.DBF"); a file that does not exist
  // yet is created under the name given. Each returns -1 with errno set on failure.
  int (*open)(const char* name);                    // existing file, read/write, shared
  int (*create)(const char* name, bool exclusive);  // new file; exclusive fails if it exists
  int (*remove)(const char* name);
  int (*close)(int fd);
  int64_t (*seek)(int fd, int64_t offset);  // absolute; returns the new position
  int64_t (*read)(int fd, void* buf, size_t count);
  int64_t (*write)(int fd, const void* buf, size_t count);
  int64_t (*length)(int fd);
  int (*set_length)(int fd, int64_t length);
  // Byte-range locks on open file descriptions: 0 granted; -1 with errno (EAGAIN or
  // EACCES when another holder has the range).
  int (*lock)(int fd, int64_t offset, int64_t length, bool wait);
  int (*unlock)(int fd, int64_t offset, int64_t length);
  // Memory: zero-filled blocks.
  void* (*alloc)(size_t size);
  void (*free)(void* block);
  // Clock: seconds since 1970-01-01 UTC, and its local breakdown.
  int64_t (*now)();
  bool (*localtime)(int64_t t, struct tm* out);
  // Screen and keyboard, for the text window manager. The display: stores the number
  // of text columns in *columns and returns the video mode (7 monochrome, else colour).
  int (*video_mode)(int* columns);
  // Writes bytes to the terminal; returns the count written, or -1.
  int64_t (*term_write)(const void* buf, size_t count);
  // One byte of keyboard input, without echo, waiting at most timeout_ms milliseconds
  // (negative: until a key comes). Returns the byte, or -1 when none came in time or
  // the input has ended; -2 when the terminal changed its size meanwhile (only during
  // a terminal session, below).
  int (*key_read)(int timeout_ms);
  // A hint about the writes of one file: on, the writes that follow go to the file in
  // sequence from the current position, and may be held back and put out together;
  // off, they have ended: everything held is written now. 0, or -1 with errno when
  // held writes could not be written (they are then lost; reads, lock calls, length
  // changes and closing put held writes out too, and fail the same way). A layer
  // may leave it out (nullptr): the hint is then not given.
  int (*stream)(int fd, bool on);
  // Files again: renames a file over any file of the new name, and writes a file's data
  // through to the disk. 0, or -1 with errno set.
  int (*rename)(const char* from, const char* to);
  int (*sync)(int fd);
  // The terminal's size in character cells: 0, or -1 when the output is no terminal.
  int (*term_size)(int* rows, int* columns);
  // on 1: a full-screen session on the terminal: key input raw (no echo, no line
  // editing, no signals from keys) until the session ends, and changes of the
  // terminal's size noticed (key_read gives -2). on 0: the mode saved at the start is
  // restored and size changes are no longer watched. 0, or -1 when standard input is
  // no terminal (nothing changes).
  int (*term_session)(int on);
  // The id of this process, which the names of temporary files carry so that a file
  // left by a process that is gone can be told from one in use.
  int64_t (*process_id)();
  // Files for reading only: an existing file opened read-only, shared, so that a file
  // the user may not write (mode 444, a read-only directory or mount) can be read.
  // Returns -1 with errno set on failure.
  int (*open_read)(const char* name);
  // A shared (read) byte-range lock on an open file description, as lock above but
  // compatible with other shared locks of the range and excluded by every exclusive one;
  // it works on descriptors opened for reading only. 0, or -1 with errno.
  int (*lock_shared)(int fd, int64_t offset, int64_t length, bool wait);
};

// The layer in force; starts as the POSIX one. Tests may point it elsewhere.
extern U4Sys* u4sys;
// The POSIX implementation, for layers that wrap it.
extern U4Sys u4sys_posix;

// Resolves a name case-insensitively against existing files, one path component at a
// time; components that match nothing are kept as given. The result is written to
// out (size bytes). Used by the POSIX layer; exposed for tests.
void u3resolve(const char* name, char* out, size_t size);
// The file position of a descriptor as the POSIX layer keeps it (files it opened are
// read and written at positions it holds itself, not at the system's file offset).
// For layers that wrap it and log where each transfer happened.
int64_t u3tell(int fd);
