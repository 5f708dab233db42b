// Small table files for expression tests: a writer of the table file format and a
// fixture that opens such tables in a fresh engine.
#include "table_fixture.h"

#include <cstring>

#include "expr/expr.h"
#include "table/table.h"

void write_table(const std::string& file, const std::vector<FieldSpec>& fields,
                 const std::vector<std::string>& records) {
  // Starts at 1 for the deletion flag, which precedes the fields in each record.
  int record_length = 1;
  for (const auto& f : fields) record_length += f.length;
  // One 32-byte block for the table, one per field and the closing 0x0D: two fields give 97, the
  // offset of the first record.
  const int header_length = 32 + 32 * static_cast<int>(fields.size()) + 1;
  std::string bytes(32, '\0');
  // Stores a 16-bit value low byte first, whatever the byte order of the machine.
  auto put16 = [&](size_t at, int v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  };
  bytes[0] = 3;
  // A fixed date keeps the written bytes the same from run to run.
  bytes[1] = 88;
  bytes[2] = 12;
  bytes[3] = 31;
  put16(4, static_cast<int>(records.size()));
  put16(8, header_length);
  put16(10, record_length);
  for (const auto& f : fields) {
    std::string d(32, '\0');
    std::memcpy(d.data(), f.name.data(), f.name.size() < 11 ? f.name.size() : 11);
    d[11] = f.type;
    d[16] = static_cast<char>(f.length & 0xFF);
    // Character fields use the decimals byte as the high byte of their length: 300 is stored as 44
    // and 1.
    d[17] = static_cast<char>(f.type == 'C' ? (f.length >> 8) : f.decimals);
    bytes += d;
  }
  bytes += '\x0D';
  // Taken by value, because the padding changes the record.
  for (std::string r : records) {
    r.resize(static_cast<size_t>(record_length), ' ');
    bytes += r;
  }
  bytes += '\x1A';
  write_file(file, bytes);
}

double Value::number() const {
  double d = 0;
  // Copied rather than cast, since the string's bytes need not be aligned for a double. Any other
  // size, such as that of a failed evaluation, gives 0.
  if (bytes.size() == 8) std::memcpy(&d, bytes.data(), 8);
  return d;
}

int16_t Value::logical() const {
  int16_t v = 0;
  if (bytes.size() == 2) std::memcpy(&v, bytes.data(), 2);
  return v;
}

namespace {
// Cuts text that is too long; otherwise right puts the blanks in front: "12.50" to 8 becomes three
// blanks and the number.
std::string pad(std::string s, size_t n, bool right) {
  if (s.size() >= n) return s.substr(0, n);
  return right ? std::string(n - s.size(), ' ') + s : s + std::string(n - s.size(), ' ');
}
}  // namespace

// Covers only the flag and the first four fields, 1 + 10 + 8 + 8 + 1 = 28 bytes; the callers'
// resize fills the rest with blanks.
std::string people_record(const std::string& name, const std::string& amount, const std::string& birth, char flag) {
  return " " + pad(name, 10, false) + pad(amount, 8, true) + pad(birth, 8, false) + flag;
}

void ExprTest::SetUp() {
  write_table("CUST.DBF", {{"ID", 'N', 4, 0}, {"NAME", 'C', 12, 0}}, {" 1   ACME CORP", " 2   BETA LTD"});
  write_table("PEOPLE.DBF",
              {{"NAME", 'C', 10, 0},
               {"AMOUNT", 'N', 8, 2},
               {"BIRTH", 'D', 8, 0},
               {"FLAG", 'L', 1, 0},
               {"P", 'N', 5, 0},
               {"Q", 'N', 5, 0},
               {"R", 'N', 5, 0},
               {"X", 'N', 5, 0},
               {"A", 'L', 1, 0},
               {"B", 'L', 1, 0},
               {"DATE", 'D', 8, 0},
               {"LONG", 'C', 100, 0},
               {"COUNT", 'F', 3, 0},
               {"NOTES", 'M', 10, 0}},
              {people_record("SMITH", "12.50", "19880229", 'T'), people_record("JONES"), people_record("BROWN")});
  cust = d4open("CUST");
  // Opened second so that names without an alias are looked up in PEOPLE.
  people = d4open("PEOPLE");
  ASSERT_GE(cust, 0);
  ASSERT_GE(people, 0);
  ASSERT_EQ(g_engine.current, people);
  rec.clear();
}

void ExprTest::set_record(const std::string& bytes, int16_t t) {
  TableState* table = d3table(t < 0 ? people : t);
  ASSERT_NE(table, nullptr);
  std::string r = bytes;
  // Also cuts a longer text, so the copy cannot run past the record buffer.
  r.resize(table->record_length, ' ');
  std::memcpy(table->record, r.data(), r.size());
}

void ExprTest::put(const std::string& field, const std::string& bytes) {
  int32_t ref = f4ref(field.c_str());
  ASSERT_NE(ref, -1) << field;
  // Takes apart the reference from f4ref: index in the low half, table handle in the high half.
  auto index = static_cast<int16_t>(ref & 0xFFFF);
  auto table = static_cast<int16_t>(ref >> 16);
  TableState* t = d3table(table);
  std::string b = bytes;
  b.resize(t->fields[index].length, ' ');
  std::memcpy(f4ptr(index, table), b.data(), b.size());
}

std::vector<uint8_t> ExprTest::compile(const std::string& text) {
  uint8_t* code = nullptr;
  int16_t n = e4parse(text.c_str(), &code);
  if (n < 0) return {};
  // n is the byte count; the bytes are copied before the engine's buffer is freed.
  std::vector<uint8_t> out(code, code + n);
  u4free(code);
  return out;
}

Value ExprTest::eval(const std::string& text, uint8_t* (*form)(const uint8_t*)) {
  uint8_t* code = nullptr;
  if (e4parse(text.c_str(), &code) < 0) return {};
  Value v;
  uint8_t* result = form(code);
  // A null result leaves type at 0, and the code is still freed below.
  if (result != nullptr) {
    // Type and length are those of the evaluation just made, so they are read before any other
    // engine call.
    v.type = e4type();
    v.bytes.assign(reinterpret_cast<const char*>(result), static_cast<size_t>(e4length()));
  }
  u4free(code);
  return v;
}
