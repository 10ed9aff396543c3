#!/bin/sh
# A batch of many small files analysed and then converted, at two batch sizes, to show that
# the time per file stays the same as the batch grows (the queue and its pass lock add
# nothing per waiting file). Each file is half a second of 44.1 kHz 16-bit stereo, converted
# with the default settings (hi-res on).
#
# Usage: bench/compare_batch.sh [BUILD_DIR [SIZES]]   (default build/release, "500 2000")
set -eu
cd "$(dirname "$0")/.."
BUILD="${1:-build/release}"
CLI="$BUILD/cli/quiramo-cli"
SIZES="${2:-500 2000}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export XDG_CONFIG_HOME="$WORK/config"

sox -n -r 44100 -b 16 -c 2 "$WORK/one.wav" synth 0.5 pinknoise vol 0.3

printf "%-7s %-8s %8s %8s %8s %12s\n" "files" "command" "wall s" "user s" "sys s" "ms per file"
for size in $SIZES; do
    rm -rf "$WORK/in" "$WORK/out"
    mkdir -p "$WORK/in" "$WORK/out"
    i=0
    while [ "$i" -lt "$size" ]; do
        i=$((i + 1))
        cp "$WORK/one.wav" "$WORK/in/$(printf 'track%05d' "$i").wav"
    done
    for command in analyse convert; do
        if [ "$command" = analyse ]; then
            /usr/bin/time -f "%e %U %S" -o "$WORK/time" "$CLI" analyse "$WORK/in" >/dev/null 2>&1
        else
            /usr/bin/time -f "%e %U %S" -o "$WORK/time" "$CLI" convert -q -o "$WORK/out" "$WORK/in" >/dev/null 2>&1
            written=$(find "$WORK/out" -name '*.wav' | wc -l)
            [ "$written" -eq "$size" ] || { echo "only $written of $size files written" >&2; exit 1; }
        fi
        read -r wall user sys <"$WORK/time"
        printf "%-7s %-8s %8.2f %8.2f %8.2f %12.2f\n" "$size" "$command" "$wall" "$user" "$sys" \
            "$(echo "$wall * 1000 / $size" | bc -l)"
    done
done
