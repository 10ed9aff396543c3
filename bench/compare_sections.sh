#!/usr/bin/env bash
# Times the toolkit's cascade passes beside sox running the same kinds of sections on the
# same 10-minute 96 kHz 24-bit stereo side, in one run so that both see the same machine load:
#   one section, zero phase:  sox in.wav out.wav highpass 19 reverse highpass 19 reverse
#                             vs  BM_CascadeZeroPhase/sections:1
#   ten sections, forward:    sox in.wav out.wav <ten sections>
#                             vs  BM_CascadeStereo/sections:10
#   ten sections, zero phase: sox in.wav out.wav <ten sections> reverse <ten sections> reverse
#                             vs  BM_CascadeZeroPhase/sections:10
# The ten are those of bench_filters: a 19 Hz high-pass, notches at 50 to 300 Hz, a low
# shelf, a one-pole and a two-pole low-pass. sox also reads and writes the files (and its
# reverse goes through a temporary file); the plain copy `sox in.wav out.wav` is timed too,
# so that its file handling can be told apart from its filtering.
#
# Usage: bench/compare_sections.sh [path to bench_filters]   (default: build/release/bench/bench_filters)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$root/build/release/bench/bench_filters}
[[ -x $bench ]] || { echo "no benchmark program at $bench (configure with -DQUIRAMO_BUILD_BENCH=ON)" >&2; exit 1; }
command -v sox > /dev/null || { echo "sox is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Generating a 10-minute 96 kHz stereo test file..."
sox -n -r 96000 -b 24 -c 2 "$work/in.wav" synth 600 pinknoise vol 0.5

ten=(highpass 19 bandreject 50 10q bandreject 100 10q bandreject 150 10q bandreject 200 10q
     bandreject 250 10q bass -2 300 bandreject 300 10q lowpass -1 20000 lowpass 30000)

# Best of three runs of a command: "wall-clock-seconds cpu-seconds" (CPU = user + system,
# which a busy machine disturbs less than the wall clock).
best_of_3() {
    local best_wall= best_cpu=
    for _ in 1 2 3; do
        local start end wall cpu
        start=$(date +%s.%N)
        cpu=$( { TIMEFORMAT='%U %S'; time "$@" > /dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }')
        end=$(date +%s.%N)
        wall=$(echo "$end - $start" | bc -l)
        if [[ -z $best_wall ]] || (( $(echo "$wall < $best_wall" | bc -l) )); then best_wall=$wall; fi
        if [[ -z $best_cpu ]] || (( $(echo "$cpu < $best_cpu" | bc -l) )); then best_cpu=$cpu; fi
    done
    printf '%.3f %.3f' "$best_wall" "$best_cpu"
}

out="$work/out.wav"
read -r sox_one sox_one_cpu <<< "$(best_of_3 sox "$work/in.wav" "$out" highpass 19 reverse highpass 19 reverse)"
read -r sox_fwd sox_fwd_cpu <<< "$(best_of_3 sox "$work/in.wav" "$out" "${ten[@]}")"
read -r sox_zp sox_zp_cpu <<< "$(best_of_3 sox "$work/in.wav" "$out" "${ten[@]}" reverse "${ten[@]}" reverse)"
read -r sox_copy _ <<< "$(best_of_3 sox "$work/in.wav" "$out")"
rm -f "$out"

# The mean of three iterations from Google Benchmark's report: "real-seconds cpu-seconds".
ours() {
    "$bench" --benchmark_filter="^$1/" --benchmark_format=csv 2> /dev/null |
        awk -F, -v name="$1" 'index($1, name) { printf "%.3f %.3f", $3 / 1000, $4 / 1000 }'
}
read -r our_one our_one_cpu <<< "$(ours BM_CascadeZeroPhase/sections:1)"
read -r our_fwd our_fwd_cpu <<< "$(ours BM_CascadeStereo/sections:10)"
read -r our_zp our_zp_cpu <<< "$(ours BM_CascadeZeroPhase/sections:10)"

ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
row() {
    printf '%-24s %10s %10s %8s %10s %10s %8s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "$4" "$5" "$(ratio "$4" "$5")"
}
echo
printf '%-24s %10s %10s %8s %10s %10s %8s\n' "10 min 96 kHz stereo" "ours wall" "sox wall" "ratio" "ours CPU" "sox CPU" \
    "ratio"
row "1 section, zero phase" "$our_one" "$sox_one" "$our_one_cpu" "$sox_one_cpu"
row "10 sections, forward" "$our_fwd" "$sox_fwd" "$our_fwd_cpu" "$sox_fwd_cpu"
row "10 sections, zero phase" "$our_zp" "$sox_zp" "$our_zp_cpu" "$sox_zp_cpu"
echo "sox copy without filtering (wall): $sox_copy s"
echo "(seconds; ratio = ours / sox, below 1 is faster. Ours is the filter kernel alone on samples in"
echo " memory, without reading or writing files; sox's times include them, as its plain copy shows.)"
