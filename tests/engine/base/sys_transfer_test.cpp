// File transfers of the POSIX layer: positions kept per handle, reads served from
// read-ahead windows, writes held between stream calls, and neither ever showing
// bytes older than what the locking protocol promises, checked against a model file
// and with second processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine_test.h"
#include "index/sort.h"
#include "process.h"
#include "table/table.h"

namespace {

constexpr int32_t L = U4LOCK_OFFSET;

// A table of one field NAME C 10: header 65 bytes, records of 11.
std::string name_table(int records) {
  std::string h(32, '\0');
  h[0] = 3;
  h[8] = 65;
  h[10] = 11;
  std::string f(32, '\0');
  f.replace(0, 4, "NAME");
  f[11] = 'C';
  f[16] = 10;
  std::string t = h + f + "\r";
  for (int i = 1; i <= records; i++) {
    std::string name = "R" + std::to_string(100000 + i);
    t += " " + name + std::string(10 - name.size(), ' ');
  }
  return t + "\x1a";
}

std::string field_of_current() {
  TableState* t = d4ptr();
  return std::string(reinterpret_cast<const char*>(t->record) + 1, 10);
}

class TransferTest : public EngineTest {};

// The bytes of a file as another reader finds them, without the layer.
std::string raw_bytes(const char* name) { return read_file(name); }

// Two handles on one file and one on another, driven at random by seeks, reads of
// every size (runs of small sequential reads among them, which is what makes the
// layer read ahead), writes (held back now and then, between stream calls), length
// changes and lock calls; every read must give exactly the bytes a plain file would,
// every position must be where a plain file's would be, and after a lock call another
// reader must find the file as the model has it.
TEST_F(TransferTest, TransfersAgreeWithAModelFile) {
  std::mt19937 gen(20261222);
  std::string model[2];
  for (int f = 0; f < 2; f++) {
    model[f].resize(300000);
    for (char& c : model[f]) c = static_cast<char>(gen());
    write_file(f == 0 ? "A.BIN" : "B.BIN", model[f]);
  }
  struct H {
    int fd;
    int file;
    int64_t position;
  } handles[3] = {{u4sys->open("A.BIN"), 0, 0}, {u4sys->open("A.BIN"), 0, 0}, {u4sys->open("B.BIN"), 1, 0}};
  for (const H& h : handles) ASSERT_GE(h.fd, 0);
  std::vector<uint8_t> buf(100000);
  size_t current = 0;
  for (int step = 0; step < 20000; step++) {
    SCOPED_TRACE(step);
    if (gen() % 16 == 0) current = gen() % 3;  // a handle is used for a while
    H& h = handles[current];
    std::string& m = model[h.file];
    int op = static_cast<int>(gen() % 100);
    if (op < 8) {
      h.position = static_cast<int64_t>(gen() % (m.size() + 2000));
      ASSERT_EQ(u4sys->seek(h.fd, h.position), h.position);
    } else if (op < 90) {
      // Mostly small pieces, in runs; now and then a large one.
      size_t count = op < 85 ? 1 + gen() % 600 : 1 + gen() % buf.size();
      int64_t got = u4sys->read(h.fd, buf.data(), count);
      int64_t want = h.position >= static_cast<int64_t>(m.size())
                         ? 0
                         : std::min<int64_t>(static_cast<int64_t>(count), static_cast<int64_t>(m.size()) - h.position);
      ASSERT_EQ(got, want);
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(got)),
                m.substr(static_cast<size_t>(std::min<int64_t>(h.position, static_cast<int64_t>(m.size()))),
                         static_cast<size_t>(got)));
      h.position += got;
    } else if (op < 97) {
      size_t count = 1 + gen() % 3000;
      std::string bytes(count, '\0');
      for (char& c : bytes) c = static_cast<char>(gen());
      ASSERT_EQ(u4sys->write(h.fd, bytes.data(), count), static_cast<int64_t>(count));
      size_t at = static_cast<size_t>(h.position);
      if (m.size() < at + count) m.resize(at + count, '\0');  // a gap reads as zeros
      m.replace(at, count, bytes);
      h.position += static_cast<int64_t>(count);
    } else if (op < 99) {
      ASSERT_EQ(u4sys->stream(h.fd, gen() % 2 == 0), 0);
    } else if (gen() % 2 == 0) {
      size_t length = 250000 + gen() % 100000;
      ASSERT_EQ(u4sys->set_length(h.fd, static_cast<int64_t>(length)), 0);
      m.resize(length, '\0');
    } else {
      ASSERT_EQ(u4sys->lock(h.fd, L, 1, false), 0);
      ASSERT_EQ(raw_bytes(h.file == 0 ? "A.BIN" : "B.BIN"), m);
      ASSERT_EQ(u4sys->unlock(h.fd, L, 1), 0);
    }
    ASSERT_EQ(u3tell(h.fd), h.position);
    if (step % 50 == 0) {
      ASSERT_EQ(u4sys->length(h.fd), static_cast<int64_t>(m.size()));
    }
  }
  for (const H& h : handles) EXPECT_EQ(u4sys->close(h.fd), 0);
  EXPECT_EQ(read_file("A.BIN"), model[0]);
  EXPECT_EQ(read_file("B.BIN"), model[1]);
}

// Descriptors the layer did not open (a pipe here, a terminal or standard output in
// use) are read and written as streams.
TEST_F(TransferTest, DescriptorsOpenedElsewherePassThrough) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(u4sys->write(p[1], "abcdef", 6), 6);
  char got[8] = {};
  EXPECT_EQ(u4sys->read(p[0], got, 3), 3);
  EXPECT_EQ(u4sys->read(p[0], got + 3, 3), 3);
  EXPECT_EQ(std::string(got), "abcdef");
  close(p[0]);
  close(p[1]);
}

// A scan reads the table record by record while another process changes records
// under its record locks, between two stretches of the scan: with each record locked
// as it is read, and under the whole-file lock (taken for each stretch), which lets
// the layer read ahead. The second stretch sees every byte the other process wrote.
TEST_F(TransferTest, AnotherProcessWritesDuringAScan) {
  const int32_t changed[] = {201, 202, 260, 399, 5};
  for (bool whole_file : {false, true}) {
    SCOPED_TRACE(whole_file ? "whole-file lock" : "record locks");
    u4reset_all();
    write_file("T.DBF", name_table(400));
    ASSERT_GE(d4open("t"), 0);
    if (whole_file) {
      ASSERT_EQ(d4lock(-1, 1), 0);
    }
    for (int32_t r = 1; r <= 200; r++) ASSERT_EQ(d4go(r), 0);
    ASSERT_EQ(d4unlock(-1), 0);

    EXPECT_EQ(in_child([&] {
                u4reset_all();
                if (d4open("t") < 0) return 1;
                for (int32_t r : changed) {
                  if (d4go(r) < 0) return 2;
                  std::memcpy(d4ptr()->record + 1, "CHANGED   ", 10);
                  if (d4write(r) < 0) return 3;
                }
                return d4unlock(-1) < 0 ? 4 : 0;
              }),
              0);

    if (whole_file) {
      ASSERT_EQ(d4lock(-1, 1), 0);
    }
    for (int32_t r = 1; r <= 400; r++) {
      SCOPED_TRACE(r);
      ASSERT_EQ(d4go(r), 0);
      bool is_changed = std::find(std::begin(changed), std::end(changed), r) != std::end(changed);
      EXPECT_EQ(field_of_current(), is_changed ? std::string("CHANGED   ") : "R" + std::to_string(100000 + r) + "   ");
    }
    ASSERT_EQ(d4unlock(-1), 0);
  }
}

// The same at the layer's own level, on one process's windows of one file: another
// process takes a byte-range lock, writes inside what was read ahead, and unlocks;
// after its own lock call the first process reads the new bytes, every one of them.
TEST_F(TransferTest, ALockCallEndsEveryReadAhead) {
  std::string bytes(200000, 'o');
  write_file("F.BIN", bytes);
  write_file("G.BIN", bytes);
  int f = u4sys->open("F.BIN"), g = u4sys->open("G.BIN");
  ASSERT_GE(f, 0);
  ASSERT_GE(g, 0);
  char piece[100];
  for (int i = 0; i < 50; i++) ASSERT_EQ(u4sys->read(f, piece, sizeof piece), 100);  // F ahead from 0
  ASSERT_EQ(u4sys->seek(g, 150000), 150000);
  for (int i = 0; i < 50; i++) ASSERT_EQ(u4sys->read(g, piece, sizeof piece), 100);  // G ahead from 150,000

  struct Case {
    const char* what;
    int fd;         // the handle that takes the lock afterwards
    int64_t where;  // what the other process changes, in both files
  } cases[] = {{"lock on the file read", 0, 5000}, {"lock on another file", 1, 5100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(in_child([&] {
                int f2 = ::open("F.BIN", O_RDWR), g2 = ::open("G.BIN", O_RDWR);
                int16_t lf = u4open("F.BIN", 0);
                if (f2 < 0 || g2 < 0 || lf < 0 || u4lock(lf, L, L, 1) != 0) return 1;
                if (pwrite(f2, "NEW", 3, c.where) != 3 || pwrite(g2, "NEW", 3, 150000 + c.where) != 3) return 2;
                return u4unlock(lf, L, L) == 0 ? 0 : 3;
              }),
              0);
    int locker = c.fd == 0 ? f : g;
    ASSERT_EQ(u4lock(static_cast<int16_t>(locker), L + 1, 1, 1), 0);
    // G was read last, so its read-ahead is the one still held.
    char got[3];
    ASSERT_EQ(u4sys->seek(g, 150000 + c.where), 150000 + c.where);
    ASSERT_EQ(u4sys->read(g, got, 3), 3);
    EXPECT_EQ(std::string(got, 3), "NEW");
    ASSERT_EQ(u4sys->seek(f, c.where), c.where);
    ASSERT_EQ(u4sys->read(f, got, 3), 3);
    EXPECT_EQ(std::string(got, 3), "NEW");
    ASSERT_EQ(u4unlock(static_cast<int16_t>(locker), L + 1, 1), 0);
    // Read ahead again past the next change.
    ASSERT_EQ(u4sys->seek(f, c.where), c.where);
    for (int i = 0; i < 20; i++) ASSERT_EQ(u4sys->read(f, piece, sizeof piece), 100);
    ASSERT_EQ(u4sys->seek(g, 150000 + c.where), 150000 + c.where);
    for (int i = 0; i < 20; i++) ASSERT_EQ(u4sys->read(g, piece, sizeof piece), 100);
  }
  u4sys->close(f);
  u4sys->close(g);
}

// What a read of one file shows about another process's progress holds for every
// other file too: a process writes G, then F (no locks at all); once F's new bytes
// have been read from the file, G's read-ahead is gone and its new bytes show.
TEST_F(TransferTest, AFreshReadOfOneFileEndsTheReadAheadOfOthers) {
  std::string bytes(100000, 'o');
  write_file("F.BIN", bytes);
  write_file("G.BIN", bytes);
  int f = u4sys->open("F.BIN"), g = u4sys->open("G.BIN");
  char piece[100];
  for (int i = 0; i < 50; i++) ASSERT_EQ(u4sys->read(g, piece, sizeof piece), 100);
  EXPECT_EQ(in_child([&] {
              int f2 = ::open("F.BIN", O_RDWR), g2 = ::open("G.BIN", O_RDWR);
              if (pwrite(g2, "NEW", 3, 5000) != 3 || pwrite(f2, "NEW", 3, 90000) != 3) return 1;
              return 0;
            }),
            0);
  char got[3];
  ASSERT_EQ(u4sys->seek(f, 90000), 90000);
  ASSERT_EQ(u4sys->read(f, got, 3), 3);
  ASSERT_EQ(std::string(got, 3), "NEW");
  ASSERT_EQ(u4sys->seek(g, 5000), 5000);
  ASSERT_EQ(u4sys->read(g, got, 3), 3);
  EXPECT_EQ(std::string(got, 3), "NEW");
  u4sys->close(f);
  u4sys->close(g);
}

// Writes held between the stream calls reach the file at the closing call, at any
// lock call, and when the program ends; a child made by fork never writes what its
// parent holds.
TEST_F(TransferTest, HeldWritesReachTheFile) {
  struct Case {
    const char* what;
    int how;  // 0 the closing stream call, 1 a lock call, 2 the end of the program
  } cases[] = {{"stream ends", 0}, {"lock call", 1}, {"program ends", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("F.BIN", std::string(4096, 'o'));
    std::string want = std::string(512, 'o') + std::string(20 * 128, 'x') + std::string(4096 - 512 - 20 * 128, 'o');
    auto write_them = [](int fd) {
      const std::string piece(128, 'x');
      if (u4sys->seek(fd, 512) != 512 || u4sys->stream(fd, true) != 0) return false;
      for (int i = 0; i < 20; i++)
        if (u4sys->write(fd, piece.data(), piece.size()) != 128) return false;
      return true;
    };
    std::fflush(nullptr);  // the children end through exit, which writes out stdio
    if (c.how == 2) {
      EXPECT_EQ(in_child([&] {
                  int fd = u4sys->open("F.BIN");
                  if (fd < 0 || !write_them(fd)) return 1;
                  std::exit(0);  // not _exit: the program's own end
                }),
                0);
      EXPECT_EQ(raw_bytes("F.BIN"), want);
      continue;
    }
    int fd = u4sys->open("F.BIN");
    ASSERT_TRUE(write_them(fd));
    // A child that makes a lock call (which puts out what is held) and ends: the bytes
    // held here are not its to write.
    EXPECT_EQ(in_child([&] {
                int own = u4sys->open("F.BIN");
                if (own < 0 || u4sys->lock(own, L, 1, false) != 0) return 1;
                std::exit(0);
              }),
              0);
    EXPECT_EQ(raw_bytes("F.BIN"), std::string(4096, 'o'));
    if (c.how == 0) {
      ASSERT_EQ(u4sys->stream(fd, false), 0);
    } else {
      ASSERT_EQ(u4sys->lock(fd, L, 1, false), 0);
    }
    EXPECT_EQ(raw_bytes("F.BIN"), want);
    EXPECT_EQ(u4sys->close(fd), 0);
  }
}

// Held writes that cannot be written fail the call that puts them out: the sequential
// writer's flush reports 160 once, in a process whose files may not grow past 8 KB.
TEST_F(TransferTest, AHeldWriteThatFailsIsReportedByTheFlush) {
  std::fflush(nullptr);
  EXPECT_EQ(in_child([] {
              ErrorRecorder inner;
              signal(SIGXFSZ, SIG_IGN);
              struct rlimit limit = {8192, 8192};
              if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
              int16_t fd = u4open("G.BIN", 2);
              if (fd < 0 || u4seq_write_init(fd, nullptr, 0, 512) != 0) return 2;
              uint8_t block[512] = {};
              for (int i = 0; i < 40; i++)
                if (u4seq_write(block, sizeof block) != 0) return 3;  // held: nothing fails yet
              if (u4seq_flush() != -1) return 4;
              return inner.reports == std::vector<Report>{{160, {}}} ? 0 : 5;
            }),
            0);
}

}  // namespace
