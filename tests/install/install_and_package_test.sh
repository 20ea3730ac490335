#!/usr/bin/env bash
# Installs the built driver under a temporary prefix (as `make install PREFIX=...` does),
# registered with odbcinst in a temporary ODBCSYSINI; connects through isql with a DSN that
# names the registered driver; uninstalls (`make uninstall`); then builds the Debian package
# with cpack and inspects it with dpkg-deb: files, dependencies, the registration scripts.
# Usage: install_and_package_test.sh <source dir> <build dir>. Exit 77: a tool is missing.
set -euo pipefail
src=$1
build=$2
for tool in odbcinst isql cpack dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export ODBCSYSINI="$tmp/sys" ODBCINSTINI=odbcinst.ini ODBCINI="$tmp/sys/user.ini" HOME="$tmp"
mkdir -p "$ODBCSYSINI" "$tmp/data"
: >"$ODBCSYSINI/odbcinst.ini"
: >"$ODBCINI"
manifest="$build/install_manifest.txt"
[ -f "$manifest" ] && cp "$manifest" "$tmp/manifest.kept"

# The install step of `make install` with a prefix (without its configure step, which would
# change the build tree's prefix): the driver in <prefix>/lib/<multiarch>/odbc, registered
# from the template.
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "install"; }
driver=$(find "$prefix" -name ZMdbf17.so -path '*/odbc/*')
[ -n "$driver" ] || fail "no driver under $prefix/.../odbc"
grep -q "^Driver *= *$driver\$" "$prefix/share/ZMdbf17/odbcinst.ini" || fail "template does not name $driver"
grep -q '^\[ZMdbf17\]' "$ODBCSYSINI/odbcinst.ini" || fail "not registered: $(cat "$ODBCSYSINI/odbcinst.ini")"
grep -q "^Driver *= *$driver\$" "$ODBCSYSINI/odbcinst.ini" || fail "registered path is not $driver"

# isql -v with a DSN that names the installed driver by its registered name.
printf '[installed]\nDriver = ZMdbf17\nDatabase = %s\n' "$tmp/data" >"$ODBCSYSINI/odbc.ini"
echo "SELECT 40 + 2" | isql -v -b installed >"$tmp/isql.log" 2>&1 || { cat "$tmp/isql.log"; fail "isql -v installed"; }
grep -q 42 "$tmp/isql.log" || { cat "$tmp/isql.log"; fail "isql gave no answer"; }

# make uninstall: unregistered, files gone.
make -s -C "$src" uninstall BUILD="$build" PREFIX="$prefix" >"$tmp/uninstall.log" 2>&1 ||
  { cat "$tmp/uninstall.log"; fail "make uninstall"; }
[ ! -e "$driver" ] || fail "driver left after uninstall"
! grep -q '^\[ZMdbf17\]' "$ODBCSYSINI/odbcinst.ini" || fail "still registered after uninstall"
[ -f "$tmp/manifest.kept" ] && cp "$tmp/manifest.kept" "$manifest"

# The Debian package.
(cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(find "$tmp/pkg" -maxdepth 1 -name 'zmdbf17_*.deb')
[ -n "$deb" ] || fail "no package built"
info=$(dpkg-deb -I "$deb")
for dep in libsqlite3-0 libodbcinst2 odbcinst; do
  grep -q "Depends:.*$dep" <<<"$info" || fail "package does not depend on $dep: $info"
done
files=$(dpkg-deb -c "$deb")
grep -q '\./usr/lib/.*/odbc/ZMdbf17.so$' <<<"$files" || fail "package lacks the driver: $files"
grep -q '\./usr/share/ZMdbf17/odbcinst.ini$' <<<"$files" || fail "package lacks the template"
packaged=$(grep -o '/usr/lib/.*/odbc/ZMdbf17.so$' <<<"$files" | head -1)
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/ZMdbf17/odbcinst.ini | grep -q "^Driver *= *$packaged\$" ||
  fail "the packaged template does not name $packaged"
dpkg-deb -e "$deb" "$tmp/control"
grep -q 'odbcinst -i -d -f /usr/share/ZMdbf17/odbcinst.ini' "$tmp/control/postinst" || fail "postinst does not register"
grep -q 'odbcinst -u -d -n ZMdbf17' "$tmp/control/prerm" || fail "prerm does not unregister"
[ -x "$tmp/control/postinst" ] && [ -x "$tmp/control/prerm" ] || fail "maintainer scripts not executable"
echo "install, registration, isql, uninstall and the package: ok"
