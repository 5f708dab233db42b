// Writing memo files: opening (and making) a table's .DBT, its lock, memo texts put
// into blocks, and the header's next free block. The layout stands in table/table.h.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "table/table.h"

namespace {

// An empty memo file, as every program of this system makes it.
int16_t put_empty(MemoState* memo) {
  uint8_t bytes[D4MEMO_BLOCK + 1] = {};
  u4put32(bytes, 1);
  bytes[D4MEMO_BLOCK] = 0x1A;
  if (u4sys->seek(memo->file, 0) != 0) {
    u4error(E4SEEK, memo->name);
    return -1;
  }
  if (u4sys->write(memo->file, bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) {
    u4error(E4WRITE, memo->name, "Memo Header");
    return -1;
  }
  return u4sync(memo->file, memo->name);
}

int16_t write_at(MemoState* memo, int64_t offset, const uint8_t* bytes, int64_t count, const char* what) {
  if (u4sys->seek(memo->file, offset) != offset) {
    u4error(E4SEEK, memo->name);
    return -1;
  }
  if (u4sys->write(memo->file, bytes, static_cast<size_t>(count)) != count) {
    u4error(E4WRITE, memo->name, what);
    return -1;
  }
  return 0;
}

// The blocks the memo at block takes: up to the block of its first 0x1A byte (and the
// next one when that byte ends its block and the second 0x1A begins the next), never
// past the next free block (a memo without its end takes what is left there).
// 0 when the block is not a memo's of this file; -1 on a failed read (reported).
int32_t d3memo_span(MemoState* memo, int32_t block) {
  if (block < 1 || block >= memo->next_free) return 0;
  uint8_t bytes[D4MEMO_BLOCK];
  for (int32_t b = block; b < memo->next_free; b++) {
    const int64_t at = static_cast<int64_t>(b) * D4MEMO_BLOCK;
    if (u4sys->seek(memo->file, at) != at) {
      u4error(E4SEEK, memo->name);
      return -1;
    }
    const int64_t got = u4sys->read(memo->file, bytes, sizeof bytes);
    if (got < 0) {
      u4error(E4READ, memo->name);
      return -1;
    }
    const void* end = std::memchr(bytes, 0x1A, static_cast<size_t>(got));
    if (end == nullptr && got == D4MEMO_BLOCK) continue;
    if (end != static_cast<const void*>(bytes + D4MEMO_BLOCK - 1) || b + 1 >= memo->next_free) return b - block + 1;
    // The first end byte closes the block: the second may open the next one.
    uint8_t next = 0;
    if (u4sys->read(memo->file, &next, 1) < 0) {
      u4error(E4READ, memo->name);
      return -1;
    }
    return b - block + (next == 0x1A ? 2 : 1);
  }
  return memo->next_free - block;
}

}  // namespace

void d4memo_name(char* dest, const char* table_name) {
  size_t n = std::strlen(table_name);
  if (n > U4NAME_MAX) n = U4NAME_MAX;
  std::memcpy(dest, table_name, n);
  size_t start = 0;
  for (size_t i = 0; i < n; i++)
    if (dest[i] == '/' || dest[i] == '\\') start = i + 1;
  for (size_t i = n; i > start; i--)
    if (dest[i - 1] == '.') {
      n = i - 1;
      break;
    }
  std::memcpy(dest + n, ".DBT", 5);
}

int16_t d4memo_open(MemoState* memo, const char* name, int16_t create) {
  d4memo_close(memo);
  std::snprintf(memo->name, sizeof memo->name, "%s", name);
  bool made = false;
  if (create == 2) {
    memo->file = u4open(memo->name, 2);
    made = true;
  } else {
    memo->file = u4open(memo->name, create == 1 ? 8 : 0);
    if (memo->file < 0 && create == 1) {
      if (errno != ENOENT) {
        u4error(E4OPEN, memo->name);  // there, but not to be opened
        return -1;
      }
      memo->file = u4open(memo->name, 1);
      made = true;
    }
  }
  if (memo->file < 0) return -1;
  if (made && put_empty(memo) < 0) {
    d4memo_close(memo);
    return -1;
  }
  return 0;
}

int16_t d4memo_lock(MemoState* memo, int16_t wait) {
  if (memo->locked) return 0;
  const int16_t rc = u4lock(memo->file, U4LOCK_OFFSET, 1, wait);
  if (rc < 0) return rc;
  memo->locked = 1;
  uint8_t bytes[4] = {};
  const int64_t length = u4sys->length(memo->file);
  if (length < 0 || u4sys->seek(memo->file, 0) != 0 || u4sys->read(memo->file, bytes, sizeof bytes) < 0) {
    u4error(E4READ, memo->name);
    d4memo_unlock(memo);
    return -1;
  }
  const uint32_t stored = u4get32(bytes);
  // Past the last block that holds more than the end mark of an empty file.
  const int64_t used = length <= D4MEMO_BLOCK ? 1 : (length - 1 + D4MEMO_BLOCK - 1) / D4MEMO_BLOCK;
  const int64_t next = stored > used && stored <= INT32_MAX ? stored : used;
  if (next > INT32_MAX) {
    u4error(E4READ, memo->name, "Memo Header");
    d4memo_unlock(memo);
    return -1;
  }
  memo->stored_free = static_cast<int32_t>(stored <= INT32_MAX ? stored : 0);
  memo->next_free = static_cast<int32_t>(next);
  memo->unsynced = 0;
  return 0;
}

int16_t d4memo_write(MemoState* memo, const uint8_t* text, int32_t length, int32_t old_block, int32_t* block) {
  const int64_t bytes_taken = static_cast<int64_t>(length) + 2;
  const int64_t blocks = (bytes_taken + D4MEMO_BLOCK - 1) / D4MEMO_BLOCK;
  int32_t first = 0;
  if (old_block > 0) {
    const int32_t span = d3memo_span(memo, old_block);
    if (span < 0) return -1;
    if (blocks <= span) first = old_block;
  }
  if (first == 0) {
    if (memo->next_free + blocks > INT32_MAX / D4MEMO_BLOCK) {
      u4error(E4WRITE, memo->name, "Memo File Full");
      return -1;
    }
    first = memo->next_free;
  }
  // The text, its end mark and the padding of the last block, a block at a time.
  uint8_t buffer[D4MEMO_BLOCK];
  for (int64_t b = 0; b < blocks; b++) {
    std::memset(buffer, 0, sizeof buffer);
    const int64_t from = b * D4MEMO_BLOCK;
    for (int64_t i = 0; i < D4MEMO_BLOCK && from + i < bytes_taken; i++)
      buffer[i] = from + i < length ? text[from + i] : 0x1A;
    memo->unsynced = 1;
    if (write_at(memo, (first + b) * static_cast<int64_t>(D4MEMO_BLOCK), buffer, D4MEMO_BLOCK, "Memo Block") < 0)
      return -1;
  }
  if (first == memo->next_free) memo->next_free = static_cast<int32_t>(first + blocks);
  *block = first;
  return 0;
}

int16_t d4memo_commit(MemoState* memo) {
  if (memo->next_free != memo->stored_free) {
    uint8_t bytes[4];
    u4put32(bytes, static_cast<uint32_t>(memo->next_free));
    memo->unsynced = 1;
    if (write_at(memo, 0, bytes, sizeof bytes, "Memo Header") < 0) return -1;
    memo->stored_free = memo->next_free;
  }
  if (!memo->unsynced) return 0;
  if (u4sync(memo->file, memo->name) < 0) return -1;
  memo->unsynced = 0;
  return 0;
}

int16_t d4memo_unlock(MemoState* memo) {
  if (!memo->locked) return 0;
  memo->locked = 0;
  return u4unlock(memo->file, U4LOCK_OFFSET, 1);
}

void d4memo_close(MemoState* memo) {
  if (memo->file < 0) return;
  d4memo_unlock(memo);
  u4close(memo->file);
  memo->file = -1;
}

int32_t d4memo_field_block(const uint8_t* field, int32_t length) {
  int64_t n = 0;
  bool digits = false, ended = false;
  for (int32_t i = 0; i < length; i++) {
    const uint8_t c = field[i];
    if (c == ' ' || c == 0) {
      ended = ended || digits;
      continue;
    }
    if (c < '0' || c > '9' || ended) return -1;
    digits = true;
    n = n * 10 + (c - '0');
    if (n > INT32_MAX) return -1;
  }
  return static_cast<int32_t>(n);
}

int16_t d4memo_put_field(uint8_t* field, int32_t length, int32_t block) {
  char text[16] = "";
  const int n = block > 0 ? std::snprintf(text, sizeof text, "%d", block) : 0;
  if (n > length) return -1;
  std::memset(field, ' ', static_cast<size_t>(length));
  std::memcpy(field + length - n, text, static_cast<size_t>(n));
  return 0;
}
