#!/usr/bin/env python3
"""Equal keys at scale: appending to a large table whose index has few distinct keys,
beside SQLite, and the memory append takes for its input.

Table: ID N 8 0, CODE C 12, NAME C 20, AMOUNT N 10 2; the index is on CODE, which takes
one of V distinct values (V = 20, 5 and 2 by default) in a scrambled order. For each V:
  - a table of BASE records (1,000,000) with its index is made once (not timed);
  - dbtk append T --index CODES --csv add.csv: ADD more records (100,000) in one
    command, timed against sqlite3 DB < add.sql, the same rows as INSERTs in one
    transaction into a table with an index on the same column, holding the same BASE
    rows beforehand (runs alternate; medians);
  - the same ADD records in STEPS commands of ADD / STEPS records each (10 of 10,000),
    each timed, to show whether the time per record grows with the equal keys already
    there (median over the runs of each step; the ratio of the last step to the first).
Then the peak resident memory of dbtk append (/usr/bin/time -v) for 100,000 and for
1,000,000 CSV rows into an empty table: without an index, with the CODE index, and
from standard input.

usage: equal_keys_bench.py [--bin DIR] [--base N] [--add N] [--steps N] [--values 20,5,2]
                           [--runs N] [--work DIR] [--no-memory]
"""
import argparse
import os
import re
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

DEFINITION = "ID N 8 0\nCODE C 12\nNAME C 20\nAMOUNT N 10 2\n"
SCHEMA = "CREATE TABLE t(id INTEGER, code TEXT, name TEXT, amount REAL); CREATE INDEX codes ON t(code);"


def run(argv, **kw):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kw)


def rows(first, count, values, rng):
    """Records first .. first + count - 1: (id, code, name, amount) as texts."""
    out = []
    for i in range(first, first + count):
        code = "CODE%02d" % rng.next(values)
        name = gen_table.FIRST[rng.next(len(gen_table.FIRST))] + " " + gen_table.LAST[rng.next(len(gen_table.LAST))]
        amount = "%.2f" % ((rng.next(2000000) - 400000) / 100.0)
        out.append((str(i), code, name, amount))
    return out


def write_csv(path, records):
    with open(path, "w") as f:
        f.write("ID,CODE,NAME,AMOUNT\n")
        for r in records:
            f.write(",".join(r) + "\n")


def write_sql(path, records):
    with open(path, "w") as f:
        f.write("BEGIN;\n")
        for i, code, name, amount in records:
            f.write("INSERT INTO t VALUES(%s,'%s','%s',%s);\n" % (i, code, name, amount))
        f.write("COMMIT;\n")


def timed(argv, stdin=None):
    start = time.perf_counter()
    run(argv, stdin=stdin)
    return time.perf_counter() - start


def peak_kb(argv, stdin=None):
    r = subprocess.run(["/usr/bin/time", "-v"] + argv, check=True, stdin=stdin, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr).group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    ap.add_argument("--base", type=int, default=1000000)
    ap.add_argument("--add", type=int, default=100000)
    ap.add_argument("--steps", type=int, default=10)
    ap.add_argument("--values", default="20,5,2")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default=None)
    ap.add_argument("--no-memory", action="store_true")
    a = ap.parse_args()
    dbtk = os.path.abspath(os.path.join(a.bin, "dbtk"))
    tblmake = os.path.abspath(os.path.join(a.bin, "tblmake"))
    work = a.work or tempfile.mkdtemp(prefix="equal-keys-bench-")
    os.makedirs(work, exist_ok=True)
    os.chdir(work)
    with open("t.def", "w") as f:
        f.write(DEFINITION)
    run([tblmake, "t.def", "EMPTY.DBF"])
    step = a.add // a.steps

    print("append of %d records to a table of %d, index on a field of V distinct values, "
          "%d runs each (medians):" % (a.add, a.base, a.runs))
    for values in [int(v) for v in a.values.split(",")]:
        rng = gen_table.Lcg(values)
        base = rows(1, a.base, values, rng)
        add = rows(a.base + 1, a.add, values, rng)
        write_csv("base.csv", base)
        write_csv("add.csv", add)
        write_sql("add.sql", add)
        for k in range(a.steps):
            write_csv("add%d.csv" % k, add[k * step:(k + 1) * step])
        # The starting points, made once.
        shutil.copy("EMPTY.DBF", "BASE.DBF")
        run([dbtk, "append", "BASE", "--csv", "base.csv"])
        run([dbtk, "index", "BASE", "BCODES", "CODE"])
        if os.path.exists("base.db"):
            os.remove("base.db")
        db = sqlite3.connect("base.db")
        db.executescript(SCHEMA)
        db.executemany("INSERT INTO t VALUES(?,?,?,?)", base)
        db.commit()
        db.close()

        def fresh():
            shutil.copy("BASE.DBF", "T.DBF")
            shutil.copy("BCODES.NDX", "CODES.NDX")

        whole, lite, steps = [], [], [[] for _ in range(a.steps)]
        for _ in range(a.runs):
            fresh()
            whole.append(timed([dbtk, "append", "T", "--index", "CODES", "--csv", "add.csv"]))
            shutil.copy("base.db", "t.db")
            with open("add.sql") as sql:
                lite.append(timed(["sqlite3", "t.db"], stdin=sql))
            fresh()
            for k in range(a.steps):
                steps[k].append(timed([dbtk, "append", "T", "--index", "CODES", "--csv", "add%d.csv" % k]))
        run([dbtk, "check", "T", "CODES"])
        d, s = statistics.median(whole), statistics.median(lite)
        per = [statistics.median(t) for t in steps]
        print("  V = %d (%d records a value)" % (values, (a.base + a.add) // values))
        print("    dbtk append, one command   %8.3f s" % d)
        print("    sqlite3, one transaction   %8.3f s" % s)
        print("    ratio dbtk / SQLite        %8.2f" % (d / s))
        print("    dbtk, %d commands of %d: %s s" % (a.steps, step, " ".join("%.3f" % t for t in per)))
        print("    last / first               %8.2f" % (per[-1] / per[0]))
        sys.stdout.flush()

    if not a.no_memory:
        print("peak resident memory of dbtk append into an empty table (/usr/bin/time -v):")
        rng = gen_table.Lcg(7)
        records = rows(1, 1000000, 20, rng)
        for count in (100000, 1000000):
            write_csv("mem.csv", records[:count])
            shutil.copy("EMPTY.DBF", "M.DBF")
            plain = peak_kb([dbtk, "append", "M", "--csv", "mem.csv"])
            shutil.copy("EMPTY.DBF", "M.DBF")
            run([dbtk, "index", "M", "MCODES", "CODE"])
            indexed = peak_kb([dbtk, "append", "M", "--index", "MCODES", "--csv", "mem.csv"])
            shutil.copy("EMPTY.DBF", "M.DBF")
            with open("mem.csv") as f:
                piped = peak_kb([dbtk, "append", "M", "-"], f)
            print("  %8d rows (%5.1f MB of CSV): %6.1f MB, with the index %6.1f MB, from standard input %6.1f MB" % (
                count, os.path.getsize("mem.csv") / 1e6, plain / 1024.0, indexed / 1024.0, piped / 1024.0))
    if a.work is None:
        os.chdir("/")
        shutil.rmtree(work)



if __name__ == "__main__":
    main()
