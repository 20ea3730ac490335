"""Scenarios of lock waits, memo block allocation against other programs and lock escalation,
run by tests/odbc/lock_bounds_test.cpp as

    /usr/bin/python3 lock_kit.py SCENARIO DRIVER DIRECTORY [ARGS...]

The other program is played by this script with classic fcntl locks at the places a
Clipper-compatible runtime takes them: byte 0 of the memo file (blocking) while it allocates
and writes a value, the header byte (blocking) around an append, the new record's byte, and
the file lock. Each scenario prints what it saw, one fact a line.
"""
import fcntl
import json
import os
import struct
import subprocess
import sys
import time

import write_kit
from write_kit import error_of, header_count, make_table

import pyodbc

DRIVER = sys.argv[2] if len(sys.argv) > 2 else ""
DIR = sys.argv[3] if len(sys.argv) > 3 else ""
write_kit.DRIVER, write_kit.DIR = DRIVER, DIR
ME = os.path.abspath(__file__)

# Where each scheme locks (a FoxPro table without a structural index for FOX).
SCHEMES = {
    "CLIPPER": {"header": 1000000000, "record": lambda n, bd, w: 1000000000 + n,
                "file": (1000000001, 1000000000)},
    "FOX": {"header": 0x40000000, "record": lambda n, bd, w: 0x40000000 + bd + (n - 1) * w,
            "file": (0x40000001, 0x3FFFFFFD)},
}
# (create type, table version byte, memo layout, block size) per scheme.
TABLES = {"CLIPPER": ("CLIPPER", 0x83, "dbt3", 512), "FOX": ("FOXPRO25", 0xF5, "fpt", 64)}
COLUMNS = [("TAG", "C", 10), ("N", "N", 8), ("M", "M", 10)]


def connect(create_type, extra="", autocommit=True):
    return pyodbc.connect("DRIVER={%s};Database=%s;CreateType=%s;%s" % (DRIVER, DIR, create_type, extra),
                          autocommit=autocommit)


def side(name, *args):
    return subprocess.Popen([sys.executable, ME, name, DRIVER, DIR] + list(args),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


def memo_text(tag, n, version):
    """A value that names its record and has a length of its own (1 to 3 blocks of 512)."""
    body = "%s-%d-%d|" % (tag, n, version)
    return (body * (1 + (n * 37 + version * 11) % 120))[: 20 + (n * 131 + version * 17) % 1400]


def rows_of(cursor, sql):
    return [(t.rstrip(), int(n)) for t, n in cursor.execute(sql).fetchall()]


def retrying(cursor, sql, *args):
    """Runs a change, again while another program's file lock refuses it (3961); the refusals."""
    refused = 0
    while True:
        outcome = error_of(cursor, sql, *args)
        if not outcome.endswith(" 3961"):
            return outcome, refused
        refused += 1
        time.sleep(0.005)


# ---- bounded waits -----------------------------------------------------------------------------

def scenario_ab_side(create_type, own, other, extra, query_timeout):
    """One of the two transactions: two appends to its own table, then (on "go") one to the other's."""
    con = connect(create_type, extra, autocommit=False)
    if int(query_timeout):
        con.timeout = int(query_timeout)
    cur = con.cursor()
    for i in (1, 2):
        cur.execute("INSERT INTO %s (TAG, N) VALUES (?, ?)" % own, own, i)
    print("ready", flush=True)
    sys.stdin.readline()
    start = time.time()
    print("cross", error_of(cur, "INSERT INTO %s (TAG, N) VALUES (?, ?)" % other, own, 3), flush=True)
    print("seconds", round(time.time() - start, 1), flush=True)
    sys.stdin.readline()
    if own == "T1":
        con.rollback()
    else:
        con.commit()
    print("ended", flush=True)
    con.close()


def scenario_ab_appends(scheme):
    """A keeps T1's append lock and B T2's (manual commit), then each appends to the other's
    table: both end within their bound with 3961 (A by LockTimeout, B by its query timeout),
    then A rolls back and B commits."""
    create_type, version, memo, block = TABLES.get(scheme, ("DBASE3", 0x03, None, 512))
    for name in ("T1", "T2"):
        make_table(name, version, COLUMNS[:2])
    lock = "LockCompatibility=%s;" % scheme
    a = side("ab_side", create_type, "T1", "T2", lock + "LockTimeout=400", "0")
    b = side("ab_side", create_type, "T2", "T1", lock + "LockTimeout=600000", "1")
    print([p.stdout.readline().strip() for p in (a, b)])
    for p in (a, b):
        p.stdin.write("go\n")
        p.stdin.flush()
    for tag, p in (("A", a), ("B", b)):
        cross = p.stdout.readline().strip()
        seconds = float(p.stdout.readline().split()[1])
        print(tag, cross, "within bound" if seconds < 4 else "took %.1f s" % seconds)
    for p in (a, b):
        p.stdin.write("end\n")
        p.stdin.flush()
        print(p.stdout.readline().strip(), p.wait())
    cur = connect(create_type, lock).cursor()
    for name in ("T1", "T2"):
        print(name, rows_of(cur, "SELECT TAG, N FROM %s ORDER BY N" % name))


def scenario_cycle_side(create_type, extra, mine, theirs):
    con = connect(create_type, extra, autocommit=False)
    cur = con.cursor()
    print("first", error_of(cur, "UPDATE T1 SET N = N + 10 WHERE TAG = ?", mine), flush=True)
    sys.stdin.readline()
    start = time.time()
    print("second", error_of(cur, "UPDATE T1 SET N = N + 100 WHERE TAG = ?", theirs), flush=True)
    print("seconds", round(time.time() - start, 1), flush=True)
    sys.stdin.readline()
    con.commit()
    print("committed", flush=True)
    con.close()


def scenario_record_cycle(scheme):
    """A locks r1 and B r2 in their transactions, then each asks for the other's record: both
    end at once with 3961, commit, and keep their own change."""
    create_type, version, memo, block = TABLES.get(scheme, ("DBASE3", 0x03, None, 512))
    make_table("T1", version, COLUMNS[:2])
    lock = "LockCompatibility=%s;LockTimeout=400" % scheme
    cur = connect(create_type, lock).cursor()
    for tag, n in (("r1", 1), ("r2", 2)):
        cur.execute("INSERT INTO T1 (TAG, N) VALUES (?, ?)", tag, n)
    a = side("cycle_side", create_type, lock, "r1", "r2")
    b = side("cycle_side", create_type, lock, "r2", "r1")
    print([p.stdout.readline().strip() for p in (a, b)])
    for p in (a, b):
        p.stdin.write("go\n")
        p.stdin.flush()
    for tag, p in (("A", a), ("B", b)):
        second = p.stdout.readline().strip()
        seconds = float(p.stdout.readline().split()[1])
        print(tag, second, "within bound" if seconds < 4 else "took %.1f s" % seconds)
    for p in (a, b):
        p.stdin.write("end\n")
        p.stdin.flush()
        print(p.stdout.readline().strip(), p.wait())
    print(rows_of(cur, "SELECT TAG, N FROM T1 ORDER BY N"))


# ---- memo values against another program ----------------------------------------------------

def scenario_driver_writer(scheme, tag, count):
    """Appends `count` records with memo values and rewrites the memo of every third one;
    prints the values it left, as JSON."""
    create_type = TABLES[scheme][0]
    cur = connect(create_type, "LockCompatibility=%s;LockTimeout=20000" % scheme).cursor()
    final, refused = {}, 0
    for n in range(1, int(count) + 1):
        value = memo_text(tag, n, 0)
        outcome, r = retrying(cur, "INSERT INTO T (TAG, N, M) VALUES (?, ?, ?)", tag, n, value)
        refused += r
        if outcome != "ok 1":
            print("insert", n, outcome)
            return
        final[n] = value
        if n % 3 == 0:
            m = n // 3
            value = memo_text(tag, m, 1)
            outcome, r = retrying(cur, "UPDATE T SET M = ? WHERE TAG = ? AND N = ?", value, tag, m)
            refused += r
            if outcome != "ok 1":
                print("update", m, outcome)
                return
            final[m] = value
    print(json.dumps({"tag": tag, "values": final, "refused": refused}))


class OtherProgram:
    """The Clipper-compatible runtime's side of the table: classic fcntl locks, its own writes."""

    def __init__(self, scheme, dbf, memo_path, memo_layout):
        self.s = SCHEMES[scheme]
        self.dbf = os.open(dbf, os.O_RDWR)
        self.memo = os.open(memo_path, os.O_RDWR)
        self.layout = memo_layout
        head = os.pread(self.dbf, 12, 0)
        self.begin, self.width = struct.unpack("<HH", head[8:12])
        self.block = 512 if memo_layout == "dbt3" else struct.unpack(">H", os.pread(self.memo, 8, 0)[6:8])[0]

    def write_memo(self, value):
        """Allocates blocks and writes the value under byte 0 of the memo file, as it does."""
        data = value.encode()
        fcntl.lockf(self.memo, fcntl.LOCK_EX, 1, 0, 0)
        try:
            raw = os.pread(self.memo, 4, 0)
            if self.layout == "dbt3":
                nxt = struct.unpack("<I", raw)[0]
                stored = data + b"\x1a\x1a"
            else:
                nxt = struct.unpack(">I", raw)[0]
                stored = struct.pack(">II", 1, len(data)) + data
            blocks = (len(stored) + self.block - 1) // self.block
            os.pwrite(self.memo, stored.ljust(blocks * self.block, b"\0"), nxt * self.block)
            new_next = nxt + blocks
            os.pwrite(self.memo, struct.pack("<I" if self.layout == "dbt3" else ">I", new_next), 0)
            return nxt
        finally:
            fcntl.lockf(self.memo, fcntl.LOCK_UN, 1, 0, 0)

    def record(self, tag, n, block):
        return b" " + tag.encode().ljust(10) + str(n).rjust(8).encode() + str(block).rjust(10).encode()

    def lock_record(self, n):
        offset = self.s["record"](n, self.begin, self.width)
        while True:
            try:
                fcntl.lockf(self.dbf, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, offset, 0)
                return offset
            except OSError:
                time.sleep(0.002)

    def append(self, tag, n, value):
        fcntl.lockf(self.dbf, fcntl.LOCK_EX, 1, self.s["header"], 0)
        try:
            count = struct.unpack("<I", os.pread(self.dbf, 4, 4))[0]
            offset = self.lock_record(count + 1)
            block = self.write_memo(value)
            os.pwrite(self.dbf, self.record(tag, n, block) + b"\x1a", self.begin + count * self.width)
            os.pwrite(self.dbf, struct.pack("<I", count + 1), 4)
            fcntl.lockf(self.dbf, fcntl.LOCK_UN, 1, offset, 0)
            return count + 1
        finally:
            fcntl.lockf(self.dbf, fcntl.LOCK_UN, 1, self.s["header"], 0)

    def update(self, record_number, tag, n, value):
        offset = self.lock_record(record_number)
        try:
            block = self.write_memo(value)
            os.pwrite(self.dbf, self.record(tag, n, block), self.begin + (record_number - 1) * self.width)
        finally:
            fcntl.lockf(self.dbf, fcntl.LOCK_UN, 1, offset, 0)

    def hold_file_lock(self, seconds):
        """Holds the file lock a while: the record count must not move meanwhile."""
        start, length = self.s["file"]
        while True:
            try:
                fcntl.lockf(self.dbf, fcntl.LOCK_EX | fcntl.LOCK_NB, length, start, 0)
                break
            except OSError:
                time.sleep(0.002)
        before = header_count_fd(self.dbf)
        time.sleep(seconds)
        after = header_count_fd(self.dbf)
        fcntl.lockf(self.dbf, fcntl.LOCK_UN, length, start, 0)
        return before == after


def header_count_fd(fd):
    return struct.unpack("<I", os.pread(fd, 4, 4))[0]


def scenario_other_program(scheme, dbf, memo_path, count):
    layout = TABLES[scheme][2]
    other = OtherProgram(scheme, dbf, memo_path, layout)
    final, mine, landed_while_locked = {}, {}, 0
    for n in range(1, int(count) + 1):
        value = memo_text("H", n, 0)
        mine[n] = other.append("H", n, value)
        final[n] = value
        if n % 3 == 0:
            m = n // 3
            value = memo_text("H", m, 1)
            other.update(mine[m], "H", m, value)
            final[m] = value
        if n % 40 == 0 and not other.hold_file_lock(0.05):
            landed_while_locked += 1
    print(json.dumps({"tag": "H", "values": final, "landed": landed_while_locked}))


def check_values(create_type, scheme, reports):
    cur = connect(create_type, "LockCompatibility=%s" % scheme).cursor()
    rows = cur.execute("SELECT TAG, N, M FROM T").fetchall()
    expected = {(r["tag"], int(n)): v for r in reports for n, v in r["values"].items()}
    seen = {(t.rstrip(), int(n)): (m or "") for t, n, m in rows}
    wrong = sum(1 for k, v in expected.items() if seen.get(k) != v)
    print("rows", len(rows), "expected", len(expected), "wrong", wrong)


def scenario_memos_against_other(scheme, count):
    """The driver and the other program append and rewrite memo values at once."""
    create_type, version, layout, block = TABLES[scheme]
    dbf = make_table("T", version, COLUMNS, layout, block)
    memo_path = dbf[:-3] + ("DBT" if layout == "dbt3" else "FPT")
    procs = [side("driver_writer", scheme, "D", count), side("other_program", scheme, dbf, memo_path, count)]
    reports = [json.loads(p.stdout.read().strip().splitlines()[-1]) for p in procs]
    print("exit", [p.wait() for p in procs])
    print("appends while the file lock was held:", reports[1]["landed"])
    print("driver refused while the file lock was held:", "yes" if reports[0]["refused"] else "no")
    check_values(create_type, scheme, reports)


def scenario_memos_two_drivers(scheme, count):
    """Two driver processes append and rewrite memo values at once."""
    create_type, version, layout, block = TABLES[scheme]
    make_table("T", version, COLUMNS, layout, block)
    procs = [side("driver_writer", scheme, tag, count) for tag in ("D1", "D2")]
    reports = [json.loads(p.stdout.read().strip().splitlines()[-1]) for p in procs]
    print("exit", [p.wait() for p in procs])
    check_values(create_type, scheme, reports)


def scenario_locks_seen(scheme):
    """What another program meets: an appended record locked until its statement or
    transaction ends; byte 0 of the memo file held by it keeps the driver's memo reads and
    writes waiting (within LockTimeout); its file lock refuses the driver's appends at once."""
    create_type, version, layout, block = TABLES[scheme]
    dbf = make_table("T", version, COLUMNS, layout, block)
    memo_path = dbf[:-3] + ("DBT" if layout == "dbt3" else "FPT")
    with open(dbf, "rb") as f:
        begin, width = struct.unpack("<HH", f.read(12)[8:12])
    record = lambda n: str(SCHEMES[scheme]["record"](n, begin, width))  # noqa: E731

    def probe(offset):
        return subprocess.run([sys.executable, ME, "try_lock", DRIVER, DIR, dbf, offset],
                              capture_output=True, text=True).stdout.strip()

    con = connect(create_type, "LockCompatibility=%s;LockTimeout=300" % scheme, autocommit=False)
    cur = con.cursor()
    cur.execute("INSERT INTO T (TAG, N, M) VALUES ('a', 1, 'first')")
    print("appended in a transaction:", probe(record(1)))
    con.commit()
    print("after commit:", probe(record(1)))
    con.autocommit = True
    cur.execute("INSERT INTO T (TAG, N, M) VALUES ('b', 2, 'second')")
    print("appended in autocommit:", probe(record(2)))

    holder = side("hold", memo_path, "0", "1")
    print("memo byte 0", holder.stdout.readline().strip())
    start = time.time()
    print("read", error_of(cur, "SELECT M FROM T"), "write", error_of(cur, "UPDATE T SET M = 'x' WHERE N = 1"),
          "within bound" if time.time() - start < 3 else "slowly")
    holder.stdin.close()
    holder.wait()
    start, length = SCHEMES[scheme]["file"]
    holder = side("hold", dbf, str(start), str(length))
    print("file lock", holder.stdout.readline().strip())
    print("append", error_of(cur, "INSERT INTO T (TAG, N) VALUES ('c', 3)"),
          "update", error_of(cur, "UPDATE T SET N = 5 WHERE N = 2"), "count", header_count(dbf))
    holder.stdin.close()
    holder.wait()
    print([(t.rstrip(), int(n), m) for t, n, m in cur.execute("SELECT TAG, N, M FROM T").fetchall()])


# ---- escalation ----------------------------------------------------------------------------

def scenario_hold(path, offset, length):
    """Another program: holds a range with a classic fcntl lock until its input closes."""
    fd = os.open(path, os.O_RDWR)
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, int(length), int(offset), 0)
    print("locked", flush=True)
    sys.stdin.read()


def scenario_try_lock(path, offset):
    fd = os.open(path, os.O_RDWR)
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, int(offset), 0)
        print("free")
    except OSError:
        print("refused")


def locks_on(path):
    """Byte-range locks the kernel lists for the file (/proc/locks)."""
    st = os.stat(path)
    ident = "%02x:%02x:%d" % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)
    with open("/proc/locks") as f:
        return sum(1 for line in f if ident in line and "FLOCK" not in line.split()[1])


def scenario_escalation(scheme, records, threshold):
    create_type, version, layout, block = TABLES.get(scheme, ("DBASE3", 0x03, None, 512))
    path = make_table("T", version, COLUMNS[:2])
    records, threshold = int(records), int(threshold)
    s = SCHEMES.get(scheme)
    extra = "LockCompatibility=%s;LockEscalation=%d" % (scheme, threshold)
    con = connect(create_type, extra)
    cur = con.cursor()
    cur.executemany("INSERT INTO T (TAG, N) VALUES (?, ?)", [("x", n) for n in range(1, records + 1)])
    with open(path, "rb") as f:
        begin, width = struct.unpack("<HH", f.read(12)[8:12])

    def record_byte(n):
        return s["record"](n, begin, width)

    # Another program holds the last record (not one the DELETE touches): the DELETE would
    # lock more than the threshold, its file lock is refused at once, nothing changes.
    holder = side("hold", path, str(record_byte(records)), "1")
    print(holder.stdout.readline().strip())
    before = write_kit.digest(path)
    start = time.time()
    print("held", error_of(cur, "DELETE FROM T WHERE N % 2 = 0"),
          "at once" if time.time() - start < 2 else "slowly")
    print("unchanged", write_kit.digest(path) == before,
          cur.execute("SELECT COUNT(*) FROM T").fetchone()[0])
    holder.stdin.close()
    holder.wait()

    # Nobody else holds a record: the DELETE takes the file lock, kept by its transaction.
    con.autocommit = False
    print("free", error_of(cur, "DELETE FROM T WHERE N % 2 = 0"))
    probe = subprocess.run([sys.executable, ME, "try_lock", DRIVER, DIR, path, str(record_byte(1))],
                           capture_output=True, text=True).stdout.strip()
    print("another program's lock on record 1 (not deleted):", probe)
    print("kernel locks on the table:", "few" if locks_on(path) < threshold else locks_on(path))
    con.rollback()
    probe = subprocess.run([sys.executable, ME, "try_lock", DRIVER, DIR, path, str(record_byte(1))],
                           capture_output=True, text=True).stdout.strip()
    print("after rollback:", probe, cur.execute("SELECT COUNT(*) FROM T").fetchone()[0])
    con.autocommit = True
    print("autocommit", error_of(cur, "DELETE FROM T WHERE N % 2 = 0"),
          cur.execute("SELECT COUNT(*) FROM T").fetchone()[0])


if __name__ == "__main__":
    name = sys.argv[1]
    globals()["scenario_" + name](*sys.argv[4:])
