"""Edits tables through LibreOffice Base, headless through Python UNO, over the driver: RowSets
on dBASE III and Visual FoxPro tables (none with a primary key or unique index) change the
first row (a memo too, which Base sends at execution), delete the last and add one, and
python3-dbfread reads the files afterwards. Each table is edited by one kind of RowSet: Base's
default (a sensitive cursor, which the driver serves keyset-driven), an insensitive one
(static), and one over an SQL command; and Base's default RowSet changes a row that another
program changed after the RowSet read it.

  libreoffice_peer.py DRIVER SCRIPTS_DIR WORK_DIR

Prints per table "<TABLE> <rowset> privileges=<n> <id>=<name>/<note> ..." (the rows dbfread
reads), or "SKIP <reason>" when LibreOffice or its Python bridge is missing, or "FAIL <where>:
<error>". The soffice process gets a private user profile and a private odbc.ini/odbcinst.ini
naming the driver (Trace=Yes there when DBF_ODBC_TRACE is set, to read LibreOffice's ODBC calls).
"""
import os
import shutil
import subprocess
import sys
import time

DRIVER, SCRIPTS, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, SCRIPTS)

if not shutil.which("soffice"):
    print("SKIP soffice missing (Debian libreoffice-base-nogui)")
    sys.exit(0)
try:
    import uno
except ImportError:
    print("SKIP python3-uno missing")
    sys.exit(0)
import dbf_writer as w
import dbfread

# com.sun.star.sdb.CommandType.TABLE and COMMAND, com.sun.star.sdbc.ResultSetType.SCROLL_INSENSITIVE
COMMAND_TABLE = 0
COMMAND_SQL = 2
SCROLL_INSENSITIVE = 1004
# (table, dialect, RowSet kind)
TABLES = (("PEOPLE", w.DBASE3, "default"), ("ITEMS", w.VFP, "default"),
          ("PEOPLEI", w.DBASE3, "insensitive"), ("ITEMSI", w.VFP, "insensitive"),
          ("PEOPLEQ", w.DBASE3, "command"), ("ITEMSQ", w.VFP, "command"),
          ("PEOPLEC", w.DBASE3, "concurrent"), ("ITEMSC", w.VFP, "concurrent"))

# Another program (a process of its own, through the driver) changes a row while Base has the
# table open.
OTHER_PROGRAM = """
import sys, pyodbc
c = pyodbc.connect("DRIVER={%s};Database=%s;LockTimeout=2000;" % (sys.argv[1], sys.argv[2]), autocommit=True)
c.execute(sys.argv[3])
"""


data = os.path.join(WORK, "data")
os.makedirs(data)
for name, dialect, _ in TABLES:
    memo = w.Column("NOTE", "M", 4 if dialect == w.VFP else 10)
    t = w.DbfWriter(os.path.join(data, name + ".DBF"), [w.Column("ID", "N", 4), w.Column("NAME", "C", 8), memo],
                    dialect)
    for row in ((10, "Ann", "first"), (20, "Bob", "second"), (30, "Cyd", "third")):
        t.add(list(row))
    t.close()

trace = "Trace=Yes\nTraceFile=%s/odbc-trace.log\n" % WORK if os.environ.get("DBF_ODBC_TRACE") else ""
with open(os.path.join(WORK, "odbcinst.ini"), "w") as f:
    f.write("[ODBC]\n%s\n[dbfdriver]\nDriver=%s\n" % (trace, DRIVER))
with open(os.path.join(WORK, "odbc.ini"), "w") as f:
    f.write("[dbfpeer]\nDriver=dbfdriver\nDatabase=%s\n" % data)
env = dict(os.environ, ODBCSYSINI=WORK, ODBCINI=os.path.join(WORK, "odbc.ini"), HOME=WORK)
pipe = "dbfpeer%d" % os.getpid()
office = subprocess.Popen(
    ["soffice", "--headless", "--invisible", "--norestore", "--nologo", "--nodefault", "--nolockcheck",
     "-env:UserInstallation=file://" + os.path.join(WORK, "profile"), "--accept=pipe,name=%s;urp;" % pipe],
    env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def connect():
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.time() + 60
    while True:
        try:
            return resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
        except Exception:
            if time.time() > deadline or office.poll() is not None:
                raise
            time.sleep(0.1)


def edit_beside_another_program(ctx, connection, table):
    """Base's default RowSet changes NAME of a row whose NOTE another program changed after the
    RowSet read it: both changes stay."""
    rs = ctx.ServiceManager.createInstanceWithContext("com.sun.star.sdb.RowSet", ctx)
    rs.ActiveConnection = connection
    rs.CommandType = COMMAND_TABLE
    rs.Command = table
    rs.execute()
    privileges = rs.Privileges
    rs.first()
    subprocess.run(["/usr/bin/python3", "-c", OTHER_PROGRAM, DRIVER, data,
                    "UPDATE %s SET NOTE = 'other' WHERE ID = 20" % table], check=True)
    rs.next()
    rs.updateString(2, "Bobby")
    rs.updateRow()
    rs.dispose()
    return privileges


def edit(ctx, connection, table, kind):
    if kind == "concurrent":
        return edit_beside_another_program(ctx, connection, table)
    rs = ctx.ServiceManager.createInstanceWithContext("com.sun.star.sdb.RowSet", ctx)
    rs.ActiveConnection = connection
    if kind == "command":
        rs.CommandType = COMMAND_SQL
        rs.Command = 'SELECT * FROM "%s" WHERE ID > 5' % table
    else:
        rs.CommandType = COMMAND_TABLE
        rs.Command = table
    if kind == "insensitive":
        rs.ResultSetType = SCROLL_INSENSITIVE
    rs.execute()
    privileges = rs.Privileges
    rs.first()
    rs.updateString(2, rs.getString(2).strip() + "x")
    rs.updateString(3, rs.getString(3) + " memo")  # a memo: sent at execution (SQLPutData)
    rs.updateRow()
    rs.last()
    rs.deleteRow()
    rs.moveToInsertRow()
    rs.updateInt(1, 40)
    rs.updateString(2, "Dan")
    rs.updateString(3, "added")
    rs.insertRow()
    rs.dispose()
    return privileges


try:
    ctx = connect()
    dbctx = ctx.ServiceManager.createInstanceWithContext("com.sun.star.sdb.DatabaseContext", ctx)
    source = dbctx.createInstance()
    source.URL = "sdbc:odbc:dbfpeer"
    connection = source.getConnection("", "")
    for table, _, kind in TABLES:
        try:
            privileges = edit(ctx, connection, table, kind)
        except Exception as e:
            print("FAIL %s %s: %s" % (table, kind, getattr(e, "Message", e)))
            continue
        rows = " ".join("%s=%s/%s" % (r["ID"], r["NAME"], r["NOTE"])
                        for r in dbfread.DBF(os.path.join(data, table + ".DBF")))
        print("%s %s privileges=%d %s" % (table, kind, privileges, rows))
    connection.close()
except Exception as e:
    print("FAIL LibreOffice: %s" % getattr(e, "Message", e))
finally:
    try:
        ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx).terminate()
    except Exception:
        pass
    try:
        office.wait(timeout=30)
    except subprocess.TimeoutExpired:
        office.kill()
