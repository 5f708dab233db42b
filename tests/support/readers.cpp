// Independent readers of the formats, run as black boxes by the tests.
#include "readers.h"

#include <gtest/gtest.h>

#include "tempdir.h"

RunResult run_reader(const std::vector<std::string>& argv, const std::string& stdin_bytes) {
  std::vector<std::string> limited = {"/usr/bin/timeout", "60"};
  limited.insert(limited.end(), argv.begin(), argv.end());
  return run_program(limited, stdin_bytes);
}

bool have_perl_xbase() { return run_reader({"/usr/bin/perl", "-MXBase::Index", "-e", "1"}).status == 0; }

std::string perl_listing(const std::string& index) {
  const char* script =
      "use XBase::Index; my $i = XBase::Index->new($ARGV[0]) or die XBase::Index->errstr;"
      "$i->prepare_select; while (my ($k, $r) = $i->fetch) { print \"$k|$r\\n\" }";
  RunResult r = run_reader({"/usr/bin/perl", "-e", script, index});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}
