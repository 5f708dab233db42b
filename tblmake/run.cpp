// tblmake's main sequence: command line, definition, table file, memo file.
#include <cstdio>
#include <new>

#include "names.h"
#include "parser.h"
#include "tblmake.h"
#include "writer.h"

namespace tblmake {

namespace {

int steps(int argc, const char* const* argv, Diag& diag) {
  if (argc != 3) {
    diag.out = "Usage:  tblmake <definition file name> <database file name>\n";
    return 1;
  }
  const std::string table = table_name(argv[2]);
  const std::string definition = argv[1];

  FieldList fields;
  {
    std::FILE* in = std::fopen(find_path(definition).c_str(), "rb");
    if (in == nullptr) {
      diag.report("Cannot open definition file " + definition + "\n");
      return 1;
    }
    bool parsed = parse_definition(file_source(in), fields, diag);
    std::fclose(in);
    if (!parsed) return 1;
  }

  bool has_memo = false;
  if (!write_table(table, fields, has_memo, diag)) return 1;
  if (has_memo && !write_memo(table, diag)) return 1;
  return 0;
}

}  // namespace

int run(int argc, const char* const* argv, std::string& out, std::string& err) {
  Diag diag;
  int status;
  // Token texts grow with the definition; a definition too large for memory ends
  // in the one message of any exhausted memory, before any file is created.
  try {
    status = steps(argc, argv, diag);
  } catch (const std::bad_alloc&) {
    diag = Diag();
    diag.report("Out of memory\n");
    status = 1;
  }
  out = diag.out;
  err = diag.err;
  return status;
}

}  // namespace tblmake
