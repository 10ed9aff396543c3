#!/bin/sh
# Times whole conversions of a 10-minute 96 kHz 24-bit stereo WAV with Hum Removal and
# with Kestrel ONE beside sox doing the same filtering on the same file, in one run, with
# the peak resident memory of each (wall and CPU seconds: the ratios compare both). Hi-res and dither are off, so the stage is the work.
#
#   hum:     ten notches (Q 30) at 50..250 and 60..300 Hz, zero phase: sox runs the ten
#            `bandreject` sections, `reverse`, the ten again, `reverse`.
#   kestrel: a first-order 150 Hz low-pass, zero phase (sox: `lowpass -1 150`, `reverse`,
#            `lowpass -1 150`, `reverse` on both channels; quiramo filters the side signal
#            and mixes it back, which sox cannot do in one run).
#   none:    the plain copy (None/None, and `sox in out`), for scale.
#
# Usage: bench/compare_stereo.sh [BUILD_DIR]   (default build/release)
set -eu
cd "$(dirname "$0")/.."
BUILD="${1:-build/release}"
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
    echo "$name $secs $user $sys $kb"
}

notches=""
for f in 50 100 150 200 250 60 120 180 240 300; do notches="$notches bandreject $f 30q"; done

mkdir -p "$WORK/hum" "$WORK/ko" "$WORK/none"
OPTS="--set HiResType=2 --set DitherType=2"

# shellcheck disable=SC2086
{
    measure quiramo-hum "$CLI" convert -q -1 HUM -o "$WORK/hum" $OPTS "$WORK/side.wav"
    measure sox-hum sox "$WORK/side.wav" "$WORK/sox-hum.wav" $notches reverse $notches reverse
    measure quiramo-kestrel "$CLI" convert -q -1 KO -o "$WORK/ko" $OPTS "$WORK/side.wav"
    measure sox-kestrel sox "$WORK/side.wav" "$WORK/sox-ko.wav" lowpass -1 150 reverse lowpass -1 150 reverse
    measure quiramo-none "$CLI" convert -q -1 NO -o "$WORK/none" $OPTS "$WORK/side.wav"
    measure sox-none sox "$WORK/side.wav" "$WORK/sox-none.wav"
} >"$WORK/results"

echo "file: $(stat -c %s "$WORK/side.wav") bytes, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
awk '{ t[$1]=$2; c[$1]=$3+$4; m[$1]=$5 } END {
    printf "%-16s %8s %8s %10s %12s %12s\n", "run", "wall s", "cpu s", "peak MiB", "wall ratio", "cpu ratio"
    split("hum kestrel none", w, " ")
    for (i = 1; i <= 3; i++) {
        q = "quiramo-" w[i]; s = "sox-" w[i]
        printf "%-16s %8.2f %8.2f %10.1f %12.2f %12.2f\n", q, t[q], c[q], m[q]/1024, t[q]/t[s], c[q]/c[s]
        printf "%-16s %8.2f %8.2f %10.1f\n", s, t[s], c[s], m[s]/1024
    }
}' "$WORK/results"
