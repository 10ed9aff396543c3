#!/usr/bin/env bash
# Times the pop/click stage beside ffmpeg's `adeclick` on the same synthetic needle-drop (the
# tests' fixture: programme at about −20 dBFS with a click every 60 to 90 ms, clicks of −1, −3
# and −6 dBFS, single samples and bursts, in one channel or both), and scores both outputs:
# the share of clicks removed by peak class, the residual click energy, and how much of the
# programme away from the clicks each one changed.
#
#   ffmpeg -i side.wav -af adeclick -c:a pcm_s24le out.wav
#   popclick_tool run side.wav out.wav           (the stage alone, timed inside; file I/O excluded)
#
# adeclick takes about a quarter of an hour of CPU on a whole 10-minute 96 kHz side; SECONDS
# shortens the side for a quick look (the per-frame figures do not depend on it).
#
# Usage: bench/compare_popclick.sh [path to popclick_tool]   (env: SECONDS_OF_AUDIO=600 RATE=96000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/build/release/bench/popclick_tool}
seconds=${SECONDS_OF_AUDIO:-600}
rate=${RATE:-96000}
[[ -x $tool ]] || { echo "no driver at $tool (build the popclick_tool target)" >&2; exit 1; }
command -v ffmpeg > /dev/null || { echo "ffmpeg is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Making a ${seconds}-second ${rate} Hz 24-bit stereo needle-drop..."
"$tool" make "$work/side.wav" "$seconds" "$rate"
frames=$(echo "$seconds * $rate" | bc)

# "wall-seconds cpu-seconds" of one run (CPU = user + system, which a busy machine disturbs
# less than the wall clock).
timed() {
    local start end cpu
    start=$(date +%s.%N)
    cpu=$( { TIMEFORMAT='%U %S'; time "$@" > /dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }')
    end=$(date +%s.%N)
    printf '%.3f %.3f' "$(echo "$end - $start" | bc -l)" "$cpu"
}

echo "Running adeclick (once: it is slow)..."
read -r ff_wall ff_cpu <<< "$(timed ffmpeg -hide_banner -loglevel error -y -i "$work/side.wav" -af adeclick \
    -c:a pcm_s24le "$work/adeclick.wav")"

# Our stage: best of three, as timed by the driver around the stage alone; the whole run of
# the driver (reading and writing the files too) is timed beside it.
best= best_cpu=
for _ in 1 2 3; do
    out=$("$tool" run "$work/side.wav" "$work/ours.wav")
    s=$(awk '/^stage_seconds/ { print $2 }' <<< "$out")
    c=$(awk '/^stage_cpu_seconds/ { print $2 }' <<< "$out")
    if [[ -z $best ]] || (( $(echo "$s < $best" | bc -l) )); then best=$s; fi
    if [[ -z $best_cpu ]] || (( $(echo "$c < $best_cpu" | bc -l) )); then best_cpu=$c; fi
done
read -r tool_wall tool_cpu <<< "$(timed "$tool" run "$work/side.wav" "$work/ours.wav")"

per_frame() { printf '%.1f' "$(echo "$1 * 1000000000 / $frames" | bc -l)"; }
echo
printf '%-34s %10s %10s %14s\n' "$seconds s at $rate Hz" "wall s" "CPU s" "CPU ns/frame"
printf '%-34s %10s %10s %14s\n' "ffmpeg adeclick (with file I/O)" "$ff_wall" "$ff_cpu" "$(per_frame "$ff_cpu")"
printf '%-34s %10s %10s %14s\n' "popclick_tool run (with file I/O)" "$tool_wall" "$tool_cpu" "$(per_frame "$tool_cpu")"
printf '%-34s %10s %10s %14s\n' "pop/click stage alone" "$best" "$best_cpu" "$(per_frame "$best_cpu")"
printf 'CPU time, adeclick over the stage: %.0fx (over the whole driver run: %.0fx)\n' \
    "$(echo "$ff_cpu / $best_cpu" | bc -l)" "$(echo "$ff_cpu / $tool_cpu" | bc -l)"
echo
echo "adeclick:"
"$tool" score "$work/adeclick.wav" "$seconds" "$rate" | sed 's/^/  /'
echo "pop/click stage:"
"$tool" score "$work/ours.wav" "$seconds" "$rate" | sed 's/^/  /'
