// The dialects of table files beside dBASE III: which family a version byte names, and
// the _NullFlags field of Visual FoxPro tables that says which values are missing and
// how long a variable-length value is.
#include "table/table.h"

// Version byte (header byte 0):
//   0x02 0x03 0x83              dBASE III (0x83: with a .DBT memo file); FoxBASE and
//                               FoxPro tables without memo fields share 0x03
//   0x04 0x7B 0x8B 0x8E         dBASE IV (0x7B, 0x8B: with a .DBT memo file)
//   0xF5 0xFB                   FoxPro 2 with an .FPT memo file
//   0x30 0x31 0x32              Visual FoxPro (0x31 autoincrement, 0x32 varchar fields)
D4Dialect d4dialect(uint8_t version) {
  switch (version) {
    case 0x02:
    case 0x03:
    case 0x83: return D4DBASE3;
    case 0x04:
    case 0x7B:
    case 0x8B:
    case 0x8E: return D4DBASE4;
    case 0xF5:
    case 0xFB: return D4FOXPRO;
    case 0x30:
    case 0x31:
    case 0x32: return D4VISUAL_FOXPRO;
    default: return D4UNKNOWN;
  }
}

namespace {

// Bit n of the _NullFlags field in the record buffer (bit 0 is the low bit of its first
// byte); false past its end.
bool null_flag(const TableState* t, int16_t n) {
  if (t->null_field < 0 || n < 0) return false;
  const FieldRecord& nf = t->fields[t->null_field];
  if (n / 8 >= nf.length) return false;
  return (t->record[nf.offset + n / 8] >> (n % 8)) & 1;
}

}  // namespace

bool d4null(const TableState* t, int f) { return null_flag(t, t->fields[f].null_bit); }

uint16_t d4value_length(const TableState* t, int f) {
  const FieldRecord& fd = t->fields[f];
  if (fd.length == 0 || !null_flag(t, fd.length_bit)) return fd.length;
  const uint8_t stored = t->record[fd.offset + fd.length - 1];
  return stored < fd.length ? stored : static_cast<uint16_t>(fd.length - 1);
}
