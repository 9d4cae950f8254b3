#!/usr/bin/env bash
# The local web server under load: with 64 event streams open (each holds a
# connection and a worker), a local load generator (wrk) asks for
# GET /api/state on the built-in catalog. Prints wrk's latency percentiles
# and request counts, the socket errors, and the server's peak memory.
#
#   bench/ui_state.sh TROVANE [SECONDS] [CONNECTIONS]
#
# Four load connections by default: on a two-core machine more of them only
# measure wrk and the server queueing for the same cores.
set -euo pipefail
export LC_ALL=C

if [[ $# -lt 1 ]]; then
    echo "usage: $0 TROVANE [SECONDS] [CONNECTIONS]" >&2
    exit 2
fi
trovane=$(realpath "$1")
seconds=${2:-10}
connections=${3:-4}
command -v wrk >/dev/null || { echo "$0: wrk is missing (apt-get install wrk)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/trovane-ui-bench-XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A private data folder keeps the benchmark's log out of the machine's.
TROVANE_DATA_DIR="$work/data" "$trovane" ui --no-browser --dry-run --allow-unelevated \
    --addr 127.0.0.1:0 >"$work/console.txt" 2>&1 &
server=$!
pids+=("$server")
url=""
for _ in $(seq 100); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/?t=[0-9a-f]*' "$work/console.txt" || true)
    [[ -n $url ]] && break
    sleep 0.1
done
[[ -n $url ]] || { echo "$0: the server did not start:" >&2; cat "$work/console.txt" >&2; exit 1; }
base=${url%%/\?t=*}
token=${url##*t=}

for _ in $(seq 64); do
    curl -sN "$base/api/events?t=$token" >/dev/null &
    pids+=("$!")
done
sleep 1
open=$(ss -Htn state established "( sport = :${base##*:} )" | wc -l)

# The first request builds the state once; the figures are for what follows.
curl -sf "$base/api/state?t=$token" -o /dev/null
echo "trovane ui: GET /api/state with $open event-stream connections open, $connections load connections, ${seconds}s"
wrk -t2 -c"$connections" -d"${seconds}s" --latency "$base/api/state?t=$token" |
    grep -E 'Latency|50%|75%|90%|99%|requests in|Socket errors|Non-2xx|Requests/sec'
echo "server peak memory: $(awk '/VmHWM/ {printf "%.1f MiB", $2 / 1024}' "/proc/$server/status")"
