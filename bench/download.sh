#!/usr/bin/env bash
# Download speed and memory: trovane fetches one large file with a catalog
# digest from a loopback HTTP server (the digest computed while the body
# streams to disk), against `curl -o FILE URL && sha256sum FILE` on the same
# file in the same run. Runs alternate; median wall times, their ratio and
# each side's peak memory (/usr/bin/time) are printed. Then a start-up check:
# `trovane version` must not load libcurl, libarchive or libcrypto.
#
#   bench/download.sh TROVANE [SIZE_MIB] [RUNS]     (default 1024 MiB, 5 runs)
#
# trovane is given the file as a direct source of a kind Linux does not
# install ("exe"): it downloads and checks it, then stops with "unsupported
# installer kind", so the time is the download's alone.
set -euo pipefail
export LC_ALL=C

if [[ $# -lt 1 ]]; then
    echo "usage: $0 TROVANE [SIZE_MIB] [RUNS]" >&2
    exit 2
fi
trovane=$(realpath "$1")
size=${2:-1024}
runs=${3:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/trovane-download-XXXXXX")
server=""
cleanup() {
    [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/home" "$work/out"

echo "making a ${size} MiB file..."
head -c "$((size * 1048576))" /dev/urandom >"$work/www/big.exe"
digest=$(sha256sum "$work/www/big.exe" | cut -d' ' -f1)

python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/www" >"$work/server.log" 2>&1 &
server=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
    [[ -n $port ]] && break
    sleep 0.1
done
[[ -n $port ]] || { echo "the loopback server did not start" >&2; exit 1; }
url=http://127.0.0.1:$port/big.exe

cat >"$work/overlay.yaml" <<YAML
apps:
  - id: zz-big
    name: Big download
    linux:
      sources:
        - {provider: direct, url: '$url', sha256: $digest}
YAML
export HOME=$work/home XDG_CACHE_HOME=$work/home/.cache XDG_CONFIG_HOME=$work/home/.config
export XDG_DATA_HOME=$work/home/.local/share TROVANE_DATA_DIR=$work/home/data

# run_one SIDE: one timed run; appends "wall_seconds peak_kib" to $work/SIDE.
run_one() {
    local side=$1
    if [[ $side == trovane ]]; then
        /usr/bin/time -f '%e %M' -o "$work/time" "$trovane" install zz-big --catalog "$work/overlay.yaml" \
            --no-log --allow-unelevated --quiet >/dev/null 2>&1 || true
    else
        /usr/bin/time -f '%e %M' -o "$work/time" sh -c 'curl -s -o "$1" "$2" && sha256sum "$1" >/dev/null' \
            sh "$work/out/big.exe" "$url"
        rm -f "$work/out/big.exe"
    fi
    tail -n 1 "$work/time" >>"$work/$side"
}

median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# Warm-up, and a check that trovane downloaded the file and stopped where meant.
"$trovane" install zz-big --catalog "$work/overlay.yaml" --no-log --allow-unelevated >"$work/warmup.log" 2>&1 || true
if ! grep -q 'unsupported installer kind "exe" on linux' "$work/warmup.log"; then
    cat "$work/warmup.log" >&2
    echo "trovane did not download the file as expected" >&2
    exit 1
fi
run_one curl
: >"$work/trovane"
: >"$work/curl"
for _ in $(seq "$runs"); do
    run_one trovane
    run_one curl
done

t_wall=$(cut -d' ' -f1 "$work/trovane" | median)
c_wall=$(cut -d' ' -f1 "$work/curl" | median)
t_mem=$(cut -d' ' -f2 "$work/trovane" | sort -n | tail -n 1)
c_mem=$(cut -d' ' -f2 "$work/curl" | sort -n | tail -n 1)
echo "download of ${size} MiB with sha256, median of $runs runs:"
printf '  trovane install (direct)         %8.2f s   peak %6d KiB\n' "$t_wall" "$t_mem"
printf '  curl -o FILE URL && sha256sum    %8.2f s   peak %6d KiB\n' "$c_wall" "$c_mem"
awk -v a="$t_wall" -v b="$c_wall" 'BEGIN { if (b > 0) printf "  ratio trovane/curl+sha256sum     %8.2f\n", a / b }'

# Start-up: the libraries of downloads and archives are loaded on first use only.
loaded=$(LD_DEBUG=libs "$trovane" version 2>&1 >/dev/null | sed -n 's/.*calling init: //p' |
    grep -E 'libcurl|libarchive|libcrypto' || true)
if [[ -n $loaded ]]; then
    echo "start-up: trovane version loads:"
    echo "$loaded" | sed 's/^/  /'
    exit 1
fi
echo "start-up: trovane version loads none of libcurl, libarchive, libcrypto"
