// Index build, second half: the table scan that feeds the sort, and the bottom-up
// tree writer that turns the sorted keys into blocks 1, 2, 3 ... and the header.
#include <charconv>
#include <cstring>

#include "convert/convert.h"
#include "expr/expr.h"
#include "index/index.h"
#include "table/table.h"

namespace {

BuildState& B() { return g_i4.build; }

uint8_t* level(int16_t n) { return B().levels + static_cast<size_t>(n) * I3LEVEL_SIZE + I3LEVEL_IMAGE; }

uint8_t* entry(uint8_t* image, int32_t i) { return b3entry_at(image, i, B().entry_size); }

int16_t write_block(const uint8_t* image) { return u4seq_write(image, I4BLOCK_SIZE); }

// The key text of the current record at the key text length: a shorter result (an IIF
// whose character branches differ in length) is padded with blanks, so that nothing
// left over in the work buffer gets into a key.
const uint8_t* key_text(const uint8_t* result) {
  BuildState& b = B();
  int16_t length = e4length();
  if (length >= b.key_text_length) return result;
  if (length < 0) length = 0;
  std::memcpy(b.key, result, static_cast<size_t>(length));
  std::memset(b.key + length, ' ', static_cast<size_t>(b.key_text_length - length));
  return b.key;
}

// A date key text that holds no date (blank, or damaged) is stored as 1.0E100, which
// compares greater than every date; it is sorted under a text that sorts after every
// "CCYYMMDD" too, so that the tree stays in the order its numeric keys compare in and
// searches and key maintenance find such entries where they look for them.
const uint8_t kNoDate[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

double number_of(const char* text, size_t length) {
  // Digits with at most one point and at most 15 significant digits: the digits as an
  // integer divided by a power of ten, both exact in a double, is the correctly
  // rounded value, the same that the full conversion gives.
  uint64_t digits = 0;
  int significant = 0, decimals = -1;
  size_t i = 0;
  for (; i < length; i++) {
    char c = text[i];
    if (c == '.' && decimals < 0) {
      decimals = 0;
    } else if (c >= '0' && c <= '9' && significant < 15) {
      digits = digits * 10 + static_cast<uint64_t>(c - '0');
      if (digits != 0) significant++;
      if (decimals >= 0) decimals++;
    } else {
      break;
    }
  }
  if (i == length && length > 0 && decimals <= 15) {
    static constexpr double kTens[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    return static_cast<double>(digits) / kTens[decimals < 0 ? 0 : decimals];
  }
  double value = 0.0;
  auto [end, ec] = std::from_chars(text, text + length, value);
  (void)end;
  return ec == std::errc() ? value : 0.0;
}

}  // namespace

// Stored forms: "C" (and any kind but "N" and "D") the key text itself; "D" the day
// number of the "CCYYMMDD" text (1.0E100 for a blank date, and also for a text that is
// no valid date, as a date field reads); "N" the number of the text, undoing 92 - c
// first when the text is in its negative form (first character below "0"). A "." is
// below "0" too but never begins the negative form (a "-" always stands before the
// point and becomes ","): a field too narrow for a leading zero holds ".50", which is
// positive. A computed number too large for its key text (seventeen "*") reads by the
// same rule, "*" being below "0": it is stored as -22222222222222222, where its key
// text sorts.
void i3store_key(uint8_t* field, const uint8_t* text) {
  BuildState& b = B();
  char kind = i3index(b.index)->key_kind;
  if (kind == 'D') {
    u4putdouble(field, c4julian_field(text));
  } else if (kind == 'N') {
    char digits[100];
    size_t n = static_cast<size_t>(b.key_text_length);
    bool negative = text[0] < '0' && text[0] != '.';
    for (size_t i = 0; i < n; i++) digits[i] = static_cast<char>(negative ? 92 - text[i] : text[i]);
    double value = number_of(digits, n);
    u4putdouble(field, negative ? -value : value);
  } else {
    std::memcpy(field, text, static_cast<size_t>(b.key_length));
  }
}

int16_t i3keys(int16_t index) {
  BuildState& b = B();
  TableState* t = d4ptr();
  if (u4seq_read_init(t->file, b.transfer, b.transfer_size, t->header_length) < 0) return -1;
  const uint8_t* compiled = i3index(index)->expression;
  bool dates = i3index(index)->key_kind == 'D';
  for (int32_t r = 1; r <= b.record_count; r++) {
    t = d4ptr();
    t->recno = r;
    int32_t got = u4seq_read(t->record, t->record_length);
    if (got < 0) return -1;
    if (got < t->record_length) {
      // The file became shorter than its record count while locked: nothing to index.
      u4error(140, t->name, "Record: ", d3number(r).text);
      return -1;
    }
    I4Filter filter = i3index(index)->filter;
    if (filter != nullptr) {
      int16_t skip = filter();
      if (skip < 0) return -1;
      if (skip != 0) continue;
    }
    const uint8_t* result = e4key(compiled);
    if (result == nullptr) return -1;
    const uint8_t* key = key_text(result);
    if (dates && c4julian_field(key) == 1.0E100) key = kNoDate;
    if (s4put(key, &r) < 0) return -1;
  }
  return 0;
}

int16_t i3parent(uint8_t* e) {
  BuildState& b = B();
  int16_t p = ++b.current_level;
  if (p > b.top_level) {
    std::memset(level(p), 0, I4BLOCK_SIZE);
    b3set_count(level(p), -1);
    b.top_level = p;
  }
  u4put32(e + 4, 0);
  uint8_t* image = level(p);
  int16_t k = static_cast<int16_t>(b3count(image) + 1);
  b3set_count(image, k);
  if (k < b.keys_per_block) {
    std::memcpy(entry(image, k), e, static_cast<size_t>(b.entry_size));
  } else {
    // The block is full with its last child: write it and hand it up in turn.
    std::memcpy(entry(image, k), e, 4);
    if (write_block(image) < 0) return -1;
    u4put32(e, static_cast<uint32_t>(b.next_block++));
    if (i3parent(e) < 0) return -1;
    b3set_count(image, -1);
  }
  b.current_level--;
  return 0;
}

int16_t i3tree() {
  BuildState& b = B();
  IndexState* x = i3index(b.index);
  if (u4seq_write_init(x->file, b.transfer, b.transfer_size, I4BLOCK_SIZE) < 0) return -1;
  bool unique = i3h_unique(x) != 0;
  b.top_level = b.current_level = 0;
  b.next_block = 1;
  b.have_previous = 0;
  uint8_t* leaf = level(0);
  std::memset(leaf, 0, I4BLOCK_SIZE);
  b3set_count(leaf, b.keys_per_block);
  int16_t n = b.key_text_length;
  int32_t i = 0;

  for (;;) {
    uint8_t* e = nullptr;
    if (i == b.keys_per_block) {
      e = entry(leaf, i - 1);
    } else {
      uint8_t* item = nullptr;
      if (s4get(&item) < 0) return -1;
      if (unique) {
        while (item != nullptr && b.have_previous && std::memcmp(item, b.previous, static_cast<size_t>(n)) == 0) {
          if (g_engine.settings.dup_error) {
            u4error(340, i3index(b.index)->name);
            return -1;
          }
          if (s4get(&item) < 0) return -1;
        }
        if (item != nullptr) {
          std::memcpy(b.previous, item, static_cast<size_t>(n));
          b.have_previous = 1;
        }
      }
      if (item == nullptr) {
        if (i == 0 && b.top_level > 0) break;  // every leaf is written
        b3set_count(leaf, static_cast<int16_t>(i));
        e = entry(leaf, i);
      } else {
        uint8_t* slot = entry(leaf, i);
        i3store_key(slot + 8, item);
        u4put32(slot + 4, u4get32(item + n));
        i++;
        continue;
      }
    }
    // The leaf is complete: write it and hand its last entry up as the pointer to it.
    if (write_block(leaf) < 0) return -1;
    u4put32(e, static_cast<uint32_t>(b.next_block++));
    if (i3parent(e) < 0) return -1;
    u4put32(e, 0);
    i = 0;
  }

  // Finish the levels above. A level holding a single child is not written: the child
  // takes its place one level up.
  for (b.current_level = 1;; b.current_level++) {
    uint8_t* image = level(b.current_level);
    int16_t count = b3count(image);
    uint8_t* e = count >= 0 ? entry(image, count) : nullptr;
    if (count > 0) {
      if (write_block(image) < 0) return -1;
      u4put32(e, static_cast<uint32_t>(b.next_block++));
    }
    if (b.current_level >= b.top_level) {
      x = i3index(b.index);
      u4put32(x->header + I4H_ROOT, static_cast<uint32_t>(b.next_block - 1));
      u4put32(x->header + I4H_BLOCKS, static_cast<uint32_t>(b.next_block));
      return 0;
    }
    if (count >= 0 && i3parent(e) < 0) return -1;
  }
}

int16_t i3header_write() {
  IndexState* x = i3index(B().index);
  uint8_t block[I4BLOCK_SIZE] = {};
  std::memcpy(block, x->header, I4HEADER_SIZE);
  int64_t length = static_cast<int64_t>(i3h_blocks(x)) * I4BLOCK_SIZE;
  if (u4sys->seek(x->file, 0) != 0 || u4sys->set_length(x->file, length) != 0 ||
      u4sys->write(x->file, block, I4BLOCK_SIZE) != I4BLOCK_SIZE) {
    u4error(160, x->name);
    return -1;
  }
  // The header on disk now carries this change counter: unlocking has nothing to add.
  x->seen = i3h_change(x);
  return 0;
}
