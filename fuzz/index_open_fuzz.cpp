// Fuzz target: any bytes as an index file of a fixed small table. Opens it, walks it
// both ways, seeks every record's key, appends and rewrites records through it and
// rebuilds it; must never crash, hang, touch memory it did not allocate, or end with
// the index open after a refused open. When the checker's walk of the file (dbtk
// check's, with its tests of records and keys) calls the index sound, the engine's own
// walk must meet the same entries in the same order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/base.h"
#include "index/index.h"
#include "private_dir.h"
#include "table/table.h"
#include "check/walk.h"

namespace {

// Internal failures end ixbuild; here they must simply never happen on file contents.
int16_t check(int16_t number, const char* const*) {
  if (number == 950) std::abort();
  return 1;
}

// NAME C 10, NUM N 8 2, BORN D 8: the fields the seed files' expressions name.
void write_table() {
  std::string s(32 + 3 * 32 + 1, '\0');
  s[0] = 3;
  s[8] = static_cast<char>(s.size());
  s[10] = 27;
  const char* names[] = {"NAME", "NUM", "BORN"};
  const char types[] = {'C', 'N', 'D'};
  const int lengths[] = {10, 8, 8};
  for (int k = 0; k < 3; k++) {
    size_t d = 32 * static_cast<size_t>(k + 1);
    std::memcpy(&s[d], names[k], std::strlen(names[k]));
    s[d + 11] = types[k];
    s[d + 16] = static_cast<char>(lengths[k]);
    s[d + 17] = static_cast<char>(k == 1 ? 2 : 0);
  }
  s[32 + 3 * 32] = 0x0D;
  static const char* dates[] = {"19700101", "20000229", "        ", "20231345"};
  for (int r = 1; r <= 40; r++) {
    char record[40];
    std::snprintf(record, sizeof record, " NAME%02d    %8.2f%s", (r * 7) % 23, (r % 9) * 12.5 - 40, dates[r % 4]);
    s.append(record, 27);
  }
  std::FILE* f = std::fopen("F.DBF", "wb");
  if (f == nullptr) std::abort();
  std::fwrite(s.data(), 1, s.size(), f);
  std::fclose(f);
}

// dbtk check's verdict on F.NDX over the 40 records: its walk of the tree without
// faults, every entry naming a record of the table once and holding that record's key,
// and every record listed unless the index is unique. The entries' records in tree
// order, or false.
bool checked_sound(int16_t index, std::vector<int32_t>* records) {
  std::FILE* f = std::fopen("F.NDX", "rb");
  if (f == nullptr) return false;
  std::vector<uint8_t> bytes;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  dbtk::NdxWalk walk;
  dbtk::Faults faults;
  if (!dbtk::read_header(bytes, &walk.header).empty()) return false;
  dbtk::walk_tree(bytes, &walk, &faults, [](const uint8_t*) { return std::string(); });
  if (faults.any()) return false;
  const IndexState* x = i3index(index);
  const size_t length = static_cast<size_t>(walk.header.key_type != 0 ? 8 : walk.header.key_length);
  if (walk.header.key_type != i3h_key_type(x) || length > 100) return false;
  std::vector<const uint8_t*> key_of(41, nullptr);
  for (uint64_t at : walk.entries) {
    const int64_t r = u4get32(bytes.data() + at);
    if (r < 1 || r > 40 || key_of[static_cast<size_t>(r)] != nullptr) return false;
    key_of[static_cast<size_t>(r)] = bytes.data() + at + 4;
    records->push_back(static_cast<int32_t>(r));
  }
  for (int32_t r = 1; r <= 40; r++) {
    if (d4go(r) != 0) return false;
    const uint8_t* key = i4key(index);
    if (key == nullptr) return false;
    const uint8_t* stored = key_of[static_cast<size_t>(r)];
    if (stored == nullptr ? i3h_unique(x) == 0 : std::memcmp(stored, key, length) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz_dir::enter()) return 0;
  write_table();
  std::FILE* f = std::fopen("F.NDX", "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  u4reset_all();
  u4error_hook(check);
  if (d4init_all(10, 10, 12, 3000, 64512) == 0 && d4open("F") >= 0) {
    int16_t index = i4open("F");
    if (index < 0) {
      if (i4lookup("F") >= 0 || d4ptr()->index_head != -1) std::abort();
    } else {
      std::vector<int32_t> checked;
      if (checked_sound(index, &checked)) {
        std::vector<int32_t> walked_records;
        if (i4top(index) == 0)
          do {
            const int32_t r = i4recno(index);
            if (r == 0) break;
            walked_records.push_back(r);
          } while (walked_records.size() <= checked.size() && i4skip(index, 1) == 1);
        if (walked_records != checked) std::abort();  // check says sound, the engine goes astray
      }
      int32_t walked = 0;
      if (i4top(index) == 0)
        while (walked < 100000 && i4skip(index, 1) == 1) walked++;
      if (i4bottom(index) == 0)
        while (walked < 200000 && i4skip(index, -1) == -1) walked++;
      for (int32_t r = 1; r <= 40; r++) {
        if (d4go(r) != 0) break;
        uint8_t* key = i4key(index);
        if (key == nullptr) break;
        uint8_t copy[100];
        std::memcpy(copy, key, static_cast<size_t>(i3h_key_length(i3index(index))));
        i3go(index, copy, i3h_key_length(i3index(index)), r);
      }
      for (int32_t r = 1; r <= 20; r++) {
        if (d4go(r) != 0) break;
        TableState* t = d4ptr();
        std::memcpy(t->record + 1, "CHANGED", 7);
        t->record[12] = static_cast<uint8_t>('0' + r % 10);
        if (d4write(r) < 0) break;
        if (d4append() < 0) break;
      }
      i4unlock(-1);
      d4unlock(-1);
      i4reindex(index);
      i4close(index);
    }
  }
  u4reset_all();
  u4error_hook(nullptr);
  fuzz_dir::clear();
  return 0;
}
