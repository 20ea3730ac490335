"""Scenarios of record writing through unixODBC and pyodbc, run by tests/odbc/write_test.cpp
and tests/interop/odbc_write_interop_test.cpp as

    /usr/bin/python3 write_kit.py SCENARIO DRIVER DIRECTORY [ARGS...]

Each scenario builds its empty tables in DIRECTORY (header, column descriptors, terminator,
end-of-file byte and an empty memo file, written field by field with struct), writes through
the driver and prints what it saw, one fact a line, for the C++ test to compare.
"""
import datetime
import decimal
import fcntl
import hashlib
import os
import struct
import subprocess
import sys
import time

import pyodbc

DRIVER = sys.argv[2] if len(sys.argv) > 2 else ""
DIR = sys.argv[3] if len(sys.argv) > 3 else ""
NULLABLE = 0x02


def make_table(name, version, columns, memo=None, block=512, vfp=False):
    """columns: (name, type, width[, decimals[, flags]]); memo: None, 'dbt3', 'dbt4' or 'fpt'.
    A Visual FoxPro table with nullable columns gets its _NullFlags column appended."""
    columns = [tuple(c) + (0,) * (5 - len(c)) for c in columns]
    nullable = sum(1 for c in columns if c[4] & NULLABLE)
    if vfp and nullable:
        columns.append(("_NullFlags", "0", (nullable + 7) // 8, 0, 0x05))
    header_length = 32 + 32 * len(columns) + 1 + (263 if vfp else 0)
    record_length = 1 + sum(c[2] for c in columns)
    flags = 0x02 if (vfp and memo) else 0
    head = struct.pack("<BBBBIHH", version, 126, 1, 2, 0, header_length, record_length)
    head += b"\0" * 16 + bytes([flags, 3]) + b"\0\0"
    offset, descriptors = 1, b""
    for n, t, w, dec, fl in columns:
        size = struct.pack("<H", w) if (t == "C" and w > 255) else bytes([w, dec])
        descriptors += n.encode().ljust(11, b"\0") + t.encode() + struct.pack("<I", offset if vfp else 0)
        descriptors += size + bytes([fl]) + b"\0" * 13
        offset += w
    path = os.path.join(DIR, name + ".DBF")
    with open(path, "wb") as f:
        f.write(head + descriptors + b"\r" + (b"\0" * 263 if vfp else b"") + b"\x1a")
    stem = os.path.join(DIR, name)
    if memo == "dbt3":
        with open(stem + ".DBT", "wb") as f:
            f.write(struct.pack("<I", 1).ljust(512, b"\0"))
    elif memo == "dbt4":
        h = struct.pack("<II", 1, 0) + name.encode()[:8].ljust(9, b"\0") + b"\0" + struct.pack("<HH", 0x0102, block)
        with open(stem + ".DBT", "wb") as f:
            f.write(h.ljust(max(block, 512), b"\0"))
    elif memo == "fpt":
        first = (512 + block - 1) // block
        with open(stem + ".FPT", "wb") as f:
            f.write((struct.pack(">I", first) + b"\0\0" + struct.pack(">H", block)).ljust(first * block, b"\0"))
    return path


# Every column type of each dialect; the memo layout and its block size.
DIALECTS = {
    "DBASE3": ("T3", 0x83, [("C", "C", 10), ("N", "N", 8, 2), ("D", "D", 8), ("L", "L", 1), ("M", "M", 10)],
               "dbt3", 512, False),
    "DBASE4": ("T4", 0x8B, [("C", "C", 10), ("N", "N", 8, 2), ("F", "F", 12, 3), ("D", "D", 8), ("L", "L", 1),
                            ("M", "M", 10)], "dbt4", 512, False),
    "DBASE5": ("T5", 0x8B, [("C", "C", 10), ("N", "N", 8, 2), ("F", "F", 12, 3), ("D", "D", 8), ("L", "L", 1),
                            ("M", "M", 10), ("G", "G", 10), ("B", "B", 10)], "dbt4", 1024, False),
    "FOXPRO25": ("TF", 0xF5, [("C", "C", 10), ("N", "N", 8, 2), ("F", "F", 12, 3), ("D", "D", 8), ("L", "L", 1),
                              ("M", "M", 10), ("G", "G", 10), ("P", "P", 10)], "fpt", 64, False),
    "FOXPRO30": ("TV", 0x30, [("C", "C", 10, 0, NULLABLE), ("N", "N", 8, 2, NULLABLE), ("F", "F", 12, 3, NULLABLE),
                              ("D", "D", 8, 0, NULLABLE), ("L", "L", 1, 0, NULLABLE), ("M", "M", 4, 0, NULLABLE),
                              ("I", "I", 4, 0, NULLABLE), ("Y", "Y", 8, 4, NULLABLE), ("B", "B", 8, 2, NULLABLE),
                              ("T", "T", 8, 0, NULLABLE), ("G", "G", 4, 0, NULLABLE), ("K", "C", 5)],
                 "fpt", 64, True),
    "CLIPPER": ("TC", 0x83, [("C", "C", 300), ("N", "N", 8, 2), ("D", "D", 8), ("L", "L", 1), ("M", "M", 10)],
                "dbt3", 512, False),
}


def make_dialect(create_type, name=None):
    table, version, columns, memo, block, vfp = DIALECTS[create_type]
    return make_table(name or table, version, columns, memo, block, vfp), (name or table)


def connect(create_type, extra=""):
    return pyodbc.connect("DRIVER={%s};Database=%s;CreateType=%s;%s" % (DRIVER, DIR, create_type, extra),
                          autocommit=True)


def shown(v):
    if isinstance(v, str):
        return repr(v.rstrip())
    if isinstance(v, (bytes, bytearray)):
        return "0x" + bytes(v).hex()
    return repr(v)


def print_rows(cursor, sql, *args):
    for row in cursor.execute(sql, *args).fetchall():
        print(" ".join(shown(v) for v in row))


def error_of(cursor, sql, *args):
    """'ok N' or the SQLSTATE and native number of the failure."""
    try:
        cursor.execute(sql, *args)
        return "ok %d" % cursor.rowcount
    except pyodbc.Error as e:
        text = e.args[1] if len(e.args) > 1 else str(e)
        native = text[text.rfind("(", 0, text.rfind("(SQL")) + 1:].split(")")[0]
        return "%s %s" % (e.args[0], native)


def digest(*paths):
    return [hashlib.sha256(open(p, "rb").read()).hexdigest() for p in paths]


def header_count(path):
    with open(path, "rb") as f:
        return struct.unpack("<I", f.read(8)[4:8])[0]


# ---- scenarios -------------------------------------------------------------------------------

def values_for(create_type, n):
    """The values of row n for every column of the dialect, in column order."""
    d = datetime.date(2024, 2, 29) if n == 1 else datetime.date(1901, 1, 1)
    text = "row%d" % n
    memo = "memo of row %d" % n
    binary = bytes([0, 1, 2, 0x1A, 0xFF, n])
    if create_type == "DBASE3":
        return [text, decimal.Decimal("-12.34") * n, d, n % 2 == 1, memo]
    if create_type == "DBASE4":
        return [text, decimal.Decimal("-12.34") * n, decimal.Decimal("1.125") * n, d, n % 2 == 1, memo]
    if create_type == "DBASE5":
        return [text, decimal.Decimal("-12.34") * n, decimal.Decimal("1.125") * n, d, n % 2 == 1, memo, binary,
                binary[::-1]]
    if create_type == "FOXPRO25":
        return [text, decimal.Decimal("-12.34") * n, decimal.Decimal("1.125") * n, d, n % 2 == 1, memo, binary,
                binary[::-1]]
    if create_type == "FOXPRO30":
        return [text, decimal.Decimal("-12.34") * n, decimal.Decimal("1.125") * n, d, n % 2 == 1, memo,
                -2147483647 * (n % 2) + n, decimal.Decimal("922337203685.4775") / n, 0.5 / n,
                datetime.datetime(2024, 2, 29, 23, 59, 58) if n == 1 else datetime.datetime(1901, 1, 1, 0, 0, 1),
                binary, "k%d" % n]
    if create_type == "CLIPPER":
        return [("c%d" % n) * 100, decimal.Decimal("-12.34") * n, d, n % 2 == 1, memo]
    raise ValueError(create_type)


def scenario_types(create_type):
    """Inserts three rows with parameters and one with literals, updates every column of one
    row, deletes one row, and prints what the driver reads back."""
    _, table = make_dialect(create_type)
    con = connect(create_type)
    cur = con.cursor()
    columns = [c[0] for c in DIALECTS[create_type][2]]
    marks = ",".join("?" * len(columns))
    for n in (1, 2, 3):
        print("insert", error_of(cur, "INSERT INTO %s VALUES (%s)" % (table, marks), *values_for(create_type, n)))
    print("insert literal", error_of(cur, "INSERT INTO %s (C, N, D, L, M) VALUES ('lit', 99.5, {d '2000-02-29'}, "
                                     "'T', 'literal memo')" % table))
    sets = ",".join("%s = ?" % c for c in columns)
    print("update", error_of(cur, "UPDATE %s SET %s WHERE C LIKE 'row2%%' OR C LIKE 'c2%%'" % (table, sets),
                             *values_for(create_type, 4)))
    print("delete", error_of(cur, "DELETE FROM %s WHERE C LIKE 'row3%%' OR C LIKE 'c3%%'" % table))
    print_rows(cur, "SELECT * FROM %s" % table)
    con.close()
    print("count", header_count(os.path.join(DIR, table + ".DBF")))


def scenario_nulls():
    """NULL into every nullable column of a Visual FoxPro table, values over NULLs and back."""
    _, table = make_dialect("FOXPRO30")
    cur = connect("FOXPRO30").cursor()
    print(error_of(cur, "INSERT INTO TV (K) VALUES ('none')"))
    print(error_of(cur, "INSERT INTO TV VALUES (%s)" % ",".join("?" * 12), *([None] * 11 + ["all"])))
    print(error_of(cur, "INSERT INTO TV VALUES (%s)" % ",".join("?" * 12), *values_for("FOXPRO30", 1)))
    print(error_of(cur, "UPDATE TV SET %s WHERE K = 'k1'" % ",".join("%s = NULL" % c for c in "CNFDLMIYBTG")))
    print(error_of(cur, "UPDATE TV SET %s WHERE K = 'none'" % ",".join("%s = ?" % c for c in "CNFDLMIYBTG"),
                   *values_for("FOXPRO30", 2)[:11]))
    print_rows(cur, "SELECT * FROM TV")
    print_rows(cur, "SELECT K FROM TV WHERE I IS NULL AND T IS NULL AND M IS NULL")


MEMO_LAYOUTS = {  # create type: table name, bytes the layout adds to a value in its blocks
    "DBASE3": 2,
    "DBASE4": 8,
    "FOXPRO25": 8,
}


def memo_value(n, seed):
    piece = "".join(chr(65 + (j * 7 + seed) % 26) for j in range(997))
    return (piece * (n // len(piece) + 1))[:n]


def scenario_memos(create_type):
    """Memo values of 0 and 1 bytes, one filling exactly one block, one of exactly the block
    size, one of the block size plus one, and 10 MB: inserted, read back, then each replaced
    by the value of its neighbour (growing and shrinking) and read back again."""
    _, table = make_dialect(create_type)
    block = DIALECTS[create_type][4]
    sizes = [0, 1, block - MEMO_LAYOUTS[create_type], block, block + 1, 10 * 1024 * 1024]
    cur = connect(create_type).cursor()
    for i, n in enumerate(sizes):
        cur.execute("INSERT INTO %s (C, M) VALUES (?, ?)" % table, "m%d" % i, memo_value(n, i))
    for i, n in enumerate(sizes):
        got = cur.execute("SELECT M FROM %s WHERE C = ?" % table, "m%d" % i).fetchone()[0]
        print("insert", n, "same" if (got or "") == memo_value(n, i) else "differs (%r)" % (got and len(got)))
    for i, n in enumerate(sizes):
        j = (i + 1) % len(sizes)
        cur.execute("UPDATE %s SET M = ? WHERE C = ?" % table, memo_value(sizes[j], j + 10), "m%d" % i)
    for i, n in enumerate(sizes):
        j = (i + 1) % len(sizes)
        got = cur.execute("SELECT M FROM %s WHERE C = ?" % table, "m%d" % i).fetchone()[0]
        print("update", sizes[j], "same" if (got or "") == memo_value(sizes[j], j + 10) else "differs")


def scenario_executemany():
    """10,000 rows in one executemany: parameter by parameter, then as one parameter array
    (fast_executemany, which sends the memo values of each set at execution time)."""
    make_dialect("DBASE3")
    make_dialect("FOXPRO30")
    for fast, create_type, table in ((False, "DBASE3", "T3"), (True, "FOXPRO30", "TV")):
        con = connect(create_type)
        cur = con.cursor()
        cur.fast_executemany = fast
        rows = [("r%d" % i, (decimal.Decimal(i) / 4).quantize(decimal.Decimal("0.01")),
                 "memo %d" % i + "x" * (i % 700) if i % 10 == 0 else None) for i in range(10000)]
        if fast:  # the array binding takes each column's precision from the first row otherwise
            cur.setinputsizes([(pyodbc.SQL_VARCHAR, 10, 0), (pyodbc.SQL_DECIMAL, 8, 2),
                               (pyodbc.SQL_LONGVARCHAR, 0, 0)])
        started = time.monotonic()
        cur.executemany("INSERT INTO %s (C, N, M) VALUES (?, ?, ?)" % table, rows)
        elapsed = time.monotonic() - started
        sys.stderr.write("executemany of 10000 rows into %s (fast_executemany=%s): %.2f s\n" % (table, fast, elapsed))
        got = cur.execute("SELECT C, N, M FROM %s" % table).fetchall()
        print(table, len(got), header_count(os.path.join(DIR, table + ".DBF")),
              "same" if [(r[0].rstrip(), r[1], r[2]) for r in got] == rows else "differs")
        con.close()


def scenario_append(lock_compatibility, tag, count):
    """One of the processes of the concurrency test: appends `count` rows to T3."""
    con = connect("DBASE3", "LockCompatibility=%s" % lock_compatibility)
    con.cursor().executemany("INSERT INTO T3 (C, N) VALUES (?, ?)", [(tag, i) for i in range(int(count))])
    con.close()


def scenario_concurrent_appends(lock_compatibility):
    path, _ = make_dialect("DBASE3")
    me = os.path.abspath(__file__)
    procs = [subprocess.Popen([sys.executable, me, "append", DRIVER, DIR, lock_compatibility, tag, "10000"])
             for tag in ("A", "B")]
    print("exit", [p.wait() for p in procs])
    cur = connect("DBASE3").cursor()
    rows = cur.execute("SELECT C, N FROM T3").fetchall()
    print("rows", len(rows), "distinct", len(set((r[0], r[1]) for r in rows)), "header", header_count(path))
    print("per process", sorted((t, sum(1 for r in rows if r[0].rstrip() == t)) for t in ("A", "B")))


def record_lock_offset(scheme, begin_data, width, n):
    first_byte = begin_data + (n - 1) * width
    return {"dBASE": 0x6FFFFFFE - n, "U+TVirtual": 0x6FFFFFFE - n, "U+T": first_byte,
            "CLIPPER": 1000000000 + n, "FOX": 0x40000000 + first_byte}[scheme]


def scenario_hold_lock(path, offset):
    """The other program: holds one byte with a classic fcntl lock until its input closes."""
    fd = os.open(path, os.O_RDWR)
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, int(offset), 0)
    print("locked", flush=True)
    sys.stdin.read()


def scenario_record_lock(scheme):
    path, _ = make_dialect("DBASE3")
    cur = connect("DBASE3", "LockCompatibility=%s" % scheme).cursor()
    for i in (1, 2, 3):
        cur.execute("INSERT INTO T3 (C, N) VALUES (?, ?)", "r%d" % i, i)
    with open(path, "rb") as f:
        head = f.read(12)
    begin_data, width = struct.unpack("<HH", head[8:12])
    holder = subprocess.Popen([sys.executable, os.path.abspath(__file__), "hold_lock", DRIVER, DIR, path,
                               str(record_lock_offset(scheme, begin_data, width, 2))],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    print(holder.stdout.readline().decode().strip())
    for r in ("r1", "r2", "r3"):
        print(r, error_of(cur, "UPDATE T3 SET N = N + 10 WHERE C = ?", r))
    print(error_of(cur, "DELETE FROM T3 WHERE C = 'r2'"))
    print_rows(cur, "SELECT C, N FROM T3")
    holder.stdin.close()
    holder.wait()
    print("after release", error_of(cur, "UPDATE T3 SET N = N + 10 WHERE C = 'r2'"))


def scenario_bad_input():
    """Values that do not fit: an error each and the files byte for byte as before."""
    make_dialect("FOXPRO30")
    make_dialect("DBASE3")
    files = [os.path.join(DIR, n) for n in ("TV.DBF", "TV.FPT", "T3.DBF", "T3.DBT")]
    vfp = connect("FOXPRO30", "AllowNullConstraints=1").cursor()
    d3 = connect("DBASE3").cursor()
    vfp.execute("INSERT INTO TV (C, K, M) VALUES ('keep', 'k', 'memo kept')")
    d3.execute("INSERT INTO T3 (C, N, M) VALUES ('keep', 1, 'memo kept')")
    before = digest(*files)
    cases = [
        (vfp, "INSERT INTO TV (N, K) VALUES (123456.5, 'x')"),
        (vfp, "INSERT INTO TV (N, K) VALUES (?, 'x')", decimal.Decimal("-99999.99")),
        (vfp, "UPDATE TV SET N = 1e9"),
        (d3, "INSERT INTO T3 (C, N) VALUES ('wide', ?)", 123456),
        (d3, "UPDATE T3 SET N = -100000"),
        (vfp, "INSERT INTO TV (C, K) VALUES ('no K', NULL)"),
        (vfp, "INSERT INTO TV (C, M) VALUES ('no K', 'a memo')"),
        (vfp, "UPDATE TV SET K = NULL"),
        (vfp, "INSERT INTO TV (K, M) VALUES ('longer', 'a memo')"),
        (vfp, "INSERT INTO TV (K) VALUES (?)", "k" * 6),
        (vfp, "UPDATE TV SET C = ?, M = 'changed'", "c" * 11),
        (d3, "INSERT INTO T3 (C, M) VALUES (?, 'a memo')", "c" * 11),
        (d3, "UPDATE T3 SET C = 'elevenchars', M = 'changed'"),
    ]
    for case in cases:
        print(error_of(*case))
    print("files", "unchanged" if digest(*files) == before else "changed")
    print_rows(vfp, "SELECT C, K, M FROM TV")
    print_rows(d3, "SELECT C, N, M FROM T3")


def scenario_short_memo(create_type):
    """A memo file shorter than the last value's block reference says: reading or replacing
    that value fails with a clear error and leaves both files as they were."""
    path, table = make_dialect(create_type)
    con = connect(create_type)
    cur = con.cursor()
    cur.execute("INSERT INTO %s (C, M) VALUES ('a', ?)" % table, "x" * 100)
    cur.execute("INSERT INTO %s (C, M) VALUES ('b', ?)" % table, "y" * 3000)
    con.close()
    memo = path[:-3] + ("FPT" if DIALECTS[create_type][3] == "fpt" else "DBT")
    size = os.path.getsize(memo)
    with open(memo, "r+b") as f:
        # dBASE III text has no length: the file ends where the block of 'b' begins. The
        # other layouts: the file ends 1000 bytes before the end that the value's length gives.
        f.truncate(1024 if DIALECTS[create_type][3] == "dbt3" else size - 1000)
    before = digest(path, memo)
    cur = connect(create_type).cursor()
    print(error_of(cur, "SELECT M FROM %s WHERE C = 'b'" % table))
    print(error_of(cur, "UPDATE %s SET M = 'short' WHERE C = 'b'" % table))
    print(error_of(cur, "UPDATE %s SET M = ? WHERE C = 'b'" % table, "z" * 5000))
    print(error_of(cur, "UPDATE %s SET C = 'bb', M = 'q' WHERE C = 'b'" % table))
    print("files", "unchanged" if digest(path, memo) == before else "changed")
    print_rows(cur, "SELECT C, M FROM %s WHERE C = 'a'" % table)


def scenario_peers(create_type):
    """What the driver wrote, as python3-dbfread (or DBD::XBase for dBASE IV memos, whose
    lengths dbfread reads 8 bytes too long) sees it: the rows of the types scenario plus memos
    around the block size."""
    import contextlib
    import io
    with contextlib.redirect_stdout(io.StringIO()):
        scenario_types(create_type)
    table = DIALECTS[create_type][0]
    cur = connect(create_type).cursor()
    block = DIALECTS[create_type][4]
    for i, n in enumerate([1, block, block + 1, 100000]):
        cur.execute("INSERT INTO %s (C, M) VALUES (?, ?)" % table, "m%d" % i, memo_value(n, i))
    cur.connection.close()
    path = os.path.join(DIR, table + ".DBF")
    expected = []
    for r in (1, 4):
        expected.append(values_for(create_type, r))
    memos = [memo_value(n, i) for i, n in enumerate([1, block, block + 1, 100000])]
    if create_type == "DBASE4":
        script = ("use XBase; my $t = XBase->new(shift) or die XBase->errstr; my @m;"
                  "for my $i (0 .. $t->last_record) { my ($del, @v) = $t->get_record($i); next if $del;"
                  " print join('|', map { defined $_ ? $_ : '' } @v[0,1,2,3,4]), '|', length($v[5] // ''), '|',"
                  " substr($v[5] // '', 0, 20), \"\\n\"; }")
        out = subprocess.run(["perl", "-e", script, path], capture_output=True, text=True)
        sys.stdout.write(out.stdout + out.stderr)
        return
    import dbfread
    for rec in dbfread.DBF(path, char_decode_errors="replace"):
        vals = []
        for k, v in rec.items():
            if k == "_NullFlags":
                continue
            if isinstance(v, str) and len(v) > 40:
                v = "%d:%s" % (len(v), hashlib.sha256(v.encode()).hexdigest()[:12])
            vals.append(shown(v))
        print(" ".join(vals))
    for i, m in enumerate(memos):
        print("memo", len(m), hashlib.sha256(m.encode()).hexdigest()[:12])


def scenario_dbf_made(create_type):
    """A table made by python3-dbf, changed by the driver, opened again by python3-dbf."""
    import dbf
    kind = {"DBASE3": "db3", "FOXPRO30": "vfp"}[create_type]
    columns = "name C(10); qty N(8,2); day D; ok L; note M" + ("; cnt I; price Y" if kind == "vfp" else "")
    table = dbf.Table(os.path.join(DIR, "PEER.DBF"), columns, dbf_type=kind)
    table.open(dbf.READ_WRITE)
    for row in [("one", 1.5, datetime.date(2020, 1, 1), True, "first"), ("two", 2.5, None, False, "second"),
                ("three", 3.5, datetime.date(2021, 6, 30), None, "third")]:
        table.append(row + ((7, 1.25) if kind == "vfp" else ()))
    table.close()
    cur = connect(create_type).cursor()
    print(error_of(cur, "UPDATE PEER SET QTY = QTY * 10, NOTE = ? WHERE NAME = 'one'", "changed " * 100))
    print(error_of(cur, "UPDATE PEER SET DAY = {d '1999-12-31'}, OK = 1 WHERE NAME = 'two'"))
    print(error_of(cur, "DELETE FROM PEER WHERE NAME = 'three'"))
    print(error_of(cur, "INSERT INTO PEER (NAME, QTY, DAY, OK, NOTE) VALUES ('four', -4.25, {d '2024-02-29'}, 0, 'x')"))
    cur.connection.close()
    table = dbf.Table(os.path.join(DIR, "PEER.DBF"))
    table.open(dbf.READ_ONLY)
    for rec in table:
        if dbf.is_deleted(rec):
            print("deleted", rec.name.rstrip())
            continue
        note = rec.note.rstrip()
        print(rec.name.rstrip(), rec.qty, rec.day, rec.ok, note[:16], len(note))
    table.close()


if __name__ == "__main__":
    name = sys.argv[1]
    globals()["scenario_" + name](*sys.argv[4:])
