// dbtk: the engine in a person's hands. One subcommand per task on tables and
// indexes; results on standard output, messages on standard error, exit 0 / 1 / 2.
#include <cstdio>
#include <string>

#include "core/dbtk.h"

#ifndef DBTK_VERSION
#define DBTK_VERSION "0.0"
#endif

int main(int argc, char** argv) {
  CLI::App app{"Build, check, repair, search, list and change dBASE III tables (.DBF) and their indexes (.NDX).",
               "dbtk"};
  app.set_version_flag("-V,--version", std::string("dbtk ") + DBTK_VERSION, "Print the version and exit");
  app.require_subcommand(1);
  app.footer(
      "Names are completed as the engine does: \".DBF\" or \".NDX\" is added when there is no\n"
      "extension, and existing files are found without regard to case.\n"
      "Text is UTF-8 on the command line and in every output (but csv --raw); a table's\n"
      "text is read and written in its code page: --encoding NAME when given, else the\n"
      "one the table's language driver byte (header offset 29) names, else cp437.\n"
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
  dbtk::add_create(app, &status);
  dbtk::add_info(app, &status);
  dbtk::add_recount(app, &status);
  dbtk::add_export(app, &status);
  // A table or an index named by an empty word would be the file ".DBF" or ".NDX".
  const CLI::Validator named(
      [](std::string& name) { return name.empty() ? std::string("an empty name names no file") : std::string(); }, "");
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
    for (CLI::Option* option : sub->get_options())
      if (option->get_name() == "TABLE" || option->get_name() == "INDEX" || option->get_name() == "--index") {
        option->check(named);
        // One index a flag, the flag given again for the next: the help says "--index INDEX",
        // not "--index TEXT ...", which reads as if one flag took several names.
        if (option->get_name() == "--index") option->type_name("INDEX");
        if (option->get_name() == "--index" && option->get_expected_max() > 1)
          option->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      }
  // The first word names the command: "help [COMMAND]" prints the help of either, a word
  // that names no command is said to be one, and a usage error inside a command points
  // to that command's help.
  CLI::App* command = nullptr;
  if (argc > 1 && argv[1][0] != '-') {
    const std::string word = argv[1];
    if (word == "help") {
      CLI::App* about = &app;
      if (argc > 2) {
        try {
          about = app.get_subcommand(argv[2]);
        } catch (const CLI::OptionNotFound&) {
          return dbtk::usage_error(std::string("help: unknown command \"") + argv[2] + "\"");
        }
      }
      std::fputs(about->help(about == &app ? "" : "dbtk").c_str(), stdout);
      return dbtk::kDone;
    }
    try {
      command = app.get_subcommand(word);
    } catch (const CLI::OptionNotFound&) {
      return dbtk::usage_error("unknown command \"" + word + "\"");
    }
    dbtk::set_usage(command->get_name(), CLI::Formatter().make_usage(command, "dbtk " + command->get_name()));
  }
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
    return dbtk::usage_error(e.what());
  }
  std::fflush(stdout);
  if (std::ferror(stdout)) {
    std::fputs("dbtk: standard output: write failed\n", stderr);
    return dbtk::kFailed;
  }
  return status;
}
