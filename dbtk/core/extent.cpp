// What a table's file holds beside what its header counts (a table cut short by a copy
// or a download that stopped), the names of the kinds of table, and the refusal of the
// writing commands on tables they must not change.
#include <string>

#include "base/base.h"
#include "core/dbtk.h"
#include "table/table.h"

namespace dbtk {

std::string with_commas(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); i++) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

bool table_extent(Extent* e) {
  TableState* t = d4ptr();
  const int64_t length = u4sys->length(t->file);
  if (length < 0) {
    say(table_name(), "its length cannot be read");
    return false;
  }
  e->counted = t->header_count;
  const int64_t body = length > t->header_length ? length - t->header_length : 0;
  e->whole = body / t->record_length;
  e->rest = body % t->record_length;
  e->end_mark = false;
  if (e->rest == 1) {
    uint8_t last = 0;
    if (u4sys->seek(t->file, length - 1) != length - 1 || u4sys->read(t->file, &last, 1) != 1) {
      say(table_name(), "its last byte cannot be read");
      return false;
    }
    e->end_mark = last == 0x1A;
  }
  return true;
}

std::string cut_short_reason(const Extent& e) {
  return "cut short: " + with_commas(e.counted) + (e.counted == 1 ? " record" : " records") + " counted, " +
         with_commas(e.whole) + (e.whole == 1 ? " whole record" : " whole records") + " and " + with_commas(e.rest) +
         (e.rest == 1 ? " byte" : " bytes") + " present";
}

std::string table_kind(uint8_t version) {
  switch (version) {
    case 0x02:
    case 0x03: return "dBASE III / FoxBASE";
    case 0x83: return "dBASE III with memo";
    case 0x04: return "dBASE IV";
    case 0x7B:
    case 0x8B: return "dBASE IV with memo";
    case 0x8E: return "dBASE IV with SQL table";
    case 0xF5:
    case 0xFB: return "FoxPro 2 with memo";
    case 0x30: return "Visual FoxPro";
    case 0x31: return "Visual FoxPro with autoincrement";
    case 0x32: return "Visual FoxPro with varchar";
    default: {
      static const char hex[] = "0123456789ABCDEF";
      return std::string("unknown 0x") + hex[version >> 4] + hex[version & 15];
    }
  }
}

int refuse_unwritable() {
  const TableState* t = d4ptr();
  const D4Dialect dialect = d4dialect(t->version);
  // Only dBASE III tables are written: the others carry header bytes, field flags and
  // memo kinds that a write would have to keep true.
  if (dialect != D4DBASE3) {
    const char* name = dialect == D4DBASE4          ? "dBASE IV"
                       : dialect == D4FOXPRO        ? "FoxPro"
                       : dialect == D4VISUAL_FOXPRO ? "Visual FoxPro"
                                                    : nullptr;
    say(table_name(), name != nullptr ? std::string("writing ") + name + " tables is not supported"
                                      : "writing tables of kind " + table_kind(t->version) + " is not supported");
    return kFailed;
  }
  Extent e;
  if (!table_extent(&e)) return kFailed;
  if (e.cut_short()) {
    say(table_name(), cut_short_reason(e) + "; run 'dbtk recount " + table_name() + "' first");
    return kFailed;
  }
  return kDone;
}

}  // namespace dbtk
