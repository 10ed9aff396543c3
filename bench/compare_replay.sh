#!/bin/sh
# Times whole command-line conversions of a 10-minute 96 kHz 24-bit stereo WAV with the
# rumble filter (zero phase) and with CD de-emphasis (hi-res and dither off), and with no
# enhancement to show what the conversion costs around the stage, beside sox
# doing the RIAA replay curve alone and the RIAA curve plus a zero-phase 19 Hz high-pass
# (the same filter run forward and backward), in one run, with the peak resident memory
# of each and the ratios. CPU seconds (user + system) are shown beside the wall clock: on a
# shared machine they are the steadier figure.
#
# Each run is repeated ROUNDS times, the tools taking turns, and the medians shown: the first
# touch of fresh memory costs this machine kind far more on some runs than on others (memory
# the host has not backed lately: about a second per gigabyte). With WARM=1 every measured
# run follows an unmeasured None conversion of the same side, so that all of them, sox
# included, meet memory the host has just backed.
#
# Usage: [WARM=1] bench/compare_replay.sh [BUILD_DIR [ROUNDS]]   (default build/release, 3)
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

# PA1 with the rumble filter and no restoration stage: the replay equalisation alone.
PA1="--set UseRumbleFilter=YES --set PhonographPopClick=1 --set UseKestrelOne=NO --set UseHumRemoval=NO
     --set UseGainRanging=NO --set UseCartridgeBalance=NO --set UseDiscEchoRemoval=NO --set UseWowCorrection=NO
     --set UsePhlux2ResponseCorrection=NO --set UseLpDistortionCancel=NO --set PhonographScratch=1"
: >"$WORK/runs"
# shellcheck disable=SC2086
run() {
    if [ "${WARM:-0}" = 1 ]; then
        "$CLI" convert -q -1 NO -o "$WORK/out" --set HiResType=2 --set DitherType=2 "$WORK/side.wav" >/dev/null 2>&1
        rm -f "$WORK/out/side-no.wav"
    fi
    case "$1" in
        quiramo-PA1+RF) measure "$1" "$CLI" convert -q -1 PA1 -o "$WORK/out" $PA1 --set HiResType=2 --set DitherType=2 "$WORK/side.wav" ;;
        quiramo-RF) measure "$1" "$CLI" convert -q -1 RF -o "$WORK/out" --set HiResType=2 --set DitherType=2 "$WORK/side.wav" ;;
        quiramo-CD) measure "$1" "$CLI" convert -q -1 CD -o "$WORK/out" --set HiResType=2 --set DitherType=2 "$WORK/side.wav" ;;
        quiramo-NO) measure "$1" "$CLI" convert -q -1 NO -o "$WORK/out" --set HiResType=2 --set DitherType=2 "$WORK/side.wav" ;;
        sox-riaa) measure "$1" sox "$WORK/side.wav" "$WORK/out/riaa.wav" riaa ;;
        sox-riaa+hp) measure "$1" sox "$WORK/side.wav" "$WORK/out/riaahp.wav" riaa highpass 19 reverse highpass 19 reverse ;;
        # The conversions flush their output to disk before naming it; sox does not. This run
        # adds the flush to sox's output, for the same guarantee.
        sox-riaa+sync) measure "$1" sh -c 'sox "$1" "$2" riaa && sync "$2"' sh "$WORK/side.wav" "$WORK/out/riaas.wav" ;;
        sox-copy) measure "$1" sox "$WORK/side.wav" "$WORK/out/copy.wav" ;;
    esac
}
# The order changes each round, start and stride both, so that no run always follows the
# same one (a run after a small one meets colder memory on this machine kind than one after a
# large one).
NAMES="quiramo-PA1+RF quiramo-RF quiramo-CD quiramo-NO sox-riaa sox-riaa+sync sox-riaa+hp sox-copy"
COUNT=8
round=0
while [ "$round" -lt "$ROUNDS" ]; do
    i=0
    while [ "$i" -lt "$COUNT" ]; do
        # shellcheck disable=SC2086
        set -- $NAMES
        shift $(((round + i * (1 + 2 * (round % 4))) % COUNT))  # strides 1, 3, 5, 7: each a full turn
        rm -rf "$WORK/out" && mkdir -p "$WORK/out"
        run "$1"
        i=$((i + 1))
    done
    round=$((round + 1))
done
# The table in the order of NAMES.
for name in $NAMES; do grep "^$name " "$WORK/runs"; done >"$WORK/ordered"
mv "$WORK/ordered" "$WORK/runs"
awk -f bench/medians.awk "$WORK/runs" >"$WORK/results"

echo "file: $(stat -c %s "$WORK/side.wav") bytes"
awk 'NR==FNR { t[$1]=$2; c[$1]=$3; m[$1]=$4; order[++n]=$1; next } END {
    printf "%-14s %8s %8s %9s %22s %22s %15s\n", "run (median)", "wall s", "CPU s", "peak MiB", "vs sox riaa wall/CPU",
        "vs riaa+hp wall/CPU", "vs riaa+sync"
    for (i = 1; i <= n; i++) {
        k = order[i]
        printf "%-14s %8.2f %8.2f %9.1f %13.2f / %-6.2f %13.2f / %-6.2f %15.2f\n", k, t[k], c[k], m[k]/1024,
            t[k]/t["sox-riaa"], c[k]/c["sox-riaa"], t[k]/t["sox-riaa+hp"], c[k]/c["sox-riaa+hp"],
            t[k]/t["sox-riaa+sync"]
    }
}' "$WORK/results" /dev/null
