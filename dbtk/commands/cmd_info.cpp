// dbtk info: what a table file is. Its kind, date, header and record length, what its
// header counts beside what the file holds, its code page, its fields, its memo file
// and the indexes beside it that fit it; as lines for a person or one JSON object.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/base.h"
#include "core/dbtk.h"
#include "index/index.h"
#include "table/table.h"
#include "text/codepage.h"

namespace dbtk {
namespace {

struct InfoArgs {
  std::string table;
  std::string format = "text";
};

// A keys value of -1 means the walk in count_keys failed. The entry is still listed, with its
// count shown as unknown.
struct IndexInfo {
  std::string file, expression;
  bool unique = false;
  int64_t keys = 0;
};

// Builds a comma-separated list in a fixed order: a field with the system and nullable bits set
// gives "hidden,nullable", one with none of the four bits an empty string. The JSON branch of run
// looks these same words up in the result, so a word changed or added here must be changed there
// as well.
std::string field_flags(const FieldRecord& f) {
  std::string s;
  auto add = [&](const char* word) { s += (s.empty() ? "" : ",") + std::string(word); };
  if (f.flags & D4FIELD_SYSTEM) add("hidden");
  if (f.flags & D4FIELD_NULLABLE) add("nullable");
  if (f.flags & D4FIELD_BINARY) add("binary");
  if (f.flags & D4FIELD_AUTOINC) add("autoincrement");
  return s;
}

// Kinds other than FoxPro and dBASE IV fall through to the dBASE III wording.
const char* memo_kind(MemoKind k) {
  return k == MemoKind::kFoxPro ? "FoxPro memo" : k == MemoKind::kDbase4 ? "dBASE IV memo" : "dBASE III memo";
}

// Type 'B' depends on the dialect: in a Visual FoxPro table it is a double stored in the record
// itself, elsewhere it points into the memo file. The answer decides whether run looks for a memo
// file at all, and so whether a missing one counts as a problem.
bool has_memo_fields() {
  const TableState* t = d4ptr();
  for (int f = 0; f < t->field_count; f++) {
    const char type = t->fields[f].type;
    if (type == 'M' || type == 'G' || type == 'P' || (type == 'B' && d4dialect(t->version) != D4VISUAL_FOXPRO))
      return true;
  }
  return false;
}

// The keys of an open index, counted by a walk that stops after as many steps as the
// file can hold entries (a damaged index cannot make it loop); -1 when it cannot be read.
int64_t count_keys(int16_t x) {
  clear_reports();
  const int16_t top = i4top(x);
  if (top < 0) return -1;
  // A result of 3 from i4top is taken as an index without entries, so there is nothing to walk.
  if (top == 3) return 0;
  const IndexState* s = i3index(x);
  struct stat st;
  // An upper bound on the entries, from the file size in 512-byte blocks: a file of 4096 bytes
  // with 10 keys per block gives 8 * 10 = 80. Both factors are raised to at least 1, so a failed
  // fstat or a zero in the header still leaves a usable limit.
  const int64_t blocks = ::fstat(s->file, &st) == 0 ? std::max<int64_t>(st.st_size / 512, 1) : 1;
  const int64_t limit = blocks * std::max<int16_t>(i3h_keys_per_block(s), 1);
  // The count starts at 1 because i4top already stands on the first key. i4skip returns how far it
  // really moved, and a move shorter than asked means the end was reached: with 3 keys the first
  // skip moves 2, keys becomes 3 and is returned.
  int64_t keys = 1;
  while (keys <= limit) {
    const int32_t moved = i4skip(x, 1 << 20);
    if (moved < 0) return -1;
    keys += moved;
    if (moved < (1 << 20)) return keys;
  }
  // Full-length moves have carried the count past what the file can hold, so the number is not
  // believed.
  return -1;
}

// The .NDX files in the table's directory (any case) that open as indexes of it.
std::vector<IndexInfo> indexes_beside() {
  std::vector<IndexInfo> found;
  const std::string table = table_name();
  const size_t slash = table.find_last_of('/');
  // The directory part of the table's name: "data/cust.dbf" gives "data", "/cust.dbf" gives "/",
  // and a bare "cust.dbf" gives the current directory.
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : table.substr(0, slash);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return found;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    // The length test comes first so that the pointer to the last four characters stays inside the
    // name; a file called just ".ndx" is left out.
    if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".ndx") == 0) names.push_back(n);
  }
  ::closedir(d);
  // readdir promises no order, so sorting keeps the output the same from run to run.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string path = slash == std::string::npos ? n : dir + "/" + n;
    // Reports are cleared before and after the attempt: an index that does not fit this table is
    // expected here and must not surface later as an error of the command.
    clear_reports();
    const int16_t x = i4open(path.c_str());
    clear_reports();
    if (x < 0) continue;  // not an index, or one of another table
    IndexInfo info;
    info.file = index_name(x);
    // One byte longer than the header's field and zero-filled, so an expression that fills the
    // whole field still ends in a zero byte.
    char expression[I4EXPR_SIZE + 1] = {};
    std::memcpy(expression, i3index(x)->header + I4H_EXPR, I4EXPR_SIZE);
    info.expression = expression;
    info.unique = i3h_unique(i3index(x)) != 0;
    info.keys = count_keys(x);
    clear_reports();
    // What is needed has been copied into info by now, since the index state is not to be used
    // after the close.
    i4close(x);
    clear_reports();
    found.push_back(info);
  }
  return found;
}

// Returns the text as a complete JSON string, so callers add no quotes of their own.
std::string json_text(const std::string& s) {
  std::string out;
  json_string(&out, s);
  return out;
}

// Gathers the facts first and prints afterwards. A defect the command can describe goes into
// problems and the work goes on; the early returns print nothing on standard output.
int run(const InfoArgs& a) {
  if (!start_engine()) return kFailed;
  d4lock_mode(0);
  if (open_table_read(a.table) < 0) return kFailed;
  const TableState* t = d4ptr();
  const std::string name = table_name();
  std::vector<std::string> problems;

  // The raw header is read again here because the language driver byte, at offset 29, is taken
  // from it below.
  uint8_t head[32] = {};
  if (u4sys->seek(t->file, 0) != 0 || u4sys->read(t->file, head, sizeof head) != static_cast<int64_t>(sizeof head))
    problems.push_back("its header is shorter than 32 bytes");
  Extent e;
  if (!table_extent(&e)) return kFailed;
  if (e.cut_short()) problems.push_back(cut_short_reason(e));
  if (t->stored_record_length != t->record_length && d4dialect(t->version) == D4DBASE3)
    problems.push_back("the header gives a record length of " + std::to_string(t->stored_record_length) +
                       ", the fields make " + std::to_string(t->record_length));
  // The field's length is in bytes, with one bit per flag: a length of 1 holds 8 bits, so a table
  // needing 9 is reported. A negative null_field means there is no such field.
  if (t->null_field >= 0 && t->null_bits > 8 * t->fields[t->null_field].length)
    problems.push_back("the _NullFlags field holds " + std::to_string(8 * t->fields[t->null_field].length) +
                       " bits, its fields need " + std::to_string(t->null_bits));
  for (int f = 0; f < t->field_count; f++)
    if (const std::string w = unknown_type_warning(f); !w.empty()) problems.push_back(w);
  if (d4dialect(t->version) == D4UNKNOWN) problems.push_back("its version byte names no kind of table dbtk knows");

  const uint8_t ldid = head[29];
  const char* codepage = codepage_for_ldid(ldid);
  MemoFile memo;
  const bool memo_needed = has_memo_fields();
  // The file is opened only if a field needs it. The name is used in messages even after a failed
  // open.
  const bool memo_found = memo_needed && memo.open(d4name(), t->version);
  if (memo_needed && !memo_found) problems.push_back("its memo file " + memo.name() + " is missing");
  // A negative block size stands for an unreadable header, while 0 is a value the header really
  // gives; the two get separate messages.
  if (memo_found && memo.block_size() < 0) problems.push_back("the header of " + memo.name() + " cannot be read");
  if (memo_found && memo.block_size() == 0)
    problems.push_back("the header of " + memo.name() + " gives a block size of 0");
  const std::vector<IndexInfo> indexes = indexes_beside();

  char date[16];
  // The year is stored as an offset from 1900, so 124 prints as 2024. The bytes are not checked as
  // a date: three zeros print as 1900-00-00.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1900 + t->last_update[0], t->last_update[1], t->last_update[2]);
  char version[8];
  std::snprintf(version, sizeof version, "0x%02X", t->version);
  char ldid_text[8];
  std::snprintf(ldid_text, sizeof ldid_text, "0x%02X", ldid);
  std::string out;
  if (a.format == "jsonl") {
    out += "{\"file\":" + json_text(name) + ",\"kind\":" + json_text(table_kind(t->version)) +
           ",\"version\":" + std::to_string(t->version) + ",\"last_update\":" + json_text(date) +
           ",\"header_length\":" + std::to_string(t->header_length) +
           ",\"record_length\":" + std::to_string(t->record_length) +
           ",\"records_counted\":" + std::to_string(e.counted) + ",\"records_present\":" + std::to_string(e.whole) +
           ",\"bytes_after_records\":" + std::to_string(e.rest) +
           ",\"end_of_file_byte\":" + (e.end_mark ? "true" : "false") +
           ",\"code_page\":{\"byte\":" + std::to_string(ldid) +
           ",\"name\":" + (codepage ? json_text(codepage) : "null") + "},\"fields\":[";
    bool first = true;
    for (int f = 0; f < t->field_count; f++) {
      const FieldRecord& fd = t->fields[f];
      out += first ? "{" : ",{";
      first = false;
      std::string flags = "[";
      // Both the list and the word are wrapped in commas so that whole words match: ",nullable,"
      // is found in ",hidden,nullable,".
      for (const std::string& w :
           {std::string("hidden"), std::string("nullable"), std::string("binary"), std::string("autoincrement")})
        if (("," + field_flags(fd) + ",").find("," + w + ",") != std::string::npos)
          flags += (flags.size() > 1 ? "," : "") + json_text(w);
      // The name may fill its array without a closing zero byte, hence the bounded length.
      out += "\"name\":" + json_text(std::string(fd.name, strnlen(fd.name, sizeof fd.name))) +
             ",\"type\":" + json_text(std::string(1, fd.type)) + ",\"length\":" + std::to_string(fd.length) +
             ",\"decimals\":" + std::to_string(fd.decimals) + ",\"flags\":" + flags + "]}";
    }
    out += "],\"memo\":";
    if (!memo_needed)
      out += "null";
    else if (!memo_found)
      out += "{\"file\":" + json_text(memo.name()) + ",\"missing\":true}";
    else
      out += "{\"file\":" + json_text(memo.name()) + ",\"kind\":" + json_text(memo_kind(memo.kind())) +
             ",\"block_size\":" + std::to_string(memo.block_size()) +
             ",\"next_free_block\":" + std::to_string(memo.next_block()) + ",\"missing\":false}";
    out += ",\"indexes\":[";
    // A count of -1 is written as null, so that a reader does not take it for a number.
    for (size_t i = 0; i < indexes.size(); i++)
      out += std::string(i ? "," : "") + "{\"file\":" + json_text(indexes[i].file) +
             ",\"expression\":" + json_text(indexes[i].expression) +
             ",\"unique\":" + (indexes[i].unique ? "true" : "false") +
             ",\"keys\":" + (indexes[i].keys < 0 ? "null" : std::to_string(indexes[i].keys)) + "}";
    out += "],\"problems\":[";
    for (size_t i = 0; i < problems.size(); i++) out += (i ? "," : "") + json_text(problems[i]);
    out += "]}\n";
  } else {
    out += "table:          " + name + "\n";
    out += "kind:           " + table_kind(t->version) + " (version byte " + version + ")\n";
    out += "last update:    " + std::string(date) + "\n";
    out += "header length:  " + with_commas(t->header_length) + " bytes\n";
    out += "record length:  " + with_commas(t->record_length) + " bytes\n";
    out += "records:        " + with_commas(e.counted) + " counted by the header, " + with_commas(e.whole) +
           " whole in the file\n";
    out += "after them:     ";
    // The order of the tests matters: rest also counts the end-of-file byte, so end_mark has to be
    // ruled out before the remainder is called a partial record.
    if (e.rest == 0)
      out += "nothing (no end-of-file byte)\n";
    else if (e.end_mark)
      out += "the end-of-file byte\n";
    else
      out += with_commas(e.rest) + (e.rest == 1 ? " byte" : " bytes") + " of a partial record\n";
    out += "code page:      " + std::string(ldid_text) + " (" + (codepage ? codepage : "none named") + ")\n";
    out += "memo file:      ";
    if (!memo_needed)
      out += "none (no memo fields)\n";
    else if (!memo_found)
      out += memo.name() + " missing\n";
    else
      out += memo.name() + ", " + memo_kind(memo.kind()) + ", block size " + std::to_string(memo.block_size()) +
             ", next free block " + std::to_string(memo.next_block()) + "\n";
    out += "fields:         " + std::to_string(t->field_count) + "\n";
    for (int f = 0; f < t->field_count; f++) {
      const FieldRecord& fd = t->fields[f];
      char line[96];
      // A type byte outside printable ASCII is shown as '?' to keep control bytes off the
      // terminal.
      std::snprintf(line, sizeof line, "  %-10.*s %c %5u %3u", static_cast<int>(strnlen(fd.name, sizeof fd.name)),
                    fd.name, fd.type >= 0x20 && fd.type < 0x7F ? fd.type : '?', fd.length, fd.decimals);
      out += line;
      const std::string flags = field_flags(fd);
      if (!flags.empty()) out += "  " + flags;
      out += "\n";
    }
    out += "indexes:        " + std::to_string(indexes.size()) + "\n";
    for (const IndexInfo& x : indexes)
      out += "  " + x.file + "  " + x.expression + (x.unique ? "  unique" : "") + "  " +
             (x.keys < 0 ? std::string("keys cannot be counted")
                         : with_commas(x.keys) + (x.keys == 1 ? " key" : " keys")) +
             "\n";
    for (const std::string& p : problems) out += "problem:        " + p + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Problems are repeated on standard error in both formats, after the output has been handed to
  // stdout.
  for (const std::string& p : problems) say(name, p);
  // An index whose keys cannot be counted is not in problems, so by itself it leaves the exit
  // status at success.
  return problems.empty() ? kDone : kFailed;
}

}  // namespace

// The parser keeps references to the fields of args and fills them after this function has
// returned; the shared pointer held by the callback keeps them alive until then.
void add_info(CLI::App& app, int* status) {
  auto args = std::make_shared<InfoArgs>();
  auto* sub = app.add_subcommand(
      "info", "Say what a table file is: its kind, counts, code page, fields, memo file and indexes");
  sub->add_option("TABLE", args->table, "The table (.DBF)")->required();
  // Other values are refused while parsing, which lets run treat whatever is not "jsonl" as text.
  sub->add_option("--format", args->format, "text: lines for a person; jsonl: one JSON object")
      ->check(CLI::IsMember({"text", "jsonl"}))
      ->capture_default_str();
  sub->footer(
      "The kind comes from the version byte, the code page from the language driver byte.\n"
      "Indexes are the .NDX files beside the table whose expression fits it. Exit status 1\n"
      "when something is wrong with the file (a table cut short, a memo file missing, ...);\n"
      "each problem is also said on standard error.");
  sub->callback([status, args] { *status = run(*args); });
}

}  // namespace dbtk
