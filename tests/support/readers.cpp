// Independent readers of the formats, run as black boxes by the tests.
#include "readers.h"

#include <gtest/gtest.h>

#include "tempdir.h"

// Every run has its own time limit, so that a reader that hangs fails the test instead.
bool have_perl_xbase() {
  return run_program({"/usr/bin/timeout", "60", "/usr/bin/perl", "-MXBase::Index", "-e", "1"}).status == 0;
}

std::string perl_listing(const std::string& index) {
  const char* script =
      "use XBase::Index; my $i = XBase::Index->new($ARGV[0]) or die XBase::Index->errstr;"
      "$i->prepare_select; while (my ($k, $r) = $i->fetch) { print \"$k|$r\\n\" }";
  RunResult r = run_program({"/usr/bin/timeout", "60", "/usr/bin/perl", "-e", script, index});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}
