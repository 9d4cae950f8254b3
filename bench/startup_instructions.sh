#!/usr/bin/env bash
# Start-up against the hello world in instructions, counted by callgrind: on a
# shared machine wall times scatter with the load, the count does not (it
# leaves out the kernel's share: path look-ups, mapping the libraries).
#   bench/startup_instructions.sh HELLO PROGRAM 'ARGS=GOAL'...
# e.g. bench/startup_instructions.sh build/bench/bench/trovane_hello build/bench/trovane \
#        version=1.5 list=2 'status --json=2'
set -euo pipefail
if [ $# -lt 3 ]; then
    echo "usage: startup_instructions.sh HELLO PROGRAM 'ARGS=GOAL'..." >&2
    exit 2
fi
command -v valgrind >/dev/null || { echo "startup_instructions.sh: valgrind is not installed" >&2; exit 1; }
hello="$1"; program="$2"; shift 2
out="$(mktemp /tmp/trovane-callgrind.XXXXXX)"
trap 'rm -f "$out" "$out".*' EXIT

# count PROGRAM ARGS...: the instructions the whole process ran.
count() {
    valgrind --tool=callgrind --callgrind-out-file="$out" "$@" </dev/null >/dev/null 2>"$out.err" || true
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$out.err"
}

base="$(count "$hello")"
printf 'start-up against a hello world in instructions (callgrind)\n'
printf '%-16s %12s %12s %7s %5s\n' command instructions hello ratio goal
for spec in "$@"; do
    line="${spec%=*}"; goal="${spec##*=}"
    # shellcheck disable=SC2086 # the command line is split at spaces on purpose
    n="$(count "$program" $line)"
    awk -v l="$line" -v n="$n" -v h="$base" -v g="$goal" \
        'BEGIN { printf "%-16s %12d %12d %6.2fx %4sx\n", l, n, h, n / h, g }'
done
