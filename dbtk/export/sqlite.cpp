// The SQLite target. A database that does not exist yet is built in a new file beside
// the name (no journal, no syncs while it is built: nobody else sees it), synced and
// then linked into place, so that a failure or an interrupt leaves no file; an existing
// database gets the table in one transaction, rolled back on failure. Rows go in
// through one prepared INSERT.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "export/export.h"

namespace dbtk::sql {
namespace {

class Sqlite : public Target {
 public:
  explicit Sqlite(const std::string& file) : file_(file) {}
  ~Sqlite() override {
    if (insert_) sqlite3_finalize(insert_);
    if (db_) {
      if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db_);
    }
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }

  std::string shown() const override { return file_; }

  bool begin(const TableDef& table) override {
    table_ = quoted(table.name);
    struct stat st;
    const bool exists = ::stat(file_.c_str(), &st) == 0;
    std::string open_name = file_;
    if (!exists) {
      if (errno != ENOENT) return say_errno("cannot be opened");
      temporary_ = file_ + ".dbtk-XXXXXX";
      const int fd = ::mkstemp(temporary_.data());
      if (fd < 0) {
        temporary_.clear();
        return say_errno("cannot be created");
      }
      // The permissions a new file gets, as the database library would give them.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd, 0666 & ~mask);
      ::close(fd);
      open_name = temporary_;
    } else if (S_ISDIR(st.st_mode)) {
      say(file_, "is a directory");
      return false;
    }
    if (sqlite3_open_v2(open_name.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      return failed("cannot be opened");
    sqlite3_busy_timeout(db_, 5000);
    // A fresh file is nobody's until it is linked into place: it needs neither a
    // journal nor syncs. An existing database keeps its journal; its last sync is the
    // commit's.
    const char* settings = temporary_.empty()
                               ? "PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536; PRAGMA temp_store=MEMORY"
                               : "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE; "
                                 "PRAGMA cache_size=-65536; PRAGMA temp_store=MEMORY";
    if (!exec(settings) || !exec("BEGIN IMMEDIATE")) return false;
    sqlite3_stmt* probe = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT type FROM sqlite_schema WHERE lower(name) = lower(?1)", -1, &probe, nullptr) !=
        SQLITE_OK)
      return failed("cannot be read");
    sqlite3_bind_text(probe, 1, table.name.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(probe);
    const std::string kind = rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(probe, 0)) : "";
    sqlite3_finalize(probe);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failed("cannot be read");
    if (!kind.empty() && (kind != "table" || !table.replace)) {
      say(file_, kind == "table" ? "table \"" + table.name + "\" already exists (--replace drops it)"
                                 : "the name \"" + table.name + "\" is taken by an " + kind);
      return false;
    }
    if (!kind.empty() && !exec("DROP TABLE " + table_)) return false;
    std::string create = "CREATE TABLE " + table_ + " (";
    std::string insert = "INSERT INTO " + table_ + " VALUES (";
    for (size_t k = 0; k < table.columns.size(); k++) {
      create += (k ? ", " : "") + quoted(table.columns[k].name) + " " + sqlite_type(table.columns[k]);
      insert += k ? ", ?" : "?";
    }
    if (!exec(create + ")")) return false;
    if (sqlite3_prepare_v2(db_, (insert + ")").c_str(), -1, &insert_, nullptr) != SQLITE_OK)
      return failed("cannot take the rows");
    return true;
  }

  bool row(const std::vector<Cell>& cells) override {
    for (size_t k = 0; k < cells.size(); k++) {
      const Cell& c = cells[k];
      const int at = static_cast<int>(k) + 1;
      switch (c.kind) {
        case Cell::Kind::kNull: sqlite3_bind_null(insert_, at); break;
        case Cell::Kind::kInteger:
        case Cell::Kind::kBool: sqlite3_bind_int64(insert_, at, c.integer); break;
        case Cell::Kind::kReal: sqlite3_bind_double(insert_, at, c.real); break;
        case Cell::Kind::kBytes: sqlite3_bind_blob64(insert_, at, c.text.data(), c.text.size(), SQLITE_STATIC); break;
        default: sqlite3_bind_text64(insert_, at, c.text.data(), c.text.size(), SQLITE_STATIC, SQLITE_UTF8);
      }
    }
    const int rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (rc != SQLITE_DONE) return failed("the rows cannot be written");
    return true;
  }

  bool end_rows() override {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    return true;
  }

  bool create_index(const Index& index) override {
    std::string sql = std::string(index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + quoted(index.name) +
                      " ON " + table_ + " (";
    for (size_t k = 0; k < index.keys.size(); k++) sql += (k ? ", " : "") + index.keys[k];
    return exec(sql + ")");
  }

  bool commit() override {
    if (interrupted()) {
      say(file_, "interrupted; nothing was written");
      return false;
    }
    if (!exec("COMMIT", "cannot be written")) return false;
    committed_ = true;
    if (temporary_.empty()) return true;
    if (sqlite3_close(db_) != SQLITE_OK) return failed("cannot be written");
    db_ = nullptr;
    // The whole file on the disk before its name appears; link refuses a name that
    // another program took meanwhile.
    const int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
      if (fd >= 0) ::close(fd);
      return say_errno("cannot be written");
    }
    ::close(fd);
    if (::link(temporary_.c_str(), file_.c_str()) != 0)
      return say_errno(errno == EEXIST ? "was made by another program meanwhile; nothing was written"
                                       : "cannot be created");
    ::unlink(temporary_.c_str());
    temporary_.clear();
    const size_t slash = file_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file_.substr(0, slash);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return true;
  }

 private:
  bool exec(const std::string& sql, const std::string& what = "") {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    return failed(what);
  }
  // Says the database's own reason.
  bool failed(const std::string& what) {
    std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
    // A failed read or write: the system's reason too ("disk I/O error: No space left on device").
    if (db_ && sqlite3_system_errno(db_) != 0) reason += std::string(": ") + std::strerror(sqlite3_system_errno(db_));
    say(file_, what.empty() ? reason : what + ": " + reason);
    return false;
  }
  bool say_errno(const std::string& what) {
    say(file_, what + ": " + std::strerror(errno));
    return false;
  }

  std::string file_;
  std::string temporary_;  // the new file being built, until it is linked into place
  std::string table_;      // quoted
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  bool committed_ = false;
};

}  // namespace

std::unique_ptr<Target> sqlite_target(const std::string& file) { return std::make_unique<Sqlite>(file); }

}  // namespace dbtk::sql
