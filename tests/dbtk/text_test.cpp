// A table's text in its code page: the code page found from --encoding, the language
// driver byte or cp437; every format of list in UTF-8; the table format aligned by the
// width text takes on a terminal; listings appended back to the same bytes; seek keys
// and --for constants converted; characters a code page cannot hold refused with the
// table unchanged; pack keeping the byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf_builder.h"
#include "write_fixture.h"

namespace {

using dbtk_write::dbtk;

const std::vector<FieldDef> kFields = {{"NAME", 'C', 10, 0}, {"CITY", 'C', 8, 0}};

// A table of NAME C 10 and CITY C 8 whose header says ldid at offset 29, one record a
// pair of stored texts.
std::string text_table(uint8_t ldid, const std::vector<std::pair<std::string, std::string>>& rows) {
  std::vector<std::string> records;
  for (const auto& [name, city] : rows) {
    std::string r = " " + name;
    r.resize(11, ' ');
    records.push_back(r + city);
  }
  std::string t = dbf_file(kFields, records);
  t[29] = static_cast<char>(ldid);
  return t;
}

std::string empty_copy(const std::string& table) {
  std::string empty = table.substr(0, dbtk_write::header_length(table));
  empty.replace(4, 4, std::string(4, '\0'));
  return empty + "\x1A";
}

// One table per code page of the fixtures: its byte, a record's texts as stored and as
// UTF-8, the name of the code page --verbose gives and why.
struct Fixture {
  uint8_t ldid;
  std::string name, city;            // stored
  std::string name_text, city_text;  // UTF-8
  std::vector<std::string> option;   // --encoding NAME, or nothing
  std::string said;                  // what --verbose says
};

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> f = {
      {0x65,
       "\x8C\xAE\xE1\xAA\xA2\xA0",
       "\x90\xAE\xE1\xE1\xA8\xEF",
       "Москва",
       "Россия",
       {},
       "text in cp866 (language driver byte 0x65)"},
      {0xC9,
       "\xCA\xE8\xBF\xE2",
       "\xD3\xEA\xF0\xE0\xBF\xED\xE0",
       "Київ",
       "Україна",
       {},
       "text in cp1251 (language driver byte 0xC9)"},
      {0x03, "Z\xFCrich", "Gen\xE8ve", "Zürich", "Genève", {}, "text in cp1252 (language driver byte 0x03)"},
      {0x02, "Z\x81rich", "S\xC6o", "Zürich", "São", {}, "text in cp850 (language driver byte 0x02)"},
      {0x00,
       "Chlo\x82",
       "Malm\x94",
       "Chloé",
       "Malmö",
       {},
       "text in cp437 (the default: language driver byte 0x00 names no code page)"},
      {0x7F,
       "Chlo\x82",
       "Malm\x94",
       "Chloé",
       "Malmö",
       {},
       "text in cp437 (the default: language driver byte 0x7F is not one dbtk knows)"},
      // The option wins over the byte, whatever it says.
      {0x00, "Z\xFCrich", "Gen\xE8ve", "Zürich", "Genève", {"--encoding", "cp1252"}, "text in cp1252 (--encoding)"},
      {0x65, "\x8C\xAE\xE1\xAA\xA2\xA0", "", "î«ß¬óá", "", {"--encoding", "cp437"}, "text in cp437 (--encoding)"},
  };
  return f;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Pads UTF-8 text of one column a character to n columns.
std::string padded(const std::string& s, size_t n) {
  size_t chars = 0;
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  return s + std::string(n > chars ? n - chars : 0, ' ');
}

TEST(DbtkText, EveryFormatIsUtf8FromTheTablesCodePage) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.said);
    TempDir dir;
    write_file("T.DBF", text_table(f.ldid, {{f.name, f.city}, {"Kyiv", "UA"}}));
    std::string table_row = "     1   " + padded(f.name_text, 10) + " " + f.city_text;
    while (table_row.back() == ' ') table_row.pop_back();
    const std::vector<std::pair<std::string, std::string>> formats = {
        {"table", "Record   NAME       CITY\n" + table_row + "\n     2   Kyiv       UA\n"},
        {"csv", "_deleted,NAME,CITY\r\n," + f.name_text + "," + f.city_text + "\r\n,Kyiv,UA\r\n"},
        {"jsonl", "{\"_deleted\":false,\"NAME\":\"" + f.name_text + "\",\"CITY\":\"" + f.city_text +
                      "\"}\n{\"_deleted\":false,\"NAME\":\"Kyiv\",\"CITY\":\"UA\"}\n"},
    };
    for (const auto& [format, want] : formats) {
      RunResult r = dbtk(with({"list", "t", "--format", format}, f.option));
      EXPECT_EQ(r.status, 0) << format;
      EXPECT_EQ(r.out, want) << format;
      EXPECT_EQ(r.err, "") << format;
    }
    RunResult r = dbtk(with({"list", "t", "--format", "csv", "--raw", "--verbose"}, f.option));
    EXPECT_EQ(r.out, "_deleted,NAME,CITY\r\n," + f.name + "," + f.city + "\r\n,Kyiv,UA\r\n");
    EXPECT_EQ(r.err, "dbtk: T.DBF: " + f.said + "\n");
  }
}

// Listed as CSV (converted or raw) or JSON lines and appended into an empty copy of the
// table, which keeps its language driver byte: the same bytes come back.
TEST(DbtkText, ListingsAppendBackToTheSameBytes) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.said);
    TempDir dir;
    const std::string table = text_table(f.ldid, {{f.name, f.city}, {f.city, f.name}, {"Kyiv", ""}});
    write_file("T.DBF", table);
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> trips = {
        {{"--format", "csv"}, {"--csv"}},
        {{"--format", "csv", "--raw"}, {"--raw", "--csv"}},
        {{"--format", "jsonl"}, {"--jsonl"}},
    };
    for (const auto& [list, append] : trips) {
      RunResult listed = dbtk(with(with({"list", "t"}, list), f.option));
      ASSERT_EQ(listed.status, 0) << listed.err;
      write_file("listed", listed.out);
      write_file("COPY.DBF", empty_copy(table));
      RunResult r = dbtk(with(with(with({"append", "copy"}, f.option), append), {"listed"}));
      EXPECT_EQ(r.status, 0) << r.err;
      // The same bytes but for the date of last update, which is today's.
      const std::string copy = read_file("COPY.DBF");
      EXPECT_TRUE(copy.substr(0, 1) + copy.substr(4) == table.substr(0, 1) + table.substr(4)) << list.back();
      EXPECT_EQ(copy.substr(1, 3), dbtk_write::today_bytes()) << list.back();
    }
  }
}

// Column widths count what a terminal shows: a wide character two columns, a combining
// mark none; a memo text longer than its column is cut between characters.
TEST(DbtkText, TheTableFormatAlignsByDisplayWidth) {
  TempDir dir;
  const std::vector<FieldDef> fields = {{"NAME", 'C', 8, 0}, {"NOTE", 'M', 10, 0}, {"N", 'N', 3, 0}};
  std::string t =
      dbf_file(fields, {" \xB1\xB1\xBE\xA9\xC9\xCF\xBA\xA3         1  1", " \xB1\xB1\xBE\xA9             2  2"});
  t[29] = 0x7A;  // cp936
  write_file("T.DBF", t);
  std::string memo(512, '\0');
  memo += "\xB1\xB1\xBE\xA9\xC9\xCF\xBA\xA3\xCC\xEC\xBD\xF2\x1A\x1A";  // 北京上海天津
  memo.resize(1024, '\0');
  memo += "abc\x1A\x1A";
  write_file("T.DBT", memo);
  RunResult r = dbtk({"list", "t"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Record   NAME     NOTE         N\n"
            "     1   北京上海 北京上...    1\n"
            "     2   北京     abc          2\n");
  // A combining mark (Thai writes vowel signs above the consonant) takes no column.
  write_file("C.DBF", text_table(0x7C, {{"\xA1\xD1"
                                         "b",
                                         "x"},
                                        {"ab", "y"}}));
  r = dbtk({"list", "c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Record   NAME       CITY\n"
            "     1   ก\xE0\xB8\xB1"
            "b         x\n"
            "     2   ab         y\n");
}

TEST(DbtkText, SeekKeysAndExpressionConstantsAreConverted) {
  TempDir dir;
  write_file("T.DBF", text_table(0x65, {{"\x8C\xAE\xE1\xAA\xA2\xA0", "\x90\xAE\xE1\xE1\xA8\xEF"},
                                        {"\x8C\xAE\xE1\xE2", "X"},
                                        {"Kyiv", "UA"}}));
  ASSERT_EQ(dbtk({"index", "t", "names", "NAME"}).status, 0);
  // An index expression is kept in the table's code page, as other programs read it.
  ASSERT_EQ(dbtk({"index", "t", "flags", "IIF(CITY = \"Россия\", \"Я\", \"-\")"}).status, 0);
  EXPECT_EQ(read_file("FLAGS.NDX").substr(24, 31),
            std::string("IIF(CITY = \"\x90\xAE\xE1\xE1\xA8\xEF\", \"\x9F\", \"-\")") + std::string(1, 0));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"seek", "t", "names", "Москва", "--format", "csv", "--fields", "CITY"}, 0, "_deleted,CITY\r\n,Россия\r\n", ""},
      {{"seek", "t", "names", "Мос", "--prefix", "--format", "csv", "--fields", "NAME"},
       0,
       "_deleted,NAME\r\n,Москва\r\n,Мост\r\n",
       ""},
      {{"list", "t", "--format", "csv", "--fields", "NAME", "--for", "CITY = \"Россия\" .OR. NAME = \"Мост\""},
       0,
       "_deleted,NAME\r\n,Москва\r\n,Мост\r\n",
       ""},
      {{"list", "t", "--format", "csv", "--for", "\"Мо\" $ NAME .AND. CITY <> \"X\""},
       0,
       "_deleted,NAME,CITY\r\n,Москва,Россия\r\n",
       ""},
      {{"seek", "t", "flags", "Я", "--format", "csv", "--fields", "NAME"}, 0, "_deleted,NAME\r\n,Москва\r\n", ""},
      {{"index", "t", "other", "NAME + \"і\""},
       1,
       "",
       "dbtk: OTHER.NDX: the expression \"NAME + \"і\"\" holds \"і\", which cp866 (the table's code page) cannot "
       "hold\n"},
      // Keys and constants the code page cannot hold match nothing, and say why.
      {{"seek", "t", "names", "Zürich"},
       1,
       "",
       "dbtk: NAMES.NDX: the key \"Zürich\" holds \"ü\", which cp866 cannot hold: no key of the index can have it\n"},
      {{"list", "t", "--for", "NAME = \"Zürich\""},
       2,
       "",
       "dbtk: --for: expression \"NAME = \"Zürich\"\" holds \"ü\", which cp866 cannot hold: no record of the table "
       "can have it\n"},
      {{"list", "t", "--for", "NAME = \"\xFF\""},
       2,
       "",
       "dbtk: --for: expression \"NAME = \"\xFF\"\" is not UTF-8 text (byte 9)\n"},
      {{"seek", "t", "names", "M\xD0"},
       2,
       "",
       "dbtk: seek: the key \"M\xD0\" is not UTF-8 text (byte 2)\nUsage: dbtk seek [OPTIONS] TABLE INDEX [KEY]\n"
       "Run 'dbtk seek --help' for its options.\n"},
      // The engine's messages quote the expression as it was typed.
      {{"list", "t", "--for", "CITY = \"Россия\" +"},
       2,
       "",
       "dbtk: --for: expression \"CITY = \"Россия\" +\" is incomplete or names an unknown field: an operand is "
       "missing or cannot be read (error 580)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[3]);
    RunResult r = dbtk(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// A character the code page cannot hold, or text that is not UTF-8: said with the line,
// the field and the character (or byte), and nothing written.
TEST(DbtkText, WhatTheCodePageCannotHoldIsRefusedWhole) {
  TempDir dir;
  const std::string table = text_table(0x65, {{"\x8C\xAE\xE1\xAA\xA2\xA0", ""}});
  write_file("T.DBF", table);
  ASSERT_EQ(dbtk({"index", "t", "names", "NAME"}).status, 0);
  const std::string index = read_file("NAMES.NDX");
  write_file("in.csv", "NAME,CITY\nІван,ok\nZürich,Ёж\nab,c\xE2\x82\n");
  write_file("in.jsonl", "{\"NAME\":\"Ok\"}\n{\"CITY\":\"€\"}\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"append", "t", "--index", "names", "--csv", "in.csv"},
       "dbtk: in.csv:2: NAME: \"І\" cannot be written in cp866\n"
       "dbtk: in.csv:3: NAME: \"ü\" cannot be written in cp866\n"
       "dbtk: in.csv:4: CITY: the value is not UTF-8 text at byte 2 (a CSV that 'dbtk list --raw' wrote holds the "
       "table's own bytes: append it with --raw)\n"},
      {{"append", "t", "--jsonl", "in.jsonl"}, "dbtk: in.jsonl:2: CITY: \"€\" cannot be written in cp866\n"},
      {{"update", "t", "1", "CITY=Straße", "--index", "names"}, "dbtk: t: CITY: \"ß\" cannot be written in cp866\n"},
      {{"update", "t", "1", "NAME=ok", "CITY=Bad\xC3"}, "dbtk: t: CITY: the value is not UTF-8 text at byte 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    RunResult r = dbtk(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(read_file("T.DBF") == table);
    EXPECT_TRUE(read_file("NAMES.NDX") == index);
  }
  // What it can hold goes in, in its own bytes.
  RunResult r = dbtk({"update", "t", "1", "CITY=Ёжик", "--index", "names"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dbtk_write::records_of(read_file("T.DBF")),
            std::vector<std::string>({" \x8C\xAE\xE1\xAA\xA2\xA0    \xF0\xA6\xA8\xAA    "}));
}

TEST(DbtkText, CodePagesThatCannotBeUsedAreSaid) {
  TempDir dir;
  // 0x98 names mac-greek, which the C library does not convert.
  write_file("G.DBF", text_table(0x98, {{"abc", "\xE1"}}));
  RunResult r = dbtk({"list", "g"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "dbtk: G.DBF: its language driver byte 0x98 names code page mac-greek, which this system cannot convert; "
            "give --encoding with a code page it can\n");
  r = dbtk({"append", "g", "-"}, "NAME\nx\n");
  EXPECT_EQ(r.status, 1);
  r = dbtk({"list", "g", "--format", "csv", "--encoding", "greek"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "_deleted,NAME,CITY\r\n,abc,α\r\n");
  r = dbtk({"list", "g", "--encoding", "klingon"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "dbtk: --encoding: unknown encoding \"klingon\" (try cp437, cp850 or latin1)\n");
  r = dbtk({"list", "g", "--raw", "--encoding", "greek"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "dbtk: --raw writes csv only: the table and jsonl formats are UTF-8 text\nUsage: dbtk list [OPTIONS] TABLE\n"
            "Run 'dbtk list --help' for its options.\n");
  r = dbtk({"list", "g", "--encoding", "IBM037"});  // letters where ASCII has them
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "dbtk: --encoding: \"IBM037\" holds no table's text: its bytes 0x20 to 0x7E are not those ASCII "
            "characters\n");
  // Bytes with no character in the code page: U+FFFD, counted once for the listing.
  write_file("W.DBF", text_table(0x03, {{"a\x81", "b"}, {"\x8D\x90", "ok"}}));
  for (const char* format : {"table", "csv", "jsonl"}) {
    r = dbtk({"list", "w", "--format", format, "--fields", "NAME"});
    EXPECT_EQ(r.status, 0) << format;
    EXPECT_NE(r.out.find("a\xEF\xBF\xBD"), std::string::npos) << format;
    EXPECT_NE(r.out.find("\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos) << format;
    EXPECT_EQ(r.err, "dbtk: W.DBF: 3 bytes have no character in cp1252: shown as U+FFFD\n") << format;
  }
}

// check quotes the keys it finds wrong in the table's letters.
TEST(DbtkText, CheckQuotesKeysInTheTablesLetters) {
  TempDir dir;
  write_file("T.DBF", text_table(0xC9, {{"\xCA\xE8\xBF\xE2", "a"}, {"b", "c"}}));
  ASSERT_EQ(dbtk({"index", "t", "names", "NAME"}).status, 0);
  ASSERT_EQ(dbtk({"update", "t", "1", "NAME=Львів"}).status, 0);
  RunResult r = dbtk({"check", "t", "names"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "NAMES.NDX: 1 stale key: stale key for record 1: the index holds \"Київ\", the record has \"Львів\"\n");
}

// pack writes the header it read: the language driver byte stays, also a 0.
TEST(DbtkText, PackKeepsTheLanguageDriverByte) {
  for (const uint8_t ldid : {uint8_t{0x65}, uint8_t{0x00}}) {
    TempDir dir;
    std::string t = text_table(ldid, {{"\x8C\xAE\xE1\xAA\xA2\xA0", "a"}, {"gone", "b"}});
    t[dbtk_write::header_length(t) + 19] = '*';
    write_file("T.DBF", t);
    ASSERT_EQ(dbtk({"pack", "t"}).status, 0);
    const std::string packed = read_file("T.DBF");
    EXPECT_EQ(dbtk_write::header_count(packed), 1u);
    EXPECT_EQ(static_cast<uint8_t>(packed[29]), ldid);
  }
}

}  // namespace
