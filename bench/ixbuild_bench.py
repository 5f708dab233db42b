#!/usr/bin/env python3
"""Index build speed and memory: ixbuild beside two references on the same rows.

For each key (NAME, UPPER(NAME)+CITY, AMOUNT, BIRTH) and each size (100,000 records
and the largest count the fixed 64,512-byte arena allows for that key) it times
  - ixbuild building the index,
  - `LC_ALL=C sort` of the same keys, extracted beforehand in their sortable text
    form (the floor: sorting alone, no table reading, no tree writing),
  - sqlite3's CREATE INDEX on a table holding the same rows (the import excluded),
and prints medians and the ratios ixbuild / sort and ixbuild / SQLite. Then it
measures ixbuild's peak resident memory (/usr/bin/time -v) at 10,000 records and at
the largest count.

usage: ixbuild_bench.py [--ixbuild PATH] [--runs N] [--work DIR] [--quick]
Tables come from gen_table.py (deterministic).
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

# key, sqlite expression, largest record count that builds (key text length decides)
KEYS = [
    ("NAME", "name", 605100),
    ("UPPER(NAME)+CITY", "upper(name)||city", 390300),
    ("AMOUNT", "amount", 941400),
    ("BIRTH", "birth", 1059300),
]


def records(path):
    with open(path, "rb") as f:
        data = f.read()
    header_length = int.from_bytes(data[8:10], "little")
    length = 1 + 20 + 15 + 10 + 8 + 1
    count = (len(data) - header_length) // length
    for i in range(count):
        r = data[header_length + i * length: header_length + (i + 1) * length]
        yield r[1:21], r[21:36], r[36:46], r[46:54]


def key_text(key, name, city, amount, birth):
    """The sortable text the index build orders, one line per record."""
    if key == "NAME":
        return name
    if key == "UPPER(NAME)+CITY":
        return name.upper() + city
    if key == "AMOUNT":
        negative = b"-" in amount
        text = amount.replace(b" ", b"0").replace(b"-", b"0")
        return bytes(92 - c for c in text) if negative else text
    return birth


def extract(table, key, out):
    with open(out, "wb") as f:
        f.write(b"\n".join(key_text(key, *r) for r in records(table)) + b"\n")


def sqlite_db(table, path):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE t(name TEXT, city TEXT, amount REAL, birth TEXT, flag TEXT)")
    rows = []
    for name, city, amount, birth in records(table):
        a = amount.strip()
        rows.append((name.decode(), city.decode(), float(a) if a else None, birth.decode(), ""))
    db.executemany("INSERT INTO t VALUES (?, ?, ?, ?, ?)", rows)
    db.commit()
    db.close()


def timed(argv, cwd, env=None, stdout=subprocess.DEVNULL):
    start = time.perf_counter()
    p = subprocess.run(argv, cwd=cwd, env=env, stdout=stdout, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if p.returncode != 0:
        raise RuntimeError("%s failed: %s" % (argv, p.stderr.decode()))
    return elapsed


def median_of(runs, fn):
    return statistics.median(fn() for _ in range(runs))


def peak_rss_kb(argv, cwd):
    p = subprocess.run(["/usr/bin/time", "-v"] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    for line in p.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ixbuild", default=os.path.join(HERE, "..", "build", "bin", "ixbuild"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default=None)
    ap.add_argument("--quick", action="store_true", help="100,000 records only")
    args = ap.parse_args()
    ixbuild = os.path.abspath(args.ixbuild)
    work = args.work or tempfile.mkdtemp(prefix="ixbench")
    os.makedirs(work, exist_ok=True)
    sort_env = dict(os.environ, LC_ALL="C")

    tables = {}

    def table_for(n):
        if n not in tables:
            path = os.path.join(work, "T%d.DBF" % n)
            gen_table.write_table(n, path)
            tables[n] = path
        return tables[n]

    print("%-18s %9s %10s %10s %10s %9s %9s" % ("key", "records", "ixbuild s", "sort s", "sqlite s", "ix/sort", "ix/sqlite"))
    for key, sql, largest in KEYS:
        for n in ([100000] if args.quick else [100000, largest]):
            table = table_for(n)
            name = os.path.basename(table)
            t_ix = median_of(args.runs, lambda: timed([ixbuild, name, "K", key], work))
            keys = os.path.join(work, "keys.txt")
            extract(table, key, keys)
            t_sort = median_of(args.runs, lambda: timed(["sort", keys, "-o", os.path.join(work, "sorted.txt")], work, sort_env))
            db = os.path.join(work, "t%d.sqlite" % n)
            if not os.path.exists(db):
                sqlite_db(table, db)

            def sqlite_once():
                t = timed(["sqlite3", db, "CREATE INDEX k ON t(%s);" % sql], work)
                timed(["sqlite3", db, "DROP INDEX k;"], work)
                return t

            t_sql = median_of(args.runs, sqlite_once)
            print("%-18s %9d %10.3f %10.3f %10.3f %9.2f %9.2f" % (key, n, t_ix, t_sort, t_sql, t_ix / t_sort, t_ix / t_sql))
            sys.stdout.flush()

    print()
    print("peak resident memory of ixbuild (NAME key)")
    for n in [10000, KEYS[0][2]]:
        table = table_for(n)
        print("  %9d records: %d KB" % (n, peak_rss_kb([ixbuild, os.path.basename(table), "K", "NAME"], work)))
    if args.work is None:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
