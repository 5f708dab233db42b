// tblmake's writer: the empty table file with its header and field descriptors, and
// the memo file's first block.
#include "writer.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "names.h"

namespace tblmake {

namespace {

// Table file header (offset 0, 32 bytes), as written here:
//   0  1 byte   version byte: 0x83 when some field has type "M", else 0x03
//   1  1 byte   year of the local date, less 1900
//   2  1 byte   month, 1 to 12
//   3  1 byte   day of the month
//   4  32-bit   record count: 0
//   8  16-bit   header length: 32 x fields + 33, the offset of record 1
//  10  16-bit   record length: 1 + the sum of the field lengths
//  12  20 bytes zero
// Then the 32-byte descriptor images in definition order, the terminator byte 0x0D
// and the end-of-file byte 0x1A: 32 x fields + 34 bytes in all.
//
// Memo file (513 bytes):
//   0    32-bit   next free block: 1 (block 0 is this header)
//   4    508      zero
//   512  1 byte   end-of-file byte 0x1A
constexpr size_t header_size = 32;
constexpr size_t memo_block = 512;
constexpr uint8_t version_plain = 0x03, version_memo = 0x83;
constexpr uint8_t terminator = 0x0D, end_of_file = 0x1A;

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8 & 0xFF);
}

void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

// Creates the file that `name` means (see find_path), emptying it if it is there,
// for reading and writing. Unbuffered, so that every write reaches the file at once
// and a short one is seen where it happens.
std::FILE* create(const std::string& name) {
  std::FILE* f = std::fopen(find_path(name).c_str(), "w+b");
  if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

bool put(std::FILE* f, const uint8_t* bytes, size_t n) { return std::fwrite(bytes, 1, n, f) == n; }

}  // namespace

bool write_table(const std::string& name, const FieldList& fields, bool& has_memo, Diag& diag) {
  std::FILE* f = create(name);
  if (f == nullptr) return diag.report("Cannot create database file " + name + "\n");

  std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);

  uint32_t count = 0, length_sum = 0;
  has_memo = false;
  for (const FieldNode* n = fields.first(); n != nullptr; n = n->next) {
    count++;
    length_sum += field_length(n->image);
    if (n->image[11] == 'M') has_memo = true;
  }

  uint8_t header[header_size] = {};
  header[0] = has_memo ? version_memo : version_plain;
  if (local != nullptr) {
    header[1] = static_cast<uint8_t>(local->tm_year & 0xFF);
    header[2] = static_cast<uint8_t>(local->tm_mon + 1);
    header[3] = static_cast<uint8_t>(local->tm_mday);
  }
  put32(header + 4, 0);
  put16(header + 8, header_size * count + header_size + 1);
  put16(header + 10, length_sum + 1);

  bool ok = put(f, header, sizeof header);
  for (const FieldNode* n = fields.first(); ok && n != nullptr; n = n->next) ok = put(f, n->image, descriptor_size);
  const uint8_t tail[2] = {terminator, end_of_file};
  ok = ok && put(f, tail, sizeof tail);
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return diag.report("Cannot write to database file " + name + "\n");
  return true;
}

bool write_memo(const std::string& table, Diag& diag) {
  std::string name;
  if (!memo_name(table, name)) return diag.report("Database name does not end in .DBF; memo file not created\n");
  std::FILE* f = create(name);
  if (f == nullptr) return diag.report("Cannot create memo file " + name + "\n");
  uint8_t next_free[4];
  put32(next_free, 1);
  const uint8_t zeros[memo_block - sizeof next_free] = {};
  const uint8_t tail[1] = {end_of_file};
  bool ok = put(f, next_free, sizeof next_free) && put(f, zeros, sizeof zeros) && put(f, tail, sizeof tail);
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return diag.report("Cannot write to memo file " + name + "\n");
  return true;
}

}  // namespace tblmake
