// dbtk's messages: the recording error hook and the sentences made from the engine's
// error numbers and context texts.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/base.h"
#include "core/dbtk.h"

namespace dbtk {
std::string thousands(int64_t n) {
  std::string digits = std::to_string(n);
  const size_t sign = n < 0 ? 1 : 0;
  for (size_t at = digits.size(); at > sign + 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string counted(int64_t n, const char* one, const char* many) { return thousands(n) + " " + (n == 1 ? one : many); }

void said_done(const std::string& file, const std::string& what, bool quiet) {
  if (!quiet) say(file, what);
}

namespace {

std::vector<Report> g_reports;

int16_t record_hook(int16_t number, const char* const* texts) {
  Report r{number, {}, errno};
  for (const char* const* t = texts; t && *t; t++) r.texts.emplace_back(*t);
  g_reports.push_back(std::move(r));
  // Every failure, also an internal one, returns to the engine, which fails the
  // operation; the command then says why and ends with status 1.
  return 1;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The context text at i, or "" when the report has fewer.
std::string text_at(const Report& r, size_t i) { return i < r.texts.size() ? r.texts[i] : std::string(); }

// The expression of a report of the compiler (500..595): the first text, or the one
// after "Expression:"/"Expression".
std::string expression_of(const Report& r) {
  for (size_t i = 0; i + 1 < r.texts.size(); i++)
    if (r.texts[i] == "Expression:" || r.texts[i] == "Expression") return r.texts[i + 1];
  return text_at(r, 0);
}

std::string joined(const Report& r) {
  std::string out;
  for (const auto& t : r.texts) {
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// The table as the user named it, for the repair a damaged index page calls for.
std::string g_table_argument;

// A report of an index page the engine cannot use: its texts are the index file name,
// "Page:", the page's number (0: the header) and what is wrong with the page.
bool page_report(const Report& r) {
  return (r.number == 140 || r.number == 320) && r.texts.size() >= 4 && r.texts[1] == "Page:";
}

std::string page_reason(const Report& r) {
  const std::string& what = r.texts[3];
  if (what == "cannot be read") return "page " + r.texts[2] + " cannot be read: " + system_reason(r.error);
  if (r.texts[2] == "0") return "its header is damaged: " + what;
  return "page " + r.texts[2] + " is damaged: " + what;
}

}  // namespace

std::string system_reason(int error) {
  switch (error) {
    case ENOSPC: return "the disk is full";
    case EFBIG: return "file size limit reached";
    case EROFS: return "the file system is read-only";
    case EIO: return "an I/O error";
    case EDQUOT: return "the disk quota is exceeded";
    default: return std::strerror(error);
  }
}

void set_table_argument(const std::string& table) { g_table_argument = table; }

void say(const std::string& file, const std::string& reason) {
  std::fflush(stdout);
  if (file.empty())
    std::fprintf(stderr, "dbtk: %s\n", reason.c_str());
  else
    std::fprintf(stderr, "dbtk: %s: %s\n", file.c_str(), reason.c_str());
}

namespace {
// The command being run and its usage line, for the hint after a usage error; empty
// before a command is known.
std::string g_command;
std::string g_usage;
}  // namespace

void set_usage(const std::string& command, const std::string& usage_line) {
  g_command = command;
  g_usage = usage_line;
}

int usage_error(const std::string& message) {
  say("", message);
  if (g_command.empty()) {
    std::fputs("Run 'dbtk --help' for usage.\n", stderr);
  } else {
    std::fputs(g_usage.c_str(), stderr);
    std::fprintf(stderr, "Run 'dbtk %s --help' for its options.\n", g_command.c_str());
  }
  return kUsage;
}

namespace {

// A failed write in words. The engine names the file and, for the journal, a forced
// write, a rollback or a record, what it was doing (with the system's error number);
// the name is left out where the message already begins with it (shown).
std::string write_reason(const Report& r, const std::string& shown) {
  const std::string file = text_at(r, 0), what = text_at(r, 1);
  const bool named = !file.empty() && shown_name(file) == shown;
  const bool known = r.error != 0 && (r.error == EFBIG || r.error == ENOSPC || r.error == EROFS || r.error == EIO ||
                                      r.error == EDQUOT || !what.empty());
  const std::string why = known ? system_reason(r.error) : "it was cut short (is the disk full?)";
  const std::string of = named ? std::string() : " of " + file;
  if (what == "journal write errno" || what == "journal state errno")
    return "a write of the journal " + file + " failed: " + why;
  if (what == "fsync errno") return (named ? std::string("it") : file) + " could not be forced to the disk: " + why;
  if (what == "rollback errno") return "the rollback" + of + " failed: " + why;
  if (what == "Record Number:") return "record " + text_at(r, 2) + of + " cannot be written: " + why;
  if (what == "Record Count") return "the record count" + of + " cannot be written: " + why;
  // A temporary file is named nowhere else, and gone: the message's file is the one meant.
  const bool temporary = file.size() > 4 && file.compare(file.size() - 4, 4, ".TMP") == 0;
  if (named || temporary || r.texts.empty()) return "a write failed: " + why;
  return "a write failed: " + why + " (" + joined(r) + ")";
}

}  // namespace

const std::vector<Report>& reports() { return g_reports; }
void clear_reports() { g_reports.clear(); }

std::string reason(const Report& r) {
  std::string s;
  const std::string e = expression_of(r);
  switch (r.number) {
    case 100:
      s = "cannot be created" + (text_at(r, 0).empty() ? std::string() : ": " + uncreatable(text_at(r, 0)));
      break;
    case 120: s = "cannot be opened: " + unopenable(text_at(r, 0)); break;
    case 140:
      if (page_report(r)) {
        s = page_reason(r);
        break;
      }
      s = "a read came back short or failed" + (r.texts.empty() ? std::string() : " (" + joined(r) + ")");
      break;
    case 150: s = "a seek did not arrive where asked"; break;
    case 160: s = write_reason(r, ""); break;
    case 200: s = "is not a table: its header cannot be read"; break;
    case 240: s = "no table is open"; break;
    case 210: s = "is not a table: its fields run past the record length its header gives"; break;
    case 260: s = "is not a table: its record length would exceed 32767 bytes"; break;
    case 270: s = r.texts.empty() ? "an empty field name" : "no field is named " + quoted(text_at(r, 0)); break;
    case 310: s = "the index cannot be closed"; break;
    case 320:
      s = page_report(r) ? page_reason(r) : "the index header is damaged or its keys are too long for a block";
      break;
    case 330: s = "the index already holds this key for this record"; break;
    case 340: s = "the key is already in this unique index"; break;
    case 360:
      s = "the stored expression " + quoted(e) + " no longer gives keys of the type and length the header describes";
      break;
    case 370: s = "expression " + quoted(e) + " gives a key length outside 1 to 100"; break;
    case 400: s = "a lock request failed (" + joined(r) + ")"; break;
    case 450: s = "a lock could not be released"; break;
    case 500: s = "expression " + quoted(e) + " names an alias that is no open table"; break;
    case 515: s = quoted(text_at(r, 0)) + " is not a date"; break;
    case 520:
      s = "expression " + quoted(e) + " is malformed: a function argument is followed by neither \",\" nor \")\"";
      break;
    case 530: s = "expression " + quoted(e) + " is incomplete: an operator is left without its operand"; break;
    case 540: s = "expression " + quoted(e) + " is too long or too deeply nested"; break;
    case 550:
      s = "expression " + quoted(e) + " has types that do not fit: " + text_at(r, 4) + " cannot take these operands";
      break;
    case 560: s = "expression " + quoted(e) + " is incomplete: a \")\" is missing"; break;
    case 570: s = "expression " + quoted(e) + " calls a function that does not exist"; break;
    case 575: s = "expression " + quoted(e) + " is malformed: an operator is missing"; break;
    case 580:
      s = "expression " + quoted(e) +
          " is incomplete or names an unknown field: an operand is missing or cannot be read";
      break;
    case 590: s = "expression " + quoted(e) + " has a string without its closing quote"; break;
    case 595: s = "expression " + quoted(e) + " gives " + text_at(r, 3) + " the wrong number of arguments"; break;
    case 900: s = "out of memory"; break;
    case 920: s = "too many open tables, indexes or blocks"; break;
    case 950: s = "internal failure" + (r.texts.empty() ? std::string() : " (" + joined(r) + ")"); break;
    case 1000: s = "not enough memory to build the index"; break;
    case 1010: s = "the key sort wrote more runs than it planned"; break;
    default: s = "failed" + (r.texts.empty() ? std::string() : " (" + joined(r) + ")"); break;
  }
  return s + " (error " + std::to_string(r.number) + ")";
}

int fail(const std::string& file, const std::string& fallback) {
  if (!g_reports.empty() && page_report(g_reports.front())) {
    // A damaged index says the index, not the command's file, and how it is mended.
    const Report& r = g_reports.front();
    std::string repair;
    if (r.texts[3] != "cannot be read")
      repair = "; run 'dbtk reindex " + (g_table_argument.empty() ? std::string("TABLE") : g_table_argument) + " " +
               shown_name(r.texts[0]) + "'";
    say(shown_name(r.texts[0]), reason(r) + repair);
    clear_reports();
    return kFailed;
  }
  if (!g_reports.empty() && g_reports.front().number == 160) {
    say(file, write_reason(g_reports.front(), shown_name(file)) + " (error 160)");
    clear_reports();
    return kFailed;
  }
  say(file, g_reports.empty() ? fallback : reason(g_reports.front()));
  clear_reports();
  return kFailed;
}

// Installs the hook; called by start_engine.
void install_hook() { u4error_hook(record_hook); }

}  // namespace dbtk
