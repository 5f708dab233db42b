#!/usr/bin/env python3
"""Appending speed: dbtk append beside SQLite on the same rows.

Rows: the 100,000 records of gen_table.py (NAME C 20, CITY C 15, AMOUNT N 10 2, BIRTH
D, FLAG L), as `dbtk list --format csv` prints them. Each run starts from an empty
table with two empty indexes (NAME, character; AMOUNT, numeric) and times
  - dbtk append TABLE --index NAMES --index AMOUNTS --csv ROWS.csv
    (every value checked, both indexes maintained, everything forced to the disk);
  - sqlite3 DB < INSERTS.sql: one transaction of 100,000 INSERTs into a table with
    the same two indexes (created beforehand, not timed), committed to the disk.
Runs alternate between the two; prints each median and the ratio dbtk / SQLite.

usage: append_bench.py [--bin DIR] [--records N] [--runs N] [--work DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_table  # noqa: E402

DEFINITION = "NAME C 20\nCITY C 15\nAMOUNT N 10 2\nBIRTH D\nFLAG L\n"
SCHEMA = ("CREATE TABLE t(name TEXT, city TEXT, amount REAL, birth TEXT, flag TEXT);"
          "CREATE INDEX names ON t(name); CREATE INDEX amounts ON t(amount);")


def run(argv, **kw):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kw)


def sql_text(value):
    return "NULL" if value == "" else "'" + value.replace("'", "''") + "'"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    ap.add_argument("--records", type=int, default=100000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default=None)
    a = ap.parse_args()
    dbtk = os.path.abspath(os.path.join(a.bin, "dbtk"))
    tblmake = os.path.abspath(os.path.join(a.bin, "tblmake"))
    work = a.work or tempfile.mkdtemp(prefix="append-bench-")
    os.makedirs(work, exist_ok=True)
    os.chdir(work)

    # The rows, once: a generated table listed as CSV, and the same rows as SQL.
    subprocess.run([sys.executable, os.path.join(HERE, "gen_table.py"), str(a.records), "SOURCE.DBF"], check=True)
    with open("rows.csv", "wb") as out:
        subprocess.run([dbtk, "list", "SOURCE", "--format", "csv", "--fields", "NAME,CITY,AMOUNT,BIRTH,FLAG"],
                       check=True, stdout=out)
    import csv
    with open("rows.csv", newline="") as f, open("inserts.sql", "w") as sql:
        reader = csv.reader(f)
        next(reader)
        sql.write("BEGIN;\n")
        for _deleted, name, city, amount, birth, flag in reader:
            sql.write("INSERT INTO t VALUES(%s,%s,%s,%s,%s);\n" % (
                sql_text(name), sql_text(city), amount if amount else "NULL", sql_text(birth), sql_text(flag)))
        sql.write("COMMIT;\n")
    with open("t.def", "w") as f:
        f.write(DEFINITION)
    run([tblmake, "t.def", "EMPTY.DBF"])

    def fresh_dbtk():
        shutil.copy("EMPTY.DBF", "T.DBF")
        run([dbtk, "index", "T", "NAMES", "NAME"])
        run([dbtk, "index", "T", "AMOUNTS", "AMOUNT"])

    def fresh_sqlite():
        if os.path.exists("t.db"):
            os.remove("t.db")
        run(["sqlite3", "t.db", SCHEMA])

    times = {"dbtk": [], "sqlite": []}
    for _ in range(a.runs):
        fresh_dbtk()
        start = time.perf_counter()
        run([dbtk, "append", "T", "--index", "NAMES", "--index", "AMOUNTS", "--csv", "rows.csv"])
        times["dbtk"].append(time.perf_counter() - start)
        fresh_sqlite()
        with open("inserts.sql") as sql:
            start = time.perf_counter()
            run(["sqlite3", "t.db"], stdin=sql)
            times["sqlite"].append(time.perf_counter() - start)
    run([dbtk, "check", "T", "NAMES", "AMOUNTS"])

    d, s = statistics.median(times["dbtk"]), statistics.median(times["sqlite"])
    print("append of %d records, two indexes, %d runs each (medians):" % (a.records, a.runs))
    print("  dbtk append      %8.3f s" % d)
    print("  sqlite3 INSERTs  %8.3f s" % s)
    print("  ratio dbtk / SQLite  %.2f" % (d / s))
    if a.work is None:
        os.chdir("/")
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
