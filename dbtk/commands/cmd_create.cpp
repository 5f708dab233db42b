// dbtk create: makes an empty table, with the fields of another table (--like) or of a
// list (--fields "NAME C 20, AMOUNT N 10 2, BIRTH D"), and its memo file when it has
// memo fields. Each file is written beside its place, forced to the disk and renamed
// into it, so that a failure leaves no half-made file and --force replaces whole.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/base.h"
#include "core/dbtk.h"
#include "table/table.h"
#include "text/codepage.h"

namespace dbtk {
namespace {

// What the command line gave, filled in by the parser before run reads it. Of like and fields
// exactly one must hold text, which run checks first; an empty string stands for an option that
// was not given.
struct Options {
  std::string table;
  std::string like;
  std::string fields;
  std::string encoding;
  bool force = false;
  bool quiet = false;
};

// One column of the new table, made by read_field from --fields or by fields_of_table from --like.
// The limits that read_field sets (name form, type letters, lengths) hold for --fields; a field
// from --like is taken as the open table describes it.
struct Field {
  std::string name;  // upper case, 1 to 10 characters
  char type;
  // Bytes the field takes in a record; their sum plus one is the record length.
  int length;
  int decimals;
};

// The largest header and record the engine opens.
constexpr int kMaxLength = 32767;

// Moves a and b towards each other past the blanks. For an empty or all-blank string they meet and
// the result is empty, which parse_fields reports as an empty field. The casts matter because
// isspace is undefined for a negative char.
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) a++;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) b--;
  return s.substr(a, b - a);
}

// A whole number of at most four digits, else -1.
int small_number(const std::string& s) {
  // The limit of four digits keeps n at 9999 or less, so the sum below cannot overflow. A sign
  // counts as a wrong character, so "-1" gives -1 as an error and not as a value.
  if (s.empty() || s.size() > 4) return -1;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Reads one definition "NAME TYPE [LENGTH [DECIMALS]]"; an empty string, or why not.
std::string read_field(const std::string& text, Field* f) {
  // Splitting on runs of blanks lets "NAME   C  20" read the same as "NAME C 20". Words are never
  // empty, so name[0] and words[1][0] below exist.
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
    size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) j++;
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j;
  }
  if (words.size() < 2 || words.size() > 4) return "is not NAME TYPE [LENGTH [DECIMALS]]";
  const std::string& name = words[0];
  if (name.size() > 10) return "the name is longer than 10 characters";
  if (!std::isalpha(static_cast<unsigned char>(name[0]))) return "the name does not begin with a letter";
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return "the name holds a character other than A-Z, 0-9 and _";
  // The name is stored in upper case, which lets parse_fields find duplicates with a plain
  // comparison.
  f->name.clear();
  for (char c : name) f->name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (words[1].size() != 1) return "the type is not one of C, N, D, L, M";
  f->type = static_cast<char>(std::toupper(static_cast<unsigned char>(words[1][0])));
  // Two negative values are kept apart: -2 means that no length was given, which D, L and M
  // accept, and -1 means that the word was not a number. Missing decimals simply count as 0.
  const int length = words.size() > 2 ? small_number(words[2]) : -2;
  const int decimals = words.size() > 3 ? small_number(words[3]) : 0;
  if (length == -1) return "the length is not a number";
  if (decimals < 0) return "the decimals are not a number";
  switch (f->type) {
    case 'C':
      if (length == -2) return "a character field needs a length";
      if (length < 1 || length > 254) return "a character field is 1 to 254 long";
      // Counts the words instead of testing decimals, so "NAME C 20 0" is refused too although its
      // decimals are 0.
      if (words.size() > 3) return "a character field has no decimals";
      f->length = length;
      f->decimals = 0;
      return "";
    case 'N':
      if (length == -2) return "a numeric field needs a length";
      if (length < 1 || length > 20) return "a numeric field is 1 to 20 long";
      // The point and one digit before it take two places. "N 10 2" passes since 2 is not above 8,
      // "N 3 2" fails since 2 is above 1, and "N 1" passes because without decimals no point is
      // needed.
      if (decimals > 0 && decimals > length - 2) return "the decimals leave no room for the point and a digit";
      f->length = length;
      f->decimals = decimals;
      return "";
    case 'D':
    case 'L':
    case 'M': {
      // The width follows from the type, so a length may be left out or must equal it: "BIRTH D"
      // and "BIRTH D 8" both give 8, while "BIRTH D 10" is refused, as is a fourth word.
      const int fixed = f->type == 'D' ? 8 : f->type == 'L' ? 1 : 10;
      if ((length != -2 && length != fixed) || words.size() > 3)
        return std::string("a ") + (f->type == 'D' ? "date" : f->type == 'L' ? "logical" : "memo") + " field is " +
               std::to_string(fixed) + " long";
      f->length = fixed;
      f->decimals = 0;
      return "";
    }
    default:
      return "the type is not one of C, N, D, L, M";
  }
}

// The fields of --fields, or false after saying why (a usage error).
bool parse_fields(const std::string& list, std::vector<Field>* fields, int* status) {
  // Cuts the list at its commas and hands each trimmed piece to read_field, adding the fields in
  // order and stopping at the first mistake. On false, *status holds the exit status and fields
  // may already hold the earlier pieces.
  size_t start = 0;
  int number = 0;
  // The test is <= so that the piece after a last comma is looked at too: "NAME C 20," has an
  // empty second field and is an error, as is an empty list. After the last piece start is size +
  // 1, which ends the loop.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string text = trim(list.substr(start, comma - start));
    number++;
    Field f;
    const std::string why = text.empty() ? "is empty" : read_field(text, &f);
    if (!why.empty()) {
      *status = usage_error("--fields: field " + std::to_string(number) + " \"" + text + "\": " + why);
      return false;
    }
    for (const Field& other : *fields)
      if (other.name == f.name) {
        *status = usage_error("--fields: the name " + f.name + " is given twice");
        return false;
      }
    fields->push_back(f);
    start = comma + 1;
  }
  return true;
}

// The fields of the current table.
std::vector<Field> fields_of_table() {
  // Needs an open table, since it reads the engine's current one; run calls it right after
  // open_table_read.
  std::vector<Field> fields;
  const TableState* t = d4ptr();
  for (int i = 0; i < t->field_count; i++) {
    const FieldRecord& r = t->fields[i];
    // strnlen stops at 11 bytes, so a name that fills its place without a closing zero is not read
    // past.
    fields.push_back({std::string(r.name, strnlen(r.name, 11)), r.type, r.length, r.decimals});
  }
  return fields;
}

// The bytes of an empty table with these fields: the header, the descriptors, the
// terminator byte 0x0D and the end-of-file byte 0x1A.
std::string table_bytes(const std::vector<Field>& fields, uint8_t language_driver) {
  bool memo = false;
  // Starts at 1 for the deletion mark that stands before the fields in each record.
  int record_length = 1;
  for (const Field& f : fields) {
    memo = memo || f.type == 'M';
    record_length += f.length;
  }
  // 32 bytes of header, 32 for each field and 1 for the terminator: two fields give 97. The caller
  // must have checked this and the record length against kMaxLength, because both are stored below
  // in 16 bits.
  const int header_length = 32 * static_cast<int>(fields.size()) + 33;
  // One byte more than the header, for the end-of-file byte. The zero fill also pads the names and
  // sets the bytes that are not written below.
  std::string bytes(static_cast<size_t>(header_length) + 1, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(bytes.data());
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The first byte tells readers whether a memo file belongs to the table: 0x83 with one, 0x03
  // without.
  p[0] = memo ? 0x83 : 0x03;
  // tm_year counts from 1900, as the header's year byte does, so 2024 is stored as 124. tm_mon
  // counts from 0 and needs the 1 added below.
  p[1] = static_cast<uint8_t>(local.tm_year);
  p[2] = static_cast<uint8_t>(local.tm_mon + 1);
  p[3] = static_cast<uint8_t>(local.tm_mday);
  u4put32(p + 4, 0);
  u4put16(p + 8, static_cast<uint16_t>(header_length));
  u4put16(p + 10, static_cast<uint16_t>(record_length));
  p[29] = language_driver;
  for (size_t i = 0; i < fields.size(); i++) {
    uint8_t* d = p + 32 + 32 * i;
    // Copies the letters without a closing zero; the zero fill supplies it for names of up to 10
    // characters. The type byte follows at offset 11.
    std::memcpy(d, fields[i].name.data(), fields[i].name.size());
    d[11] = static_cast<uint8_t>(fields[i].type);
    // For a character field the length takes both bytes, 16 and 17, so that one longer than 255
    // taken over by --like keeps its length. The other types use byte 17 for their decimals.
    if (fields[i].type == 'C') {
      u4put16(d + 16, static_cast<uint16_t>(fields[i].length));
    } else {
      d[16] = static_cast<uint8_t>(fields[i].length);
      d[17] = static_cast<uint8_t>(fields[i].decimals);
    }
  }
  // The terminator is the last byte counted in header_length; the end-of-file byte comes right
  // after it, where the first record would begin.
  p[header_length - 1] = 0x0D;
  p[header_length] = 0x1A;
  return bytes;
}

// An empty memo file: the next free block (1) in a 512-byte first block, ended by 0x1A.
std::string memo_bytes() {
  std::string bytes(513, '\0');
  u4put32(reinterpret_cast<uint8_t*>(bytes.data()), 1);
  bytes[512] = 0x1A;
  return bytes;
}

// Uses lstat and not stat, so a symbolic link counts as existing even when its target is missing.
bool exists(const std::string& engine_name) {
  char found[1024];
  u3resolve(engine_name.c_str(), found, sizeof found);
  struct stat st;
  return ::lstat(found, &st) == 0;
}

// Writes bytes to NAME.NEW beside name, forces them to the disk and renames the file
// over name; false after saying why (nothing is left behind).
bool put_file(const std::string& name, const std::string& bytes) {
  // In the same directory as name, since rename cannot move a file from one file system to
  // another.
  const std::string temporary = name + ".NEW";
  clear_reports();
  const int16_t file = u4open(temporary.c_str(), 2);
  if (file < 0) {
    fail(name, "cannot be created");
    return false;
  }
  // The sync is tried only after a full write, and the file is closed whichever of them failed.
  // The result is kept in written and looked at once the paths are known.
  const bool written =
      u4write(file, bytes.data(), static_cast<int32_t>(bytes.size())) == 0 && u4sync(file, temporary.c_str()) == 0;
  u4close(file);
  char from[1024], resolved[1024];
  u3resolve(temporary.c_str(), from, sizeof from);
  u3resolve(name.c_str(), resolved, sizeof resolved);
  // A symbolic link is written through: its target is replaced, the link stays.
  std::string to = resolved;
  char target[PATH_MAX];
  struct stat st;
  // Without a link here, or with no file of that name yet, the target stays the resolved name.
  if (::lstat(resolved, &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(resolved, target) != nullptr) to = target;
  // A file that was not fully written and synced is never renamed, so what stood under the name
  // before stays untouched. Both kinds of failure remove the temporary file.
  if (!written || u4sys->rename(from, to.c_str()) != 0) {
    u4remove(temporary.c_str());
    if (written) say(shown_name(name), "cannot be created: " + std::string(std::strerror(errno)));
    else fail(name, "cannot be written");
    return false;
  }
  // The new name on the disk, before the command says the file is made.
  clear_reports();
  // Syncs the directory of to and not of name: with a symbolic link the entry that changed lies
  // beside the link's target.
  if (u4sync_dir(to.c_str()) < 0) {
    fail(name, "cannot be written");
    return false;
  }
  return true;
}

// Works in this order: options that can be judged alone, then the engine and the --like table,
// then the size limits, then the names on the disk, and the writing last. An exit before put_file
// has changed no file.
int run(const Options& o) {
  // Both sides are equal when neither option was given or when both were, so one test covers the
  // two mistakes.
  if (o.like.empty() == o.fields.empty()) return usage_error("create: give exactly one of --like TABLE or --fields LIST");
  std::vector<Field> fields;
  int status = kDone;
  if (!o.fields.empty() && !parse_fields(o.fields, &fields, &status)) return status;
  // Stays 0 when --fields comes without --encoding, or when the byte of the --like table cannot be
  // read.
  uint8_t language_driver = 0;
  if (!o.encoding.empty()) {
    // Lower case before the lookup, so that "CP850" and "cp850" ask for the same code page.
    std::string lower;
    for (char c : o.encoding) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    language_driver = ldid_for_codepage(lower.c_str());
    if (language_driver == 0) return usage_error("--encoding: no language driver byte names \"" + o.encoding + "\"");
  }
  if (!start_engine()) return kFailed;
  if (!o.like.empty()) {
    if (open_table_read(o.like) < 0) return kFailed;
    fields = fields_of_table();
    // A given --encoding goes before the byte of the other table, so that byte is then not read.
    if (o.encoding.empty()) {
      // The other table's language driver byte, as its header holds it.
      char found[1024];
      u3resolve(d4name(), found, sizeof found);
      if (FILE* f = std::fopen(found, "rb")) {
        // Offset 29 is the same place where table_bytes puts the byte.
        if (std::fseek(f, 29, SEEK_SET) == 0) {
          const int c = std::fgetc(f);
          if (c != EOF) language_driver = static_cast<uint8_t>(c);
        }
        std::fclose(f);
      }
    }
  }
  // The same sums as in table_bytes, made beforehand because that function narrows them to 16 bits
  // unchecked. With 1022 fields the header is 32737 bytes and fits; with 1023 it is 32769 and is
  // refused, however short the record.
  int record_length = 1;
  bool memo = false;
  for (const Field& f : fields) {
    record_length += f.length;
    memo = memo || f.type == 'M';
  }
  if (record_length > kMaxLength || 32 * static_cast<int>(fields.size()) + 33 > kMaxLength)
    return usage_error("create: the fields make a record of " + std::to_string(record_length) +
                       " bytes; a table holds at most " + std::to_string(kMaxLength));

  char name[U4NAME_MAX + 8];
  u4name_ext(name, o.table.c_str(), "DBF");
  const std::string table = name;
  std::string memo_name;
  if (memo) {
    // A dot counts as the start of an extension only after the last slash. "data/STOCK.DBF" gives
    // "data/STOCK.DBT", while in "data.v1/STOCK" the dot belongs to the directory and the name
    // becomes "data.v1/STOCK.DBT".
    const size_t dot = table.find_last_of('.');
    const size_t slash = table.find_last_of('/');
    memo_name = (dot == std::string::npos || (slash != std::string::npos && dot < slash) ? table : table.substr(0, dot)) +
                ".DBT";
  }
  // Both names are checked before either file is written, so a memo file in the way stops the
  // command before a table is made.
  if (!o.force) {
    if (exists(table)) {
      say(shown_name(table), "exists already; --force replaces it");
      return kFailed;
    }
    if (!memo_name.empty() && exists(memo_name)) {
      say(shown_name(memo_name), "exists already; --force replaces it");
      return kFailed;
    }
  }
  // The memo file goes first: once the new table stands in its place, the memo file that its first
  // byte announces is there already.
  if (!memo_name.empty() && !put_file(memo_name, memo_bytes())) return kFailed;
  if (!put_file(table, table_bytes(fields, language_driver))) return kFailed;
  if (!o.quiet)
    say(shown_name(table), "created with " + std::to_string(fields.size()) +
                               (fields.size() == 1 ? " field" : " fields") +
                               (memo_name.empty() ? "" : " and the memo file " + shown_name(memo_name)));
  return kDone;
}

}  // namespace

void add_create(CLI::App& app, int* status) {
  // The parser stores into these options and the callback reads them after this function has
  // returned, so the callback shares their ownership. status is a plain pointer and must stay
  // valid until parsing is over.
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("create", "Make an empty table, with the fields of another table or of a list");
  sub->add_option("TABLE", o->table, "The new table (.DBF)")->required();
  sub->add_option("--like", o->like, "A table whose fields (and code page byte) the new one takes");
  sub->add_option("--fields", o->fields, "The fields, as \"NAME C 20, AMOUNT N 10 2, BIRTH D, FLAG L, NOTES M\"");
  sub->add_option("--encoding", o->encoding,
                  "The code page the new table says it holds (its language driver byte); with --like, the other "
                  "table's byte is kept");
  sub->add_flag("--force", o->force, "Replace an existing table (and memo file) of that name");
  sub->add_flag("--quiet", o->quiet, "Say nothing on success");
  sub->footer(
      "Types: C character (1 to 254), N numeric (1 to 20, decimals leaving room for the point and a\n"
      "digit), D date, L logical, M memo (a memo file NAME.DBT is made beside the table).\n"
      "The table is written beside its place and renamed into it: a failure leaves nothing half made.");
  sub->callback([o, status] { *status = run(*o); });
}

}  // namespace dbtk
