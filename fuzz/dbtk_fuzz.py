#!/usr/bin/env python3
"""Black-box fuzz of the dbtk program.

Small tables, their indexes and memo files are mutated (bytes flipped, runs of
interesting characters, number and date texts in no writer's form, child and record
fields of index pages rewritten, files cut), then the reading and writing commands run
on them. A finding is kept (its files and the command) when:
  - a command is killed by a signal, hangs, exits with a status other than 0, 1 or 2,
    or the sanitizers report anything;
  - a reading command (check, list, seek) changes a byte of any file;
  - check calls an index sound, yet list --index lists other records than the table;
  - a rebuild (index, reindex, pack, append's rebuild) succeeds and check then finds
    the index faulty.

usage: dbtk_fuzz.py --bin DIR [--seconds N] [--seed S] [--out DIR] [--runs N]
"""
import argparse
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SANITIZER_MARKS = (b"AddressSanitizer", b"runtime error:", b"LeakSanitizer", b"UndefinedBehaviorSanitizer")
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:exitcode=99", UBSAN_OPTIONS="halt_on_error=1:exitcode=98",
           NO_COLOR="1", LC_ALL="C")

# Texts a writer never stores, and a few it does: what another program or damage leaves.
TEXTS = [b"1,200.00", b"1,200.", b"  x5", b"2020 1 3", b"198.0119", b"*" * 12, b"-", b"+12", b".5.",
         b"\x01  5", b"1   ", b" 1 2", b"9e99", b"-0", b"20231345", b"        ", b"\x00\x00", b"\xff\xff"]
BYTES = b" *-+.,0159eE\x00\x01\x1a\x0d\xff"


def table(fields, rows):
    """A table file: fields (name, type, length, decimals), rows of field texts."""
    length = 1 + sum(f[2] for f in fields)
    header = struct.pack("<BBBBIHH20x", 3, 126, 1, 1, len(rows), 32 + 32 * len(fields) + 1, length)
    for name, kind, width, decimals in fields:
        header += struct.pack("<11sc4xBB14x", name.encode(), kind.encode(), width, decimals)
    body = b"".join(b" " + b"".join(r) for r in rows)
    return header + b"\r" + body + b"\x1a"


def memo_file(memos):
    """A memo file of 512-byte blocks: the next free block in its header, each memo
    ended by two 0x1A bytes."""
    blocks = [b""]
    for m in memos:
        text = m + b"\x1a\x1a"
        text += b"\0" * (-len(text) % 512)
        blocks.append(text)
    data = b"".join(blocks)
    return struct.pack("<I", 1 + len(data) // 512) + b"\0" * 508 + data


def seeds():
    cust = open(os.path.join(HERE, "..", "sample", "cust.dbf"), "rb").read()
    hl, rl = struct.unpack_from("<HH", cust, 8)
    small = bytearray(cust[:hl + 30 * rl] + b"\x1a")
    struct.pack_into("<I", small, 4, 30)
    memo_rows = [[b"%-8s" % n, b"%6.2f" % q, d, b"%10d" % m] for n, q, d, m in
                 [(b"Anna", 12.5, b"20200101", 1), (b"Ben", -3, b"        ", 2), (b"Clara", 0, b"20231231", 0),
                  (b"Dora", 99.99, b"19991231", 3), (b"Eve", 7, b"20000229", 1)]]
    memo_rows[2][3] = b" " * 10
    wide = [[b"%4d" % (i * 37 % 50 - 10), b"%140d" % (i * 1234567), b"*" * 6 if i % 5 == 0 else b"%6.2f" % (i / 3)]
            for i in range(24)]
    return [
        ("cust", {"CUST.DBF": bytes(small)},
         [("NAMES", "UPPER(NAME)", False), ("AMOUNT", "AMOUNT", False), ("BIRTH", "BIRTH", False),
          ("ONE", "AMOUNT", True)],
         ["0", "12.5", "-3", "2020-01-01", "ANNA"], "AMOUNT > 0 .AND. FLAG"),
        ("memo", {"T.DBF": table([("NAME", "C", 8, 0), ("Q", "N", 6, 2), ("D", "D", 8, 0), ("NOTE", "M", 10, 0)],
                                 memo_rows),
                  "T.DBT": memo_file([b"first memo", b"x" * 700, b"third"])},
         [("Q", "Q", False), ("D", "D", False), ("NAME", "NAME", False)], ["0", "12.5", "2020-01-01", "Anna"],
         "Q > 1"),
        ("wide", {"W.DBF": table([("A", "N", 4, 0), ("B", "N", 140, 0), ("C", "N", 6, 2)], wide)},
         [("A", "A", False), ("B", "B", False), ("C", "C", True)], ["0", "7", "-10", "0.33"], "A > 3"),
    ]


def run(binary, args, cwd, timeout=20):
    try:
        p = subprocess.run([binary] + args, cwd=cwd, env=ENV, capture_output=True, timeout=timeout)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return "hang", b"", b""


def digest(cwd):
    h = hashlib.sha256()
    for name in sorted(os.listdir(cwd)):
        h.update(name.encode())
        with open(os.path.join(cwd, name), "rb") as f:
            h.update(f.read())
    return h.hexdigest()


def mutate(rng, data, kind):
    b = bytearray(data)
    if not b:
        return bytes(b)
    for _ in range(rng.randint(1, 4)):
        op = rng.random()
        at = rng.randrange(len(b))
        if op < 0.25:
            b[at] = rng.randrange(256)
        elif op < 0.45:
            b[at] = BYTES[rng.randrange(len(BYTES))]
        elif op < 0.70 and kind == "dbf":
            t = rng.choice(TEXTS)
            b[at:at + len(t)] = t
            del b[len(data):]
        elif op < 0.85 and kind == "ndx" and len(b) >= 1024:
            # a child or record field of an entry of some page
            page = rng.randrange(1, len(b) // 512)
            size = struct.unpack_from("<H", b, 18)[0] or 12
            entry = 512 * page + 4 + size * rng.randrange(max(1, 504 // size))
            if entry + 8 <= len(b):
                struct.pack_into("<I", b, entry + rng.choice((0, 4)), rng.randrange(0, len(b) // 512 + 3))
        elif op < 0.90:
            del b[rng.randrange(len(b)):]
            if not b:
                break
        else:
            n = rng.randint(1, 8)
            b[at:at + n] = bytes([BYTES[rng.randrange(len(BYTES))]]) * n
            del b[len(data):]
    return bytes(b)


class Fuzz:
    def __init__(self, args):
        self.dbtk = os.path.abspath(os.path.join(args.bin, "dbtk"))
        self.out = args.out
        self.rng = random.Random(args.seed)
        self.runs = 0
        self.findings = 0
        self.seen = set()

    def finding(self, cwd, what, command):
        key = (what.split(":")[0], command[0] if command else "")
        self.findings += 1
        if key in self.seen:
            return
        self.seen.add(key)
        target = os.path.join(self.out, "finding-%d" % self.findings)
        shutil.copytree(cwd, target)
        with open(os.path.join(target, "WHAT"), "w") as f:
            f.write(what + "\n" + " ".join(command) + "\n")
        print("finding: %s: dbtk %s (%s)" % (what, " ".join(command), target), flush=True)

    def call(self, cwd, command, reading):
        before = digest(cwd) if reading else None
        status, out, err = run(self.dbtk, command, cwd)
        if status == "hang" or not isinstance(status, int) or status < 0 or status > 2:
            self.finding(cwd, "status %s" % status, command)
        elif any(m in err for m in SANITIZER_MARKS):
            self.finding(cwd, "sanitizer: " + err.decode("latin1")[:200], command)
        if reading and digest(cwd) != before:
            self.finding(cwd, "a reading command changed a file", command)
        return status, out

    def sound(self, cwd, table, index):
        status, out = self.call(cwd, ["check", table, index], True)
        return status == 0

    def same_records(self, cwd, table, index):
        _, whole = self.call(cwd, ["list", table, "--format", "csv"], True)
        status, ordered = self.call(cwd, ["list", table, "--index", index, "--format", "csv"], True)
        if status == 0 and sorted(whole.split(b"\r\n")) != sorted(ordered.split(b"\r\n")):
            self.finding(cwd, "check calls the index sound, list --index lists other records", ["list", table,
                                                                                                 "--index", index])

    def one(self, seed):
        name, files, indexes, keys, condition = seed
        table = next(f for f in files if f.endswith(".DBF"))
        with tempfile.TemporaryDirectory() as cwd:
            for f, data in files.items():
                with open(os.path.join(cwd, f), "wb") as out:
                    out.write(data)
            for ix, expression, unique in indexes:
                run(self.dbtk, ["index", table, ix, expression] + (["--unique"] if unique else []), cwd)
            # Mutate one or two of the files.
            names = sorted(os.listdir(cwd))
            for f in self.rng.sample(names, k=min(len(names), self.rng.choice((1, 1, 2)))):
                kind = f.rsplit(".", 1)[1].lower()
                path = os.path.join(cwd, f)
                with open(path, "rb") as fh:
                    data = fh.read()
                with open(path, "wb") as fh:
                    fh.write(mutate(self.rng, data, kind))
            self.runs += 1
            ix, _, unique = self.rng.choice(indexes)
            # Reading commands: nothing may change.
            self.call(cwd, ["check", table] + [i[0] for i in indexes], True)
            self.call(cwd, ["list", table], True)
            self.call(cwd, ["list", table, "--format", "jsonl", "--for", condition], True)
            self.call(cwd, ["seek", table, ix, self.rng.choice(keys)], True)
            if not unique and self.sound(cwd, table, ix):
                self.same_records(cwd, table, ix)
            # Writing commands: a rebuild that succeeds leaves a sound index.
            choice = self.rng.randrange(5)
            if choice == 0:
                command, rebuilt = ["reindex", table] + [i[0] for i in indexes], [i[0] for i in indexes]
            elif choice == 1:
                command, rebuilt = ["index", table, "FRESH", self.rng.choice(indexes)[1]], ["FRESH"]
            elif choice == 2:
                command, rebuilt = ["pack", table, "--index", ix], [ix]
            elif choice == 3:
                with open(os.path.join(cwd, "r.csv"), "wb") as fh:
                    fh.write(b"\xef\xbb\xbf" * self.rng.randrange(2) + self.rng.choice(
                        [b"AMOUNT,NAME\r\n1.5,Zed\r\n-2,Al\r\n", b"Q,NAME\r\n3,Zed\r\n", b"A,C\r\n5,1.25\r\n",
                         b"X\r\n\x00\r\n"]))
                command, rebuilt = ["append", table, "--csv", "r.csv", "--index", ix], []
            else:
                command, rebuilt = ["update", table, str(self.rng.randint(1, 3)), "%s=%s" % (
                    self.rng.choice(("AMOUNT", "Q", "A", "NAME")), self.rng.choice(keys)), "--index", ix], []
            status, _ = self.call(cwd, command, False)
            if status == 0:
                for r in rebuilt:
                    if not self.sound(cwd, table, r):
                        self.finding(cwd, "check finds a fault after a successful rebuild", command)
                    elif r != "FRESH" and not dict((i[0], i[2]) for i in indexes)[r]:
                        self.same_records(cwd, table, r)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--bin", required=True, help="directory of the built dbtk")
    p.add_argument("--seconds", type=float, default=30)
    p.add_argument("--runs", type=int, default=0, help="stop after this many runs (0: by time only)")
    p.add_argument("--seed", type=int, default=int(time.time()))
    p.add_argument("--out", default=os.path.join(tempfile.gettempdir(), "dbtk_fuzz_findings"))
    args = p.parse_args()
    os.makedirs(args.out, exist_ok=True)
    fuzz = Fuzz(args)
    all_seeds = seeds()
    start = time.time()
    while time.time() - start < args.seconds and (args.runs == 0 or fuzz.runs < args.runs):
        fuzz.one(fuzz.rng.choice(all_seeds))
    minutes = (time.time() - start) / 60
    print("dbtk_fuzz: seed %d, %d runs in %.1f minutes, %d findings" % (args.seed, fuzz.runs, minutes, fuzz.findings))
    return 1 if fuzz.findings else 0


if __name__ == "__main__":
    sys.exit(main())
