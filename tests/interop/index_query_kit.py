#!/usr/bin/python3
# Queries through the unixODBC driver manager (pyodbc) on a table with indexes and on a copy of
# the same table without them: every query must give exactly the same rows, and the queries
# marked so must be answered through an index (EXPLAIN QUERY PLAN shows the engine's index
# access path "VIRTUAL TABLE INDEX 3:").
#
#   index_query_kit.py queries DRIVER INDEXED_DIR PLAIN_DIR
#   index_query_kit.py damaged DRIVER INDEXED_DIR PLAIN_DIR    (same rows; no index plan asked)
#   index_query_kit.py change DRIVER DIR SIGNAL_DIR KEY        (a query, wait, the same query)
#   index_query_kit.py ddl DRIVER DIR CREATE_TYPE              (CREATE / DROP INDEX and queries)
#   index_query_kit.py insert DRIVER DIR KEY                   (a record with ID KEY, through the driver)
#   index_query_kit.py locked DRIVER DIR                       (a lookup with and without locks)
#   index_query_kit.py plan DRIVER DIR SQL                     (EXPLAIN QUERY PLAN of SQL)
#   index_query_kit.py statistics DRIVER DIR TABLE             (SQLStatistics rows)
#
# Output: one line per query, "OK <n>" or what differs; the caller compares the whole output.
import os
import sys
import time

import pyodbc

INDEX_PLAN = "VIRTUAL TABLE INDEX 3:"

# (query on the indexed table, whether an index answers it (True: must, False: must not, None:
#  either), extra connection attributes, the query on the plain copy when it differs, whether
#  the order of the rows counts)
QUERIES = [
    ("SELECT ID, NAME FROM T WHERE ID = 22", True, "", None, False),
    ("SELECT ID, NAME FROM T WHERE ID = 99999", True, "", None, False),
    ("SELECT ID FROM T WHERE ID BETWEEN 40 AND 60", True, "", None, False),
    ("SELECT ID FROM T WHERE ID > 250", True, "", None, False),
    ("SELECT ID FROM T WHERE ID < 5", True, "", None, False),
    ("SELECT ID FROM T WHERE ID >= 100 AND ID < 120", True, "", None, False),
    ("SELECT ID FROM T WHERE ID > 10.5 AND ID <= 20.5", True, "", None, False),
    ("SELECT ID, NAME FROM T WHERE NAME = 'Smith'", True, "", None, False),
    ("SELECT ID, NAME FROM T WHERE NAME = 'Smith   '", True, "", None, False),
    ("SELECT ID, NAME FROM T WHERE NAME > 'M' AND NAME <= 'P'", True, "", None, False),
    ("SELECT ID, NAME FROM T WHERE NAME >= 'Smithers'", True, "", None, False),
    ("SELECT ID, NAME FROM T WHERE NAME LIKE 'Sm%'", False, "", None, False),
    ("SELECT ID, NAME FROM T WHERE NAME LIKE 'Sm%'", True, "FastInsensitiveLike=1", None, False),
    ("SELECT ID, NAME FROM T WHERE NAME LIKE 'sMi%'", True, "FastInsensitiveLike=1", None, False),
    ("SELECT ID, CITY FROM T WHERE CITY LIKE '1%'", True, "", None, False),
    ("SELECT ID, CITY FROM T WHERE CITY LIKE '12%'", True, "", None, False),
    ("SELECT ID, CITY FROM T WHERE CITY = '12 Oslo'", True, "", None, False),
    ("SELECT ID, CITY FROM T WHERE CITY >= 'Lyon' AND CITY < 'Lyp'", True, "", None, False),
    ("SELECT ID, CITY FROM T WHERE CITY > 'Lyo' AND CITY <= 'Lyon\t'", True, "", None, False),
    ("SELECT ID, CITY FROM T WHERE CITY = 'Lyon'", True, "", None, False),
    ("SELECT ID, BORN FROM T WHERE BORN = '1990-05-17'", True, "", None, False),
    ("SELECT ID, BORN FROM T WHERE BORN BETWEEN '1980-01-01' AND '1985-12-31'", True, "", None, False),
    ("SELECT ID, BORN FROM T WHERE BORN < '1951-06-01'", True, "", None, False),
    ("SELECT ID, NAME FROM T WHERE NAME IS NULL", True, "", None, False),
    ("SELECT ID FROM T ORDER BY ID", True, "UseNumericKeyForOB=1", None, True),
    ("SELECT NAME FROM T ORDER BY NAME", True, "", None, True),
    ("SELECT BORN FROM T ORDER BY BORN", None, "", None, True),
    ("SELECT ID FROM T ORDER BY ID", False, "", None, True),
    ("SELECT ID, NAME FROM T WHERE NAME = 'Smith'", False, "IntlSortedIndexes=1", None, False),
    ("SELECT ID FROM T WHERE ID = 22", True, "IntlSortedIndexes=1", None, False),
    ("SELECT ID, NAME FROM T WHERE ID > 300 ORDER BY NAME", None, "", None, False),
    ("SELECT J.CID, T.NAME FROM J, T WHERE T.ID = J.CID", True, "", None, False),
    ("SELECT J.CID, T.NAME FROM J JOIN T ON T.ID = J.CID WHERE J.CID < 50", True, "", None, False),
    ("SELECT NAME FROM T (COMPATIBILITY = ANSI, / NAME)", None, "", "SELECT NAME FROM T ORDER BY NAME", True),
    ("SELECT ID FROM T (COMPATIBILITY = ANSI, / ID) WHERE ID > 300", None, "", "SELECT ID FROM T WHERE ID > 300 ORDER BY ID", True),
    ("SELECT ID, NAME FROM T WHERE UPPER(NAME) = 'SMITH'", False, "", None, False),
    ("SELECT ID FROM T (RECORDS = ALL) WHERE ID BETWEEN 1 AND 90", True, "", None, False),
    ("SELECT ID FROM T (RECORDS = DELETED) WHERE ID BETWEEN 1 AND 90", True, "", None, False),
    ("SELECT ID, NAME FROM T WHERE ID = ? AND NAME = ?", None, "", None, False),
    ("SELECT count(*) FROM T WHERE ID = 22 OR NAME = 'Jones'", None, "", None, False),
    # A pattern with an escape character stays SQLite's (it never reaches the index planner).
    ("SELECT ID, CITY FROM T WHERE CITY LIKE '12%' ESCAPE '#'", False, "", None, False),
    ("SELECT ID, CITY FROM T WHERE CITY LIKE '1%' {escape '#'}", False, "", None, False),
]


def connect(driver, directory, extra=""):
    text = "DRIVER=" + driver + ";Database=" + directory
    if extra:
        text += ";" + extra
    return pyodbc.connect(text, autocommit=True)


def rows(con, sql):
    if "?" in sql:
        return [tuple(r) for r in con.cursor().execute(sql, 22, "Zeta").fetchall()]
    return [tuple(r) for r in con.cursor().execute(sql).fetchall()]


def plan(con, sql):
    return " | ".join(str(r[-1]) for r in rows(con, "EXPLAIN QUERY PLAN " + sql))


def statistics(driver, directory, table):
    con = connect(driver, directory)
    for r in con.cursor().statistics(table):
        print(tuple(r)[2:])


def compare(driver, indexed, plain, ask_plan):
    cons = {}

    def con(directory, extra):
        key = (directory, extra)
        if key not in cons:
            cons[key] = connect(driver, directory, extra)
        return cons[key]

    empty = []
    for n, (sql, indexed_plan, extra, plain_sql, ordered) in enumerate(QUERIES):
        try:
            got = rows(con(indexed, extra), sql)
            want = rows(con(plain, extra), plain_sql or sql)
        except pyodbc.Error as e:
            print("ERR %d %s: %s" % (n, sql, e))
            continue
        # A "/ tag" whose index cannot be read leaves the scan in file order (warning 5102).
        if not ordered or (not ask_plan and "/ " in sql):
            got, want = sorted(got, key=repr), sorted(want, key=repr)
        if not want:
            empty.append(n)
        if got != want:
            print("DIFF %d %s [%s]: %d rows, %d without the indexes" % (n, sql, extra, len(got), len(want)))
            continue
        if ask_plan and indexed_plan is not None:
            p = plan(con(indexed, extra), sql)
            if indexed_plan != (INDEX_PLAN in p):
                print("%s %d %s [%s]: %s" % ("NO INDEX" if indexed_plan else "INDEX", n, sql, extra, p))
                continue
        print("OK %d" % n)
    # Queries without rows prove little: the ones that have none on purpose are listed.
    print("EMPTY %s" % " ".join(str(n) for n in empty))
    print("DONE %d" % len(QUERIES))


def locked(driver, directory):
    # The same lookup with record locking (the index's read lock, waiting at most 300 ms) and
    # with Locking=NONE (no lock is taken).
    sql = "SELECT ID FROM T WHERE ID = 22"
    for extra in ("LockTimeout=300", "Locking=NONE"):
        try:
            print(extra, len(rows(connect(driver, directory, extra), sql)), "rows")
        except pyodbc.Error as e:
            print(extra, "3961" if "3961" in str(e) else str(e))


def ddl(driver, directory, create_type):
    # CREATE INDEX makes the next query use the new index, writes keep it current, DROP INDEX
    # sends the query back to a scan; the answers never change.
    con = connect(driver, directory, "CreateType=" + create_type)
    cur = con.cursor()
    cur.execute("CREATE TABLE P (ID NUMERIC(6,0), NAME CHAR(10))")
    for i in range(1, 200):
        cur.execute("INSERT INTO P VALUES (?, ?)", i, "N%d" % (i % 17))
    q = "SELECT count(*) FROM P WHERE ID BETWEEN 10 AND 20"

    def show(step):
        print(step, cur.execute(q).fetchone()[0], INDEX_PLAN in plan(con, q))

    show("no index")
    cur.execute("CREATE INDEX BYID ON P (ID)")
    show("created")
    cur.execute("INSERT INTO P VALUES (15, 'new')")
    cur.execute("DELETE FROM P WHERE ID = 11")
    show("changed")
    cur.execute("DROP INDEX P.BYID")
    show("dropped")


def insert(driver, directory, key):
    con = connect(driver, directory)
    con.cursor().execute("INSERT INTO T (ID, NAME, CITY, BORN) VALUES (?, 'Newcomer', 'Lyon', '2001-02-03')", key)
    print("inserted")


def change(driver, directory, signals, key):
    # Locking=NONE: no lock tells this connection that another process wrote; what it reads
    # must still be the files as they are now.
    con = connect(driver, directory, "Locking=NONE")
    sql = "SELECT ID, NAME FROM T WHERE ID = %d" % key
    print("before", rows(con, sql), INDEX_PLAN in plan(con, sql))
    sys.stdout.flush()
    open(os.path.join(signals, "ready"), "w").close()
    deadline = time.time() + 60
    while not os.path.exists(os.path.join(signals, "go")) and time.time() < deadline:
        time.sleep(0.02)
    print("after", [(int(r[0]), r[1].rstrip()) for r in rows(con, sql)], INDEX_PLAN in plan(con, sql))
    print("range", [int(r[0]) for r in rows(con, "SELECT ID FROM T WHERE ID BETWEEN %d AND %d" % (key - 1, key + 1))])


def prepared(driver, directory, signals, old, new):
    # One statement prepared once and run again and again (as an application's lookups are),
    # with the default locking: each run sees the files as they are now, and between runs the
    # connection holds no lock that would keep another process from writing.
    con = connect(driver, directory)
    cur = con.cursor()
    sql = "SELECT ID, NAME FROM T WHERE ID = ?"

    def look(key):
        return len(cur.execute(sql, key).fetchall())

    print("before", look(old), look(new), INDEX_PLAN in plan(con, sql.replace("?", str(old))))
    sys.stdout.flush()
    open(os.path.join(signals, "ready"), "w").close()
    deadline = time.time() + 60
    while not os.path.exists(os.path.join(signals, "go")) and time.time() < deadline:
        time.sleep(0.02)
    print("after", look(old), look(new))


def move(driver, directory, old, new):
    con = connect(driver, directory, "LockTimeout=2000")
    print("moved", con.cursor().execute("UPDATE T SET ID = ? WHERE ID = ?", new, old).rowcount)


if __name__ == "__main__":
    what, driver = sys.argv[1], sys.argv[2]
    if what == "queries":
        compare(driver, sys.argv[3], sys.argv[4], True)
    elif what == "damaged":
        compare(driver, sys.argv[3], sys.argv[4], False)
    elif what == "statistics":
        statistics(driver, sys.argv[3], sys.argv[4])
    elif what == "locked":
        locked(driver, sys.argv[3])
    elif what == "plan":
        print(plan(connect(driver, sys.argv[3]), sys.argv[4]))
    elif what == "change":
        change(driver, sys.argv[3], sys.argv[4], int(sys.argv[5]))
    elif what == "ddl":
        ddl(driver, sys.argv[3], sys.argv[4])
    elif what == "insert":
        insert(driver, sys.argv[3], int(sys.argv[4]))
    elif what == "prepared":
        prepared(driver, sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6]))
    elif what == "move":
        move(driver, sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
