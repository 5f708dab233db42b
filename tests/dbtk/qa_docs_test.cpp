// dbtk's documentation against the program: every option that `dbtk COMMAND --help`
// lists has a help text, is described in the manual page and is offered by the bash
// completion for that command, and the completion offers nothing the program lacks.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tempdir.h"

namespace {

const std::vector<std::string> kCommands = {"index",  "reindex", "check",    "seek", "list",  "append",
                                            "update", "delete",  "undelete", "pack", "browse",
                                            "create", "info",    "recount", "export"};

// The long options of a help text; a line of an option without a help text after it
// (on the line or the next one) goes to *silent.
std::set<std::string> options_of(const std::string& help, std::vector<std::string>* silent) {
  std::set<std::string> options;
  std::vector<std::string> lines;
  std::stringstream in(help);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::regex option(R"(^  (-h,)?(--[a-z-]+)\S*( +(\S.*))?$)");
  for (size_t i = 0; i < lines.size(); i++) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, option)) continue;
    options.insert(m[2]);
    const bool text_here = m[4].matched && lines[i].size() > 30;
    const bool text_below = i + 1 < lines.size() && lines[i + 1].rfind(std::string(30, ' '), 0) == 0 &&
                            lines[i + 1].find_first_not_of(' ') != std::string::npos;
    if (!text_here && !text_below) silent->push_back(lines[i]);
  }
  return options;
}

std::set<std::string> words(const std::string& text) {
  std::set<std::string> out;
  std::stringstream in(text);
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

TEST(DbtkDocs, EveryOptionIsDocumentedAndCompleted) {
  TempDir dir;
  const std::string manual = read_file(std::string(SOURCE_DIR) + "/doc/man/dbtk.1");
  const std::string completion = std::string(SOURCE_DIR) + "/dist/dbtk.bash-completion";
  ASSERT_FALSE(manual.empty());
  for (const std::string& command : kCommands) {
    SCOPED_TRACE(command);
    RunResult help = run_program({bin("dbtk"), command, "--help"});
    ASSERT_EQ(help.status, 0);
    std::vector<std::string> silent;
    std::set<std::string> options = options_of(help.out, &silent);
    EXPECT_TRUE(silent.empty()) << "without a help text: " << silent.front();
    EXPECT_TRUE(options.count("--help"));
    // The manual page spells each "-" of an option as "\-".
    const std::regex dash("-");
    for (const std::string& o : options)
      EXPECT_NE(manual.find(std::regex_replace(o, dash, "\\-")), std::string::npos) << o << " is not in dbtk.1";
    // The manual page has the command's heading.
    EXPECT_NE(manual.find(".SS \"dbtk " + command + " "), std::string::npos);
    RunResult offered = run_program({"/bin/bash", "-c",
                                     "source '" + completion + "'; COMP_WORDS=(dbtk " + command +
                                         " T --); COMP_CWORD=3; _dbtk; "
                                         "echo \"${COMPREPLY[*]}\""});
    ASSERT_EQ(offered.status, 0) << offered.err;
    EXPECT_EQ(words(offered.out), options) << "completion of 'dbtk " << command << " T --'";
  }
  RunResult top = run_program({"/bin/bash", "-c",
                               "source '" + completion +
                                   "'; COMP_WORDS=(dbtk ''); COMP_CWORD=1; _dbtk; "
                                   "echo \"${COMPREPLY[*]}\""});
  std::set<std::string> want(kCommands.begin(), kCommands.end());
  want.insert({"--help", "-h", "--version"});
  EXPECT_EQ(words(top.out), want);
}

}  // namespace
