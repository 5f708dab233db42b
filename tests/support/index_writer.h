// Builds small index files byte by byte for the ixshow tests, independent of the
// engine and of ixbuild: a 512-byte header page and 512-byte tree pages.
#pragma once
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "le_bytes.h"

namespace ixfix {

using lebytes::put16;
using lebytes::put32;

// The 8 little-endian bytes of a double, as a numeric key holds it.
inline std::string double_key(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  std::string s(8, '\0');
  for (int i = 0; i < 8; i++) s[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return s;
}

struct Header {
  int32_t root = 1;
  int32_t pages = 2;
  uint16_t key_length = 10;
  bool numeric = false;
  bool unique = false;
  std::string expression = "NAME";
  // Sizes worked out from the key length as the format has them, unless set.
  std::optional<uint32_t> record_size = std::nullopt;
  std::optional<uint16_t> max_keys = std::nullopt;
  uint32_t record_size_or_default() const { return record_size.value_or(8 + (key_length + 3u) / 4 * 4); }
};

inline std::string header(const Header& h) {
  std::string s(512, '\0');
  put32(s, 0, static_cast<uint32_t>(h.root));
  put32(s, 4, static_cast<uint32_t>(h.pages));
  put32(s, 8, 1);
  put16(s, 12, h.key_length);
  const uint32_t size = h.record_size_or_default();
  const uint16_t step = static_cast<uint16_t>(size & 0xFFFF);
  put16(s, 14, h.max_keys.value_or(step != 0 ? static_cast<uint16_t>(504 / step) : 0));
  put16(s, 16, h.numeric ? 1 : 0);
  put32(s, 18, size);
  put16(s, 22, h.unique ? 0x0100 : 0);
  s.replace(24, h.expression.size(), h.expression);
  return s.substr(0, 512);
}

struct Entry {
  int32_t left;
  int32_t record;
  std::string key;  // raw bytes, placed at the start of the key field
};

// A page of key records of `record_size` bytes each, then the last pointer. The
// count is the number of entries unless given.
inline std::string page(uint32_t record_size, const std::vector<Entry>& entries, int32_t last,
                        std::optional<int32_t> count = std::nullopt) {
  std::string s(512, '\0');
  put32(s, 0, static_cast<uint32_t>(count.value_or(static_cast<int32_t>(entries.size()))));
  size_t at = 4;
  for (const Entry& e : entries) {
    put32(s, at, static_cast<uint32_t>(e.left));
    put32(s, at + 4, static_cast<uint32_t>(e.record));
    s.replace(at + 8, e.key.size(), e.key);
    at += record_size;
  }
  if (at + 4 <= 512) put32(s, at, static_cast<uint32_t>(last));
  return s.substr(0, 512);
}

// A whole file: the header page, then page 1, 2, ... in the order given.
inline std::string index_file(const Header& h, const std::vector<std::string>& pages) {
  std::string s = header(h);
  for (const std::string& p : pages) s += p;
  return s;
}

}  // namespace ixfix
