// The script target: a PostgreSQL script for psql that creates the table, loads the
// rows through COPY ... FROM stdin (text format) and makes the indexes, all in one
// transaction that psql stops at the first error. A script file is written beside its
// name and renamed into place at the end, so that a failure leaves the old file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "export/export.h"

namespace dbtk::sql {
namespace {

// A value in COPY's text format: backslash, tab, newline and carriage return escaped.
void copy_text(std::string* out, const std::string& s) {
  for (char c : s) {
    switch (c) {
      case '\\': *out += "\\\\"; break;
      case '\t': *out += "\\t"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      default: *out += c;
    }
  }
}

class Script : public Target {
 public:
  explicit Script(const std::string& file) : file_(file) {}
  ~Script() override {
    if (out_ && out_ != stdout) std::fclose(out_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }

  std::string shown() const override { return file_ == "-" ? "standard output" : file_; }

  bool begin(const TableDef& table) override {
    if (file_ == "-") {
      out_ = stdout;
    } else {
      temporary_ = file_ + ".dbtk-XXXXXX";
      const int fd = ::mkstemp(temporary_.data());
      if (fd < 0) {
        temporary_.clear();
        say(file_, std::string("cannot be created: ") + std::strerror(errno));
        return false;
      }
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd, 0666 & ~mask);
      out_ = ::fdopen(fd, "w");
    }
    name_ = (table.schema.empty() ? "" : quoted(table.schema) + ".") + quoted(table.name);
    buffer_ =
        "\\set ON_ERROR_STOP on\n"
        "SET client_encoding = 'UTF8';\n"
        "BEGIN;\n";
    if (table.replace) buffer_ += "DROP TABLE IF EXISTS " + name_ + ";\n";
    buffer_ += "CREATE TABLE " + name_ + " (\n";
    std::string names;
    for (size_t k = 0; k < table.columns.size(); k++) {
      buffer_ += "  " + quoted(table.columns[k].name) + " " + postgres_type(table.columns[k]) +
                 (k + 1 < table.columns.size() ? ",\n" : "\n");
      names += (k ? ", " : "") + quoted(table.columns[k].name);
    }
    buffer_ += ");\nCOPY " + name_ + " (" + names + ") FROM stdin;\n";
    return flush(false);
  }

  bool row(const std::vector<Cell>& cells) override {
    for (size_t k = 0; k < cells.size(); k++) {
      if (k) buffer_ += '\t';
      const Cell& c = cells[k];
      char number[32];
      switch (c.kind) {
        case Cell::Kind::kNull: buffer_ += "\\N"; break;
        case Cell::Kind::kBool: buffer_ += c.integer ? 't' : 'f'; break;
        case Cell::Kind::kInteger: {
          const auto r = std::to_chars(number, number + sizeof number, c.integer);
          buffer_.append(number, r.ptr);
          break;
        }
        case Cell::Kind::kReal: {
          const auto r = std::to_chars(number, number + sizeof number, c.real);
          buffer_.append(number, r.ptr);
          break;
        }
        case Cell::Kind::kBytes: {
          static const char hex[] = "0123456789abcdef";
          buffer_ += "\\\\x";
          for (unsigned char b : c.text) {
            buffer_ += hex[b >> 4];
            buffer_ += hex[b & 15];
          }
          break;
        }
        default: copy_text(&buffer_, c.text);
      }
    }
    buffer_ += '\n';
    return buffer_.size() < (1 << 16) || flush(false);
  }

  bool end_rows() override {
    buffer_ += "\\.\n";
    return flush(false);
  }

  bool create_index(const Index& index) override {
    buffer_ += std::string(index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + quoted(index.name) + " ON " +
               name_ + " (";
    for (size_t k = 0; k < index.keys.size(); k++)
      buffer_ += (k ? ", " : "") + (index.expression[k] ? "(" + index.keys[k] + ")" : index.keys[k]);
    buffer_ += ");\n";
    return flush(false);
  }

  bool commit() override {
    if (interrupted()) {
      say(shown(), "interrupted; nothing was written");
      return false;
    }
    buffer_ += "COMMIT;\n";
    if (!flush(true)) return false;
    if (out_ == stdout) return true;
    const int fd = ::fileno(out_);
    const bool synced = ::fsync(fd) == 0;
    const bool closed = std::fclose(out_) == 0;
    out_ = nullptr;
    if (!synced || !closed || ::rename(temporary_.c_str(), file_.c_str()) != 0) {
      say(file_, std::string("cannot be written: ") + std::strerror(errno));
      return false;
    }
    temporary_.clear();
    return true;
  }

 private:
  bool flush(bool last) {
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size() || (last && std::fflush(out_) != 0)) {
      say(shown(), std::string("cannot be written: ") + std::strerror(errno));
      return false;
    }
    buffer_.clear();
    return true;
  }

  std::string file_;
  std::string temporary_;
  std::string name_;  // the table, quoted (with its schema)
  std::string buffer_;
  FILE* out_ = nullptr;
};

}  // namespace

std::unique_ptr<Target> script_target(const std::string& file) { return std::make_unique<Script>(file); }

}  // namespace dbtk::sql
