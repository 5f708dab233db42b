// Small table files for expression tests: a writer of the table file format and a
// fixture that opens such tables in a fresh engine.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine_test.h"

struct FieldSpec {
  std::string name;
  char type;
  int length;
  int decimals;
};

// Writes a table file: header, descriptors, 0x0D, the records (each given with its
// deletion flag and padded with blanks to the record length) and the 0x1A end byte.
void write_table(const std::string& file, const std::vector<FieldSpec>& fields,
                 const std::vector<std::string>& records = {});

// One evaluated result, copied out of the work buffer.
struct Value {
  char type = 0;
  std::string bytes;
  double number() const;    // 'N' and 'd'
  int16_t logical() const;  // 'L'
};

class ExprTest : public EngineTest {
 protected:
  // PEOPLE.DBF (opened last, so current) and CUST.DBF.
  void SetUp() override;
  // Puts bytes (deletion flag first) into the current record buffer of table handle t.
  void set_record(const std::string& bytes, int16_t t = -1);
  // Writes bytes (blank-padded to the field's length) into a field of the current record.
  void put(const std::string& field, const std::string& bytes);
  // Compiles text; the compiled bytes, or empty after a failure.
  std::vector<uint8_t> compile(const std::string& text);
  // Compiles and evaluates in the form f (e4vary, e4value or e4key); type 0 on failure.
  Value eval(const std::string& text, uint8_t* (*form)(const uint8_t*));
  int16_t people = -1, cust = -1;
};

// Record bytes of PEOPLE: NAME C10, AMOUNT N8.2, BIRTH D, FLAG L, P Q R X N5, A B L,
// DATE D, LONG C100, COUNT N3.
std::string people_record(const std::string& name = "", const std::string& amount = "", const std::string& birth = "",
                          char flag = ' ');
