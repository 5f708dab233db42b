// The fixture of index engine tests: a fresh engine in a fresh directory, helpers to
// write tables, open them, build indexes and read the files back.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base.h"
#include "engine_test.h"
#include "index/index_internal.h"
#include "index_files.h"
#include "table/table.h"

class IndexTest : public EngineTest {
 protected:
  // Opens a table; the result must be a handle.
  int16_t open(const std::string& name) {
    int16_t h = d4open(name.c_str());
    EXPECT_GE(h, 0) << name;
    // Start-up creates the index and block pools; until it does, make them here.
    if (g_engine.index_pool == nullptr) h4create(&g_engine.index_pool, 10, static_cast<int16_t>(sizeof(IndexState)), 5);
    if (g_engine.block_pool == nullptr)
      h4create(&g_engine.block_pool, 12, static_cast<int16_t>(sizeof(BlockBuffer)), 5);
    return h;
  }
  void write_table(const std::string& name, const std::vector<ixtest::Field>& fields,
                   const std::vector<std::string>& records, int64_t header_count = -1) {
    write_file(name, ixtest::table_bytes(fields, records, header_count));
  }
  ixtest::IndexFile index_file(const std::string& name) { return ixtest::IndexFile{read_file(name)}; }
  // Spool files left in the working directory.
  std::vector<std::string> spool_files() const {
    std::vector<std::string> out;
    for (const std::string& f : dir.files())
      if (f.size() == 8 && f.compare(0, 2, "T4") == 0) out.push_back(f);
    return out;
  }
};
