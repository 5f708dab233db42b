// Moving a table into an SQL database: the columns and their SQL types, the values of
// a record as typed cells, the translation of index expressions into SQL index columns,
// and the interface the three targets (SQLite, PostgreSQL, a PostgreSQL script) share.
// The targets never see the table; they get a definition, rows of cells and indexes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/dbtk.h"

namespace dbtk::sql {

// The SQL type of a column. PostgreSQL takes these names as they are; SQLite reads the
// same names into its affinities (TEXT for varchar and text, INTEGER for integer and
// bigint, NUMERIC for numeric, date, boolean and timestamp, REAL for double precision),
// with blob for bytea.
enum class Type { kVarchar, kInteger, kBigint, kNumeric, kDouble, kDate, kBoolean, kText, kTimestamp, kBytea };

struct Column {
  std::string name;  // UTF-8, lower case, unquoted
  int field = -1;    // the table's field (0-based); -1 for the _deleted column
  char letter = 0;   // the field's type letter
  Type type = Type::kText;
  int length = 0;  // varchar(length); numeric(length, decimals)
  int decimals = 0;
};

// The column of a field of the current table by its type letter and sizes: C varchar,
// N integer / bigint / numeric, F and B double precision, D date, L boolean, M text,
// I integer, Y numeric(19,4), T timestamp, G and P bytea. false for a type letter with
// no column (*why says so).
bool column_of(int field, Column* column, std::string* why);
// The type as PostgreSQL spells it ("varchar(10)", "numeric(8,2)") and as SQLite does.
std::string postgres_type(const Column& c);
std::string sqlite_type(const Column& c);
// An identifier in double quotes (inner quotes doubled): every name dbtk writes is
// quoted, so that reserved words and names of any letters work.
std::string quoted(const std::string& name);

// One value of a row.
struct Cell {
  enum class Kind : uint8_t { kNull, kText, kInteger, kReal, kBool, kNumeric, kDate, kTimestamp, kBytes };
  Kind kind = Kind::kNull;
  int64_t integer = 0;  // kInteger; kBool 0 or 1; kDate days since 1970-01-01;
                        // kTimestamp microseconds since 1970-01-01 00:00:00
  double real = 0;      // kReal
  std::string text;     // kText UTF-8; kNumeric its decimal text ("-3.00"); kDate
                        // "YYYY-MM-DD"; kTimestamp "YYYY-MM-DD HH:MM:SS[.ffffff]"; kBytes
};

// Reads the current record into cells, one per column.
class RowReader {
 public:
  // memo nullptr: memo columns are NULL.
  RowReader(const std::vector<Column>& columns, const Encoding& encoding, MemoFile* memo, bool keep_blanks);
  // false when a memo could not be read (*why says which and why); the cells are then
  // incomplete.
  bool read(std::vector<Cell>* cells, std::string* why);
  // Values that do not parse (numbers, impossible dates and times) became NULL: how
  // many, and the records of the first few.
  int64_t bad_values() const { return bad_; }
  const std::vector<int32_t>& bad_records() const { return bad_records_; }

 private:
  void bad();
  const std::vector<Column>& columns_;
  const Encoding& encoding_;
  MemoFile* memo_;
  bool keep_blanks_;
  int64_t bad_ = 0;
  std::vector<int32_t> bad_records_;
  int32_t last_bad_record_ = 0;
};

// Text of a table as UTF-8: ASCII as it is, anything else through the code page.
void utf8_text(const Encoding& encoding, const char* bytes, size_t n, std::string* out);

// An index of the table as SQL index columns, each a quoted column name or an
// expression of one (upper, substr) that both databases accept.
struct Index {
  std::string name;               // the SQL index name, unquoted
  std::vector<std::string> keys;  // index columns, ready to write
  std::vector<bool> expression;   // keys[i] is an expression (PostgreSQL puts it in parentheses)
  bool unique = false;
};
// Translates a compiled index expression (the engine's postfix code) into index
// columns over the columns of the fields: a field, UPPER(x), SUBSTR(x, m, n) with
// constants, DTOS(date field) (the date column, which sorts as its text), STR(number
// field, ...) (the number column), and texts joined by + (one index column each, which
// sort as their joined key does). false when anything else appears.
bool translate_index(const uint8_t* compiled, const std::vector<Column>& columns, std::vector<std::string>* keys,
                     std::vector<bool>* expression);
// The expression text kept at the head of compiled code.
std::string expression_text(const uint8_t* compiled);

// The table as the target creates it.
struct TableDef {
  std::string schema;  // PostgreSQL only; empty: the search path's
  std::string name;
  std::vector<Column> columns;
  bool replace = false;
};

// A database that receives the table. Nothing is visible there until commit(); a
// target destroyed before that leaves the database as it was. Each step returns false
// after saying why (naming the target).
class Target {
 public:
  virtual ~Target() = default;
  // Connects or opens, begins the one transaction, drops the table when replacing
  // (else refuses an existing one), creates it and gets ready for rows.
  virtual bool begin(const TableDef& table) = 0;
  virtual bool row(const std::vector<Cell>& cells) = 0;
  // After the last row.
  virtual bool end_rows() = 0;
  virtual bool create_index(const Index& index) = 0;
  virtual bool commit() = 0;
  // The target as messages name it (never with a password).
  virtual std::string shown() const = 0;
};

// sqlite:FILE: a new file is made beside FILE and put in its place at commit; an
// existing database gets the table in one transaction.
std::unique_ptr<Target> sqlite_target(const std::string& file);
// A libpq connection string (a postgresql:// URI or keyword=value words); the PG*
// environment variables fill in the rest.
std::unique_ptr<Target> postgres_target(const std::string& connection);
// sql:FILE or sql:- (standard output): a script for psql that does it all in one
// transaction.
std::unique_ptr<Target> script_target(const std::string& file);

// A connection string as messages may show it: the password of a URI or of a
// password= word left out.
std::string without_password(const std::string& connection);

// After catch_interrupts(), SIGINT (Ctrl-C) and SIGTERM set a flag instead of ending
// the program, so that the export stops and the target rolls back; interrupted() reads it.
void catch_interrupts();
bool interrupted();

}  // namespace dbtk::sql
