"""Tables for the DBD::ODBC round trips (dbd_odbc_peer.pl), written and read back by independent tools.

  dbd_odbc_tables.py make DIRECTORY    tables of code pages 1252, 1251 and 936 written by python3-dbf
                                       with its codepage argument, and DIRECTORY/cases.json with
                                       their texts for the Perl side
  dbd_odbc_tables.py check DIRECTORY   after the Perl side: python3-dbfread (given the code page) reads
                                       the final texts, and the stored bytes are the code page's

check prints one line per check: "OK <code page> <check>" or "FAIL <code page> <check> <details>".
"""
import json
import os
import sys

import dbf
from dbfread import DBF

WIDTH = 20
# code page -> two names, two memo texts, the new name of an update, an inserted name and memo
CASES = {
    'cp1252': (['Café Crème', 'Prix: 12 € TTC'], ['Ávila Señor', 'œuvre „Ž“'], 'Ñoño ü', ['Ærø €', 'ß ÿ']),
    'cp1251': (['Съешь ещё', 'Ґанок Її'], ['№ € Ђ', 'Ўзбек'], 'Щётка', ['Љубав', 'Џем']),
    'cp936': (['中文测试', '北京 abc'], ['汉字 memo', '简体中文'], '上海市', ['广州', '深圳']),
}


def make(directory):
    cases = {}
    for page, (names, memos, renamed, inserted) in CASES.items():
        table = 'p' + page
        t = dbf.Table(os.path.join(directory, table), 'name C(%d); notes M' % WIDTH, dbf_type='db3', codepage=page)
        t.open(dbf.READ_WRITE)
        for n, m in zip(names, memos):
            t.append((n, m))
        t.close()
        cases[page] = {'table': table, 'names': names, 'memos': memos, 'renamed': renamed, 'inserted': inserted}
    with open(os.path.join(directory, 'cases.json'), 'w', encoding='utf-8') as f:
        json.dump(cases, f, ensure_ascii=False)


def report(ok, page, check, details=''):
    print('%s %s %s%s' % ('OK' if ok else 'FAIL', page, check, ' ' + details if details and not ok else ''))


def check(directory):
    for page, (names, memos, renamed, inserted) in CASES.items():
        final = [(names[0], memos[0]), (renamed, memos[1]), tuple(inserted)]
        path = os.path.join(directory, 'p' + page + '.dbf')
        got = [(r['NAME'], r['NOTES']) for r in DBF(path, encoding=page)]
        report(got == final, page, 'dbfread', repr(got))
        raw = [r['NAME'] for r in DBF(path, raw=True)]
        want = [n.encode(page).ljust(WIDTH, b' ') for n, m in final]
        report(raw == want, page, 'bytes', repr(raw))
        with open(os.path.join(directory, 'p' + page + '.dbt'), 'rb') as f:
            memo_file = f.read()
        missing = [m for n, m in final if m.encode(page) + b'\x1a' not in memo_file]
        report(not missing, page, 'memo bytes', repr(missing))


if __name__ == '__main__':
    {'make': make, 'check': check}[sys.argv[1]](sys.argv[2])
