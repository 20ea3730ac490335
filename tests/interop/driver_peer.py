"""Reads .dbf tables twice, with python3-dbfread straight from the files and with pyodbc through
the driver manager and the built driver, and prints both readings in one rendering for the test
program to compare.

  driver_peer.py DRIVER ROWS PATH...   (ROWS: how many rows' values to print; 0 = all)

Per table:
  T <path> <rows read by dbfread> <rows read through ODBC>
  C <path> <hex column name> <dbf type letter> <python type of the ODBC column>
  V <path> <row> <hex column name> <peer rendering> <ODBC rendering>
  S <path> <who> <reason>          (a reader gave up on the table)
Renderings: null, null! (NULL by the table's null flags), num:<float>, date:<iso>,
ts:<iso seconds>, text:<hex>, bin:<hex>.

The peer for Visual FoxPro null flags is python3-dbf (dbfread does not read them); the peer for
dBASE IV memo values is DBD::XBase (dbfread counts the 8 block-header bytes into the value).
"""
import datetime
import decimal
import hashlib
import os
import subprocess
import sys

import pyodbc
from dbfread import DBF
from dbfread.codepages import guess_encoding

DRIVER = sys.argv[1]
FIRST_ROWS = int(sys.argv[2])
PATHS = sys.argv[3:]

XBASE_READER = r'''
use strict; use XBase;
my ($path, $memo) = @ARGV;
my $t = new XBase name => $path, memofile => $memo or exit 1;
my @types = $t->field_types;
for my $i (0 .. $t->last_record) {
  my ($deleted, @values) = $t->get_record($i);
  next if $deleted;
  print join("\t", map { $types[$_] eq 'M' ? unpack('H*', defined $values[$_] ? $values[$_] : '') : '-' } 0 .. $#types), "\n";
}
'''


def out(*parts):
    print('\t'.join(str(p) for p in parts))


def hexed(s):
    return s.encode('utf-8', 'surrogateescape').hex()


def table_encoding(language_driver):
    """The encoding dbfread gives the table by its header byte 29; latin-1 (the bytes as they
    stand, which the driver passes unchanged too) when the byte names no code page."""
    if language_driver == 0:
        return None
    try:
        return guess_encoding(language_driver)
    except LookupError:
        return None


def render(v, letter):
    if v is None:
        return 'null'
    if isinstance(v, bool):
        return 'num:%d' % v
    if isinstance(v, (int, float, decimal.Decimal)):
        return 'num:%r' % float(v)
    if isinstance(v, datetime.datetime):
        return 'ts:' + v.strftime('%Y-%m-%d %H:%M:%S')
    if isinstance(v, datetime.date):
        return 'date:' + v.isoformat()
    if isinstance(v, str):
        if letter == 'C':
            v = v.rstrip(' \0')
        # A long value is compared by its length and digest.
        if len(v) > 4096:
            return 'long:%d:%s' % (len(v), hashlib.sha256(v.encode('utf-8', 'surrogateescape')).hexdigest())
        return 'text:' + hexed(v)
    if isinstance(v, (bytes, bytearray)):
        v = bytes(v)
        if len(v) > 4096:
            return 'long:%d:%s' % (len(v), hashlib.sha256(v).hexdigest())
        return 'bin:' + v.hex()
    return 'other:' + type(v).__name__


def memo_file(path, exts):
    base = os.path.splitext(path)[0]
    for e in exts:
        if os.path.exists(base + e):
            return base + e
    return None


def dbase4_memo_values(path, memo):
    """Row -> column index -> memo text, as DBD::XBase reads them."""
    p = subprocess.run(['perl', '-e', XBASE_READER, path, memo], capture_output=True)
    if p.returncode != 0:
        return None
    rows = []
    for line in p.stdout.decode('latin-1').split('\n')[:-1]:
        rows.append([None if c == '-' else bytes.fromhex(c).decode('latin-1') for c in line.split('\t')])
    return rows


def vfp_nulls(path):
    """Per row, the set of column indexes that python3-dbf reads as NULL (by the null flags)."""
    import dbf
    t = dbf.Table(path)
    t.open(dbf.READ_ONLY)
    try:
        return [set(i for i in range(len(r)) if r[i] is dbf.Null) for r in t if not dbf.is_deleted(r)]
    finally:
        t.close()


def create_type(version):
    if version in (0x30, 0x31, 0x32):
        return 'FOXPRO30'
    if version == 0xF5:
        return 'FOXPRO25'
    return 'DBASE4'


for path in PATHS:
    with open(path, 'rb') as f:
        head = f.read(32)
    version = head[0]
    vfp = version in (0x30, 0x31, 0x32)
    # A table whose byte 29 names a code page reads as text of that code page on both sides
    # (an undefined byte as U+FFFD); any other table as its bytes.
    encoding = table_encoding(head[29]) if len(head) > 29 else None
    try:
        peer = DBF(path, encoding=encoding or 'latin-1', ignore_missing_memofile=True,
                   char_decode_errors='replace' if encoding else 'ignore', recfactory=None)
        fields = [(i, f) for i, f in enumerate(peer.fields) if f.name.upper() != '_NULLFLAGS']
        peer_rows = list(peer)
    except Exception as e:
        out('S', path, 'dbfread', type(e).__name__)
        peer = None
    try:
        c = pyodbc.connect('DRIVER=%s;Database=%s;CreateType=%s;ReplaceUndefinedCharacters=1'
                           % (DRIVER, os.path.dirname(path), create_type(version)), autocommit=True)
        if not encoding:
            c.setdecoding(pyodbc.SQL_CHAR, encoding='latin-1')
        cur = c.cursor()
        stem = os.path.splitext(os.path.basename(path))[0]
        try:
            cur.execute('SELECT * FROM "%s"' % stem)
        except pyodbc.Error as e:
            # A table whose memo file is missing still reads its other columns.
            if '(30040)' not in str(e) or peer is None:
                raise
            out('S', path, 'memo', 'memo file missing: memo columns left out')
            memo_letters = 'MGP' + ('' if vfp else 'B')
            fields = [(i, f) for i, f in fields if f.type not in memo_letters]
            cur.execute('SELECT %s FROM "%s"' % (', '.join('"%s"' % f.name for i, f in fields), stem))
        description = cur.description
        odbc_rows = cur.fetchall()
        c.close()
    except pyodbc.Error as e:
        out('S', path, 'odbc', ' '.join(str(a) for a in e.args).replace('\t', ' ').replace('\n', ' '))
        continue
    if peer is None:
        out('T', path, -1, len(odbc_rows))
        continue
    out('T', path, len(peer_rows), len(odbc_rows))
    if len(description) != len(fields):
        out('S', path, 'columns', '%d through ODBC, %d in the file' % (len(description), len(fields)))
        continue
    # Memo values that dbfread cannot give: no memo file, or dBASE IV block headers.
    dbt = memo_file(path, ['.dbt', '.DBT'])
    xbase = None
    memo_letters = 'MGP' + ('' if vfp else 'B')
    if dbt:
        with open(dbt, 'rb') as m:
            head = m.read(24)
        if (len(head) >= 20 and head[18:20] == b'\x02\x01') or version == 0x8B:
            xbase = dbase4_memo_values(path, dbt)
    has_memo_file = dbt or memo_file(path, ['.fpt', '.FPT'])
    nulls = vfp_nulls(path) if vfp and any(f.type == '0' for f in peer.fields) else None
    for (i, f), d in zip(fields, description):
        letter = 'b' if vfp and f.type == 'B' else f.type
        out('C', path, hexed(d[0]), letter, d[1].__name__)
    limit = len(peer_rows) if FIRST_ROWS == 0 else min(FIRST_ROWS, len(peer_rows))
    for n in range(min(limit, len(odbc_rows))):
        for k, ((i, f), d) in enumerate(zip(fields, description)):
            letter = 'b' if vfp and f.type == 'B' else f.type
            if f.type in memo_letters and not has_memo_file:
                continue
            want = peer_rows[n][i][1]
            if f.type in memo_letters and xbase is not None:
                if n >= len(xbase):
                    continue
                want = xbase[n][i]
            theirs = render(want, letter)
            if nulls is not None and n < len(nulls) and k in nulls[n]:
                theirs = 'null!'
            out('V', path, n + 1, hexed(d[0]), theirs, render(odbc_rows[n][k], letter))
