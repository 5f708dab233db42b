// Builds table files byte by byte for tests: header, descriptors, terminator,
// records and an optional end-of-file byte. table_writer.h beside it lays out headers
// field by field (damaged ones included) for the table dump tool's tests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "le_bytes.h"

struct FieldDef {
  std::string name;
  char type;
  uint8_t length;    // descriptor byte 16
  uint8_t decimals;  // descriptor byte 17 (for "C" the high byte of the length)
};

using lebytes::put16;
using lebytes::put32;

// The record length the engine works out from the descriptors.
inline unsigned record_length_of(const std::vector<FieldDef>& fields) {
  unsigned total = 1;
  for (const FieldDef& f : fields) total += f.type == 'C' ? f.length + 256u * f.decimals : f.length;
  return total;
}

// Header bytes 0..31 and descriptors as a table-definition writer lays them out.
inline std::string dbf_header(const std::vector<FieldDef>& fields, uint32_t count = 0) {
  std::string s(32 + 32 * fields.size() + 1, '\0');
  s[0] = 0x03;
  s[1] = 126;
  s[2] = 12;
  s[3] = 21;
  put32(s, 4, count);
  put16(s, 8, static_cast<unsigned>(32 * fields.size() + 33));
  put16(s, 10, record_length_of(fields) & 0xFFFF);
  for (size_t k = 0; k < fields.size(); k++) {
    size_t d = 32 * (k + 1);
    s.replace(d, fields[k].name.size(), fields[k].name);
    s[d + 11] = fields[k].type;
    s[d + 16] = static_cast<char>(fields[k].length);
    s[d + 17] = static_cast<char>(fields[k].decimals);
  }
  s[32 + 32 * fields.size()] = 0x0D;
  return s;
}

// A whole table file: the header, then each record (a deletion flag and the field
// bytes, padded or cut to the record length), then the end-of-file byte if asked.
inline std::string dbf_file(const std::vector<FieldDef>& fields, const std::vector<std::string>& records,
                            bool eof = true) {
  std::string s = dbf_header(fields, static_cast<uint32_t>(records.size()));
  unsigned length = record_length_of(fields);
  for (std::string r : records) {
    r.resize(length, ' ');
    s += r;
  }
  if (eof) s += '\x1A';
  return s;
}

// n records of a one-field table "NUM C 4": record r holds " " and r in four digits.
inline std::string numbered_table(int n, bool eof = true) {
  std::vector<std::string> records;
  char buf[16];
  for (int r = 1; r <= n; r++) {
    std::snprintf(buf, sizeof buf, " %04d", r);
    records.push_back(buf);
  }
  return dbf_file({{"NUM", 'C', 4, 0}}, records, eof);
}
