// The rollback journal: a layer over the platform layer that, while a unit is open,
// saves the old bytes of every range of the unit's files before the range changes, and
// the recovery that puts them back after a crash.
//
// The journal file (all numbers little-endian):
//
//   header, written and forced to the disk, then the directory's entries (the journal's
//   name), before the first change to any file:
//     0   8  magic "DBTKJNL2" (cleared to zeros when the unit is made; "DBTKJNL1", a
//            journal whose slot holds no earlier value, is read too)
//     8   4  owner process id
//     12  4  file count F
//     16  4  header length H
//     20  4  checksum of bytes [24, H)
//     24     per file: kind (2: 0 other, 1 table, 2 index), name length (2), name
//            (the resolved path), length at the start (8), record count or change
//            counter at the start (4); zeros up to H when that keeps the slot within one
//            512-byte sector
//   state slot, at H, rewritten in place and forced to the disk before a file grows
//   beyond what it says or its record count or change counter changes (the writes
//   held for a checkpoint note their state in the slot under the checkpoint's sync):
//     0   4  sequence number
//     4      per file: length bound (8), record count or change counter (4), the
//            value before it, which the file holds until the write that moves it goes
//            out (4)
//     ..  4  checksum of the slot's bytes before it
//   entries from H + 8 + 16F on, appended:
//     range:       file number (4), offset (8), length n (4), the n old bytes
//     checkpoint:  FFFFFFFF (4), ranges so far (4), checksum of every range's bytes so
//                  far (4); written with the ranges before it in one write, then the
//                  journal is forced to the disk
//
// Invariants:
//   - a range is in the journal and on the disk (behind a checkpoint) before the
//     file's range changes: the writes that need a new range are held in memory until
//     the journal is forced, a few megabytes at a time, and go out after it (a write
//     that also grows the file forces the journal at once and goes out: the file never
//     has a gap);
//   - only bytes below a file's length at the start are saved, each byte once, always
//     its value at the start; bytes beyond are undone by cutting the file back;
//   - a file renamed over by a new one has all its old bytes saved before the rename,
//     and the state it takes in the slot on the disk; whoever renames syncs the
//     directory after the rename, before the unit is made;
//   - the state slot on the disk is never behind a file: a power loss keeps at most the
//     file writes made before the last sync of the slot that allows them (a slot ahead
//     of the files only widens a bound, or names a counter the file may or may not
//     have reached yet: its value at the start, the slot's or the one before it, is
//     accepted either way). Between two slots a watched number moves once at most: a
//     held write that would move it again waits for a slot of its own;
//   - the unit is made when its magic number, cleared after every file of the unit is
//     forced to the disk, is forced to the disk itself; the journal is then removed and
//     the directory synced. Should the removal be lost to a power loss, the journal
//     that comes back is one never completed.
//
// After a power loss the disk holds each file's bytes up to its last sync (and maybe
// more), and the directory's names up to its last sync: the journal's name is there
// before any file changed, so every change on the disk has the journal that undoes it
// until the change counts as made.
//
// Recovery, under the table's whole-file lock: a journal whose magic number is cleared
// (and its header length there) is that of a unit made: it is removed without a word.
// One whose header checksum fails was never forced to the disk, so no file was
// touched yet: it is removed. Otherwise,
// when every file is as the state slot says (length within its bound, the same record
// count, the same change counter), the ranges up to the last sound checkpoint are
// written back and each file cut to its length at the start. When a file differs,
// another program has worked on the files since: nothing is rolled back, the journal
// is removed and the caller is told (it rebuilds the indexes from the table). A file
// made again (renamed away, not back) has its name forced to the disk before the
// journal goes.
#include "base/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/base.h"

namespace {

constexpr uint8_t kMagic[8] = {'D', 'B', 'T', 'K', 'J', 'N', 'L', '2'};
// Journals of the first form, whose slot holds one watched value a file: still read.
constexpr uint8_t kMagic1[8] = {'D', 'B', 'T', 'K', 'J', 'N', 'L', '1'};
constexpr uint32_t kCheckpoint = 0xFFFFFFFFu;
constexpr size_t kHeldLimit = size_t{4} << 20;  // held writes before the journal is forced
constexpr int64_t kGrowSlack = 65536;
constexpr int64_t kPiece = int64_t{1} << 20;  // largest range saved in one entry
constexpr size_t kSector = 512;

uint32_t checksum(uint32_t sum, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    sum ^= p[i];
    sum *= 16777619u;
  }
  return sum;
}
constexpr uint32_t kSeed = 2166136261u;

void put64(std::vector<uint8_t>* v, int64_t x) {
  for (int i = 0; i < 8; i++) v->push_back(static_cast<uint8_t>(static_cast<uint64_t>(x) >> (8 * i)));
}
void put32(std::vector<uint8_t>* v, uint32_t x) {
  for (int i = 0; i < 4; i++) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void put16(std::vector<uint8_t>* v, uint16_t x) {
  v->push_back(static_cast<uint8_t>(x));
  v->push_back(static_cast<uint8_t>(x >> 8));
}
int64_t get64(const uint8_t* p) { return static_cast<int64_t>(u4get32(p) | (uint64_t{u4get32(p + 4)} << 32)); }

// Where a file keeps the number the state watches: a table its record count, an index
// its change counter.
int64_t watched_offset(int16_t kind) { return kind == 1 ? 4 : kind == 2 ? 8 : -1; }

struct File {
  int fd = -1;
  std::string name;
  int16_t kind = 0;
  int64_t base_length = 0;
  uint8_t base_watch[4] = {};
  std::map<int64_t, int64_t> saved;  // saved ranges [from, to), merged
  int64_t position = 0;
  int64_t bound = 0;  // length bound in the state slot
  uint8_t watch[4] = {};
  uint8_t other[4] = {};       // the value before watch, which the file may still hold
  uint8_t slot_watch[4] = {};  // watch as the slot last written holds it
  bool watch_moved = false;    // watch moved since the slot was last written
  bool replaced = false;
  std::map<int64_t, int64_t> held;  // ranges of the held writes [from, to), disjoint
  int64_t held_end = -1;
};

struct Held {
  size_t file;
  int64_t offset;
  std::vector<uint8_t> bytes;
};

struct Journal {
  bool active = false;
  bool started = false;  // the header is on the disk
  bool dropping = false;  // after a rollback: writes to the files go nowhere
  U4Sys* under = nullptr;
  U4Sys table{};
  int jfd = -1;
  std::string name;
  std::vector<File> files;
  std::vector<uint8_t> pending;  // ranges not yet in the journal file
  int32_t pending_ranges = 0;
  std::vector<Held> held;
  size_t held_bytes = 0;
  int64_t slot_at = 0, end = 0;
  uint32_t sum = kSeed;
  int32_t ranges = 0;
  uint32_t sequence = 0;
};
Journal g;
U4Recovery g_last;

std::string resolved(const char* name) {
  char out[1024];
  u3resolve(name, out, sizeof out);
  return out;
}

std::string journal_name(const char* table_name) {
  std::string r = resolved(table_name);
  const size_t slash = r.find_last_of('/');
  const size_t dot = r.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) r.erase(dot);
  return r + ".JNL";
}

File* file_of(int fd) {
  if (!g.active || fd < 0) return nullptr;
  for (File& f : g.files)
    if (f.fd == fd) return &f;
  return nullptr;
}

bool write_at(int fd, int64_t at, const void* p, size_t n) {
  return g.under->seek(fd, at) == at && g.under->write(fd, p, n) == static_cast<int64_t>(n);
}

int64_t read_at(int fd, int64_t at, void* p, size_t n) {
  if (g.under->seek(fd, at) != at) return -1;
  return g.under->read(fd, p, n);
}

int fail_io(const char* what) {
  int e = errno;
  char number[16];
  std::snprintf(number, sizeof number, "%d", e);
  u4error(E4WRITE, g.name.c_str(), what, number);
  errno = e != 0 ? e : EIO;
  return -1;
}

// After the slot is written: every file's state as it says.
void slot_written() {
  for (File& f : g.files) {
    std::memcpy(f.slot_watch, f.watch, 4);
    f.watch_moved = false;
  }
}

std::vector<uint8_t> slot_bytes() {
  std::vector<uint8_t> v;
  put32(&v, g.sequence);
  for (const File& f : g.files) {
    put64(&v, f.bound);
    v.insert(v.end(), f.watch, f.watch + 4);
    v.insert(v.end(), f.other, f.other + 4);
  }
  put32(&v, checksum(kSeed, v.data(), v.size()));
  return v;
}

// The state slot rewritten and forced to the disk, before the file write it allows goes
// out: after a power loss the slot on the disk is never behind the files.
int write_slot() {
  g.sequence++;
  std::vector<uint8_t> v = slot_bytes();
  slot_written();
  if (!write_at(g.jfd, g.slot_at, v.data(), v.size())) return fail_io("journal state errno");
  if (g.under->sync(g.jfd) != 0) return fail_io("journal write errno");
  return 0;
}

// The header and the first state, forced to the disk, before the first change.
int start() {
  if (g.started) return 0;
  // Exclusive: a journal already there is another unit's, never to be overwritten.
  g.jfd = g.under->create(g.name.c_str(), true);
  if (g.jfd < 0) return fail_io("journal create errno");
  std::vector<uint8_t> h(kMagic, kMagic + 8);
  put32(&h, static_cast<uint32_t>(g.under->process_id != nullptr ? g.under->process_id() : 0));
  put32(&h, static_cast<uint32_t>(g.files.size()));
  put32(&h, 0);
  put32(&h, 0);
  for (const File& f : g.files) {
    put16(&h, static_cast<uint16_t>(f.kind));
    put16(&h, static_cast<uint16_t>(f.name.size()));
    h.insert(h.end(), f.name.begin(), f.name.end());
    put64(&h, f.base_length);
    h.insert(h.end(), f.base_watch, f.base_watch + 4);
  }
  // The slot is rewritten in place: padding keeps it within one sector of 512 bytes,
  // which a disk writes whole, so that a power loss in its write leaves the old slot
  // or the new one, never half of each.
  const size_t slot_size = 8 + 16 * g.files.size();
  if (slot_size <= kSector && h.size() / kSector != (h.size() + slot_size - 1) / kSector)
    h.resize((h.size() / kSector + 1) * kSector, 0);
  u4put32(h.data() + 16, static_cast<uint32_t>(h.size()));
  u4put32(h.data() + 20, checksum(kSeed, h.data() + 24, h.size() - 24));
  g.slot_at = static_cast<int64_t>(h.size());
  std::vector<uint8_t> s = slot_bytes();
  slot_written();
  g.end = g.slot_at + static_cast<int64_t>(s.size());
  h.insert(h.end(), s.begin(), s.end());
  if (!write_at(g.jfd, 0, h.data(), h.size()) || g.under->sync(g.jfd) != 0) {
    // Nothing has changed yet: a journal that never started is not left behind.
    const int e = errno;
    g.under->close(g.jfd);
    g.jfd = -1;
    g.under->remove(g.name.c_str());
    errno = e;
    return fail_io("journal write errno");
  }
  // The journal's name on the disk too, before any file changes: else a power loss
  // could keep a change and lose the journal that undoes it.
  if (u4sync_dir(g.name.c_str()) < 0) {
    g.under->close(g.jfd);
    g.jfd = -1;
    g.under->remove(g.name.c_str());
    return -1;
  }
  g.started = true;
  return 0;
}

// The watched number of a file after a write (in now): whether it moves.
bool watch_after(const File& f, int64_t at, const uint8_t* p, size_t n, uint8_t* now) {
  std::memcpy(now, f.watch, 4);
  const int64_t w = watched_offset(f.kind), e = at + static_cast<int64_t>(n);
  if (w >= 0)
    for (int i = 0; i < 4; i++)
      if (w + i >= at && w + i < e) now[i] = p[w + i - at];
  return std::memcmp(now, f.watch, 4) != 0;
}

// Notes what a write about to go out does to a file's length and watched number:
// whether either moves beyond what the state slot says.
bool noted(File& f, int64_t at, const uint8_t* p, size_t n) {
  bool changed = false;
  const int64_t e = at + static_cast<int64_t>(n);
  if (e > f.bound) {
    int64_t slack = std::max<int64_t>({static_cast<int64_t>(n), kGrowSlack, e / 8});
    f.bound = e + slack;
    changed = true;
  }
  uint8_t now[4];
  if (watch_after(f, at, p, n, now)) {
    // The file holds the slot's value until this write goes out: the slot allows both.
    if (!f.watch_moved) std::memcpy(f.other, f.slot_watch, 4);
    f.watch_moved = true;
    std::memcpy(f.watch, now, 4);
    changed = true;
  }
  return changed;
}

// The same, with the state slot rewritten (and forced to the disk) first when it moved.
int note(File& f, int64_t at, const uint8_t* p, size_t n) { return noted(f, at, p, n) ? write_slot() : 0; }

// The ranges gathered go to the journal behind a checkpoint and are forced to the
// disk; then the writes that waited for them go out. The state the held writes need
// goes into the slot beside the ranges, under the same sync. A held write that would
// move a watched number a second time is noted on its own, with a slot of its own,
// when its turn comes: the slot allows two values at most.
int flush() {
  bool slot = false;
  size_t pre = 0;
  for (; pre < g.held.size(); pre++) {
    Held& w = g.held[pre];
    File& f = g.files[w.file];
    uint8_t now[4];
    if (f.watch_moved && watch_after(f, w.offset, w.bytes.data(), w.bytes.size(), now)) break;
    slot = noted(f, w.offset, w.bytes.data(), w.bytes.size()) || slot;
  }
  if (slot || !g.pending.empty()) {
    if (start() < 0) return -1;
    if (slot) {
      g.sequence++;
      const std::vector<uint8_t> v = slot_bytes();
      slot_written();
      if (!write_at(g.jfd, g.slot_at, v.data(), v.size())) return fail_io("journal state errno");
    }
    if (!g.pending.empty()) {
      g.ranges += g.pending_ranges;
      put32(&g.pending, kCheckpoint);
      put32(&g.pending, static_cast<uint32_t>(g.ranges));
      put32(&g.pending, g.sum);
      if (!write_at(g.jfd, g.end, g.pending.data(), g.pending.size())) return fail_io("journal write errno");
    }
    if (g.under->sync(g.jfd) != 0) return fail_io("journal write errno");
    g.end += static_cast<int64_t>(g.pending.size());
    g.pending.clear();
    g.pending_ranges = 0;
  }
  std::vector<Held> held;
  held.swap(g.held);
  g.held_bytes = 0;
  for (File& f : g.files) {
    f.held.clear();
    f.held_end = -1;
  }
  for (size_t i = 0; i < held.size(); i++) {
    Held& w = held[i];
    File& f = g.files[w.file];
    if (i >= pre && note(f, w.offset, w.bytes.data(), w.bytes.size()) < 0) return -1;
    if (!write_at(f.fd, w.offset, w.bytes.data(), w.bytes.size())) return -1;
  }
  for (File& f : g.files)
    if (f.fd >= 0 && !f.replaced) g.under->seek(f.fd, f.position);
  return 0;
}

// Held ranges never overlap (a write over one puts everything held out first), so
// the one starting last before to is the only one that can reach from.
bool overlaps_held(size_t file, int64_t from, int64_t to) {
  const std::map<int64_t, int64_t>& m = g.files[file].held;
  auto it = m.lower_bound(to);
  if (it == m.begin()) return false;
  return std::prev(it)->second > from;
}

// Saves the old bytes of [from, to) that are not saved yet, below the length at the
// start, into the pending ranges. Returns how many ranges were added, or -1.
int save(File& f, int64_t from, int64_t to) {
  if (to > f.base_length) to = f.base_length;
  int added = 0;
  int64_t at = from;
  while (at < to) {
    // The saved range at or before at, if it covers at, skips ahead.
    auto it = f.saved.upper_bound(at);
    if (it != f.saved.begin()) {
      auto prev = std::prev(it);
      if (prev->second > at) {
        at = prev->second;
        continue;
      }
    }
    int64_t stop = it != f.saved.end() && it->first < to ? it->first : to;
    stop = std::min(stop, at + kPiece);
    std::vector<uint8_t> old(static_cast<size_t>(stop - at));
    int64_t got = read_at(f.fd, at, old.data(), old.size());
    if (got < 0) {
      u4error(E4READ, f.name.c_str());
      return -1;
    }
    old.resize(static_cast<size_t>(got));
    if (!old.empty()) {
      std::vector<uint8_t> e;
      put32(&e, static_cast<uint32_t>(&f - g.files.data()));
      put64(&e, at);
      put32(&e, static_cast<uint32_t>(old.size()));
      e.insert(e.end(), old.begin(), old.end());
      g.sum = checksum(g.sum, e.data(), e.size());
      g.pending.insert(g.pending.end(), e.begin(), e.end());
      g.pending_ranges++;
      added++;
    }
    // Merge [at, stop) into the saved set.
    int64_t lo = at, hi = stop;
    auto m = f.saved.lower_bound(lo);
    if (m != f.saved.begin() && std::prev(m)->second >= lo) m = std::prev(m);
    while (m != f.saved.end() && m->first <= hi) {
      lo = std::min(lo, m->first);
      hi = std::max(hi, m->second);
      m = f.saved.erase(m);
    }
    f.saved[lo] = hi;
    at = stop;
    // A large range (the whole of a file about to be replaced) goes to the journal
    // piece by piece, never whole in memory.
    if (g.pending.size() >= kHeldLimit && flush() < 0) return -1;
  }
  return added;
}

// The layer's functions: those of the layer below, with the unit's files watched.
int64_t j_seek(int fd, int64_t offset) {
  if (File* f = file_of(fd)) f->position = offset;
  return g.under->seek(fd, offset);
}

int64_t j_read(int fd, void* buf, size_t count) {
  File* f = file_of(fd);
  if (f == nullptr) return g.under->read(fd, buf, count);
  const size_t i = static_cast<size_t>(f - g.files.data());
  if (overlaps_held(i, f->position, f->position + static_cast<int64_t>(count)) && flush() < 0) return -1;
  int64_t got = g.under->read(fd, buf, count);
  if (got > 0) f->position += got;
  return got;
}

int64_t j_write(int fd, const void* buf, size_t count) {
  File* f = file_of(fd);
  if (f == nullptr) return g.under->write(fd, buf, count);
  if (g.dropping || f->replaced) {
    f->position += static_cast<int64_t>(count);
    return g.dropping ? static_cast<int64_t>(count) : g.under->write(fd, buf, count);
  }
  const size_t i = static_cast<size_t>(f - g.files.data());
  const int64_t at = f->position, to = at + static_cast<int64_t>(count);
  const auto* p = static_cast<const uint8_t*>(buf);
  if (start() < 0) return -1;
  if (overlaps_held(i, at, to)) {
    if (flush() < 0) return -1;
    f = &g.files[i];
  }
  int added = save(*f, at, to);
  if (added < 0) return -1;
  // A write that also grows the file (a record over the end-of-file mark) goes out at
  // once, its old bytes forced to the disk first: held back, it would leave a gap
  // before the records appended after it, which readers count.
  if (added > 0 && to > f->base_length) {
    if (flush() < 0) return -1;
    f = &g.files[i];
    added = 0;
  }
  if (added == 0) {
    if (note(*f, at, p, count) < 0) return -1;
    if (g.under->seek(fd, at) != at) return -1;
    int64_t put = g.under->write(fd, buf, count);
    if (put > 0) f->position += put;
    return put;
  }
  g.held.push_back({i, at, std::vector<uint8_t>(p, p + count)});
  f->held[at] = to;
  f->held_end = std::max(f->held_end, to);
  g.held_bytes += count;
  f->position = to;
  g.under->seek(fd, to);
  if (g.held_bytes >= kHeldLimit && flush() < 0) return -1;
  return static_cast<int64_t>(count);
}

// Held writes count as written.
int64_t j_length(int fd) {
  File* f = file_of(fd);
  int64_t length = g.under->length(fd);
  if (f == nullptr || length < 0) return length;
  return std::max(length, f->held_end);
}

int j_set_length(int fd, int64_t length) {
  File* f = file_of(fd);
  if (f == nullptr) return g.under->set_length(fd, length);
  if (g.dropping) return 0;
  if (f->replaced) return g.under->set_length(fd, length);
  if (start() < 0) return -1;
  const size_t i = static_cast<size_t>(f - g.files.data());
  if (save(g.files[i], length, g.files[i].base_length) < 0 || flush() < 0) return -1;
  f = &g.files[i];
  if (length > f->bound) {
    f->bound = length;
    if (write_slot() < 0) return -1;
  }
  return g.under->set_length(fd, length);
}

int j_sync(int fd) {
  if (file_of(fd) != nullptr) {
    if (g.dropping) return 0;
    if (flush() < 0) return -1;
  }
  return g.under->sync(fd);
}

int j_close(int fd) {
  if (File* f = file_of(fd)) {
    if (!g.dropping && flush() < 0) return -1;
    f = file_of(fd);
    f->fd = -1;
  }
  return g.under->close(fd);
}

int j_unlock(int fd, int64_t offset, int64_t length) {
  if (file_of(fd) != nullptr && !g.dropping && flush() < 0) return -1;
  return g.under->unlock(fd, offset, length);
}

int j_stream(int fd, bool on) {
  if (g.under->stream == nullptr) return 0;
  return g.under->stream(fd, on);
}

// The old bytes of a file about to be renamed over are all saved first; the state
// then follows the file that takes its name.
int j_rename(const char* from, const char* to) {
  if (g.active && !g.dropping) {
    const std::string target = resolved(to);
    for (size_t i = 0; i < g.files.size(); i++) {
      if (g.files[i].name != target || g.files[i].replaced) continue;
      if (start() < 0) return -1;
      if (g.files[i].fd < 0) {
        g.files[i].fd = g.under->open(target.c_str());
        if (g.files[i].fd < 0) return fail_io("journal open errno");
      }
      if (save(g.files[i], 0, g.files[i].base_length) < 0 || flush() < 0) return -1;
      File& f = g.files[i];
      const int source = g.under->open(resolved(from).c_str());
      if (source >= 0) {
        const int64_t length = g.under->length(source);
        uint8_t w[4] = {};
        const int64_t at = watched_offset(f.kind);
        if (at >= 0) read_at(source, at, w, 4);
        g.under->close(source);
        f.bound = std::max<int64_t>(length, f.bound);
        // Until the rename the name holds the file as it is; after, the new one.
        std::memcpy(f.other, f.watch, 4);
        std::memcpy(f.watch, w, 4);
        if (write_slot() < 0) return -1;
      }
      f.replaced = true;
    }
  }
  return g.under->rename(from, to);
}

void install() {
  g.table = *g.under;
  g.table.seek = j_seek;
  g.table.read = j_read;
  g.table.write = j_write;
  g.table.length = j_length;
  g.table.set_length = j_set_length;
  g.table.sync = j_sync;
  g.table.close = j_close;
  g.table.unlock = j_unlock;
  g.table.stream = j_stream;
  g.table.rename = j_rename;
  u4sys = &g.table;
}

void uninstall() {
  if (u4sys == &g.table) u4sys = g.under;
  g = Journal{};
}

// ---------------------------------------------------------------------------
// Reading a journal back.
struct Parsed {
  int32_t pid = 0;
  struct Entry {
    int16_t kind;
    std::string name;
    int64_t base_length;
    uint8_t base_watch[4];
    int64_t bound;
    uint8_t watch[4];
    uint8_t other[4];
  };
  std::vector<Entry> files;
  bool slot_sound = false;
  int64_t ranges_from = 0, ranges_to = 0;  // the sound ranges, up to the last checkpoint
  int32_t ranges = 0;
};

// A journal file read at given places, a piece at a time (a journal may hold a whole
// table).
struct Reader {
  U4Sys* sys;
  int fd;
  int64_t size;
  bool at(int64_t pos, void* out, size_t n) const {
    return pos >= 0 && pos + static_cast<int64_t>(n) <= size && sys->seek(fd, pos) == pos &&
           sys->read(fd, out, n) == static_cast<int64_t>(n);
  }
};
constexpr size_t kReadPiece = size_t{1} << 20;

// false: the header is not whole (never forced to the disk).
bool parse(const Reader& in, Parsed* p) {
  uint8_t head[24];
  if (!in.at(0, head, 24) || (std::memcmp(head, kMagic, 8) != 0 && std::memcmp(head, kMagic1, 8) != 0)) return false;
  const size_t stride = head[7] == '1' ? 12 : 16;  // a slot entry
  const uint32_t count = u4get32(head + 12), length = u4get32(head + 16);
  if (length < 24 || length > 1 << 20 || count > 64) return false;
  std::vector<uint8_t> b(length);
  if (!in.at(0, b.data(), length)) return false;
  if (checksum(kSeed, b.data() + 24, length - 24) != u4get32(b.data() + 20)) return false;
  p->pid = static_cast<int32_t>(u4get32(b.data() + 8));
  size_t at = 24;
  for (uint32_t k = 0; k < count; k++) {
    if (at + 4 > length) return false;
    Parsed::Entry e{};
    e.kind = static_cast<int16_t>(u4get16(b.data() + at));
    const size_t n = u4get16(b.data() + at + 2);
    at += 4;
    if (at + n + 12 > length) return false;
    e.name.assign(reinterpret_cast<const char*>(b.data() + at), n);
    at += n;
    e.base_length = get64(b.data() + at);
    std::memcpy(e.base_watch, b.data() + at + 8, 4);
    at += 12;
    p->files.push_back(e);
  }
  const size_t slot = 4 + stride * count;
  std::vector<uint8_t> s(slot + 4);
  if (in.at(length, s.data(), s.size()) && checksum(kSeed, s.data(), slot) == u4get32(s.data() + slot)) {
    p->slot_sound = true;
    for (uint32_t k = 0; k < count; k++) {
      const uint8_t* q = s.data() + 4 + stride * k;
      p->files[k].bound = get64(q);
      std::memcpy(p->files[k].watch, q + 8, 4);
      std::memcpy(p->files[k].other, stride == 16 ? q + 12 : q + 8, 4);
    }
  }
  // The ranges, each sound checkpoint moving the end of what may be applied.
  int64_t r = length + static_cast<int64_t>(slot) + 4;
  p->ranges_from = p->ranges_to = r;
  uint32_t sum = kSeed;
  int32_t ranges = 0;
  std::vector<uint8_t> piece;
  uint8_t e[16];
  while (in.at(r, e, 4)) {
    const uint32_t tag = u4get32(e);
    if (tag == kCheckpoint) {
      if (!in.at(r, e, 12)) break;
      if (u4get32(e + 4) != static_cast<uint32_t>(ranges) || u4get32(e + 8) != sum) break;
      r += 12;
      p->ranges_to = r;
      p->ranges = ranges;
      continue;
    }
    if (tag >= count || !in.at(r, e, 16)) break;
    const int64_t n = u4get32(e + 12);
    if (r + 16 + n > in.size) break;
    sum = checksum(sum, e, 16);
    for (int64_t done = 0; done < n;) {
      const size_t k = static_cast<size_t>(std::min<int64_t>(n - done, kReadPiece));
      piece.resize(k);
      if (!in.at(r + 16 + done, piece.data(), k)) return true;
      sum = checksum(sum, piece.data(), k);
      done += static_cast<int64_t>(k);
    }
    ranges++;
    r += 16 + n;
  }
  return true;
}

// Whether the journal is one whose unit was made: its magic number cleared, the
// header's other bytes still there.
bool made(const Reader& in) {
  uint8_t head[24];
  if (!in.at(0, head, sizeof head)) return false;
  const uint8_t zeros[8] = {};
  return std::memcmp(head, zeros, 8) == 0 && u4get32(head + 16) >= 24;
}

// Writes the sound ranges back and cuts every file to its length at the start.
int apply(const Reader& in, const Parsed& p) {
  U4Sys* sys = in.sys;
  std::vector<int> fds(p.files.size(), -1);
  std::vector<bool> created(p.files.size(), false);
  int rc = 0;
  for (size_t k = 0; k < p.files.size(); k++) {
    fds[k] = sys->open(p.files[k].name.c_str());
    if (fds[k] < 0 && p.files[k].base_length > 0) {
      // A file renamed away and not back: it is made again from its old bytes.
      fds[k] = sys->create(p.files[k].name.c_str(), false);
      created[k] = fds[k] >= 0;
    }
  }
  auto failed = [&](size_t k) {
    u4error(E4WRITE, p.files[k].name.c_str(), "rollback errno", std::to_string(errno).c_str());
    rc = -1;
  };
  int64_t r = p.ranges_from;
  std::vector<uint8_t> piece;
  uint8_t e[16];
  while (rc == 0 && r < p.ranges_to) {
    if (!in.at(r, e, 4)) {
      u4error(E4READ, "journal");
      rc = -1;
      break;
    }
    if (u4get32(e) == kCheckpoint) {
      r += 12;
      continue;
    }
    in.at(r, e, 16);
    const size_t tag = u4get32(e);
    const int64_t at = get64(e + 4), n = u4get32(e + 12);
    const int fd = fds[tag];
    for (int64_t done = 0; rc == 0 && done < n;) {
      const size_t k = static_cast<size_t>(std::min<int64_t>(n - done, kReadPiece));
      piece.resize(k);
      if (fd < 0 || !in.at(r + 16 + done, piece.data(), k) || sys->seek(fd, at + done) != at + done ||
          sys->write(fd, piece.data(), k) != static_cast<int64_t>(k))
        failed(tag);
      done += static_cast<int64_t>(k);
    }
    r += 16 + n;
  }
  for (size_t k = 0; k < p.files.size(); k++) {
    if (fds[k] < 0) continue;
    if (rc == 0 && sys->set_length(fds[k], p.files[k].base_length) != 0) failed(k);
    if (rc == 0 && sys->sync != nullptr && sys->sync(fds[k]) != 0) failed(k);
    sys->close(fds[k]);
  }
  // A file made again keeps its name on the disk before the journal goes.
  for (size_t k = 0; k < p.files.size(); k++)
    if (rc == 0 && created[k] && u4sync_dir(p.files[k].name.c_str()) < 0) rc = -1;
  return rc;
}

// Whether each file is as the journal's state says; else what differs, in found.
bool as_left(U4Sys* sys, const Parsed& p, std::string* found) {
  if (!p.slot_sound) {
    *found = "its state record is damaged";
    return false;
  }
  for (const Parsed::Entry& e : p.files) {
    const int fd = sys->open(e.name.c_str());
    if (fd < 0) {
      if (e.base_length <= 0) continue;
      *found = e.name + " is missing";
      return false;
    }
    const int64_t length = sys->length(fd);
    uint8_t w[4] = {};
    const int64_t at = watched_offset(e.kind);
    if (at >= 0 && length >= at + 4) {
      sys->seek(fd, at);
      sys->read(fd, w, 4);
    }
    sys->close(fd);
    if (length > e.bound) {
      *found = e.name + " has grown since (" + std::to_string(length) + " bytes)";
      return false;
    }
    if (at >= 0 && length >= at + 4 && std::memcmp(w, e.watch, 4) != 0 && std::memcmp(w, e.other, 4) != 0 &&
        std::memcmp(w, e.base_watch, 4) != 0) {
      *found = e.name + (e.kind == 1 ? " counts other records (" : " was changed since (change counter ") +
               std::to_string(u4get32(w)) + ")";
      return false;
    }
  }
  return true;
}

}  // namespace

int16_t u4journal_begin(const char* table_name) {
  if (g.active) return 0;
  g = Journal{};
  g.active = true;
  g.under = u4sys;
  g.name = journal_name(table_name);
  install();
  return 0;
}

int16_t u4journal_add(int16_t file, const char* name, int16_t kind) {
  if (!g.active || file < 0) return 0;
  // The header naming the files is on the disk once anything changed: a file added
  // later could not be put back.
  if (g.started) {
    u4error(E4WRITE, name, "Journal Started Before The File Was Added");
    return -1;
  }
  File f;
  f.fd = file;
  f.name = resolved(name);
  f.kind = kind;
  f.position = u3tell(file);
  f.base_length = g.under->length(file);
  if (f.base_length < 0) {
    u4error(E4READ, name);
    return -1;
  }
  const int64_t at = watched_offset(kind);
  if (at >= 0 && f.base_length >= at + 4 && read_at(file, at, f.base_watch, 4) != 4) {
    u4error(E4READ, name);
    return -1;
  }
  g.under->seek(file, f.position);
  std::memcpy(f.watch, f.base_watch, 4);
  std::memcpy(f.other, f.base_watch, 4);
  std::memcpy(f.slot_watch, f.base_watch, 4);
  f.bound = f.base_length;
  g.files.push_back(std::move(f));
  return 0;
}

bool u4journal_active() { return g.active; }

int16_t u4journal_commit() {
  if (!g.active) return 0;
  if (g.dropping) {
    uninstall();
    return 0;
  }
  if (flush() < 0) return -1;
  if (g.started) {
    for (const File& f : g.files)
      if (f.fd >= 0 && !f.replaced && g.under->sync != nullptr && g.under->sync(f.fd) != 0)
        return static_cast<int16_t>(fail_io("fsync errno"));
    // The moment the change is made: the journal's magic number cleared and forced to
    // the disk. A journal that comes back after a power loss is then one marked as
    // made, which recovery removes without touching a file.
    const uint8_t cleared[8] = {};
    if (!write_at(g.jfd, 0, cleared, sizeof cleared) || g.under->sync(g.jfd) != 0) {
      fail_io("journal write errno");
      // Not made: the magic number back, so that the rollback that follows can read it.
      const int e = errno;
      write_at(g.jfd, 0, kMagic, sizeof kMagic);
      errno = e;
      return -1;
    }
    g.under->close(g.jfd);
    g.jfd = -1;
    const std::string name = g.name;
    uninstall();
    // The change is made: a journal that cannot be removed, or whose removal does not
    // reach the disk, is only a name the next opening removes.
    if (u4sys->remove(name.c_str()) == 0 && u4sys->sync_dir != nullptr) u4sys->sync_dir(name.c_str());
    return 0;
  }
  uninstall();
  return 0;
}

int32_t u4journal_rollback() {
  if (!g.active) return 0;
  if (g.dropping) return 0;
  // Writes the layer below holds go out first, so that none lands after the old bytes.
  for (const File& f : g.files)
    if (f.fd >= 0 && !f.replaced && g.under->stream != nullptr) g.under->stream(f.fd, false);
  g.held.clear();
  for (File& f : g.files) {
    f.held.clear();
    f.held_end = -1;
  }
  g.pending.clear();
  g.dropping = true;
  if (!g.started) return 0;
  Parsed p;
  const Reader in{g.under, g.jfd, g.under->length(g.jfd)};
  if (!parse(in, &p)) {
    g.under->close(g.jfd);
    g.jfd = -1;
    u4error(E4READ, g.name.c_str(), "journal");
    return -1;
  }
  const int applied = apply(in, p);
  g.under->close(g.jfd);
  g.jfd = -1;
  if (applied < 0) return -1;
  // A journal back after a power loss would put the same bytes back again: its removal
  // need not reach the disk, but is sent there.
  if (g.under->remove(g.name.c_str()) == 0 && g.under->sync_dir != nullptr) g.under->sync_dir(g.name.c_str());
  return p.ranges;
}

void u4journal_end() {
  if (g.active) uninstall();
}

int16_t u4journal_recover(int16_t table_file, const char* table_name, U4Recovery* out, bool lock_held) {
  *out = U4Recovery{};
  U4Sys* sys = u4sys;
  const std::string name = journal_name(table_name);
  int jfd = sys->open(name.c_str());
  if (jfd < 0) return 0;
  sys->close(jfd);
  if (!lock_held) {
    // A process holding the lock is at work on its change: its journal is no orphan.
    const int16_t locked = u4lock(table_file, U4LOCK_OFFSET, U4LOCK_OFFSET, 0);
    if (locked == -2) return 0;
    if (locked < 0) return -1;
  }
  int16_t rc = 0;
  jfd = sys->open(name.c_str());  // another process may have recovered it meanwhile
  if (jfd >= 0) {
    Parsed p;
    const Reader in{sys, jfd, sys->length(jfd)};
    if (in.size < 0) {
      u4error(E4READ, name.c_str(), "journal");
      rc = -1;
    } else if (made(in)) {
      // The journal of a unit made, whose removal a power loss undid: nothing to say.
    } else if (!parse(in, &p)) {
      out->outcome = 3;  // never completed: no file was touched
    } else {
      out->pid = p.pid;
      std::string found;
      for (const Parsed::Entry& e : p.files)
        if (e.kind == 2 && out->indexes < 8) {
          std::snprintf(out->index_names[out->indexes], sizeof out->index_names[0], "%s", e.name.c_str());
          out->indexes++;
        }
      if (!as_left(sys, p, &found)) {
        out->outcome = 2;
        std::snprintf(out->found, sizeof out->found, "%s", found.c_str());
      } else if (apply(in, p) == 0) {
        out->outcome = 1;
        out->ranges = p.ranges;
      } else {
        rc = -1;
      }
    }
    sys->close(jfd);
    // A journal applied, left alone or never completed has done its work; one whose
    // rollback failed stays for the next opening.
    if (rc == 0 && sys->remove(name.c_str()) == 0 && sys->sync_dir != nullptr) sys->sync_dir(name.c_str());
  }
  if (!lock_held && u4unlock(table_file, U4LOCK_OFFSET, U4LOCK_OFFSET) < 0) rc = -1;
  if (rc == 0 && out->outcome != 0) g_last = *out;
  return rc;
}

void u3journal_reset() {
  if (g.active) {
    if (g.jfd >= 0) g.under->close(g.jfd);
    uninstall();
  }
  g_last = U4Recovery{};
}

U4Recovery u4journal_last() {
  U4Recovery r = g_last;
  g_last = U4Recovery{};
  return r;
}
