"""Scenarios of data definition through unixODBC and pyodbc, run by
tests/interop/ddl_interop_test.cpp as

    /usr/bin/python3 ddl_kit.py SCENARIO DRIVER DIRECTORY [ARGS...]

Each scenario makes its tables through the driver, reads them back with independent tools
(python3-dbfread, python3-dbf, DBD::XBase) or the driver, and prints what it saw, one fact a
line, for the C++ test to compare.
"""
import datetime
import decimal
import hashlib
import os
import subprocess
import sys

import pyodbc

DRIVER = sys.argv[2] if len(sys.argv) > 2 else ""
DIR = sys.argv[3] if len(sys.argv) > 3 else ""

# Per create type: the columns of the peers table (name, DDL type) and the one row put in.
COMMON = [("NAME", "CHAR(12)", "alpha"), ("QTY", "NUMERIC(8,2)", decimal.Decimal("-12.25")),
          ("DAY", "DATE", datetime.date(2024, 2, 29)), ("OK", "LOGICAL", True),
          ("NOTE", "MEMO", "memo text " * 80)]
EXTRA = {
    "DBASE4": [("RATE", "FLOAT(10,3)", 1.125)],
    "DBASE5": [("RATE", "FLOAT(10,3)", 1.125)],
    "FOXPRO30": [("CNT", "INTEGER", 42), ("PRICE", "CURRENCY", decimal.Decimal("12.3456")),
                 ("DBL", "DOUBLE", 0.5), ("WHEN", "TIMESTAMP", datetime.datetime(2024, 2, 29, 23, 59, 58))],
}


def connect(create_type, extra=""):
    return pyodbc.connect("DRIVER={%s};Database=%s;CreateType=%s;%s" % (DRIVER, DIR, create_type, extra),
                          autocommit=True)


def shown(v):
    if isinstance(v, str):
        v = v.rstrip(" \x00\x1a")  # dbfread reads dBASE IV memos 8 bytes too long
        if len(v) > 30:
            return "%d:%s" % (len(v), hashlib.sha256(v.encode()).hexdigest()[:12])
    if isinstance(v, float):
        return repr(round(v, 4))
    if isinstance(v, decimal.Decimal):
        return str(v.normalize()) if v == v.to_integral() else str(v)
    return str(v)


def error_of(cur, sql, *params):
    try:
        cur.execute(sql, *params)
        return "ok"
    except pyodbc.Error as e:
        text = str(e.args[1]) if len(e.args) > 1 else str(e)
        native = text[text.rfind("(", 0, text.rfind("(")) + 1:].split(")")[0] if "(" in text else "?"
        return "%s %s" % (e.args[0], native)


def scenario_peers(create_type):
    """A table of every column kind of the create type with a memo, made and filled by the
    driver, read by python3-dbfread, python3-dbf and DBD::XBase."""
    cols = COMMON + EXTRA.get(create_type, [])
    cur = connect(create_type).cursor()
    cur.execute("CREATE TABLE PEERS (%s)" % ", ".join("%s %s" % (n, t) for n, t, _ in cols))
    cur.execute("INSERT INTO PEERS VALUES (%s)" % ", ".join("?" * len(cols)), *[v for _, _, v in cols])
    cur.execute("INSERT INTO PEERS (NAME, NOTE) VALUES ('beta', 'short')")
    cur.connection.close()
    path = os.path.join(DIR, "PEERS.DBF")
    print("files", " ".join(sorted(os.listdir(DIR))))
    import dbfread
    for rec in dbfread.DBF(path):
        print("dbfread", " ".join(shown(v) for k, v in rec.items() if k != "_NullFlags"))
    import dbf
    try:
        table = dbf.Table(path)
    except dbf.DbfError as e:  # python3-dbf has no dBASE IV memo support
        print("dbf", e)
    else:
        table.open(dbf.READ_ONLY)
        for rec in table:
            print("dbf", " ".join(shown(rec[n.lower()]) for n, _, _ in COMMON))
        table.close()
    script = ("use XBase; my $t = XBase->new(shift) or die XBase->errstr;"
              "for my $i (0 .. $t->last_record) { my ($del, @v) = $t->get_record($i); next if $del;"
              " my $m = $v[4] // ''; $m =~ s/\\s+$//;"
              " print 'xbase ', join(' ', map { defined $_ ? $_ : '-' } @v[0,1,2,3]), ' ', length($m), \"\\n\"; }")
    out = subprocess.run(["perl", "-e", script, path], capture_output=True, text=True)
    sys.stdout.write(out.stdout + out.stderr)


def scenario_typeinfo(create_type):
    """DDL built from the SQLGetTypeInfo rows the way generic clients build it: one column per
    type (TYPE_NAME, with the CREATE_PARAMS filled from COLUMN_SIZE), a row of each type put in
    and read back."""
    con = connect(create_type)
    cur = con.cursor()
    rows = cur.getTypeInfo().fetchall()
    sample = {
        pyodbc.SQL_CHAR: "text", pyodbc.SQL_DECIMAL: decimal.Decimal("12.5"), pyodbc.SQL_NUMERIC: decimal.Decimal("12.5"),
        pyodbc.SQL_TYPE_DATE: datetime.date(2001, 2, 3), pyodbc.SQL_BIT: True, pyodbc.SQL_LONGVARCHAR: "long text",
        pyodbc.SQL_LONGVARBINARY: b"\x00\x01\x02bin", pyodbc.SQL_DOUBLE: 2.25, pyodbc.SQL_INTEGER: 7,
        pyodbc.SQL_TYPE_TIMESTAMP: datetime.datetime(2001, 2, 3, 4, 5, 6),
    }
    cols, values = [], []
    for i, r in enumerate(rows):
        params = (r.create_params or "").lower()
        ddl = r.type_name
        if "length" in params:
            ddl += "(%d)" % min(r.column_size, 20)
        elif "precision" in params:
            ddl += "(10,2)"
        cols.append("C%d %s" % (i, ddl))
        values.append(decimal.Decimal("12.5") if r.type_name == "CURRENCY" else sample.get(r.data_type, "x"))
    print(error_of(cur, "CREATE TABLE TI (%s)" % ", ".join(cols)))
    print(error_of(cur, "INSERT INTO TI VALUES (%s)" % ", ".join("?" * len(values)), *values))
    got = cur.execute("SELECT * FROM TI").fetchone()
    for r, want, have in zip(rows, values, got):
        same = have == want or (isinstance(have, str) and have.rstrip() == want)
        print(r.type_name, "same" if same else "differs %r %r" % (want, have))
    print(error_of(cur, "DROP TABLE TI"))
    print("left", " ".join(sorted(os.listdir(DIR))))


def scenario_generic(create_type):
    """Round trips in the style of generic ODBC test suites: create, fill with parameters,
    read, drop; recreate under the same name; and the errors a suite checks."""
    con = connect(create_type)
    cur = con.cursor()
    for _ in range(2):
        cur.execute("CREATE TABLE T1 (S VARCHAR(20), N NUMERIC(10,2), D DATE)")
        cur.executemany("INSERT INTO T1 (S, N, D) VALUES (?, ?, ?)",
                        [("row%d" % i, decimal.Decimal(i) / 4, datetime.date(2020, 1, 1 + i)) for i in range(5)])
        print(cur.execute("SELECT COUNT(*), SUM(N) FROM T1").fetchone())
        print(cur.execute("SELECT S, N, D FROM T1 WHERE S = ?", "row3").fetchone())
        cur.execute("DROP TABLE T1")
    print(error_of(cur, "SELECT * FROM T1"))
    print(error_of(cur, "DROP TABLE T1"))
    cur.execute("CREATE TABLE T2 (A CHAR(1))")
    print(error_of(cur, "CREATE TABLE T2 (A CHAR(1))"))
    print([t.table_name for t in cur.tables(tableType="TABLE")])
    cur.execute("DROP TABLE T2")
    print("left", " ".join(sorted(os.listdir(DIR))))


def scenario_drop(create_type):
    """DROP TABLE removes the table, its memo file, production index and the maintained index
    files beside it, and the table's UTDBF.INI section; files elsewhere or of other kinds that
    an entry names are left alone. A table another program holds open is refused (1510)."""
    cur = connect(create_type).cursor()
    cur.execute("CREATE TABLE T (A CHAR(2), M MEMO)")
    cur.execute("INSERT INTO T VALUES ('x', 'memo')")
    cur.execute("CREATE TABLE KEEP (A CHAR(2))")
    q = cur.connection.cursor()
    q.execute("SELECT A FROM T WHERE A = ?", "x").fetchall()
    for name in ["T.MDX", "A.NDX", "B.NTX", "OTHER.TXT"]:
        open(os.path.join(DIR, name), "wb").write(b"x")
    os.makedirs(os.path.join(DIR, "sub"))
    open(os.path.join(DIR, "sub", "C.NDX"), "wb").write(b"x")
    with open(os.path.join(DIR, "UTDBF.INI"), "w") as f:
        f.write("[T.DBF]\nNUMMAINTAINED=5\nMAINTAIN0=A.NDX\nMAINTAIN1=B.NTX\nMAINTAIN2=OTHER.TXT\n"
                "MAINTAIN3=sub/C.NDX\nMAINTAIN4=GONE.NDX\n[KEEP.DBF]\nMAINTAIN0=K.NDX\n")
    # The journal file of the connection's earlier INSERT goes when the refused DROP closes the
    # table; it is no file of the table's.
    def listing():
        return sorted(f for f in os.listdir(DIR) if "-journal-" not in f)
    before = listing()
    holder = subprocess.Popen(["/bin/sh", "-c", "exec 9<%s; flock -s 9; echo held; exec sleep 5" %
                               os.path.join(DIR, "T.DBF")], stdout=subprocess.PIPE, text=True)
    holder.stdout.readline()
    print("held", error_of(cur, "DROP TABLE T"))
    print("unchanged", listing() == before)
    print("still read", q.execute("SELECT A FROM T WHERE A = ?", "x").fetchone()[0].strip())  # prepared before
    holder.kill()
    holder.wait()
    print("free", error_of(cur, "DROP TABLE T"))
    print("warnings", len(cur.messages))
    print("left", " ".join(sorted(os.listdir(DIR))), " ".join(sorted(os.listdir(os.path.join(DIR, "sub")))))
    print(open(os.path.join(DIR, "UTDBF.INI")).read().strip().replace("\n", " "))
    print(error_of(cur, "SELECT * FROM T"))


def hold(path):
    """Another program holding the file open (a shared whole-file flock), until killed."""
    holder = subprocess.Popen(["/bin/sh", "-c", "exec 9<%s; flock -s 9; echo held; exec sleep 5" % path],
                              stdout=subprocess.PIPE, text=True)
    holder.stdout.readline()
    return holder


def digest(*paths):
    return hashlib.sha256(b"".join(open(p, "rb").read() for p in paths)).hexdigest()[:12]


def scenario_pack(create_type):
    """PACK of a table with deleted records and memo values (some rewritten by UPDATE, so their
    old blocks are garbage): exactly the live records and memo values remain, as the driver and
    python3-dbfread see them, and the memo file shrinks. Another program holding the table open
    makes PACK fail with 1510 and change nothing; so does a damaged index of the table."""
    cur = connect(create_type).cursor()
    cur.execute("CREATE TABLE P (ID NUMERIC(4), M MEMO)")
    for i in range(12):
        cur.execute("INSERT INTO P VALUES (?, ?)", i, ("v%d " % i) * (i * 60))
    cur.execute("UPDATE P SET M = ? WHERE ID = 3", "changed " * 300)
    cur.execute("DELETE FROM P WHERE ID IN (1, 4, 7, 10)")
    table = os.path.join(DIR, "P.DBF")
    memo = [os.path.join(DIR, f) for f in os.listdir(DIR) if f.startswith("P.") and f != "P.DBF" and "-journal-" not in f][0]
    live = [tuple(r) for r in cur.execute("SELECT ID, M FROM P ORDER BY ID").fetchall()]
    before = (digest(table, memo), os.path.getsize(memo))
    holder = hold(table)
    print("held", error_of(cur, "PACK P"))
    holder.kill()
    holder.wait()
    print("unchanged", digest(table, memo) == before[0])
    print("pack", error_of(cur, "PACK P"))
    after = [tuple(r) for r in cur.execute("SELECT ID, M FROM P ORDER BY ID").fetchall()]
    print("same rows", after == live, len(after))
    print("memo shrinks", os.path.getsize(memo) < before[1])
    import dbfread
    rows = [(int(r["ID"]), (r["M"] or "").rstrip(" \x00\x1a")) for r in dbfread.DBF(table)]
    print("dbfread", rows == [(int(i), (m or "").rstrip()) for i, m in live], len(list(dbfread.DBF(table, load=True).deleted)))
    print("files", " ".join(sorted(os.listdir(DIR))))
    # A damaged production index beside the table: PACK cannot rebuild it and refuses before
    # any file changes.
    index = os.path.join(DIR, "P.CDX" if create_type.startswith("FOX") else "P.MDX")
    open(index, "wb").write(b"x")
    packed = digest(table, memo, index)
    print("damaged index", error_of(cur, "PACK P"), digest(table, memo, index) == packed)


def scenario_alter(create_type):
    """ALTER TABLE adding and dropping columns keeps every value (memo values too, and the
    deleted record stays deleted); the first memo column added creates the memo file, dropping
    the last one removes it; python3-dbfread reads the result. Another program holding the
    table makes ALTER fail with 1510 and change nothing."""
    extra = "AllowNullConstraints=1" if create_type == "FOXPRO30" else ""
    cur = connect(create_type, extra).cursor()
    cur.execute("CREATE TABLE A (ID NUMERIC(4), NAME CHAR(8))")
    for i in range(4):
        cur.execute("INSERT INTO A VALUES (?, ?)", i, "n%d" % i)
    cur.execute("DELETE FROM A WHERE ID = 2")
    print("add memo", error_of(cur, "ALTER TABLE A ADD COLUMN M MEMO, ADD D DATE"))
    print("files", " ".join(sorted(os.listdir(DIR))))
    print(cur.execute("SELECT ID, NAME, M, D FROM A ORDER BY ID").fetchall())
    cur.execute("UPDATE A SET M = ?, D = {d '2024-02-29'} WHERE ID = 1", "long memo " * 100)
    cur.execute("UPDATE A SET M = 'short' WHERE ID = 3")
    print("drop name", error_of(cur, "ALTER TABLE A DROP COLUMN NAME"))
    print([(int(r[0]), shown(r[1]), r[2]) for r in cur.execute("SELECT ID, M, D FROM A ORDER BY ID").fetchall()])
    print("add", error_of(cur, "ALTER TABLE A ADD (Q NUMERIC(6,2), L LOGICAL)"))
    cur.execute("UPDATE A SET Q = 1.5, L = 1 WHERE ID = 3")
    print([tuple(shown(v) for v in r) for r in cur.execute("SELECT * FROM A ORDER BY ID").fetchall()])
    import dbfread
    print("dbfread", [tuple(shown(v) for k, v in r.items() if k != "_NullFlags") for r in dbfread.DBF(os.path.join(DIR, "A.DBF"))],
          len(list(dbfread.DBF(os.path.join(DIR, "A.DBF"), load=True).deleted)))
    table = os.path.join(DIR, "A.DBF")
    before = digest(table)
    holder = hold(table)
    print("held", error_of(cur, "ALTER TABLE A DROP COLUMN Q"), digest(table) == before)
    holder.kill()
    holder.wait()
    print("errors", error_of(cur, "ALTER TABLE A DROP COLUMN NOSUCH"), error_of(cur, "ALTER TABLE A ADD ID CHAR(2)"))
    print("drop memo", error_of(cur, "ALTER TABLE A DROP M"))
    print("files", " ".join(sorted(os.listdir(DIR))))
    print(cur.execute("SELECT * FROM A ORDER BY ID").fetchall())


def scenario_cursors(create_type):
    """An open cursor of the connection on a table that PACK, ALTER TABLE or DROP TABLE rewrites
    or removes is told (24000 at its next fetch) instead of reading a replaced file; statements
    prepared before PACK and ALTER TABLE run again afterwards; inside a started transaction
    the three are refused."""
    con = connect(create_type)
    a, b, q = con.cursor(), con.cursor(), con.cursor()
    a.execute("CREATE TABLE T (A NUMERIC(4))")
    for i in range(50):
        a.execute("INSERT INTO T VALUES (?)", i)
    a.execute("DELETE FROM T WHERE A < 10")
    print(q.execute("SELECT COUNT(*) FROM T WHERE A > ?", 20).fetchone()[0])
    for sql in ["PACK T", "ALTER TABLE T ADD B CHAR(2)", "DROP TABLE T"]:
        if sql.startswith("DROP"):
            con.autocommit = False
            a.execute("UPDATE T SET A = A + 1 WHERE A = 20")
            for refused in ["PACK T", "ALTER TABLE T ADD D CHAR(2)", "DROP TABLE T"]:
                print("in transaction", refused, error_of(b, refused))
            con.rollback()
            con.autocommit = True
        a.execute("SELECT A FROM T")
        first = a.fetchone()[0]
        print(sql, error_of(b, sql), "after reading", first)
        try:
            a.fetchall()
            print("not told")
        except pyodbc.Error as e:
            print("told", e.args[0])
        if not sql.startswith("DROP"):
            print("prepared before", q.execute("SELECT COUNT(*) FROM T WHERE A > ?", 20).fetchone()[0])


if __name__ == "__main__":
    name = sys.argv[1]
    globals()["scenario_" + name](*sys.argv[4:])
