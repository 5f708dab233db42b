#!/usr/bin/env python3
"""Memo writing speed: dbtk append of records with a memo each, beside the same records
without one.

Rows: N records (NAME C 20, NOTES M), NOTES a text of 40 to 1,100 characters (one to
three blocks). Each run starts from an empty table (made with dbtk create) and times
  - dbtk append TABLE --csv ROWS.csv, with the memo column;
  - dbtk append TABLE --csv ROWS.csv, without it (the memo field left blank).
Runs alternate between the two; prints each median, the memo file's size and the ratio.
Then times dbtk update --for rewriting the memos of the second half of the records
longer (1,500 characters: new blocks), and dbtk pack --memos after the first third of
the records was deleted.

usage: memo_bench.py [--bin DIR] [--records N] [--runs N] [--work DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(argv, **kw):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def timed(argv, cwd):
    start = time.perf_counter()
    run(argv, cwd=cwd)
    return time.perf_counter() - start


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    p.add_argument("--records", type=int, default=100000)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--work", default=None)
    a = p.parse_args()
    dbtk = os.path.abspath(os.path.join(a.bin, "dbtk"))
    work = a.work or tempfile.mkdtemp(prefix="memo-bench-")
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "memos.csv"), "w") as f, open(os.path.join(work, "plain.csv"), "w") as g:
        f.write("NAME,NOTES\n")
        g.write("NAME\n")
        for i in range(a.records):
            text = ("note %d " % i) * (5 + (i * 7919) % 130)
            f.write("n%d,%s\n" % (i, text.strip()))
            g.write("n%d\n" % i)
    times = {"memos": [], "plain": []}
    for _ in range(a.runs):
        for kind in ("memos", "plain"):
            for ext in ("DBF", "DBT"):
                path = os.path.join(work, "T." + ext)
                if os.path.exists(path):
                    os.remove(path)
            run([dbtk, "create", "T", "--fields", "NAME C 20, NOTES M", "--quiet"], cwd=work)
            times[kind].append(timed([dbtk, "append", "T", "--csv", kind + ".csv", "--quiet"], work))
    memo_size = None
    # The last run was the plain one: append the memos again for the pack.
    for ext in ("DBF", "DBT"):
        os.remove(os.path.join(work, "T." + ext))
    run([dbtk, "create", "T", "--fields", "NAME C 20, NOTES M", "--quiet"], cwd=work)
    run([dbtk, "append", "T", "--csv", "memos.csv", "--quiet"], cwd=work)
    memo_size = os.path.getsize(os.path.join(work, "T.DBT"))
    longer = "x" * 1500
    update = timed([dbtk, "update", "T", "--for", "RECNO() > %d" % (a.records // 2), "--set", "NOTES=" + longer,
                    "--quiet"], work)
    run([dbtk, "delete", "T", "--for", "RECNO() <= %d" % (a.records // 3), "--quiet"], cwd=work)
    grown = os.path.getsize(os.path.join(work, "T.DBT"))
    pack = timed([dbtk, "pack", "T", "--memos", "--quiet"], work)
    packed = os.path.getsize(os.path.join(work, "T.DBT"))
    m, n = statistics.median(times["memos"]), statistics.median(times["plain"])
    print("records %d, runs %d" % (a.records, a.runs))
    print("append with memos    median %.3f s  (memo file %d bytes)" % (m, memo_size))
    print("append without memos median %.3f s" % n)
    print("ratio with / without %.2f" % (m / n))
    print("update --for of half the memos, longer: %.3f s; memo file %d bytes" % (update, grown))
    print("pack --memos after a third deleted: %.3f s; memo file %d bytes" % (pack, packed))
    if not a.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
