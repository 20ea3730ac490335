// Header forms that other programs write and the reference readers read, each as a small
// fixture read through the driver (pyodbc through unixODBC) and by python3-dbfread: a
// terminator 0x0A, no terminator where the header length ends the descriptors, a C column
// whose decimal count is not a width extension (python3-dbf reads that one right; dbfread
// takes the count as the width's high byte), an 11-byte column name without NUL, a Visual
// FoxPro field layout with _NullFlags under version byte 0x03, and a Visual FoxPro logical
// holding '?' (NULL).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "odbc/odbc_test_support.h"

namespace {

const char* const kScript = R"PY(
import decimal, os, struct, sys
sys.path.insert(0, sys.argv[1])
import dbf_writer as w
import dbf, dbfread, pyodbc
d, driver = sys.argv[2], sys.argv[3]

def base(name, cols, recs, dialect=w.DBASE3):
    t = w.DbfWriter(os.path.join(d, name), cols, dialect)
    for r in recs:
        t.add(r)
    t.close()
    return bytearray(open(os.path.join(d, name), "rb").read())

def put(name, b):
    open(os.path.join(d, name), "wb").write(b)

cols = [w.Column("ID", "N", 4), w.Column("NAME", "C", 6)]
recs = [[1, "one"], [2, "two"]]
b = base("TERM0A.DBF", cols, recs); b[32 + 64] = 0x0A; put("TERM0A.DBF", b)
b = base("NOTERM.DBF", cols, []); nb = bytearray(b[:96]); struct.pack_into("<H", nb, 8, 96); put("NOTERM.DBF", nb)
b = base("NOTERMR.DBF", cols, recs); hl = struct.unpack_from("<H", b, 8)[0]
nb = b[:96] + b[hl:]; struct.pack_into("<H", nb, 8, 96); put("NOTERMR.DBF", nb)
b = base("CDEC.DBF", cols, recs); b[32 + 32 + 17] = 2; put("CDEC.DBF", b)
b = base("NAME11.DBF", cols, recs); b[64:75] = b"NAMEXXXXXXX"; put("NAME11.DBF", b)
t = dbf.Table(os.path.join(d, "vfp03"), "id N(4,0); name C(6) null", dbf_type="vfp")
t.open(dbf.READ_WRITE); t.append((1, "one")); t.append((2, None)); t.close()
b = bytearray(open(os.path.join(d, "vfp03.dbf"), "rb").read()); os.remove(os.path.join(d, "vfp03.dbf"))
b[0] = 0x03; put("VFP03.DBF", b)
b = base("VFPL.DBF", [w.Column("ID", "N", 4), w.Column("OK", "L", 1)], [[1, True], [2, False], [3, True]], w.VFP)
hl, rl = struct.unpack_from("<HH", b, 8)
b[hl + 2 * rl + 1 + 4] = ord("?"); put("VFPL.DBF", b)

def norm(v):
    if isinstance(v, str):
        return v.rstrip()
    if isinstance(v, decimal.Decimal) or isinstance(v, float):
        return float(v)
    return v

def by_dbfread(name):
    t = dbfread.DBF(os.path.join(d, name))
    names = [f.name for f in t.fields if f.type != "0"]
    return names, [[norm(r[n]) for n in names] for r in t]

def by_dbf(name):
    t = dbf.Table(os.path.join(d, name)); t.open()
    names = [n.upper() for n in t.field_names]
    rows = [[norm(v) for v in r] for r in t]
    t.close()
    return names, rows

def given(name):
    return ["ID", "NAME"], [[1.0, "one"], [2.0, "two"]]

con = pyodbc.connect("DRIVER={%s};Database=%s;CreateType=FOXPRO30" % (driver, d), autocommit=True)
for name, reference in [("TERM0A", by_dbfread), ("NOTERM", by_dbfread), ("NOTERMR", given), ("CDEC", by_dbf),
                        ("NAME11", by_dbfread), ("VFP03", by_dbfread), ("VFPL", by_dbfread)]:
    try:
        cur = con.execute("SELECT * FROM " + name)
        got = ([c[0] for c in cur.description], [[norm(v) for v in r] for r in cur.fetchall()])
    except Exception as e:
        got = ("refused", str(e))
    want = reference(name + ".DBF")
    want = (want[0], [[float(v) if isinstance(v, int) and not isinstance(v, bool) else v for v in r] for r in want[1]])
    print(name, "same" if got == want else "differs: driver %r, reference %r" % (got, want))
)PY";

TEST(ReadFidelity, HeaderFormsOtherProgramsWriteReadAsTheReferenceReadersReadThem) {
  const std::string dir = odbcTestRoot() + "/fidelity";
  std::filesystem::create_directories(dir);
  const std::string script = dir + "/fidelity.py";
  std::ofstream(script) << kScript;
  const std::string out = odbcRunCommand("/usr/bin/python3 " + script + " " DBF_SOURCE_DIR "/scripts " + dir + " " +
                                         DBF_DRIVER_PATH + " 2>&1; echo rc=$?");
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  for (const char* table : {"TERM0A", "NOTERM", "NOTERMR", "CDEC", "NAME11", "VFP03", "VFPL"})
    EXPECT_NE(std::string::npos, out.find(std::string(table) + " same")) << out;
}

}  // namespace
