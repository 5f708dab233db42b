#!/usr/bin/env python3
"""Writes a deterministic Visual FoxPro table (version byte 0x30, no memo file).

Fields: NAME C 20 (may be null), CITY C 15, PRICE Y (currency), WHEN T (date-time,
some blank), CNT I, DBL B (double), AMOUNT N 10 2 (may be null), and _NullFlags.
Every seventh record has NAME null, every eleventh AMOUNT null. The same N always
gives the same bytes.

usage: gen_vfp_table.py N OUT.DBF
"""
import struct
import sys

FIELDS = [("NAME", "C", 20, 0, 0x02), ("CITY", "C", 15, 0, 0), ("PRICE", "Y", 8, 4, 0),
          ("WHEN", "T", 8, 0, 0), ("CNT", "I", 4, 0, 0), ("DBL", "B", 8, 0, 0),
          ("AMOUNT", "N", 10, 2, 0x02), ("_NullFlags", "0", 1, 0, 0x05)]
CITIES = [b"Aberdeen", b"Bergen", b"Coimbra", b"Dresden", b"Graz", b"Lyon", b"Oslo", b"Riga"]
JULIAN_2000 = 2451545


def main():
    count, out = int(sys.argv[1]), sys.argv[2]
    record_length = 1 + sum(f[2] for f in FIELDS)
    header_length = 32 + 32 * len(FIELDS) + 1 + 263
    head = bytearray(struct.pack("<BBBBIHH", 0x30, 126, 1, 1, count, header_length, record_length))
    head += b"\0" * 20
    offset = 1
    for name, kind, length, decimals, flags in FIELDS:
        head += name.encode().ljust(11, b"\0") + kind.encode() + struct.pack("<I", offset)
        head += bytes([length, decimals, flags]) + b"\0" * 13
        offset += length
    head += b"\r" + b"\0" * 263
    with open(out, "wb") as f:
        f.write(head)
        chunk = []
        for i in range(count):
            name_null = i % 7 == 3
            amount_null = i % 11 == 5
            name = b"" if name_null else b"Name %d" % (i % 5000)
            when = b"\0" * 8 if i % 13 == 0 else struct.pack("<ii", JULIAN_2000 + i % 9000,
                                                              (i * 7919) % 86400000)
            amount = b" " * 10 if amount_null else (b"%10.2f" % ((i % 20000) / 4 - 2000))
            flags = (1 if name_null else 0) | (2 if amount_null else 0)
            chunk.append(b" " + name.ljust(20) + CITIES[i % len(CITIES)].ljust(15) +
                         struct.pack("<q", (i % 100000) * 125 - 5000000) + when +
                         struct.pack("<i", i - count // 2) + struct.pack("<d", i / 8) + amount +
                         bytes([flags]))
            if len(chunk) == 10000:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk) + b"\x1a")


if __name__ == "__main__":
    main()
