#!/usr/bin/env bash
# The .deb made from the built program installs with dpkg, puts trovane on
# the PATH with its documentation and man page, creates /var/lib/trovane, and
# goes away again on remove and purge. Changes the machine: root only.
#   deb_test.sh <trovane binary> <scratch folder>
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$(dirname "$here")")"
binary="$(readlink -f "$1")"
scratch="$2"
skip=77
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then echo "skipped: dpkg needs root"; exit $skip; fi
if dpkg-query -W -f='${Status}' trovane 2>/dev/null | grep -q 'installed'; then
  echo "skipped: a trovane package is installed on this machine already"; exit $skip
fi
if [ -e /usr/bin/trovane ]; then
  echo "skipped: /usr/bin/trovane exists outside a package"; exit $skip
fi

rm -rf "$scratch"; mkdir -p "$scratch"
# Any root run of trovane makes the machine folder: it is put aside for the
# test and back afterwards.
saved=""
if [ -e /var/lib/trovane ]; then
  saved="$scratch/var-lib-trovane"
  mv /var/lib/trovane "$saved"
fi
restore() { if [ -n "$saved" ] && [ ! -e /var/lib/trovane ]; then mv "$saved" /var/lib/trovane; fi; }
trap restore EXIT
# The test build's program is large (sanitizers): gzip packs it in seconds.
deb="$(DEB_COMPRESSION="${DEB_COMPRESSION:-gzip}" "$repo/packaging/build-deb" "$binary" "$scratch")"
version="$("$repo/packaging/version-of" "$binary")"
[ "$(basename "$deb")" = "trovane_${version}_amd64.deb" ] || fail "package named $(basename "$deb")"

# What the package holds, before it goes anywhere.
dpkg-deb --field "$deb" Package Version Architecture
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "package version"
contents="$(dpkg-deb --contents "$deb" | awk '{print $1, $2, $6}')"
for entry in "-rwxr-xr-x root/root ./usr/bin/trovane" \
             "-rw-r--r-- root/root ./usr/share/doc/trovane/README.md" \
             "-rw-r--r-- root/root ./usr/share/doc/trovane/copyright" \
             "-rw-r--r-- root/root ./usr/share/man/man1/trovane.1.gz" \
             "drwxr-xr-x root/root ./var/lib/trovane/"; do
  grep -qxF -- "$entry" <<<"$contents" || fail "missing from the package: $entry"$'\n'"$contents"
done
# The man page is made from the usage texts and is well-formed roff.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/trovane.1.gz | gunzip > "$scratch/trovane.1"
grep -q '^\.TH TROVANE 1 "" "trovane '"$version"'"' "$scratch/trovane.1" || fail "man page title"
for word in 'require\\-checksum' 'all\\-platforms' 'catalog\\fR validate' 'EXIT STATUS' 'TROVANE_DATA_DIR'; do
  grep -q -- "$word" "$scratch/trovane.1" || fail "man page lacks $word"
done
if command -v groff >/dev/null; then
  warnings="$(groff -man -Tutf8 -ww -z "$scratch/trovane.1" 2>&1)"
  [ -z "$warnings" ] || fail "man page: $warnings"
fi

cleanup() { dpkg --purge trovane >/dev/null 2>&1 || true; restore; }
trap cleanup EXIT
dpkg -i "$deb"
[ -d /var/lib/trovane ] || fail "/var/lib/trovane not created"
line="$(env -i PATH=/usr/local/bin:/usr/bin:/bin trovane version)"
[[ "$line" == "trovane $version ("* ]] || fail "trovane version printed: $line"
[ "$(command -v trovane)" = /usr/bin/trovane ] || fail "trovane not at /usr/bin/trovane"
env -i PATH=/usr/bin:/bin trovane doctor --json | grep -q '"data": "/var/lib/trovane"' || fail "doctor's data folder"
man -w trovane >/dev/null 2>&1 || [ ! -x /usr/bin/man ] || fail "man -w trovane"

# Remove keeps what the program wrote in its machine folder; purge removes it.
mkdir -p /var/lib/trovane/logs && echo run > /var/lib/trovane/logs/trovane.log
dpkg -r trovane
[ ! -e /usr/bin/trovane ] || fail "/usr/bin/trovane left after remove"
[ ! -e /usr/share/doc/trovane ] || fail "/usr/share/doc/trovane left after remove"
[ -f /var/lib/trovane/logs/trovane.log ] || fail "remove took the log"
dpkg --purge trovane
[ ! -e /var/lib/trovane ] || fail "/var/lib/trovane left after purge"
if dpkg-query -W trovane >/dev/null 2>&1; then fail "dpkg still knows trovane"; fi
echo "deb ok: $(basename "$deb")"
