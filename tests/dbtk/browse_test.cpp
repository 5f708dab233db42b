// dbtk browse in a real terminal: the program runs inside tmux at a fixed size, keys
// go in through send-keys, and the screens that come out are compared with the
// expected ones in tests/dbtk/screens (DBTK_UPDATE_SCREENS=1 rewrites those files from
// what the terminal shows, for review).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dbf_builder.h"
#include "index/index.h"
#include "process.h"
#include "table/table.h"
#include "tempdir.h"

namespace {

// ---------------------------------------------------------------------------
// The fixture table: 30 records of NAME C 12, CITY C 10, AMOUNT N 8 2, BORN D, OK L and
// NOTE C 30 (wider than 80 columns together), record 5 deleted, blanks here and there,
// and one city with a code page 437 letter.

const std::vector<FieldDef> kFields = {{"NAME", 'C', 12, 0}, {"CITY", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2},
                                       {"BORN", 'D', 8, 0},  {"OK", 'L', 1, 0},    {"NOTE", 'C', 30, 0}};

std::string pad(std::string s, size_t n, bool right_align = false) {
  if (s.size() >= n) return s.substr(0, n);
  return right_align ? std::string(n - s.size(), ' ') + s : s + std::string(n - s.size(), ' ');
}

std::string record(int i) {
  static const char* first[] = {"Anna", "Ben", "Clara", "David", "Eva",  "Felix", "Greta",
                                "Hans", "Ida", "Jonas", "Karin", "Lars", "Maria"};
  static const char* last[] = {"Berg", "Costa", "Meyer", "Novak", "Rossi"};
  static const char* city[] = {"Bergen", "Graz", "Lyon", "Malm\x94", "Oslo", "Porto", "Riga", "Zagreb"};
  std::string r = i == 5 ? "*" : " ";
  r += pad(std::string(first[(i * 7) % 13]) + " " + last[i % 5], 12);
  r += pad(city[(i * 3) % 8], 10);
  char amount[32];
  std::snprintf(amount, sizeof amount, "%8.2f", ((i * 37) % 200 - 50) * 1.25);
  r += i % 9 == 0 ? std::string(8, ' ') : std::string(amount);
  char born[16];
  std::snprintf(born, sizeof born, "%04d%02d%02d", 1950 + i, i % 12 + 1, i % 28 + 1);
  r += i % 7 == 0 ? std::string(8, ' ') : std::string(born);
  r += i % 3 == 0 ? "T" : i % 3 == 1 ? "F" : " ";
  r += pad("Note number " + std::to_string(i), 30);
  return r;
}

int record_length() { return static_cast<int>(record_length_of(kFields)); }

std::string table_bytes(int records) {
  std::vector<std::string> rows;
  for (int i = 1; i <= records; i++) rows.push_back(record(i));
  return dbf_file(kFields, rows);
}

// ---------------------------------------------------------------------------
// A terminal: a tmux server of its own (socket in the test's directory) with one
// window of a fixed size running one shell command.

std::string in_path(const std::string& program) {
  std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(path, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
  return "";
}

// Trailing blanks of every line and trailing empty lines dropped.
std::string tidy(const std::string& screen) {
  std::stringstream in(screen);
  std::string line, out;
  std::vector<std::string> lines;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class Terminal {
 public:
  Terminal(const TempDir& dir, int columns, int rows, const std::string& command)
      : tmux_(in_path("tmux")), socket_(dir.path() + "/tmux" + std::to_string(next_socket()++) + ".sock") {
    ok_ = !tmux_.empty() && run({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(columns), "-y",
                                 std::to_string(rows), "-c", dir.path(), command})
                                    .status == 0;
  }
  ~Terminal() {
    if (!tmux_.empty()) run({"kill-server"});
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool ok() const { return ok_; }
  std::string screen() { return tidy(run({"capture-pane", "-p"}).out); }
  // The screen with its attributes, as the escape sequences tmux would repaint it with.
  std::string screen_with_attributes() { return run({"capture-pane", "-p", "-e"}).out; }
  void keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    run(args);
  }
  void resize(int columns, int rows) {
    run({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }
  std::string format(const std::string& f) { return run({"display-message", "-p", f}).out; }

  // Polls the screen until it equals want (or, with part, holds it), for at most ten
  // seconds; returns the last screen seen.
  std::string wait_for(const std::string& want, bool part = false) {
    std::string s;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      s = screen();
      if (part ? s.find(want) != std::string::npos : s == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return s;
  }

 private:
  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {tmux_, "-S", socket_});
    return run_program(args);
  }
  // Each terminal has a server of its own: one that is ending may still hold its
  // socket while the next starts.
  static int& next_socket() {
    static int n = 0;
    return n;
  }
  std::string tmux_, socket_;
  bool ok_ = false;
};

std::string screen_file(const std::string& name) { return std::string(SOURCE_DIR) + "/tests/dbtk/screens/" + name; }

// The expected screen of a name, or (with DBTK_UPDATE_SCREENS set) the file rewritten
// from what the terminal shows once it has settled.
void expect_screen(Terminal& t, const std::string& name) {
  const std::string file = screen_file(name + ".txt");
  if (std::getenv("DBTK_UPDATE_SCREENS") != nullptr) {
    std::string last, now = t.screen();
    do {
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      now = t.screen();
    } while (now != last);
    write_file(file, now);
    return;
  }
  const std::string want = read_file(file);
  ASSERT_FALSE(want.empty()) << file;
  EXPECT_EQ(t.wait_for(want), want) << name;
}

// browse runs in a UTF-8 locale unless told otherwise: it shows letters outside ASCII
// only where the locale says the terminal takes UTF-8.
std::string browse_command(const std::string& args, const std::string& locale = "LC_ALL=C.UTF-8") {
  return locale + " " + bin("dbtk") + " browse " + args;
}

// A shell command that runs browse and then shows its exit status, its messages and
// the terminal it left, and stays in the window so that the screen can be read.
std::string session(const std::string& args, const std::string& locale = "LC_ALL=C.UTF-8") {
  return "stty -g > stty.before; " + browse_command(args, locale) +
         " 2> err.txt; echo \"status=$?\"; stty -g > stty.after; cat err.txt; exec sleep 600";
}

class BrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (in_path("tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    write_file("CUST.DBF", table_bytes(30));
    ASSERT_EQ(run_program({bin("ixbuild"), "cust", "names", "UPPER(NAME)"}).status, 0);
    ASSERT_EQ(run_program({bin("ixbuild"), "cust", "amount", "AMOUNT"}).status, 0);
    table_ = read_file("CUST.DBF");
    names_ = read_file("NAMES.NDX");
  }
  // Nothing is ever written.
  void expect_files_unchanged() {
    EXPECT_EQ(read_file("CUST.DBF"), table_);
    EXPECT_EQ(read_file("NAMES.NDX"), names_);
  }
  TempDir dir;
  std::string table_, names_;
};

TEST_F(BrowseTest, PagesThroughTheTableInNaturalOrder) {
  Terminal t(dir, 80, 24, session("cust"));
  ASSERT_TRUE(t.ok());
  expect_screen(t, "natural_first");
  t.keys({"Down", "Down", "Up"});
  EXPECT_NE(t.wait_for(" Record 2 ", true).find(" Record 2 "), std::string::npos);
  t.keys({"Up", "NPage"});
  expect_screen(t, "natural_pgdn");
  t.keys({"End"});
  expect_screen(t, "natural_end");
  t.keys({"Right"});
  expect_screen(t, "natural_right");
  t.keys({"Left", "Home"});
  expect_screen(t, "natural_first");
  t.keys({"/", "2", "7", "Enter"});
  expect_screen(t, "natural_seek");
  t.keys({"/", "4", "0", "Enter"});
  expect_screen(t, "natural_miss");
  t.keys({"x"});
  expect_screen(t, "natural_seek");
  t.keys({"q"});
  EXPECT_NE(t.wait_for("status=0", true).find("status=0"), std::string::npos);
  expect_files_unchanged();
}

TEST_F(BrowseTest, SeeksKeysThroughTheIndex) {
  Terminal t(dir, 80, 24, session("cust --index names"));
  ASSERT_TRUE(t.ok());
  expect_screen(t, "index_first");
  t.keys({"/", "JO", "Enter"});
  expect_screen(t, "index_seek");
  t.keys({"/", "ZZ", "Enter"});
  expect_screen(t, "index_miss");
  t.keys({"Escape"});
  expect_screen(t, "index_seek");
  t.keys({"End"});
  expect_screen(t, "index_end");
  t.keys({"Escape"});
  EXPECT_NE(t.wait_for("status=0", true).find("status=0"), std::string::npos);
  expect_files_unchanged();
}

// Files of mode 444, browsed by a user who may not write them (nobody, through setpriv,
// when the test runs as root), with a copy of the program that user can reach.
TEST_F(BrowseTest, ReadsFilesItMayNotWrite) {
  const bool root = ::geteuid() == 0;
  if (root && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv";
  write_file("dbtk", read_file(bin("dbtk")));
  ASSERT_EQ(::chmod("dbtk", 0755), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod("CUST.DBF", 0444), 0);
  ASSERT_EQ(::chmod("NAMES.NDX", 0444), 0);
  const std::string as_user = root ? "/usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
  Terminal t(dir, 80, 24,
             as_user + "./dbtk browse cust --index names 2> err.txt; echo \"status=$?\"; cat err.txt; exec sleep 600");
  ASSERT_TRUE(t.ok());
  expect_screen(t, "index_first");
  t.keys({"q"});
  const std::string end = t.wait_for("status=0", true);
  EXPECT_NE(end.find("status=0"), std::string::npos) << end;
  expect_files_unchanged();
}

TEST_F(BrowseTest, SeeksNumbersThroughANumericIndex) {
  Terminal t(dir, 80, 24, session("cust --index amount"));
  ASSERT_TRUE(t.ok());
  t.wait_for("order AMOUNT.NDX: AMOUNT", true);
  t.keys({"/", "66.25", "Enter"});
  expect_screen(t, "amount_seek");
  t.keys({"/", "62.5", "Enter"});  // between two amounts
  EXPECT_NE(t.wait_for("\"62.5\" is not in AMOUNT.NDX.", true).find("is not in"), std::string::npos);
  t.keys({"x", "/", "abc", "Enter"});
  EXPECT_NE(t.wait_for("\"abc\" is not a number.", true).find("not a number"), std::string::npos);
}

TEST_F(BrowseTest, HelpComesOverTheGridAndGoesAgain) {
  Terminal t(dir, 80, 24, session("cust"));
  ASSERT_TRUE(t.ok());
  t.wait_for(" Record 1 ", true);
  t.keys({"NPage", "Down"});
  // The status line is drawn last: when it shows, the grid above it is whole.
  const std::string grid = t.wait_for(" Record 22 ", true);
  ASSERT_NE(grid.find(" Record 22 "), std::string::npos);
  t.keys({"F1"});
  expect_screen(t, "help");
  t.keys({"Down"});  // any key only closes it
  EXPECT_EQ(t.wait_for(grid), grid);
}

TEST_F(BrowseTest, FollowsTheTerminalsSize) {
  Terminal t(dir, 80, 24, session("cust"));
  ASSERT_TRUE(t.ok());
  t.keys({"NPage"});
  expect_screen(t, "natural_pgdn");
  t.resize(60, 12);
  expect_screen(t, "resized");
  t.resize(30, 8);
  expect_screen(t, "too_small");
  t.resize(80, 24);
  expect_screen(t, "natural_pgdn");
}

TEST_F(BrowseTest, GivesTheTerminalBackAsItWas) {
  Terminal t(dir, 80, 24, "printf 'line one\\nline two\\n'; " + session("cust"));
  ASSERT_TRUE(t.ok());
  t.wait_for(" CUST.DBF  30 records", true);
  EXPECT_EQ(t.format("#{alternate_on}"), "1\n");
  t.keys({"/", "1"});  // the cursor shows in the seek window
  t.wait_for("Record number:", true);
  t.keys({"Escape", "q"});
  expect_screen(t, "quit");
  EXPECT_EQ(t.format("#{alternate_on} #{cursor_flag} #{cursor_x},#{cursor_y}"), "0 1 0,3\n");
  EXPECT_EQ(read_file("stty.before"), read_file("stty.after"));
  expect_files_unchanged();
}

TEST_F(BrowseTest, RefusesWithoutATerminalOrRoom) {
  RunResult r = run_program({bin("dbtk"), "browse", "cust"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "dbtk: browse needs a terminal: standard input and standard output must both be one (dbtk list prints a "
            "table)\n");
  Terminal t(dir, 39, 24, session("cust"));
  ASSERT_TRUE(t.ok());
  EXPECT_NE(t.wait_for("status=1", true).find("status=1"), std::string::npos);
  EXPECT_EQ(read_file("err.txt"), "dbtk: the terminal is 39 x 24; browse needs at least 40 x 10 (columns x rows)\n");
}

TEST_F(BrowseTest, DamagedIndexFallsBackToNaturalOrder) {
  std::string bad = names_;
  bad[12] = '\xFF';  // key length 255
  write_file("NAMES.NDX", bad);
  names_ = bad;
  Terminal t(dir, 80, 24, session("cust --index names"));
  ASSERT_TRUE(t.ok());
  expect_screen(t, "damaged_index");
  t.keys({"x"});
  expect_screen(t, "natural_first");
  t.keys({"q"});
  EXPECT_NE(t.wait_for("status=1", true).find("status=1"), std::string::npos);
  EXPECT_EQ(read_file("err.txt"),
            "dbtk: NAMES.NDX: 1 damaged header: key length 255 is outside 1 to 100\n"
            "dbtk: names: browsing in natural order instead\n");
  expect_files_unchanged();
}

TEST_F(BrowseTest, RecordThatCannotBeReadLeavesTheGridUsable) {
  // The index still lists records 21 to 30, which the table no longer holds.
  const size_t header = 32 + 32 * kFields.size() + 1;
  table_ = table_.substr(0, header + 20 * static_cast<size_t>(record_length()));
  write_file("CUST.DBF", table_);
  Terminal t(dir, 80, 24, session("cust --index names"));
  ASSERT_TRUE(t.ok());
  expect_screen(t, "unreadable");
  t.keys({"x"});
  expect_screen(t, "unreadable_grid");
  t.keys({"Down", "Down"});
  EXPECT_NE(t.wait_for(" Record 15 ", true).find(" Record 15 "), std::string::npos);
  t.keys({"q"});
  EXPECT_NE(t.wait_for("status=1", true).find("status=1"), std::string::npos);
  expect_files_unchanged();
}

TEST_F(BrowseTest, RecordsAppendedMeanwhileShowAfterEnd) {
  Terminal t(dir, 80, 24, session("cust"));
  ASSERT_TRUE(t.ok());
  t.keys({"End"});
  expect_screen(t, "natural_end");
  // Another program appends two records, as the engine does: before the end mark.
  std::string grown = table_.substr(0, table_.size() - 1) + record(31) + record(32) + "\x1A";
  write_file("CUST.DBF", grown);
  t.keys({"Home", "End"});
  expect_screen(t, "appended_end");
}

TEST_F(BrowseTest, KeysAppendedMeanwhileShowAfterEndInIndexOrder) {
  Terminal t(dir, 80, 24, session("cust --index names"));
  ASSERT_TRUE(t.ok());
  t.keys({"End"});
  expect_screen(t, "index_end");
  // Another program appends a record through the engine, which adds its key.
  const int appended = in_child([] {
    if (d4open("CUST") < 0 || i4open("NAMES") < 0) return 1;
    std::string r = record(31);
    r.replace(1, 12, "Zora Last   ");
    std::memcpy(d4ptr()->record, r.data(), r.size());
    if (d4append() < 0) return 2;
    // Letting go of the locks writes the index blocks and the header with its raised
    // change counter.
    return d4unlock(-1) < 0 || i4unlock(-1) < 0 ? 3 : 0;
  });
  ASSERT_EQ(appended, 0);
  t.keys({"Up", "End"});
  const std::string last =
      "    31   Zora Last    Porto        121.25 1981-08-04 false Note number 31\n"
      " Record 31 ";
  EXPECT_NE(t.wait_for(last, true).find(last), std::string::npos) << t.screen();
  EXPECT_NE(t.screen().find(" CUST.DBF  31 records "), std::string::npos);
}

TEST_F(BrowseTest, ShowsTheTablesCodePage) {
  for (char& c : table_)
    if (c == '\x94') c = '\xF6';  // o with two dots in latin1
  write_file("CUST.DBF", table_);
  {
    Terminal t(dir, 80, 24, session("cust --encoding latin1"));
    ASSERT_TRUE(t.ok());
    expect_screen(t, "natural_first");
  }
  Terminal t(dir, 80, 24, session("cust --encoding nosuch"));
  ASSERT_TRUE(t.ok());
  EXPECT_NE(t.wait_for("status=2", true).find("status=2"), std::string::npos);
  EXPECT_EQ(read_file("err.txt"), "dbtk: --encoding: unknown encoding \"nosuch\" (try cp437, cp850 or latin1)\n");
}

// NO_COLOR (not empty) and TERM=dumb turn colours off; the title and the cursor row
// keep reverse video and the head line bold.
TEST_F(BrowseTest, NoColourWhenAskedOrTheTerminalHasNone) {
  struct Case {
    std::string environment;
    bool colours;
  };
  for (const Case& c : std::vector<Case>{{"", true}, {"NO_COLOR=1 ", false}, {"NO_COLOR= ", true}, {"TERM=dumb ", false}}) {
    SCOPED_TRACE(c.environment);
    Terminal t(dir, 80, 24, "stty -g > /dev/null; " + c.environment + browse_command("cust") + "; exec sleep 600");
    ASSERT_TRUE(t.ok());
    t.wait_for(" Record 1 ", true);
    const std::string shown = t.screen_with_attributes();
    // Colours are sent as SGR 30-37 / 40-47 (tmux may merge them into one sequence).
    const bool coloured = std::regex_search(shown, std::regex("\x1b\\[[0-9;]*(3[0-7]|4[0-7])[;m]"));
    EXPECT_EQ(coloured, c.colours) << shown;
    if (!c.colours) {
      EXPECT_NE(shown.find("\x1b[7m"), std::string::npos) << "reverse video for the title and cursor";
    }
    t.keys({"q"});
  }
}

// Tables in code pages other than the screen's own show their letters, the code page
// found from the language driver byte; a terminal that is not UTF-8 shows '?' instead,
// and the boxes keep their frames either way.
TEST_F(BrowseTest, ShowsCyrillicAndAccentedLetters) {
  const std::vector<FieldDef> fields = {{"NAME", 'C', 8, 0}, {"CITY", 'C', 7, 0}};
  std::string ru = dbf_file(fields, {" \x8C\xAE\xE1\xAA\xA2\xA0  \x90\xAE\xE1\xE1\xA8\xEF", " Kyiv    UA"});
  ru[29] = 0x65;  // cp866
  write_file("RU.DBF", ru);
  std::string w = dbf_file(fields, {" Z\xFCrich  Gen\xE8ve", " \x8Cuvre   \xC5s"});
  w[29] = 0x03;  // cp1252
  write_file("W.DBF", w);
  struct Case {
    std::string args, locale, first, second;
  };
  const std::vector<Case> cases = {
      {"ru", "LC_ALL=C.UTF-8", "     1   Москва   Россия", "     2   Kyiv     UA"},
      {"w", "LC_ALL= LC_CTYPE=en_US.utf8 LANG=C", "     1   Zürich   Genève", "     2   Œuvre    Ås"},
      {"ru", "LC_ALL= LC_CTYPE= LANG=C", "     1   ??????   ??????", "     2   Kyiv     UA"},
      {"w", "LC_ALL=POSIX LANG=C.UTF-8", "     1   Z?rich   Gen?ve", "     2   ?uvre    ?s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + " " + c.locale);
    Terminal t(dir, 60, 12, session(c.args, c.locale));
    ASSERT_TRUE(t.ok());
    const std::string want = "Record   NAME     CITY\n------ - -------- -------\n" + c.first + "\n" + c.second + "\n";
    EXPECT_NE(t.wait_for(want, true).find(want), std::string::npos) << t.screen();
    // A box over the grid comes and goes; the letters under it come back.
    t.keys({"F1"});
    EXPECT_NE(t.wait_for("Any key closes this window.", true).find("╔"), std::string::npos) << t.screen();
    t.keys({"x"});
    EXPECT_NE(t.wait_for(want, true).find(want), std::string::npos) << t.screen();
    t.keys({"q"});
    EXPECT_NE(t.wait_for("status=0", true).find("status=0"), std::string::npos) << t.screen();
  }
  // The title shows an index expression in the table's letters too.
  ASSERT_EQ(run_program({bin("dbtk"), "index", "ru", "flags", "IIF(CITY = \"Россия\", \"Я\", \"-\")"}).status, 0);
  Terminal t(dir, 60, 12, session("ru --index flags"));
  ASSERT_TRUE(t.ok());
  const std::string title = " RU.DBF  2 records  order FLAGS.NDX: IIF(CITY = \"Россия\", \"Я\n";
  EXPECT_NE(t.wait_for(title, true).find(title), std::string::npos) << t.screen();
  // A key typed in UTF-8 is sought in the table's code page, and shows as typed.
  ASSERT_EQ(run_program({bin("dbtk"), "index", "ru", "names", "NAME"}).status, 0);
  Terminal s(dir, 60, 12, session("ru --index names"));
  ASSERT_TRUE(s.ok());
  EXPECT_NE(s.wait_for(" Record 2 ", true).find(" Record 2 "), std::string::npos) << s.screen();
  s.keys({"/", "Моск"});
  EXPECT_NE(s.wait_for("> Моск", true).find("> Моск"), std::string::npos) << s.screen();
  s.keys({"Enter"});
  EXPECT_NE(s.wait_for(" Record 1 ", true).find(" Record 1 "), std::string::npos) << s.screen();
}

TEST_F(BrowseTest, EmptyTableHasNoRecordToMoveTo) {
  write_file("CUST.DBF", table_bytes(0));
  Terminal t(dir, 80, 24, session("cust"));
  ASSERT_TRUE(t.ok());
  const std::string empty =
      " CUST.DBF  0 records  natural order\n"
      "Record   NAME         CITY         AMOUNT BORN       OK    NOTE\n"
      "------ - ------------ ---------- -------- ---------- ----- ---------------------\n"
      "  (no records)\n";
  EXPECT_NE(t.wait_for(empty, true).find(empty), std::string::npos);
  t.keys({"End", "Down", "NPage", "Up", "Home", "Right", "Left", "/", "1", "Enter"});
  EXPECT_NE(t.wait_for("There is no record 1 (the table has 0).", true).find("no record 1"), std::string::npos);
  t.keys({"x"});
  const std::string closed =
      empty + std::string(19, '\n') + " No record   Up Down PgUp PgDn Home End Left Right  / seek  F1 help  q quit\n";
  EXPECT_EQ(t.wait_for(closed), closed);
  t.keys({"q"});
  EXPECT_NE(t.wait_for("status=0", true).find("status=0"), std::string::npos);
}

// The grid shows each value as list --format table prints it: a number as it is
// stored, the asterisks of an overflow and damaged text included.
TEST_F(BrowseTest, ShowsEachValueAsListPrintsIt) {
  const char* amounts[] = {"********", "  12.5ab", "   -    "};  // records 2, 3 and 4
  const char* cells[] = {" ******** ", "   12.5ab ", "        - "};
  for (int k = 0; k < 3; k++) table_.replace(225 + static_cast<size_t>((k + 1) * record_length() + 23), 8, amounts[k]);
  write_file("CUST.DBF", table_);
  RunResult listed = run_program({bin("dbtk"), "list", "cust"});
  ASSERT_EQ(listed.status, 0);
  Terminal t(dir, 80, 24, session("cust"));
  ASSERT_TRUE(t.ok());
  const std::string screen = t.wait_for("Note number 20", true);
  std::stringstream grid(screen), list(listed.out);
  std::vector<std::string> shown, printed;
  for (std::string line; std::getline(grid, line);)
    if (line.size() > 6 && line[5] >= '2' && line[5] <= '4' && line.rfind("     ", 0) == 0) shown.push_back(line);
  for (std::string line; std::getline(list, line);)
    if (line.size() > 6 && line[5] >= '2' && line[5] <= '4' && line.rfind("     ", 0) == 0) printed.push_back(line);
  ASSERT_EQ(shown.size(), 3u) << screen;
  ASSERT_EQ(printed.size(), 3u) << listed.out;
  for (size_t k = 0; k < 3; k++) {
    EXPECT_EQ(shown[k], printed[k].substr(0, shown[k].size()));
    EXPECT_NE(shown[k].find(cells[k]), std::string::npos) << shown[k];
  }
  t.keys({"q"});
  EXPECT_NE(t.wait_for("status=0", true).find("status=0"), std::string::npos);
  expect_files_unchanged();
}

}  // namespace
