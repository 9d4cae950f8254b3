#!/usr/bin/env bash
# Whole-command times of trovane.exe under Wine beside the Linux build, in one
# run: `version` (start-up), `list` (the built-in catalog) and `status --json`
# with 200 uninstall entries in the registry. Prints the median of RUNS runs
# in milliseconds, the ratio to a MinGW hello world (static, the Release
# build's flags) run in turn with trovane.exe under the same Wine, against its
# goal, and the exe's size (it must stay under 8 MB).
#   bench/windows_startup.sh <linux trovane> <trovane.exe> [RUNS]
set -euo pipefail
linux="$1"; exe="$(readlink -f "$2")"; runs="${3:-40}"
here="$(dirname "$(readlink -f "$0")")"

prefix="$(mktemp -d /tmp/trovane-bench-wine.XXXXXX)"
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
wine=/usr/lib/wine/wine64
server="$(dirname "$(readlink -f "$wine")")/wineserver"
[ -x "$server" ] || server=/usr/lib/wine/wineserver64
data="$(mktemp -d /tmp/trovane-bench-data.XXXXXX)"
cleanup() { "$server" -k 2>/dev/null || true; rm -rf "$prefix" "$data"; }
trap cleanup EXIT
hello="$data/hello.exe"
x86_64-w64-mingw32-g++-posix -std=c++20 -O3 -DNDEBUG -static -static-libgcc -static-libstdc++ -s \
  -o "$hello" "$here/hello_world.cpp"
"$server" -p  # a running server, as a machine has: start-up is the program's own
"$wine" wineboot -i >/dev/null 2>&1 </dev/null

# 200 uninstall entries, half in each view of the machine hive.
reg="$data/entries.reg"
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  for i in $(seq 1 200); do
    view=""; [ $((i % 2)) -eq 0 ] && view='\WOW6432Node'
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE%s\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BenchApp%03d]\r\n' "$view" "$i"
    printf '"DisplayName"="Bench Application %03d"\r\n"DisplayVersion"="1.%d.0"\r\n' "$i" "$i"
    printf '"Publisher"="Bench Ltd"\r\n"UninstallString"="C:\\\\Program Files\\\\Bench\\\\%03d\\\\uninst.exe"\r\n\r\n' "$i"
  done
} > "$reg"
"$wine" regedit /S "$("$wine" winepath -w "$reg" 2>/dev/null </dev/null)" </dev/null
"$wine" reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\BenchApp001' >/dev/null 2>&1 </dev/null ||
  { echo "bench: the registry entries were not written" >&2; exit 1; }

export TROVANE_DATA_DIR="$data/trovane"
median() { # the median of the numbers on standard input, in ms from µs
  sort -n | awk '{ t[NR] = $1 } END { printf "%.1f", t[int((NR + 1) / 2)] / 1000 }'
}
elapsed() { # <command...>: its wall time in µs
  local start end
  start=$(date +%s%N); "$@" >/dev/null 2>&1 </dev/null || true; end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf 'medians of %d runs; the hello world runs in turn with trovane.exe\n' "$runs"
printf '%-16s %9s %9s %7s %9s %9s %5s\n' command "linux ms" "wine ms" "w/l" "hello ms" "w/hello" goal
for spec in "version=1.5" "list=2" "status --json=2"; do
  cmd="${spec%=*}" goal="${spec##*=}"
  lt=() wt=() ht=()
  # shellcheck disable=SC2086
  { elapsed "$linux" $cmd; elapsed "$wine" "$exe" $cmd; elapsed "$wine" "$hello"; } >/dev/null  # warm-up
  for _ in $(seq 1 "$runs"); do
    # shellcheck disable=SC2086
    lt+=("$(elapsed "$linux" $cmd)") wt+=("$(elapsed "$wine" "$exe" $cmd)") ht+=("$(elapsed "$wine" "$hello")")
  done
  l=$(printf '%s\n' "${lt[@]}" | median) w=$(printf '%s\n' "${wt[@]}" | median) h=$(printf '%s\n' "${ht[@]}" | median)
  printf '%-16s %9s %9s %7s %9s %8sx %4sx\n' "$cmd" "$l" "$w" "$(ratio "$w" "$l")" "$h" "$(ratio "$w" "$h")" "$goal"
done
size=$(stat -c %s "$exe")
printf 'trovane.exe: %d bytes (%.2f MB)%s\n' "$size" "$(awk -v s="$size" 'BEGIN { print s / 1048576 }')" \
  "$([ "$size" -lt $((8 * 1024 * 1024)) ] && echo ", under 8 MB" || echo ", OVER 8 MB")"
