#!/usr/bin/env python3
"""Writes a deterministic customer table in the dBASE III format.

Fields: NAME C 20 (many repeated names), CITY C 15, AMOUNT N 10 2 (with negatives
and blanks), BIRTH D (with blanks), FLAG L. The same N and seed always give the
same bytes.

usage: gen_table.py N OUT.DBF [SEED]
"""
import struct
import sys

FIRST = ["Anna", "Ben", "Clara", "David", "Eva", "Felix", "Greta", "Hans", "Ida",
         "Jonas", "Karin", "Lars", "Maria", "Nils", "Olga", "Paul", "Rosa", "Sven",
         "Tilde", "Ulf", "Vera", "Walter", "Xenia", "Yusuf", "Zoe"]
LAST = ["Meyer", "Schmidt", "Novak", "Larsen", "Dubois", "Rossi", "Garcia", "Kowalski",
        "Nagy", "Horvat", "Jensen", "Berg", "Costa", "Lindqvist", "Petrov", "Walsh"]
CITIES = ["Aberdeen", "Bergen", "Coimbra", "Dresden", "Edinburgh", "Florence", "Graz",
          "Helsinki", "Innsbruck", "Krakow", "Lyon", "Malmo", "Nantes", "Oslo", "Porto",
          "Riga", "Seville", "Tallinn", "Utrecht", "Vilnius", "Warsaw", "Zagreb"]

FIELDS = [("NAME", "C", 20, 0), ("CITY", "C", 15, 0), ("AMOUNT", "N", 10, 2),
          ("BIRTH", "D", 8, 0), ("FLAG", "L", 1, 0)]


class Lcg:
    """A small linear congruential generator, so the output never depends on the
    Python version's random module."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self, n):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 8) % n


def days_in(year, month):
    if month == 2:
        leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
        return 29 if leap else 28
    return 30 if month in (4, 6, 9, 11) else 31


def record(rng):
    # Names repeat a lot: 25 x 16 combinations, mixed case to make UPPER() matter.
    name = FIRST[rng.next(len(FIRST))] + " " + LAST[rng.next(len(LAST))]
    if rng.next(7) == 0:
        name = name.upper()
    city = CITIES[rng.next(len(CITIES))]
    kind = rng.next(20)
    if kind == 0:
        amount = " " * 10
    else:
        cents = rng.next(2000000) - 400000  # about one in five negative
        amount = ("%.2f" % (cents / 100.0)).rjust(10)
    if rng.next(15) == 0:
        birth = " " * 8
    else:
        year = 1920 + rng.next(86)
        month = 1 + rng.next(12)
        day = 1 + rng.next(days_in(year, month))
        birth = "%04d%02d%02d" % (year, month, day)
    flag = "TFYN?"[rng.next(5)]
    text = " " + name.ljust(20)[:20] + city.ljust(15)[:15] + amount + birth + flag
    return text.encode("ascii")


def write_table(count, path, seed=1):
    record_length = 1 + sum(f[2] for f in FIELDS)
    header_length = 32 + 32 * len(FIELDS) + 1
    head = struct.pack("<BBBBIHH20x", 3, 126, 1, 1, count, header_length, record_length)
    fields = b""
    for name, kind, length, decimals in FIELDS:
        fields += struct.pack("<11sc4xBB14x", name.encode("ascii"), kind.encode("ascii"), length, decimals)
    rng = Lcg(seed)
    with open(path, "wb") as out:
        out.write(head + fields + b"\r")
        chunk = []
        for _ in range(count):
            chunk.append(record(rng))
            if len(chunk) == 4096:
                out.write(b"".join(chunk))
                chunk = []
        out.write(b"".join(chunk))
        out.write(b"\x1a")


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    write_table(int(argv[1]), argv[2], int(argv[3]) if len(argv) == 4 else 1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
