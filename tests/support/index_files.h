// Test helpers for index building: table files made byte by byte, and an independent
// reading of index files (header fields, blocks, and the keys in tree order).
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "le_bytes.h"

namespace ixtest {

struct Field {
  std::string name;
  char type;
  int length;
  int decimals;
};

using lebytes::get16;
using lebytes::get32;
using lebytes::put16;
using lebytes::put32;
inline double as_double(const std::string& key) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; i--) bits = (bits << 8) | static_cast<uint8_t>(key[i]);
  return std::bit_cast<double>(bits);
}

inline int record_length(const std::vector<Field>& fields) {
  int n = 1;
  for (const Field& f : fields) n += f.length;
  return n;
}

// A table file: header (record count as given, or the real count when -1), field
// descriptors, terminator, records (each the concatenated field texts, blank-padded
// to the record length; a blank deletion flag is put in front), end-of-file byte.
inline std::string table_bytes(const std::vector<Field>& fields, const std::vector<std::string>& records,
                               int64_t header_count = -1) {
  int header_length = 32 + 32 * static_cast<int>(fields.size()) + 1;
  int length = record_length(fields);
  std::string s(32, '\0');
  s[0] = 3;
  s[1] = 126;
  s[2] = 1;
  s[3] = 1;
  put32(s, 4, static_cast<uint32_t>(header_count < 0 ? static_cast<int64_t>(records.size()) : header_count));
  put16(s, 8, static_cast<uint32_t>(header_length));
  put16(s, 10, static_cast<uint32_t>(length));
  for (const Field& f : fields) {
    std::string d(32, '\0');
    d.replace(0, f.name.size(), f.name);
    d[11] = f.type;
    d[16] = static_cast<char>(f.length & 0xFF);
    d[17] = static_cast<char>(f.type == 'C' ? (f.length >> 8) : f.decimals);
    s += d;
  }
  s += '\r';
  s.reserve(s.size() + records.size() * static_cast<size_t>(length) + 1);
  for (const std::string& r : records) {
    std::string body = " " + r;
    body.resize(static_cast<size_t>(length), ' ');
    s += body;
  }
  s += '\x1a';
  return s;
}

// A right-aligned number text of a numeric field.
inline std::string num(const std::string& text, int width) {
  return std::string(static_cast<size_t>(width) - text.size(), ' ') + text;
}

struct Entry {
  int32_t child;
  int32_t record;
  std::string key;
};

struct LeafKey {
  std::string key;
  int32_t record;
  int depth;  // 0 for a root leaf
};

// An index file read with nothing but its layout.
struct IndexFile {
  std::string bytes;
  int32_t root() const { return static_cast<int32_t>(get32(bytes, 0)); }
  int32_t blocks() const { return static_cast<int32_t>(get32(bytes, 4)); }
  int32_t change() const { return static_cast<int32_t>(get32(bytes, 8)); }
  int key_length() const { return get16(bytes, 12); }
  int keys_per_block() const { return get16(bytes, 14); }
  int key_type() const { return get16(bytes, 16); }
  int entry_size() const { return get16(bytes, 18); }
  int reserved() const { return get16(bytes, 20); }
  int unique() const { return get16(bytes, 22); }
  std::string expression_field() const { return bytes.substr(24, 256); }
  std::string block(int32_t k) const { return bytes.substr(static_cast<size_t>(k) * 512, 512); }
  int count(int32_t k) const { return static_cast<int>(get32(bytes, static_cast<size_t>(k) * 512)); }
  bool leaf(int32_t k) const { return get32(bytes, static_cast<size_t>(k) * 512 + 4) == 0; }
  Entry entry(int32_t k, int i) const {
    size_t at = static_cast<size_t>(k) * 512 + 4 + static_cast<size_t>(i) * static_cast<size_t>(entry_size());
    return Entry{static_cast<int32_t>(get32(bytes, at)), static_cast<int32_t>(get32(bytes, at + 4)),
                 bytes.substr(at + 8, static_cast<size_t>(key_length()))};
  }
  // The children of a branch block: its n entries' children and the last child.
  std::vector<int32_t> children(int32_t k) const {
    std::vector<int32_t> out;
    int n = count(k);
    for (int i = 0; i <= n; i++) out.push_back(entry(k, i).child);
    return out;
  }
  void walk(int32_t k, int depth, std::vector<LeafKey>& out) const {
    ASSERT_GE(k, 1);
    ASSERT_LT(k, blocks());
    if (leaf(k)) {
      for (int i = 0; i < count(k); i++) out.push_back({entry(k, i).key, entry(k, i).record, depth});
      return;
    }
    for (int32_t c : children(k)) walk(c, depth + 1, out);
  }
  std::vector<LeafKey> keys() const {
    std::vector<LeafKey> out;
    walk(root(), 0, out);
    return out;
  }
};

}  // namespace ixtest
