// The PostgreSQL target: one transaction that creates the table, loads the rows
// through COPY ... FROM STDIN in the binary format (each value in the server's own
// wire form, so the server parses nothing) and makes the indexes. Until COMMIT nobody
// else sees the table; a lost connection or an interrupt rolls it all back.
#include <libpq-fe.h>

#include <cstring>
#include <string>
#include <vector>

#include "export/export.h"

namespace dbtk::sql {
namespace {

// Days and microseconds from 1970-01-01 to 2000-01-01, the server's epoch.
constexpr int64_t kEpochDays = 10957;

void put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v));
}
void put32(std::string* out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v));
}
void put64(std::string* out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v >> 32));
  put32(out, static_cast<uint32_t>(v));
}

// A decimal text ("-123.45") in the binary form of numeric: digit count, weight of
// the first base-10000 digit, sign, display scale, then the digits.
void put_numeric(std::string* out, const std::string& text) {
  const bool negative = !text.empty() && text[0] == '-';
  const size_t start = negative ? 1 : 0;
  const size_t point = text.find('.');
  const std::string whole = text.substr(start, point == std::string::npos ? std::string::npos : point - start);
  const std::string frac = point == std::string::npos ? "" : text.substr(point + 1);
  // Whole digits padded on the left, fraction digits on the right, to groups of four.
  const std::string w = std::string((4 - whole.size() % 4) % 4, '0') + whole;
  const std::string f = frac + std::string((4 - frac.size() % 4) % 4, '0');
  std::vector<uint16_t> digits;
  for (size_t i = 0; i < w.size(); i += 4) digits.push_back(static_cast<uint16_t>(std::stoi(w.substr(i, 4))));
  for (size_t i = 0; i < f.size(); i += 4) digits.push_back(static_cast<uint16_t>(std::stoi(f.substr(i, 4))));
  int weight = static_cast<int>(w.size() / 4) - 1;
  size_t first = 0;
  while (first < digits.size() && digits[first] == 0) {
    first++;
    weight--;
  }
  size_t last = digits.size();
  while (last > first && digits[last - 1] == 0) last--;
  const size_t n = last - first;
  put32(out, static_cast<uint32_t>(8 + 2 * n));
  put16(out, static_cast<uint16_t>(n));
  put16(out, static_cast<uint16_t>(n == 0 ? 0 : weight));
  put16(out, negative && n > 0 ? 0x4000 : 0);
  put16(out, static_cast<uint16_t>(frac.size()));
  for (size_t i = first; i < last; i++) put16(out, digits[i]);
}

class Postgres : public Target {
 public:
  explicit Postgres(const std::string& connection) : connection_(connection), shown_(without_password(connection)) {
    if (shown_.empty()) shown_ = "PostgreSQL";
  }
  ~Postgres() override {
    if (conn_) PQfinish(conn_);  // an open transaction ends with the connection, undone
  }

  std::string shown() const override { return shown_; }

  bool begin(const TableDef& table) override {
    column_types_.clear();
    for (const Column& c : table.columns) column_types_.push_back(c.type);
    conn_ = PQconnectdb(connection_.c_str());
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) return failed("cannot be reached");
    name_ = (table.schema.empty() ? "" : quoted(table.schema) + ".") + quoted(table.name);
    if (!exec("SET client_encoding = 'UTF8'") || !exec("BEGIN")) return false;
    // An existing table is named before anything is tried.
    const std::string probe = "SELECT to_regclass('" + escape(name_) + "') IS NOT NULL";
    PGresult* r = PQexec(conn_, probe.c_str());
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    const bool exists = ok && std::strcmp(PQgetvalue(r, 0, 0), "t") == 0;
    PQclear(r);
    if (!ok) return failed("cannot be read");
    if (exists && !table.replace) {
      say(shown_, "table " + shown_name(table) + " already exists (--replace drops it)");
      return false;
    }
    if (exists && !exec("DROP TABLE " + name_)) return false;
    std::string create = "CREATE TABLE " + name_ + " (";
    std::string names;
    for (size_t k = 0; k < table.columns.size(); k++) {
      create += (k ? ", " : "") + quoted(table.columns[k].name) + " " + postgres_type(table.columns[k]);
      names += (k ? ", " : "") + quoted(table.columns[k].name);
    }
    if (!exec(create + ")")) return false;
    r = PQexec(conn_, ("COPY " + name_ + " (" + names + ") FROM STDIN (FORMAT binary)").c_str());
    const bool copying = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!copying) return failed("");
    buffer_.assign("PGCOPY\n\377\r\n\0", 11);
    put32(&buffer_, 0);  // flags
    put32(&buffer_, 0);  // header extension length
    return true;
  }

  bool row(const std::vector<Cell>& cells) override {
    put16(&buffer_, static_cast<uint16_t>(cells.size()));
    for (const Cell& c : cells) {
      switch (c.kind) {
        case Cell::Kind::kNull: put32(&buffer_, 0xFFFFFFFF); break;
        case Cell::Kind::kBool:
          put32(&buffer_, 1);
          buffer_ += static_cast<char>(c.integer ? 1 : 0);
          break;
        case Cell::Kind::kInteger:
          if (column_types_[&c - cells.data()] == Type::kInteger) {
            put32(&buffer_, 4);
            put32(&buffer_, static_cast<uint32_t>(c.integer));
          } else {
            put32(&buffer_, 8);
            put64(&buffer_, static_cast<uint64_t>(c.integer));
          }
          break;
        case Cell::Kind::kReal: {
          uint64_t bits;
          std::memcpy(&bits, &c.real, sizeof bits);
          put32(&buffer_, 8);
          put64(&buffer_, bits);
          break;
        }
        case Cell::Kind::kNumeric: put_numeric(&buffer_, c.text); break;
        case Cell::Kind::kDate:
          put32(&buffer_, 4);
          put32(&buffer_, static_cast<uint32_t>(c.integer - kEpochDays));
          break;
        case Cell::Kind::kTimestamp:
          put32(&buffer_, 8);
          put64(&buffer_, static_cast<uint64_t>(c.integer - kEpochDays * 86400 * 1000000));
          break;
        default: put32(&buffer_, static_cast<uint32_t>(c.text.size())); buffer_ += c.text;
      }
    }
    // Small pieces keep the server busy while the next rows are made: a large one
    // leaves it waiting while the client fills it.
    return buffer_.size() < (1 << 15) || send();
  }

  bool end_rows() override {
    put16(&buffer_, 0xFFFF);
    if (!send()) return false;
    if (PQputCopyEnd(conn_, nullptr) != 1) return failed("the rows cannot be sent");
    return result("the rows cannot be loaded");
  }

  bool create_index(const Index& index) override {
    std::string sql = std::string(index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + quoted(index.name) +
                      " ON " + name_ + " (";
    for (size_t k = 0; k < index.keys.size(); k++)
      sql += (k ? ", " : "") + (index.expression[k] ? "(" + index.keys[k] + ")" : index.keys[k]);
    return exec(sql + ")");
  }

  bool commit() override {
    if (interrupted()) {
      say(shown_, "interrupted; nothing was written");
      return false;
    }
    return exec("COMMIT");
  }

 private:
  static std::string shown_name(const TableDef& t) {
    return "\"" + (t.schema.empty() ? "" : t.schema + ".") + t.name + "\"";
  }
  static std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\'') out += '\'';
      out += c;
    }
    return out;
  }
  bool send() {
    if (interrupted()) {
      PQputCopyEnd(conn_, "interrupted");
      say(shown_, "interrupted; nothing was written");
      return false;
    }
    if (PQputCopyData(conn_, buffer_.data(), static_cast<int>(buffer_.size())) != 1) {
      failed("the rows cannot be sent");
      return false;
    }
    buffer_.clear();
    return true;
  }
  // The outcome of the command that ran: true when it succeeded.
  bool result(const std::string& what) {
    bool ok = true;
    std::string reason;
    while (PGresult* r = PQgetResult(conn_)) {
      const ExecStatusType s = PQresultStatus(r);
      if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK && ok) {
        ok = false;
        reason = PQresultErrorMessage(r);
      }
      PQclear(r);
    }
    if (ok) return true;
    return failed(what, reason);
  }
  bool exec(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const ExecStatusType s = PQresultStatus(r);
    const std::string reason = r ? PQresultErrorMessage(r) : "";
    PQclear(r);
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) return true;
    return failed("", reason);
  }
  // Says the server's or the library's reason, on one line.
  bool failed(const std::string& what, std::string reason = "") {
    if (reason.empty()) reason = conn_ ? PQerrorMessage(conn_) : "out of memory";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    for (char& c : reason)
      if (c == '\n' || c == '\t') c = ' ';
    for (size_t at; (at = reason.find("  ")) != std::string::npos;) reason.erase(at, 1);
    if (reason.rfind("ERROR:  ", 0) == 0) reason.erase(0, 8);
    say(shown_, what.empty() ? reason : what + ": " + reason);
    return false;
  }

  std::string connection_;
  std::string shown_;
  std::string name_;
  std::string buffer_;
  std::vector<Type> column_types_;  // for the width of integers
  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<Target> postgres_target(const std::string& connection) {
  return std::make_unique<Postgres>(connection);
}

}  // namespace dbtk::sql
