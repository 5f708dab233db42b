// Fuzz target: any bytes as a table file and its memo file. The first two bytes
// (little-endian) give the length of the table's part; the rest is the memo file, put
// under both memo names (.DBT and .FPT). Opens the table and reads every field of up to
// 64 records as dbtk lists them, with memo text and with block numbers, and what the
// file holds beside its header's count. Must never crash, hang or touch memory it did
// not allocate.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/base.h"
#include "core/dbtk.h"
#include "private_dir.h"
#include "table/table.h"

namespace {

void write(const char* name, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz_dir::enter()) std::abort();
  const size_t table = size >= 2 ? std::min<size_t>(u4get16(data), size - 2) : 0;
  const uint8_t* memo = size >= 2 ? data + 2 + table : data;
  const size_t memo_size = size >= 2 ? size - 2 - table : 0;
  write("F.DBF", size >= 2 ? data + 2 : data, size >= 2 ? table : size);
  write("F.DBT", memo, memo_size);
  write("F.FPT", memo, memo_size);

  u4reset_all();
  if (dbtk::start_engine() && d4open("F") >= 0) {
    d4lock_mode(0);
    dbtk::MemoFile file;
    file.open(d4name(), d4ptr()->version);
    dbtk::ValueOptions options;
    options.memo = &file;
    dbtk::Extent extent;
    dbtk::table_extent(&extent);
    const int32_t count = std::min<int32_t>(d4reccount(), 64);
    for (int32_t r = 1; r <= count; r++) {
      if (d4go(r) != 0) break;
      for (int f = 0; f < d4ptr()->field_count; f++) {
        std::string warning;
        options.memo_blocks = false;
        const dbtk::Value v = dbtk::field_value(f, options, &warning);
        dbtk::table_cell(v, f);
        options.memo_blocks = true;
        dbtk::field_value(f, options, &warning);
        dbtk::hidden_field(f);
        dbtk::unknown_type_warning(f);
      }
    }
  }
  u4reset_all();
  u4error_hook(nullptr);
  return 0;
}
