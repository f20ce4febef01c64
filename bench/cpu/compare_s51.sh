#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the core benchmark and times s51 on the same firmware (loop.asm, a
# fixed number of machine cycles to `done`) in the same run, then prints both
# rates in machine cycles per second and their ratio.
#
#   bench/cpu/compare_s51.sh [build-dir]      (default: build)
#
# On a shared machine set BENCH_CPU to a core number: both runs are then
# pinned to that core (taskset), so that they compete for the same share.
set -eu

build=${1:-build}
bench="$build/bench/cpu/cpu_bench"
image="$build/firmware/cpu_bench_loop.ihx"
for f in "$bench" "$image"; do
    [ -e "$f" ] || { echo "missing $f: build the target cpu_bench first" >&2; exit 1; }
done
command -v s51 >/dev/null || { echo "s51 not found (package sdcc-ucsim)" >&2; exit 1; }

pin=""
if [ -n "${BENCH_CPU:-}" ] && command -v taskset >/dev/null; then
    pin="taskset -c $BENCH_CPU"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Our core: the step-by-step run to `done` through step(), and the same run
# through the inline loop the machine uses; items_per_second = cycles per second.
$pin "$bench" --benchmark_filter='^firmwareLoop(RunUntil)?$' --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=json > "$work/bench.json"
median() {
    awk -v name="\"name\": \"$1_median\"" 'index($0, name) { found = 1 }
        found && /"items_per_second"/ { gsub(/[^0-9.e+]/, "", $2); print $2; exit }' "$work/bench.json"
}
core=$(median firmwareLoop)
loop=$(median firmwareLoopRunUntil)

# s51: the same image from reset to `done`, wall time around the whole run.
cat > "$work/run.cmd" <<CMD
file "$image"
break 0x7ff0
run
state
quit
CMD
start=$(date +%s%N)
$pin timeout 120 s51 -t 8052 -b -q -C "$work/run.cmd" < /dev/null > "$work/s51.txt" 2>&1
end=$(date +%s%N)
clocks=$(sed -n 's/.*Total time since last reset=.*(\([0-9]*\) clks).*/\1/p' "$work/s51.txt" | tail -n 1)
[ -n "$clocks" ] || { echo "s51 did not finish the run:" >&2; tail -n 5 "$work/s51.txt" >&2; exit 1; }

awk -v core="$core" -v loop="${loop:-0}" -v clocks="$clocks" -v ns="$((end - start))" 'BEGIN {
    cycles = clocks / 12            # s51 counts 12 oscillator clocks per machine cycle
    s51 = cycles / (ns / 1e9)
    printf "core: %.1f million machine cycles per second\n", core / 1e6
    if (loop > 0)
        printf "core, machine loop: %.1f million machine cycles per second\n", loop / 1e6
    printf "s51:  %.1f million machine cycles per second (%.0f cycles in %.2f s)\n", s51 / 1e6, cycles, ns / 1e9
    printf "ratio: %.1f\n", core / s51
    if (loop > 0)
        printf "ratio, machine loop: %.1f\n", loop / s51
}'
