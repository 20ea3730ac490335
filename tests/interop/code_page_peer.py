"""Round trips of non-ASCII text through the driver, for tables of several code pages written by
python3-dbf with its codepage argument: pyodbc with its default (Unicode) settings reads them,
searches them by =, LIKE and parameters, updates and inserts text, and is refused text the code
page cannot hold; then python3-dbf and python3-dbfread (given the code page) read the same text
back, and the stored bytes are exactly those of the code page.

  code_page_peer.py DRIVER DIRECTORY

Prints one line per check: "OK <code page> <check>" or "FAIL <code page> <check> <details>".
"""
import os
import sys

import dbf
import pyodbc
from dbfread import DBF

DRIVER, DIRECTORY = sys.argv[1], sys.argv[2]

# code page -> (two names, two memo texts, the new name of an update, an inserted name and memo,
# a character of the name searched by LIKE, text the code page cannot hold)
CASES = {
    'cp437': (['Bär Öl Ñandú', 'Çà et là'], ['Größe ½ ÿ', 'über ▒'], 'Frère ü', ('Äpfel ±', 'señor █'), 'Ñ', '€'),
    'cp850': (['Ærøskøbing', 'Ça ÿ Ø'], ['¾ Æther', 'þorn'], 'Dé Ýx', ('Ølbær', 'Ålborg'), 'ø', 'Ж'),
    'cp852': (['Łódź Żółw', 'Žluťoučký kůň'], ['Čeština', 'Őrség'], 'Ďábel ř', ('Ćma ę', 'śnieg'), 'ź', '€'),
    'cp866': (['Привет ёж', 'Щука Ёлка'], ['Съешь ещё', 'Юг №'], 'Быстро ъ', ('Жёлтый', 'Цапля'), 'ё', 'é'),
    'cp1250': (['Žluťoučký', 'Łódź ő'], ['kůň € ‰', 'Ďáblík'], 'Ščítání', ('Ňůžka', 'ř Ř'), 'ť', 'Ж'),
    'cp1251': (['Съешь ещё', 'Ґанок Її'], ['№ € Ђ', 'Ўзбек'], 'Щётка', ('Љубав', 'Џем'), 'ё', 'é'),
    'cp1252': (['Café Crème', 'Prix: 12 € TTC'], ['Ávila Señor', 'œuvre „Ž“'], 'Ñoño ü', ('Ærø €', 'ß ÿ'), 'è', 'Ж'),
    'cp936': (['中文测试', '北京 abc'], ['汉字 memo', '简体中文'], '上海市', ('广州', '深圳'), '测', 'ก'),
}
WIDTH = 20


def report(ok, page, check, details=''):
    print('%s %s %s%s' % ('OK' if ok else 'FAIL', page, check, ' ' + details if details and not ok else ''))


def run(page, names, memos, renamed, inserted, like, unmappable, kind='db3'):
    vfp = kind == 'vfp'
    label = page + ('-vfp' if vfp else '')
    name = 't' + page + ('v' if vfp else '')
    t = dbf.Table(os.path.join(DIRECTORY, name), 'name C(%d); notes M' % WIDTH, dbf_type=kind, codepage=page)
    t.open(dbf.READ_WRITE)
    for n, m in zip(names, memos):
        t.append((n, m))
    t.close()

    c = pyodbc.connect('DRIVER=%s;Database=%s;CreateType=%s' % (DRIVER, DIRECTORY, 'FOXPRO30' if vfp else 'DBASE3'),
                       autocommit=True)
    cur = c.cursor()
    rows = [(r[0].rstrip(), r[1]) for r in cur.execute('SELECT name, notes FROM %s' % name).fetchall()]
    report(rows == list(zip(names, memos)), label, 'read', repr(rows))
    # The same through SQL_C_WCHAR (UTF-16), as pyodbc's parameters already are.
    c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-16le', ctype=pyodbc.SQL_WCHAR)
    wide = [(r[0].rstrip(), r[1]) for r in c.cursor().execute('SELECT name, notes FROM %s' % name).fetchall()]
    report(wide == rows, label, 'wide read', repr(wide))
    c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8', ctype=pyodbc.SQL_CHAR)
    got = cur.execute('SELECT notes FROM %s WHERE name = ?' % name, names[1]).fetchall()
    report([r[0] for r in got] == [memos[1]], label, 'parameter', repr(got))
    got = cur.execute("SELECT notes FROM %s WHERE name = '%s'" % (name, names[0])).fetchall()
    report([r[0] for r in got] == [memos[0]], label, 'literal', repr(got))
    got = cur.execute("SELECT name FROM %s WHERE name LIKE '%%%s%%'" % (name, like)).fetchall()
    want = [n for n in names if like in n]
    report([r[0].rstrip() for r in got] == want, label, 'like', repr(got))
    got = cur.execute('SELECT upper(name), lower(name) FROM %s WHERE name = ?' % name, names[0]).fetchone()
    report(tuple(got) == (names[0].upper(), names[0].lower()), label, 'upper', repr(got))
    got = cur.execute('SELECT count(*) FROM %s WHERE notes LIKE ?' % name, '%' + memos[1][-2:] + '%').fetchone()
    report(got[0] == 1, label, 'memo like', repr(got))

    cur.execute('UPDATE %s SET name = ? WHERE name = ?' % name, renamed, names[1])
    report(cur.rowcount == 1, label, 'update', str(cur.rowcount))
    cur.execute('INSERT INTO %s (name, notes) VALUES (?, ?)' % name, inserted[0], inserted[1])
    report(cur.rowcount == 1, label, 'insert', str(cur.rowcount))
    # Text the code page cannot hold: 22018, nothing written.
    try:
        cur.execute('INSERT INTO %s (name, notes) VALUES (?, ?)' % name, 'x' + unmappable, 'x')
        report(False, label, 'unmappable', 'accepted')
    except pyodbc.Error as e:
        report(e.args[0] == '22018' and 'NAME' in str(e), label, 'unmappable', str(e))
    try:
        cur.execute('UPDATE %s SET notes = ? WHERE name = ?' % name, 'y' + unmappable, renamed)
        report(False, label, 'unmappable memo', 'accepted')
    except pyodbc.Error as e:
        report(e.args[0] == '22018' and 'NOTES' in str(e), label, 'unmappable memo', str(e))
    # Widths count stored bytes: a name of the column's width in characters fits a single-byte
    # code page; in a double-byte one it is 22001.
    wide = (like * WIDTH)[:WIDTH]
    try:
        cur.execute('INSERT INTO %s (name) VALUES (?)' % name, wide)
        report(page != 'cp936', label, 'width', 'accepted')
        cur.execute('DELETE FROM %s WHERE name = ?' % name, wide)
    except pyodbc.Error as e:
        report(page == 'cp936' and e.args[0] == '22001', label, 'width', str(e))
    c.close()

    final = [(names[0], memos[0]), (renamed, memos[1]), inserted]
    path = os.path.join(DIRECTORY, name + '.dbf')
    t = dbf.Table(path)
    t.open(dbf.READ_ONLY)
    got = [(r.name.rstrip(), r.notes) for r in t if not dbf.is_deleted(r)]
    t.close()
    report(got == final, label, 'python3-dbf', repr(got))
    got = [(r['NAME'], r['NOTES']) for r in DBF(path, encoding=page)]
    report(got == final, label, 'dbfread', repr(got))
    raw = [r['NAME'] for r in DBF(path, raw=True)]
    want = [n.encode(page).ljust(WIDTH, b' ') for n, m in final]
    report(raw == want, label, 'bytes', repr(raw))
    # Memo values: each one's bytes in the code page (ended by 0x1A in a .dbt) in the memo file.
    with open(os.path.join(DIRECTORY, name + ('.fpt' if vfp else '.dbt')), 'rb') as f:
        memo_file = f.read()
    missing = [m for n, m in final if m.encode(page) + (b'' if vfp else b'\x1a') not in memo_file]
    report(not missing, label, 'memo bytes', repr(missing))


# dBASE III tables with .dbt memos of every code page; Visual FoxPro tables with .fpt memos of
# two (reported as "<code page>-vfp").
for page, args in list(CASES.items()) + [(p + '-vfp', CASES[p]) for p in ('cp1252', 'cp936')]:
    try:
        run(page.split('-')[0], *args, kind='vfp' if page.endswith('-vfp') else 'db3')
    except Exception as e:
        report(False, label, 'run', '%s: %s' % (type(e).__name__, e))
