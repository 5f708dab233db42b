// Fixtures of the reading commands' tests: the typed table and its memo file.
#include "read_fixture.h"

#include <cstdio>

#include "index_files.h"
#include "write_fixture.h"

namespace dbtk_read {

void write_typed_table() {
  using ixtest::num;
  const std::vector<std::string> records = {
      std::string("Anna      ") + num("12.50", 8) + "19700102" + "T" + num("1", 10),
      std::string("Ben, \"B\"  ") + num("-3.00", 8) + "        " + "F" + num("2", 10),
      std::string("Clara     ") + num("", 8) + "20231301" + "?" + num("", 10),
      std::string("D\x81rte     ") + "********" + "19991231" + "y" + num("0", 10),
      std::string("          ") + num("0.00", 8) + "20000229" + " " + num("9", 10),
      std::string("Eve       ") + num("7", 8) + "2001x101" + "n" + num("1", 10),
  };
  std::string table = ixtest::table_bytes(
      {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}, {"NOTE", 'M', 10, 0}},
      records);
  table[0] = static_cast<char>(0x83);  // a table with a memo file
  const size_t header = 32 + 32 * 5 + 1, length = 1 + 10 + 8 + 8 + 1 + 10;
  table[header + 2 * length] = '*';
  write_file("T.DBF", table);
  // Block 0 the memo header (next free block 4); block 1 a short memo; blocks 2-3 one
  // memo of two blocks with a line break.
  std::string memo(512 * 4, '\0');
  memo[0] = 4;
  const std::string one = "first memo\x1a\x1a";
  memo.replace(512, one.size(), one);
  std::string two = std::string(600, 'x') + "\r\nend, \"quoted\"\x1a\x1a";
  memo.replace(1024, two.size(), two);
  write_file("T.DBT", memo);
}

RunResult dbtk(const std::vector<std::string>& args) { return dbtk_write::dbtk(args); }

std::vector<std::string> four_byte_keys(int count) {
  std::vector<std::string> records;
  for (int i = 0; i < count; i++) {
    char key[8];
    std::snprintf(key, sizeof key, "%04u", static_cast<unsigned>((i * 7919) % 9973));
    records.push_back(key);
  }
  return records;
}

RunResult shell(const std::string& command) { return run_program({"/bin/sh", "-c", command}); }

std::string python_with_dbfread() {
  for (const char* p : {"/usr/bin/python3", "python3"})
    if (shell(std::string("timeout 60 ") + p + " -c 'import dbfread' 2>/dev/null").status == 0) return p;
  return "";
}

}  // namespace dbtk_read
