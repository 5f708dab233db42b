#!/usr/bin/env python3
"""Index build speed and memory: ixbuild beside two references on the same rows.

For each key (NAME, UPPER(NAME)+CITY, AMOUNT, BIRTH) and each size (100,000 and
300,000 records and the largest count the fixed 64,512-byte arena allows for that
key) it times, interleaved within each repetition so that a disturbance of the
machine hits all of them alike,
  - ixbuild building the index (and, with --before, a second ixbuild binary, e.g.
    one built from an older revision, whose index must come out byte-identical),
  - `LC_ALL=C sort` of the same keys, extracted beforehand in their sortable text
    form (the floor: sorting alone, no table reading, no tree writing),
  - sqlite3's CREATE INDEX on a table holding the same rows (the import excluded),
and prints medians and the ratios ixbuild / sort and ixbuild / SQLite, and ixbuild's
peak resident memory (GNU time) at each size.

--strace counts the system calls of a NAME build at its capacity (strace -c);
--profile records a NAME build of 600,000 records with perf and prints the five
costliest symbols (self time); both for each binary given.

usage: ixbuild_bench.py [--ixbuild PATH] [--before PATH] [--runs N] [--work DIR]
                        [--quick] [--strace] [--profile] [--no-times]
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


def peak_rss_kb(argv, cwd):
    p = subprocess.run(["/usr/bin/time", "-v"] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    for line in p.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    return None


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def strace_counts(argv, cwd):
    """Calls per system call name of one run (strace -c)."""
    out = os.path.join(cwd, "strace.txt")
    subprocess.run(["strace", "-c", "-o", out] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    counts = {}
    with open(out) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                counts[parts[-1]] = int(parts[3])
    return counts


def perf_top(argv, cwd, n=5):
    data = os.path.join(cwd, "perf.data")
    subprocess.run(["perf", "record", "-q", "-F", "4999", "-o", data] + argv, cwd=cwd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    p = subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "dso,symbol",
                        "--stdio"], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       text=True, check=True)
    rows = []
    for line in p.stdout.splitlines():
        line = line.strip()
        if not line or line.startswith("#") or "%" not in line:
            continue
        parts = line.split(None, 3)
        if len(parts) == 4:
            symbol = parts[3].strip()
            while symbol.endswith(" -") or symbol == "-":  # empty source-line columns
                symbol = symbol[:-1].rstrip()
            rows.append((parts[0], parts[1], symbol[:70]))
        if len(rows) == n:
            break
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ixbuild", default=os.path.join(HERE, "..", "build", "bin", "ixbuild"))
    ap.add_argument("--before", default=None, help="a second ixbuild to compare with")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default=None)
    ap.add_argument("--quick", action="store_true", help="100,000 records only")
    ap.add_argument("--strace", action="store_true")
    ap.add_argument("--profile", action="store_true")
    ap.add_argument("--no-times", action="store_true", help="skip the timing table")
    args = ap.parse_args()
    builds = [("after", os.path.abspath(args.ixbuild))]
    if args.before:
        builds.insert(0, ("before", os.path.abspath(args.before)))
    work = args.work or tempfile.mkdtemp(prefix="ixbench")
    os.makedirs(work, exist_ok=True)
    sort_env = dict(os.environ, LC_ALL="C")

    tables = {}

    def table_for(n):
        if n not in tables:
            path = os.path.join(work, "T%d.DBF" % n)
            if not os.path.exists(path):
                gen_table.write_table(n, path)
            tables[n] = path
        return tables[n]

    if not args.no_times:
        print("medians of %d interleaved runs" % args.runs)
        head = "%-17s %8s" % ("key", "records")
        for label, _ in builds:
            head += " %9s %7s %7s %7s" % (label + " s", "/sort", "/sqlite", "RSS KB")
        head += " %8s %8s" % ("sort s", "sqlite s")
        if len(builds) == 2:
            head += " %6s %s" % ("a/b", "same")
        print(head)
        for key, sql, largest in KEYS:
            for n in ([100000] if args.quick else [100000, 300000, largest]):
                table = table_for(n)
                name = os.path.basename(table)
                keys = os.path.join(work, "keys.txt")
                extract(table, key, keys)
                db = os.path.join(work, "t%d.sqlite" % n)
                if not os.path.exists(db):
                    sqlite_db(table, db)
                times = {label: [] for label, _ in builds}
                times["sort"] = []
                times["sqlite"] = []
                outputs = {}
                for _ in range(args.runs):
                    for label, binary in builds:
                        times[label].append(timed([binary, name, "K", key], work))
                        outputs[label] = read_bytes(os.path.join(work, "K.NDX"))
                    times["sort"].append(timed(["sort", keys, "-o", os.path.join(work, "sorted.txt")],
                                               work, sort_env))
                    times["sqlite"].append(timed(["sqlite3", db, "CREATE INDEX k ON t(%s);" % sql], work))
                    timed(["sqlite3", db, "DROP INDEX k;"], work)
                med = {k: statistics.median(v) for k, v in times.items()}
                line = "%-17s %8d" % (key, n)
                for label, binary in builds:
                    rss = peak_rss_kb([binary, name, "K", key], work)
                    line += " %9.3f %7.2f %7.2f %7d" % (med[label], med[label] / med["sort"],
                                                       med[label] / med["sqlite"], rss)
                line += " %8.3f %8.3f" % (med["sort"], med["sqlite"])
                if len(builds) == 2:
                    line += " %6.2f %s" % (med["after"] / med["before"],
                                           "yes" if outputs["after"] == outputs["before"] else "NO")
                print(line)
                sys.stdout.flush()

    if args.strace:
        n = KEYS[0][2]
        table = table_for(n)
        print()
        print("system calls of a NAME build of %d records (strace -c)" % n)
        names = ["read", "pread64", "write", "pwrite64", "lseek", "fadvise64"]
        print("%-8s" % "" + "".join("%10s" % c for c in names))
        for label, binary in builds:
            c = strace_counts([binary, os.path.basename(table), "K", "NAME"], work)
            print("%-8s" % label + "".join("%10d" % c.get(x, 0) for x in names))

    if args.profile:
        table = table_for(600000)
        for label, binary in builds:
            print()
            print("perf: five costliest symbols (self) of a NAME build of 600,000 records, %s" % label)
            for pct, dso, sym in perf_top([binary, os.path.basename(table), "K", "NAME"], work):
                print("  %7s  %-18s %s" % (pct, dso, sym))

    if args.work is None:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
