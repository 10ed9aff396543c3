#!/bin/sh
# Peak memory and time of a whole CD-4 decode: a 96 kHz 24-bit side (20 minutes by default)
# converted with JVC CD-4 Quadraphonic into a six-channel WAV, beside sox writing the same
# side into a six-channel file (`remix 1 2 0 0 1 2`) for scale. The side is pink noise with a
# 30 kHz carrier about 22 dB below full scale (RMS), so the subcarrier passes the RADAR test and every phase of
# the demodulator runs (AGC, discriminator, JVC correction and band-pass), then the replay
# chain with the CD-4 defaults (pop/click removal, Kestrel ONE, RIAA, rumble filter).
# Dither is off. Figures from /usr/bin/time -v: wall and CPU seconds, maximum resident set.
#
# Usage: bench/compare_cd4.sh [BUILD_DIR] [MINUTES]   (default build/release, 20)
set -eu
cd "$(dirname "$0")/.."
BUILD="${1:-build/release}"
MINUTES="${2:-20}"
CLI="$BUILD/cli/quiramo-cli"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

SECONDS_LONG=$((MINUTES * 60))
sox -n -r 96000 -b 24 -c 2 "$WORK/side.wav" synth "$SECONDS_LONG" sine 30000 gain -8 \
    synth "$SECONDS_LONG" pinknoise mix
export XDG_CONFIG_HOME="$WORK/config"

measure() {  # name, command...
    name="$1"
    shift
    /usr/bin/time -v -o "$WORK/time" "$@" >"$WORK/$name.out" 2>&1 || {
        echo "$name failed:" >&2
        cat "$WORK/$name.out" >&2
    }
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$WORK/time" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    user=$(sed -n 's/.*User time (seconds): //p' "$WORK/time")
    sys=$(sed -n 's/.*System time (seconds): //p' "$WORK/time")
    kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time")
    echo "$name $wall $user $sys $kb"
}

mkdir -p "$WORK/cd4"
{
    measure quiramo-cd4 "$CLI" convert -v -1 CD4 -f wav -o "$WORK/cd4" --set DitherType=2 "$WORK/side.wav"
    measure sox-six sox "$WORK/side.wav" -c 6 "$WORK/sox-six.wav" remix 1 2 0 0 1 2
} >"$WORK/results"

echo "side: $MINUTES min, $(stat -c %s "$WORK/side.wav") bytes; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
grep -E "Working set|No RADAR|AGC applied" "$WORK/quiramo-cd4.out" || true
awk '{ printf "%-12s wall %8.2f s  cpu %8.2f s  peak %8.1f MiB\n", $1, $2, $3 + $4, $5 / 1024 }' "$WORK/results"
