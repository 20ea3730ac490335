"""A small writer of .dbf tables (dBASE III, FoxPro 2, Visual FoxPro) with .dbt/.fpt memos.

Used to generate the benchmark tables and the demo samples. It writes the layouts field by
field with struct, so the files are exactly what the desktop programs write: a 32-byte header,
32-byte column descriptors, the 0x0D terminator (plus the 263-byte back-link area for Visual
FoxPro), fixed-length records and the 0x1A end-of-file byte.
"""
import datetime
import struct

DBASE3 = "dbase3"
FOXPRO2 = "foxpro2"
VFP = "vfp"

_MEMO_TYPES = "MGPB"


class Column:
    def __init__(self, name, kind, width, scale=0, flags=0):
        self.name, self.kind, self.width, self.scale, self.flags = name, kind, width, scale, flags


class DbfWriter:
    """Writes records one at a time; call close() to patch the record count and add 0x1A."""

    def __init__(self, path, columns, dialect=DBASE3, memo_block_size=None):
        self.path, self.columns, self.dialect = path, columns, dialect
        self.has_memo = any(c.kind in _MEMO_TYPES for c in columns)
        self.count = 0
        self.record_length = 1 + sum(c.width for c in columns)
        self.header_length = 32 + 32 * len(columns) + 1 + (263 if dialect == VFP else 0)
        self.file = open(path, "wb")
        self.file.write(self._header())
        for c in self._descriptors():
            self.file.write(c)
        self.file.write(b"\x0d")
        if dialect == VFP:
            self.file.write(b"\x00" * 263)
        self.memo = None
        if self.has_memo:
            ext = ".dbt" if dialect == DBASE3 else ".fpt"
            stem = path[: path.rfind(".")] if "." in path else path
            upper = path.endswith(".DBF")
            self.memo = MemoWriter(stem + (ext.upper() if upper else ext), dialect,
                                   memo_block_size)
        self._buffer = []

    def _version(self):
        if self.dialect == VFP:
            return 0x30
        if self.dialect == FOXPRO2:
            return 0xF5 if self.has_memo else 0x03
        return 0x83 if self.has_memo else 0x03

    def _header(self):
        today = datetime.date(2026, 1, 2)
        flags = 0x02 if (self.dialect == VFP and self.has_memo) else 0
        h = struct.pack("<BBBBIHH", self._version(), today.year - 1900, today.month, today.day,
                        0, self.header_length, self.record_length)
        h += b"\x00" * 16 + bytes([flags]) + b"\x03" + b"\x00\x00"
        assert len(h) == 32
        return h

    def _descriptors(self):
        offset = 1
        for c in self.columns:
            name = c.name.encode("ascii")[:10].ljust(11, b"\x00")
            d = name + c.kind.encode("ascii") + struct.pack("<I", offset if self.dialect == VFP else 0)
            if c.kind == "C" and c.width > 255:
                d += struct.pack("<H", c.width)
            else:
                d += bytes([c.width, c.scale])
            d += bytes([c.flags]) + b"\x00" * 13
            assert len(d) == 32
            offset += c.width
            yield d

    def encode(self, column, value):
        k, w = column.kind, column.width
        if value is None:
            if k in "IYBT" or (self.dialect == VFP and k in _MEMO_TYPES):
                return b"\x00" * w
            return b" " * w
        if k == "C":
            return value.encode("cp1252")[:w].ljust(w, b" ")
        if k in "NF":
            text = ("%.*f" % (column.scale, value)) if column.scale else ("%d" % value)
            return text.rjust(w).encode("ascii")[:w]
        if k == "D":
            return value.strftime("%Y%m%d").encode("ascii")
        if k == "L":
            return b"T" if value else b"F"
        if k == "I":
            return struct.pack("<i", value)
        if k == "B" and self.dialect == VFP:
            return struct.pack("<d", value)
        if k == "Y":
            return struct.pack("<q", round(value * 10000))
        if k == "T":
            jd = value.date().toordinal() + 1721425
            ms = ((value.hour * 60 + value.minute) * 60 + value.second) * 1000 + value.microsecond // 1000
            return struct.pack("<II", jd, ms)
        if k in _MEMO_TYPES:
            block = self.memo.add(value if isinstance(value, bytes) else value.encode("cp1252"))
            if self.dialect == VFP:
                return struct.pack("<I", block)
            return (b"%*d" % (w, block)) if block else b" " * w
        raise ValueError("unsupported column type " + k)

    def add_raw(self, record):
        """Appends one already encoded record (deletion flag included)."""
        assert len(record) == self.record_length
        self._buffer.append(record)
        self.count += 1
        if len(self._buffer) >= 4096:
            self.file.write(b"".join(self._buffer))
            self._buffer = []

    def add(self, values, deleted=False):
        rec = [b"*" if deleted else b" "]
        for c, v in zip(self.columns, values):
            rec.append(self.encode(c, v))
        self._buffer.append(b"".join(rec))
        self.count += 1
        if len(self._buffer) >= 4096:
            self.file.write(b"".join(self._buffer))
            self._buffer = []

    def close(self):
        self.file.write(b"".join(self._buffer))
        self._buffer = []
        self.file.write(b"\x1a")
        self.file.seek(4)
        self.file.write(struct.pack("<I", self.count))
        self.file.close()
        if self.memo:
            self.memo.close()


class MemoWriter:
    """dBASE III .dbt (512-byte blocks, value ended by 0x1A 0x1A) or FoxPro .fpt."""

    def __init__(self, path, dialect, block_size=None):
        self.dialect = dialect
        self.fox = dialect != DBASE3
        self.block_size = block_size or (64 if self.fox else 512)
        self.file = open(path, "wb")
        self.next_block = (512 + self.block_size - 1) // self.block_size if self.fox else 1
        self.file.write(b"\x00" * (self.next_block * self.block_size))

    def add(self, data):
        if not data:
            return 0
        block = self.next_block
        if self.fox:
            body = struct.pack(">II", 1, len(data)) + data
        else:
            body = data + b"\x1a\x1a"
        blocks = (len(body) + self.block_size - 1) // self.block_size
        self.file.write(body.ljust(blocks * self.block_size, b"\x00"))
        self.next_block += blocks
        return block

    def close(self):
        self.file.seek(0)
        if self.fox:
            self.file.write(struct.pack(">I", self.next_block) + b"\x00\x00" +
                            struct.pack(">H", self.block_size))
        else:
            self.file.write(struct.pack("<I", self.next_block))
        self.file.close()
