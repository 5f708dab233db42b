// Helpers of the index search, maintenance and record writing tests: small tables
// written byte by byte, walks of an index through i4top/i4skip, and a reader of index
// files that checks the tree's order and separators.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/base.h"
#include "dbf_builder.h"
#include "index/index.h"
#include "table/table.h"
#include "tempdir.h"

namespace search_tables {

// One entry of an index: the stored key bytes and the record number.
struct Entry {
  std::string key;
  int32_t record;
  bool operator==(const Entry&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Entry& e) {
  bool text = true;
  for (char c : e.key) text = text && c >= 0x20 && c < 0x7F;
  os << "{";
  if (text || e.key.size() != 8) {
    std::string shown = e.key;
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    os << '"' << shown << '"';
  } else {
    os << u4getdouble(reinterpret_cast<const uint8_t*>(e.key.data()));
  }
  return os << ", " << e.record << "}";
}

// The stored form of a number or day number.
inline std::string num(double v) {
  uint8_t b[8];
  u4putdouble(b, v);
  return std::string(reinterpret_cast<char*>(b), 8);
}

inline const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.c_str()); }

// A character key padded with blanks to length.
inline std::string pad(std::string s, size_t length) {
  s.resize(length, ' ');
  return s;
}

inline int16_t key_length(int16_t index) { return i3h_key_length(i3index(index)); }

// Every entry of the index in order, walked with i4top and i4skip by 1.
inline std::vector<Entry> walk(int16_t index) {
  std::vector<Entry> out;
  int16_t r = i4top(index);
  EXPECT_GE(r, 0);
  if (r != 0) return out;
  int16_t length = key_length(index);
  for (int guard = 0; guard < 1000000; guard++) {
    const uint8_t* k = i4keyptr(index);
    EXPECT_NE(k, nullptr);
    if (k == nullptr) break;
    out.push_back({std::string(reinterpret_cast<const char*>(k), static_cast<size_t>(length)), i4recno(index)});
    int32_t s = i4skip(index, 1);
    if (s != 1) {
      EXPECT_EQ(s, 0);
      break;
    }
  }
  return out;
}

// The same entries walked backwards from i4bottom, reversed.
inline std::vector<Entry> walk_back(int16_t index) {
  std::vector<Entry> out;
  int16_t r = i4bottom(index);
  EXPECT_GE(r, 0);
  if (r != 0) return out;
  int16_t length = key_length(index);
  for (int guard = 0; guard < 1000000; guard++) {
    const uint8_t* k = i4keyptr(index);
    if (k == nullptr) break;
    out.insert(out.begin(),
               {std::string(reinterpret_cast<const char*>(k), static_cast<size_t>(length)), i4recno(index)});
    if (i4skip(index, -1) != -1) break;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Index files read from disk (after i4unlock).
struct Block {
  int32_t number = 0;
  int16_t count = 0;
  bool leaf = true;
  std::vector<std::string> keys;  // count keys
  std::vector<int32_t> records;   // leaf: record numbers
  std::vector<int32_t> children;  // branch: count + 1 children
};

struct IndexFile {
  std::string bytes;
  int32_t root = 0, blocks = 0, change = 0;
  int16_t key_length = 0, keys_per_block = 0, key_type = 0, entry_size = 0;

  explicit IndexFile(const std::string& name) : bytes(read_file(name)) {
    const uint8_t* h = reinterpret_cast<const uint8_t*>(bytes.data());
    root = static_cast<int32_t>(u4get32(h));
    blocks = static_cast<int32_t>(u4get32(h + 4));
    change = static_cast<int32_t>(u4get32(h + 8));
    key_length = static_cast<int16_t>(u4get16(h + 12));
    keys_per_block = static_cast<int16_t>(u4get16(h + 14));
    key_type = static_cast<int16_t>(u4get16(h + 16));
    entry_size = static_cast<int16_t>(u4get16(h + 18));
  }

  Block block(int32_t n) const {
    Block b;
    b.number = n;
    const uint8_t* img = reinterpret_cast<const uint8_t*>(bytes.data()) + 512 * static_cast<size_t>(n);
    b.count = static_cast<int16_t>(u4get16(img));
    b.leaf = u4get32(img + 4) == 0;
    for (int i = 0; i < b.count; i++) {
      const uint8_t* e = img + 4 + i * entry_size;
      b.keys.emplace_back(reinterpret_cast<const char*>(e + 8), static_cast<size_t>(key_length));
      if (b.leaf)
        b.records.push_back(static_cast<int32_t>(u4get32(e + 4)));
      else
        b.children.push_back(static_cast<int32_t>(u4get32(e)));
    }
    if (!b.leaf) b.children.push_back(static_cast<int32_t>(u4get32(img + 4 + b.count * entry_size)));
    return b;
  }

  int compare(const std::string& a, const std::string& b) const {
    if (key_type == 1) {
      double x = u4getdouble(reinterpret_cast<const uint8_t*>(a.data()));
      double y = u4getdouble(reinterpret_cast<const uint8_t*>(b.data()));
      return x < y ? -1 : x > y ? 1 : 0;
    }
    int c = std::memcmp(a.data(), b.data(), a.size());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }

  // In-order entries below block n, checking that every block is within the file,
  // keys are in order and each separator bounds its subtree: not less than every key
  // below it, not greater than any key of the next subtree.
  void collect(int32_t n, std::vector<Entry>* out, int depth = 0) const {
    ASSERT_LT(depth, 64);
    ASSERT_GE(n, 1);
    ASSERT_LT(n, blocks);
    ASSERT_LE(512 * static_cast<size_t>(n + 1), bytes.size());
    Block b = block(n);
    ASSERT_LE(b.count, keys_per_block);
    if (b.leaf) {
      for (int i = 0; i < b.count; i++) out->push_back({b.keys[i], b.records[i]});
      return;
    }
    for (size_t i = 0; i < b.children.size(); i++) {
      size_t from = out->size();
      collect(b.children[i], out);
      if (::testing::Test::HasFatalFailure()) return;
      for (size_t j = from; j < out->size(); j++) {
        if (i < b.keys.size()) {
          EXPECT_LE(compare((*out)[j].key, b.keys[i]), 0) << "block " << n << " entry " << i;
        }
        if (i > 0) {
          EXPECT_GE(compare((*out)[j].key, b.keys[i - 1]), 0) << "block " << n << " entry " << i;
        }
      }
    }
  }

  std::vector<Entry> entries() const {
    std::vector<Entry> out;
    collect(root, &out);
    for (size_t i = 1; i < out.size(); i++) EXPECT_LE(compare(out[i - 1].key, out[i].key), 0) << "at " << i;
    return out;
  }
};

// ---------------------------------------------------------------------------
// Tables.

// Writes a table file and opens it; the handle, or -1.
inline int16_t make_table(const std::string& name, const std::vector<FieldDef>& fields,
                          const std::vector<std::string>& records, bool eof = true) {
  write_file(name, dbf_file(fields, records, eof));
  return d4open(name.c_str());
}

// The record bytes: a blank deletion flag and the field texts laid one after another.
inline std::string record_of(const std::vector<std::string>& fields) {
  std::string r = " ";
  for (const std::string& f : fields) r += f;
  return r;
}

// Puts text (padded with blanks or cut) into field k of the current record buffer.
inline void set_field(int k, const std::string& text) {
  TableState* t = d4ptr();
  const FieldRecord& f = t->fields[k];
  std::string v = text;
  v.resize(f.length, ' ');
  std::memcpy(t->record + f.offset, v.data(), f.length);
}

// A number right-aligned in width with the given decimals, as a numeric field holds it.
inline std::string ntext(double v, int width, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
  return buf;
}

// NUMS.DBF (NUM N 8 2) holding the given values, and NUMS.NDX on NUM (31 keys a block).
inline int16_t number_index(const std::vector<double>& values) {
  std::vector<std::string> records;
  for (double v : values) records.push_back(" " + ntext(v, 8, 2));
  EXPECT_GE(make_table("NUMS.DBF", {{"NUM", 'N', 8, 2}}, records), 0);
  int16_t index = i4create("NUMS", "NUM", 0, 0, nullptr);
  EXPECT_GE(index, 0);
  return index;
}

}  // namespace search_tables
