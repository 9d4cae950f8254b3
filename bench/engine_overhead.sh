#!/usr/bin/env bash
# Engine overhead per application: trovane installs N catalog applications
# through a fake apt-get and dpkg-query, and a shell loop runs the same
# programs the same number of times with the same arguments. The difference,
# divided by N, is what trovane adds per application (start-up included; the
# slope between the two sizes leaves start-up out).
#
#   bench/engine_overhead.sh TROVANE FAKE_TOOL [RUNS]
#
# Runs alternate between the two commands; medians of wall time are printed.
set -euo pipefail
export LC_ALL=C

if [[ $# -lt 2 ]]; then
    echo "usage: $0 TROVANE FAKE_TOOL [RUNS]" >&2
    exit 2
fi
trovane=$(realpath "$1")
fake=$(realpath "$2")
runs=${3:-7}

work=$(mktemp -d "${TMPDIR:-/tmp}/trovane-overhead-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home"
for tool in apt-get dpkg-query sudo; do
    ln -s "$fake" "$work/bin/$tool"
done
# dpkg-query reports a version after each install; sudo (used when we are not
# root) runs the rest of its arguments as the real one would.
printf 'rule dpkg-query\nstdout 1.0\nrule sudo\nexec-rest \t-u\t-g\n' >"$work/scenario.txt"
export FAKE_TOOL_DIR=$work PATH=$work/bin:$PATH HOME=$work/home
export XDG_CACHE_HOME=$work/home/.cache XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share

elevate=""
if [[ $(id -u) -ne 0 ]]; then
    elevate="sudo -n DEBIAN_FRONTEND=noninteractive APT_LISTCHANGES_FRONTEND=none --"
fi

# prepare N writes the overlay of N applications and the equivalent shell loop.
prepare() {
    local n=$1 i
    {
        echo "apps:"
        for ((i = 1; i <= n; i++)); do
            printf '  - id: bench-%d\n    name: Bench %d\n    linux:\n      sources:\n' "$i" "$i"
            printf '        - {provider: apt, id: bench-pkg-%d}\n' "$i"
        done
    } >"$work/overlay-$n.yaml"
    cat >"$work/loop-$n.sh" <<EOF
export DEBIAN_FRONTEND=noninteractive APT_LISTCHANGES_FRONTEND=none
$elevate apt-get update -qq >/dev/null 2>&1
i=1
while [ \$i -le $n ]; do
    $elevate apt-get install -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold bench-pkg-\$i >/dev/null 2>&1
    dpkg-query -W '-f=\${Version}' bench-pkg-\$i >/dev/null 2>&1
    i=\$((i + 1))
done
EOF
    seq -f 'bench-%g' 1 "$n" >"$work/apps-$n.txt"
}

runTrovane() {
    local n=$1
    # shellcheck disable=SC2046
    "$trovane" install $(cat "$work/apps-$n.txt") --catalog "$work/overlay-$n.yaml" --no-log \
        --allow-unelevated >/dev/null 2>&1
}

runLoop() {
    sh "$work/loop-$1.sh"
}

# timed CMD N prints the wall time of one run in microseconds; the calls log
# of the fake tool is emptied first so that it does not grow across runs.
timed() {
    : >"$work/calls.log"
    local t0=$EPOCHREALTIME
    "$1" "$2"
    local t1=$EPOCHREALTIME
    echo $((${t1/./} - ${t0/./}))
}

calls() {
    grep -c '^call ' "$work/calls.log" || true
}

median() {
    sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

declare -A tMed sMed
printf '%6s %12s %12s %16s\n' apps trovane_ms shell_ms overhead_ms/app
for n in 50 500; do
    prepare "$n"
    # Both sides must run the same programs as often.
    : >"$work/calls.log"
    runTrovane "$n" || true
    want=$(calls)
    : >"$work/calls.log"
    runLoop "$n"
    got=$(calls)
    if [[ $want != "$got" ]]; then
        echo "engine_overhead: trovane made $want calls, the shell loop $got" >&2
        exit 1
    fi
    tt=() ss=()
    for ((r = 0; r < runs; r++)); do
        tt+=("$(timed runTrovane "$n")")
        ss+=("$(timed runLoop "$n")")
    done
    tMed[$n]=$(printf '%s\n' "${tt[@]}" | median)
    sMed[$n]=$(printf '%s\n' "${ss[@]}" | median)
    awk -v n="$n" -v t="${tMed[$n]}" -v s="${sMed[$n]}" \
        'BEGIN {printf "%6d %12.1f %12.1f %16.3f\n", n, t / 1000, s / 1000, (t - s) / 1000 / n}'
done
awk -v t1="${tMed[50]}" -v s1="${sMed[50]}" -v t2="${tMed[500]}" -v s2="${sMed[500]}" \
    'BEGIN {printf "slope 50->500 (start-up left out): %.3f ms per application\n", ((t2 - s2) - (t1 - s1)) / 1000 / 450}'
