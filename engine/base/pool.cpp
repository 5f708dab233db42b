// Handle pools: growable blocks of fixed-size records with a free chain and
// user chains threaded through two link words at the start of every record.
#include <cassert>

#include "base/base.h"

// Header words, in front of record 0:
//   -8 first free   -6 record count   -4 record size   -2 growth step
// Records: +0 prev (free records: next free), +2 next.
namespace {

int16_t word(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void set_word(uint8_t* p, int16_t v) { std::memcpy(p, &v, sizeof v); }

int16_t prev_of(uint8_t* pool, int16_t h) { return word(h4record(pool, h)); }
int16_t next_of(uint8_t* pool, int16_t h) { return word(h4record(pool, h) + 2); }
void set_prev(uint8_t* pool, int16_t h, int16_t v) { set_word(h4record(pool, h), v); }
void set_next(uint8_t* pool, int16_t h, int16_t v) { set_word(h4record(pool, h) + 2, v); }

// Joins the neighbours of h; returns its old next if any, else its old prev, else -1.
int16_t unlink_record(uint8_t* pool, int16_t h) {
  int16_t p = prev_of(pool, h), n = next_of(pool, h);
  if (p >= 0) set_next(pool, p, n);
  if (n >= 0) set_prev(pool, n, p);
  set_prev(pool, h, -1);
  set_next(pool, h, -1);
  return n >= 0 ? n : p;
}

// Puts b (on no chain) in front of a; with a = -1 b forms a chain of its own.
void link_before(uint8_t* pool, int16_t a, int16_t b) {
  if (a < 0) {
    set_prev(pool, b, -1);
    set_next(pool, b, -1);
    return;
  }
  int16_t p = prev_of(pool, a);
  set_next(pool, b, a);
  set_prev(pool, b, p);
  set_prev(pool, a, b);
  if (p >= 0) set_next(pool, p, b);
}

bool grow(uint8_t** pool) {
  uint8_t* old = *pool;
  int16_t count = h4count(old), size = h4size(old), step = h4step(old);
  int32_t bytes = (static_cast<int32_t>(count) + step) * size + 8;
  if (bytes > H4LIMIT) {
    u4error(E4POOL_LIMIT, "h4create()");
    return false;
  }
  auto* block = static_cast<uint8_t*>(u4alloc(static_cast<uint32_t>(bytes)));
  if (block == nullptr) return false;
  std::memcpy(block, old - 8, static_cast<size_t>(count) * size + 8);
  u4free(old - 8);
  uint8_t* fresh = block + 8;
  for (int16_t k = 0; k < step; k++)
    set_prev(fresh, static_cast<int16_t>(count + k), static_cast<int16_t>(count + k + 1));
  set_word(fresh - 6, static_cast<int16_t>(count + step));
  *pool = fresh;
  return true;
}

}  // namespace

void h4destroy(uint8_t** pool) {
  if (*pool == nullptr) return;
  u4free(*pool - 8);
  *pool = nullptr;
}

int16_t h4first_free(const uint8_t* pool) { return word(pool - 8); }
int16_t h4count(const uint8_t* pool) { return word(pool - 6); }
int16_t h4size(const uint8_t* pool) { return word(pool - 4); }
int16_t h4step(const uint8_t* pool) { return word(pool - 2); }

int16_t h4create(uint8_t** pool, int16_t count, int16_t size, int16_t step) {
  // Every record must hold its two link words: a smaller record size would make
  // neighbouring records overlap and the block overflow, so 4 bytes is the least.
  if (count <= 0) count = 1;
  if (size < 4) size = 4;
  if (step <= 0) step = 1;
  int32_t bytes = static_cast<int32_t>(count) * size + 8;
  if (bytes > H4LIMIT) {
    u4error(E4POOL_LIMIT, "h4create()");
    return -1;
  }
  auto* block = static_cast<uint8_t*>(u4alloc(static_cast<uint32_t>(bytes)));
  if (block == nullptr) return -1;
  uint8_t* p = block + 8;
  set_word(p - 8, 0);
  set_word(p - 6, count);
  set_word(p - 4, size);
  set_word(p - 2, step);
  for (int16_t i = 0; i < count; i++) set_prev(p, i, static_cast<int16_t>(i + 1));
  *pool = p;
  return 0;
}

int16_t h4alloc(uint8_t** pool, int16_t before) {
  if (h4first_free(*pool) >= h4count(*pool) && !grow(pool)) return -1;
  uint8_t* p = *pool;
  int16_t h = h4first_free(p);
  set_word(p - 8, prev_of(p, h));
  std::memset(h4record(p, h), 0, static_cast<size_t>(h4size(p)));
  link_before(p, before, h);
  return h;
}

int16_t h4free(uint8_t** pool, int16_t handle) {
  uint8_t* p = *pool;
  if (handle < 0 || handle >= h4count(p)) {
    u4error(E4INTERNAL, "H4FREE");
    return -2;
  }
  int16_t neighbour = unlink_record(p, handle);
  set_prev(p, handle, h4first_free(p));
  set_word(p - 8, handle);
  return neighbour;
}

void h4free_chain(uint8_t** pool, int16_t handle) {
  while (handle >= 0) handle = h4free(pool, handle);
}

int16_t h4link(uint8_t** pool, int16_t a, int16_t b, int16_t after) {
  if (a == b || b < 0) return b;
  uint8_t* p = *pool;
  if (after == 0 || a < 0) {
    link_before(p, a, b);
  } else {
    link_before(p, a, b);
    unlink_record(p, a);
    link_before(p, b, a);
  }
  return b;
}

int16_t h4unlink(uint8_t** pool, int16_t handle) {
  if (handle < 0) return -1;
  return unlink_record(*pool, handle);
}

int16_t h4last(uint8_t** pool, int16_t handle) {
  if (handle < 0) return -1;
  for (int16_t n = next_of(*pool, handle); n >= 0; n = next_of(*pool, handle)) handle = n;
  return handle;
}

void* u4alloc(uint32_t size) {
  void* block = u4sys->alloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    u4error(E4MEMORY);
    return nullptr;
  }
  return block;
}

void u4free(void* block) {
  if (block != nullptr) u4sys->free(block);
}
