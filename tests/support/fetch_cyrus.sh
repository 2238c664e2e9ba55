#!/usr/bin/env bash
# Fetches Cyrus IMAP for the tests without installing it: Debian's cyrus-imapd
# conflicts with dovecot-imapd, so the packages are downloaded with apt and
# unpacked with dpkg-deb -x into <cache>/root (default
# /var/cache/moltbell-tests/cyrus). sasl2-bin brings saslpasswd2, which writes
# the test server's password database. Libraries that the unpacked programs
# need and the machine lacks are fetched the same way, round by round, until
# ldd finds them all. Safe to run again and from two processes at once: a
# complete cache is left as it is.
#   tests/support/fetch_cyrus.sh [cache folder]
set -euo pipefail

CACHE=${1:-${MOLTBELL_CYRUS_CACHE:-/var/cache/moltbell-tests/cyrus}}
ROOT="$CACHE/root"
DEBS="$CACHE/debs"
PROGRAMS=(usr/lib/cyrus/bin/master usr/lib/cyrus/bin/imapd usr/lib/cyrus/bin/idled usr/sbin/saslpasswd2)

mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"
flock 9

if [ -f "$ROOT/.complete" ]; then exit 0; fi

rm -rf "$ROOT"
mkdir -p "$ROOT" "$DEBS"
# apt's download sandbox (user _apt) must be able to write here.
chmod 0755 "$CACHE" "$DEBS"
if id _apt >/dev/null 2>&1; then chown _apt "$DEBS" 2>/dev/null || true; fi

if ! apt-cache show cyrus-imapd >/dev/null 2>&1; then
  apt-get update -qq
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The library packages that the given packages depend on directly.
library_depends() {
  apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances "$@" 2>/dev/null |
    sed -n 's/^ *|\{0,1\}\(Pre\)\{0,1\}Depends: \(lib[^ <>]*\)$/\2/p' | sort -u
}

fetch() {
  (cd "$DEBS" && apt-get download -q "$@" 2>&1 | grep -v "^W: Download is performed unsandboxed" || true)
  for pkg in "$@"; do
    # The newest, should an older download of the same package be there.
    deb=$(ls -t "$DEBS/${pkg}_"*.deb 2>/dev/null | head -n 1 || true)
    if [ -z "$deb" ]; then
      echo "could not download $pkg" >&2
      exit 1
    fi
    dpkg-deb -x "$deb" "$ROOT"
  done
}

missing_libraries() {
  local libs="$ROOT/usr/lib"
  for dir in "$ROOT"/usr/lib/*-linux-gnu*; do libs="$dir:$libs"; done
  for program in "${PROGRAMS[@]}"; do
    LD_LIBRARY_PATH="$libs" ldd "$ROOT/$program" 2>/dev/null | grep "not found" || true
  done
}

fetched=(cyrus-common cyrus-imapd sasl2-bin)
fetch "${fetched[@]}"

for _round in 1 2 3 4; do
  if [ -z "$(missing_libraries)" ]; then
    touch "$ROOT/.complete"
    exit 0
  fi
  wanted=()
  for pkg in $(library_depends "${fetched[@]}"); do
    if installed "$pkg" || [[ " ${fetched[*]} " == *" $pkg "* ]]; then continue; fi
    wanted+=("$pkg")
  done
  if [ ${#wanted[@]} -eq 0 ]; then break; fi
  fetch "${wanted[@]}"
  fetched+=("${wanted[@]}")
done

echo "the unpacked Cyrus programs still miss libraries:" >&2
missing_libraries >&2
exit 1
