#!/usr/bin/env python3
"""dbtk index and dbtk check past ixbuild's capacity, beside two references.

For 1,000,000 and 5,000,000 records of gen_table.py's table (key NAME, 20 bytes; ixbuild
refuses both: its fixed arena ends near 605,000 records of this key) it times, as
medians of --runs runs measured in this one run:
  - dbtk index building the index of NAME,
  - `LC_ALL=C sort` of the same keys, extracted beforehand (sorting alone),
  - sqlite3's CREATE INDEX on a table holding the same rows (the import excluded),
  - dbtk check of the built index,
and prints the ratios dbtk / sort, dbtk / SQLite and check / build, and check's time per
1,000,000 keys. It then confirms that ixbuild fails and keeps the old index, that check
calls dbtk's index sound, and (with --perl) that Perl's XBase::Index lists every entry
in key order with its record.

With --before DIR a second dbtk (built from an older revision) builds the same index in
the same repetitions, alternating with the current one; its check is timed alike, its
index compared byte for byte, and the ratios after / before are printed.

usage: dbtk_bench.py [--bin DIR] [--before DIR] [--runs N] [--work DIR] [--sizes N,N] [--perl]
"""
import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_table  # noqa: E402

LENGTH = 1 + 20 + 15 + 10 + 8 + 1


def names(path):
    with open(path, "rb") as f:
        data = f.read()
    header_length = int.from_bytes(data[8:10], "little")
    count = (len(data) - header_length) // LENGTH
    for i in range(count):
        at = header_length + i * LENGTH
        yield data[at + 1:at + 21]


def timed(argv, cwd, env=None):
    start = time.perf_counter()
    p = subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s%s" % (argv, p.returncode, p.stdout.decode(), p.stderr.decode()))
    return elapsed


def sqlite_db(table, path):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE t(name TEXT)")
    db.executemany("INSERT INTO t VALUES (?)", ((n.decode(),) for n in names(table)))
    db.commit()
    db.close()


def perl_in_order(work, index, table):
    """Perl's XBase::Index lists every entry: the keys ascending, each record once,
    each with its own key."""
    script = ("use XBase::Index; my $i = XBase::Index->new($ARGV[0]) or die XBase::Index->errstr;"
              "$i->prepare_select; while (my ($k, $r) = $i->fetch) { print \"$k|$r\\n\" }")
    p = subprocess.run(["timeout", "3600", "perl", "-e", script, index], cwd=work, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    if p.returncode != 0:
        return "perl failed: " + p.stderr.decode()
    keys = list(names(table))
    seen = bytearray(len(keys) + 1)
    previous = None
    lines = p.stdout.split(b"\n")[:-1]
    for line in lines:
        key, record = line.rsplit(b"|", 1)
        r = int(record)
        if previous is not None and key < previous:
            return "out of order at %r" % key
        if seen[r] or keys[r - 1].rstrip(b" ") != key.rstrip(b" "):
            return "record %d wrong" % r
        seen[r] = 1
        previous = key
    return "every entry in order" if len(lines) == len(keys) else "%d of %d entries" % (len(lines), len(keys))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default=None)
    ap.add_argument("--sizes", default="1000000,5000000")
    ap.add_argument("--perl", action="store_true")
    ap.add_argument("--before", default=None, help="directory of an older dbtk, timed alongside")
    args = ap.parse_args()
    dbtk = os.path.abspath(os.path.join(args.bin, "dbtk"))
    ixbuild = os.path.abspath(os.path.join(args.bin, "ixbuild"))
    before = os.path.abspath(os.path.join(args.before, "dbtk")) if args.before else None
    work = args.work or tempfile.mkdtemp(prefix="dbtkbench")
    os.makedirs(work, exist_ok=True)
    sort_env = dict(os.environ, LC_ALL="C")
    sizes = [int(s) for s in args.sizes.split(",")]

    print("%9s %9s %9s %9s %9s %8s %8s %9s %10s" % ("records", "dbtk s", "sort s", "sqlite s", "check s",
                                                   "dbtk/sort", "dbtk/sql", "chk/build", "check/1M s"))
    notes = []
    for n in sizes:
        table = os.path.join(work, "T%d.DBF" % n)
        if not os.path.exists(table):
            gen_table.write_table(n, table)
        name = os.path.basename(table)
        keys = os.path.join(work, "keys.txt")
        with open(keys, "wb") as f:
            for k in names(table):
                f.write(k + b"\n")
        db = os.path.join(work, "t%d.sqlite" % n)
        sqlite_db(table, db)

        def sqlite_once():
            t = timed(["sqlite3", db, "CREATE INDEX k ON t(name);"], work)
            timed(["sqlite3", db, "DROP INDEX k;"], work)
            return t

        # Every repetition runs everything once, one after another, so that whatever
        # else the machine does falls on all alike.
        builds, checks, old_builds, old_checks, sorts, sqls = [], [], [], [], [], []
        same = None
        for _ in range(args.runs):
            if before:
                old_builds.append(timed([before, "index", name, "OLDK", "NAME"], work))
                old_checks.append(timed([before, "check", name, "OLDK"], work))
            builds.append(timed([dbtk, "index", name, "K", "NAME"], work))
            checks.append(timed([dbtk, "check", name, "K"], work))
            sorts.append(timed(["sort", keys, "-o", os.path.join(work, "sorted.txt")], work, sort_env))
            sqls.append(sqlite_once())
        t_build, t_check = statistics.median(builds), statistics.median(checks)
        t_sort, t_sql = statistics.median(sorts), statistics.median(sqls)
        if before:
            t_old, t_old_check = statistics.median(old_builds), statistics.median(old_checks)
            same = open(os.path.join(work, "K.NDX"), "rb").read() == open(os.path.join(work, "OLDK.NDX"), "rb").read()
        print("%9d %9.3f %9.3f %9.3f %9.3f %8.2f %8.2f %9.2f %10.3f" % (
            n, t_build, t_sort, t_sql, t_check, t_build / t_sort, t_build / t_sql, t_check / t_build,
            t_check / (n / 1e6)))
        if before:
            print("%9s before: dbtk %.3f s (%.2f x sort, %.2f x SQLite), check %.3f s; after / before: index %.2f, "
                  "check %.2f; same index: %s" % ("", t_old, t_old / t_sort, t_old / t_sql, t_old_check,
                                                  t_build / t_old, t_check / t_old_check, "yes" if same else "NO"))
        sys.stdout.flush()

        check = subprocess.run([dbtk, "check", name, "K"], cwd=work, stdout=subprocess.PIPE, text=True)
        notes.append("%d: dbtk check: %s" % (n, check.stdout.strip()))
        shutil.copy(os.path.join(work, "K.NDX"), os.path.join(work, "OLD.NDX"))
        old_bytes = open(os.path.join(work, "OLD.NDX"), "rb").read()
        ix = subprocess.run([ixbuild, name, "OLD", "NAME"], cwd=work, stdout=subprocess.PIPE, text=True)
        kept = open(os.path.join(work, "OLD.NDX"), "rb").read() == old_bytes
        notes.append("%d: ixbuild: exit %d, %r; old index kept: %s" % (n, ix.returncode, ix.stdout, kept))
        if args.perl:
            notes.append("%d: Perl XBase::Index: %s" % (n, perl_in_order(work, "K.NDX", table)))
        for f in (keys, db, os.path.join(work, "sorted.txt"), os.path.join(work, "OLDK.NDX")):
            if os.path.exists(f):
                os.remove(f)
    print()
    for line in notes:
        print(line)
    if args.work is None:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
