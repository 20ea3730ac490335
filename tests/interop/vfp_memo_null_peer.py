"""Visual FoxPro memo values: empty versus NULL, through the driver (pyodbc) and against
python3-dbf and python3-dbfread.

  vfp_memo_null_peer.py DRIVER DIRECTORY

A table written by python3-dbf (a nullable memo NOTES and a memo PLAIN): a value, an empty value
(a block of no bytes), a zero block reference, and a zero reference with the null flag set (patched
in, as python3-dbf stores None as a zero reference). Prints one line per check: "OK <check>" or
"FAIL <check> <details>".
"""
import os
import sys

import dbf
import pyodbc
from dbfread import DBF

DRIVER, DIRECTORY = sys.argv[1], sys.argv[2]
PATH = os.path.join(DIRECTORY, 'vfpmemo.dbf')


def report(ok, check, details=''):
    print('%s %s%s' % ('OK' if ok else 'FAIL', check, ' ' + details if not ok else ''))


t = dbf.Table(PATH[:-4], 'name C(8); notes M NULL; plain M', dbf_type='vfp')
t.open(dbf.READ_WRITE)
for row in [('text', 'a memo', 'p'), ('empty', '', ''), ('zero', None, 'q'), ('nullbit', None, 'r')]:
    t.append(row)
t.close()
with open(PATH, 'r+b') as f:
    header = f.read(32)
    first, width = int.from_bytes(header[8:10], 'little'), int.from_bytes(header[10:12], 'little')
    f.seek(first + 3 * width + width - 1)  # _NullFlags is the last column; NOTES has bit 0
    f.write(b'\x01')

c = pyodbc.connect('DRIVER=%s;Database=%s;CreateType=FOXPRO30' % (DRIVER, DIRECTORY), autocommit=True)
cur = c.cursor()
got = [tuple(r) for r in cur.execute('SELECT name, notes, plain FROM vfpmemo').fetchall()]
want = [('text    ', 'a memo', 'p'), ('empty   ', '', ''), ('zero    ', '', 'q'), ('nullbit ', None, 'r')]
report(got == want, 'read', repr(got))
got = cur.execute('SELECT count(*) FROM vfpmemo WHERE notes IS NULL').fetchone()[0]
report(got == 1, 'is null', str(got))
# python3-dbfread agrees where it can tell: a value, and a block of no bytes is ''.
got = [(r['NAME'], r['NOTES']) for r in DBF(PATH)][:2]
report(got == [('text', 'a memo'), ('empty', '')], 'dbfread', repr(got))

# Writing: '' is an empty value (null flag clear), NULL sets the flag.
cur.execute("UPDATE vfpmemo SET notes = '' WHERE name = 'nullbit'")
cur.execute("UPDATE vfpmemo SET notes = NULL WHERE name = 'text'")
cur.execute('INSERT INTO vfpmemo (name, notes, plain) VALUES (?, ?, ?)', 'new', '', '')
got = [tuple(r) for r in cur.execute('SELECT name, notes, plain FROM vfpmemo').fetchall()]
want = [('text    ', None, 'p'), ('empty   ', '', ''), ('zero    ', '', 'q'), ('nullbit ', '', 'r'), ('new     ', '', '')]
report(got == want, 'write', repr(got))
c.close()
flags = [r['_NULLFLAGS'][0] & 1 for r in DBF(PATH)]
report(flags == [1, 0, 0, 0, 0], 'null flags', repr(flags))
got = [r['NOTES'] for r in DBF(PATH)][1:2]
report(got == [''], 'dbfread after', repr(got))
t = dbf.Table(PATH)
t.open(dbf.READ_ONLY)
got = [r.notes for r in t]
t.close()
report(got[1:] == ['', '', '', ''], 'python3-dbf', repr(got))
