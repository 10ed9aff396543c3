#!/bin/sh
# Times whole command-line conversions of a 10-minute 96 kHz 24-bit stereo WAV with the
# rumble filter (zero phase) and with CD de-emphasis (hi-res and dither off), beside sox
# doing the RIAA replay curve alone and the RIAA curve plus a zero-phase 19 Hz high-pass
# (the same filter run forward and backward), in one run, with the peak resident memory
# of each and the ratios.
#
# Usage: bench/compare_replay.sh [BUILD_DIR]   (default build/release)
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
    /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" >/dev/null 2>&1
    read -r secs kb <"$WORK/time"
    echo "$name $secs $kb"
}

mkdir -p "$WORK/rf" "$WORK/cd"
{
    measure quiramo-RF "$CLI" convert -q -1 RF -o "$WORK/rf" --set HiResType=2 --set DitherType=2 "$WORK/side.wav"
    measure quiramo-CD "$CLI" convert -q -1 CD -o "$WORK/cd" --set HiResType=2 --set DitherType=2 "$WORK/side.wav"
    measure sox-riaa sox "$WORK/side.wav" "$WORK/riaa.wav" riaa
    measure sox-riaa+hp sox "$WORK/side.wav" "$WORK/riaahp.wav" riaa highpass 19 reverse highpass 19 reverse
    measure sox-copy sox "$WORK/side.wav" "$WORK/copy.wav"
} >"$WORK/results"

echo "file: $(stat -c %s "$WORK/side.wav") bytes"
awk 'NR==FNR { t[$1]=$2; m[$1]=$3; order[++n]=$1; next } END {
    printf "%-12s %8s %10s %14s %17s\n", "run", "seconds", "peak MiB", "vs sox riaa", "vs sox riaa+hp"
    for (i = 1; i <= n; i++) {
        k = order[i]
        printf "%-12s %8.2f %10.1f %14.2f %17.2f\n", k, t[k], m[k]/1024, t[k]/t["sox-riaa"], t[k]/t["sox-riaa+hp"]
    }
}' "$WORK/results" /dev/null
