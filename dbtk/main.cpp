// dbtk: the engine in a person's hands. One subcommand per task on tables and
// indexes; results on standard output, messages on standard error, exit 0 / 1 / 2.
#include <cstdio>
#include <string>

#include "dbtk.h"

#ifndef DBTK_VERSION
#define DBTK_VERSION "0.0"
#endif

int main(int argc, char** argv) {
  CLI::App app{"Build, check, repair, search, list and change dBASE III tables (.DBF) and their indexes (.NDX).",
               "dbtk"};
  app.set_version_flag("--version", std::string("dbtk ") + DBTK_VERSION, "Print the version and exit");
  app.require_subcommand(1);
  app.footer(
      "Names are completed as the engine does: \".DBF\" or \".NDX\" is added when there is no\n"
      "extension, and existing files are found without regard to case.\n"
      "Exit status: 0 done, 1 failed or problems found, 2 wrong usage.\n"
      "Run 'dbtk COMMAND --help' for the options of a command.");
  int status = dbtk::kDone;
  dbtk::add_index(app, &status);
  dbtk::add_reindex(app, &status);
  dbtk::add_check(app, &status);
  dbtk::add_seek(app, &status);
  dbtk::add_list(app, &status);
  dbtk::add_append(app, &status);
  dbtk::add_update(app, &status);
  dbtk::add_delete(app, &status);
  dbtk::add_pack(app, &status);
  dbtk::add_browse(app, &status);
  dbtk::add_export(app, &status);
  // A table or an index named by an empty word would be the file ".DBF" or ".NDX".
  const CLI::Validator named(
      [](std::string& name) { return name.empty() ? std::string("an empty name names no file") : std::string(); }, "");
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
    for (CLI::Option* option : sub->get_options())
      if (option->get_name() == "TABLE" || option->get_name() == "INDEX" || option->get_name() == "--index")
        option->check(named);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);  // usage on standard output, 0
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion&) {
    std::printf("dbtk %s\n", DBTK_VERSION);
    return dbtk::kDone;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "dbtk: %s\n", e.what());
    std::fputs("Run 'dbtk --help' for usage.\n", stderr);
    return dbtk::kUsage;
  }
  std::fflush(stdout);
  if (std::ferror(stdout)) {
    std::fputs("dbtk: standard output: write failed\n", stderr);
    return dbtk::kFailed;
  }
  return status;
}
