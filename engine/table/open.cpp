// Opening tables: reading the header and field descriptors of a table file into a
// table state, and finding, selecting and describing the open tables.
#include <cstdio>

#include "base/journal.h"
#include "table/table.h"

// Table file layout (little-endian):
//   0                  32 bytes   header
//   32                 32 x n     field descriptors, in field order
//   32 + 32n           1          terminator 0x0D
//   header length      records    record 1 first, each record length bytes
// Header, as the engine reads it (bytes 10..31 are not read):
//   0  version byte   1..3  year - 1900, month, day   4  record count (32-bit)
//   8  header length (16-bit), the offset of record 1
// Field descriptor:
//   0  name, 11 bytes zero-padded   11  type letter
//   16 length                       17  decimals; for "C" the high byte of the length
// Tables of the newer dialects (dBASE IV, FoxPro, Visual FoxPro; see dialect.cpp) are
// read by the same layout, and also by:
//   header 10  record length (16-bit): the fields must fit in it; bytes past the last
//              field are padding that each record carries
//   descriptor 18  field flags (Visual FoxPro only)
// The fields end at the terminator 0x0D; what follows it inside the header length (the
// 263-byte back link of a Visual FoxPro table) is no field.
namespace {

constexpr int32_t kLimit = 32767;  // largest header length and record length opened

void upper(char* s) {
  for (; *s != '\0'; s++)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 32);
}

// The completed name as tables are stored and compared: at most 63 characters.
void stored_name(char out[64], const char* name) {
  char full[U4NAME_MAX + 8];
  u4name_ext(full, name, ".DBF");
  size_t n = std::strlen(full);
  if (n > 63) n = 63;
  std::memset(out, 0, 64);
  std::memcpy(out, full, n);
  upper(out);
}

// Undoes a half-made open: closes the file, frees what was allocated and gives the
// table state back, keeping the chain head valid.
void abandon(int16_t handle, int16_t file, void* scratch) {
  TableState* t = d3at(handle);
  if (file >= 0) u4close(file);
  u4free(scratch);
  u4free(t->fields);
  u4free(t->old_record);
  t->fields = nullptr;
  t->old_record = t->record = nullptr;
  g_engine.table_head = h4free(&g_engine.table_pool, handle);
}

int16_t open_table(const char* name, int16_t mode) {
  if (g_engine.started == 1 && d4init() < 0) return -1;
  if (g_engine.table_pool == nullptr) return -1;  // start-up failed earlier

  char full[U4NAME_MAX + 8];
  u4name_ext(full, name, ".DBF");
  int16_t found = d4find(name);
  if (found >= 0) return found;

  int16_t h = h4alloc(&g_engine.table_pool, g_engine.table_head);
  if (h < 0) return -1;
  g_engine.table_head = h;
  stored_name(d3at(h)->name, full);

  int16_t file = u4open(full, mode);
  if (file < 0) {
    abandon(h, -1, nullptr);
    return -1;
  }

  uint8_t head[10];
  bool ok = u4sys->seek(file, 0) == 0 && u4sys->read(file, head, sizeof head) == static_cast<int64_t>(sizeof head);
  uint16_t header_length = ok ? u4get16(head + 8) : 0;
  if (!ok || header_length > kLimit) {
    abandon(h, file, nullptr);
    u4error(E4TABLE_HEADER, full);
    return -1;
  }

  auto* scratch = static_cast<uint8_t*>(u4alloc(header_length));
  if (scratch == nullptr) {
    abandon(h, file, nullptr);
    return -1;
  }
  if (u4sys->seek(file, 0) != 0 || u4sys->read(file, scratch, header_length) != header_length) {
    abandon(h, file, scratch);
    u4error(E4TABLE_HEADER, full);
    return -1;
  }

  // Fields: the 32-byte slots from offset 32 up to the first that starts with the
  // terminator or does not lie wholly within the header.
  int16_t count = 0;
  while (32 * (count + 2) <= header_length && scratch[32 * (count + 1)] != 0x0D) count++;

  TableState* t = d3at(h);
  t->fields = static_cast<FieldRecord*>(u4alloc(static_cast<uint32_t>(count) * sizeof(FieldRecord)));
  if (t->fields == nullptr) {
    abandon(h, file, scratch);
    return -1;
  }
  int32_t total = 1;
  for (int16_t k = 0; k < count; k++) {
    const uint8_t* d = scratch + 32 * (k + 1);
    FieldRecord& f = t->fields[k];
    std::memcpy(f.name, d, sizeof f.name);
    f.type = static_cast<char>(d[11]);
    if (f.type == 'C') {
      f.length = u4get16(d + 16);
      f.decimals = 0;
    } else {
      f.length = d[16];
      f.decimals = d[17];
    }
    f.offset = static_cast<uint16_t>(total);
    total += f.length;
    if (total > kLimit) {
      abandon(h, file, scratch);
      u4error(E4RECORD_LENGTH);
      return -1;
    }
  }
  const D4Dialect dialect = d4dialect(head[0]);
  t->stored_record_length = header_length >= 12 ? u4get16(scratch + 10) : 0;
  t->null_field = -1;
  for (int16_t k = 0; k < count; k++) {
    FieldRecord& f = t->fields[k];
    f.flags = dialect == D4VISUAL_FOXPRO ? scratch[32 * (k + 1) + 18] : 0;
    f.null_bit = f.length_bit = -1;
    if (dialect == D4VISUAL_FOXPRO && f.type == '0' && t->null_field < 0) t->null_field = k;
  }
  // A Visual FoxPro table's _NullFlags field holds one bit for each V or Q field (set
  // when the value is shorter than the field) and then one for each field that may be
  // null, in field order.
  if (t->null_field >= 0) {
    int16_t bit = 0;
    for (int16_t k = 0; k < count; k++) {
      FieldRecord& f = t->fields[k];
      if (k == t->null_field) continue;
      if (f.type == 'V' || f.type == 'Q') f.length_bit = bit++;
      if (f.flags & D4FIELD_NULLABLE) f.null_bit = bit++;
    }
    t->null_bits = bit;
  }
  if (dialect != D4DBASE3 && dialect != D4UNKNOWN) {
    if (t->stored_record_length < total) {
      abandon(h, file, scratch);
      u4error(E4FIELD_PLACE, full);
      return -1;
    }
    total = t->stored_record_length;
  }
  u4free(scratch);

  t->file = file;
  t->field_count = count;
  t->record_length = static_cast<uint16_t>(total);
  t->version = head[0];
  std::memcpy(t->last_update, head + 1, 3);
  t->record_count = static_cast<int32_t>(u4get32(head + 4));
  t->header_count = u4get32(head + 4);
  t->header_length = header_length;
  t->index_head = t->selected_index = t->dirty_head = -1;
  t->borrowable = 1;
  t->lock_state = -1;
  t->recno = 1;

  auto* area = static_cast<uint8_t*>(u4alloc(2 * static_cast<uint32_t>(total) + 1));
  if (area == nullptr) {
    abandon(h, file, nullptr);
    return -1;
  }
  std::memset(area, ' ', 2 * static_cast<size_t>(total));
  area[2 * total] = 0;
  t->old_record = area;
  t->record = area + total;

  // A change a crash left unfinished is undone under the table's lock; the table is
  // then read again, as the rollback put it.
  // A reader cannot put a file back through its read-only descriptor: the rollback goes
  // through a read-write one opened for it, when the user may write the table (one who
  // may not reads the table as it is: no writer of theirs can have left the change).
  U4Recovery recovery;
  const int16_t recover_file = (mode & U4OPEN_READ) != 0 ? u4open(full, 8) : file;
  const int16_t recovered = recover_file >= 0 ? u4journal_recover(recover_file, full, &recovery) : 0;
  if (recover_file >= 0 && recover_file != file) u4close(recover_file);
  if (recovered < 0) {
    abandon(h, file, nullptr);
    return -1;
  }
  if (recovery.outcome == 1) {
    abandon(h, file, nullptr);
    return open_table(name, mode);
  }

  g_engine.current = h;
  t->record_count = -1;  // the header's count is never used: counts come from the file length
  return h;
}

}  // namespace

TableState* d3table(int16_t handle) {
  if (handle < 0 || g_engine.table_pool == nullptr) return nullptr;
  for (int16_t h = g_engine.table_head; h >= 0; h = d3at(h)->next)
    if (h == handle) return d3at(h);
  return nullptr;
}

D3Number d3number(int32_t value) {
  D3Number n;
  std::snprintf(n.text, sizeof n.text, "%ld", static_cast<long>(value));
  return n;
}

int16_t d4open(const char* name) { return open_table(name, 0); }

// A table opened for reading keeps its read-only file and shared locks for as long as it
// is open; when a table of that name is open already, that one is returned as it is.
int16_t d4open_read(const char* name) {
  int16_t found = g_engine.table_pool != nullptr ? d4find(name) : -1;
  if (found >= 0) return found;
  int16_t h = open_table(name, U4OPEN_READ);
  if (h >= 0) d3at(h)->read_only = 1;
  return h;
}

int16_t d4open_excl(const char* name) {
  int16_t h = open_table(name, 4);
  if (h < 0) return -1;
  d4select(h);
  if (d4lock(-1, 1) < 0) return -1;
  return h;
}

int16_t d4find(const char* name) {
  char want[U4NAME_MAX + 8];
  u4name_ext(want, name, ".DBF");
  size_t n = 0;
  while (n < 63 && want[n] != '\0' && want[n] != ' ') n++;
  want[n] = '\0';
  upper(want);
  if (g_engine.table_pool == nullptr) return -1;
  for (int16_t h = g_engine.table_head; h >= 0; h = d3at(h)->next)
    if (std::strcmp(d3at(h)->name, want) == 0) return h;
  return -1;
}

int16_t d4select(int16_t handle) {
  int16_t before = g_engine.current;
  if (d3table(handle) != nullptr) g_engine.current = handle;
  return before;
}

TableState* d4ptr() { return d3table(g_engine.current); }

const char* d4name() {
  TableState* t = d4ptr();
  return t != nullptr ? t->name : "";
}

int16_t d4num_fields() {
  TableState* t = d4ptr();
  if (t == nullptr) {
    u4error(E4NO_TABLE);
    return -1;
  }
  return t->field_count;
}
