#!/bin/sh
# Whole conversions at scale, in one run, with wall, user and system time and peak
# resident memory (median of ROUNDS runs, the tools taking turns so that a busy moment of
# the machine falls on all of them):
#   - a 10-minute 96 kHz 24-bit stereo side with None/None, hi-res and dither off, beside
#     `sox in.wav out.wav`;
#   - a 10-minute 44.1 kHz 16-bit stereo file with the default settings (hi-res on).
# Given an older build's quiramo-cli as well, it runs the same conversions with it, so
# before and after are measured side by side.
#
# Usage: bench/compare_convert.sh [BUILD_DIR [OLDER_CLI [ROUNDS]]]   (default build/release, none, 3)
set -eu
cd "$(dirname "$0")/.."
BUILD="${1:-build/release}"
CLI="$BUILD/cli/quiramo-cli"
OLD="${2:-}"
ROUNDS="${3:-3}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

sox -n -r 96000 -b 24 -c 2 "$WORK/side96.wav" synth 600 pinknoise vol 0.3
sox -n -r 44100 -b 16 -c 2 "$WORK/cd44.wav" synth 600 pinknoise vol 0.3
export XDG_CONFIG_HOME="$WORK/config"

measure() {  # name, command...
    name="$1"
    shift
    rm -rf "$WORK/out"
    mkdir -p "$WORK/out"
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" >/dev/null 2>&1
    echo "$name $(cat "$WORK/time")" >>"$WORK/results"
}

: >"$WORK/results"
round=0
while [ "$round" -lt "$ROUNDS" ]; do
    round=$((round + 1))
    measure "96k-none:quiramo" "$CLI" convert -q -o "$WORK/out" --set HiResType=2 --set DitherType=2 "$WORK/side96.wav"
    [ -n "$OLD" ] && measure "96k-none:older" "$OLD" convert -q -o "$WORK/out" --set HiResType=2 --set DitherType=2 "$WORK/side96.wav"
    measure "96k-none:sox" sox "$WORK/side96.wav" "$WORK/out/sox.wav"
    measure "44k-hires:quiramo" "$CLI" convert -q -o "$WORK/out" "$WORK/cd44.wav"
    [ -n "$OLD" ] && measure "44k-hires:older" "$OLD" convert -q -o "$WORK/out" "$WORK/cd44.wav"
done

# Median of each column per run name, then the ratios to sox's copy of the side.
awk -f bench/medians.awk "$WORK/results" | awk '
{ w[$1] = $2; u[$1] = $3; s[$1] = $4; m[$1] = $5; order[++n] = $1 }
END {
    printf "%-20s %7s %7s %7s %9s %10s\n", "run (median)", "wall s", "user s", "sys s", "peak MiB", "wall/sox"
    for (i = 1; i <= n; i++) {
        k = order[i]
        printf "%-20s %7.2f %7.2f %7.2f %9.1f %10s\n", k, w[k], u[k], s[k], m[k] / 1024,
            (k ~ /^96k/ ? sprintf("%.2f", w[k] / w["96k-none:sox"]) : "-")
    }
}'
