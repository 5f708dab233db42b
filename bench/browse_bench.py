#!/usr/bin/env python3
"""dbtk browse on a large table: how long until the first page shows, and how long
the move to the last record takes, beside sqlite3 showing the last rows of the same
table.

dbtk browse runs on a pseudo-terminal of 80 x 24 (a session of its own, so that it
draws on that terminal and nowhere else). Times, each the median of --runs:
  - start to first page: from starting the program until the first page's status
    line ("Record 1") has been written (start-up, opening the table, reading the
    20 records on the page, painting the screen);
  - End: from sending the End key until the status line shows the last record
    (re-reading the record count, reading the last 20 records, sending the cells
    that changed);
  - whole session: start, End, q, until the program has ended;
  - sqlite3: `sqlite3 FILE "SELECT * FROM t ORDER BY rowid DESC LIMIT 20"` on the same
    rows (building the database excluded): a program that opens a table of that size
    and shows its last page.
`LC_ALL=C sort` has no counterpart here: nothing is sorted.

Then index order, where a key held by many records is the hard case: the same table
with an index on CITY (22 cities, about 227,000 records each, built once by
`dbtk index`): start to first page, and End with 300 Up keys, from sending them until
the program has ended after q.

usage: browse_bench.py [--dbtk PATH] [--records N] [--runs N] [--work DIR]
The table comes from gen_table.py (deterministic); it and the database are kept in
the work directory and made again only when missing.
"""
import argparse
import fcntl
import os
import re
import select
import sqlite3
import statistics
import struct
import subprocess
import sys
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_table  # noqa: E402


def make_table(path, n):
    if os.path.exists(path):
        with open(path, "rb") as f:
            head = f.read(12)
        if int.from_bytes(head[4:8], "little") == n:
            return
    subprocess.run([sys.executable, os.path.join(HERE, "gen_table.py"), str(n), path], check=True)


def make_database(table, path, n):
    if os.path.exists(path):
        con = sqlite3.connect(path)
        try:
            if con.execute("SELECT count(*) FROM t").fetchone()[0] == n:
                return
        except sqlite3.Error:
            pass
        con.close()
        os.remove(path)
    with open(table, "rb") as f:
        data = f.read()
    header = int.from_bytes(data[8:10], "little")
    length = int.from_bytes(data[10:12], "little")
    count = (len(data) - header) // length

    def rows():
        for i in range(count):
            r = data[header + i * length: header + (i + 1) * length]
            yield (r[1:21].decode("cp437"), r[21:36].decode("cp437"), r[36:46].decode(), r[46:54].decode(),
                   r[54:55].decode())

    con = sqlite3.connect(path)
    con.execute("CREATE TABLE t (name TEXT, city TEXT, amount TEXT, birth TEXT, flag TEXT)")
    con.executemany("INSERT INTO t VALUES (?, ?, ?, ?, ?)", rows())
    con.commit()
    con.close()


class Session:
    """dbtk browse on a pseudo-terminal of 80 x 24."""

    def __init__(self, dbtk, table, options=()):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.start = time.perf_counter()
        self.proc = subprocess.Popen([dbtk, "browse", table, *options], stdin=slave, stdout=slave,
                                     stderr=slave, start_new_session=True, close_fds=True)
        os.close(slave)
        self.out = b""

    def wait_for(self, pattern, limit=30.0):
        """Reads the terminal's output until pattern (a compiled bytes regex) matches
        what came since the last wait; the time it matched."""
        seen = len(self.out)
        until = time.perf_counter() + limit
        while True:
            if pattern.search(self.out, seen):
                return time.perf_counter()
            left = until - time.perf_counter()
            if left <= 0:
                raise RuntimeError("no %r in the output: %r" % (pattern.pattern, self.out[-400:]))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise RuntimeError("the program ended: %r" % self.out[-400:])
                self.out += chunk

    def send(self, keys):
        os.write(self.master, keys)
        return time.perf_counter()

    def finish(self):
        # The terminal's output is read on while the program ends, so that it never
        # blocks on a full terminal.
        while self.proc.poll() is None:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    os.read(self.master, 65536)
                except OSError:
                    break
        self.proc.wait()
        end = time.perf_counter()
        os.close(self.master)
        return end, self.proc.returncode


def one_session(dbtk, table, n):
    s = Session(dbtk, table)
    first = s.wait_for(re.compile(rb" Record 1 "))
    sent = s.send(b"\x1b[F")  # End
    # The status line's record number, column 9 of row 24, as the last change sent.
    last = s.wait_for(re.compile(rb"\x1b\[24;9H(?:\x1b\[[0-9;]*m)*" + str(n).encode()))
    s.send(b"q")
    end, status = s.finish()
    if status != 0:
        raise RuntimeError("dbtk browse ended with status %d" % status)
    return first - s.start, last - sent, end - s.start


def index_session(dbtk, table, index):
    s = Session(dbtk, table, ["--index", index])
    first = s.wait_for(re.compile(rb" Record "))
    sent = s.send(b"\x1b[F" + b"\x1b[A" * 300 + b"q")
    end, status = s.finish()
    if status != 0:
        raise RuntimeError("dbtk browse ended with status %d" % status)
    return first - s.start, end - sent


def sqlite_run(db):
    t0 = time.perf_counter()
    subprocess.run(["sqlite3", db, "SELECT * FROM t ORDER BY rowid DESC LIMIT 20"], check=True,
                   stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dbtk", default=os.path.join(HERE, "..", "build", "bin", "dbtk"))
    p.add_argument("--records", type=int, default=5000000)
    p.add_argument("--runs", type=int, default=11)
    p.add_argument("--work", default="/tmp/dbt-browse-bench")
    a = p.parse_args()
    os.makedirs(a.work, exist_ok=True)
    table = os.path.join(a.work, "BIG.DBF")
    db = os.path.join(a.work, "big.sqlite")
    make_table(table, a.records)
    make_database(table, db, a.records)
    with open(table, "rb") as f:
        before = f.read(4096)
    size = os.path.getsize(table)

    firsts, ends, wholes, sqls = [], [], [], []
    for _ in range(a.runs):
        first, end, whole = one_session(a.dbtk, table, a.records)
        firsts.append(first)
        ends.append(end)
        wholes.append(whole)
        sqls.append(sqlite_run(db))
    with open(table, "rb") as f:
        assert f.read(4096) == before and os.path.getsize(table) == size, "the table changed"

    index = os.path.join(a.work, "CITY.NDX")
    if not os.path.exists(index) or os.path.getmtime(index) < os.path.getmtime(table):
        subprocess.run([a.dbtk, "index", table, index, "CITY"], check=True, stdout=subprocess.DEVNULL)
    index_runs = [index_session(a.dbtk, table, index) for _ in range(a.runs)]

    ms = lambda v: "%.1f ms" % (statistics.median(v) * 1000)  # noqa: E731
    print("table: %d records, %d bytes; %d runs, medians" % (a.records, size, a.runs))
    print("dbtk browse, start to first page:   %s" % ms(firsts))
    print("dbtk browse, End to last record:    %s" % ms(ends))
    print("dbtk browse, whole session:         %s" % ms(wholes))
    print("sqlite3, last 20 rows:              %s" % ms(sqls))
    print("ratio whole session / sqlite3:      %.2f" % (statistics.median(wholes) / statistics.median(sqls)))
    print("index order by CITY, start to first page: %s" % ms([r[0] for r in index_runs]))
    print("index order by CITY, End and 300 Up:      %s" % ms([r[1] for r in index_runs]))


if __name__ == "__main__":
    main()
