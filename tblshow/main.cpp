// tblshow: prints a table file's header and field structure on standard output.
#include <cstdio>

#include "tblshow.h"

int main(int argc, char** argv) { return tblshow_run(argc, argv, stdout); }
