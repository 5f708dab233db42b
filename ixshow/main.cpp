// ixshow: prints an index file's header and every page of its tree on standard output.
#include <cstdio>

#include "ixshow.h"

int main(int argc, char** argv) { return ixshow_run(argc, argv, stdout); }
