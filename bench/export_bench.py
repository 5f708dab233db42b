#!/usr/bin/python3
"""dbtk export into PostgreSQL and SQLite, beside the references a user would pick.

For --records records of gen_table.py's table (default 1,000,000) it times, as medians
of --runs runs measured in this one run:
  PostgreSQL (a throwaway cluster made with initdb in a temporary directory, on a Unix
  socket there, fsync off for every contender alike):
  - dbtk export --to postgres:... (binary COPY FROM STDIN, one transaction),
  - pgdbf TABLE | psql (its script: CREATE TABLE, COPY text, one transaction),
  - the server's floor: CREATE TABLE and a binary COPY ... FROM a file of the same
    rows (written once beforehand by the server), in one transaction;
  SQLite:
  - dbtk export --to sqlite:FILE (a fresh file),
  - python3-dbfread rows inserted by Python's sqlite3 with executemany in one
    transaction into a table of the same types,
  - the sqlite3 shell's .import of the same rows as CSV into a table of the same types;
and prints the ratios dbtk / pgdbf, dbtk / floor, dbtk / dbfread, dbtk / .import.
Every contender's table is checked to hold all the records.

usage: export_bench.py [--bin DIR] [--runs N] [--records N] [--work DIR]
"""
import argparse
import glob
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

TYPES = '"name" varchar(20), "city" varchar(15), "amount" numeric(10,2), "birth" date, "flag" boolean'


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


class Cluster:
    def __init__(self, work):
        self.bin = sorted(glob.glob("/usr/lib/postgresql/*/bin"))[-1]
        self.dir = tempfile.mkdtemp(prefix="pg-", dir=work)
        self.as_ = []
        if os.geteuid() == 0:
            self.as_ = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
            shutil.chown(self.dir, "nobody", "nogroup")
        run(self.as_ + [self.bin + "/initdb", "-D", self.dir + "/data", "-A", "trust", "-U", "postgres",
                        "--no-sync"], stdout=subprocess.DEVNULL)
        run(self.as_ + [self.bin + "/pg_ctl", "-D", self.dir + "/data", "-l", self.dir + "/log", "-w", "-o",
                        "-c listen_addresses='' -k %s -c fsync=off -c max_wal_size=4GB" % self.dir, "start"],
            stdout=subprocess.DEVNULL)

    def psql(self, sql, stdin=None):
        return subprocess.run(["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", self.dir, "-U", "postgres",
                               "-d", "postgres"] + (["-c", sql] if sql else []),
                              check=True, stdin=stdin, stdout=subprocess.PIPE).stdout.decode()

    def stop(self):
        run(self.as_ + [self.bin + "/pg_ctl", "-D", self.dir + "/data", "-m", "fast", "-w", "stop"],
            stdout=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--records", type=int, default=1000000)
    ap.add_argument("--work", default=None)
    a = ap.parse_args()
    dbtk = os.path.abspath(os.path.join(a.bin, "dbtk"))
    work = tempfile.mkdtemp(prefix="export-bench-", dir=a.work)
    os.chmod(work, 0o755)
    table = os.path.join(work, "CUST.DBF")
    run([sys.executable, os.path.join(HERE, "gen_table.py"), str(a.records), table])
    n = a.records
    results = {}

    pg = Cluster(work)
    try:
        target = "postgres:host=%s user=postgres dbname=postgres" % pg.dir
        floor_file = os.path.join(pg.dir, "rows.bin")

        def dbtk_pg():
            run([dbtk, "export", table, "--to", target, "--replace"], stdout=subprocess.DEVNULL)

        def pgdbf_psql():
            p = subprocess.Popen(["pgdbf", "-P", table], stdout=subprocess.PIPE)
            pg.psql(None, stdin=p.stdout)
            if p.wait() != 0:
                raise SystemExit("pgdbf failed")

        def floor():
            pg.psql("BEGIN; DROP TABLE IF EXISTS floor; CREATE TABLE floor (%s); "
                    "COPY floor FROM '%s' (FORMAT binary); COMMIT" % (TYPES, floor_file))

        dbtk_pg()
        pg.psql("COPY cust TO '%s' (FORMAT binary)" % floor_file)
        for name, fn, check in (("dbtk export, PostgreSQL", dbtk_pg, "cust"),
                                ("pgdbf | psql", pgdbf_psql, "cust"),
                                ("binary COPY FROM a file (floor)", floor, "floor")):
            times = [timed(fn) for _ in range(a.runs)]
            got = int(pg.psql("SELECT count(*) FROM %s" % check))
            if got != n:
                raise SystemExit("%s: %d rows, not %d" % (name, got, n))
            results[name] = statistics.median(times)
    finally:
        pg.stop()

    db = os.path.join(work, "out.db")
    csv = os.path.join(work, "rows.csv")

    def fresh(path):
        for p in (path, path + "-journal"):
            if os.path.exists(p):
                os.unlink(p)

    def dbtk_sqlite():
        fresh(db)
        run([dbtk, "export", table, "--to", "sqlite:" + db], stdout=subprocess.DEVNULL)

    def dbfread_executemany():
        import dbfread
        fresh(db)
        con = sqlite3.connect(db)
        con.execute("CREATE TABLE cust (%s)" % TYPES)
        rows = ((r["NAME"], r["CITY"], r["AMOUNT"], r["BIRTH"].isoformat() if r["BIRTH"] else None, r["FLAG"])
                for r in dbfread.DBF(table, encoding="cp437"))
        with con:
            con.executemany("INSERT INTO cust VALUES (?, ?, ?, ?, ?)", rows)
        con.close()

    def sqlite_import():
        fresh(db)
        run(["sqlite3", db, "CREATE TABLE cust (%s)" % TYPES, ".import --csv %s cust" % csv])

    dbtk_sqlite()
    with open(csv, "wb") as f:
        run(["sqlite3", "-csv", db, "SELECT * FROM cust"], stdout=f)
    for name, fn in (("dbtk export, SQLite", dbtk_sqlite), ("dbfread + executemany", dbfread_executemany),
                     ("sqlite3 .import CSV", sqlite_import)):
        times = [timed(fn) for _ in range(a.runs)]
        got = sqlite3.connect(db).execute("SELECT count(*) FROM cust").fetchone()[0]
        if got != n:
            raise SystemExit("%s: %d rows, not %d" % (name, got, n))
        results[name] = statistics.median(times)
    shutil.rmtree(work, ignore_errors=True)

    print("%d records, median of %d runs" % (n, a.runs))
    for name, t in results.items():
        print("  %-34s %7.2f s" % (name, t))
    pgt, sqt = results["dbtk export, PostgreSQL"], results["dbtk export, SQLite"]
    print("  PostgreSQL: dbtk / pgdbf|psql %.2f (goal <= 0.8), dbtk / floor %.2f (goal <= 1.2)"
          % (pgt / results["pgdbf | psql"], pgt / results["binary COPY FROM a file (floor)"]))
    print("  SQLite: dbtk / dbfread %.2f (goal <= 0.3), dbtk / .import %.2f (goal <= 1.5)"
          % (sqt / results["dbfread + executemany"], sqt / results["sqlite3 .import CSV"]))


if __name__ == "__main__":
    main()
