#!/bin/sh
# Times the whole command-line conversion of a 10-minute 96 kHz 24-bit stereo side with a
# typical LP restoration (RIAA replay curve with the zero-phase rumble filter, pop/click
# removal, Kestrel ONE and zero-phase hum removal; hi-res and dither off) beside sox doing
# what it can of the same: the RIAA curve, the zero-phase 19 Hz high-pass and a zero-phase
# cascade of ten notches (Q 30 at 50..250 and 60..300 Hz), each zero-phase filter run forward
# and backward. sox has no pop/click removal nor bass mono, so the restoration does more work.
# CPU seconds (user + system) are shown beside the wall clock: on a shared machine they are
# the steadier figure.
#
# Each run is repeated ROUNDS times, the tools taking turns, and the medians shown: the first
# touch of fresh memory costs this machine kind far more on some runs than on others.
#
# Usage: bench/compare_lp.sh [BUILD_DIR [ROUNDS]]   (default build/release, 3)
set -eu
cd "$(dirname "$0")/.."
BUILD="${1:-build/release}"
ROUNDS="${2:-3}"
CLI="$BUILD/cli/quiramo-cli"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

sox -n -r 96000 -b 24 -c 2 "$WORK/side.wav" synth 600 pinknoise vol 0.3
export XDG_CONFIG_HOME="$WORK/config"

measure() {  # name, command...
    name="$1"
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" >/dev/null 2>&1
    read -r secs user sys kb <"$WORK/time"
    echo "$name $secs $(echo "$user + $sys" | bc) $kb" >>"$WORK/runs"
}

NOTCHES=""
for hz in 50 100 150 200 250 60 120 180 240 300; do NOTCHES="$NOTCHES bandreject $hz 30q"; done

: >"$WORK/runs"
round=0
while [ "$round" -lt "$ROUNDS" ]; do
    round=$((round + 1))
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    # shellcheck disable=SC2086
    measure quiramo-LP "$CLI" convert -q -1 PA1 -o "$WORK/out" --set HiResType=2 --set DitherType=2 \
        --set UseRumbleFilter=YES --set PhonographPopClick=2 --set UseKestrelOne=YES --set UseHumRemoval=YES \
        --set UseGainRanging=NO --set UseCartridgeBalance=NO --set UseDiscEchoRemoval=NO \
        --set UseWowCorrection=NO --set UsePhlux2ResponseCorrection=NO --set UseLpDistortionCancel=NO \
        --set PhonographScratch=1 "$WORK/side.wav"
    # shellcheck disable=SC2086
    measure sox-lp sox "$WORK/side.wav" "$WORK/out/sox.wav" riaa highpass 19 $NOTCHES reverse highpass 19 $NOTCHES reverse
done
awk -f bench/medians.awk "$WORK/runs" >"$WORK/results"

echo "file: $(stat -c %s "$WORK/side.wav") bytes"
awk 'NR==FNR { t[$1]=$2; c[$1]=$3; m[$1]=$4; order[++n]=$1; next } END {
    printf "%-14s %8s %8s %9s %22s\n", "run (median)", "wall s", "CPU s", "peak MiB", "vs sox wall/CPU"
    for (i = 1; i <= n; i++) {
        k = order[i]
        printf "%-14s %8.2f %8.2f %9.1f %13.2f / %-6.2f\n", k, t[k], c[k], m[k]/1024,
            t[k]/t["sox-lp"], c[k]/c["sox-lp"]
    }
}' "$WORK/results" /dev/null
