# Tables of four dialects for dbtk's tests, and the check of what dbtk lists from them
# against two independent readers.
#   dialects.py make DIR            writes DB3, FP and VFP tables (by python3-dbf) and
#                                   DB4 and DB4K tables (bytes laid out here: memo blocks
#                                   of 512 and of 1024 bytes), with memos and nulls
#   dialects.py check TABLE JSONL   compares dbtk's `list --format jsonl` of TABLE, value
#                                   for value, with python3-dbf's and dbfread's reading;
#                                   prints each difference, exits 1 when there is one
# Exit 77 when python3-dbf or dbfread is missing.
import datetime, json, os, struct, sys, warnings
from decimal import Decimal
warnings.simplefilter('ignore')
try:
    import dbf, dbfread
except ImportError:
    sys.exit(77)

MEMO_LONG = 'long memo ' * 70 + 'end'  # more than one block

def make(directory):
    os.chdir(directory)
    layouts = {
        'db3': 'NAME C(10); AMT N(8,2); BORN D; OK L; NOTE M',
        'fp': 'NAME C(10); AMT N(8,2); RATE F(10,3); BORN D; OK L; NOTE M; PIC G; BIN P',
        'vfp': 'NAME C(10) NULL; AMT N(8,2) NULL; RATE F(10,3); BORN D NULL; OK L NULL; NOTE M NULL; '
               'PRICE Y NULL; WHEN T NULL; CNT I NULL; DBL B NULL; PIC G NULL; BIN P',
    }
    for kind, layout in layouts.items():
        t = dbf.Table(kind + '.dbf', layout, dbf_type=kind)
        t.open(dbf.READ_WRITE)
        t.append(dict(name='Anna', amt=12.5, born=datetime.date(2001, 2, 3), ok=True, note='hello memo'))
        t.append(dict(name='Ben', amt=-3, ok=False, note=MEMO_LONG))
        t.append(dict())
        if kind != 'db3':
            t.append(dict(name='Carl', rate=1.125, pic=b'\x00\x01binary', bin=b'PIC'))
        if kind == 'vfp':
            t.append(dict(name=dbf.Null, amt=dbf.Null, born=dbf.Null, ok=dbf.Null, note=dbf.Null,
                          price=dbf.Null, when=dbf.Null, cnt=dbf.Null, dbl=dbf.Null, pic=dbf.Null))
            t.append(dict(name='Dora', price=Decimal('-12.3456'), when=datetime.datetime(2020, 5, 6, 7, 8, 9),
                          cnt=-42, dbl=3.25))
        t.close()
    make_db4()

def make_db4():
    # dBASE IV with a memo file: version 0x8B, a .DBT with length-
    # prefixed memos.
    fields = [(b'NAME', b'C', 10, 0), (b'AMT', b'N', 8, 2), (b'RATE', b'F', 10, 3), (b'BORN', b'D', 8, 0),
              (b'OK', b'L', 1, 0), (b'NOTE', b'M', 10, 0)]
    rows = [(b'Anna', b'   12.50', b'     1.125', b'20010203', b'T', b'         1'),
            (b'Ben', b'   -3.00', b'          ', b'        ', b'F', b'         3'),
            (b'', b'        ', b'          ', b'        ', b' ', b'          ')]
    memos = [b'hello memo', MEMO_LONG.encode()]
    record_length = 1 + sum(f[2] for f in fields)
    header_length = 32 + 32 * len(fields) + 1
    out = bytearray(struct.pack('<BBBBIHH20x', 0x8B, 126, 12, 21, len(rows), header_length, record_length))
    for name, kind, length, decimals in fields:
        out += name.ljust(11, b'\0') + kind + b'\0' * 4 + bytes([length, decimals]) + b'\0' * 14
    out += b'\r'
    for row in rows:
        out += b' ' + b''.join(v.ljust(f[2]) for v, f in zip(row, fields))
    out += b'\x1a'
    open('db4.dbf', 'wb').write(out)
    # The same memos in 512-byte blocks (as the peers read them) and, for DB4K, in
    # blocks of 1024 bytes as its header says.
    for name, size in (('db4', 512), ('db4k', 1024)):
        memo = bytearray(struct.pack('<I16xH', 1 + len(memos) * (1024 // size), size).ljust(size, b'\0'))
        for number, m in enumerate(memos):
            block = b'\xff\xff\x08\x00' + struct.pack('<I', 8 + len(m)) + m
            memo += block.ljust(1024, b'\0')
        open(name + '.dbt', 'wb').write(memo)
    open('db4k.dbf', 'wb').write(out.replace(b'         3', b'         2'))

def expected(value):
    # A peer's value in the form dbtk's JSON lines give it.
    if value is None or value is dbf.Null or isinstance(value, type(dbf.Null)):
        return None
    if isinstance(value, datetime.datetime):
        text = value.strftime('%Y-%m-%dT%H:%M:%S')
        return text + ('.%03d' % (value.microsecond // 1000) if value.microsecond else '')
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, (bytes, bytearray)):
        return '%d bytes' % len(value) if value else None
    if isinstance(value, str):
        return value.rstrip(' \0')
    if isinstance(value, bool):
        return value
    if isinstance(value, (int, float, Decimal)):
        return Decimal(str(value))
    return repr(value)

def check(table, listing):
    base = os.path.splitext(table)[0]
    got = [json.loads(line, parse_float=Decimal, parse_int=Decimal) for line in open(listing)]
    peers = {'dbfread': [dict(r) for r in dbfread.DBF(table, load=True, char_decode_errors='replace').records]}
    if not base.endswith('db4'):
        t = dbf.Table(table)
        t.open()
        peers['python3-dbf'] = [{f.upper(): r[f] for f in t.field_names} for r in t]
        t.close()
    problems = 0
    for peer, records in peers.items():
        if len(records) != len(got):
            print('%s: %s reads %d records, dbtk %d' % (table, peer, len(records), len(got)))
            problems += 1
            continue
        for number, (theirs, ours) in enumerate(zip(records, got), 1):
            names = [n for n in theirs if n != '_NULLFLAGS']
            if sorted(names) != sorted(n for n in ours if n != '_deleted'):
                print('%s: record %d: %s has fields %s, dbtk %s' % (table, number, peer, names, list(ours)))
                problems += 1
                continue
            for name in names:
                want, have = expected(theirs[name]), ours[name]
                # dbfread does not read the _NullFlags field: its value of a null field
                # is the stored filler.
                if peer == 'dbfread' and have is None and theirs.get('_NULLFLAGS', b'\0').strip(b'\0'):
                    continue
                if want == '' and have is None and peer == 'python3-dbf':
                    want = None  # an empty memo field reads as ''
                if want is None and have == '?':
                    have = None  # a logical '?' (unknown) is the string of its byte in dbtk's JSON
                if want != have:
                    print('%s: record %d: %s: %s reads %r, dbtk %r' % (table, number, name, peer, want, have))
                    problems += 1
    sys.exit(1 if problems else 0)

if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2])
    else:
        check(sys.argv[2], sys.argv[3])
