// Builds small table files byte by byte for the tblshow tests, independent of the
// engine and of tblmake: a 32-byte header, 32-byte field descriptors, then a tail.
// dbf_builder.h beside it builds whole tables with records for the engine's tests;
// this one lays out headers field by field, damaged ones included, for a dump tool.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "le_bytes.h"

namespace tblfix {

using lebytes::put16;
using lebytes::put32;

struct Header {
  uint8_t version = 3;
  uint8_t year = 126;  // years since 1900
  uint8_t month = 12;
  uint8_t day = 21;
  uint32_t records = 0;
  uint16_t header_length = 33;
  uint16_t record_length = 1;
};

inline std::string header(const Header& h) {
  std::string s(32, '\0');
  s[0] = static_cast<char>(h.version);
  s[1] = static_cast<char>(h.year);
  s[2] = static_cast<char>(h.month);
  s[3] = static_cast<char>(h.day);
  put32(s, 4, h.records);
  put16(s, 8, h.header_length);
  put16(s, 10, h.record_length);
  return s;
}

// A field descriptor with the name's raw bytes (at most 11, zero-padded) and the
// two bytes at 16 and 17 as given.
inline std::string descriptor(const std::string& name, char type, uint8_t byte16, uint8_t byte17) {
  std::string s(32, '\0');
  s.replace(0, name.size(), name);
  s[11] = type;
  s[16] = static_cast<char>(byte16);
  s[17] = static_cast<char>(byte17);
  return s;
}

// A character field of a 16-bit length, stored low byte first.
inline std::string char_field(const std::string& name, uint16_t length) {
  return descriptor(name, 'C', static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8));
}

// A new table as written by the definition compiler: header, descriptors, the
// terminator byte and the end-of-file byte.
inline std::string new_table(Header h, const std::vector<std::string>& descriptors) {
  h.header_length = static_cast<uint16_t>(32 * descriptors.size() + 33);
  std::string s = header(h);
  for (const std::string& d : descriptors) s += d;
  return s + "\x0D\x1A";
}

}  // namespace tblfix
