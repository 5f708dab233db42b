// find_records: an application of the engine. Opens a table and an existing index, seeks
// a key and prints every record whose key starts with it (character indexes) or equals
// it (numeric indexes), one line a record: the record number, then each field.
#include <dbtoolkit/dbtoolkit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every failure of the engine arrives here once, with its number and context texts.
int16_t report(int16_t number, const char* const* texts) {
  std::fprintf(stderr, "find_records: engine error %d", number);
  for (; *texts != nullptr; ++texts) std::fprintf(stderr, " %s", *texts);
  std::fputc('\n', stderr);
  return 1;
}

// The current record: byte 0 is the deletion flag ('*' deleted), each field follows at
// its offset, as the bytes stand in the file.
void print_record() {
  const TableState* t = d4ptr();
  std::printf("%6ld%c", static_cast<long>(d4recno()), t->record[0] == '*' ? '*' : ' ');
  for (int16_t i = 0; i < t->field_count; i++) {
    const FieldRecord& f = t->fields[i];
    std::printf(" %.*s", static_cast<int>(f.length), reinterpret_cast<const char*>(t->record + f.offset));
  }
  std::putchar('\n');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: find_records TABLE INDEX KEY\n", stderr);
    return 2;
  }
  u4error_hook(report);
  if (d4open(argv[1]) < 0) return 1;  // starts the engine and makes the table current

  // Opens an index made before (by ixbuild, for instance); its header and stored
  // expression are checked against the table.
  int16_t index = i4open(argv[2]);
  if (index < 0) return 1;

  // The search key in stored form: a text for a character index, an 8-byte double for
  // a numeric one.
  const IndexState* state = i3index(index);
  const size_t key_length = static_cast<size_t>(i3h_key_length(state));
  const bool numeric = i3h_key_type(state) != 0;
  uint8_t key[101] = {};
  size_t compare = 0;
  if (numeric) {
    u4putdouble(key, std::strtod(argv[3], nullptr));
    compare = 8;
  } else {
    compare = std::strlen(argv[3]);
    if (compare > key_length) compare = key_length;
    std::memcpy(key, argv[3], compare);
  }

  int16_t rc = i4seek(index, key);
  if (rc < 0) return 1;
  long found = 0;
  while (rc != 3) {
    const uint8_t* at = i4keyptr(index);
    if (at == nullptr || std::memcmp(at, key, compare) != 0) break;
    if (d4go(i4recno(index)) != 0) return 1;
    print_record();
    found++;
    if (i4skip(index, 1) != 1) break;
  }
  std::printf("%ld record%s\n", found, found == 1 ? "" : "s");
  return 0;
}
