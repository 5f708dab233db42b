// tblmake: compiles a plain-text table definition into an empty table file.
#include <cstdio>
#include <string>

#include "tblmake.h"

int main(int argc, char** argv) {
  std::string out, err;
  int status = tblmake::run(argc, argv, out, err);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return status;
}
