#!/usr/bin/env bash
# Peak memory of `trovane catalog validate` on a generated overlay, against the
# overlay's size on disk. The overlay has APPS applications (default 10000),
# each with aliases and two targets of two sources and detection, the same
# entries as the load benchmark in catalog_load_bench.cpp.
#
#   bench/catalog_memory.sh [TROVANE [APPS]]
#
# Peak memory is the maximum resident set size that GNU time reports (Debian
# package "time"); the program's fixed part is shown by `trovane version`.
set -euo pipefail

bin=${1:-build/release/trovane}
apps=${2:-10000}
if [ ! -x /usr/bin/time ]; then
  echo "catalog_memory: needs /usr/bin/time (Debian package time)" >&2
  exit 2
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
overlay=$dir/overlay.yaml

awk -v n="$apps" 'BEGIN {
  print "apps:"
  for (i = 0; i < n; i++) {
    printf "  - id: site-app-%d\n    name: Site Application %d\n", i, i
    printf "    description: an application the site deploys\n    homepage: https://example.com/site-app-%d\n", i
    printf "    categories: [utility, site]\n    aliases: [sa%d, site-%d]\n", i, i
    printf "    windows:\n      sources:\n        - provider: winget\n          id: Example.SiteApp%d\n", i
    printf "        - provider: choco\n          id: site-app-%d\n", i
    printf "      detect:\n        registry: [\"Site Application %d\"]\n", i
    printf "        paths: [\"%%ProgramFiles%%\\\\Example\\\\SiteApp%d\\\\app.exe\"]\n", i
    printf "    linux:\n      sources:\n        - {provider: apt, id: site-app-%d}\n", i
    printf "        - {provider: flatpak, id: com.example.SiteApp%d, repo: flathub}\n", i
    printf "      detect:\n        commands: [site-app-%d]\n", i
  }
}' >"$overlay"

# peakOf COMMAND...: the command's maximum resident set size in KiB.
peakOf() {
  if ! /usr/bin/time -v "$@" >"$dir/out" 2>"$dir/time"; then
    cat "$dir/out" "$dir/time" >&2
    exit 1
  fi
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$dir/time"
}

size=$(stat -c %s "$overlay")
fixed=$(peakOf "$bin" version)
peak=$(peakOf "$bin" catalog validate "$overlay")
awk -v apps="$apps" -v size="$size" -v peak="$peak" -v fixed="$fixed" 'BEGIN {
  printf "overlay             %d apps, %.2f MB on disk\n", apps, size / 1e6
  printf "peak RSS, validate  %.2f MB\n", peak * 1024 / 1e6
  printf "peak RSS, version   %.2f MB (the program without a catalog overlay)\n", fixed * 1024 / 1e6
  printf "ratio               %.2f (peak RSS of validate / size on disk)\n", peak * 1024 / size
}'
